// The command line of an unattended run: scoring software starts the program
// with one action ("/GPS=FLYMASTER /COM=1 /IGC_LOG=/srv/logs/ /WIN=0 /EXIT")
// and reads the result from the exit code.
//
// The grammar works on one text, as scoring software writes it: items of a
// slash and a key, optionally "=" and a value (keys in any case, values
// optionally in double quotes), or a single track-log file name. The
// program's arguments are first joined back into that text
// (cmdline_text_from_arguments).
//
// The record is published as CommandLine before the first item is read, so
// a /WIN=0 given early silences the boxes of every later error: scoring
// software that hides the window never gets a box it cannot close.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_line_session.h"
#include "device/instruments.h"
#include "device/job_runner.h"

namespace kestrix {

// The caption of every box the parse shows.
inline constexpr const char* kParsingCommandLine = "Parsing command line";

// Limits of the record's texts, in characters.
inline constexpr int kCommandLineKeyChars = 16;
inline constexpr int kCommandLineValueChars = 260;
inline constexpr size_t kCommandLinePathUnits = 259;  // UTF-16 units, without the terminator
inline constexpr size_t kCommandLinePortChars = 80;
inline constexpr size_t kCommandLinePilotChars = 80;
inline constexpr size_t kCommandLineIdChars = 20;
inline constexpr size_t kCommandLineFolderUnits = 260;  // COMP_DIR, UTF-16 units
inline constexpr int32_t kCommandLineMaxTimeout = 86400;

// SENDLOG: seconds between the position reports sent to the notify window
// (0: none). The notify module reads it.
extern uint32_t SendLogInterval;

// The work of later stages that the parse starts. An empty slot does
// nothing (a conversion slot) or fails without a message (the pilot-list
// reader); the program installs them all at start-up, tests install fakes.
struct CommandLineHooks {
  // The conversions that need no window; the parse returns -1 after each.
  std::function<void(CommandLineSession&)> run_igc2kml;
  std::function<void(CommandLineSession&)> run_dat2kml;
  std::function<void(CommandLineSession&)> run_kml2igc;  // sets ExitCode
  std::function<void(CommandLineSession&)> run_wptsrc;
  // COMP_FS: reads the pilot list from a UTF-8 path. 0, or -1 after the
  // reader's own message.
  std::function<int(const std::string& path)> read_pilot_list;
  // The number of pilots in the loaded pilot list.
  std::function<size_t()> pilot_count;
  // NOTIFY: whether a receiver of that name exists now. Empty: the notify
  // socket of that name (cmdline_notify_socket_path) must exist and belong
  // to this user.
  std::function<bool(const std::string& class_name)> find_notify_window;
};
CommandLineHooks& cmdline_hooks();

// The program's arguments (without the program path) as one command-line
// text: the arguments joined by one blank, a "/KEY=value" whose value holds
// a blank written as /KEY="value". Other arguments are kept as they are;
// empty ones are left out.
std::string cmdline_text_from_arguments(const std::vector<std::string>& arguments);

// The entry of the program: argv as main receives it. A single argument
// that names an existing file opens that track-log file (an absolute path
// starts with '/' as the items do); anything else goes through
// cmdline_parse with the rebuilt text. Results as cmdline_parse.
int cmdline_parse_arguments(int argc, const char* const* argv);

// Reads the command-line text (up to its first NUL; nullptr or empty: no
// command line). 0: go on, with CommandLine set or not. -1: end the program
// now with the current ExitCode; the record is then discarded.
int cmdline_parse(std::string_view text);
int cmdline_parse(const char* text);

// Feeds one character (finally the NUL). 1: an item is complete in key and
// value; 0: go on; -1: syntax error at this character.
int cmdline_tokenize_char(CommandLineSession& record, char character);

// Interprets the completed item. 0, or -1 after its message (caption
// kParsingCommandLine).
int cmdline_apply_option(CommandLineSession& record);

// value into file_name. 0, or -1 (nothing changed) when it does not fit in
// kCommandLinePathUnits.
int cmdline_value_to_path(CommandLineSession& record);

// "YYYYMMDDhhmmss", exactly 14 digits, as TimeStamp seconds, without any
// time-zone shift. The day is not compared with the length of the month
// (20230230 is 2 March). 0 / -1.
int parse_compact_date_time(std::string_view text, uint32_t& seconds);

// TRACK: the numbers of value into track_list. 0, or -1 with the reason in
// *error_text ("Bad TRACK value", "Missing TRACK list").
int cmdline_parse_track_list(CommandLineSession& record, std::string* error_text = nullptr);

// Frees the record; CommandLine becomes null.
void cmdline_free();

// What a job is started with: the protocol type and the variant (a baud
// rate or a model, by family).
struct CommandLineInstrument {
  ProtocolType protocol = PROTOCOL_GARMIN_SERIAL;
  int32_t variant = 0;
  bool operator==(const CommandLineInstrument&) const = default;
};

// The column of an action; nullopt for the actions that need no instrument.
std::optional<CommandLineColumn> cmdline_action_column(CommandLineAction action);

// The instrument for the type and the action's column, honouring USB; nullopt
// with the refusal text in *refusal.
std::optional<CommandLineInstrument> cmdline_instrument_for(CommandLineGpsType type,
                                                            CommandLineColumn column, bool use_usb,
                                                            std::string* refusal = nullptr);

// The instrument for the record's action, type and USB flag. nullopt for an
// action that needs none (refusal left empty) or a refused combination
// (refusal set).
std::optional<CommandLineInstrument> cmdline_instrument_for_session(
    const CommandLineSession& record, std::string* refusal = nullptr);

// The socket a receiver called class_name listens on: in
// $XDG_RUNTIME_DIR/kestrix-notify/, else /tmp/kestrix-notify-UID/. nullopt
// for a name that cannot be one file of that folder.
std::optional<std::string> cmdline_notify_socket_path(const std::string& class_name);

}  // namespace kestrix
