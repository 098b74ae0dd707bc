// Dialog 108 "Flight statistics": the statistics of the selected points at
// once, the contest optimiser on a worker thread with its progress on the
// status line, the seven results when it is done, and "&Save" to a logbook.
//
// The worker never waits for the GUI thread: its progress and its result are
// posted. Exit halts the optimiser and waits for the worker with events
// flowing, so it cannot deadlock with it.
#pragma once

#include <QDialog>
#include <array>
#include <atomic>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/records.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QEventLoop;

namespace kestrix {

class FlightStatisticsDialog : public QDialog {
  Q_OBJECT

 public:
  explicit FlightStatisticsDialog(QWidget* parent = nullptr);
  ~FlightStatisticsDialog() override;

  // The dialog's initialisation on the selected points: filters, facts,
  // statistics, then the optimiser thread. 0, or -1 when the dialog must not
  // open (the reason has been shown).
  int flight_statistics_init(std::span<const TrackPoint> selected);

  // True while the optimiser thread has not ended.
  bool worker_running() const { return !worker_done_.load(); }

  // The controls, by the dialog's numbers.
  QLabel* date = nullptr;         // 1202
  QLabel* start_time = nullptr;   // 1074
  QLabel* finish_time = nullptr;  // 1075
  QLabel* duration = nullptr;     // 1060
  QLabel* max_height = nullptr;   // 1061
  QLabel* min_height = nullptr;   // 1062
  QLabel* mean_speed = nullptr;   // 1063
  QLabel* top_speed = nullptr;    // 1244
  QLabel* distance = nullptr;     // 1072
  QLabel* status = nullptr;       // 1203
  // 1214, 1245, 1242, 1240 (2, 3, 4, 5 points), 1215, 1216, 1217.
  std::array<QLabel*, 7> results{};
  QLabel* mark4 = nullptr;                // 1218
  QLabel* mark5 = nullptr;                // 1219
  QPlainTextEdit* description = nullptr;  // 1243
  QPushButton* save_button = nullptr;     // 1
  QPushButton* skybook_button = nullptr;  // 1481
  QPushButton* exit_button = nullptr;     // 1241
  QPushButton* halt_button = nullptr;     // 1204

 public slots:
  void reject() override;  // Escape and the close button: as Exit

 private:
  void flight_statistics_show_times();
  void flight_statistics_show_heights();
  void flight_statistics_show_speeds();
  void flight_statistics_thread();
  void worker_finished(int result);
  void show_worker_status(const QString& text);
  void on_save();
  void on_upload();
  void on_halt();
  void on_exit();
  void limit_description();

  std::vector<TrackPoint> points_;
  std::thread worker_;
  std::atomic<bool> worker_done_{true};
  bool halted_shown_ = false;
  bool exiting_ = false;
  QEventLoop* exit_wait_ = nullptr;
};

// The "Save log" command on `selected`, the points selected in the track-log
// view: refused with "Busy GPS driver" or "Incorrect view mode" ("Get flight
// statistics"), nothing when the track is empty, else the modal dialog; the
// focus then goes back to the list. Returns the dialog's result (-1).
int cmd_flight_statistics(QWidget* owner, std::span<const TrackPoint> selected);

// Dialog 126 "File already exists": "&Append" 1, "&Overwrite" 0, "&Cancel"
// or closing -1.
int file_exists_dialog_proc(QWidget* owner, const std::string& path);

// Installs the handlers of the logbook's save dialog and of dialog 126, so
// that the writer can ask them from any thread (done once at start-up).
void flight_statistics_dialogs_install();

}  // namespace kestrix
