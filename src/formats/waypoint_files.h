// Waypoint files: the recognition of a waypoint file's format from its
// content, and the readers and writers of the six text formats (CompeGPS,
// SeeYou .cup, "$FormatGEO", "$FormatUTM", OziExplorer .wpt and WinPilot
// .dat). GPX and KML files are recognised here and read by formats/gpx.h and
// formats/kml_read.h; MapSource files by formats/mapsource.h.
//
// The readers are pure: text in, waypoints and an error (caption, text and
// line) out. `waypoint_file_read` is the wrapper the commands call: it shows
// the error box and asks the ID question of dialog 128.
//
// Texts are UTF-8 inside the program. A file whose text is not valid UTF-8 is
// read as Windows-1252. CompeGPS, OziExplorer and WinPilot files are written
// in Latin-1 (their peers read 8-bit text; a character beyond it becomes
// '?'); SeeYou, $FormatGEO and $FormatUTM files are written in UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_dialogs.h"
#include "core/messages.h"
#include "core/records.h"
#include "formats/format_read.h"

namespace kestrix {

// ---- The ID question (dialog 128 "Modify waypoint ID") ----

enum ModifyWaypointIdAnswer : int {
  MODIFY_ID_CANCEL = 0,      // "&Cancel", or the dialog closed
  MODIFY_ID_SKIP = 1,        // "&No (skip)"
  MODIFY_ID_YES_TO_ALL = 2,  // "Yes to &All"
  MODIFY_ID_YES = 3,         // "&Yes"
};

inline constexpr const char* kModifyWaypointIdTitle = "Modify waypoint ID";
inline constexpr const char* kModifyWaypointIdText = "Modify (-> uppercase or truncate) this ID ?";

// Dialog 128 for the bridge: shows the offending ID text.
struct ModifyWaypointIdRequest {
  using Answer = int;
  WindowHandle owner = nullptr;
  std::string id;
  Answer cancelled() const { return MODIFY_ID_CANCEL; }
};

// Asks whether an ID text that needs converting may be converted. An empty
// function means the reading is not interactive.
using WaypointIdQuestion = std::function<int(const std::string& id_text)>;

// The ID rules of the $FormatGEO, $FormatUTM, OziExplorer, KML and GPX
// readers: an ID is taken as it is when it is valid; one that would need
// converting is converted after Yes (or, after Yes to All, always).
class WaypointIdConverter {
 public:
  enum Result { kTaken, kSkip, kBad, kCancelled };
  explicit WaypointIdConverter(WaypointIdQuestion question) : question_(std::move(question)) {}
  // kTaken with `id` set; kSkip (No); kBad (empty, or not interactive);
  // kCancelled (Cancel).
  Result take(std::string_view text, std::string& id);
  // The XML readers' form: 1 taken; 0 skip this element; -1 stop, with
  // "Bad ID for waypoint %d" in `error` (nothing after Cancel, `cancelled` set).
  int take_numbered(std::string_view text, std::string& id, int number, std::string& error,
                    bool& cancelled);

 private:
  WaypointIdQuestion question_;
  bool convert_all_ = false;
};

// ---- Errors ----

struct WaypointReadError {
  std::string caption;  // the box caption
  std::string text;     // the box text
  int line = 0;         // the line of "Bad line %d", 0 otherwise
  bool system = false;  // a system error box (text is the operation, caption the errno text)
};

inline constexpr const char* kDecodingWaypointFile = "Decoding waypoint file";
inline constexpr const char* kDecodingCompeGps = "Decoding CompeGPS file";
inline constexpr const char* kDecodingSeeYou = "Decoding SeeYou file";
inline constexpr const char* kDecodingWinPilot = "Decoding WinPilot file";
inline constexpr const char* kNoWaypointsFound = "No waypoints found";
inline constexpr const char* kParsingWaypointFile = "Parsing waypoint file";

// ---- Text helpers ----

// The next line of a text: leading blanks skipped, ended by the first CR or
// LF; the whole run of CR and LF behind it is passed over, so empty lines
// vanish. Returns false at the end of the text (a NUL ends it too).
bool waypoint_text_next_line(std::string_view& text, std::string_view& line);
// Leading blanks skipped, cut at the next comma: returns the text behind the
// comma, or nullopt when there is no comma (the field is then the rest).
std::optional<std::string_view> waypoint_text_next_field(std::string_view text,
                                                         std::string_view& field);
// Leading blanks skipped, cut at the next blank.
std::optional<std::string_view> waypoint_text_next_token(std::string_view text,
                                                         std::string_view& token);
// WinPilot "dd:mm:ssH" or "dd:mm.mmmH". 0 / -1.
int winpilot_parse_lat_lon(std::string_view text, int latitude, double& radians);
// WinPilot altitude "123", "123M", "400F" (feet). 0 / -1.
int winpilot_parse_altitude(std::string_view text, int32_t& metres);

// ---- Readers ----
// Each gives the waypoints (none when the file held none) or the failure
// ("Bad line %d" with its line). Every waypoint gets the current time
// (timestamp_now) unless the file gives one. The box captions of the
// failures are the kDecoding... texts above.

WaypointRead compegps_parse_waypoints(std::string_view text);
WaypointRead seeyou_parse_waypoints(std::string_view text);
WaypointRead formatgeo_parse_waypoints(std::string_view text, const WaypointIdQuestion& question);
WaypointRead formatutm_parse_waypoints(std::string_view text, const WaypointIdQuestion& question);
WaypointRead ozi_parse_waypoints(std::string_view text, const WaypointIdQuestion& question);
WaypointRead winpilot_parse_waypoints(std::string_view text);

// The format recognition of a whole file (bytes as read). Returns the count;
// 0 with `error` "No waypoints found"; -1 after a reader's error (in
// `error`); -3 (an XML text whose first tag is not "?xml") and -4 (an XML
// text without a second tag), both without an error text.
int waypoint_file_decode(std::string_view bytes, WaypointArray& out,
                         const WaypointIdQuestion& question, WaypointReadError& error);

// The commands' reader: waypoint_file_decode with the error shown in a box
// and, when `interactive` is set (and a person can answer), dialog 128 asked.
int waypoint_file_read(WindowHandle owner, std::string_view bytes, WaypointArray& out,
                       int interactive);

// Reads a waypoint file whole with the waypoint commands' boxes ("Error
// opening waypoint file", "File is empty" with `empty_caption`, "Waypoint file
// read error"); false after a box.
inline constexpr const char* kReadingWaypointFile = "Reading waypoint file";
bool waypoint_file_load(WindowHandle owner, const std::string& path, const char* empty_caption,
                        std::string& bytes);

// Shows a reader's error as its box.
void waypoint_read_error_show(WindowHandle owner, const WaypointReadError& error);

// ---- Writers ----
// The whole file text (bytes as written, in the format's encoding); `now` is
// the time of writing where the format records it.

std::string compegps_waypoint_text(std::span<const Waypoint> waypoints, uint32_t now);
std::string seeyou_waypoint_text(std::span<const Waypoint> waypoints);
std::string formatgeo_waypoint_text(std::span<const Waypoint> waypoints);
std::string formatutm_waypoint_text(std::span<const Waypoint> waypoints);
std::string ozi_waypoint_text(std::span<const Waypoint> waypoints);
std::string winpilot_waypoint_text(std::span<const Waypoint> waypoints);

// Write into a file the caller created; 0, or -1 after the system error box
// "File write error".
int compegps_write_waypoints(WindowHandle owner, OutputFile& file,
                             std::span<const Waypoint> waypoints);
int seeyou_write_waypoints(WindowHandle owner, OutputFile& file,
                           std::span<const Waypoint> waypoints);
int formatgeo_write_waypoints(WindowHandle owner, OutputFile& file,
                              std::span<const Waypoint> waypoints);
int formatutm_write_waypoints(WindowHandle owner, OutputFile& file,
                              std::span<const Waypoint> waypoints);
int ozi_write_waypoints(WindowHandle owner, OutputFile& file, std::span<const Waypoint> waypoints);
int winpilot_write_waypoints(WindowHandle owner, OutputFile& file,
                             std::span<const Waypoint> waypoints);

// Writes `text` into the file: 0, or -1 after "File write error".
int waypoint_file_write_text(WindowHandle owner, OutputFile& file, std::string_view text);

}  // namespace kestrix
