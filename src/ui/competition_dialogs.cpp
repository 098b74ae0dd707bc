#include "ui/competition_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "automation/cmdline.h"
#include "automation/cmdline_actions.h"
#include "commands/competition_commands.h"
#include "commands/track_download_commands.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "core/text_parse.h"
#include "core/ui_bridge.h"
#include "ui/gui_bridge.h"
#include "ui/list_view.h"
#include "ui/main_window.h"

namespace kestrix {
namespace {

QWidget* widget_of(WindowHandle owner) {
  return static_cast<QWidget*>(owner);
}

QString q(const std::string& text) {
  return QString::fromStdString(text);
}

std::string text_of(const QLineEdit* line) {
  return line->text().toStdString();
}

QLineEdit* edit(QFormLayout* form, const char* label, const char* name, int limit) {
  auto* line = new QLineEdit;
  line->setObjectName(name);
  if (limit > 0) line->setMaxLength(limit);
  form->addRow(label, line);
  return line;
}

QDialogButtonBox* ok_cancel(QVBoxLayout* layout, QDialog* dialog,
                            const std::function<void()>& on_ok) {
  auto* buttons = new QDialogButtonBox;
  buttons->addButton("&OK", QDialogButtonBox::AcceptRole);
  buttons->addButton("&Cancel", QDialogButtonBox::RejectRole);
  layout->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, on_ok);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  return buttons;
}

// Fills a combo with the pilots, sorted by their texts; each item's data is
// the pilot's index.
void fill_pilot_combo(QComboBox* combo) {
  combo->clear();
  for (size_t i = 0; i < PilotList.size(); ++i) {
    combo->addItem(q(pilot_combo_text(PilotList[i])), static_cast<int>(i));
  }
  combo->model()->sort(0);
  combo->setEnabled(!PilotList.empty());
}

int combo_pilot(const QComboBox* combo) {
  if (combo->currentIndex() < 0) return -1;
  return combo->currentData().toInt();
}

void select_pilot(QComboBox* combo, int pilot) {
  const int at = combo->findData(pilot);
  if (at >= 0) combo->setCurrentIndex(at);
}

// The pilot combo with its Browse button, and the list file below them.
QPushButton* pilot_list_row(QVBoxLayout* layout, const char* browse_caption, QComboBox*& pilots,
                            QLineEdit*& list_file) {
  auto* row = new QHBoxLayout;
  pilots = new QComboBox;
  pilots->setObjectName("pilots");
  row->addWidget(pilots, 1);
  auto* browse = new QPushButton(browse_caption);
  row->addWidget(browse);
  layout->addLayout(row);
  list_file = new QLineEdit;
  list_file->setReadOnly(true);
  layout->addWidget(list_file);
  return browse;
}

QString id_or_empty(int32_t id) {
  return id >= 0 ? QString::number(id) : QString();
}

}  // namespace

// ---- Dialog 130 ----

PilotSelectDialogWindow::PilotSelectDialogWindow(QWidget* parent) : QDialog(parent) {
  setObjectName("pilot_select_dialog");
  setWindowTitle(q(pilot_select_dialog_title()));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(
      "Running in competition mode. Type your CIVL and/or pilot ID, or select from a list."));
  list_label = new QLabel;
  layout->addWidget(list_label);
  QPushButton* browse = pilot_list_row(layout, "&Browse...", pilots, list_file);
  auto* form = new QFormLayout;
  layout->addLayout(form);
  civl_id = edit(form, "CIVLID", "civl_id", 19);
  comp_id = edit(form, "COMPID", "comp_id", 19);
  nnn = new QCheckBox("-NNN");
  nnn->setChecked(CompetitionNnnWaypoint != 0);
  layout->addWidget(nnn);
  ok_cancel(layout, this, [this] { accept_ids(); });
  fill_combo();
  connect(pilots, &QComboBox::currentIndexChanged, this, [this] { show_selected(); });
  connect(browse, &QPushButton::clicked, this, [this] {
    if (pilot_list_read_file(this, std::nullopt) == 0) fill_combo();
  });
  dialog_place_for_command_line(this);
}

void PilotSelectDialogWindow::fill_combo() {
  if (PilotList.empty()) {
    list_label->setText("&Select pilot from list");
    list_file->clear();
  } else {
    list_label->setText(q(format_percent_template("&Select pilot from list (% pilots)",
                                                  static_cast<long long>(PilotList.size()))));
    list_file->setText(q(PilotListFile));
  }
  fill_pilot_combo(pilots);
  if (pilots->count() > 0) pilots->setCurrentIndex(0);
  show_selected();
}

void PilotSelectDialogWindow::show_selected() {
  const int pilot = combo_pilot(pilots);
  if (pilot < 0 || static_cast<size_t>(pilot) >= PilotList.size()) return;
  civl_id->setText(id_or_empty(PilotList[static_cast<size_t>(pilot)].civl_id));
  comp_id->setText(id_or_empty(PilotList[static_cast<size_t>(pilot)].comp_id));
}

void PilotSelectDialogWindow::accept_ids() {
  if (pilot_select_dialog_read_ids(this, combo_pilot(pilots), text_of(civl_id), text_of(comp_id),
                                   nnn->isChecked()) == 0) {
    accept();
  }
}

// ---- Dialog 132 ----

CompLogDialogWindow::CompLogDialogWindow(QWidget* parent) : QDialog(parent) {
  setObjectName("comp_log_dialog");
  setWindowTitle(q(comp_log_dialog_title()));
  auto* layout = new QVBoxLayout(this);
  QPushButton* browse_list = pilot_list_row(layout, "B&rowse...", pilots, list_file);
  auto* form = new QFormLayout;
  layout->addLayout(form);
  auto* digits = new QRegularExpressionValidator(QRegularExpression("[0-9]*"), this);
  comp_id = edit(form, "COMP ID", "comp_id", 19);
  comp_id->setValidator(digits);
  civl_id = edit(form, "CIVL ID", "civl_id", 19);
  civl_id->setValidator(digits);
  name = edit(form, "Pilot name", "name", static_cast<int>(kPilotNameChars));
  auto* folder_row = new QHBoxLayout;
  folder = new QLineEdit(q(CompetitionFolder));
  folder->setReadOnly(true);
  folder_row->addWidget(folder, 1);
  auto* browse_folder = new QPushButton("&Browse...");
  folder_row->addWidget(browse_folder);
  layout->addLayout(folder_row);
  ok_cancel(layout, this, [this] { accept_pilot(); });
  fill_combo();
  connect(pilots, &QComboBox::activated, this, [this] { show_pilot(combo_pilot(pilots)); });
  connect(comp_id, &QLineEdit::textEdited, this, [this] { lookup(true); });
  connect(civl_id, &QLineEdit::textEdited, this, [this] { lookup(false); });
  connect(browse_list, &QPushButton::clicked, this, [this] {
    if (pilot_list_read_file(this, std::nullopt) == 0) fill_combo();
  });
  connect(browse_folder, &QPushButton::clicked, this, [this] {
    std::string path = "<Name>.<Time>.<CIVLID>.<COMPID>";
    std::string start = CompetitionFolder.empty() ? PilotListFolder : CompetitionFolder;
    if (file_dialog_choose(this, FILE_DIALOG_SAVE, "Get track log folder", "Comp. files", ".kml",
                           path, start) == 0) {
      CompetitionFolder = start;
      folder->setText(q(CompetitionFolder));
    }
  });
  dialog_place_for_command_line(this);
}

void CompLogDialogWindow::fill_combo() {
  fill_pilot_combo(pilots);
  if (PilotList.empty()) {
    list_file->clear();
    comp_id->setText(id_or_empty(CurrentCompId));
    civl_id->setText(id_or_empty(CurrentCivlId));
    name->setText(q(CurrentPilotName));
    return;
  }
  list_file->setText(q(PilotListFile));
  const int found = comp_log_dialog_initial_pilot();
  if (found >= 0) {
    select_pilot(pilots, found);
    show_pilot(found);
  } else {
    pilots->setCurrentIndex(0);
    comp_id->setText(id_or_empty(CurrentCompId));
    civl_id->setText(id_or_empty(CurrentCivlId));
    name->clear();
  }
}

void CompLogDialogWindow::show_pilot(int index) {
  if (index < 0 || static_cast<size_t>(index) >= PilotList.size()) return;
  const Pilot& pilot = PilotList[static_cast<size_t>(index)];
  comp_id->setText(id_or_empty(pilot.comp_id));
  civl_id->setText(id_or_empty(pilot.civl_id));
  name->setText(q(pilot.name));
}

void CompLogDialogWindow::lookup(bool typed_comp) {
  QLineEdit* typed = typed_comp ? comp_id : civl_id;
  QLineEdit* other = typed_comp ? civl_id : comp_id;
  const CompLogLookup found = comp_log_dialog_lookup(typed_comp, text_of(typed), text_of(other));
  if (found.kind == CompLogLookup::kNothing) return;
  other->setText(q(found.other_id));
  name->setText(q(found.name));
  if (found.kind == CompLogLookup::kFound) select_pilot(pilots, found.pilot);
}

void CompLogDialogWindow::accept_pilot() {
  if (comp_log_dialog_accept(this, text_of(comp_id), text_of(civl_id), text_of(name)) == 0) {
    accept();
  }
}

// ---- Dialog 133 ----

CompTimesDialogWindow::CompTimesDialogWindow(QWidget* parent) : QDialog(parent) {
  setObjectName("comp_times_dialog");
  setWindowTitle("Set competition times");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(
      "Set the UTC date/times. Positions with timestamp outside these limits are removed. "
      "Leave entry/entries blank to skip the test."));
  layout->addWidget(new QLabel("Format:  YYYY-MM-DD  HH:MM:SS"));
  auto* form = new QFormLayout;
  layout->addLayout(form);
  start = edit(form, "Start", "start", 79);
  stop = edit(form, "Stop", "stop", 79);
  start->setText(q(comp_time_text(CompetitionStart, "")));
  stop->setText(q(comp_time_text(CompetitionStop, "")));
  ok_cancel(layout, this, [this] {
    if (comp_times_dialog_accept(this, text_of(start), text_of(stop)) == 0) accept();
  });
}

// ---- Dialog 139 ----

CompModeDialogWindow::CompModeDialogWindow(QWidget* parent, bool mode_on, bool kml_on)
    : QDialog(parent) {
  setObjectName("comp_mode_dialog");
  setWindowTitle("Competition Mode");
  auto* layout = new QVBoxLayout(this);
  mode = new QCheckBox("Competition &mode enabled");
  mode->setChecked(mode_on);
  layout->addWidget(mode);
  kml = new QCheckBox(
      "An IGC file will always be generated. Check this if a KML file is also wanted.");
  kml->setChecked(kml_on);
  layout->addWidget(kml);
  pilot_count = new QLabel;
  layout->addWidget(pilot_count);
  auto* read = new QPushButton("&Read pilot list");
  layout->addWidget(read);
  start_time = new QLabel;
  stop_time = new QLabel;
  layout->addWidget(start_time);
  layout->addWidget(stop_time);
  auto* times = new QPushButton("&Set comp. time");
  layout->addWidget(times);
  ok_cancel(layout, this, [this] { accept(); });
  connect(read, &QPushButton::clicked, this, [this] {
    if (pilot_list_read_file(this, std::nullopt) == 0) {
      PilotListChanged = 1;
      show_state();
    }
  });
  connect(times, &QPushButton::clicked, this, [this] {
    CompTimesDialogWindow dialog(this);
    dialog.exec();
    show_state();
  });
  show_state();
}

void CompModeDialogWindow::show_state() {
  pilot_count->setText(
      q(format_percent_template("% pilots", static_cast<long long>(PilotList.size()))));
  start_time->setText(q(comp_time_text(CompetitionStart, "No start time")));
  stop_time->setText(q(comp_time_text(CompetitionStop, "No stop time")));
}

// ---- Dialog 151 ----

namespace {

bool no_pilot_id_dialog_proc(const NoPilotIdDialog& request) {
  QDialog dialog(widget_of(request.owner));
  dialog.setObjectName("no_pilot_id_dialog");
  dialog.setWindowTitle("No pilot ID");
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(new QLabel("The GPS did not contain any COMPID or CIVLID."));
  layout->addWidget(new QLabel("Do you want to upload the following ID(s) ?"));
  auto* form = new QFormLayout;
  layout->addLayout(form);
  form->addRow("COMPID", new QLabel(q(request.comp_id)));
  form->addRow("CIVLID", new QLabel(q(request.civl_id)));
  form->addRow("Pilot name:", new QLabel(q(request.pilot_name)));
  form->addRow("Product:", new QLabel(q(request.product)));
  ok_cancel(layout, &dialog, [&dialog] { dialog.accept(); });
  dialog_place_for_command_line(&dialog);
  return dialog.exec() == QDialog::Accepted;
}

}  // namespace

void competition_connect() {
  dialog_handler_install<PilotSelectDialog>([](const PilotSelectDialog& request) {
    PilotSelectDialogWindow dialog(widget_of(request.owner));
    return dialog.exec() == QDialog::Accepted ? 0 : -1;
  });
  dialog_handler_install<CompLogDialog>([](const CompLogDialog& request) {
    CompLogDialogWindow dialog(widget_of(request.owner));
    return dialog.exec() == QDialog::Accepted ? 0 : -1;
  });
  dialog_handler_install<CompModeDialog>(
      [](const CompModeDialog& request) -> CompModeDialog::Answer {
        CompModeDialogWindow dialog(widget_of(request.owner), request.start.mode,
                                    request.start.kml);
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        return CompModeFields{dialog.mode->isChecked(), dialog.kml->isChecked()};
      });
  dialog_handler_install<NoPilotIdDialog>(&no_pilot_id_dialog_proc);

  CompetitionHooks& hooks = competition_hooks();
  hooks.update_window_title = [](WindowHandle owner) {
    update_window_title(owner ? widget_of(owner) : MainWindow);
  };
  hooks.show_pilots = [](WindowHandle) { list_show_pilots(MainWindow, true); };
  hooks.selected_track_rows = [] {
    auto& rows = track_command_hooks().selected_track_rows;
    return rows ? rows() : std::vector<int>{};
  };

  MainWindowHooks& window = main_window_hooks();
  window.comp_settings_load = [] { comp_settings_load(MainWindow); };
  window.comp_settings_store = [] { comp_settings_store(); };
  window.comp_track_done = [](int success) {
    if (success) comp_track_done(MainWindow);
  };
  window.free_pilot_list = [] { PilotList.clear(); };

  ListSources& sources = list_sources();
  sources.pilot_list_exists = [] { return !PilotList.empty(); };
  sources.pilot_count = [] { return PilotList.size(); };
  sources.pilot_entry = [](size_t index) {
    PilotListEntry entry;
    if (index >= PilotList.size()) return entry;
    const Pilot& pilot = PilotList[index];
    entry.name = QString::fromStdString(pilot.name).toStdU16String();
    entry.comp_id = pilot.comp_id;
    entry.civl_id = pilot.civl_id;
    entry.device = pilot.devices[0];
    return entry;
  };

  CommandLineHooks& cmdline = cmdline_hooks();
  cmdline.read_pilot_list = [](const std::string& path) {
    return pilot_list_read_file(nullptr, path);
  };
  cmdline.pilot_count = [] { return PilotList.size(); };
  cmdline_action_hooks().save_competition_log = [] { return cmdline_comp_log_save(MainWindow); };
}

}  // namespace kestrix
