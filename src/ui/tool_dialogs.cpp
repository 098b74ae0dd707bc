#include "ui/tool_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/program_version.h"
#include "core/ui_bridge.h"
#include "ui/gui_bridge.h"

namespace kestrix {

namespace {

QLineEdit* line_edit(const char* name, int length) {
  auto* edit = new QLineEdit;
  edit->setObjectName(name);
  edit->setMaxLength(length);
  return edit;
}

QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

std::string text_of(const QLineEdit* edit) {
  return edit->text().toStdString();
}

}  // namespace

int show_distance_dialog(const DistanceDialogRequest& request) {
  QDialog dialog(static_cast<QWidget*>(request.owner));
  dialog.setWindowTitle("Calculate distance");
  auto* grid = new QGridLayout(&dialog);
  auto* from_list = new QComboBox;
  from_list->setObjectName("from_waypoint");  // 1024
  auto* to_list = new QComboBox;
  to_list->setObjectName("to_waypoint");  // 1025
  auto* from_name = new QLabel;
  from_name->setObjectName("from_name");  // 1026
  from_name->setTextFormat(Qt::PlainText);
  auto* to_name = new QLabel;
  to_name->setObjectName("to_name");  // 1027
  to_name->setTextFormat(Qt::PlainText);
  QLineEdit* from_zone = line_edit("from_zone", 40);      // 1013
  QLineEdit* to_zone = line_edit("to_zone", 40);          // 1016
  QLineEdit* from_first = line_edit("from_first", 40);    // 1002
  QLineEdit* from_second = line_edit("from_second", 40);  // 1003
  QLineEdit* to_first = line_edit("to_first", 40);        // 1004
  QLineEdit* to_second = line_edit("to_second", 40);      // 1005
  auto* zone_label = new QLabel;                          // 1010
  zone_label->setObjectName("zone_label");
  auto* first_label = new QLabel;  // 1006
  first_label->setObjectName("first_label");
  auto* second_label = new QLabel;  // 1011
  second_label->setObjectName("second_label");
  auto* utm = new QCheckBox("&UTM");  // 1028
  utm->setObjectName("utm");
  auto* calculate = new QPushButton("&Calculate");  // 1019
  auto* exit = new QPushButton("E&xit");            // 1001
  auto* distance = new QLabel;                      // 1023
  distance->setObjectName("distance");
  auto* fai = new QLabel;  // 1032
  fai->setObjectName("fai");

  grid->addWidget(new QLabel("FROM"), 0, 1);
  grid->addWidget(new QLabel("TO"), 0, 2);
  grid->addWidget(from_list, 1, 1);
  grid->addWidget(to_list, 1, 2);
  grid->addWidget(from_name, 2, 1);
  grid->addWidget(to_name, 2, 2);
  grid->addWidget(zone_label, 3, 0);
  grid->addWidget(from_zone, 3, 1);
  grid->addWidget(to_zone, 3, 2);
  grid->addWidget(first_label, 4, 0);
  grid->addWidget(from_first, 4, 1);
  grid->addWidget(to_first, 4, 2);
  grid->addWidget(second_label, 5, 0);
  grid->addWidget(from_second, 5, 1);
  grid->addWidget(to_second, 5, 2);
  grid->addWidget(utm, 6, 0);
  grid->addWidget(new QLabel("Distance (m):"), 7, 0);
  grid->addWidget(distance, 7, 1);
  grid->addWidget(new QLabel("&FAI:"), 8, 0);
  grid->addWidget(fai, 8, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(calculate);
  buttons->addWidget(exit);
  grid->addLayout(buttons, 9, 0, 1, 3);

  const std::vector<Waypoint>& waypoints = request.waypoints;
  auto show_from = [&] {
    const PositionFields f = position_fields(DistanceFrom, DistanceUtm);
    from_zone->setText(qs(f.zone));
    from_first->setText(qs(f.first));
    from_second->setText(qs(f.second));
  };
  auto show_to = [&] {
    const PositionFields f = position_fields(DistanceTo, DistanceUtm);
    to_zone->setText(qs(f.zone));
    to_first->setText(qs(f.first));
    to_second->setText(qs(f.second));
  };
  auto do_calculate = [&] {
    const PositionFields from{text_of(from_zone), text_of(from_first), text_of(from_second)};
    const PositionFields to{text_of(to_zone), text_of(to_first), text_of(to_second)};
    const DistanceOutcome out =
        distance_dialog_calculate(from, to, DistanceUtm, DistanceFrom, DistanceTo);
    if (!out.fault.empty()) {
      msg_error(&dialog, out.fault, out.caption);
      return;
    }
    distance->setText(qs(out.distance));
    fai->setText(qs(out.fai));
  };
  auto apply_mode = [&] {
    DistanceUtm = utm->isChecked();
    zone_label->setText(DistanceUtm ? "&Zone" : "");
    first_label->setText(DistanceUtm ? "&Easting" : "&Latitude");
    second_label->setText(DistanceUtm ? "&Northing" : "Lo&ngitude");
    for (QLineEdit* zone : {from_zone, to_zone}) {
      zone->setText(DistanceUtm ? "32V" : "");
      zone->setEnabled(DistanceUtm);
    }
    for (QLineEdit* e : {from_first, from_second, to_first, to_second}) e->clear();
  };
  auto pick = [&](QComboBox* list, QLabel* name, GeoSemi& position, int& kept) {
    const int index = list->currentIndex();
    if (index < 0 || static_cast<size_t>(index) >= waypoints.size()) return false;
    kept = index;
    position = waypoints[static_cast<size_t>(index)].position;
    name->setText(qs(waypoints[static_cast<size_t>(index)].name));
    return true;
  };

  utm->setChecked(DistanceUtm);
  apply_mode();
  if (!waypoints.empty()) {
    for (const Waypoint& w : waypoints) {
      from_list->addItem(qs(w.id));
      to_list->addItem(qs(w.id));
    }
    from_list->setCurrentIndex(0);
    to_list->setCurrentIndex(0);
    pick(from_list, from_name, DistanceFrom, DistanceFromIndex);
    pick(to_list, to_name, DistanceTo, DistanceToIndex);
  }
  if (request.selected_first && request.selected_last) {
    DistanceFrom = *request.selected_first;
    DistanceTo = *request.selected_last;
  }
  show_from();
  show_to();
  do_calculate();

  QObject::connect(calculate, &QPushButton::clicked, &dialog, do_calculate);
  QObject::connect(from_list, &QComboBox::activated, &dialog, [&] {
    if (!pick(from_list, from_name, DistanceFrom, DistanceFromIndex)) return;
    show_from();
    do_calculate();
  });
  QObject::connect(to_list, &QComboBox::activated, &dialog, [&] {
    if (!pick(to_list, to_name, DistanceTo, DistanceToIndex)) return;
    show_to();
    do_calculate();
  });
  QObject::connect(utm, &QCheckBox::clicked, &dialog, [&] {
    apply_mode();
    show_from();
    show_to();
    do_calculate();
  });
  QObject::connect(exit, &QPushButton::clicked, &dialog, &QDialog::reject);
  dialog_place_for_command_line(&dialog);
  dialog.exec();
  return 0;
}

int show_coord_conversion_dialog(const CoordConversionRequest& request) {
  QDialog dialog(static_cast<QWidget*>(request.owner));
  dialog.setWindowTitle("Coordinate conversion");
  auto* grid = new QGridLayout(&dialog);
  QLineEdit* zone = line_edit("zone", 80);            // 1071
  QLineEdit* easting = line_edit("easting", 80);      // 1072
  QLineEdit* northing = line_edit("northing", 80);    // 1073
  QLineEdit* latitude = line_edit("latitude", 80);    // 1074
  QLineEdit* longitude = line_edit("longitude", 80);  // 1075
  auto* to_degrees = new QPushButton("To &degrees");  // 1076
  auto* to_utm = new QPushButton("To &UTM/UPS");      // 1077
  auto* exit = new QPushButton("E&xit");              // 1070
  grid->addWidget(new QLabel("Zone"), 0, 0);
  grid->addWidget(zone, 0, 1);
  grid->addWidget(new QLabel("Easting"), 1, 0);
  grid->addWidget(easting, 1, 1);
  grid->addWidget(new QLabel("Northing"), 2, 0);
  grid->addWidget(northing, 2, 1);
  grid->addWidget(to_degrees, 3, 0);
  grid->addWidget(to_utm, 3, 1);
  grid->addWidget(new QLabel("Latitude"), 4, 0);
  grid->addWidget(latitude, 4, 1);
  grid->addWidget(new QLabel("Longitude"), 5, 0);
  grid->addWidget(longitude, 5, 1);
  grid->addWidget(exit, 6, 1);
  QObject::connect(to_utm, &QPushButton::clicked, &dialog, [&] {
    const ConversionOutcome out =
        coord_conversion_to_utm(text_of(zone), text_of(latitude), text_of(longitude));
    if (!out.fault.empty()) {
      msg_error(&dialog, out.fault, out.caption);
      return;
    }
    easting->setText(qs(out.easting));
    northing->setText(qs(out.northing));
    zone->setText(qs(out.zone));
  });
  QObject::connect(to_degrees, &QPushButton::clicked, &dialog, [&] {
    const ConversionOutcome out =
        coord_conversion_to_degrees(text_of(zone), text_of(easting), text_of(northing));
    if (!out.fault.empty()) {
      msg_error(&dialog, out.fault, out.caption);
      return;
    }
    latitude->setText(qs(out.latitude));
    longitude->setText(qs(out.longitude));
  });
  QObject::connect(exit, &QPushButton::clicked, &dialog, &QDialog::reject);
  dialog_place_for_command_line(&dialog);
  dialog.exec();
  return 0;
}

std::optional<std::string> show_device_name_dialog(const DeviceNameRequest& request) {
  QDialog dialog(static_cast<QWidget*>(request.owner));
  dialog.setWindowTitle("Write GPS name");
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(new QLabel("Fill in the name:"));
  QLineEdit* name = line_edit("name", static_cast<int>(request.length));  // 1017
  name->setText(qs(request.name));
  layout->addWidget(name);
  auto* row = new QHBoxLayout;
  auto* ok = new QPushButton("OK");          // 1014
  auto* cancel = new QPushButton("Cancel");  // 1015
  ok->setDefault(true);
  row->addWidget(ok);
  row->addWidget(cancel);
  layout->addLayout(row);
  QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
  QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
  dialog_place_for_command_line(&dialog);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return text_of(name);
}

QString about_version_text() {
  return QString("Version %1.%2")
      .arg(ProgramVersion / 100)
      .arg(ProgramVersion % 100, 2, 10, QChar('0'));
}

void cmd_about(QWidget* owner) {
  QDialog dialog(owner);
  dialog.setWindowTitle("About Kestrix");
  auto* layout = new QVBoxLayout(&dialog);
  auto* version = new QLabel(about_version_text());
  version->setObjectName("version");
  layout->addWidget(version);
  auto* contact = new QLineEdit("kestrix@example.org");
  contact->setObjectName("contact");
  contact->setReadOnly(true);
  layout->addWidget(contact);
  auto* disclaimer = new QLabel(
      "Kestrix is licensed free of charge. It comes without any warranty, to the extent "
      "permitted by law; you use it at your own risk.");
  disclaimer->setWordWrap(true);
  layout->addWidget(disclaimer);
  layout->addWidget(
      new QLabel("Uploads use libcurl; see its licence at https://curl.se/docs/copyright.html"));
  auto* ok = new QPushButton("OK");  // 1025
  ok->setDefault(true);
  layout->addWidget(ok, 0, Qt::AlignHCenter);
  QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
  dialog_place_for_command_line(&dialog);
  dialog.exec();
}

void tool_dialogs_install() {
  dialog_handler_install<DistanceDialogRequest>(&show_distance_dialog);
  dialog_handler_install<CoordConversionRequest>(&show_coord_conversion_dialog);
  dialog_handler_install<DeviceNameRequest>(&show_device_name_dialog);
}

void tool_dialogs_uninstall() {
  dialog_handler_install<DistanceDialogRequest>(nullptr);
  dialog_handler_install<CoordConversionRequest>(nullptr);
  dialog_handler_install<DeviceNameRequest>(nullptr);
}

}  // namespace kestrix
