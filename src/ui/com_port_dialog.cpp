#include "ui/com_port_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "commands/com_port_commands.h"
#include "core/messages.h"
#include "core/settings.h"
#include "platform/serial_ports.h"
#include "ui/main_window.h"

namespace kestrix {

ComPortDialogWindow::ComPortDialogWindow(QWidget* parent, const std::string& sys_class_tty,
                                         const std::string& by_id_dir)
    : QDialog(parent), sys_class_tty_(sys_class_tty), by_id_dir_(by_id_dir) {
  setWindowTitle("Set COM port");
  auto* layout = new QGridLayout(this);
  registry_ports = new QComboBox;
  user_select = new QLineEdit;  // a device path may be long: no cap
  auto_switch = new QCheckBox("Auto-switch to new available COM port");
  auto* registry_label = new QLabel("Select from &Registry");
  registry_label->setBuddy(registry_ports);
  auto* user_label = new QLabel("&User select");
  user_label->setBuddy(user_select);
  layout->addWidget(registry_label, 0, 0);
  layout->addWidget(registry_ports, 0, 1);
  layout->addWidget(user_label, 1, 0);
  layout->addWidget(user_select, 1, 1);
  layout->addWidget(auto_switch, 2, 0, 1, 2);
  auto* buttons = new QHBoxLayout;
  ok_button = new QPushButton("OK");
  ok_button->setDefault(true);
  cancel_button = new QPushButton("&Cancel");
  buttons->addStretch();
  buttons->addWidget(ok_button);
  buttons->addWidget(cancel_button);
  layout->addLayout(buttons, 3, 0, 1, 2);
  connect(ok_button, &QPushButton::clicked, this, [this] { com_port_dialog_ok(); });
  connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
  com_port_dialog_init();
}

void ComPortDialogWindow::com_port_dialog_init() {
  ports_ = serial_port_list(sys_class_tty_);
  if (ports_.empty()) {
    msg_error(this, "Error reading the registry, only COM1 is possible.", kSelectComPortCaption);
    ports_ = {"COM1"};
  }
  auto_switch->setChecked(AutoSetPort != 0);
  registry_ports->clear();
  int selected = 0;
  for (size_t i = 0; i < ports_.size(); ++i) {
    std::string shown =
        com_port_display_name(ports_[i], serial_port_by_id_name(ports_[i], by_id_dir_));
    registry_ports->addItem(QString::fromStdString(shown), QString::fromStdString(ports_[i]));
    if (ports_[i] == PortName) selected = static_cast<int>(i);
  }
  registry_ports->setCurrentIndex(selected);
}

void ComPortDialogWindow::com_port_dialog_ok() {
  AutoSetPort = auto_switch->isChecked() ? 1 : 0;
  std::string typed_text = user_select->text().toStdString();
  if (!typed_text.empty()) {
    TypedComPort typed = com_port_from_typed(typed_text, ports_);
    if (!typed.error.empty()) {
      msg_error(this, typed.error, kSelectComPortCaption);
      return;
    }
    PortName = typed.port_name;
    update_window_title(parentWidget());
    accept();
    return;
  }
  int index = registry_ports->currentIndex();
  if (index < 0) {
    msg_error(this, "Dialog box error", kSelectComPortCaption);
    reject();
    return;
  }
  PortName = registry_ports->itemData(index).toString().toStdString();
  update_window_title(parentWidget());
  accept();
}

int cmd_com_port(QWidget* owner) {
  ComPortDialogWindow dialog(owner);
  return dialog.exec() == QDialog::Accepted ? 0 : -1;
}

void com_port_auto_switch() {
  if (com_port_auto_switch_tick()) update_window_title(MainWindow);
}

void com_port_dialog_install() {
  main_window_hooks().com_port_auto_switch = [] { com_port_auto_switch(); };
}

}  // namespace kestrix
