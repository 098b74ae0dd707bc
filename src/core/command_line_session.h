// The parsed command line of one unattended run. Its presence (CommandLine
// set) makes drivers and writers skip their questions.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kestrix {

enum CommandLineAction : int32_t {
  CMD_ACTION_NONE = 0,
  CMD_ACTION_KML_LOG = 1,
  CMD_ACTION_OZI_LOG = 2,
  CMD_ACTION_IGC_LOG = 3,
  CMD_ACTION_MPS_LOG = 4,
  CMD_ACTION_RD_WPT = 5,
  CMD_ACTION_WR_WPT = 6,
  CMD_ACTION_WR_WPT2 = 7,
  CMD_ACTION_IGC2KML = 8,
  CMD_ACTION_DAT2KML = 9,
  CMD_ACTION_LOGFILE = 10,
  CMD_ACTION_COMP_LOG = 11,
  CMD_ACTION_WR_CTR = 13,
  CMD_ACTION_USERNAME = 14,
  CMD_ACTION_RD_GEO_WPT = 15,
  CMD_ACTION_CHKKML = 16,
  CMD_ACTION_FLIGHTLIST = 17,
  CMD_ACTION_WPTSRC = 18,
  CMD_ACTION_KML2IGC = 19,
};

enum CommandLineGpsType : int32_t {
  CMD_GPS_GARMIN = 0,
  CMD_GPS_MLR,
  CMD_GPS_TOPNAV,
  CMD_GPS_LOGIT,
  CMD_GPS_IQCOMPEO,
  CMD_GPS_GRAVITER,
  CMD_GPS_MAGELLAN,
  CMD_GPS_XCTRAINER,
  CMD_GPS_XCT_MXP,
  CMD_GPS_FLYMASTER,
  CMD_GPS_DSX,
  CMD_GPS_MLRC,
  CMD_GPS_IQBASIC,
  CMD_GPS_MTK,
  CMD_GPS_LEONARDO,
  CMD_GPS_ASCENT,
  CMD_GPS_DIGIFLYAIR,
  CMD_GPS_SYRIDE,
  CMD_GPS_FLYMASTEROLD,
};

inline constexpr int kCommandLineTrackSlots = 20;

struct CommandLineSession {
  // The item being read by the tokenizer.
  std::string key;             // upper-cased, at most 16 characters
  std::string value;           // at most 260 characters
  int32_t token_state = 0;     // 0 between items, 1 key, 2 value, 3 quoted value,
                               // 4 a quote inside the quoted value
  int32_t token_length = 0;    // characters collected so far in the key or the value
  int32_t value_too_long = 0;  // 1 when the value had more than 260 characters

  CommandLineAction action = CMD_ACTION_NONE;
  CommandLineGpsType gps_type = CMD_GPS_GARMIN;
  std::string port_name;  // from COM: "COMn" (the n-th port of the system's list) or a
                          // device path; empty when not given
  int32_t use_usb = 0;
  // File names and folders are the argument's bytes (UTF-8 on this system).
  std::string file_name;       // the action's file, folder or base name
  std::string dest_file_name;  // WPTDEST file
  int32_t overwrite = 0;
  int32_t exit_when_done = 0;
  int32_t show_mode = 5;       // 0 hidden, 6 minimised, 5 shown
  std::string pilot_name;      // PILOT or USERNAME text, at most 80 characters
  std::string id_text;         // ID text, at most 20 characters
  std::string notify_class;    // receiver name given with NOTIFY
  std::string notify_file;     // file path given with NOTIFY
  bool notify_window = false;  // a receiver of notify_class existed when NOTIFY was read
  uint32_t notify_tick = 0;    // tick count (ms) taken when NOTIFY was read
  uint32_t session = 0;
  int32_t session_given = 0;
  int32_t window_x = 0;
  int32_t window_y = 0;
  int32_t comp_log_kml = 0;
  int32_t comp_id = -1;
  int32_t civl_id = -1;
  uint32_t filter_start = 0;  // FILTER as TimeStamp seconds, 0 when not given
  uint32_t filter_stop = 0;   // FILTEREND
  std::string comp_dir;       // COMP_DIR folder (UTF-8)
  int32_t comp_special = 0;
  int32_t no_split = 0;
  int32_t no_check = 0;
  int32_t power_off = 0;
  int32_t open_timeout_s = 0;  // 0 means the default
  int32_t no_loop_opt = 0;
  // TRACK numbers in the order given; -1 marks an empty slot.
  std::array<int32_t, kCommandLineTrackSlots> track_list = [] {
    std::array<int32_t, kCommandLineTrackSlots> entries{};
    entries.fill(-1);
    return entries;
  }();
};

}  // namespace kestrix
