/*
 * Builds the main window, sends its commands to their handlers and runs the program's start and
 * exit. main_window_create connects the track callbacks, constructs the window and runs
 * main_window_init, which loads the settings before the menu marks and the list are set up.
 * Controls are placed in dialog units and turned into pixels by unit_rect, so one change of unit
 * moves them all together. Buttons, menu actions and the list's keys end in
 * main_window_proc_command, which looks up the menu row and calls its handler. app_exit sets
 * ProgramExiting first, and from then on commands and job messages are ignored.
 */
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
#include <QLayout>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <cstdio>

#include "automation/cmdline.h"
#include "commands/flymaster_commands.h"
#include "commands/settings_commands.h"
#include "commands/track_download_commands.h"
#include "commands/waypoint_commands.h"
#include "core/encoding.h"
#include "core/menu_commands.h"
#include "core/messages.h"
#include "core/settings.h"
#include "device/job_runner.h"
#include "ui/list_view.h"
#include "ui/menu_table.h"
#include "ui/track_views.h"
#include "ui/waypoint_connect.h"

namespace kestrix {

// Set once, by app_exit, and not reset here; code that runs from queued events tests it before it
// touches the window or the lists.
int32_t ProgramExiting = 0;
// In dialog units, not pixels. cmd_set_list_size compares against it to see whether anything
// changes.
int32_t MainWindowHeight = kDefaultMainWindowHeight;
// Null until the constructor has returned, so code run from the constructor cannot reach the
// window through it.
KestrixMainWindow* MainWindow = nullptr;

// A row number chosen in the button dialog is an index into this list: gps_button_accept builds it
// again and must get the same order as the dialog showed.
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
// Two slots to a column, the even one at y 7 and the odd one at y 25: slot 5 is the lower button
// of the third column, at 146, 25.
constexpr ButtonPlace kButtonPlaces[] = {
    {7, 7, 62, 14},   {7, 25, 62, 14},   {73, 7, 69, 14},  {73, 25, 69, 14},
    {146, 7, 65, 14}, {146, 25, 65, 14}, {215, 7, 65, 14}, {215, 25, 65, 14},
};

}  // namespace

int dialog_base_width(const QFontMetrics& metrics) {
  // The average width of the 52 letters, rounded, as dialog units count it.
  int letters = metrics.horizontalAdvance(
      QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"));
  // Dividing by 26 gives twice the average of the 52 letters, and the halving then rounds: 390
  // pixels give 15, then 16 / 2 = 8 for an average of 7.5.
  int average = (letters / 26 + 1) / 2;
  // Metrics that measure nothing give 0 here, which would put every control at x 0 with no width.
  return average > 0 ? average : 6;
}

namespace {

// Must be filled before the window is constructed, since the constructor reads the button's
// command and caption from it.
GpsButton CustomButton;

}  // namespace

// The hooks start empty and are filled by other modules, so each one is tested before it is
// called.
MainWindowHooks& main_window_hooks() {
  static MainWindowHooks hooks;
  return hooks;
}

// Gives the stored button only if both values exist and the type is a known one; otherwise the
// default GpsButton stands as a whole, never a mix of the two.
GpsButton gps_button_from_registry() {
  // Read straight from the settings file: the settings proper load later, so
  // a changed button shows from the next start on.
  constexpr const char* kMissing = "\x01";
  GpsButton button;
  std::string type = settings_text("GpsButtonType", kMissing);
  std::string name = settings_text("GpsButtonName", kMissing);
  // The type is read as text first only to learn whether it is there; the numeric read below would
  // hide a missing value behind its default.
  if (type == kMissing || name == kMissing) return button;
  const uint32_t type_id = settings_dword("GpsButtonType", MENU_READ_GARMIN);
  if (!gps_button_type_known(type_id)) return button;  // no command number as read
  button.command_id = static_cast<int>(type_id);
  button.caption = utf8_cut(name, 24);
  return button;
}

// Fixed controls are entered in placed_ with their dialog units and get their pixels in lay_out.
// The list is not among them, because its height changes with the list size: apply_height places
// it.
KestrixMainWindow::KestrixMainWindow(int height_units) {
  setObjectName("main_window");
  setWindowTitle("Kestrix");
  auto* central = new QWidget(this);
  setCentralWidget(central);
  QFontMetrics metrics(font());
  product_line = new QLabel("Product", central);
  // line_of finds the label by this name; with another name set_product_line would silently do
  // nothing.
  product_line->setObjectName("product");
  placed_.push_back({product_line, 7, 48, 328, 12});
  status_line = new QLabel("Status", central);
  status_line->setObjectName("status");
  placed_.push_back({status_line, 7, 64, 205, 12});
  auto* select_label = new QLabel("&Select item(s)", central);
  placed_.push_back({select_label, 7, 78, 62, 8});
  list = new QTableView(central);
  list->setObjectName("list");
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list->setSortingEnabled(false);
  list->horizontalHeader()->setSectionsClickable(false);
  // The narrower views fill the width the widest one needs.
  list->horizontalHeader()->setStretchLastSection(true);
  list->verticalHeader()->hide();
  list->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  list->verticalHeader()->setDefaultSectionSize(metrics.height() + 4);
  list->setWordWrap(false);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Makes Alt+S, the label's mnemonic, move the focus to the list.
  select_label->setBuddy(list);
  list->installEventFilter(this);
  // Every control sends its command id to the one dispatch.
  auto place = [&](auto* control, int x, int y, int width, int height, int id) {
    placed_.push_back({control, x, y, width, height});
    // Uses clicked and not toggled: a check box set by code then sends no command, only one the
    // user has clicked.
    connect(control, &QAbstractButton::clicked, this,
            [this, id] { main_window_proc_command(this, id); });
    return control;
  };
  // The menu first: the instrument buttons trigger its actions.
  build_menu();
  for (const Instrument& row : instruments()) {
    // A slot outside the table, such as a negative one, means that the instrument gets no button
    // here.
    if (row.button_slot < 0 || row.button_slot >= static_cast<int>(std::size(kButtonPlaces))) {
      continue;
    }
    int id = row.menu_id;
    QString caption = QString::fromUtf8(row.button_caption);
    // This one slot ignores the command and caption of its own row and takes those of
    // CustomButton.
    if (row.button_slot == kCustomizableButtonIndex) {
      id = CustomButton.command_id;
      caption = QString::fromStdString(CustomButton.caption);
    }
    const ButtonPlace& at = kButtonPlaces[row.button_slot];
    auto* button = new QPushButton(caption, central);
    placed_.push_back({button, at.x, at.y, at.width, at.height});
    button->setProperty("command_id", id);
    // Tests with count first, because actions[id] alone would add an empty entry for an unknown
    // id. The click triggers the menu action, so button and menu take the same path.
    if (QAction* action = actions.count(id) ? actions[id] : nullptr) {
      connect(button, &QAbstractButton::clicked, action, &QAction::trigger);
      // A download whose driver is not built in is shown, but cannot be chosen.
      button->setEnabled(action->isEnabled());
    } else {
      button->setEnabled(false);
    }
    instrument_buttons.push_back(button);
  }
  save_log_button =
      place(new QPushButton("Save log\n(Flight &Data)", central), 288, 7, 47, 33, kSaveLogButtonId);
  utm = place(new QCheckBox("&UTM", central), 169, 77, 32, 10, kUtmCheckBoxId);
  abort_button =
      place(new QPushButton("&Abort transfer", central), 224, 72, 50, 14, kAbortButtonId);
  exit_button = place(new QPushButton("E&xit", central), 285, 72, 50, 14, kExitButtonId);

  // Only the interval is set here; main_window_init starts the timer once the settings are loaded.
  timer.setInterval(1000);
  connect(&timer, &QTimer::timeout, this, [] {
    if (main_window_hooks().com_port_auto_switch) main_window_hooks().com_port_auto_switch();
  });
  // Has to come before apply_height, which needs the units and the list width worked out here.
  lay_out();
  apply_height(height_units);
}

// Across, four units make one unit_x_; down, eight make one unit_y_. With 8 and 16 pixels the
// product line (7, 48, 328, 12) becomes 14, 96, 656, 24. Fractions are dropped.
QRect KestrixMainWindow::unit_rect(int x, int y, int width, int height) const {
  return QRect(x * unit_x_ / 4, y * unit_y_ / 8, width * unit_x_ / 4, height * unit_y_ / 8);
}

void KestrixMainWindow::lay_out() {
  // Dialog units of the window's font (a quarter of the average character
  // width across, an eighth of the character height down), made larger
  // where a caption in this font would not fit its control.
  QFontMetrics metrics(font());
  unit_x_ = dialog_base_width(metrics);
  unit_y_ = metrics.height() > 0 ? metrics.height() : 13;
  // The smallest unit size at which the control is wide or high enough, rounded up. A caption of
  // 150 pixels in 62 units needs (600 + 61) / 62 = 10, which gives 155 pixels; 9 would give only
  // 139.
  auto units_for = [](int pixels, int units, int per) {
    return (pixels * per + units - 1) / units;
  };
  // The units must be final before any control is placed: one long caption enlarges them for all
  // controls, so this cannot be merged with the next loop.
  for (const Placed& at : placed_) {
    const QSize hint = at.control->sizeHint();
    unit_x_ = std::max(unit_x_, units_for(hint.width(), at.width, 4));
    unit_y_ = std::max(unit_y_, units_for(hint.height(), at.height, 8));
  }
  for (const Placed& at : placed_) {
    at.control->setGeometry(unit_rect(at.x, at.y, at.width, at.height));
  }
  // The list shows every column of its widest view without scrolling sideways.
  list_width_ = list_set_column_widths(list->font(), list->style()) + 2 * list->frameWidth() +
                list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list);
}

// Creates each menu when the first row that names it comes up, so the order of menu_rows() is the
// order on screen. Fills actions, by which the buttons and the check marks find their menu
// entries.
void KestrixMainWindow::build_menu() {
  std::map<std::string, QMenu*> menus;
  auto menu_of = [&](std::string_view path) -> QMenu* {
    std::string so_far;
    QMenu* menu = nullptr;
    size_t start = 0;
    while (start <= path.size()) {
      size_t slash = path.find('|', start);
      std::string_view part = path.substr(
          start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
      // The key is the whole path so far, so submenus of the same name under different parents
      // stay separate. For "A|B" the keys are "A" and then "A|B".
      so_far += (so_far.empty() ? "" : "|") + std::string(part);
      // A reference into the map: assigning to it below also stores the new menu for the rows that
      // follow.
      QMenu*& found = menus[so_far];
      if (found == nullptr) {
        found = menu ? menu->addMenu(QString::fromUtf8(part.data(), part.size()))
                     : menuBar()->addMenu(QString::fromUtf8(part.data(), part.size()));
      }
      menu = found;
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
    return menu;
  };
  for (const MenuRow& row : menu_rows()) {
    QAction* action = nullptr;
    // A row without a menu is a shortcut only. Adding the action to the window is what makes its
    // keys work.
    if (row.menu.empty()) {
      action = new QAction(QString::fromUtf8(row.caption), this);
      addAction(action);
    } else {
      action = menu_of(row.menu)->addAction(QString::fromUtf8(row.caption));
    }
    QList<QKeySequence> keys;
    // One action may have several keys: "F5;Ctrl+R" would give two, and an empty text gives none.
    for (const QString& key : QString::fromUtf8(row.key).split(';', Qt::SkipEmptyParts)) {
      keys.append(QKeySequence(key));
    }
    action->setShortcuts(keys);
    action->setCheckable(row.checked != nullptr);
    action->setEnabled(menu_row_enabled(row));
    action->setProperty("command_id", row.id);
    // The lambda outlives the loop, so it captures a copy of the number and not the row reference.
    const int id = row.id;
    connect(action, &QAction::triggered, this, [this, id] { main_window_proc_command(this, id); });
    actions[row.id] = action;
  }
}

KestrixMainWindow::~KestrixMainWindow() {
  if (MainWindow == this) MainWindow = nullptr;
}

// The list begins at unit 93 and ends 7 units above the bottom, hence the 100: a height of 200
// leaves it 100 units. Heights of 100 or less would leave it no room.
void KestrixMainWindow::apply_height(int height_units) {
  QRect place = unit_rect(7, 93, 328, height_units - 100);
  // The columns may need more than the 328 units of the layout; the window is then widened below
  // by the same measure, with the 7-unit margin kept on the right.
  place.setWidth(std::max(place.width(), list_width_));
  list->setGeometry(place);
  QRect whole = unit_rect(0, 0, 342, height_units);
  whole.setWidth(std::max(whole.width(), place.right() + 1 + unit_rect(0, 0, 7, 0).width()));
  // The controls stand where the list-size commands put them: the window
  // keeps the size they set, and a smaller list makes a smaller window.
  centralWidget()->setFixedSize(whole.size());
  // With this constraint the window follows the fixed size of its centre and the user cannot drag
  // it to another size.
  layout()->setSizeConstraint(QLayout::SetFixedSize);
  adjustSize();
}

// Takes Ctrl+A and Ctrl+C before the table view can apply its own select-all and copy.
bool KestrixMainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list &&
      (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
    auto* key = static_cast<QKeyEvent*>(event);
    int id = key->matches(QKeySequence::SelectAll) ? MENU_SELECT_ALL
             : key->matches(QKeySequence::Copy)    ? MENU_COPY_TRACK
                                                   : 0;
    if (id != 0) {
      // Accepting the ShortcutOverride makes Qt deliver the key as a KeyPress instead of firing a
      // shortcut. The command runs only on the KeyPress, otherwise it would run twice.
      if (event->type() == QEvent::KeyPress) main_window_proc_command(this, id);
      event->accept();
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void KestrixMainWindow::closeEvent(QCloseEvent* event) {
  // Returns at once if the exit is already under way, as when the window is closed again during
  // the wait for the worker.
  app_exit(this);
  event->accept();
}

// ---- Title and lines ----------------------------------------------------------

std::string window_title_text() {
  char text[128];
  // The version is held as a hundredfold number: 1205 shows as 12.05.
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
// Searches all descendants, as the labels belong to the central widget and not to the window
// itself. Null for a null window or an unknown name, and the callers then drop the text.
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

// Without a main window the text is dropped.
void set_product_line_w(const std::u16string& text) {
  set_product_line(MainWindow, utf16_to_utf8(text));
}

void set_status_line_w(const std::u16string& text) {
  set_status_line(MainWindow, utf16_to_utf8(text));
}

bool main_window_utm_checked() {
  return MainWindow && MainWindow->utm->isChecked();
}

void main_window_set_check(int menu_id, bool checked) {
  if (MainWindow == nullptr) return;
  auto found = MainWindow->actions.find(menu_id);
  // setChecked does not emit triggered, so updating a mark does not run the command again.
  if (found != MainWindow->actions.end()) found->second->setChecked(checked);
}

void main_window_refresh_checks() {
  for (const MenuRow& row : menu_rows()) {
    if (row.checked) main_window_set_check(row.id, row.checked());
  }
}

// ---- List size -------------------------------------------------------------------

int list_size_height(int size) {
  // Sizes 0 and 1 are fixed heights in dialog units; any other value is worked out to fill the
  // screen's work area.
  if (size == 0) return 200;
  if (size == 1) return kDefaultMainWindowHeight;
  QScreen* screen = QGuiApplication::primaryScreen();
  int work_height = screen ? screen->availableGeometry().height() : 768;
  int caption_height = QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight);
  int menu_height = MainWindow ? MainWindow->menuBar()->sizeHint().height() : 20;
  QFontMetrics metrics(QApplication::font());
  int unit_height = MainWindow ? MainWindow->unit_height() : metrics.height();
  // Counted per 100 units to keep the fraction that whole pixels per unit would lose. A unit
  // height of 16 gives 200; with 994 pixels left, the result is 99400 / 200 = 497 units.
  int pixels_per_100_units = unit_height > 0 ? unit_height * 100 / 8 : 160;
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
    // The full height was reckoned for the whole work area, so a window left lower down would run
    // off the bottom.
    if (size == 2) MainWindow->move(MainWindow->x(), 0);
    MainWindow->apply_height(height);
  }
}

// ---- The customisable button ---------------------------------------------------

int gps_button_accept(QWidget* dialog, int row, const std::string& name) {
  const std::vector<const Instrument*> models = gps_models();
  // Also catches -1, a dialog with no row selected, before the cast to size_t.
  if (row < 0 || static_cast<size_t>(row) >= models.size()) {
    msg_error(dialog, "Dialog box error", "Select GPS type");
    return -1;
  }
  if (name.empty()) {
    msg_error(dialog, "Missing name", "Set button name");
    return -1;
  }
  // Both values change only after both checks have passed, so a refused dialog leaves the old
  // button as it was.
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
  track.selected_track_rows = [] {
    std::vector<int> rows;
    // In another view the selected rows are waypoints, airspaces or pilots; their numbers must not
    // be taken for track rows.
    if (CurrentViewMode != VIEW_TRACK_LOG) return rows;
    const ListViewDescriptor& view = ListDescriptors[VIEW_TRACK_LOG];
    // The search starts after the given row, so -1 includes row 0; a negative answer ends it.
    for (int i = listview_next_selected(view, -1); i >= 0; i = listview_next_selected(view, i)) {
      rows.push_back(i);
    }
    return rows;
  };
  CustomButton = gps_button_from_registry();
  auto* window = new KestrixMainWindow(MainWindowHeight);
  // Must be set before main_window_init: the refresh of the check marks goes through this pointer
  // and does nothing while it is null.
  MainWindow = window;
  // The window is returned even when this fails, so a caller sees a failed start by ProgramExiting
  // and not by a null pointer.
  if (main_window_init(window, 0) != 0) {
    app_exit(window);
    return window;
  }
  update_window_title(window);
  return window;
}

// A creation_parameter other than 0 repeats only the font, the check marks, the timer and the
// list; settings, folders and the command line are handled on the first call alone. A result other
// than 0 makes main_window_create exit.
int main_window_init(KestrixMainWindow* window, int creation_parameter) {
  bool first = creation_parameter == 0;
  if (first) {
    cmd_settings_load(window);
    // From here on the session uses its own copies of the folders, which must be taken after the
    // load. app_exit copies them back before it saves.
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
  main_window_refresh_checks();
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
        // app_exit hands this to the event loop as the program's result, so whoever started the
        // run can see that it failed.
        ExitCode = 1;
        return -1;
      }
    } else if (hooks.comp_settings_load) {
      hooks.comp_settings_load();
    }
  }
  return 0;
}

namespace {

// After Abort the Status line says "Aborting transfer" until the job has
// ended; a job that ends without a line of its own then leaves "Transfer
// aborted", never the request.
constexpr const char* kAbortingTransferText = "Aborting transfer";

// Polls every 50 ms instead of waiting, so the window stays responsive while the job winds down.
// The timer belongs to the window and goes with it.
void watch_aborted_job(KestrixMainWindow* window) {
  auto* timer = new QTimer(window);
  timer->setInterval(50);
  QObject::connect(timer, &QTimer::timeout, window, [window, timer] {
    if (gps_job_published()) return;
    timer->stop();
    // The timer is still delivering its signal to this lambda, so it may not be deleted directly.
    timer->deleteLater();
    // The job's own last lines were queued before it let go.
    QCoreApplication::sendPostedEvents();
    // Tested only now, because the events just sent may themselves have started the exit.
    if (ProgramExiting || window->status_line == nullptr) return;
    if (window->status_line->text() == QLatin1String(kAbortingTransferText)) {
      set_status_line(window, kTransferAborted);
    }
  });
  timer->start();
}

}  // namespace

// The window's own buttons are handled in the switch; every other id, and Save log under its menu
// id, goes on to the menu table.
void main_window_proc_command(KestrixMainWindow* window, int id) {
  if (ProgramExiting) return;
  switch (id) {
    case kExitButtonId:
      app_exit(window);
      return;
    case kAbortButtonId:
      // Watching starts only if the request returned 0; otherwise the Status line is left alone.
      if (GpsDriverBusy && gps_job_abort_button(window) == 0) watch_aborted_job(window);
      return;
    case kUtmCheckBoxId:
      // UTM changes the columns but not the view, so the switch has to be forced. The airspace and
      // pilot views have no UTM columns and stay as they are.
      if (CurrentViewMode == VIEW_WAYPOINTS)
        list_show_waypoints(window, true);
      else if (CurrentViewMode == VIEW_TRACK_LOG)
        list_show_track_log(window, true);
      return;
    case kSaveLogButtonId:
      id = MENU_SAVE_LOG;
      break;
    default:
      break;
  }
  const MenuRow* row = menu_row(id);
  if (row == nullptr || row->handler == nullptr) {
    // A command that is not built yet has no effect.
    if (main_window_hooks().menu_command) main_window_hooks().menu_command(id);
    return;
  }
  row->handler(window, row->arg1, row->arg2);
  // Qt has already flipped the mark of a checkable action when it was triggered. Asking for the
  // real state afterwards corrects it if the handler changed nothing.
  if (row->checked) main_window_set_check(id, row->checked());
}

// Passes the end of a job to the part that asked for it. A command-line run hears of success and
// failure alike, and its hook ends the program by returning a value other than 0; a failed
// competition job is not passed on.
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
  // Set before anything else, since the wait below processes events and could bring in another
  // close or command.
  ProgramExiting = 1;
  // From here on a box or a question of the worker is answered at once.
  ui_set_exiting(true);
  if (GpsDriverBusy) gps_job_abort_button(window);
  MainWindowHooks& hooks = main_window_hooks();
  // The lists are freed only once the worker has let go of them; a worker
  // that does not end in time keeps them until the process ends.
  bool job_ended = gps_job_wait_at_exit([] {
    // The events go on being handled in short turns during the wait, so what the worker has queued
    // for this thread still gets through.
    if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  });
  if (job_ended) {
    free_track_log();
    WaypointList.clear();
    if (hooks.free_airspace_list) hooks.free_airspace_list();
    if (hooks.free_pilot_list) hooks.free_pilot_list();
  }
  // A run from the command line leaves the stored settings as they were, just as it did not load
  // the competition settings at the start.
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
  // Has to stay below the test of CommandLine, and like the lists waits until the worker has
  // ended.
  if (job_ended) cmdline_free();
  track_view_close();
  vario_view_close();
  // Hidden and not deleted: closeEvent and main_window_create still use the window after this
  // returns.
  if (window) window->hide();
  if (QCoreApplication::instance()) QCoreApplication::exit(ExitCode);
}

}  // namespace kestrix
