// The main window: the instrument buttons, the Product and Status lines, the
// main list and its buttons, the menu of the commands that exist, the
// one-second timer, and the program's start and end.
#pragma once

#include <QMainWindow>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "commands/track_download_commands.h"
#include "core/menu_commands.h"
#include "core/program_state.h"
#include "core/program_version.h"
#include "device/instruments.h"
#include "ui/gui_bridge.h"

class QAction;
class QFontMetrics;
class QCheckBox;
class QLabel;
class QPushButton;
class QTableView;

namespace kestrix {

extern int32_t ProgramExiting;
extern int32_t MainWindowHeight;  // dialog units
inline constexpr int32_t kDefaultMainWindowHeight = 310;

// The instrument types that the customisable button can take, in the order
// of its list.
std::vector<const Instrument*> gps_models();

// Command ids that are not menu items.
inline constexpr int kExitButtonId = CONTROL_EXIT_BUTTON;
inline constexpr int kAbortButtonId = CONTROL_ABORT_BUTTON;
inline constexpr int kSaveLogButtonId = CONTROL_SAVE_LOG_BUTTON;
inline constexpr int kUtmCheckBoxId = CONTROL_UTM_CHECK_BOX;
inline constexpr int kCustomizableButtonIndex = 0;

class KestrixMainWindow : public QMainWindow {
  Q_OBJECT
 public:
  // creation_parameter: 0 on the first creation.
  explicit KestrixMainWindow(int height_units);
  ~KestrixMainWindow() override;

  QLabel* product_line = nullptr;
  QLabel* status_line = nullptr;
  QTableView* list = nullptr;
  QCheckBox* utm = nullptr;
  QPushButton* abort_button = nullptr;
  QPushButton* exit_button = nullptr;
  QPushButton* save_log_button = nullptr;
  std::vector<QPushButton*> instrument_buttons;
  std::map<int, QAction*> actions;
  QTimer timer;

  // Sizes the window for a height in dialog units.
  void apply_height(int height_units);
  // Pixels for eight vertical dialog units.
  int unit_height() const { return unit_y_; }
  // The menu bar and the accelerators, from the menu's rows.
  void build_menu();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // A control and its place in dialog units.
  struct Placed {
    QWidget* control;
    int x, y, width, height;
  };
  // Chooses the units so that every caption fits its control, places the
  // controls, and keeps the width the widest list view needs.
  void lay_out();
  QRect unit_rect(int x, int y, int width, int height) const;

  std::vector<Placed> placed_;
  int unit_x_ = 6;   // pixels for four horizontal dialog units
  int unit_y_ = 13;  // pixels for eight vertical dialog units
  int list_width_ = 0;
  // Keeps the list's own select-all and copy keys for the program's commands.
  bool eventFilter(QObject* watched, QEvent* event) override;
};

extern KestrixMainWindow* MainWindow;

// What later modules do at the main window's moments. Empty slots do nothing.
struct MainWindowHooks {
  std::function<void()> com_port_auto_switch;      // timer 1
  std::function<int()> cmdline_start_action;       // -1 ends the program
  std::function<int(int success)> cmdline_finish;  // non-zero: EXIT was given
  std::function<void()> comp_settings_load;
  std::function<void()> comp_settings_store;
  std::function<void(int success)> comp_track_done;  // a competition download ended
  std::function<void()> free_airspace_list;
  std::function<void()> free_pilot_list;
  std::function<void()> track_view_close;
  std::function<void(int id)> menu_command;  // the commands of the full menu
};
MainWindowHooks& main_window_hooks();

int win_main(int argc, char** argv);
KestrixMainWindow* main_window_create();
int main_window_init(KestrixMainWindow* window, int creation_parameter);
// The command dispatch of the buttons, accelerators and menu items.
void main_window_proc_command(KestrixMainWindow* window, int id);
// A device job's end message.
void main_window_job_message(const JobEndMessage& message);
void app_exit(QWidget* window);

std::string window_title_text();
void update_window_title(QWidget* window);
void set_product_line(QWidget* window, const std::string& text);
void set_status_line(QWidget* window, const std::string& text);
void set_product_line_w(const std::u16string& text);
void set_status_line_w(const std::u16string& text);

// The height of a list size (0 small, 1 default, 2 large) in dialog units.
int list_size_height(int size);
void cmd_set_list_size(QWidget* window, int size);

// The vario filter dialog of the Misc menu.
void cmd_vario_filter(QWidget* owner);

// The customisable button: the settings read before the window is built,
// and the dialog that changes them (0 on OK, -1 on Cancel).
struct GpsButton {
  int command_id = MENU_READ_GARMIN;
  std::string caption = "Garmin (RS232)";
};
GpsButton gps_button_from_registry();
int cmd_customize_gps_button(QWidget* owner);
// The dialog's OK: 0 with the settings set, -1 after its message.
int gps_button_accept(QWidget* dialog, int row, const std::string& name);

// The average character width of a font, as the window's layout and the
// list's column widths count it.
int dialog_base_width(const QFontMetrics& metrics);

bool main_window_utm_checked();
void main_window_set_check(int menu_id, bool checked);
// Every check mark from the setting it shows.
void main_window_refresh_checks();

// The bridge's GUI side: the executor and the handlers of the requests and
// notices, installed by win_main (tests install them too).
void gui_bridge_install();
void gui_bridge_uninstall();

}  // namespace kestrix
