// The dialogs of competition mode: 130 "Select pilot", 132 "Save competition
// log", 133 "Set competition times", 139 "Competition Mode" and 151 "No pilot
// ID", and the connection of the competition commands to the window, the
// menu, the pilot view and the command line.
#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

namespace kestrix {

// Dialog 130.
class PilotSelectDialogWindow : public QDialog {
  Q_OBJECT

 public:
  explicit PilotSelectDialogWindow(QWidget* parent);
  void fill_combo();
  void show_selected();
  void accept_ids();

  QLabel* list_label = nullptr;    // 1350
  QLineEdit* list_file = nullptr;  // 1346
  QComboBox* pilots = nullptr;     // 1333
  QLineEdit* civl_id = nullptr;    // 1328
  QLineEdit* comp_id = nullptr;    // 1329
  QCheckBox* nnn = nullptr;        // 1369
};

// Dialog 132.
class CompLogDialogWindow : public QDialog {
  Q_OBJECT

 public:
  explicit CompLogDialogWindow(QWidget* parent);
  void fill_combo();
  void show_pilot(int index);
  void lookup(bool typed_comp);
  void accept_pilot();

  QComboBox* pilots = nullptr;     // 1339
  QLineEdit* comp_id = nullptr;    // 1335
  QLineEdit* civl_id = nullptr;    // 1336
  QLineEdit* name = nullptr;       // 1348
  QLineEdit* list_file = nullptr;  // 1343
  QLineEdit* folder = nullptr;     // 1345
};

// Dialog 133.
class CompTimesDialogWindow : public QDialog {
  Q_OBJECT

 public:
  explicit CompTimesDialogWindow(QWidget* parent);
  QLineEdit* start = nullptr;  // 1351
  QLineEdit* stop = nullptr;   // 1352
};

// Dialog 139.
class CompModeDialogWindow : public QDialog {
  Q_OBJECT

 public:
  CompModeDialogWindow(QWidget* parent, bool mode_on, bool kml_on);
  void show_state();
  QCheckBox* mode = nullptr;      // 1372
  QCheckBox* kml = nullptr;       // 1479
  QLabel* pilot_count = nullptr;  // 1370
  QLabel* start_time = nullptr;   // 1371
  QLabel* stop_time = nullptr;    // 1368
};

// Installs the dialogs as the bridge's handlers and connects the commands.
void competition_connect();

}  // namespace kestrix
