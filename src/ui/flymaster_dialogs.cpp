#include "ui/flymaster_dialogs.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <functional>

#include "core/ui_bridge.h"

namespace kestrix {
namespace {

QLineEdit* edit(QFormLayout* form, const char* label, int limit) {
  auto* line = new QLineEdit;
  if (limit > 0) line->setMaxLength(limit);
  form->addRow(label, line);
  return line;
}

std::string text_of(const QLineEdit* line) {
  return line->text().toStdString();
}

// Note, form, OK and Cancel; OK runs `on_ok`, which accepts the dialog itself.
QFormLayout* lay_out(QDialog* dialog, const char* note, const std::function<void()>& on_ok) {
  auto* layout = new QVBoxLayout(dialog);
  if (note) layout->addWidget(new QLabel(note));
  auto* form = new QFormLayout;
  layout->addLayout(form);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  layout->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, on_ok);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  return form;
}

QWidget* widget_of(WindowHandle owner) {
  return static_cast<QWidget*>(owner);
}

}  // namespace

FlymasterNameDialogWindow::FlymasterNameDialogWindow(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Set Flymaster Name");
  QFormLayout* form =
      lay_out(this, "Blank fields are not sent", [this] { flymaster_name_dialog_read(); });
  pilot_name = edit(form, "Pilot name", 14);
  comp_number = edit(form, "Comp. number", 7);
  glider_brand = edit(form, "Glider brand", 14);
  glider_model = edit(form, "Glider model", 14);
}

void FlymasterNameDialogWindow::flymaster_name_dialog_read() {
  FlymasterNameFields fields{text_of(pilot_name), text_of(comp_number), text_of(glider_brand),
                             text_of(glider_model)};
  std::string error = kestrix::flymaster_name_dialog_read(fields);
  if (!error.empty()) {
    msg_error(this, error, kFlymasterDataCaption);
    return;
  }
  fields_ = fields;
  accept();
}

FlymasterAlarmDialogWindow::FlymasterAlarmDialogWindow(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Set Flymaster altitude alarm");
  QFormLayout* form = lay_out(this, "Available from firmware version 1.21", [this] { read(); });
  altitude_edit = edit(form, "Altitude (m)", 0);
}

void FlymasterAlarmDialogWindow::read() {
  int altitude = 0;
  std::string error = flymaster_alarm_dialog_read(text_of(altitude_edit), altitude);
  if (!error.empty()) {
    msg_error(this, error, kFlymasterDataCaption);
    return;
  }
  altitude_ = altitude;
  accept();
}

FlymasterIdsDialogWindow::FlymasterIdsDialogWindow(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Set Flymaster IDs");
  QFormLayout* form = lay_out(this, nullptr, [this] { read(); });
  pilot_name = edit(form, "Pilot name", 14);
  comp_id = edit(form, "COMP ID", 7);
  civl_id = edit(form, "CIVL ID", 7);
}

void FlymasterIdsDialogWindow::read() {
  FlymasterIdsFields fields{text_of(pilot_name), text_of(comp_id), text_of(civl_id)};
  std::string error = flymaster_ids_dialog_read(fields);
  if (!error.empty()) {
    msg_error(this, error, kFlymasterIdsCaption);
    return;
  }
  fields_ = fields;
  accept();
}

std::optional<FlymasterNameFields> flymaster_name_dialog_proc(QWidget* owner) {
  FlymasterNameDialogWindow dialog(owner);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.fields();
}

int flymaster_alarm_dialog_proc(QWidget* owner) {
  FlymasterAlarmDialogWindow dialog(owner);
  if (dialog.exec() != QDialog::Accepted) return 0;
  return dialog.altitude();
}

std::optional<FlymasterIdsFields> flymaster_ids_dialog_proc(QWidget* owner) {
  FlymasterIdsDialogWindow dialog(owner);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.fields();
}

void flymaster_dialogs_install() {
  dialog_handler_install<FlymasterNameDialog>([](const FlymasterNameDialog& request) {
    return flymaster_name_dialog_proc(widget_of(request.owner));
  });
  dialog_handler_install<FlymasterAlarmDialog>([](const FlymasterAlarmDialog& request) {
    return flymaster_alarm_dialog_proc(widget_of(request.owner));
  });
  dialog_handler_install<FlymasterIdsDialog>([](const FlymasterIdsDialog& request) {
    return flymaster_ids_dialog_proc(widget_of(request.owner));
  });
}

}  // namespace kestrix
