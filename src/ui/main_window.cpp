#include "ui/main_window.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QTableView>
#include <cstdio>

#include "automation/cmdline.h"
#include "commands/settings_commands.h"
#include "commands/track_download_commands.h"
#include "commands/waypoint_commands.h"
#include "core/encoding.h"
#include "core/menu_commands.h"
#include "core/messages.h"
#include "core/settings.h"
#include "device/job_runner.h"
#include "ui/airspace_menu.h"
#include "ui/list_view.h"
#include "ui/waypoint_connect.h"

namespace kestrix {

int32_t ProgramExiting = 0;
int32_t MainWindowHeight = kDefaultMainWindowHeight;
KestrixMainWindow* MainWindow = nullptr;

std::vector<const Instrument*> gps_models() {
  std::vector<const Instrument*> models;
  for (const Instrument& row : instruments()) {
    if (row.model_name != nullptr) models.push_back(&row);
  }
  return models;
}

namespace {

// The places of the instrument buttons in the template (dialog units), by
// Instrument::button_slot.
struct ButtonPlace {
  int x, y, width, height;
};
constexpr ButtonPlace kButtonPlaces[] = {
    {7, 7, 62, 14},   {7, 25, 62, 14},   {73, 7, 69, 14},  {73, 25, 69, 14},
    {146, 7, 65, 14}, {146, 25, 65, 14}, {215, 7, 65, 14}, {215, 25, 65, 14},
};

// The row shown on a button: the customisable one shows the chosen model.
bool button_enabled(int command_id) {
  const Instrument* row = instrument_by_menu_id(command_id);
  return row != nullptr && instrument_menu_enabled(*row);
}

}  // namespace

int dialog_base_width(const QFontMetrics& metrics) {
  // The average width of the 52 letters, rounded, as dialog units count it.
  int letters = metrics.horizontalAdvance(
      QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"));
  int average = (letters / 26 + 1) / 2;
  return average > 0 ? average : 6;
}

namespace {

// Dialog units of the window's font: a quarter of the average character
// width across, an eighth of the character height down.
QRect dialog_rect(const QFontMetrics& metrics, int x, int y, int width, int height) {
  int base_x = dialog_base_width(metrics);
  int base_y = metrics.height() > 0 ? metrics.height() : 13;
  return QRect(x * base_x / 4, y * base_y / 8, width * base_x / 4, height * base_y / 8);
}

GpsButton CustomButton;

}  // namespace

MainWindowHooks& main_window_hooks() {
  static MainWindowHooks hooks;
  return hooks;
}

GpsButton gps_button_from_registry() {
  // Read straight from the settings file: the settings proper load later, so
  // a changed button shows from the next start on.
  constexpr const char* kMissing = "\x01";
  GpsButton button;
  std::string type = settings_text("GpsButtonType", kMissing);
  std::string name = settings_text("GpsButtonName", kMissing);
  if (type == kMissing || name == kMissing) return button;
  button.command_id = static_cast<int>(settings_dword("GpsButtonType", MENU_READ_GARMIN));
  button.caption = utf8_cut(name, 24);
  return button;
}

KestrixMainWindow::KestrixMainWindow(int height_units) {
  setObjectName("main_window");
  setWindowTitle("Kestrix");
  auto* central = new QWidget(this);
  setCentralWidget(central);
  QFontMetrics metrics(font());
  product_line = new QLabel("Product", central);
  product_line->setObjectName("product");
  product_line->setGeometry(dialog_rect(metrics, 7, 48, 328, 12));
  status_line = new QLabel("Status", central);
  status_line->setObjectName("status");
  status_line->setGeometry(dialog_rect(metrics, 7, 64, 205, 12));
  auto* select_label = new QLabel("&Select item(s)", central);
  select_label->setGeometry(dialog_rect(metrics, 7, 78, 62, 8));
  list = new QTableView(central);
  list->setObjectName("list");
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list->setSortingEnabled(false);
  list->horizontalHeader()->setSectionsClickable(false);
  list->verticalHeader()->hide();
  list->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  list->verticalHeader()->setDefaultSectionSize(metrics.height() + 4);
  list->setWordWrap(false);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  select_label->setBuddy(list);
  list->installEventFilter(this);
  // Every control sends its command id to the one dispatch.
  auto place = [&](auto* control, int x, int y, int width, int height, int id) {
    control->setGeometry(dialog_rect(metrics, x, y, width, height));
    connect(control, &QAbstractButton::clicked, this,
            [this, id] { main_window_proc_command(this, id); });
    return control;
  };
  for (const Instrument& row : instruments()) {
    if (row.button_slot < 0 || row.button_slot >= static_cast<int>(std::size(kButtonPlaces))) {
      continue;
    }
    int id = row.menu_id;
    QString caption = QString::fromUtf8(row.button_caption);
    if (row.button_slot == kCustomizableButtonIndex) {
      id = CustomButton.command_id;
      caption = QString::fromStdString(CustomButton.caption);
    }
    const ButtonPlace& at = kButtonPlaces[row.button_slot];
    auto* button = place(new QPushButton(caption, central), at.x, at.y, at.width, at.height, id);
    button->setProperty("command_id", id);
    // A download whose driver is not built in is shown, but cannot be chosen.
    button->setEnabled(button_enabled(id));
    instrument_buttons.push_back(button);
  }
  save_log_button =
      place(new QPushButton("Save log\n(Flight &Data)", central), 288, 7, 47, 33, kSaveLogButtonId);
  utm = place(new QCheckBox("&UTM", central), 169, 77, 32, 10, kUtmCheckBoxId);
  abort_button =
      place(new QPushButton("&Abort transfer", central), 224, 72, 50, 14, kAbortButtonId);
  exit_button = place(new QPushButton("E&xit", central), 285, 72, 50, 14, kExitButtonId);

  // The menu: the items whose commands exist.
  auto add = [this](QMenu* menu, int id, const char* caption, const char* key,
                    bool checkable = false) {
    QAction* action = menu->addAction(QString::fromUtf8(caption));
    if (key && *key) action->setShortcut(QKeySequence(QString::fromUtf8(key)));
    action->setCheckable(checkable);
    connect(action, &QAction::triggered, this, [this, id] { main_window_proc_command(this, id); });
    actions[id] = action;
  };
  QMenu* file = menuBar()->addMenu("&File");
  add(file, MENU_SAVE_WAYPOINTS_AS, "Save &wpts. As...", "");
  add(file, MENU_OPEN_WAYPOINTS, "Open wpts.", "Ctrl+W");
  add(file, MENU_EXIT, "E&xit", "");
  QMenu* edit = menuBar()->addMenu("&Edit");
  add(edit, MENU_NEW_WAYPOINT, "&New waypoint", "");
  add(edit, MENU_EDIT_WAYPOINT, "&Edit waypoint", "");
  add(edit, MENU_DELETE_WAYPOINTS, "&Delete waypoint(s)", "");
  add(edit, MENU_SELECT_ALL, "Select &all", "Ctrl+A");
  QMenu* logs = menuBar()->addMenu("&Logs");
  for (const Instrument& row : instruments()) {
    if (row.menu_caption == nullptr) continue;
    add(logs, row.menu_id, row.menu_caption, row.menu_key);
    actions[row.menu_id]->setEnabled(instrument_menu_enabled(row));
  }
  QMenu* read_waypoints = menuBar()->addMenu("&Read Wpts");
  QMenu* write_waypoints = menuBar()->addMenu("&Write Wpts");
  for (const WaypointMenuItem& item : waypoint_menu_items()) {
    add(item.kind == WAYPOINT_MENU_READ ? read_waypoints : write_waypoints, item.menu_id,
        item.caption, "");
    actions[item.menu_id]->setEnabled(waypoint_menu_enabled(item.menu_id));
  }
  QMenu* airspaces = menuBar()->addMenu("&CTR");
  for (const AirspaceMenuItem& item : kAirspaceMenu) {
    add(airspaces, item.id, item.caption, "");
    actions[item.id]->setEnabled(airspace_menu_enabled(item));
  }
  QMenu* misc = menuBar()->addMenu("&Misc");
  add(misc, MENU_FAI_MAX_DISTANCE, "Use FAI rule for max. distance", "", true);
  add(misc, MENU_SPEED_FILTER, "Track log filter (&speed analysis)", "", true);
  add(misc, MENU_VARIO_FILTER, "Set vario filter (&height analysis)", "", true);
  add(misc, MENU_TIMESTAMP_FILTER, "Timestamp filter (&time analysis)", "", true);
  add(misc, MENU_FILTERS_DURING_DOWNLOAD, "Use filter(s) during download", "", true);
  add(misc, MENU_SORT_WAYPOINT_IDS, "Sort waypoint IDs", "");
  add(misc, MENU_SORT_WAYPOINT_NAMES, "Sort waypoint names", "");
  add(misc, MENU_SORT_WAYPOINT_HEIGHTS, "Sort waypoint heights", "");
  QMenu* syride = misc->addMenu("&Syride");
  add(syride, MENU_ERASE_ALL_WAYPOINTS, "Erase all waypoints", "");
  actions[MENU_ERASE_ALL_WAYPOINTS]->setEnabled(
      access_function(JOB_ERASE_WAYPOINTS, PROTOCOL_SYRIDE) != nullptr);
  QMenu* garmin = misc->addMenu("&Garmin");
  add(garmin, MENU_SEND_WAYPOINTS_AS_GARMIN_LOG, "Send wpts. as Garmin log (COM)", "");
  add(garmin, MENU_SEND_WAYPOINTS_AS_GARMIN_USB_LOG, "Send wpts. as Garmin log (USB)", "");
  QMenu* view = menuBar()->addMenu("&View");
  add(view, MENU_VIEW_TRACK_LOG, "&Tracklog", "Ctrl+1");
  add(view, MENU_VIEW_WAYPOINTS, "&Waypoints", "Ctrl+2");
  add(view, MENU_VIEW_PILOT_LIST, "&Pilot List", "Ctrl+3");
  add(view, MENU_VIEW_CTR, "&CTR", "Ctrl+4");
  add(view, MENU_CUSTOMIZE_GPS_BUTTON, "Customize GPS &button", "");
  add(view, MENU_LIST_SIZE_SMALL, "Set small list size", "Ctrl+Alt+0");
  add(view, MENU_LIST_SIZE_DEFAULT, "Set default list size", "Ctrl+Alt+1");
  add(view, MENU_LIST_SIZE_LARGE, "Set large list size", "Ctrl+Alt+2");
  add(view, MENU_FONT, "&Font", "");
  // Accelerators without a menu item.
  auto shortcut = [this](const char* key, int id) {
    auto* accelerator = new QShortcut(QKeySequence(QString::fromUtf8(key)), this);
    connect(accelerator, &QShortcut::activated, this,
            [this, id] { main_window_proc_command(this, id); });
  };
  shortcut("Ctrl+S", kSaveLogButtonId);
  shortcut("Ctrl+Alt+C", MENU_COMPETITION_SPECIAL);
  shortcut("Ctrl+Shift+C", MENU_COMPETITION_SPECIAL);
  shortcut("Ctrl+C", MENU_COPY_TRACK);
  shortcut("Ctrl+Alt+F", MENU_COPY_TRACK_FIRST_ONLY);

  timer.setInterval(1000);
  connect(&timer, &QTimer::timeout, this, [] {
    if (main_window_hooks().com_port_auto_switch) main_window_hooks().com_port_auto_switch();
  });
  apply_height(height_units);
}

KestrixMainWindow::~KestrixMainWindow() {
  if (MainWindow == this) MainWindow = nullptr;
}

void KestrixMainWindow::apply_height(int height_units) {
  QFontMetrics metrics(font());
  QRect whole = dialog_rect(metrics, 0, 0, 342, height_units);
  list->setGeometry(dialog_rect(metrics, 7, 93, 328, height_units - 100));
  centralWidget()->setMinimumSize(whole.size());
  resize(whole.width(), whole.height() + menuBar()->sizeHint().height());
}

bool KestrixMainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list &&
      (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
    auto* key = static_cast<QKeyEvent*>(event);
    int id = key->matches(QKeySequence::SelectAll) ? MENU_SELECT_ALL
             : key->matches(QKeySequence::Copy)    ? MENU_COPY_TRACK
                                                   : 0;
    if (id != 0) {
      if (event->type() == QEvent::KeyPress) main_window_proc_command(this, id);
      event->accept();
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void KestrixMainWindow::closeEvent(QCloseEvent* event) {
  app_exit(this);
  event->accept();
}

// ---- Title and lines ----------------------------------------------------------

std::string window_title_text() {
  char text[128];
  std::snprintf(text, sizeof text, "Kestrix %d.%02d, %s", ProgramVersion / 100,
                ProgramVersion % 100, PortName.c_str());
  std::string title = text;
  if (CompetitionMode) title += CompetitionSpecial ? ", Comp. mode" : ", Competition mode";
  return utf8_cut(title, 99);
}

void update_window_title(QWidget* window) {
  if (window == nullptr) return;
  window->setWindowTitle(QString::fromStdString(window_title_text()));
}

namespace {
QLabel* line_of(QWidget* window, const char* name) {
  return window ? window->findChild<QLabel*>(name) : nullptr;
}
}  // namespace

void set_product_line(QWidget* window, const std::string& text) {
  if (QLabel* line = line_of(window, "product")) line->setText(QString::fromStdString(text));
}

void set_status_line(QWidget* window, const std::string& text) {
  if (QLabel* line = line_of(window, "status")) line->setText(QString::fromStdString(text));
}

void set_product_line_w(const std::u16string& text) {
  set_product_line(MainWindow, utf16_to_utf8(text));
}

void set_status_line_w(const std::u16string& text) {
  set_status_line(MainWindow, utf16_to_utf8(text));
}

int require_view_mode(QWidget* owner, const char* caption, ViewMode required) {
  if (GpsDriverBusy) {
    msg_error(owner, "Busy GPS driver", caption);
    return -1;
  }
  if (CurrentViewMode != required) {
    msg_error(owner, "Incorrect view mode", caption);
    return -1;
  }
  return 0;
}

bool main_window_utm_checked() {
  return MainWindow && MainWindow->utm->isChecked();
}

void main_window_set_check(int menu_id, bool checked) {
  if (MainWindow == nullptr) return;
  auto found = MainWindow->actions.find(menu_id);
  if (found != MainWindow->actions.end()) found->second->setChecked(checked);
}

// ---- List size -------------------------------------------------------------------

int list_size_height(int size) {
  if (size == 0) return 200;
  if (size == 1) return kDefaultMainWindowHeight;
  QScreen* screen = QGuiApplication::primaryScreen();
  int work_height = screen ? screen->availableGeometry().height() : 768;
  int caption_height = QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight);
  int menu_height = MainWindow ? MainWindow->menuBar()->sizeHint().height() : 20;
  QFontMetrics metrics(MainWindow ? MainWindow->font() : QApplication::font());
  int pixels_per_100_units = metrics.height() > 0 ? metrics.height() * 100 / 8 : 160;
  return (work_height - caption_height - menu_height) * 100 / pixels_per_100_units;
}

void cmd_set_list_size(QWidget* window, int size) {
  if (GpsDriverBusy) {
    msg_error(window, "Busy GPS driver", "Set list size");
    return;
  }
  int height = list_size_height(size);
  if (height == MainWindowHeight) return;
  // The window keeps everything it owns (the track and graph views among
  // them); only its height and the list's change.
  MainWindowHeight = height;
  if (MainWindow) {
    if (size == 2) MainWindow->move(MainWindow->x(), 0);
    MainWindow->apply_height(height);
  }
}

// ---- The customisable button ---------------------------------------------------

int gps_button_accept(QWidget* dialog, int row, const std::string& name) {
  const std::vector<const Instrument*> models = gps_models();
  if (row < 0 || static_cast<size_t>(row) >= models.size()) {
    msg_error(dialog, "Dialog box error", "Select GPS type");
    return -1;
  }
  if (name.empty()) {
    msg_error(dialog, "Missing name", "Set button name");
    return -1;
  }
  GpsButtonType = static_cast<uint32_t>(models[row]->menu_id);
  GpsButtonName = utf8_cut(name, 23);
  return 0;
}

// ---- Start, commands, exit ----------------------------------------------------

KestrixMainWindow* main_window_create() {
  TrackCommandHooks& track = track_command_hooks();
  track.show_track_log = [](WindowHandle owner) {
    list_show_track_log(static_cast<QWidget*>(owner), true);
  };
  track.job_ended = [](const JobEndMessage& message) { main_window_job_message(message); };
  track.set_check = [](int menu_id, bool checked) { main_window_set_check(menu_id, checked); };
  waypoint_commands_connect();
  CustomButton = gps_button_from_registry();
  auto* window = new KestrixMainWindow(MainWindowHeight);
  MainWindow = window;
  if (main_window_init(window, 0) != 0) {
    app_exit(window);
    return window;
  }
  update_window_title(window);
  return window;
}

int main_window_init(KestrixMainWindow* window, int creation_parameter) {
  bool first = creation_parameter == 0;
  if (first) {
    cmd_settings_load(window);
    TrackLogFolder = TrackLogDir;
    WaypointFolder = WaypointDir;
    CtrFolder = CtrDir;
    TraceFolder = TraceDir;
    OlcFolder = OlcDir;
    IgcFolder = IgcDir;
    FtpFolder = FtpLocalFolder;
    FtpRemoteFile = FtpRemoteName;
    InstrumentIgcSerial = "000";
    gps_job_runner_init();
    GpsDriverBusy = false;
    ListShowsUtm = 0;
  }
  if (list_init_unicode_font(window) != 0) return -1;
  main_window_set_check(MENU_FAI_MAX_DISTANCE, UseFaiMaxDistanceRules != 0);
  main_window_set_check(MENU_SPEED_FILTER, LogFilter != 0);
  main_window_set_check(MENU_FLYMASTER_POWER_OFF, FlymasterPwrOff != 0);
  main_window_set_check(MENU_VARIO_FILTER, VarioFilter != 0);
  main_window_set_check(MENU_TIMESTAMP_FILTER, TimestampFilter != 0);
  main_window_set_check(MENU_FILTERS_DURING_DOWNLOAD, DownloadFilter != 0);
  window->timer.start();
  if (list_setup(window) != 0) return -1;
  if (first) {
    MainWindowHooks& hooks = main_window_hooks();
    if (CommandLine) {
      if (hooks.cmdline_start_action) return hooks.cmdline_start_action();
      // Without the actions' module nothing would ever end an unattended
      // run: end it now and say that the action was not done. A track-log
      // file given alone just opens the window.
      if (CommandLine->action != CMD_ACTION_LOGFILE && CommandLine->action != CMD_ACTION_NONE) {
        ExitCode = 1;
        return -1;
      }
    } else if (hooks.comp_settings_load) {
      hooks.comp_settings_load();
    }
  }
  return 0;
}

void main_window_proc_command(KestrixMainWindow* window, int id) {
  if (ProgramExiting) return;
  if (const Instrument* row = instrument_by_menu_id(id); row && row->menu_caption) {
    cmd_track_download(window, row->protocol, row->variant[CMD_COLUMN_TRACK_LOG]);
    return;
  }
  if (waypoint_menu_command(window, id)) return;
  switch (id) {
    case kExitButtonId:
    case MENU_EXIT:
      app_exit(window);
      return;
    case kAbortButtonId:
      if (GpsDriverBusy) gps_job_abort_button(window);
      return;
    case kUtmCheckBoxId:
      if (CurrentViewMode == VIEW_WAYPOINTS)
        list_show_waypoints(window, true);
      else if (CurrentViewMode == VIEW_TRACK_LOG)
        list_show_track_log(window, true);
      return;
    case MENU_COMPETITION_SPECIAL:
      CompetitionSpecial = CompetitionSpecial ? 0 : 1;
      update_window_title(window);
      return;
    case MENU_SELECT_ALL:
      if (GpsDriverBusy) {
        msg_error(window, "Busy GPS driver", "Select all items");
        return;
      }
      list_select_all();
      return;
    case MENU_FAI_MAX_DISTANCE:
      cmd_toggle_fai_rule(window);
      return;
    case MENU_SPEED_FILTER:
      cmd_toggle_speed_filter(window);
      return;
    case MENU_VARIO_FILTER:
      cmd_vario_filter(window);
      return;
    case MENU_TIMESTAMP_FILTER:
      cmd_toggle_timestamp_filter(window);
      return;
    case MENU_FILTERS_DURING_DOWNLOAD:
      cmd_toggle_filters_during_download(window);
      return;
    case MENU_VIEW_TRACK_LOG:
      list_show_track_log(window, false);
      return;
    case MENU_VIEW_WAYPOINTS:
      list_show_waypoints(window, false);
      return;
    case MENU_VIEW_PILOT_LIST:
      list_show_pilots(window, false);
      return;
    case MENU_VIEW_CTR:
      list_show_ctr(window, false);
      return;
    case MENU_CUSTOMIZE_GPS_BUTTON:
      cmd_customize_gps_button(window);
      return;
    case MENU_LIST_SIZE_SMALL:
      cmd_set_list_size(window, 0);
      return;
    case MENU_LIST_SIZE_DEFAULT:
      cmd_set_list_size(window, 1);
      return;
    case MENU_LIST_SIZE_LARGE:
      cmd_set_list_size(window, 2);
      return;
    case MENU_FONT:
      cmd_choose_font(window);
      return;
    default:
      // Save log (1315 = 40115), the clipboard copies and the rest of the
      // menu belong to the full menu's dispatch.
      if (main_window_hooks().menu_command) {
        main_window_hooks().menu_command(id == kSaveLogButtonId ? MENU_SAVE_LOG : id);
      }
      return;
  }
}

void main_window_job_message(const JobEndMessage& message) {
  if (ProgramExiting) return;
  MainWindowHooks& hooks = main_window_hooks();
  if (message.for_whom == JobEndFor::kCommandLine) {
    if (hooks.cmdline_finish && hooks.cmdline_finish(message.success ? 1 : 0) != 0) {
      app_exit(MainWindow);
    }
  } else if (message.for_whom == JobEndFor::kCompetition && message.success) {
    if (hooks.comp_track_done) hooks.comp_track_done(1);
  }
}

void app_exit(QWidget* window) {
  if (ProgramExiting) return;
  ProgramExiting = 1;
  // From here on a box or a question of the worker is answered at once.
  ui_set_exiting(true);
  if (GpsDriverBusy) gps_job_abort_button(window);
  MainWindowHooks& hooks = main_window_hooks();
  // The lists are freed only once the worker has let go of them; a worker
  // that does not end in time keeps them until the process ends.
  bool job_ended = gps_job_wait_at_exit([] {
    if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  });
  if (job_ended) {
    free_track_log();
    WaypointList.clear();
    if (hooks.free_airspace_list) hooks.free_airspace_list();
    if (hooks.free_pilot_list) hooks.free_pilot_list();
  }
  if (!CommandLine) {
    if (hooks.comp_settings_store) hooks.comp_settings_store();
    TrackLogDir = TrackLogFolder;
    WaypointDir = WaypointFolder;
    CtrDir = CtrFolder;
    TraceDir = TraceFolder;
    OlcDir = OlcFolder;
    IgcDir = IgcFolder;
    FtpLocalFolder = FtpFolder;
    FtpRemoteName = FtpRemoteFile;
    settings_save();
  }
  if (job_ended) cmdline_free();
  if (window) window->hide();
  if (QCoreApplication::instance()) QCoreApplication::exit(ExitCode);
}

}  // namespace kestrix
