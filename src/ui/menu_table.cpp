#include "ui/menu_table.h"

#include <map>

#include "commands/competition_commands.h"
#include "commands/coordinate_tools.h"
#include "commands/debug_buffer_commands.h"
#include "commands/device_name.h"
#include "commands/dsx_commands.h"
#include "commands/flight_analysis_commands.h"
#include "commands/flymaster_commands.h"
#include "commands/igc_save_commands.h"
#include "commands/igc_verify_commands.h"
#include "commands/instrument_commands.h"
#include "commands/olc_commands.h"
#include "commands/rotate_commands.h"
#include "commands/topnav_commands.h"
#include "commands/track_conversion_commands.h"
#include "commands/track_download_commands.h"
#include "commands/track_file_commands.h"
#include "commands/trim_commands.h"
#include "commands/waypoint_commands.h"
#include "core/debug_buffer.h"
#include "core/menu_commands.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "device/instruments.h"
#include "drivers/garmin/garmin_serial.h"
#include "drivers/garmin/garmin_usb.h"
#include "drivers/product_scan.h"
#include "ui/airspace_menu.h"
#include "ui/com_port_dialog.h"
#include "ui/flight_statistics_dialog.h"
#include "ui/list_view.h"
#include "ui/main_window.h"
#include "ui/network_dialogs.h"
#include "ui/tool_dialogs.h"
#include "ui/track_files_dialogs.h"
#include "ui/track_views.h"

namespace kestrix {
namespace {

// ---- Handlers that are more than one call ------------------------------------------

void save_log(QWidget* window) {
  if (CompetitionMode) {
    cmd_comp_save_log(window);
    return;
  }
  TrackLog selected;
  if (track_collect_selected_points(window, selected) < 0) return;
  cmd_flight_statistics(window, selected);
}

void select_all(QWidget* window) {
  if (GpsDriverBusy) {
    msg_error(window, "Busy GPS driver", "Select all items");
    return;
  }
  list_select_all();
}

void competition_special(QWidget* window) {
  CompetitionSpecial = CompetitionSpecial ? 0 : 1;
  update_window_title(window);
}

// A CTR menu command.
template <int Id>
void ctr_command(QWidget*, int32_t, int32_t) {
  airspace_menu_command(Id);
}

void track_download(QWidget* window, int32_t protocol, int32_t variant) {
  cmd_track_download(window, protocol, variant);
}

void show_track_log(QWidget* window) {
  list_show_track_log(window, false);
}
void show_waypoints(QWidget* window) {
  list_show_waypoints(window, false);
}
void show_pilots(QWidget* window) {
  list_show_pilots(window, false);
}
void show_ctr(QWidget* window) {
  list_show_ctr(window, false);
}
void customize_gps_button(QWidget* window) {
  cmd_customize_gps_button(window);
}
void garmin_power_off(QWidget* window) {
  cmd_toggle_garmin_power_off(window);
}
void garmin_usb_check_waypoints(QWidget* window) {
  cmd_toggle_garmin_usb_check_waypoints(window);
}
void debug_buffer_save(QWidget* window) {
  cmd_debug_buffer_save(window, TraceFolder);
}
void csv_parameters(QWidget* window) {
  cmd_csv_parameters(window);
}
void debug_clear(QWidget*) {
  debug_buffer_clear();
}

void waypoint_download(QWidget* window, int32_t protocol, int32_t variant) {
  cmd_waypoint_download(window, protocol, variant);
}
// The second value is the name mode, or the job variant for PROTOCOL_DIGIFLY.
void waypoint_upload(QWidget* window, int32_t protocol, int32_t second) {
  cmd_waypoint_upload(window, protocol, second);
}
void waypoint_upload_as_track(QWidget* window, int32_t protocol) {
  cmd_waypoint_upload_as_track(window, protocol);
}
void waypoint_erase_all(QWidget* window, int32_t protocol, int32_t variant) {
  cmd_waypoint_erase_all(window, protocol, variant);
}

// ---- Check marks ---------------------------------------------------------------

bool fai_rule() {
  return UseFaiMaxDistanceRules != 0;
}
bool speed_filter() {
  return LogFilter != 0;
}
bool vario_filter() {
  return VarioFilter != 0;
}
bool timestamp_filter() {
  return TimestampFilter != 0;
}
bool filters_during_download() {
  return DownloadFilter != 0;
}
bool flymaster_power_off() {
  return FlymasterPwrOff != 0;
}
bool garmin_power_off_checked() {
  return GarminPowerOffAfterTransfer.load() != 0;
}
bool garmin_usb_check_waypoints_checked() {
  return GarminUsbCheckWaypoints.load() != 0;
}

// Where the instrument rows of the Logs menu go.
constexpr int kInstrumentRowsHere = -1;

constexpr int kRdWpt = JOB_DOWNLOAD_WAYPOINTS;
constexpr int kWrWpt = JOB_UPLOAD_WAYPOINTS;
constexpr int kWrCtr = JOB_UPLOAD_CTR;
constexpr int kRdCtr = JOB_DOWNLOAD_CTR;
constexpr int kErase = JOB_ERASE_TRACK_LOG;
constexpr int kEraseWpt = JOB_ERASE_WAYPOINTS;
constexpr int kAsTrack = JOB_UPLOAD_WAYPOINTS_AS_TRACK_LOG;

// clang-format off
const MenuRow kRows[] = {
    // id, menu, caption, key, handler, arg1, arg2, job, checked
    {40115, "&File", "&Save log (Skybook/.kml)", "Ctrl+S", on<save_log>},
    {40043, "&File", "Save log in &IGC format", "Ctrl+I", on<cmd_track_save_igc>},
    {40116, "&File", "Save log &As...", "", on<cmd_track_save_as>},
    {40117, "&File", "&Open log", "Ctrl+O", on<cmd_track_open>},
    {40210, "&File", "Open IGC log (online validation)", "Ctrl+Alt+O",
     on<menu_igc_validate_online>},
    {40188, "&File", "Save log for animation in GE", "", on<cmd_track_save_animation>},
    {40073, "&File", "&Verify IGC log from Kestrix", "Ctrl+V", on<cmd_igc_verify>},
    {40118, "&File", "Save &wpts. As...", "", on<cmd_waypoint_save_as>},
    {40047, "&File", "Open wpts.", "Ctrl+W", on<cmd_waypoint_open>},
    {40143, "&File", "Save pilot list as .csv", "", on<cmd_pilot_list_save_csv>},
    {40170, "&File", "&Convert .kml files to .igc", "", on<cmd_convert_track_files>, 0},
    {40171, "&File", "Convert .igc files to .kml", "", on<cmd_convert_track_files>, 1},
    {40019, "&File", "E&xit", "", on<app_exit>},

    {40038, "&Edit", "&New waypoint", "", on<cmd_waypoint_new>},
    {40030, "&Edit", "&Edit waypoint", "", on<cmd_waypoint_edit>},
    {40031, "&Edit", "&Delete waypoint(s)", "", on<cmd_waypoint_delete>},
    {40032, "&Edit", "Convert &Position", "", on<cmd_convert_position>},
    {40028, "&Edit", "&Calculate distance", "Ctrl+Alt+D", on<cmd_calculate_distance>},
    {40042, "&Edit", "Select &all", "Ctrl+A", on<select_all>},

    {kInstrumentRowsHere, "&Logs"},

    {40027, "&Read Wpts", "Read &Garmin", "", on<waypoint_download>, PROTOCOL_GARMIN_SERIAL, 0, kRdWpt},
    {40078, "&Read Wpts", "Read Garmin (&USB)", "", on<waypoint_download>, PROTOCOL_GARMIN_USB, 0, kRdWpt},
    {40055, "&Read Wpts", "Read &Compeo(+)/Competino(+)", "", on<waypoint_download>, PROTOCOL_BRAUNIGER, 0, kRdWpt},
    {40086, "&Read Wpts", "Read &Flytec 50xx/60xx", "", on<waypoint_download>, PROTOCOL_BRAUNIGER, 0, kRdWpt},
    {40158, "&Read Wpts", "Read &IqBasic/Flytec 6015", "", on<waypoint_download>, PROTOCOL_IQ_BASIC, 0, kRdWpt},
    {40033, "&Read Wpts", "Read &MLR (NMEA)", "", on<waypoint_download>, PROTOCOL_MLR, 0, kRdWpt},
    {40150, "&Read Wpts", "Read &MLR (Fast)", "", on<waypoint_download>, PROTOCOL_MLR_FAST, 0, kRdWpt},
    {40066, "&Read Wpts", "Read M&agellan (9600)", "", on<waypoint_download>, PROTOCOL_MAGELLAN, 0, kRdWpt},
    {40053, "&Read Wpts", "Read &Top Navigator", "", on<waypoint_download>, PROTOCOL_TOP_NAVIGATOR, 0, kRdWpt},
    {40076, "&Read Wpts", "Read &XC Trainer", "", on<waypoint_download>, PROTOCOL_XC_TRAINER, 0, kRdWpt},
    {40167, "&Read Wpts", "Read Fl&ymaster", "", on<waypoint_download>, PROTOCOL_FLYMASTER, 0, kRdWpt},
    {40181, "&Read Wpts", "Read &Leonardo Pro User Wpts", "", on<waypoint_download>, PROTOCOL_DIGIFLY, 0, kRdWpt},
    {40186, "&Read Wpts", "Read &Leonardo Pro Comp Wpts", "", on<waypoint_download>, PROTOCOL_DIGIFLY, 2, kRdWpt},
    {40199, "&Read Wpts", "Read Digifly &Air User Wpts", "", on<waypoint_download>, PROTOCOL_DIGIFLY, 1, kRdWpt},
    {40200, "&Read Wpts", "Read Digifly &Air Comp Wpts", "", on<waypoint_download>, PROTOCOL_DIGIFLY, 3, kRdWpt},
    {40205, "&Read Wpts", "Read Syride", "", on<waypoint_download>, PROTOCOL_SYRIDE, 0, kRdWpt},

    {40021, "&Write Wpts", "Send to &Garmin", "", on<waypoint_upload>, PROTOCOL_GARMIN_SERIAL, 0, kWrWpt},
    {40022, "&Write Wpts", "Send to Garmin (&USB)", "", on<waypoint_upload>, PROTOCOL_GARMIN_USB, 0, kWrWpt},
    {40018, "&Write Wpts", "Send to &Compeo(+)/Competino(+) (Only Name)", "", on<waypoint_upload>, PROTOCOL_BRAUNIGER, 1, kWrWpt},
    {40023, "&Write Wpts", "Send to &Flytec 50xx/60xx (Only Name)", "", on<waypoint_upload>, PROTOCOL_BRAUNIGER, 1, kWrWpt},
    {40159, "&Write Wpts", "Send to &IqBasic/Flytec 6015 (Only Name)", "", on<waypoint_upload>, PROTOCOL_IQ_BASIC, 1, kWrWpt},
    {40007, "&Write Wpts", "Send to &MLR", "", on<waypoint_upload>, PROTOCOL_MLR, 0, kWrWpt},
    {40008, "&Write Wpts", "Send to M&agellan (9600)", "", on<waypoint_upload>, PROTOCOL_MAGELLAN, 0, kWrWpt},
    {40009, "&Write Wpts", "Send to &Top Navigator", "", on<waypoint_upload>, PROTOCOL_TOP_NAVIGATOR, 0, kWrWpt},
    {40013, "&Write Wpts", "Send to &XC Trainer", "", on<waypoint_upload>, PROTOCOL_XC_TRAINER, 0, kWrWpt},
    {40138, "&Write Wpts", "Send to &Digifly Leonardo", "", on<waypoint_upload>, PROTOCOL_MLR, 0, kWrWpt},
    {40163, "&Write Wpts", "Send to Fl&ymaster (Only Name)", "", on<waypoint_upload>, PROTOCOL_FLYMASTER, 1, kWrWpt},
    {40182, "&Write Wpts", "Send to &Leonardo Pro (User wpts.)", "", on<waypoint_upload>, PROTOCOL_DIGIFLY, 0, kWrWpt},
    {40184, "&Write Wpts", "Send to &Leonardo Pro (Comp. wpts)", "", on<waypoint_upload>, PROTOCOL_DIGIFLY, 2, kWrWpt},
    {40201, "&Write Wpts", "Send to Digifly &Air (User wpts.)", "", on<waypoint_upload>, PROTOCOL_DIGIFLY, 1, kWrWpt},
    {40202, "&Write Wpts", "Send to Digifly &Air (Comp. wpts.)", "", on<waypoint_upload>, PROTOCOL_DIGIFLY, 3, kWrWpt},
    {40206, "&Write Wpts", "Send to Syride", "", on<waypoint_upload>, PROTOCOL_SYRIDE, 1, kWrWpt},
    {40134, "&Write Wpts", "Send to Compeo(+)/Competino(+) (Only ID)", "", on<waypoint_upload>, PROTOCOL_BRAUNIGER, 3, kWrWpt},
    {40096, "&Write Wpts", "Send to Compeo(+)/Competino(+) (ID+Name)", "", on<waypoint_upload>, PROTOCOL_BRAUNIGER, 2, kWrWpt},
    {40135, "&Write Wpts", "Send to Flytec 50xx/60xx (Only ID)", "", on<waypoint_upload>, PROTOCOL_BRAUNIGER, 3, kWrWpt},
    {40097, "&Write Wpts", "Send to Flytec 50xx/60xx (ID+Name)", "", on<waypoint_upload>, PROTOCOL_BRAUNIGER, 2, kWrWpt},
    {40161, "&Write Wpts", "Send to IqBasic/Flytec 6015 (OnlyID)", "", on<waypoint_upload>, PROTOCOL_IQ_BASIC, 3, kWrWpt},
    {40162, "&Write Wpts", "Send to IqBasic/Flytec 6015 (ID+Name)", "", on<waypoint_upload>, PROTOCOL_IQ_BASIC, 2, kWrWpt},
    {40165, "&Write Wpts", "Send to Flymaster (Only ID)", "", on<waypoint_upload>, PROTOCOL_FLYMASTER, 3, kWrWpt},
    {40164, "&Write Wpts", "Send to Flymaster (ID+Name)", "", on<waypoint_upload>, PROTOCOL_FLYMASTER, 2, kWrWpt},
    {40221, "&Write Wpts", "Send to Syride (Only ID)", "", on<waypoint_upload>, PROTOCOL_SYRIDE, 3, kWrWpt},
    {40220, "&Write Wpts", "Send to Syride (ID+Name)", "", on<waypoint_upload>, PROTOCOL_SYRIDE, 2, kWrWpt},

    {MENU_CTR_SEND_COMPEO, "&CTR", "Send to &Compeo/Competino", "", ctr_command<MENU_CTR_SEND_COMPEO>, PROTOCOL_BRAUNIGER, 0, kWrCtr},
    {MENU_CTR_SEND_FLYTEC, "&CTR", "Send to &Flytec 50xx/60xx", "", ctr_command<MENU_CTR_SEND_FLYTEC>, PROTOCOL_BRAUNIGER, 0, kWrCtr},
    {MENU_CTR_SEND_GARMIN, "&CTR", "Send to &Garmin as a log", "", ctr_command<MENU_CTR_SEND_GARMIN>, PROTOCOL_GARMIN_SERIAL, 0, kWrCtr},
    {MENU_CTR_SEND_GARMIN_USB, "&CTR", "Send to Garmin &USB as a log", "", ctr_command<MENU_CTR_SEND_GARMIN_USB>, PROTOCOL_GARMIN_USB, 0, kWrCtr},
    {MENU_CTR_READ_COMPEO, "&CTR", "Read from &Compeo/Competino", "", ctr_command<MENU_CTR_READ_COMPEO>, PROTOCOL_BRAUNIGER, 0, kRdCtr},
    {MENU_CTR_READ_FLYTEC, "&CTR", "Read from &Flytec 50xx/60xx", "", ctr_command<MENU_CTR_READ_FLYTEC>, PROTOCOL_BRAUNIGER, 0, kRdCtr},
    {MENU_CTR_READ_FILE, "&CTR", "&Read CTR(s) from file", "", ctr_command<MENU_CTR_READ_FILE>},
    {MENU_CTR_WRITE_OPENAIR, "&CTR", "&Write CTR(s) to OpenAir file", "", ctr_command<MENU_CTR_WRITE_OPENAIR>},
    {MENU_CTR_EDIT, "&CTR", "&Edit CTR", "", ctr_command<MENU_CTR_EDIT>},
    {MENU_CTR_NEW, "&CTR", "&New CTR", "", ctr_command<MENU_CTR_NEW>},
    {MENU_CTR_DELETE, "&CTR", "&Delete CTR(s)", "", ctr_command<MENU_CTR_DELETE>},
    {MENU_CTR_SEGMENT_ACCURACY, "&CTR", "Set accuracy for segments", "", ctr_command<MENU_CTR_SEGMENT_ACCURACY>},
    {MENU_CTR_SHOW_AS_WAYPOINTS, "&CTR", "&Show CTR as waypoints", "", ctr_command<MENU_CTR_SHOW_AS_WAYPOINTS>},
    {MENU_CTR_WRITE_GPX, "&CTR", "Write CTR(s) to .gp&x file", "", ctr_command<MENU_CTR_WRITE_GPX>},
    {MENU_CTR_WRITE_MAP_API, "&CTR", "Write CTR(s) to Google API file", "", ctr_command<MENU_CTR_WRITE_MAP_API>},
    {MENU_CTR_WRITE_OPENAIR_POLYGONS, "&CTR", "Write CTR(s) to OpenAir file (no arcs)", "", ctr_command<MENU_CTR_WRITE_OPENAIR_POLYGONS>},

    {40006, "&Misc", "Set &COM port", "", on<cmd_com_port>},
    {40211, "&Misc", "&Product data scan", "Ctrl+P", on<product_scan_start>},
    {40121, "&Misc", "Competition &Mode", "", on<cmd_comp_mode>},
    {40124, "&Misc", "Rotate Track", "", on<cmd_track_rotate>},
    {40203, "&Misc", "Send track with &FTP", "", on<menu_ftp_send_track>},
    {40151, "&Misc", "Set loop flight gap", "", on<cmd_loop_gap>},
    {40136, "&Misc", "Set track &gap filter time", "", on<cmd_gap_time>},
    {40224, "&Misc", "Use FAI rule for max. distance", "", on<cmd_toggle_fai_rule>, 0, 0, kNoMenuJob, fai_rule},
    {40216, "&Misc", "Trim track", "Ctrl+Shift+T", on<cmd_trim_track>},
    {40218, "&Misc", "Undo trim track", "Ctrl+Shift+U", on<cmd_trim_undo>},
    {40217, "&Misc", "Setup track trim", "Ctrl+Shift+S", on<cmd_trim_setup>},
    {40088, "&Misc", "Track log filter (&speed analysis)", "", on<cmd_toggle_speed_filter>, 0, 0, kNoMenuJob, speed_filter},
    {40172, "&Misc", "Set vario filter (&height analysis)", "", on<cmd_vario_filter>, 0, 0, kNoMenuJob, vario_filter},
    {40191, "&Misc", "Timestamp filter (&time analysis)", "", on<cmd_toggle_timestamp_filter>, 0, 0, kNoMenuJob, timestamp_filter},
    {40192, "&Misc", "Use filter(s) during download", "", on<cmd_toggle_filters_during_download>, 0, 0, kNoMenuJob, filters_during_download},
    {40187, "&Misc", "Set .csv parameters", "", on<csv_parameters>},
    {40212, "&Misc", "Sort waypoint IDs", "", on<cmd_waypoint_sort>, 0},
    {40213, "&Misc", "Sort waypoint names", "", on<cmd_waypoint_sort>, 1},
    {40214, "&Misc", "Sort waypoint heights", "", on<cmd_waypoint_sort>, 2},
    {40197, "&Misc|&Ascent", "Erase data", "", on<cmd_track_erase>, PROTOCOL_ASCENT, 0, kErase},
    {40215, "&Misc|&Syride", "Erase all waypoints", "", on<waypoint_erase_all>, PROTOCOL_SYRIDE, 0, kEraseWpt},
    {40014, "&Misc|&LogIt", "&Erase LogIt track", "", on<cmd_track_erase>, PROTOCOL_LOGIT, 0, kErase},
    {40015, "&Misc|&LogIt", "Write LogIt &Name", "", on<cmd_owner_name_write>, PROTOCOL_LOGIT, 0, JOB_WRITE_SETTINGS},
    {40016, "&Misc|&LogIt", "Read LogIt &Data", "", on<cmd_logit_read_data>, PROTOCOL_LOGIT, 0, JOB_READ_PRODUCT_DATA},
    {40166, "&Misc|&Flymaster", "Write Flymaster IDs", "", on<cmd_flymaster_ids_write>},
    {40145, "&Misc|&Flymaster", "Write Flymaster Name", "", on<cmd_flymaster_name_write>},
    {40157, "&Misc|&Flymaster", "Set Flymaster altitude alarm", "", on<cmd_flymaster_altitude_alarm>},
    {40146, "&Misc|&Flymaster", "Pwr off after log read", "", on<cmd_toggle_flymaster_power_off>, 0, 0, kNoMenuJob, flymaster_power_off},
    {40017, "&Misc|&Garmin", "Send wpts. as Garmin log (COM)", "", on<waypoint_upload_as_track>, PROTOCOL_GARMIN_SERIAL, 0, kAsTrack},
    {40092, "&Misc|&Garmin", "Send wpts. as Garmin log (USB)", "", on<waypoint_upload_as_track>, PROTOCOL_GARMIN_USB, 0, kAsTrack},
    {40144, "&Misc|&Garmin", "Pwr off after wpts wr && log read ", "", on<garmin_power_off>, 0, 0, kNoMenuJob, garmin_power_off_checked},
    {40142, "&Misc|&Garmin", "USB && comp. mode: Check wpts", "", on<garmin_usb_check_waypoints>, 0, 0, kNoMenuJob, garmin_usb_check_waypoints_checked},
    {40194, "&Misc|MTK/&Pentagram", "Erase MTK/Pentagram (38400)", "", on<cmd_track_erase>, PROTOCOL_MTK, 38400, kErase},
    {40156, "&Misc|MTK/&Pentagram", "Erase MTK/Pentagram (115200)", "", on<cmd_track_erase>, PROTOCOL_MTK, 115200, kErase},
    {40153, "&Misc|&DSX", "Write DSX pilot data", "", on<cmd_dsx_pilot_data_write>, PROTOCOL_DSX, 0, JOB_WRITE_SETTINGS},
    {40185, "&Misc|&TopNavigator", "Set UTC offset for TN", "", on<cmd_topnav_utc_offset>},
    {40095, "&Misc|&OLC", "&OLC statistics (use IGC buffer)", "", on<cmd_olc_statistics>, 1},
    {40094, "&Misc|&OLC", "OLC statistics (use selected pos.)", "", on<cmd_olc_statistics>, 0},

    {40025, "&View", "&Tracklog", "Ctrl+1", on<show_track_log>},
    {40024, "&View", "&Waypoints", "Ctrl+2", on<show_waypoints>},
    {40129, "&View", "&Pilot List", "Ctrl+3", on<show_pilots>},
    {40101, "&View", "&CTR", "Ctrl+4", on<show_ctr>},
    {40219, "&View", "Customize GPS &button", "", on<customize_gps_button>},
    {40141, "&View", "Show &Track", "", on<cmd_show_track>},
    {40175, "&View", "Show &Vario", "", on<cmd_show_vario_view>, 0},
    {40176, "&View", "Show &Glide", "", on<cmd_show_vario_view>, 1},
    {40178, "&View", "Show &Polar", "", on<cmd_show_vario_view>, 2},
    {40177, "&View", "Set intervals", "", on<cmd_view_intervals>},
    {40131, "&View", "Set small list size", "Ctrl+Alt+0", on<cmd_set_list_size>, 0},
    {40132, "&View", "Set default list size", "Ctrl+Alt+1", on<cmd_set_list_size>, 1},
    {40133, "&View", "Set large list size", "Ctrl+Alt+2", on<cmd_set_list_size>, 2},
    {40174, "&View", "&Font", "", on<cmd_choose_font>},

    {40005, "&Help", "&About Kestrix", "", on<cmd_about>},
    {40079, "&Help", "&Dump Debug Data", "", on<debug_buffer_save>},
    {40080, "&Help", "&Clear Debug Data", "", on<debug_clear>},

    // Accelerators without a menu item; alternatives separated by ';'.
    {40083, "", "Copy track", "Ctrl+C", on<cmd_track_copy_to_clipboard>, 0},
    {40223, "", "Copy first position", "Ctrl+Alt+F", on<cmd_track_copy_to_clipboard>, 1},
    {40130, "", "Competition special", "Ctrl+Alt+C;Ctrl+Shift+C", on<competition_special>},
};
// clang-format on

std::vector<MenuRow> build_rows() {
  std::vector<MenuRow> rows;
  for (const MenuRow& row : kRows) {
    if (row.id != kInstrumentRowsHere) {
      rows.push_back(row);
      continue;
    }
    for (const Instrument& instrument : instruments()) {
      if (instrument.menu_caption == nullptr) continue;
      rows.push_back(MenuRow{.id = instrument.menu_id,
                             .menu = row.menu,
                             .caption = instrument.menu_caption,
                             .key = instrument.menu_key,
                             .handler = on<track_download>,
                             .arg1 = instrument.protocol,
                             .arg2 = instrument.variant[CMD_COLUMN_TRACK_LOG],
                             .job = JOB_DOWNLOAD_TRACK_LOG});
    }
  }
  return rows;
}

}  // namespace

const std::vector<MenuRow>& menu_rows() {
  static const std::vector<MenuRow> rows = build_rows();
  return rows;
}

const MenuRow* menu_row(int id) {
  static const std::map<int, const MenuRow*> by_id = [] {
    std::map<int, const MenuRow*> map;
    for (const MenuRow& row : menu_rows()) map.emplace(row.id, &row);
    return map;
  }();
  auto found = by_id.find(id);
  return found == by_id.end() ? nullptr : found->second;
}

bool menu_row_enabled(const MenuRow& row) {
  if (row.handler == nullptr) return false;
  if (row.job == kNoMenuJob) return true;
  if (row.job == JOB_DOWNLOAD_TRACK_LOG) {
    const Instrument* instrument = instrument_by_menu_id(row.id);
    if (instrument != nullptr) return instrument_menu_enabled(*instrument);
  }
  return access_function(row.job, row.arg1) != nullptr;
}

}  // namespace kestrix
