#include "ui/graviter_dialogs.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

#include "core/ui_bridge.h"
#include "drivers/graviter/graviter_driver.h"

namespace kestrix {
namespace {

QWidget* widget_of(WindowHandle owner) {
  return static_cast<QWidget*>(owner);
}

int show_no_log_positions_dialog(const GraviterNoLogPositionsDialog& request) {
  QDialog dialog(widget_of(request.owner));
  dialog.setWindowTitle("No log positions");
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(new QLabel(QString::fromStdString(request.text)));
  auto* skip = new QCheckBox("Skip further notifications");
  layout->addWidget(skip);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
  layout->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  // OK and closing both end it; the check box decides.
  dialog.exec();
  return skip->isChecked() ? 1 : 0;
}

}  // namespace

void graviter_dialogs_install() {
  dialog_handler_install<GraviterNoLogPositionsDialog>(&show_no_log_positions_dialog);
}

}  // namespace kestrix
