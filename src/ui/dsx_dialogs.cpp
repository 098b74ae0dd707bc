/*
 * Asks the DSX driver's two questions in modal Qt dialogs and turns each outcome into the answer
 * the request expects. Once dsx_dialogs_install has run, a request goes from its handler to a proc
 * function, which builds the dialog on the stack, runs it and reads the widgets only after OK. The
 * pilot dialog works on the global DsxDataMode: it picks the first radio button and the labels,
 * and a click writes it at once, independently of OK or Cancel.
 */
#include "ui/dsx_dialogs.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "core/settings.h"
#include "core/ui_bridge.h"

namespace kestrix {
namespace {

// The box is created without a parent; the layout it is added to hands it to the dialog, which
// then deletes it.
QDialogButtonBox* ok_cancel(QDialog* dialog) {
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  return buttons;
}

// The cast back from void* is valid only for a pointer that was stored as a QWidget*.
QWidget* widget_of(void* owner) {
  return static_cast<QWidget*>(owner);
}

}  // namespace

DsxTrackListDialogWindow::DsxTrackListDialogWindow(QWidget* parent,
                                                   const DsxTrackListRequest& request)
    : QDialog(parent) {
  setWindowTitle(QString::fromStdString(request.title));
  auto* layout = new QVBoxLayout(this);
  tracks = new QComboBox;
  // Items keep the order of request.lines, so the combo index can serve as the answer.
  for (const std::string& line : request.lines) tracks->addItem(QString::fromStdString(line));
  tracks->setCurrentIndex(request.lines.empty() ? -1 : 0);
  layout->addWidget(tracks);
  layout->addWidget(ok_cancel(this));
}

DsxPilotDialogWindow::DsxPilotDialogWindow(QWidget* parent, const DsxPilotDialogRequest& request)
    : QDialog(parent) {
  setWindowTitle("Set DSX pilot data");
  auto* layout = new QVBoxLayout(this);
  auto* modes = new QHBoxLayout;
  free_flight = new QRadioButton("Freeflight");
  gliding = new QRadioButton("Gliding && motorplanes");
  modes->addWidget(free_flight);
  modes->addWidget(gliding);
  layout->addLayout(modes);
  auto* form = new QFormLayout;
  // Field numbers start at 1 and the arrays at 0, so field 1 lives in labels[0], fields[0] and
  // request.read[0].
  for (int field = 1; field <= kDsxPilotFieldCount; ++field) {
    const auto i = static_cast<size_t>(field - 1);
    labels[i] = new QLabel;
    fields[i] = new QLineEdit;
    // The limit comes before the text, so a longer value read from the instrument is cut to it as
    // well.
    fields[i]->setMaxLength(static_cast<int>(dsx_pilot_field_limit(field)));
    fields[i]->setText(QString::fromStdString(dsx_pilot_value_shown(field, request.read[i])));
    form->addRow(labels[i], fields[i]);
  }
  telephone = new QLineEdit;
  telephone->setMaxLength(static_cast<int>(kDsxTelephoneLength));
  form->addRow("Telephone", telephone);
  layout->addLayout(form);
  layout->addWidget(new QLabel("Blank/unchanged fields are not sent"));
  layout->addWidget(ok_cancel(this));
  (DsxDataMode == 1 ? gliding : free_flight)->setChecked(true);
  set_labels();
  auto choose = [this](uint32_t mode) {
    DsxDataMode = mode;
    set_labels();
  };
  // Connected after the first setChecked, so opening the dialog does not write DsxDataMode.
  connect(free_flight, &QRadioButton::toggled, this, [choose](bool on) {
    // One click toggles both buttons, the old one off and the new one on; only the one going on
    // sets the mode.
    if (on) choose(0);
  });
  connect(gliding, &QRadioButton::toggled, this, [choose](bool on) {
    if (on) choose(1);
  });
}

// Takes the mode from DsxDataMode, so a change of mode must be stored before this call.
void DsxPilotDialogWindow::set_labels() {
  for (int field = 1; field <= kDsxPilotFieldCount; ++field) {
    labels[static_cast<size_t>(field - 1)]->setText(dsx_pilot_field_label(field, DsxDataMode));
  }
}

DsxPilotEdit DsxPilotDialogWindow::read() const {
  DsxPilotEdit edit;
  for (size_t i = 0; i < fields.size(); ++i) {
    edit.edited[i] = dsx_pilot_value_edited(fields[i]->text().toStdString());
  }
  edit.telephone = dsx_pilot_value_edited(telephone->text().toStdString());
  return edit;
}

// Gives -1 for Cancel, otherwise an index. With three lines, 0 to 2 are tracks and 3 means none
// was current; with an empty list OK gives 0, which equals the size, so compare with the size
// before indexing.
int dsx_track_list_dialog_proc(QWidget* owner, const DsxTrackListRequest& request) {
  DsxTrackListDialogWindow dialog(owner, request);
  if (dialog.exec() != QDialog::Accepted) return -1;
  const int line = dialog.tracks->currentIndex();
  // OK without a line: the driver's "Dialog box error".
  return line >= 0 ? line : static_cast<int>(request.lines.size());
}

// An empty optional means Cancel; OK with nothing edited still returns a DsxPilotEdit.
std::optional<DsxPilotEdit> dsx_pilot_dialog_proc(QWidget* owner,
                                                  const DsxPilotDialogRequest& request) {
  DsxPilotDialogWindow dialog(owner, request);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.read();
}

void dsx_dialogs_install() {
  dialog_handler_install<DsxTrackListRequest>([](const DsxTrackListRequest& request) {
    return dsx_track_list_dialog_proc(widget_of(request.owner), request);
  });
  dialog_handler_install<DsxPilotDialogRequest>([](const DsxPilotDialogRequest& request) {
    return dsx_pilot_dialog_proc(widget_of(request.owner), request);
  });
}

}  // namespace kestrix
