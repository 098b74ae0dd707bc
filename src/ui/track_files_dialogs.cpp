#include "ui/track_files_dialogs.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "commands/track_conversion_commands.h"
#include "core/ui_bridge.h"
#include "formats/csv_track.h"
#include "ui/edit_text.h"

namespace kestrix {
namespace {

OpenFilesAnswer show_open_files_dialog(const OpenFilesRequest& request) {
  QFileDialog dialog(static_cast<QWidget*>(request.owner), QString::fromStdString(request.title),
                     QString::fromStdString(request.folder));
  // The extension in either case: x.IGC is converted as well.
  std::string upper = request.extension;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  dialog.setNameFilters({QString::fromStdString(request.type_description + " (*" +
                                                request.extension + " *" + upper + ")"),
                         QStringLiteral("All Files (*)")});
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFiles);
  OpenFilesAnswer answer;
  if (dialog.exec() != QDialog::Accepted) return answer;
  answer.status = FILE_DIALOG_CHOSEN;
  for (const QString& path : dialog.selectedFiles()) answer.paths.push_back(path.toStdString());
  return answer;
}

}  // namespace

void track_files_dialogs_install() {
  dialog_handler_install<OpenFilesRequest>(&show_open_files_dialog);
}

int cmd_csv_parameters(QWidget* owner) {
  QDialog dialog(owner);
  dialog.setWindowTitle(kCsvParametersTitle);
  auto* layout = new QGridLayout(&dialog);
  const CsvParameterForm form = csv_parameters_form();
  layout->addWidget(new QLabel("Select parameter(s)."), 0, 0, 1, 2);
  auto check = [&](const char* name, const char* caption, bool on, int row) {
    auto* box = new QCheckBox(caption);
    box->setObjectName(name);
    box->setChecked(on);
    layout->addWidget(box, row, 0, 1, 2);
    return box;
  };
  auto edit = [&](const char* name, const char* caption, const std::string& text, int row) {
    layout->addWidget(new QLabel(caption), row, 0);
    auto* line = new QLineEdit(QString::fromStdString(text));
    line->setObjectName(name);
    layout->addWidget(line, row, 1);
    return line;
  };
  QCheckBox* abs_time = check("abs_time", "Time (dd/mm/yyyy hh:mm:ss)", form.abs_time, 1);
  QCheckBox* rel_time = check("rel_time", "Elapsed time", form.rel_time, 2);
  QCheckBox* rel_dist = check("rel_dist", "Distance from start", form.rel_dist, 3);
  QCheckBox* acc_dist = check("acc_dist", "Accumulated distance (km)", form.acc_dist, 4);
  QLineEdit* bearing = edit("bearing", "Bearing last N seconds", form.bearing, 5);
  QCheckBox* gradians = check("gradians", "400 degrees", form.gradians, 6);
  QLineEdit* speed = edit("speed", "Speed last N seconds (km/h)", form.speed, 7);
  QLineEdit* vario = edit("vario", "Climb last N seconds (m/s)", form.vario, 8);
  layout->addWidget(new QLabel("To omit use blank or 0."), 9, 0, 1, 2);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  layout->addWidget(buttons, 10, 0, 1, 2);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
    CsvParameterForm chosen;
    chosen.abs_time = abs_time->isChecked();
    chosen.rel_time = rel_time->isChecked();
    chosen.rel_dist = rel_dist->isChecked();
    chosen.acc_dist = acc_dist->isChecked();
    chosen.gradians = gradians->isChecked();
    edit_get_text(bearing, chosen.bearing, 64);
    edit_get_text(speed, chosen.speed, 64);
    edit_get_text(vario, chosen.vario, 64);
    if (csv_parameters_apply(&dialog, chosen) == 0) dialog.accept();
  });
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  return dialog.exec() == QDialog::Accepted ? 1 : 0;
}

}  // namespace kestrix
