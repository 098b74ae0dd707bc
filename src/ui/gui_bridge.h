// The GUI thread's side of the bridge of core/ui_bridge.h.
#pragma once

#include <QObject>

#include "core/file_dialogs.h"
#include "core/messages.h"
#include "core/ui_bridge.h"
#include "drivers/track_list.h"

class QWidget;

namespace kestrix {

// Runs work on the thread the object lives on (the GUI thread): posted work
// is queued; blocking work from another thread waits for it, and on the GUI
// thread itself runs at once.
class QtGuiExecutor : public QObject, public GuiExecutor {
  Q_OBJECT
 public:
  explicit QtGuiExecutor(QObject* parent = nullptr);
  void post(std::function<void()> work) override;
  void run_blocking(std::function<void()> work) override;
};

// The executor after the GUI is gone: posted work is dropped, blocking work
// is skipped (the asker keeps its safe answer).
class DroppingExecutor : public GuiExecutor {
 public:
  void post(std::function<void()> work) override;
  void run_blocking(std::function<void()> work) override;
};

int show_message_box(const MessageBoxRequest& request);
FileDialogAnswer show_file_dialog(const FileDialogRequest& request);
TrackListChoice show_track_list_dialog(const TrackListRequest& request);
// Moves a dialog to the command line's POSX/POSY, when it gives them.
void dialog_place_for_command_line(QWidget* dialog);

}  // namespace kestrix
