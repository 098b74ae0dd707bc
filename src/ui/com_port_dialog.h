// Dialog 116 "Set COM port" and the main window's automatic port switch.
#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace kestrix {

class ComPortDialogWindow : public QDialog {
 public:
  // `sys_class_tty` and `by_id_dir` say where the system lists its ports
  // (tests point them at a tree of their own).
  ComPortDialogWindow(QWidget* parent, const std::string& sys_class_tty = "/sys/class/tty",
                      const std::string& by_id_dir = "/dev/serial/by-id");
  // Fills the dialog: the system's ports (each with its stable name beside
  // it), the one PortName holds selected, and the AutoSetPort box.
  void com_port_dialog_init();
  // OK: AutoSetPort from the box, then the typed port or the chosen one
  // becomes PortName. A typed port in error shows its box and the dialog
  // stays open.
  void com_port_dialog_ok();

  QComboBox* registry_ports = nullptr;   // 1022 "Select from &Registry"
  QLineEdit* user_select = nullptr;      // 1396 "&User select"
  QCheckBox* auto_switch = nullptr;      // 1480
  QPushButton* ok_button = nullptr;      // 1107
  QPushButton* cancel_button = nullptr;  // 1108

 private:
  std::string sys_class_tty_;
  std::string by_id_dir_;
  std::vector<std::string> ports_;
};

// Menu 40006 "Set &COM port": runs the dialog. 0 when a port was set, -1
// when it was cancelled (nothing changes) or ended in error.
int cmd_com_port(QWidget* owner);

// The main window's timer tick, and its installation as the window's hook.
void com_port_auto_switch();
void com_port_dialog_install();

}  // namespace kestrix
