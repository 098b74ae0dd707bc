#include "ui/track_file_dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>
#include <vector>

#include "analysis/filters.h"
#include "commands/flight_analysis_commands.h"
#include "commands/igc_save_commands.h"
#include "commands/rotate_commands.h"
#include "commands/track_file_commands.h"
#include "commands/trim_commands.h"
#include "core/ui_bridge.h"
#include "ui/gui_bridge.h"

namespace kestrix {
namespace {

// A label for a text from outside (a file, an instrument): never rich text.
QLabel* plain_label(const std::string& text) {
  auto* label = new QLabel(QString::fromStdString(text));
  label->setTextFormat(Qt::PlainText);
  return label;
}

bool put_on_clipboard(const ClipboardRequest& request) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr) return false;
  clipboard->setText(
      QString::fromLatin1(request.text.data(), static_cast<qsizetype>(request.text.size())));
  return true;
}

int show_new_track_log_dialog(const NewTrackLogDialog& request) {
  QDialog dialog(static_cast<QWidget*>(request.owner));
  dialog.setObjectName("new_track_log");
  dialog.setWindowTitle("New Track Log");
  auto* layout = new QGridLayout(&dialog);
  auto row = [&](int at, const char* label, const TrackSpanTexts& texts) {
    layout->addWidget(new QLabel(label), at, 0);
    layout->addWidget(plain_label(texts.first), at, 1);
    layout->addWidget(plain_label(texts.duration), at, 2);
    layout->addWidget(plain_label(texts.last), at, 3);
  };
  row(0, "Current:", request.current);
  row(1, "New:", request.next);
  int answer = kNewTrackCancel;
  auto button = [&](const char* caption, int value, int column) {
    auto* push = new QPushButton(caption);
    layout->addWidget(push, 2, column);
    QObject::connect(push, &QPushButton::clicked, &dialog, [&dialog, &answer, value] {
      answer = value;
      dialog.accept();
    });
  };
  button("&Overwrite", kNewTrackOverwrite, 1);
  button("&Append", kNewTrackAppend, 2);
  button("&Cancel", kNewTrackCancel, 3);
  if (dialog.exec() != QDialog::Accepted) return kNewTrackCancel;
  return answer;
}

int show_igc_save_dialog(const IgcSaveDialog& request) {
  QDialog dialog(static_cast<QWidget*>(request.owner));
  dialog.setObjectName(request.instrument ? "igc_save_instrument" : "igc_save_generated");
  dialog.setWindowTitle("Save IGC file");
  auto* layout = new QVBoxLayout(&dialog);
  auto note = [&](const char* text) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    layout->addWidget(label);
  };
  if (request.instrument) {
    note(kIgcInstrumentDialogText);
    auto* present = new QGridLayout;
    const std::pair<const char*, const std::string*> fields[] = {
        {"Pilot Name:", &request.header.texts.pilot},
        {"Glider Type:", &request.header.texts.glider_type},
        {"Glider ID:", &request.header.texts.glider_id},
        {"Site:", &request.header.texts.site},
        {"Class:", &request.header.texts.competition_class},
    };
    int at = 0;
    for (const auto& [label, value] : fields) {
      present->addWidget(new QLabel(label), at, 0);
      present->addWidget(plain_label(*value), at++, 1);
    }
    layout->addLayout(present);
  } else {
    note(kIgcGeneratedDialogText);
  }
  auto* edits_layout = new QGridLayout;
  QLineEdit* edits[5];
  const char* labels[5] = {"&Pilot Name", "&Glider Type", "Glider &ID", "&Site", "&Class"};
  const std::string* starts[5] = {&request.texts.pilot, &request.texts.glider_type,
                                  &request.texts.glider_id, &request.texts.site,
                                  &request.texts.competition_class};
  const char* names[5] = {"pilot", "glider_type", "glider_id", "site", "class"};
  for (int i = 0; i < 5; ++i) {
    auto* label = new QLabel(labels[i]);
    edits[i] = new QLineEdit(QString::fromStdString(*starts[i]));
    edits[i]->setMaxLength(static_cast<int>(kIgcDialogTextMaxChars));
    edits[i]->setObjectName(names[i]);
    label->setBuddy(edits[i]);
    edits_layout->addWidget(label, i, 0);
    edits_layout->addWidget(edits[i], i, 1);
  }
  QCheckBox* enl = nullptr;
  auto typed = [&] {
    return IgcPilotTexts{edits[0]->text().toStdString(), edits[1]->text().toStdString(),
                         edits[2]->text().toStdString(), edits[3]->text().toStdString(),
                         edits[4]->text().toStdString()};
  };
  auto button = [&](const char* caption, const char* name, IgcSaveButton which) {
    auto* push = new QPushButton(caption);
    push->setObjectName(name);
    QObject::connect(push, &QPushButton::clicked, &dialog, [&, which] {
      if (request.save && request.save(which, typed(), enl && enl->isChecked()) == 0) {
        dialog.accept();
      }
    });
    return push;
  };
  auto* cancel = new QPushButton("Cancel");
  QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
  if (request.instrument) {
    layout->addWidget(
        button("Use IGC file from instrument", "instrument", IgcSaveButton::kInstrument));
    note(kIgcInstrumentDialogGenerateText);
    layout->addLayout(edits_layout);
    layout->addWidget(
        button("Save IGC file made by Kestrix", "generated", IgcSaveButton::kGenerated));
    note(kIgcInstrumentDialogCommentsText);
    layout->addWidget(button("Use IGC file from instrument with comments", "comments",
                             IgcSaveButton::kInstrumentWithComments));
  } else {
    layout->addLayout(edits_layout);
    enl = new QCheckBox("Add ENL from trk depth");
    enl->setChecked(request.add_enl);
    layout->addWidget(enl);
    layout->addWidget(button("&Save", "generated", IgcSaveButton::kGenerated));
  }
  layout->addWidget(cancel);
  return dialog.exec() == QDialog::Accepted ? 0 : -1;
}

// One edit with OK and Cancel; OK ends the dialog only when `accept` takes
// the text (else the edit shows `again()`).
int one_edit_dialog(WindowHandle owner, const char* title, const std::vector<const char*>& notes,
                    const std::string& text, size_t limit,
                    const std::function<bool(QDialog*, const std::string&)>& accept,
                    const std::function<std::string()>& again) {
  QDialog dialog(static_cast<QWidget*>(owner));
  dialog.setWindowTitle(title);
  auto* layout = new QVBoxLayout(&dialog);
  for (const char* note : notes) {
    auto* label = new QLabel(note);
    label->setWordWrap(true);
    layout->addWidget(label);
  }
  auto* edit = new QLineEdit(QString::fromStdString(text));
  edit->setMaxLength(static_cast<int>(limit));
  layout->addWidget(edit);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  layout->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
    if (accept(&dialog, edit->text().toStdString())) {
      dialog.accept();
    } else if (again) {
      edit->setText(QString::fromStdString(again()));
    }
  });
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  return dialog.exec() == QDialog::Accepted ? 0 : -1;
}

int show_loop_gap_dialog(const LoopGapDialog& request) {
  return one_edit_dialog(
      request.owner, kLoopGapCaption, {kLoopGapText1, kLoopGapText2}, request.text,
      kLoopGapEditLimit,
      [](QDialog* dialog, const std::string& text) { return loop_gap_dialog_accept(dialog, text); },
      &loop_gap_dialog_text);
}

int show_gap_time_dialog(const GapTimeDialog& request) {
  return one_edit_dialog(
      request.owner, kGapTimeCaption, {kGapTimeLabel}, request.text, kGapTimeEditLimit,
      [](QDialog*, const std::string& text) { return gap_time_dialog_accept(text); }, nullptr);
}

int show_trim_setup_dialog(const TrimSetupDialog& request) {
  QDialog dialog(static_cast<QWidget*>(request.owner));
  dialog.setWindowTitle(kTrimSetupCaption);
  auto* layout = new QGridLayout(&dialog);
  static const char* const kLabels[kTrimSetupFieldCount] = {
      "Time interval (s)", "Max distance (m)", "Speed (m/s)",     "Time interval (s)",
      "Time adjust (s)",   "Radius (m)",       "Time adjust (s)", "Speed (m/s)",
      "Time interval (s)", "Time adjust (s)"};
  // The fields of each section, in the dialog's order of sections.
  static const size_t kSectionStart[5] = {0, 2, 5, 7, 10};
  QLineEdit* edits[kTrimSetupFieldCount] = {};
  int row = 0;
  for (int section = 0; section < 4; ++section) {
    layout->addWidget(new QLabel(kTrimSetupSections[section]), row++, 0, 1, 2);
    for (size_t i = kSectionStart[section]; i < kSectionStart[section + 1]; ++i) {
      edits[i] = new QLineEdit(QString::fromStdString(request.fields[i]));
      edits[i]->setMaxLength(static_cast<int>(kTrimSetupEditLimit));
      layout->addWidget(new QLabel(kLabels[i]), row, 0);
      layout->addWidget(edits[i], row++, 1);
    }
    layout->addWidget(new QLabel(kTrimSetupDisableNotes[section]), row++, 0, 1, 2);
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  QPushButton* defaults = buttons->addButton("Set default", QDialogButtonBox::ResetRole);
  layout->addWidget(buttons, row, 0, 1, 2);
  auto fill = [&](const TrimSetupFields& fields) {
    for (size_t i = 0; i < kTrimSetupFieldCount; ++i)
      edits[i]->setText(QString::fromStdString(fields[i]));
  };
  QObject::connect(defaults, &QPushButton::clicked, &dialog, [&] {
    trim_setup_defaults();
    fill(trim_setup_fill_fields());
  });
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
    TrimSetupFields fields;
    for (size_t i = 0; i < kTrimSetupFieldCount; ++i) fields[i] = edits[i]->text().toStdString();
    if (trim_setup_accept(&dialog, fields)) dialog.accept();
  });
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  dialog_place_for_command_line(&dialog);
  return dialog.exec() == QDialog::Accepted ? 0 : -1;
}

int show_rotate_track_dialog(const RotateTrackDialog& request) {
  QDialog dialog(static_cast<QWidget*>(request.owner));
  dialog.setWindowTitle(kRotateDialogCaption);
  auto* layout = new QGridLayout(&dialog);
  int row = 0;
  for (const char* note : {kRotateDialogText1, kRotateDialogText2}) {
    auto* label = new QLabel(note);
    label->setWordWrap(true);
    layout->addWidget(label, row++, 0, 1, 3);
  }
  static const char* const kLabels[4] = {"Start latitude", "Start longitude", "End latitude",
                                         "End longitude"};
  QLineEdit* edits[4] = {};
  for (size_t i = 0; i < 4; ++i) {
    edits[i] = new QLineEdit(QString::fromStdString(request.fields[i]));
    edits[i]->setMaxLength(static_cast<int>(kRotateEditLimit));
    layout->addWidget(new QLabel(kLabels[i]), row, 0);
    layout->addWidget(edits[i], row++, 1, 1, 2);
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  layout->addWidget(buttons, row, 0, 1, 3);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
    RotateTrackFields fields;
    for (size_t i = 0; i < 4; ++i) fields[i] = edits[i]->text().toStdString();
    if (rotate_track_dialog_accept(&dialog, fields)) dialog.accept();
  });
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  dialog_place_for_command_line(&dialog);
  return dialog.exec() == QDialog::Accepted ? 0 : -1;
}

// The Split Log question: the parts of the log, newest first and preselected;
// OK with nothing selected does nothing.
SplitLogDialog::Answer show_split_log_dialog(const SplitLogDialog& request) {
  QDialog dialog(static_cast<QWidget*>(request.owner));
  dialog.setObjectName("split_log");
  dialog.setWindowTitle(QString::fromStdString(request.title));
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(new QLabel(kSplitLogNote));
  layout->addWidget(new QLabel(kSplitLogPrompt));
  auto* parts = new QListWidget;
  parts->setObjectName("parts");
  parts->setSelectionMode(QAbstractItemView::ExtendedSelection);
  const QFontMetrics metrics(parts->font());
  int widest = 0;
  for (size_t line = 0; line < request.lines.size(); ++line) {
    const QString text = QString::fromStdString(request.lines[line]);
    auto* item = new QListWidgetItem(text, parts);
    item->setData(Qt::UserRole, line < request.line_parts.size() ? request.line_parts[line] : -1);
    widest = std::max(widest, metrics.horizontalAdvance(text));
  }
  parts->setMinimumWidth(widest + 4 * metrics.averageCharWidth() +
                         parts->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
  if (parts->count() > 0) {
    parts->item(0)->setSelected(true);
    parts->setCurrentRow(0, QItemSelectionModel::NoUpdate);
  }
  layout->addWidget(parts);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  layout->addWidget(buttons);
  std::vector<int32_t> chosen;
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
    chosen.clear();
    for (int row = 0; row < parts->count(); ++row) {
      QListWidgetItem* item = parts->item(row);
      if (item->isSelected()) chosen.push_back(item->data(Qt::UserRole).toInt());
    }
    if (!chosen.empty()) dialog.accept();
  });
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  dialog_place_for_command_line(&dialog);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return chosen;
}

}  // namespace

void track_file_dialogs_install() {
  dialog_handler_install<RotateTrackDialog>(&show_rotate_track_dialog);
  dialog_handler_install<TrimSetupDialog>(&show_trim_setup_dialog);
  dialog_handler_install<SplitLogDialog>(&show_split_log_dialog);
  dialog_handler_install<LoopGapDialog>(&show_loop_gap_dialog);
  dialog_handler_install<GapTimeDialog>(&show_gap_time_dialog);
  dialog_handler_install<ClipboardRequest>(&put_on_clipboard);
  dialog_handler_install<NewTrackLogDialog>(&show_new_track_log_dialog);
  dialog_handler_install<IgcSaveDialog>(&show_igc_save_dialog);
}

void track_file_dialogs_uninstall() {
  dialog_handler_install<RotateTrackDialog>(nullptr);
  dialog_handler_install<TrimSetupDialog>(nullptr);
  dialog_handler_install<SplitLogDialog>(nullptr);
  dialog_handler_install<LoopGapDialog>(nullptr);
  dialog_handler_install<GapTimeDialog>(nullptr);
  dialog_handler_install<ClipboardRequest>(nullptr);
  dialog_handler_install<NewTrackLogDialog>(nullptr);
  dialog_handler_install<IgcSaveDialog>(nullptr);
}

}  // namespace kestrix
