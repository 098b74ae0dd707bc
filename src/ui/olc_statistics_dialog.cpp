#include "ui/olc_statistics_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include "commands/olc_commands.h"
#include "core/ui_bridge.h"
#include "ui/list_view.h"

namespace kestrix {
namespace {

QString q(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string text_of(const QLineEdit* edit) {
  return edit->text().toUtf8().toStdString();
}

}  // namespace

OlcStatisticsWindow::OlcStatisticsWindow(QWidget* parent, std::shared_ptr<OlcWork> work)
    : QDialog(parent), work_(std::move(work)) {
  setWindowTitle("OLC statistics");
  auto edit = [this](int max_length) {
    auto* line = new QLineEdit(this);
    line->setMaxLength(max_length);
    return line;
  };
  first_name = edit(static_cast<int>(kOlcFormFieldMaxChars));
  last_name = edit(static_cast<int>(kOlcFormFieldMaxChars));
  birth_date = edit(static_cast<int>(kOlcFormFieldMaxChars));
  glider_type = edit(static_cast<int>(kOlcFormFieldMaxChars));
  call_sign = edit(static_cast<int>(kOlcFormFieldMaxChars));
  start_place = edit(static_cast<int>(kOlcFormFieldMaxChars));
  flight_number = edit(static_cast<int>(kOlcFlightNumberMaxChars));
  glider_class = new QComboBox(this);
  region = new QComboBox(this);
  long_file_name = new QCheckBox("Long file&name", this);
  add_enl = new QCheckBox("Add ENL from track depth", this);

  auto* form_layout = new QFormLayout;
  form_layout->addRow("First name", first_name);
  form_layout->addRow("Last name", last_name);
  form_layout->addRow("Birth date (DD.MM.YY)", birth_date);
  form_layout->addRow("&Class", glider_class);
  form_layout->addRow("Glider type", glider_type);
  form_layout->addRow("Call sign", call_sign);
  form_layout->addRow("Start place", start_place);
  form_layout->addRow("&Region", region);
  form_layout->addRow("Flight number", flight_number);
  form_layout->addRow(long_file_name);
  form_layout->addRow(add_enl);

  auto label = [this] {
    auto* l = new QLabel(this);
    l->setTextFormat(Qt::PlainText);
    return l;
  };
  status = label();
  progress = label();
  final_result = label();
  auto* results = new QVBoxLayout;
  for (int i = 0; i < kOlcSectionCount; ++i) {
    results->addWidget(new QLabel(kOlcSectionTitles[i], this));
    sections[static_cast<size_t>(i)] = new QPlainTextEdit(this);
    sections[static_cast<size_t>(i)]->setReadOnly(true);
    results->addWidget(sections[static_cast<size_t>(i)]);
  }
  auto* status_row = new QHBoxLayout;
  status_row->addWidget(status, 1);
  status_row->addWidget(progress);
  results->addLayout(status_row);
  results->addWidget(new QLabel("Final result", this));
  results->addWidget(final_result);

  halt_button = new QPushButton("&Halt", this);
  save_olc_button = new QPushButton("Save &OLC only", this);
  save_igc_button = new QPushButton("&Save with IGC", this);
  exit_button = new QPushButton("E&xit", this);
  for (QPushButton* b : {halt_button, save_olc_button, save_igc_button, exit_button}) {
    b->setAutoDefault(false);
  }
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(halt_button);
  buttons->addWidget(save_olc_button);
  buttons->addWidget(save_igc_button);
  buttons->addStretch();
  buttons->addWidget(exit_button);

  auto* columns = new QHBoxLayout;
  columns->addLayout(form_layout);
  columns->addLayout(results, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(columns);
  layout->addLayout(buttons);

  connect(halt_button, &QPushButton::clicked, this, [this] { olc_request_halt(*work_); });
  connect(save_olc_button, &QPushButton::clicked, this, [this] { on_save(false); });
  connect(save_igc_button, &QPushButton::clicked, this, [this] { on_save(true); });
  connect(exit_button, &QPushButton::clicked, this, &OlcStatisticsWindow::on_exit);

  timer_ = new QTimer(this);
  timer_->setInterval(500);
  connect(timer_, &QTimer::timeout, this, &OlcStatisticsWindow::olc_progress_timer_proc);
}

OlcStatisticsWindow::~OlcStatisticsWindow() {
  stop();
}

int OlcStatisticsWindow::olc_statistics_init(bool igc_buffer) {
  const OlcForm f = olc_form_from_settings();
  first_name->setText(q(f.first_name));
  last_name->setText(q(f.last_name));
  birth_date->setText(q(f.birth_date));
  glider_type->setText(q(f.glider_type));
  call_sign->setText(q(f.call_sign));
  start_place->setText(q(f.start_place));
  flight_number->setText(q(f.flight_number));
  long_file_name->setChecked(f.long_file_name);
  add_enl->setChecked(f.add_enl);
  for (const OlcGliderClassRow& row : kOlcGliderClasses) glider_class->addItem(row.text);
  for (const OlcRegionRow& row : kOlcRegions) region->addItem(row.text);
  glider_class->setCurrentIndex(f.class_index);
  region->setCurrentIndex(f.region_index);

  // The worker's texts are posted to this dialog; a post that arrives after
  // it has gone is dropped by Qt.
  OlcObserver& observer = work_->observer;
  observer.status = [this](const std::string& text) {
    QMetaObject::invokeMethod(
        this, [this, text = q(text)] { status->setText(text); }, Qt::QueuedConnection);
  };
  observer.section = [this](OlcSection section, const std::string& text) {
    QMetaObject::invokeMethod(
        this,
        [this, section, text = q(text)] {
          sections[static_cast<size_t>(section)]->setPlainText(text);
        },
        Qt::QueuedConnection);
  };
  observer.final_result = [this](const std::string& text) {
    QMetaObject::invokeMethod(
        this, [this, text = q(text)] { final_result->setText(text); }, Qt::QueuedConnection);
  };
  timer_->start();
  if (olc_statistics_start(static_cast<WindowHandle>(this), *work_, igc_buffer) != 0) {
    timer_->stop();
    return -1;
  }
  return 0;
}

OlcForm OlcStatisticsWindow::form() const {
  OlcForm f;
  f.first_name = text_of(first_name);
  f.last_name = text_of(last_name);
  f.birth_date = text_of(birth_date);
  f.glider_type = text_of(glider_type);
  f.call_sign = text_of(call_sign);
  f.start_place = text_of(start_place);
  f.flight_number = text_of(flight_number);
  f.class_index = glider_class->currentIndex();
  f.region_index = region->currentIndex();
  f.long_file_name = long_file_name->isChecked();
  f.add_enl = add_enl->isChecked();
  return f;
}

void OlcStatisticsWindow::olc_progress_timer_proc() {
  progress->setText(q(olc_progress_text(*work_)));
}

void OlcStatisticsWindow::on_save(bool with_igc) {
  if (work_->halt_requested.load() != 0 || work_->result_ready.load() != 1) return;
  olc_save_claim_file(static_cast<WindowHandle>(this), *work_, form(), with_igc);
}

void OlcStatisticsWindow::stop() {
  timer_->stop();
  olc_stop_worker(*work_);
}

void OlcStatisticsWindow::on_exit() {
  stop();
  done(1);
}

void OlcStatisticsWindow::reject() {
  on_exit();
}

int olc_statistics_dialog_proc(const OlcStatisticsDialog& request) {
  int answer = 0;
  {
    OlcStatisticsWindow dialog(static_cast<QWidget*>(request.owner), request.work);
    if (dialog.olc_statistics_init(request.igc_buffer) == 0) answer = dialog.exec();
  }
  if (QTableView* list = list_control()) list->setFocus();
  return answer;
}

void olc_statistics_dialog_install() {
  dialog_handler_install<OlcStatisticsDialog>(&olc_statistics_dialog_proc);
}

}  // namespace kestrix
