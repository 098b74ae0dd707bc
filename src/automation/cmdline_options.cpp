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

// What a key does with its value.
enum class Shape {
  kFlag,        // sets `flag` to 1
  kActionFile,  // the value is the action's file: `action`, and `missing` when empty
  kAction,      // sets `action`; no value
  kUnsigned,    // an unsigned number into `number` ("Bad <key> value")
  kSigned,      // a signed number into `number` ("Bad <key> value")
  kOwn,         // `apply` does it
};

struct OptionRow {
  const char* key;
  ValueKind kind;
  Shape shape;
  int32_t CommandLineSession::*field = nullptr;  // kFlag, kUnsigned, kSigned
  CommandLineAction action = CMD_ACTION_NONE;    // kActionFile, kAction
  const char* missing = nullptr;                 // kActionFile
  OptionHandler apply = nullptr;                 // kOwn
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
  if (utf8_character_count(r.value) > limit) return fail("Too long " + r.key + " value");
  field = r.value;
  return 0;
}

int apply_com(CommandLineSession& r) {
  if (!r.value.empty() && r.value.front() == '/') {
    // A device path, used as it is.
    if (utf8_character_count(r.value) > kCommandLinePortChars) return fail("Too long COM value");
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

int apply_gps(CommandLineSession& r) {
  const Instrument* row = instrument_by_gps_name(upper_ascii(r.value));
  if (row == nullptr) return fail("Bad GPS type");
  r.gps_type = static_cast<CommandLineGpsType>(row->gps_type);
  return 0;
}

int apply_pilot(CommandLineSession& r) {
  if (r.value.empty()) return 0;
  return take_text(r, r.pilot_name, kCommandLinePilotChars);
}

int apply_id(CommandLineSession& r) {
  if (r.value.empty()) return 0;
  return take_text(r, r.id_text, kCommandLineIdChars);
}

int apply_win(CommandLineSession& r) {
  static constexpr std::array<int32_t, 3> kShowModes = {0, 6, 5};
  if (r.value.size() != 1 || r.value[0] < '0' || r.value[0] > '2') return fail("Bad window size");
  r.show_mode = kShowModes[static_cast<size_t>(r.value[0] - '0')];
  return 0;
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
  // The reader shows its own message when it fails; the run it was given
  // for cannot be carried out.
  if (!reader || reader(r.value) != 0) {
    ExitCode = 1;
    return -1;
  }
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

int apply_session(CommandLineSession& r) {
  if (r.value.empty()) return fail("Missing session number");
  const auto number = parse_digits(r.value, std::numeric_limits<uint32_t>::max());
  if (!number) return fail("Bad session number");
  r.session = static_cast<uint32_t>(*number);
  r.session_given = 1;
  return 0;
}

int apply_sendlog(CommandLineSession& r) {
  int32_t seconds = 0;
  if (parse_unsigned_int(r.value, seconds) != 0) return fail("Bad SENDLOG value");
  SendLogInterval = static_cast<uint32_t>(seconds);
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

int apply_track(CommandLineSession& r) {
  std::string error;
  if (cmdline_parse_track_list(r, &error) != 0) return fail(error);
  return 0;
}

int apply_wptdest(CommandLineSession& r) {
  return take_file(r, r.dest_file_name, "Missing wpt. destination file name");
}

constexpr OptionRow flag(const char* key, int32_t CommandLineSession::*field) {
  return {key, ValueKind::kNone, Shape::kFlag, field};
}
constexpr OptionRow action_file(const char* key, CommandLineAction action, const char* missing) {
  return {key, ValueKind::kFile, Shape::kActionFile, nullptr, action, missing};
}
constexpr OptionRow number(const char* key, Shape shape, int32_t CommandLineSession::*field) {
  return {key, ValueKind::kText, shape, field};
}
constexpr OptionRow own(const char* key, ValueKind kind, OptionHandler apply) {
  return {key, kind, Shape::kOwn, nullptr, CMD_ACTION_NONE, nullptr, apply};
}

constexpr const char* kMissingLog = "Missing log file name";
constexpr const char* kMissingWpt = "Missing wpt file name";

constexpr OptionRow kOptions[] = {
    own("COM", ValueKind::kText, apply_com),
    flag("USB", &CommandLineSession::use_usb),
    own("GPS", ValueKind::kText, apply_gps),
    action_file("KML_LOG", CMD_ACTION_KML_LOG, kMissingLog),
    action_file("OZI_LOG", CMD_ACTION_OZI_LOG, kMissingLog),
    action_file("RD_LOG", CMD_ACTION_OZI_LOG, kMissingLog),
    action_file("MPS_LOG", CMD_ACTION_MPS_LOG, kMissingLog),
    action_file("IGC_LOG", CMD_ACTION_IGC_LOG, "Missing log file directory name"),
    own("PILOT", ValueKind::kText, apply_pilot),
    own("ID", ValueKind::kText, apply_id),
    action_file("RD_WPT", CMD_ACTION_RD_WPT, kMissingWpt),
    action_file("RD_GEO_WPT", CMD_ACTION_RD_GEO_WPT, kMissingWpt),
    action_file("WR_WPT", CMD_ACTION_WR_WPT, kMissingWpt),
    action_file("WR_WPT2", CMD_ACTION_WR_WPT2, kMissingWpt),
    action_file("WR_CTR", CMD_ACTION_WR_CTR, "Missing CTR file name"),
    flag("EXIT", &CommandLineSession::exit_when_done),
    flag("OVERWRITE", &CommandLineSession::overwrite),
    own("WIN", ValueKind::kText, apply_win),
    action_file("CHKKML", CMD_ACTION_CHKKML, "Missing file name"),
    action_file("IGC2KML", CMD_ACTION_IGC2KML, "Missing IGC/KML file name"),
    action_file("DAT2KML", CMD_ACTION_DAT2KML, "Missing DAT/KML file name"),
    action_file("KML2IGC", CMD_ACTION_KML2IGC, "Missing KML/IGC file name"),
    action_file("LOGFILE", CMD_ACTION_LOGFILE, "Missing track log file name"),
    own("COMP_LOG", ValueKind::kText, apply_comp_log),
    flag("COMP_SPECIAL", &CommandLineSession::comp_special),
    own("COMP_DIR", ValueKind::kFile, apply_comp_dir),
    own("COMP_FS", ValueKind::kFile, apply_comp_fs),
    number("COMPID", Shape::kUnsigned, &CommandLineSession::comp_id),
    number("CIVLID", Shape::kUnsigned, &CommandLineSession::civl_id),
    own("FILTER", ValueKind::kText, apply_filter),
    own("FILTEREND", ValueKind::kText, apply_filterend),
    own("NOTIFY", ValueKind::kText, apply_notify),
    flag("NOSPLIT", &CommandLineSession::no_split),
    own("SESSION", ValueKind::kText, apply_session),
    flag("NOCHECK", &CommandLineSession::no_check),
    flag("PWROFF", &CommandLineSession::power_off),
    own("SENDLOG", ValueKind::kText, apply_sendlog),
    number("POSX", Shape::kSigned, &CommandLineSession::window_x),
    number("POSY", Shape::kSigned, &CommandLineSession::window_y),
    own("USERNAME", ValueKind::kText, apply_username),
    own("TIMEOUT", ValueKind::kText, apply_timeout),
    flag("NOLOOPOPT", &CommandLineSession::no_loop_opt),
    {"FLIGHTLIST", ValueKind::kNone, Shape::kAction, nullptr, CMD_ACTION_FLIGHTLIST},
    own("TRACK", ValueKind::kText, apply_track),
    action_file("WPTSRC", CMD_ACTION_WPTSRC, "Missing wpt. source file name"),
    own("WPTDEST", ValueKind::kFile, apply_wptdest),
};

// Applies a row of a shape other than kOwn.
int apply_row(const OptionRow& row, CommandLineSession& r) {
  int32_t number = 0;
  switch (row.shape) {
    case Shape::kFlag:
      r.*row.field = 1;
      return 0;
    case Shape::kActionFile:
      return take_action_file(r, row.action, row.missing);
    case Shape::kAction:
      r.action = row.action;
      return 0;
    case Shape::kUnsigned:
      if (parse_unsigned_int(r.value, number) != 0) return fail("Bad " + r.key + " value");
      r.*row.field = number;
      return 0;
    case Shape::kSigned:
      if (parse_signed_int(r.value, number) != 0) return fail("Bad " + r.key + " value");
      r.*row.field = number;
      return 0;
    case Shape::kOwn:
      return row.apply(r);
  }
  return -1;
}

}  // namespace

// ---- Options ----

int cmdline_apply_option(CommandLineSession& r) {
  for (const OptionRow& row : kOptions) {
    if (r.key != row.key) continue;
    if (row.kind != ValueKind::kNone && r.value_too_long) {
      return fail(row.kind == ValueKind::kFile ? std::string("Too long file name")
                                               : "Too long " + r.key + " value");
    }
    return apply_row(row, r);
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
