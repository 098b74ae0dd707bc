// The command line's options: one row per key, and the value parsers that
// several keys share.
#include <array>
#include <limits>

#include "automation/cmdline.h"
#include "automation/cmdline_text.h"
#include "core/program_state.h"
#include "core/text_parse.h"
#include "core/timebase.h"
#include "platform/notify_socket.h"

namespace kestrix {

using namespace cmdline_detail;

namespace {

// ---- Options ----

enum class ValueKind {
  kNone,  // the key takes no value; a value given is ignored
  kFile,  // a file or folder name
  kText,  // anything else
};

using OptionHandler = int (*)(CommandLineSession&);

struct OptionRow {
  const char* key;
  ValueKind kind;
  OptionHandler apply;
};

// A file value into `field`; an empty value is `missing`.
int take_file(CommandLineSession& r, std::string& field, const char* missing) {
  if (r.value.empty()) return fail(missing);
  if (utf16_unit_count(r.value) > kCommandLinePathUnits) return fail("Too long file name");
  field = r.value;
  return 0;
}

// An action keyword with its file.
int take_action_file(CommandLineSession& r, CommandLineAction action, const char* missing) {
  if (r.value.empty()) return fail(missing);
  if (cmdline_value_to_path(r) != 0) return fail("Too long file name");
  r.action = action;
  return 0;
}

// A text that may hold at most `limit` characters; longer is refused, not cut.
int take_text(CommandLineSession& r, std::string& field, size_t limit) {
  if (character_count(r.value) > limit) return fail("Too long " + r.key + " value");
  field = r.value;
  return 0;
}

int apply_com(CommandLineSession& r) {
  if (!r.value.empty() && r.value.front() == '/') {
    // A device path, used as it is.
    if (character_count(r.value) > kCommandLinePortChars) return fail("Too long COM value");
    r.port_name = r.value;
    return 0;
  }
  // A number n: the n-th port of the system's list, which the port layer
  // resolves from "COMn" when the port is opened.
  const auto number = parse_digits(r.value, std::numeric_limits<int32_t>::max());
  if (!number || *number == 0) return fail("Bad COM port");
  r.port_name = "COM" + std::to_string(*number);
  return 0;
}

int apply_usb(CommandLineSession& r) {
  r.use_usb = 1;
  return 0;
}

int apply_gps(CommandLineSession& r) {
  const Instrument* row = instrument_by_gps_name(upper_ascii(r.value));
  if (row == nullptr) return fail("Bad GPS type");
  r.gps_type = static_cast<CommandLineGpsType>(row->gps_type);
  return 0;
}

int apply_kml_log(CommandLineSession& r) {
  return take_action_file(r, CMD_ACTION_KML_LOG, "Missing log file name");
}
int apply_ozi_log(CommandLineSession& r) {
  return take_action_file(r, CMD_ACTION_OZI_LOG, "Missing log file name");
}
int apply_mps_log(CommandLineSession& r) {
  return take_action_file(r, CMD_ACTION_MPS_LOG, "Missing log file name");
}
int apply_igc_log(CommandLineSession& r) {
  return take_action_file(r, CMD_ACTION_IGC_LOG, "Missing log file directory name");
}

int apply_pilot(CommandLineSession& r) {
  if (r.value.empty()) return 0;
  return take_text(r, r.pilot_name, kCommandLinePilotChars);
}

int apply_id(CommandLineSession& r) {
  if (r.value.empty()) return 0;
  return take_text(r, r.id_text, kCommandLineIdChars);
}

int apply_rd_wpt(CommandLineSession& r) {
  return take_action_file(r, CMD_ACTION_RD_WPT, "Missing wpt file name");
}
int apply_rd_geo_wpt(CommandLineSession& r) {
  return take_action_file(r, CMD_ACTION_RD_GEO_WPT, "Missing wpt file name");
}
int apply_wr_wpt(CommandLineSession& r) {
  return take_action_file(r, CMD_ACTION_WR_WPT, "Missing wpt file name");
}
int apply_wr_wpt2(CommandLineSession& r) {
  return take_action_file(r, CMD_ACTION_WR_WPT2, "Missing wpt file name");
}
int apply_wr_ctr(CommandLineSession& r) {
  return take_action_file(r, CMD_ACTION_WR_CTR, "Missing CTR file name");
}

int apply_exit(CommandLineSession& r) {
  r.exit_when_done = 1;
  return 0;
}

int apply_overwrite(CommandLineSession& r) {
  r.overwrite = 1;
  return 0;
}

int apply_win(CommandLineSession& r) {
  static constexpr std::array<int32_t, 3> kShowModes = {0, 6, 5};
  if (r.value.size() != 1 || r.value[0] < '0' || r.value[0] > '2') return fail("Bad window size");
  r.show_mode = kShowModes[static_cast<size_t>(r.value[0] - '0')];
  return 0;
}

int apply_chkkml(CommandLineSession& r) {
  return take_action_file(r, CMD_ACTION_CHKKML, "Missing file name");
}
int apply_igc2kml(CommandLineSession& r) {
  return take_action_file(r, CMD_ACTION_IGC2KML, "Missing IGC/KML file name");
}
int apply_dat2kml(CommandLineSession& r) {
  return take_action_file(r, CMD_ACTION_DAT2KML, "Missing DAT/KML file name");
}
int apply_kml2igc(CommandLineSession& r) {
  return take_action_file(r, CMD_ACTION_KML2IGC, "Missing KML/IGC file name");
}
int apply_logfile(CommandLineSession& r) {
  return take_action_file(r, CMD_ACTION_LOGFILE, "Missing track log file name");
}

int apply_comp_log(CommandLineSession& r) {
  const std::string type = upper_ascii(r.value);
  if (type == "KML") {
    r.comp_log_kml = 1;
  } else if (type == "IGC") {
    r.comp_log_kml = 0;
  } else {
    return fail("Bad competition fle type");
  }
  r.action = CMD_ACTION_COMP_LOG;
  return 0;
}

int apply_comp_special(CommandLineSession& r) {
  r.comp_special = 1;
  return 0;
}

int apply_comp_dir(CommandLineSession& r) {
  if (r.value.empty()) return fail("Missing competition directory name");
  if (utf16_unit_count(r.value) > kCommandLineFolderUnits) return fail("Too long file name");
  r.comp_dir = r.value;
  return 0;
}

int apply_comp_fs(CommandLineSession& r) {
  if (r.value.empty()) return fail("Missing flight score file name");
  if (utf16_unit_count(r.value) > kCommandLinePathUnits) return fail("Too long file name");
  const auto& reader = cmdline_hooks().read_pilot_list;
  // The reader shows its own message when it fails.
  if (!reader || reader(r.value) != 0) return -1;
  return 0;
}

int apply_compid(CommandLineSession& r) {
  int32_t number = 0;
  if (parse_unsigned_int(r.value, number) != 0) return fail("Bad COMPID value");
  r.comp_id = number;
  return 0;
}

int apply_civlid(CommandLineSession& r) {
  int32_t number = 0;
  if (parse_unsigned_int(r.value, number) != 0) return fail("Bad CIVLID value");
  r.civl_id = number;
  return 0;
}

int apply_filter(CommandLineSession& r) {
  uint32_t seconds = 0;
  if (parse_compact_date_time(r.value, seconds) != 0)
    return fail("Bad track log start filter time");
  if (seconds == 0) return 0;
  if (r.filter_stop != 0 && seconds >= r.filter_stop) {
    return fail("Comp. stop time before start time");
  }
  r.filter_start = seconds;
  return 0;
}

int apply_filterend(CommandLineSession& r) {
  uint32_t seconds = 0;
  if (parse_compact_date_time(r.value, seconds) != 0) return fail("Bad track log stop filter time");
  if (seconds == 0) return 0;
  if (r.filter_start != 0 && seconds <= r.filter_start) {
    return fail("Comp. start time after end time");
  }
  r.filter_stop = seconds;
  return 0;
}

int apply_notify(CommandLineSession& r) {
  if (r.value.empty()) return fail("Missing window class name");
  if (r.value.front() == '/') {
    // An absolute path: the flight list goes into that file.
    if (utf16_unit_count(r.value) > kCommandLinePathUnits) return fail("Too long file name");
    r.notify_file = r.value;
    r.notify_window = false;
    return 0;
  }
  r.notify_file.clear();
  r.notify_class = r.value;
  const auto& find = cmdline_hooks().find_notify_window;
  if (find) {
    r.notify_window = find(r.notify_class);
  } else {
    r.notify_window = notify_window_exists(r.notify_class);
  }
  r.notify_tick = tick_count_ms();
  return 0;
}

int apply_nosplit(CommandLineSession& r) {
  r.no_split = 1;
  return 0;
}

int apply_session(CommandLineSession& r) {
  if (r.value.empty()) return fail("Missing session number");
  const auto number = parse_digits(r.value, std::numeric_limits<uint32_t>::max());
  if (!number) return fail("Bad session number");
  r.session = static_cast<uint32_t>(*number);
  r.session_given = 1;
  return 0;
}

int apply_nocheck(CommandLineSession& r) {
  r.no_check = 1;
  return 0;
}

int apply_pwroff(CommandLineSession& r) {
  r.power_off = 1;
  return 0;
}

int apply_sendlog(CommandLineSession& r) {
  int32_t seconds = 0;
  if (parse_unsigned_int(r.value, seconds) != 0) return fail("Bad SENDLOG value");
  SendLogInterval = static_cast<uint32_t>(seconds);
  return 0;
}

int apply_posx(CommandLineSession& r) {
  int32_t position = 0;
  if (parse_signed_int(r.value, position) != 0) return fail("Bad POSX value");
  r.window_x = position;
  return 0;
}

int apply_posy(CommandLineSession& r) {
  int32_t position = 0;
  if (parse_signed_int(r.value, position) != 0) return fail("Bad POSY value");
  r.window_y = position;
  return 0;
}

int apply_username(CommandLineSession& r) {
  if (r.value.empty()) return fail("Missing username");
  if (take_text(r, r.pilot_name, kCommandLinePilotChars) != 0) return -1;
  r.action = CMD_ACTION_USERNAME;
  return 0;
}

int apply_timeout(CommandLineSession& r) {
  int32_t seconds = 0;
  if (parse_signed_int(r.value, seconds) != 0) return fail("Bad TIMEOUT value");
  if (seconds > kCommandLineMaxTimeout) seconds = kCommandLineMaxTimeout;
  if (seconds < 0) seconds = 0;
  r.open_timeout_s = seconds;
  return 0;
}

int apply_noloopopt(CommandLineSession& r) {
  r.no_loop_opt = 1;
  return 0;
}

int apply_flightlist(CommandLineSession& r) {
  r.action = CMD_ACTION_FLIGHTLIST;
  return 0;
}

int apply_track(CommandLineSession& r) {
  std::string error;
  if (cmdline_parse_track_list(r, &error) != 0) return fail(error);
  return 0;
}

int apply_wptsrc(CommandLineSession& r) {
  return take_action_file(r, CMD_ACTION_WPTSRC, "Missing wpt. source file name");
}

int apply_wptdest(CommandLineSession& r) {
  return take_file(r, r.dest_file_name, "Missing wpt. destination file name");
}

constexpr OptionRow kOptions[] = {
    {"COM", ValueKind::kText, apply_com},
    {"USB", ValueKind::kNone, apply_usb},
    {"GPS", ValueKind::kText, apply_gps},
    {"KML_LOG", ValueKind::kFile, apply_kml_log},
    {"OZI_LOG", ValueKind::kFile, apply_ozi_log},
    {"RD_LOG", ValueKind::kFile, apply_ozi_log},
    {"MPS_LOG", ValueKind::kFile, apply_mps_log},
    {"IGC_LOG", ValueKind::kFile, apply_igc_log},
    {"PILOT", ValueKind::kText, apply_pilot},
    {"ID", ValueKind::kText, apply_id},
    {"RD_WPT", ValueKind::kFile, apply_rd_wpt},
    {"RD_GEO_WPT", ValueKind::kFile, apply_rd_geo_wpt},
    {"WR_WPT", ValueKind::kFile, apply_wr_wpt},
    {"WR_WPT2", ValueKind::kFile, apply_wr_wpt2},
    {"WR_CTR", ValueKind::kFile, apply_wr_ctr},
    {"EXIT", ValueKind::kNone, apply_exit},
    {"OVERWRITE", ValueKind::kNone, apply_overwrite},
    {"WIN", ValueKind::kText, apply_win},
    {"CHKKML", ValueKind::kFile, apply_chkkml},
    {"IGC2KML", ValueKind::kFile, apply_igc2kml},
    {"DAT2KML", ValueKind::kFile, apply_dat2kml},
    {"KML2IGC", ValueKind::kFile, apply_kml2igc},
    {"LOGFILE", ValueKind::kFile, apply_logfile},
    {"COMP_LOG", ValueKind::kText, apply_comp_log},
    {"COMP_SPECIAL", ValueKind::kNone, apply_comp_special},
    {"COMP_DIR", ValueKind::kFile, apply_comp_dir},
    {"COMP_FS", ValueKind::kFile, apply_comp_fs},
    {"COMPID", ValueKind::kText, apply_compid},
    {"CIVLID", ValueKind::kText, apply_civlid},
    {"FILTER", ValueKind::kText, apply_filter},
    {"FILTEREND", ValueKind::kText, apply_filterend},
    {"NOTIFY", ValueKind::kText, apply_notify},
    {"NOSPLIT", ValueKind::kNone, apply_nosplit},
    {"SESSION", ValueKind::kText, apply_session},
    {"NOCHECK", ValueKind::kNone, apply_nocheck},
    {"PWROFF", ValueKind::kNone, apply_pwroff},
    {"SENDLOG", ValueKind::kText, apply_sendlog},
    {"POSX", ValueKind::kText, apply_posx},
    {"POSY", ValueKind::kText, apply_posy},
    {"USERNAME", ValueKind::kText, apply_username},
    {"TIMEOUT", ValueKind::kText, apply_timeout},
    {"NOLOOPOPT", ValueKind::kNone, apply_noloopopt},
    {"FLIGHTLIST", ValueKind::kNone, apply_flightlist},
    {"TRACK", ValueKind::kText, apply_track},
    {"WPTSRC", ValueKind::kFile, apply_wptsrc},
    {"WPTDEST", ValueKind::kFile, apply_wptdest},
};

}  // namespace

// ---- Options ----

int cmdline_apply_option(CommandLineSession& r) {
  for (const OptionRow& row : kOptions) {
    if (r.key != row.key) continue;
    if (row.kind != ValueKind::kNone && r.value_too_long) {
      return fail(row.kind == ValueKind::kFile ? std::string("Too long file name")
                                               : "Too long " + r.key + " value");
    }
    return row.apply(r);
  }
  return fail("Unrecognized command");
}

int cmdline_value_to_path(CommandLineSession& r) {
  if (utf16_unit_count(r.value) > kCommandLinePathUnits) return -1;
  r.file_name = r.value;
  return 0;
}

int parse_compact_date_time(std::string_view text, uint32_t& seconds) {
  if (text.size() != 14 || !all_digits(text)) return -1;
  auto field = [&](size_t start, size_t length) {
    int number = 0;
    for (size_t i = start; i < start + length; ++i) number = number * 10 + (text[i] - '0');
    return number;
  };
  const int year = field(0, 4);
  const int month = field(4, 2);
  const int day = field(6, 2);
  const int hour = field(8, 2);
  const int minute = field(10, 2);
  const int second = field(12, 2);
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) {
    return -1;
  }
  if (year < kTimeStampFirstYear) return -1;
  const int64_t total = calendar_to_seconds(year, month, day, hour, minute, second);
  if (total < 0 || total > kTimeStampLastSecond) return -1;
  seconds = static_cast<uint32_t>(total);
  return 0;
}

int cmdline_parse_track_list(CommandLineSession& r, std::string* error_text) {
  auto error = [&](const char* text) {
    if (error_text) *error_text = text;
    return -1;
  };
  r.track_list.fill(-1);
  size_t stored = 0;
  size_t pos = 0;
  const std::string& text = r.value;
  while (pos <= text.size() && stored < r.track_list.size()) {
    // One element: blanks, digits, blanks, then a comma or the end.
    while (pos < text.size() && is_blank(text[pos])) ++pos;
    int64_t number = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      number = number * 10 + (text[pos] - '0');
      if (number > std::numeric_limits<int32_t>::max()) return error("Bad TRACK value");
      ++pos;
    }
    while (pos < text.size() && is_blank(text[pos])) ++pos;
    if (pos < text.size() && text[pos] != ',') return error("Bad TRACK value");
    if (text.empty()) break;
    r.track_list[stored++] = static_cast<int32_t>(number);
    ++pos;  // past the comma, or past the end
  }
  if (stored == 0) return error("Missing TRACK list");
  return 0;
}

}  // namespace kestrix
