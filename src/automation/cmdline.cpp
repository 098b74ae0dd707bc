#include "automation/cmdline.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <new>
#include <system_error>

#include "automation/cmdline_text.h"
#include "core/messages.h"
#include "core/program_state.h"
#include "core/text_parse.h"
#include "core/timebase.h"
#include "platform/notify_socket.h"

namespace kestrix {

uint32_t SendLogInterval = 0;

CommandLineHooks& cmdline_hooks() {
  static CommandLineHooks hooks;
  return hooks;
}

using namespace cmdline_detail;

namespace {

// A command line that cannot be parsed asks for a run that cannot be
// carried out: the calling program learns it from exit code 1.
int end_unparsed() {
  ExitCode = 1;
  cmdline_free();
  return -1;
}

// Shows the text while the record is still published (so /WIN=0 keeps it
// silent), then discards the record.
int fail_and_free(const std::string& text) {
  fail(text);
  return end_unparsed();
}

// A new record with its defaults, published as CommandLine; nullptr after
// the message when memory ran out.
CommandLineSession* new_record() {
  try {
    CommandLine = std::make_unique<CommandLineSession>();
  } catch (const std::bad_alloc&) {
    fail("Memory allocation error");
    ExitCode = 1;
    return nullptr;
  }
  return CommandLine.get();
}

// The whole text is one track-log file name.
int parse_file_name_form(CommandLineSession& r, std::string_view name) {
  r.value.assign(name);
  if (cmdline_value_to_path(r) != 0) return fail_and_free("Too long file name");
  r.value.clear();
  r.action = CMD_ACTION_LOGFILE;
  r.gps_type = CMD_GPS_GARMIN;
  return 0;
}

// ---- Instruments by action ----

constexpr const char* kRefusals[kCommandLineColumnCount] = {
    "Unsupported GPS for IGC track log download", "Unsupported GPS for track log download",
    "Unsupported GPS for flightlist download",    "Unsupported GPS for waypoint download",
    "Unsupported GPS for waypoint upload",        "Unsupported GPS for CTR upload",
    "Unsupported GPS for username upload"};

// A conversion run inside the parse, which then ends the program: exit code
// 1 when it was not carried out (or is not available in this version).
int run_conversion(CommandLineSession& r, const std::function<int(CommandLineSession&)>& run) {
  if (!run || run(r) != 0) ExitCode = 1;
  cmdline_free();
  return -1;
}

}  // namespace

void cmdline_free() {
  CommandLine.reset();
}

// ---- Instruments by action ----

std::optional<CommandLineColumn> cmdline_action_column(CommandLineAction action) {
  switch (action) {
    case CMD_ACTION_IGC_LOG:
      return CMD_COLUMN_IGC_LOG;
    case CMD_ACTION_KML_LOG:
    case CMD_ACTION_OZI_LOG:
    case CMD_ACTION_MPS_LOG:
    case CMD_ACTION_COMP_LOG:
      return CMD_COLUMN_TRACK_LOG;
    case CMD_ACTION_FLIGHTLIST:
      return CMD_COLUMN_FLIGHTLIST;
    case CMD_ACTION_RD_WPT:
    case CMD_ACTION_RD_GEO_WPT:
      return CMD_COLUMN_RD_WPT;
    case CMD_ACTION_WR_WPT:
    case CMD_ACTION_WR_WPT2:
      return CMD_COLUMN_WR_WPT;
    case CMD_ACTION_WR_CTR:
      return CMD_COLUMN_WR_CTR;
    case CMD_ACTION_USERNAME:
      return CMD_COLUMN_USERNAME;
    default:
      return std::nullopt;
  }
}

std::optional<CommandLineInstrument> cmdline_instrument_for(CommandLineGpsType type,
                                                            CommandLineColumn column, bool use_usb,
                                                            std::string* refusal) {
  auto refuse = [&](const char* text) -> std::optional<CommandLineInstrument> {
    if (refusal) *refusal = text;
    return std::nullopt;
  };
  const Instrument* row = instrument_by_gps_type(type);
  if (row == nullptr || column < 0 || column >= kCommandLineColumnCount) {
    return refuse("Bad GPS type");
  }
  const bool usb_column = column != CMD_COLUMN_FLIGHTLIST && column != CMD_COLUMN_USERNAME;
  if (use_usb && usb_column) {
    if (!row->garmin_usb) return refuse("USB is not supported");
    return CommandLineInstrument{PROTOCOL_GARMIN_USB, 0};
  }
  if (!row->offers(column)) return refuse(kRefusals[column]);
  return CommandLineInstrument{row->protocol, row->variant[column]};
}

std::optional<CommandLineInstrument> cmdline_instrument_for_session(const CommandLineSession& r,
                                                                    std::string* refusal) {
  const auto column = cmdline_action_column(r.action);
  if (!column) return std::nullopt;
  return cmdline_instrument_for(r.gps_type, *column, r.use_usb != 0, refusal);
}

std::optional<std::string> cmdline_notify_socket_path(const std::string& class_name) {
  std::string path = notify_socket_path(class_name);
  if (path.empty()) return std::nullopt;
  return path;
}

// ---- The parse ----

int cmdline_parse(const char* text) {
  if (!text) return 0;
  return cmdline_parse(std::string_view(text));
}

int cmdline_parse(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  if (text.empty()) return 0;
  CommandLineSession* record = new_record();
  if (!record) return -1;
  CommandLineSession& r = *record;

  if (text.front() == '"') {
    const size_t close = text.find('"', 1);
    if (close == std::string_view::npos) {
      return fail_and_free("Bad double apostrophe (\") balance");
    }
    text = text.substr(1, close - 1);
  }
  if (text.empty() || text.front() != '/') return parse_file_name_form(r, text);

  for (size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : '\0';
    const int result = cmdline_tokenize_char(r, c);
    if (result == 1 || result == 2) {
      if (cmdline_apply_option(r) != 0) return end_unparsed();
      if (result == 2) --i;  // the character after a closing quote is read again
    } else if (result < 0) {
      if (c == '\0' && r.token_state == 3) {
        return fail_and_free("Bad double apostrophe (\") balance");
      }
      return fail_and_free("Error at position " + std::to_string(i + 1));
    }
  }
  r.key.clear();
  r.value.clear();

  const CommandLineHooks& hooks = cmdline_hooks();
  if (r.action == CMD_ACTION_COMP_LOG && hooks.pilot_count && hooks.pilot_count() > 0) {
    CompetitionMode = 1;
    CompetitionSpecial = r.comp_special ? 1 : 0;
  }

  std::string refusal;
  if (!cmdline_instrument_for_session(r, &refusal) && !refusal.empty()) {
    return fail_and_free(refusal);
  }
  switch (r.action) {
    case CMD_ACTION_FLIGHTLIST:
      if (r.notify_file.empty() && !r.notify_window) {
        return fail_and_free("Missing notify window for flightlist download");
      }
      return 0;
    case CMD_ACTION_IGC2KML:
      return run_conversion(r, hooks.run_igc2kml);
    case CMD_ACTION_DAT2KML:
      return run_conversion(r, hooks.run_dat2kml);
    case CMD_ACTION_KML2IGC:
      if (!hooks.run_kml2igc) return run_conversion(r, hooks.run_kml2igc);
      ExitCode = hooks.run_kml2igc(r);
      cmdline_free();
      return -1;
    case CMD_ACTION_WPTSRC:
      if (r.file_name.empty() || r.dest_file_name.empty()) {
        return fail_and_free("Missing file name(s) for waypoint file conversion");
      }
      return run_conversion(r, hooks.run_wptsrc);
    default:
      return 0;
  }
}

// ---- The program's arguments ----

int cmdline_parse_arguments(int argc, const char* const* argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i] ? argv[i] : "");
  if (arguments.size() == 1 && !arguments[0].empty()) {
    std::error_code error;
    if (std::filesystem::is_regular_file(arguments[0], error)) {
      CommandLineSession* record = new_record();
      if (!record) return -1;
      return parse_file_name_form(*record, arguments[0]);
    }
  }
  return cmdline_parse(cmdline_text_from_arguments(arguments));
}

}  // namespace kestrix
