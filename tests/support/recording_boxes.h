// Records every message box instead of showing it, and answers questions
// with a chosen button.
#pragma once

#include <string>
#include <vector>

#include "core/messages.h"
#include "core/ui_bridge.h"

namespace kestrix::test {

class RecordingBoxes {
 public:
  explicit RecordingBoxes(int answer = MSG_OK)
      : handler_([this, answer](const MessageBoxRequest& request) {
          boxes.push_back(request);
          return answer;
        }) {}

  std::vector<MessageBoxRequest> boxes;

  std::string last_text() const { return boxes.empty() ? std::string() : boxes.back().text; }
  std::string last_caption() const {
    return boxes.empty() ? std::string() : boxes.back().caption;
  }

 private:
  ScopedDialogHandler<MessageBoxRequest> handler_;
};

}  // namespace kestrix::test
