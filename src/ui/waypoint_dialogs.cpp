#include "ui/waypoint_dialogs.h"

#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/messages.h"
#include "core/ui_bridge.h"
#include "ui/gui_bridge.h"

namespace kestrix {

int show_modify_waypoint_id_dialog(const ModifyWaypointIdRequest& request) {
  QDialog dialog(static_cast<QWidget*>(request.owner));
  dialog.setWindowTitle(QString::fromUtf8(kModifyWaypointIdTitle));
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(new QLabel(QString::fromUtf8(kModifyWaypointIdText)));
  auto* id = new QLabel(QString::fromStdString(request.id));
  id->setObjectName("id");  // control 1321
  id->setTextFormat(Qt::PlainText);
  layout->addWidget(id);
  auto* row = new QHBoxLayout;
  int answer = MODIFY_ID_CANCEL;
  const std::pair<const char*, int> buttons[] = {{"&Yes", MODIFY_ID_YES},
                                                 {"Yes to &All", MODIFY_ID_YES_TO_ALL},
                                                 {"&No (skip)", MODIFY_ID_SKIP},
                                                 {"&Cancel", MODIFY_ID_CANCEL}};
  for (const auto& [text, value] : buttons) {
    auto* button = new QPushButton(QString::fromUtf8(text));
    button->setObjectName(QString::number(value));
    QObject::connect(button, &QPushButton::clicked, &dialog, [&dialog, &answer, value = value] {
      answer = value;
      dialog.done(1);
    });
    row->addWidget(button);
  }
  layout->addLayout(row);
  dialog_place_for_command_line(&dialog);
  if (dialog.exec() != 1) return MODIFY_ID_CANCEL;
  return answer;
}

int show_track_time_list_dialog(const TrackTimeListRequest& request) {
  QDialog dialog(static_cast<QWidget*>(request.owner));
  dialog.setWindowTitle(QString::fromStdString(request.title));
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(new QLabel(QString::fromUtf8(kTrackTimeListPrompt)));
  layout->addWidget(new QLabel("Date / time"));
  auto* tracks = new QComboBox;
  tracks->setObjectName("tracks");
  for (const std::string& entry : request.entries) tracks->addItem(QString::fromStdString(entry));
  if (tracks->count() > 0) tracks->setCurrentIndex(0);
  layout->addWidget(tracks);
  auto* row = new QHBoxLayout;
  auto* ok = new QPushButton("OK");
  auto* cancel = new QPushButton("&Cancel");
  row->addWidget(ok);
  row->addWidget(cancel);
  layout->addLayout(row);
  int chosen = -1;
  QObject::connect(ok, &QPushButton::clicked, &dialog, [&] {
    chosen = tracks->currentIndex();
    if (chosen < 0) msg_error(&dialog, "Dialog box error", "Select track");
    dialog.accept();
  });
  QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
  dialog_place_for_command_line(&dialog);
  if (dialog.exec() != QDialog::Accepted) return -1;
  return chosen;
}

void waypoint_dialogs_install() {
  dialog_handler_install<ModifyWaypointIdRequest>(&show_modify_waypoint_id_dialog);
  dialog_handler_install<TrackTimeListRequest>(&show_track_time_list_dialog);
}

void waypoint_dialogs_uninstall() {
  dialog_handler_install<ModifyWaypointIdRequest>(nullptr);
  dialog_handler_install<TrackTimeListRequest>(nullptr);
}

}  // namespace kestrix
