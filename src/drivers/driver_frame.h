// The course every instrument driver's worker follows, and the pieces they
// share: the product-data loop, read windows that poll the abort request,
// the join of several downloaded tracks, the instrument's raw IGC text, the
// competition check, the track result words and the end of the job.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/geodesy.h"
#include "core/records.h"
#include "device/job_runner.h"

namespace kestrix {

// ---- Product-data loop -----------------------------------------------------

// N: the command line's TIMEOUT when one runs and the value is at least 1,
// otherwise `default_attempts` (30; 10 for some families).
int product_data_attempt_limit(int default_attempts = 30);

// The attempts of the loop for a limit N: ceil(N/2) attempts; the number
// each one shows in "Requesting product info (%)" (N/2, then one less each time).
struct ProductDataAttempts {
  int attempts = 0;
  std::vector<int> shown;
};
ProductDataAttempts product_data_attempts(int limit);

enum class ReplyState {
  kValid,      // the instrument answered; the loop ends with success
  kNone,       // no valid answer in the window: next attempt
  kPortError,  // the reply reader has shown its box: the job ends
  kAborted,    // the abort request was seen ("Transfer aborted" is shown)
};

struct ProductDataLoop {
  uint32_t baud_rate = 9600;
  bool xon_xoff = false;
  bool open_port = true;  // false when the driver has opened the port itself
  int default_attempts = 30;
  int window_ms = 2000;    // the answer window of one attempt
  int pause_after_ms = 0;  // the family's pause after success
  // No box when the attempts run out (a caller that tries another request next).
  bool quiet_when_exhausted = false;
  // Sends the request of one attempt: 0, or -1 after its own box.
  std::function<int(GpsJob&)> send_request;
  // Reads the reply within the window.
  std::function<ReplyState(GpsJob&, int window_ms)> read_reply;
  // Fills the instrument texts and shows the Product line after a valid reply.
  std::function<void(GpsJob&)> on_success;
};

// Opens the port, then asks until a valid reply or the attempts run out:
// 0 on success ("Product data read"), -1 otherwise ("No valid response from
// GPS", caption "Get GPS product data", or the message of the failure).
int driver_product_data_loop(GpsJob& job, const ProductDataLoop& loop);

// Sets the three instrument texts, each cut to its length on a character boundary.
void driver_set_instrument(GpsJob& job, std::string_view model, std::string_view identity,
                           std::string_view product_line);

// ---- Reading ----------------------------------------------------------------

enum class WindowKind {
  kAnswer,     // counts from the request; bytes do not extend it
  kSilence,    // restarts with every read that brought bytes
  kFirstByte,  // first_byte_ms for the first byte, then a silence window
};

struct ReadWindow {
  WindowKind kind = WindowKind::kAnswer;
  int window_ms = 2000;
  int first_byte_ms = 0;  // kFirstByte only
  size_t chunk = 200;     // bytes per read (the driver's buffer size)
  // Drop received 0x11 and 0x13 from parsing (they still reach the debug buffer).
  bool drop_flow_control_bytes = false;
};

enum class ReadEnd {
  kStopped,      // on_byte asked to stop (a complete reply, the end of data)
  kWindowEnded,  // the window passed
  kAborted,      // the abort request was seen; "Transfer aborted" is shown
  kPortError,    // the port failed; the caller shows its stage's read error
};

// The reply state of a product-data read that ended as `end`, where a stop
// means a valid reply: a port failure shows "COM port read error" (caption
// "Reading product data").
ReplyState driver_product_reply_state(GpsJob& job, ReadEnd end);

// Reads until `on_byte` returns true, the window ends, an abort or a port
// failure. Every received byte goes to the debug buffer before it is parsed.
// The abort request is polled before every read (at most 50 ms apart).
ReadEnd driver_read_loop(GpsJob& job, const ReadWindow& window,
                         const std::function<bool(uint8_t)>& on_byte);

// The silence window of a read whose protocol names none.
inline constexpr int kDefaultSilenceWindowMs = 10000;

// Polls the abort request: when it is set, shows "Transfer aborted" on the
// Status line and returns true.
bool driver_abort_poll(GpsJob& job);

// Shows the stage's box and returns -1 (for `return driver_fail(...)`).
int driver_fail(GpsJob& job, std::string_view text, std::string_view caption);

// ---- Joining several downloaded tracks --------------------------------------

inline constexpr uint32_t kTrackJoinMaxGapSeconds = 3600;

enum class OverlapText {
  kTimes,      // "Overlapping tracks (%08X,%08X)(%08X,%08X)"
  kStartStop,  // "Overlapping track start/stop times"
};

// Joins tracks in time order, one at a time, as they are downloaded. A track
// may follow or precede what is joined so far, never overlap it, and leave a
// gap of at most 3600 s; the later part's first point no longer starts a
// segment. A track without points adds nothing.
class TrackJoiner {
 public:
  explicit TrackJoiner(OverlapText overlap_text = OverlapText::kTimes)
      : overlap_text_(overlap_text) {}
  // 0, or -1 with error() holding the message.
  int add(TrackLog&& track);
  const std::string& error() const { return error_; }
  size_t parts() const { return parts_; }
  TrackLog take() { return std::move(joined_); }
  const TrackLog& joined() const { return joined_; }

 private:
  OverlapText overlap_text_;
  TrackLog joined_;
  size_t parts_ = 0;
  std::string error_;
};

inline constexpr const char* kReadTrackLogCaption = "Read GPS track log";

// ---- The instrument's raw IGC text --------------------------------------------

// Collects received IGC text (grows as it needs) and the facts of its A and
// first B record.
class RawIgcBuffer {
 public:
  void append(uint8_t byte) { text_.push_back(static_cast<char>(byte)); }
  void append(std::string_view text) { text_.append(text); }
  const std::string& text() const { return text_; }
  void clear() { text_.clear(); }
  // Moves the text into the job for the GUI thread, when exactly one track
  // was chosen and the download succeeded; otherwise drops it (a joined
  // download is saved through the IGC writer). The maker and serial come
  // from the A record ("AXXXSSS..."), the first time from the first B record
  // on the date of the HFDTE line when there is one.
  void keep_in_job(GpsJob& job, int chosen_tracks, bool succeeded);

 private:
  std::string text_;
};

// ---- Progress texts -------------------------------------------------------------

// The Status line of a track download, called with the number of points
// stored so far: "Receiving track log" at the first point, and at 101, 201,
// ... "Track position %" or, when the track list gave the expected duration
// and a time-remaining estimate is installed, "Track position % (%m %s)".
void driver_track_progress(GpsJob& job, int point_count);
// "% points received" / "% waypoints received" at the end.
void driver_points_received(GpsJob& job, int total);
void driver_waypoints_received(GpsJob& job, int total);

// The estimate of the seconds a download still needs (negative: unknown),
// from the job's progress fields; installed by the track choice module.
using DownloadTimeRemaining = int (*)(const GpsJob& job);
void driver_install_download_time_remaining(DownloadTimeRemaining estimate);
// The installed estimate for the job; negative when it is unknown or none is installed.
int driver_download_time_remaining(const GpsJob& job);

// ---- Progress for the caller ------------------------------------------------------

// What the layers above the drivers do with a transfer's progress (the
// command line's notify window) and with the waypoints read for the
// competition check. They install these at start-up; a missing one does
// nothing. Every driver reports through the functions below.
struct DriverNotifyHooks {
  void (*text)(std::string_view text) = nullptr;
  // Rate-limited by the receiver (SENDLOG).
  void (*position)(const TrackPoint& point) = nullptr;
  void (*waypoint_count)(int count) = nullptr;
  void (*pilot_id_from_waypoint)(GpsJob& job, const std::string& id,
                                 const GeoRad& position) = nullptr;
};
void driver_install_notify_hooks(const DriverNotifyHooks& hooks);

void driver_notify_text(std::string_view text);
// A track point as it arrives ("Pos=..." at the SENDLOG rate).
void driver_notify_position(const TrackPoint& point);
// "Progress n/count" after every fifth point of a track download.
void driver_notify_track_progress(int n, int count);
void driver_notify_waypoint_count(int count);
// A waypoint read in competition-check mode, for the pilot-ID check.
void driver_notify_pilot_id(GpsJob& job, const std::string& id, const GeoRad& position);

// ---- Track choice ---------------------------------------------------------------

bool track_selected(const GpsJob& job, int index);
void track_select(GpsJob& job, int index, bool selected = true);
int track_selected_count(const GpsJob& job);

// ---- Competition check before a track download -------------------------------------

enum class CompetitionCheck {
  kReadWaypoints,  // read the instrument's waypoints in check mode
  kNone,           // both IDs -1, nothing is read
};

// Only in competition mode. kReadWaypoints runs `read_waypoints_check_mode`
// (which hands each waypoint to the pilot-ID check and keeps no list); on
// success the job carries the IDs (each -1 when negative) for the GUI thread,
// on failure its value ends the job. Returns 0 or that failure.
int driver_competition_check(GpsJob& job, CompetitionCheck check,
                             const std::function<int(GpsJob&)>& read_waypoints_check_mode);

// ---- Result words and the end of the job -----------------------------------------

struct TrackResultWords {
  int32_t track_source = TRACK_SOURCE_NONE;
  int32_t times_utc = 0;
  int32_t signature_state = 0;
  int32_t has_pressure_altitude = 0;
};

// The end of every worker: with a completion callback, stores `result` (and,
// for a track download, the result words, also on failure), calls the
// callback on this thread and releases the job; without one, releases the
// job and clears GpsDriverBusy (if it is still this job's).
void driver_finish(GpsJob& job, int result, const std::optional<TrackResultWords>& words = {});

// "<code> Format error <n>": a parser's negative result shown as a positive
// number after the stage's code, as in "E206 Format error 3".
std::string driver_format_error_text(std::string_view code, int parser_result);

// Texts shared by every driver.
inline constexpr const char* kNoValidResponse = "No valid response from GPS";
inline constexpr const char* kGetProductDataCaption = "Get GPS product data";
inline constexpr const char* kRequestingProductInfo = "Requesting product info (%)";
inline constexpr const char* kProductDataRead = "Product data read";
inline constexpr const char* kComPortWriteError = "COM port write error";
inline constexpr const char* kComPortReadError = "COM port read error";
inline constexpr const char* kRequestingProductDataCaption = "Requesting GPS product data";
inline constexpr const char* kReadingProductDataCaption = "Reading product data";

}  // namespace kestrix
