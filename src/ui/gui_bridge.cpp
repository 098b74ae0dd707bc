// The GUI side of the bridge: the executor that runs work on the GUI thread,
// and the boxes, dialogs and lines that workers ask for.
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QThread>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "commands/track_download_commands.h"
#include "core/file_dialogs.h"
#include "core/menu_commands.h"
#include "core/messages.h"
#include "core/settings.h"
#include "core/ui_bridge.h"
#include "drivers/track_list.h"
#include "ui/gui_bridge.h"
#include "ui/main_window.h"
#include "ui/tool_dialogs.h"
#include "ui/track_file_dialogs.h"
#include "ui/waypoint_dialogs.h"

namespace kestrix {

// ---- The executor ----------------------------------------------------------------

QtGuiExecutor::QtGuiExecutor(QObject* parent) : QObject(parent) {}

void QtGuiExecutor::post(std::function<void()> work) {
  QMetaObject::invokeMethod(
      this, [work = std::move(work)] { work(); }, Qt::QueuedConnection);
}

void QtGuiExecutor::run_blocking(std::function<void()> work) {
  if (QThread::currentThread() == thread()) {
    work();
    return;
  }
  QMetaObject::invokeMethod(
      this, [&work] { work(); }, Qt::BlockingQueuedConnection);
}

void DroppingExecutor::post(std::function<void()>) {}
void DroppingExecutor::run_blocking(std::function<void()>) {}

// ---- Dialog placement ----------------------------------------------------------------

void dialog_place_for_command_line(QWidget* dialog) {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr || !CommandLine) return;
  dialog->adjustSize();
  QRect available = screen->geometry();
  int caption_height = dialog->style()->pixelMetric(QStyle::PM_TitleBarHeight);
  std::optional<DialogPosition> position = dialog_move_to_cmdline_position(
      CommandLine.get(), dialog->width(), available.width(), available.height(), caption_height);
  if (position) dialog->move(position->x, position->y);
}

// ---- Message boxes ---------------------------------------------------------------------

int show_message_box(const MessageBoxRequest& request) {
  QMessageBox box(static_cast<QWidget*>(request.owner));
  box.setWindowTitle(QString::fromStdString(request.caption));
  box.setText(QString::fromStdString(request.text));
  QMessageBox::Icon icon = QMessageBox::Information;
  switch (request.kind) {
    case MSG_KIND_ERROR:
      icon = QMessageBox::Critical;
      box.setStandardButtons(QMessageBox::Ok);
      break;
    case MSG_KIND_INFO:
      icon = QMessageBox::Information;
      box.setStandardButtons(QMessageBox::Ok);
      break;
    case MSG_KIND_WARNING:
      icon = QMessageBox::Warning;
      box.setStandardButtons(QMessageBox::Ok);
      break;
    case MSG_KIND_OK_CANCEL:
      icon = QMessageBox::Question;
      box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
      break;
    case MSG_KIND_YES_NO:
      icon = QMessageBox::Question;
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      break;
    case MSG_KIND_YES_NO_CANCEL:
      icon = QMessageBox::Question;
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
      break;
  }
  box.setIcon(icon);
  dialog_place_for_command_line(&box);
  box.exec();
  QAbstractButton* clicked = box.clickedButton();
  if (clicked == nullptr) return message_box_close_answer(request.kind);
  switch (box.standardButton(clicked)) {
    case QMessageBox::Ok:
      return MSG_OK;
    case QMessageBox::Cancel:
      return MSG_CANCEL;
    case QMessageBox::Yes:
      return MSG_YES;
    case QMessageBox::No:
      return MSG_NO;
    default:
      return message_box_close_answer(request.kind);
  }
}

// ---- File dialogs --------------------------------------------------------------------

FileDialogAnswer show_file_dialog(const FileDialogRequest& request) {
  QFileDialog dialog(static_cast<QWidget*>(request.owner), QString::fromStdString(request.title),
                     QString::fromStdString(request.folder));
  // "*" rather than "*.*": names without a dot are files too.
  QStringList filters;
  for (const FileDialogFilter& filter : file_dialog_filters(request)) {
    QString label = QString::fromStdString(filter.label);
    // The label is shown as given; Qt reads the patterns from the brackets.
    filters.append(label + " (" + QString::fromStdString(filter.patterns) + ")");
  }
  dialog.setNameFilters(filters);
  dialog.setOption(QFileDialog::HideNameFilterDetails, true);
  const int initial = request.filters.empty() ? 1 : request.initial_filter;
  if (initial >= 1 && initial <= filters.size()) dialog.selectNameFilter(filters[initial - 1]);
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  if (request.mode == FILE_DIALOG_SAVE) {
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // create_output_file asks about an existing file itself.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
  } else {
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
  }
  if (!request.file_name.empty()) dialog.selectFile(QString::fromStdString(request.file_name));
  FileDialogAnswer answer;
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return answer;
  answer.status = FILE_DIALOG_CHOSEN;
  answer.path = dialog.selectedFiles().first().toStdString();
  const qsizetype index = filters.indexOf(dialog.selectedNameFilter());
  answer.filter_index = index >= 0 ? static_cast<int>(index) + 1 : 1;
  return answer;
}

// ---- The Track List ------------------------------------------------------------------

TrackListChoice show_track_list_dialog(const TrackListRequest& request) {
  QDialog dialog(static_cast<QWidget*>(request.owner));
  dialog.setWindowTitle(QString::fromStdString(request.title));
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(new QLabel(QString::fromUtf8(kTrackListNote)));
  // One widget with columns, so the headings stand over their rows.
  auto* rows = new QTreeWidget;
  rows->setObjectName("tracks");
  rows->setRootIsDecorated(false);
  rows->setUniformRowHeights(true);
  rows->setSelectionMode(QAbstractItemView::MultiSelection);
  rows->setHeaderLabels({"No.", "Date", "Time", "Duration"});
  for (const TrackListRow& row : request.rows) {
    const QStringList fields =
        QString::fromStdString(row.text).split(' ', Qt::SkipEmptyParts).mid(0, 4);
    auto* item = new QTreeWidgetItem(rows, fields);
    item->setData(0, Qt::UserRole, row.slot);
  }
  if (rows->topLevelItemCount() > 0) rows->topLevelItem(0)->setSelected(true);
  int width = 0;
  for (int column = 0; column < rows->columnCount(); ++column) {
    rows->resizeColumnToContents(column);
    width += rows->columnWidth(column);
  }
  rows->setMinimumWidth(width + 2 * rows->frameWidth() +
                        rows->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
  layout->addWidget(rows);
  auto* buttons = new QDialogButtonBox;
  QPushButton* ok = buttons->addButton("OK", QDialogButtonBox::AcceptRole);
  QPushButton* all = buttons->addButton("&All", QDialogButtonBox::ActionRole);
  QPushButton* cancel = buttons->addButton("&Cancel", QDialogButtonBox::RejectRole);
  layout->addWidget(buttons);
  TrackListChoice choice;
  QObject::connect(ok, &QPushButton::clicked, &dialog, [&] {
    choice.button = TRACK_LIST_OK;
    for (int index = 0; index < rows->topLevelItemCount(); ++index) {
      if (rows->topLevelItem(index)->isSelected()) choice.selected_rows.push_back(index);
    }
    dialog.accept();
  });
  QObject::connect(all, &QPushButton::clicked, &dialog, [&] {
    choice.button = TRACK_LIST_ALL;
    dialog.accept();
  });
  QObject::connect(cancel, &QPushButton::clicked, &dialog, [&] {
    choice.button = TRACK_LIST_CANCEL;
    dialog.reject();
  });
  dialog_place_for_command_line(&dialog);
  if (dialog.exec() != QDialog::Accepted) return TrackListChoice{};
  return choice;
}

// ---- Vario filter and the customisable button ---------------------------------------

void cmd_vario_filter(QWidget* owner) {
  QDialog dialog(owner);
  dialog.setWindowTitle("Vario filter");
  auto* layout = new QVBoxLayout(&dialog);
  auto* note = new QLabel(
      "If non-zero Kestrix will check the  ascend/descend rate between consecutive points. If "
      "greater than the set value the point(s) are removed.");
  note->setWordWrap(true);
  layout->addWidget(note);
  auto* edit = new QLineEdit(QString::number(VarioFilter));
  edit->setObjectName("vario");
  layout->addWidget(edit);
  layout->addWidget(new QLabel("m/s (clear or set 0 to disable feature)"));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  layout->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
    if (vario_filter_accept(&dialog, edit->text().toStdString()) == 0) dialog.accept();
  });
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  dialog.exec();
  main_window_set_check(MENU_VARIO_FILTER, VarioFilter != 0);
}

int cmd_customize_gps_button(QWidget* owner) {
  QDialog dialog(owner);
  dialog.setWindowTitle("Customize GPS button");
  auto* layout = new QGridLayout(&dialog);
  layout->addWidget(new QLabel("Select GPS type"), 0, 0);
  auto* types = new QComboBox;
  int selected = 0;
  const std::vector<const Instrument*> models = gps_models();
  for (size_t row = 0; row < models.size(); ++row) {
    types->addItem(QString::fromUtf8(models[row]->model_name));
    if (static_cast<uint32_t>(models[row]->menu_id) == GpsButtonType) {
      selected = static_cast<int>(row);
    }
  }
  types->setCurrentIndex(selected);
  layout->addWidget(types, 0, 1);
  layout->addWidget(new QLabel("Button name"), 1, 0);
  auto* name = new QLineEdit(QString::fromUtf8(models[selected]->model_button));
  name->setMaxLength(23);
  layout->addWidget(name, 1, 1);
  layout->addWidget(new QLabel("Restart Kestrix for the change to take effect"), 2, 0, 1, 2);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  layout->addWidget(buttons, 3, 0, 1, 2);
  QObject::connect(types, &QComboBox::currentIndexChanged, &dialog, [models, name](int row) {
    if (row >= 0 && static_cast<size_t>(row) < models.size()) {
      name->setText(QString::fromUtf8(models[row]->model_button));
    }
  });
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
    if (gps_button_accept(&dialog, types->currentIndex(), name->text().toStdString()) == 0) {
      dialog.accept();
    }
  });
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  return dialog.exec() == QDialog::Accepted ? 0 : -1;
}

// ---- Installation ----------------------------------------------------------------------

namespace {
QtGuiExecutor* Executor = nullptr;
DroppingExecutor Dropping;
}  // namespace

void gui_bridge_install() {
  if (Executor == nullptr) Executor = new QtGuiExecutor(QCoreApplication::instance());
  gui_executor_install(Executor);
  ui_set_exiting(false);
  dialog_handler_install<MessageBoxRequest>(&show_message_box);
  dialog_handler_install<FileDialogRequest>(&show_file_dialog);
  dialog_handler_install<TrackListRequest>(&show_track_list_dialog);
  track_file_dialogs_install();
  waypoint_dialogs_install();
  tool_dialogs_install();
  notice_handler_install<ProductLineNotice>(
      [](const ProductLineNotice& notice) { set_product_line(MainWindow, notice.text); });
  notice_handler_install<StatusLineNotice>(
      [](const StatusLineNotice& notice) { set_status_line(MainWindow, notice.text); });
}

void gui_bridge_uninstall() {
  // A worker that outlived the wait must not reach widgets that are gone:
  // what it posts is dropped and what it asks comes back cancelled.
  ui_set_exiting(true);
  gui_executor_install(&Dropping);
  dialog_handler_install<MessageBoxRequest>(nullptr);
  dialog_handler_install<FileDialogRequest>(nullptr);
  dialog_handler_install<TrackListRequest>(nullptr);
  track_file_dialogs_uninstall();
  waypoint_dialogs_uninstall();
  tool_dialogs_uninstall();
  notice_handler_install<ProductLineNotice>(nullptr);
  notice_handler_install<StatusLineNotice>(nullptr);
  delete Executor;
  Executor = nullptr;
}

}  // namespace kestrix
