// Dialogs 150 "Track List" and 153 "Set DSX pilot data" of the DSX driver,
// run on the GUI thread while the driver's worker waits.
#pragma once

#include <QDialog>
#include <array>
#include <optional>

#include "drivers/dsx/dsx_driver.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;

namespace kestrix {

// Dialog 150: one track from the list, the instrument's last entry on top.
class DsxTrackListDialogWindow : public QDialog {
  Q_OBJECT

 public:
  DsxTrackListDialogWindow(QWidget* parent, const DsxTrackListRequest& request);
  QComboBox* tracks = nullptr;
};

// Dialog 153: the five fields and the telephone number.
class DsxPilotDialogWindow : public QDialog {
  Q_OBJECT

 public:
  DsxPilotDialogWindow(QWidget* parent, const DsxPilotDialogRequest& request);
  // The labels of the fields for DsxDataMode.
  void set_labels();
  // OK: the edits as the answer.
  DsxPilotEdit read() const;
  QRadioButton* free_flight = nullptr;  // 1413
  QRadioButton* gliding = nullptr;      // 1414
  std::array<QLabel*, kDsxPilotFieldCount> labels{};
  std::array<QLineEdit*, kDsxPilotFieldCount> fields{};  // 1403 .. 1407
  QLineEdit* telephone = nullptr;                        // 1416
};

int dsx_track_list_dialog_proc(QWidget* owner, const DsxTrackListRequest& request);
std::optional<DsxPilotEdit> dsx_pilot_dialog_proc(QWidget* owner,
                                                  const DsxPilotDialogRequest& request);

// Installs both dialogs as the handlers of the driver's requests.
void dsx_dialogs_install();

}  // namespace kestrix
