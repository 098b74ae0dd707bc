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
#include "core/encoding.h"
#include "core/messages.h"
#include "core/settings.h"
#include "device/job_runner.h"
#include "ui/airspace_menu.h"
#include "ui/list_view.h"
#include "ui/track_log.h"

namespace kestrix {

int32_t ProgramExiting = 0;
int32_t MainWindowHeight = kDefaultMainWindowHeight;
std::string TrackLogFolder, WaypointFolder, CtrFolder, TraceFolder, OlcFolder, IgcFolder, FtpFolder,
    FtpRemoteFile;
KestrixMainWindow* MainWindow = nullptr;

const GpsModel GpsModelTable[kGpsModelCount] = {
    {"Garmin (RS232)", "Garmin (RS232)", 40029},
    {"Garmin (USB)", "Garmin (USB)", 40075},
    {"IQ-Compeo(+)/Competino(+)", "Compeo/Competino", 40054},
    {"Flytec 50xx/60xx", "Flytec 50xx/60xx", 40085},
    {"XC Trainer (MXP at 57600)", "XC Trainer (MXP)", 40091},
    {"XC Trainer (57600)", "XC Trainer (57600)", 40071},
    {"Top Nav (MXP at 57600)", "Top Nav (MXP)", 40090},
    {"Top Navigator (TNCM)", "Top Navigator", 40039},
    {"Log It (57600)", "Log It (57600)", 40010},
    {"Log It (38400)", "Log It (38400)", 40011},
    {"Log It (19200)", "Log It (19200)", 40012},
    {"Tracklogger (115200)", "Tracklogger", 40069},
    {"MLR", "MLR", 40004},
    {"Leonardo (New)", "Leonardo (New)", 40179},
    {"Leonardo (MLR)", "Leonardo (MLR)", 40137},
    {"Magellan (9600)", "Magellan (9600)", 40065},
    {"Flymaster", "Flymaster", 40126},
    {"Flymaster (old)", "Flymaster (old)", 40209},
    {"DSX", "DSX", 40148},
    {"MTK/Pentagram (38400)", "MTK/Pentagram (38400)", 40193},
    {"MTK/Pentagram (115200)", "MTK/Pentagram (115200)", 40154},
    {"IQ Basic / Flytec 6015", "IQBasic / Flytec6015", 40155},
    {"Ascent", "Ascent", 40196},
    {"Digifly Air", "Digifly Air", 40198},
    {"Syride", "Syride", 40204},
};

namespace {

// The track downloads of the Logs menu: id, caption, key, protocol, variant.
struct DownloadCommand {
  int id;
  const char* caption;
  const char* key;
  ProtocolType protocol;
  int32_t variant;
};
const DownloadCommand kDownloadCommands[] = {
    {40029, "Read &Garmin", "Ctrl+G", PROTOCOL_GARMIN_SERIAL, 0},
    {40075, "Read Garmin &USB", "Ctrl+U", PROTOCOL_GARMIN_USB, 0},
    {40054, "Read &IQ-Compeo(+)/Competino(+)", "Ctrl+E", PROTOCOL_BRAUNIGER, 0},
    {40119, "Read all &IQ Tracks", "", PROTOCOL_BRAUNIGER_ALL_TRACKS, 0},
    {40085, "Read &Flytec 50xx/60xx", "Ctrl+F", PROTOCOL_BRAUNIGER, 0},
    {40120, "Read all &Flytec Tracks", "", PROTOCOL_BRAUNIGER_ALL_TRACKS, 0},
    {40091, "Read &XC Trainer (MXP at 57600)", "Ctrl+X", PROTOCOL_XC_TRAINER_MXP, 57600},
    {40071, "Read &XC Trainer (57600)", "", PROTOCOL_XC_TRAINER, 0},
    {40090, "Read &Top Nav (MXP at 57600)", "Ctrl+T", PROTOCOL_TOP_NAVIGATOR_MXP, 57600},
    {40039, "Read &Top Navigator (TNCM)", "Ctrl+Alt+T", PROTOCOL_TOP_NAVIGATOR, 0},
    {40010, "Read Log It (&57600)", "Ctrl+L", PROTOCOL_LOGIT, 57600},
    {40011, "Read Log It (&38400)", "", PROTOCOL_LOGIT, 38400},
    {40012, "Read Log It (&19200)", "", PROTOCOL_LOGIT, 19200},
    {40069, "Read Tracklogger (115&200)", "", PROTOCOL_LOGIT, 115200},
    {40004, "Read &MLR", "Ctrl+M", PROTOCOL_MLR, 0},
    {40179, "Read Leonardo (New)", "", PROTOCOL_DIGIFLY, 0},
    {40137, "Read Leonardo (MLR)", "Ctrl+R", PROTOCOL_MLR, 0},
    {40058, "Read Graviter (all tracks)", "", PROTOCOL_GRAVITER, 0},
    {40065, "Read Magella&n (9600)", "Ctrl+N", PROTOCOL_MAGELLAN, 0},
    {40126, "Read Fl&ymaster", "Ctrl+Y", PROTOCOL_FLYMASTER, 1},
    {40209, "Read Flymaster (old)", "", PROTOCOL_FLYMASTER, 0},
    {40148, "Read DSX", "", PROTOCOL_DSX, 0},
    {40193, "Read MTK/Pentagram (38400)", "", PROTOCOL_MTK, 38400},
    {40154, "Read MTK/Pentagram (115200)", "", PROTOCOL_MTK, 115200},
    {40155, "Read IQ Basic / Flytec 6015", "", PROTOCOL_IQ_BASIC, 0},
    {40196, "Read Ascent", "", PROTOCOL_ASCENT, 0},
    {40198, "Read Digifly Air", "", PROTOCOL_DIGIFLY, 1},
    {40204, "Read Syride", "Ctrl+Alt+S", PROTOCOL_SYRIDE, 0},
};

const DownloadCommand* download_command(int id) {
  for (const DownloadCommand& command : kDownloadCommands) {
    if (command.id == id) return &command;
  }
  return nullptr;
}

// The instrument buttons of the template: id, caption, x, y, width, height.
struct ButtonItem {
  int id;
  const char* caption;
  int x, y, width, height;
};
const ButtonItem kInstrumentButtons[] = {
    {40029, "Garmin (RS232)", 7, 7, 62, 14},     {40075, "Garmin (USB)", 7, 25, 62, 14},
    {40054, "Compeo/Competino", 73, 7, 69, 14},  {40085, "Flytec 5020/5030", 73, 25, 69, 14},
    {40091, "XC Trainer (MXP)", 146, 7, 65, 14}, {40004, "MLR types", 146, 25, 65, 14},
    {40198, "Digifly Air", 215, 7, 65, 14},      {40126, "Flymaster", 215, 25, 65, 14},
};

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
  button.command_id = static_cast<int>(settings_dword("GpsButtonType", 40029));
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
  for (const ButtonItem& item : kInstrumentButtons) {
    int id = item.id;
    QString caption = QString::fromUtf8(item.caption);
    if (&item == &kInstrumentButtons[kCustomizableButtonIndex]) {
      id = CustomButton.command_id;
      caption = QString::fromStdString(CustomButton.caption);
    }
    auto* button =
        place(new QPushButton(caption, central), item.x, item.y, item.width, item.height, id);
    button->setProperty("command_id", id);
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
  add(file, 40019, "E&xit", "");
  QMenu* edit = menuBar()->addMenu("&Edit");
  add(edit, 40042, "Select &all", "Ctrl+A");
  QMenu* logs = menuBar()->addMenu("&Logs");
  for (const DownloadCommand& command : kDownloadCommands) {
    add(logs, command.id, command.caption, command.key);
  }
  QMenu* airspaces = menuBar()->addMenu("&CTR");
  for (const AirspaceMenuItem& item : kAirspaceMenu) add(airspaces, item.id, item.caption, "");
  QMenu* misc = menuBar()->addMenu("&Misc");
  add(misc, 40224, "Use FAI rule for max. distance", "", true);
  add(misc, 40088, "Track log filter (&speed analysis)", "", true);
  add(misc, 40172, "Set vario filter (&height analysis)", "", true);
  add(misc, 40191, "Timestamp filter (&time analysis)", "", true);
  add(misc, 40192, "Use filter(s) during download", "", true);
  QMenu* view = menuBar()->addMenu("&View");
  add(view, 40025, "&Tracklog", "Ctrl+1");
  add(view, 40024, "&Waypoints", "Ctrl+2");
  add(view, 40129, "&Pilot List", "Ctrl+3");
  add(view, 40101, "&CTR", "Ctrl+4");
  add(view, 40219, "Customize GPS &button", "");
  add(view, 40131, "Set small list size", "Ctrl+Alt+0");
  add(view, 40132, "Set default list size", "Ctrl+Alt+1");
  add(view, 40133, "Set large list size", "Ctrl+Alt+2");
  add(view, 40174, "&Font", "");
  // Accelerators without a menu item.
  auto shortcut = [this](const char* key, int id) {
    auto* accelerator = new QShortcut(QKeySequence(QString::fromUtf8(key)), this);
    connect(accelerator, &QShortcut::activated, this,
            [this, id] { main_window_proc_command(this, id); });
  };
  shortcut("Ctrl+S", kSaveLogButtonId);
  shortcut("Ctrl+Alt+C", 40130);
  shortcut("Ctrl+Shift+C", 40130);
  shortcut("Ctrl+C", 40083);
  shortcut("Ctrl+Alt+F", 40223);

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
    int id = key->matches(QKeySequence::SelectAll) ? 40042
             : key->matches(QKeySequence::Copy)    ? 40083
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
  if (row < 0 || row >= kGpsModelCount) {
    msg_error(dialog, "Dialog box error", "Select GPS type");
    return -1;
  }
  if (name.empty()) {
    msg_error(dialog, "Missing name", "Set button name");
    return -1;
  }
  GpsButtonType = static_cast<uint32_t>(GpsModelTable[row].command_id);
  GpsButtonName = utf8_cut(name, 23);
  return 0;
}

// ---- Start, commands, exit ----------------------------------------------------

KestrixMainWindow* main_window_create() {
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
    settings_load(window);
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
  main_window_set_check(40224, UseFaiMaxDistanceRules != 0);
  main_window_set_check(40088, LogFilter != 0);
  main_window_set_check(40146, FlymasterPwrOff != 0);
  main_window_set_check(40172, VarioFilter != 0);
  main_window_set_check(40191, TimestampFilter != 0);
  main_window_set_check(40192, DownloadFilter != 0);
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
  if (const DownloadCommand* command = download_command(id)) {
    cmd_track_download(window, command->protocol, command->variant);
    return;
  }
  switch (id) {
    case kExitButtonId:
    case 40019:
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
    case 40130:
      CompetitionSpecial = CompetitionSpecial ? 0 : 1;
      update_window_title(window);
      return;
    case 40042:
      if (GpsDriverBusy) {
        msg_error(window, "Busy GPS driver", "Select all items");
        return;
      }
      list_select_all();
      return;
    case 40224:
      cmd_toggle_fai_rule(window);
      return;
    case 40088:
      cmd_toggle_speed_filter(window);
      return;
    case 40172:
      cmd_vario_filter(window);
      return;
    case 40191:
      cmd_toggle_timestamp_filter(window);
      return;
    case 40192:
      cmd_toggle_filters_during_download(window);
      return;
    case 40025:
      list_show_track_log(window, false);
      return;
    case 40024:
      list_show_waypoints(window, false);
      return;
    case 40129:
      list_show_pilots(window, false);
      return;
    case 40101:
      list_show_ctr(window, false);
      return;
    case 40219:
      cmd_customize_gps_button(window);
      return;
    case 40131:
      cmd_set_list_size(window, 0);
      return;
    case 40132:
      cmd_set_list_size(window, 1);
      return;
    case 40133:
      cmd_set_list_size(window, 2);
      return;
    case 40174:
      cmd_choose_font(window);
      return;
    default:
      // Save log (1315 = 40115), the clipboard copies and the rest of the
      // menu belong to the full menu's dispatch.
      if (main_window_hooks().menu_command) {
        main_window_hooks().menu_command(id == kSaveLogButtonId ? 40115 : id);
      }
      return;
  }
}

void main_window_job_message(int wparam, int lparam) {
  if (ProgramExiting) return;
  MainWindowHooks& hooks = main_window_hooks();
  if (wparam == kJobMessageCommandLine) {
    if (hooks.cmdline_finish && hooks.cmdline_finish(lparam) != 0) app_exit(MainWindow);
  } else if (wparam == kJobMessageCompetition && lparam == 1) {
    if (hooks.comp_track_done) hooks.comp_track_done(lparam);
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
