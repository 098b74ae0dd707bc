/*
 * Shows the statistics of the selected points and runs the contest optimiser on them in a worker
 * thread. cmd_flight_statistics creates the dialog, flight_statistics_init fills the global
 * StatisticsAnalysis and starts the worker, and the worker's posted calls update the labels on the
 * GUI thread. StatisticsAnalysis only borrows the buffer of points_, so points_ must stay
 * unchanged until the worker is joined. Leaving goes through on_exit, which halts, waits, joins
 * and only then releases the points. The functions at the end supply the file dialogs used for
 * saving.
 */
#include "ui/flight_statistics_dialog.h"

#include <QEventLoop>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableView>
#include <QTextCursor>
#include <QVBoxLayout>

#include "analysis/optimiser.h"
#include "commands/flight_statistics_commands.h"
#include "commands/logbook_commands.h"
#include "commands/network_commands.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "core/ui_bridge.h"
#include "network/web_upload.h"
#include "ui/list_view.h"
#include "ui/main_window.h"

namespace kestrix {
namespace {

QString q(const std::string& text) {
  return QString::fromUtf8(text.data(), text.size());
}

// Converts to QWidget* first, the type that widget_of casts back to; the two must stay a pair.
WindowHandle handle(QWidget* widget) {
  return static_cast<WindowHandle>(widget);
}

QWidget* widget_of(WindowHandle owner) {
  return static_cast<QWidget*>(owner);
}

}  // namespace

FlightStatisticsDialog::FlightStatisticsDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Flight statistics");
  auto* grid = new QGridLayout;
  int row = 0;
  auto value = [this](const char* text = "") {
    auto* label = new QLabel(text, this);
    // Plain text keeps Qt from reading markup into a value.
    label->setTextFormat(Qt::PlainText);
    return label;
  };
  // Fills one grid row and moves on to the next. The unit has its own column 3, so the units line
  // up whether or not a row has a second value.
  auto add = [&](const char* caption, QLabel* first, QLabel* second = nullptr,
                 const char* unit = nullptr) {
    grid->addWidget(new QLabel(caption, this), row, 0);
    grid->addWidget(first, row, 1);
    if (second) grid->addWidget(second, row, 2);
    if (unit) grid->addWidget(new QLabel(unit, this), row, 3);
    ++row;
  };
  date = value();
  start_time = value();
  finish_time = value();
  duration = value();
  max_height = value();
  min_height = value();
  mean_speed = value();
  top_speed = value();
  distance = value();
  add("Date (UTC)", date);
  add("Start / Finish (UTC)", start_time, finish_time);
  add("Duration (hh:mm:ss)", duration);
  add("Max./ min. height", max_height, min_height);
  add("Max. mean/top speed", mean_speed, top_speed);
  add("Total distance", distance);
  // The zeros stand until worker_finished replaces them; they also remain if the optimiser returns
  // -1.
  for (QLabel*& result : results) result = value("0");
  mark4 = value();
  mark5 = value();
  add("Greatest dist. between any two points", results[0], nullptr, "km");
  add("Greatest distance using 3 points", results[1], nullptr, "km");
  add("Greatest distance using 4 points", results[2], mark4, "km");
  add("Greatest distance using 5 points", results[3], mark5, "km");
  add("Greatest out-and-return", results[4], nullptr, "km");
  add("Greatest triangle", results[5], nullptr, "km");
  add("Greatest FAI triangle", results[6], nullptr, "km");
  status = value("Status");

  description = new QPlainTextEdit(this);
  auto* description_label = new QLabel("&Log description (max. 8000 chars.):", this);
  description_label->setBuddy(description);

  save_button = new QPushButton("&Save", this);
  skybook_button = new QPushButton("&Skybook", this);
  // Push buttons in a QDialog are auto-default, so Enter could press one of them; this is turned
  // off for all four buttons.
  skybook_button->setAutoDefault(false);
  exit_button = new QPushButton("E&xit", this);
  halt_button = new QPushButton("&Halt computation", this);
  save_button->setAutoDefault(false);
  exit_button->setAutoDefault(false);
  halt_button->setAutoDefault(false);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(save_button);
  buttons->addWidget(skybook_button);
  buttons->addWidget(halt_button);
  buttons->addStretch();
  buttons->addWidget(exit_button);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addWidget(status);
  layout->addWidget(description_label);
  layout->addWidget(description);
  layout->addLayout(buttons);

  connect(save_button, &QPushButton::clicked, this, &FlightStatisticsDialog::on_save);
  connect(skybook_button, &QPushButton::clicked, this, &FlightStatisticsDialog::on_upload);
  connect(halt_button, &QPushButton::clicked, this, &FlightStatisticsDialog::on_halt);
  connect(exit_button, &QPushButton::clicked, this, &FlightStatisticsDialog::on_exit);
  connect(description, &QPlainTextEdit::textChanged, this,
          &FlightStatisticsDialog::limit_description);
}

FlightStatisticsDialog::~FlightStatisticsDialog() {
  // The dialog never goes away under a running optimiser.
  StatisticsAnalysis.halt_requested = 1;
  if (worker_.joinable()) worker_.join();
  // Clears the pointer only if it still refers to this dialog's buffer, and only after the join,
  // because the optimiser works on these points.
  if (StatisticsAnalysis.points == points_.data()) {
    StatisticsAnalysis.points = nullptr;
    StatisticsAnalysis.point_count = 0;
  }
}

// The order matters: the analysis is reset, then the points are selected, then the facts and
// statistics are computed from them, and the worker starts last. A dialog whose worker has not
// been joined refuses a second start.
int FlightStatisticsDialog::flight_statistics_init(std::span<const TrackPoint> selected) {
  if (worker_.joinable()) return -1;
  FlightAnalysis& a = StatisticsAnalysis;
  a = FlightAnalysis{};
  a.owner_window = handle(this);
  if (flight_statistics_select_points(handle(this), selected, points_) != 0) return -1;
  flight_statistics_set_facts(a);
  // No copy is made here, so anything that reallocates points_ would leave the optimiser with a
  // dangling pointer.
  a.points = points_.data();
  a.point_count = static_cast<int32_t>(points_.size());
  track_statistics_compute(a);
  // The three show functions format their texts from StatisticsAnalysis, so they have to follow
  // track_statistics_compute.
  flight_statistics_show_times();
  flight_statistics_show_heights();
  flight_statistics_show_speeds();
  a.halt_requested = 0;
  a.optimised = 0;
  if (UseFaiMaxDistanceRules != 0) {
    mark4->setText("(FAI)");
    mark5->setText("(FAI)");
  }
  // Cleared before the thread exists. Done afterwards, it could overwrite the true of a quick
  // worker, and on_exit would then wait for an end that has already passed.
  worker_done_ = false;
  worker_ = std::thread([this] { flight_statistics_thread(); });
  a.thread_id = worker_.get_id();
  return 0;
}

void FlightStatisticsDialog::flight_statistics_show_times() {
  const FlightStatisticsTexts t = flight_statistics_texts(StatisticsAnalysis);
  date->setText(q(t.date));
  start_time->setText(q(t.start));
  finish_time->setText(q(t.finish));
  duration->setText(q(t.duration));
}

void FlightStatisticsDialog::flight_statistics_show_heights() {
  const FlightStatisticsTexts t = flight_statistics_texts(StatisticsAnalysis);
  max_height->setText(q(t.max_height));
  min_height->setText(q(t.min_height));
}

void FlightStatisticsDialog::flight_statistics_show_speeds() {
  const FlightStatisticsTexts t = flight_statistics_texts(StatisticsAnalysis);
  mean_speed->setText(q(t.mean_speed));
  top_speed->setText(q(t.top_speed));
  distance->setText(q(t.distance));
}

// The worker: everything it tells the dialog is posted, never waited for.
void FlightStatisticsDialog::flight_statistics_thread() {
  // The text is converted and captured by value, because the optimiser's string may be gone when
  // the GUI thread serves the post.
  const OptimiserStatus progress = [this](const std::string& text) {
    QMetaObject::invokeMethod(
        this, [this, text = q(text)] { show_worker_status(text); }, Qt::QueuedConnection);
  };
  // The optimiser gets the address of the halt flag, which is how on_halt, on_exit and the
  // destructor reach a running computation.
  const int result =
      optimiser_run(StatisticsAnalysis, progress, &StatisticsAnalysis.halt_requested);
  // Set before the final post. If on_exit still reads false, that post is yet to come and will
  // quit its loop; in the reverse order the post could be served first and the loop would never
  // end.
  worker_done_ = true;
  QMetaObject::invokeMethod(
      this, [this, result] { worker_finished(result); }, Qt::QueuedConnection);
}

// Progress posted before the halt can still arrive after it, hence the flag.
void FlightStatisticsDialog::show_worker_status(const QString& text) {
  // After a halt the line keeps saying so.
  if (!halted_shown_) status->setText(text);
}

void FlightStatisticsDialog::worker_finished(int result) {
  // A set exit_wait_ means on_exit is waiting further down this same stack; it is woken and the
  // labels are left alone.
  if (exit_wait_) {
    exit_wait_->quit();
    return;
  }
  if (result == -1) {
    msg_error(handle(this), "Memory allocation error", "Analysing track");
    return;
  }
  const auto texts = flight_statistics_result_texts(StatisticsAnalysis);
  for (size_t i = 0; i < results.size(); ++i) results[i]->setText(q(texts[i]));
}

void FlightStatisticsDialog::on_save() {
  if (exiting_) return;
  // The limit counts UTF-16 units before the conversion, so the UTF-8 text can be longer in bytes:
  // 100 letters "é" become 200 bytes.
  const std::string text =
      description->toPlainText().left(kStatisticsDescriptionMaxChars).toUtf8().toStdString();
  flight_statistics_save(handle(this), StatisticsAnalysis, text);
}

void FlightStatisticsDialog::on_upload() {
  if (exiting_) return;
  const std::string text =
      description->toPlainText().left(kStatisticsDescriptionMaxChars).toUtf8().toStdString();
  // The session's progress shows on the status line.
  ScopedNoticeHandler<WebUploadStatusNotice> progress(
      [this](const WebUploadStatusNotice& notice) { status->setText(q(notice.text)); });
  // Disabled until the call returns, so that a second click cannot start another upload inside
  // this one.
  skybook_button->setEnabled(false);
  flight_statistics_upload(handle(this), StatisticsAnalysis, text);
  skybook_button->setEnabled(true);
}

// Only raises the flag and does not wait; the worker still ends through worker_finished. If the
// analysis is already marked optimised, the status line keeps its text.
void FlightStatisticsDialog::on_halt() {
  StatisticsAnalysis.halt_requested = 1;
  if (StatisticsAnalysis.optimised.load() != 1) {
    status->setText("Computation halted");
    halted_shown_ = true;
  }
}

void FlightStatisticsDialog::on_exit() {
  if (exiting_) return;
  // The wait below serves events, so Escape or a click can come back in here or into on_save and
  // on_upload; this flag turns them away.
  exiting_ = true;
  StatisticsAnalysis.halt_requested = 1;
  save_button->setEnabled(false);
  halt_button->setEnabled(false);
  exit_button->setEnabled(false);
  if (worker_.joinable()) {
    // Wait with events flowing: the worker's last posts are served here, and
    // its end quits the loop.
    QEventLoop wait;
    exit_wait_ = &wait;
    // worker_finished runs on this thread, so it cannot slip in between this test and the loop. If
    // the worker is already done, the loop is skipped and join returns almost at once.
    if (!worker_done_.load()) wait.exec();
    exit_wait_ = nullptr;
    worker_.join();
  }
  // The shared pointer is dropped before the buffer it refers to is freed. The swap with an empty
  // vector releases the memory, which clear would keep.
  StatisticsAnalysis.points = nullptr;
  StatisticsAnalysis.point_count = 0;
  std::vector<TrackPoint>().swap(points_);
  done(-1);
}

// QDialog::reject would close the dialog at once, with the optimiser still running.
void FlightStatisticsDialog::reject() {
  on_exit();
}

void FlightStatisticsDialog::limit_description() {
  const QString text = description->toPlainText();
  if (text.size() <= static_cast<qsizetype>(kStatisticsDescriptionMaxChars)) return;
  // setPlainText emits textChanged, which would call this function again. It also puts the cursor
  // at the start, so it is moved to the end afterwards. The cut is taken from the end: pasting 10
  // characters into the middle of a full text loses its last 10.
  const QSignalBlocker block(description);
  description->setPlainText(text.left(kStatisticsDescriptionMaxChars));
  description->moveCursor(QTextCursor::End);
}

// A refusal, a failed initialisation and a normal exit all give -1, so the result does not tell
// them apart.
int cmd_flight_statistics(QWidget* owner, std::span<const TrackPoint> selected) {
  if (require_view_mode(owner, "Get flight statistics", VIEW_TRACK_LOG) != 0) return -1;
  if (CurrentTrack.empty()) return -1;
  if (!dialog_handler_installed<LogbookSaveDialog>() ||
      !dialog_handler_installed<FileExistsDialog>()) {
    flight_statistics_dialogs_install();
  }
  int result = -1;
  {
    // The inner block destroys the dialog, and with it joins any worker left, before the focus
    // goes back to the list.
    FlightStatisticsDialog dialog(owner);
    if (dialog.flight_statistics_init(selected) == 0) result = dialog.exec();
  }
  if (QTableView* list = list_control()) list->setFocus();
  return result;
}

int file_exists_dialog_proc(QWidget* owner, const std::string& path) {
  QMessageBox box(owner);
  box.setWindowTitle("File already exists");
  box.setTextFormat(Qt::PlainText);
  box.setText(q(path));
  QPushButton* append = box.addButton("&Append", QMessageBox::AcceptRole);
  QPushButton* overwrite = box.addButton("&Overwrite", QMessageBox::DestructiveRole);
  QPushButton* cancel = box.addButton("&Cancel", QMessageBox::RejectRole);
  // Enter appends and Escape cancels, so overwriting takes a deliberate choice.
  box.setDefaultButton(append);
  box.setEscapeButton(cancel);
  box.exec();
  if (box.clickedButton() == append) return kFileExistsAppend;
  if (box.clickedButton() == overwrite) return kFileExistsOverwrite;
  return kFileExistsCancel;
}

void flight_statistics_dialogs_install() {
  dialog_handler_install<LogbookSaveDialog>([](const LogbookSaveDialog& request) {
    QFileDialog dialog(widget_of(request.owner), q(request.title), q(request.folder));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // The writer asks about an existing file itself (append or overwrite).
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    // The extension follows the asterisk directly, so ".txt" gives "(*.txt)" and has to bring its
    // own dot.
    const QStringList filters = {q(request.type_description + " (*" + request.extension + ")"),
                                 "All Files (*)"};
    dialog.setNameFilters(filters);
    dialog.selectFile(q(request.file_name));
    // Cancel, or an accepted dialog without a file, returns this answer with its default values.
    FileDialogAnswer answer;
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return answer;
    answer.status = FILE_DIALOG_CHOSEN;
    answer.path = dialog.selectedFiles().front().toUtf8().toStdString();
    // Filters are counted from 1: the request's own type is 1 and "All Files" is 2. An unknown
    // filter gives indexOf -1, hence 0, which the next line raises to 1.
    answer.filter_index = static_cast<int>(filters.indexOf(dialog.selectedNameFilter())) + 1;
    if (answer.filter_index < 1) answer.filter_index = 1;
    return answer;
  });
  dialog_handler_install<FileExistsDialog>([](const FileExistsDialog& request) {
    return file_exists_dialog_proc(widget_of(request.owner), request.path);
  });
}

}  // namespace kestrix
