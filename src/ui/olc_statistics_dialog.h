// Dialog 119 "OLC statistics": the claim form, the worker's status and
// progress, the five result sections as the worker finds them, and the two
// Save buttons of the claim file.
//
// The worker posts everything it tells (queued, never waited for); the
// dialog's own 500 ms timer shows the progress and is stopped by the dialog.
// Closing halts the worker and joins it: the worker never waits for the
// dialog, so the join cannot deadlock.
#pragma once

#include <QDialog>
#include <array>
#include <memory>

#include "analysis/olc.h"
#include "commands/olc_commands.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace kestrix {

class OlcStatisticsWindow : public QDialog {
  Q_OBJECT

 public:
  OlcStatisticsWindow(QWidget* parent, std::shared_ptr<OlcWork> work);
  ~OlcStatisticsWindow() override;

  // The opening: the form from the settings, then the points and the worker.
  // 0, or -1 when the dialog must not open (the reason has been shown).
  int olc_statistics_init(bool igc_buffer);

  // The form as the controls hold it.
  OlcForm form() const;

  // The controls, by the dialog's numbers.
  QLineEdit* first_name = nullptr;      // 1249
  QLineEdit* last_name = nullptr;       // 1250
  QLineEdit* birth_date = nullptr;      // 1251
  QLineEdit* glider_type = nullptr;     // 1255
  QLineEdit* call_sign = nullptr;       // 1256
  QLineEdit* start_place = nullptr;     // 1252
  QLineEdit* flight_number = nullptr;   // 1282
  QComboBox* glider_class = nullptr;    // 1254
  QComboBox* region = nullptr;          // 1284
  QCheckBox* long_file_name = nullptr;  // 1281
  QCheckBox* add_enl = nullptr;         // 1395
  QLabel* status = nullptr;             // 1111
  QLabel* progress = nullptr;           // 1194
  QLabel* final_result = nullptr;       // 1257
  std::array<QPlainTextEdit*, kOlcSectionCount> sections{};
  QPushButton* halt_button = nullptr;      // 1193
  QPushButton* save_olc_button = nullptr;  // 1245
  QPushButton* save_igc_button = nullptr;  // 1247
  QPushButton* exit_button = nullptr;      // OK

 public slots:
  void reject() override;  // closing: as Exit

 private:
  void olc_progress_timer_proc();
  void on_save(bool with_igc);
  void on_exit();
  void stop();

  std::shared_ptr<OlcWork> work_;
  QTimer* timer_ = nullptr;
};

// Runs the dialog for the bridge: the opening, then the dialog until Exit;
// the focus then goes back to the list. 1 after Exit or closing, 0 when the
// opening failed.
int olc_statistics_dialog_proc(const OlcStatisticsDialog& request);

// Installs the handler of the dialog (done once at start-up).
void olc_statistics_dialog_install();

}  // namespace kestrix
