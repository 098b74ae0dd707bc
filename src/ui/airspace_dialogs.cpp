#include "ui/airspace_dialogs.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "commands/airspace_commands.h"
#include "core/ui_bridge.h"
#include "formats/openair_reader.h"
#include "ui/edit_text.h"

namespace kestrix {

namespace {

QWidget* widget_of(void* owner) {
  return static_cast<QWidget*>(owner);
}
QString q(const std::string& text) {
  return QString::fromStdString(text);
}

// Dialog 122.
std::optional<AirspaceRecord> edit_dialog(const CtrEditRequest& request) {
  QDialog dialog(widget_of(request.owner));
  dialog.setWindowTitle(QStringLiteral("Edit CTR"));
  auto* layout = new QGridLayout(&dialog);
  auto* distance_label = new QLabel(QStringLiteral("&Warning distance (m)"), &dialog);
  auto* distance = new QLineEdit(QString::number(request.warning_distance), &dialog);
  distance->setObjectName(QStringLiteral("warning_distance"));
  distance_label->setBuddy(distance);
  auto* text = new QPlainTextEdit(q(request.text), &dialog);
  text->setObjectName(QStringLiteral("openair_text"));
  text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  text->setMinimumSize(480, 320);
  auto* ok = new QPushButton(QStringLiteral("&OK"), &dialog);
  ok->setObjectName(QStringLiteral("ok"));
  auto* cancel = new QPushButton(QStringLiteral("&Cancel"), &dialog);
  layout->addWidget(distance_label, 0, 0);
  layout->addWidget(distance, 0, 1);
  layout->addWidget(text, 1, 0, 1, 3);
  layout->addWidget(ok, 2, 1);
  layout->addWidget(cancel, 2, 2);
  std::optional<AirspaceRecord> result;
  QObject::connect(ok, &QPushButton::clicked, &dialog, [&] {
    std::string distance_text;
    edit_get_text(distance, distance_text, 21);
    // The dialog stays open while the text does not read.
    result = ctr_edit_dialog_apply(&dialog, distance_text, text->toPlainText().toStdString());
    if (result) dialog.accept();
  });
  QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return result;
}

// Dialog 170.
std::optional<uint32_t> segment_error_dialog(const CtrSegmentErrorRequest& request) {
  QDialog dialog(widget_of(request.owner));
  dialog.setWindowTitle(QStringLiteral("Set max. segment error"));
  auto* layout = new QVBoxLayout(&dialog);
  for (const char* note : {kSegmentErrorText1, kSegmentErrorText2}) {
    auto* label = new QLabel(QString::fromUtf8(note), &dialog);
    label->setWordWrap(true);
    layout->addWidget(label);
  }
  auto* edit = new QLineEdit(QString::number(request.error), &dialog);
  edit->setObjectName(QStringLiteral("segment_error"));
  layout->addWidget(edit);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  layout->addWidget(buttons);
  std::optional<uint32_t> result;
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
    std::string text;
    edit_get_text(edit, text, 21);
    result = ctr_segment_error_apply(&dialog, text);
    if (result) dialog.accept();
  });
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return result;
}

// Dialog 123.
bool notification_dialog(const CtrErrorNotificationRequest& request) {
  QMessageBox box(widget_of(request.owner));
  box.setWindowTitle(QString::fromUtf8(kCtrErrorNotificationTitle));
  box.setText(q(request.text));
  box.setStandardButtons(QMessageBox::Ok);
  auto* skip = new QCheckBox(QString::fromUtf8(kCtrSkipNotifications), &box);
  box.setCheckBox(skip);
  const int answer = box.exec();
  // Closing the box counts as not ticked.
  return answer == QMessageBox::Ok && skip->isChecked();
}

}  // namespace

void airspace_dialogs_install() {
  dialog_handler_install<CtrEditRequest>(&edit_dialog);
  dialog_handler_install<CtrSegmentErrorRequest>(&segment_error_dialog);
  dialog_handler_install<CtrErrorNotificationRequest>(&notification_dialog);
}

}  // namespace kestrix
