// Dialog 168 "Set UTC offset for TN".
#pragma once

#include <QDialog>

#include "commands/topnav_commands.h"

class QListWidget;

namespace kestrix {

class TopnavUtcOffsetDialogWindow : public QDialog {
 public:
  TopnavUtcOffsetDialogWindow(QWidget* parent, const TopnavUtcOffsetChoice& initial);
  // OK: closes only when both lists have a selection.
  void read();
  const TopnavUtcOffsetChoice& choice() const { return choice_; }
  QListWidget* hours = nullptr;    // 1457
  QListWidget* minutes = nullptr;  // 1458

 private:
  TopnavUtcOffsetChoice choice_;
};

std::optional<TopnavUtcOffsetChoice> topnav_utc_offset_dialog_proc(
    QWidget* owner, const TopnavUtcOffsetChoice& initial);
void topnav_dialogs_install();

}  // namespace kestrix
