#include "ui/waypoint_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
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

std::optional<Waypoint> show_waypoint_edit_dialog(const WaypointEditRequest& request) {
  QDialog dialog(static_cast<QWidget*>(request.owner));
  dialog.setWindowTitle("Edit Waypoint");
  auto* layout = new QVBoxLayout(&dialog);
  auto* form = new QFormLayout;
  auto edit = [&](const char* name, int length) {
    auto* e = new QLineEdit;
    e->setObjectName(name);
    e->setMaxLength(length);
    return e;
  };
  QLineEdit* id = edit("id", 6);
  QLineEdit* comment = edit("comment", 40);
  QLineEdit* zone = edit("zone", 40);
  QLineEdit* first = edit("latitude", 40);
  QLineEdit* second = edit("longitude", 40);
  QLineEdit* height = edit("height", 40);
  QLineEdit* timestamp = edit("timestamp", 40);
  auto* type = new QComboBox;
  type->setObjectName("type");
  type->addItems({"Point", "Airfield"});
  auto* utm = new QCheckBox("UTM");
  utm->setObjectName("utm");
  auto* zone_label = new QLabel;
  auto* first_label = new QLabel;
  auto* second_label = new QLabel;
  form->addRow("Waypoint &ID", id);
  form->addRow("Co&mment", comment);
  form->addRow(zone_label, zone);
  form->addRow(first_label, first);
  form->addRow(second_label, second);
  form->addRow("&Height (m)", height);
  form->addRow("&Timestamp", timestamp);
  form->addRow("T&ype", type);
  layout->addLayout(form);
  layout->addWidget(utm);
  layout->addWidget(new QLabel("NOTE:  Only WGS84 is supported"));
  auto* row = new QHBoxLayout;
  auto* ok = new QPushButton("&OK");
  auto* cancel = new QPushButton("&Cancel");
  row->addWidget(ok);
  row->addWidget(cancel);
  layout->addLayout(row);

  Waypoint scratch = request.waypoint;
  if (request.mode == kWaypointEditNew) {
    scratch.altitude = 0;
    scratch.id.clear();
    scratch.name.clear();
    scratch.kind = WAYPOINT_POINT;
  }
  auto fill = [&] {
    const WaypointEditFields f = waypoint_edit_fill(scratch, WaypointEditUtm);
    id->setText(QString::fromStdString(f.id));
    comment->setText(QString::fromStdString(f.comment));
    zone->setText(QString::fromStdString(f.zone));
    first->setText(QString::fromStdString(f.latitude));
    second->setText(QString::fromStdString(f.longitude));
    height->setText(QString::fromStdString(f.height));
    timestamp->setText(QString::fromStdString(f.timestamp));
    type->setCurrentIndex(f.airfield ? 1 : 0);
    zone_label->setText(WaypointEditUtm ? "&Zone" : "");
    first_label->setText(WaypointEditUtm ? "&Easting" : "&Latitude");
    second_label->setText(WaypointEditUtm ? "&Northing" : "Lo&ngitude");
    zone->setEnabled(WaypointEditUtm);
  };
  utm->setChecked(WaypointEditUtm);
  fill();
  QObject::connect(utm, &QCheckBox::toggled, &dialog, [&](bool checked) {
    WaypointEditUtm = checked;
    fill();
  });
  QObject::connect(ok, &QPushButton::clicked, &dialog, [&] {
    WaypointEditFields f;
    f.id = id->text().toStdString();
    f.comment = comment->text().toStdString();
    f.zone = zone->text().toStdString();
    f.latitude = first->text().toStdString();
    f.longitude = second->text().toStdString();
    f.height = height->text().toStdString();
    f.timestamp = timestamp->text().toStdString();
    f.airfield = type->currentIndex() == 1;
    const std::string fault = waypoint_edit_read(f, WaypointEditUtm, scratch);
    if (!fault.empty()) {
      msg_error(&dialog, fault, "Edit waypoint");
      return;
    }
    dialog.accept();
  });
  QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
  dialog_place_for_command_line(&dialog);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return scratch;
}

void waypoint_dialogs_install() {
  dialog_handler_install<WaypointEditRequest>(&show_waypoint_edit_dialog);
  dialog_handler_install<ModifyWaypointIdRequest>(&show_modify_waypoint_id_dialog);
  dialog_handler_install<TrackTimeListRequest>(&show_track_time_list_dialog);
}

void waypoint_dialogs_uninstall() {
  dialog_handler_install<WaypointEditRequest>(nullptr);
  dialog_handler_install<ModifyWaypointIdRequest>(nullptr);
  dialog_handler_install<TrackTimeListRequest>(nullptr);
}

}  // namespace kestrix
