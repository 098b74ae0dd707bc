/*
 * Holds the whole conversation with the instrument, from waking it to closing the session, for two
 * jobs: downloading one track, and reading, editing and writing the pilot data. Each step gets the
 * GpsJob and returns a negative value on failure, which makes the worker skip the remaining steps.
 * The connection has to be opened first, because it also changes the line speed on which the later
 * commands rely. Track list and chosen track travel between the steps in a DsxWork local to the
 * job, while the last pilot data outlives the job in a variable guarded by a mutex.
 */
#include "drivers/dsx/dsx_driver.h"

#include <mutex>
#include <string>

#include "core/messages.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "core/text_parse.h"
#include "core/timebase.h"
#include "core/ui_bridge.h"
#include "device/serial_port.h"
#include "drivers/driver_frame.h"
#include "drivers/igc_text_download.h"
#include "drivers/track_list.h"
#include "platform/serial_line.h"

namespace kestrix {

// Both values are loaded once per track, when dsx_read_track builds its window; a change does not
// affect a transfer already running.
std::atomic<int> DsxTrackFirstByteMs{10000};
std::atomic<int> DsxTrackSilenceMs{2000};

namespace {

constexpr int kWakeWindowMs = 2000;
constexpr int kListSilenceMs = 2000;
constexpr int kPilotSilenceMs = 1000;
constexpr size_t kReadChunk = 200;

const TrackResultWords kWordsSigned{TRACK_SOURCE_DSX, 1, 1, 1};
const TrackResultWords kWordsUnsigned{TRACK_SOURCE_DSX, 1, 0, 1};

// Guards pilot_data, which the worker procedures write and dsx_pilot_data() reads. It is held just
// for the copy, never during serial traffic or a dialog.
std::mutex pilot_data_mutex;
DsxPilotValues pilot_data;

std::string with_number(std::string_view pattern, long long a, long long b = 0) {
  return format_percent_template(pattern, a, b);
}

ReadWindow window_of(WindowKind kind, int ms, int first_byte_ms = 0) {
  ReadWindow window;
  window.kind = kind;
  window.window_ms = ms;
  window.first_byte_ms = first_byte_ms;
  window.chunk = kReadChunk;
  return window;
}

// Closes the session; what the instrument does with it is not awaited.
void end_session(GpsJob& job) {
  // The port is tested because this also runs when serial_port_open failed. The result of the
  // write is ignored: the job's outcome is already settled.
  if (job.port) port_write_text(job, kDsxEndCommand);
  gps_job_pause(job, 200);
}

}  // namespace

// Returns a copy made under the lock, so the caller can use it while another job replaces the
// original.
DsxPilotValues dsx_pilot_data() {
  std::lock_guard<std::mutex> lock(pilot_data_mutex);
  return pilot_data;
}

// ---- Connection -----------------------------------------------------------------------

int dsx_open_connection(GpsJob& job) {
  const char* caption = kDsxConnectionCaption;
  gps_job_show_product(job, "");
  if (serial_port_open(job, kDsxWakeBaudRate, false) != 0) return -1;
  // The wake command is repeated up to the attempt limit. An attempt without the expected answer
  // in its window just leads to the next one, while a port error or an abort ends the job at once.
  const ProductDataAttempts attempts = product_data_attempts(product_data_attempt_limit());
  bool awake = false;
  for (int shown : attempts.shown) {
    gps_job_show_status(job, with_number("Opening connection (%)", shown));
    if (driver_abort_poll(job)) return -1;
    if (port_write_text(job, kDsxWakeCommand) != 0) {
      return driver_fail(job, "E101 COM port write error", caption);
    }
    // A new matcher for each attempt: half an answer from the previous window must not be
    // completed by bytes of this one.
    DsxWakeMatcher matcher;
    const ReadEnd end = driver_read_loop(job, window_of(WindowKind::kAnswer, kWakeWindowMs),
                                         [&](uint8_t byte) { return matcher.feed(byte); });
    if (end == ReadEnd::kAborted) return -1;
    if (end == ReadEnd::kPortError) {
      job.read_pending.clear();
      return driver_fail(job, "E102 COM port read error", caption);
    }
    if (end == ReadEnd::kStopped) {
      awake = true;
      break;
    }
  }
  if (!awake) return driver_fail(job, kNoValidResponse, caption);
  // Bytes left over from the wake phase must not be taken for the start of a later answer.
  job.read_pending.clear();
  if (port_write_text(job, kDsxFastCommand) != 0) {
    return driver_fail(job, "E103 COM port write error", caption);
  }
  // The fast command still goes out at the wake speed, so the port may change its own speed only
  // after this pause. The purge then drops what arrived during the changeover.
  gps_job_pause(job, 200);
  if (!job.port || job.port->configure(kDsxSessionBaudRate, false) != 0 || job.port->purge() != 0) {
    return driver_fail(job, "E104 COM port speed set error", caption);
  }
  return 0;
}

// ---- Track list and choice -----------------------------------------------------------------

int dsx_read_track_list(GpsJob& job, DsxWork& work) {
  const char* caption = kDsxTrackListCaption;
  gps_job_show_status(job, "Requesting track list");
  work.list = DsxTrackList{};
  if (port_write_text(job, kDsxTrackListCommand) != 0) {
    return driver_fail(job, "E500 COM port write error", caption);
  }
  int error = 0;
  // The list has no closing mark, so silence is its normal end. The callback stops the loop just
  // for a parse error, and its code is kept in error because the loop's own result does not carry
  // it.
  const ReadEnd end =
      driver_read_loop(job, window_of(WindowKind::kSilence, kListSilenceMs), [&](uint8_t byte) {
        const int r = dsx_track_list_byte(work.list, byte);
        if (r < 0) error = r;
        return r < 0;
      });
  if (end == ReadEnd::kAborted) return -1;
  if (end == ReadEnd::kPortError) {
    job.read_pending.clear();
    return driver_fail(job, "E503 COM port read error", caption);
  }
  if (error != 0) {
    job.read_pending.clear();
    return driver_fail(job, driver_format_error_text("E505", error), caption);
  }
  const auto count = static_cast<long long>(work.list.entries.size());
  gps_job_show_status(job, with_number("% tracks in track list found", count));
  // An empty list ends the job with -1 but without a message box; the status line has already
  // shown the zero.
  return count == 0 ? -1 : 0;
}

int dsx_choose_track(GpsJob& job, DsxWork& work) {
  const auto count = static_cast<int>(work.list.entries.size());
  if (count == 0) return -1;
  int line = -1;
  if (CommandLine) {
    // Nobody answers a dialog for a command line: its first TRACK number
    // counts as a line of the list (0: the instrument's last entry).
    line = CommandLine->track_list[0] >= 0 ? CommandLine->track_list[0] : 0;
    if (line >= count) return driver_fail(job, "No track chosen", kReadTrackLogCaption);
  } else {
    DsxTrackListRequest request;
    request.title = track_list_title(PortName, job.instrument_model);
    request.owner = job.owner_window;
    for (int k = count - 1; k >= 0; --k) {
      request.lines.push_back(dsx_track_list_line(work.list.entries[static_cast<size_t>(k)]));
    }
    line = ui_ask(request);
    if (line < 0) return -1;
    if (line >= count) return driver_fail(job, "Dialog box error", "Select track");
  }
  work.chosen_track = work.list.entries[static_cast<size_t>(count - 1 - line)].number;
  return 0;
}

// ---- The track --------------------------------------------------------------------------------

int dsx_read_track(GpsJob& job, DsxWork& work) {
  const char* caption = kReadTrackLogCaption;
  gps_job_show_status(job, "Requesting track log");
  if (port_write_text(job, dsx_track_request(work.chosen_track)) != 0) {
    return driver_fail(job, "E202 COM port write error", caption);
  }
  DsxTrackReceiver receiver;
  // kMore stands for "no failure". The loop reports kStopped both for a complete track and for a
  // bad one, so this variable and receiver.ended() tell them apart afterwards.
  DsxTrackReceiver::Result failure = DsxTrackReceiver::kMore;
  size_t reported = 0;
  const ReadEnd end = driver_read_loop(
      job, window_of(WindowKind::kFirstByte, DsxTrackSilenceMs.load(), DsxTrackFirstByteMs.load()),
      [&](uint8_t byte) {
        const DsxTrackReceiver::Result r = receiver.feed(byte);
        if (r < 0) failure = r;
        if (r < 0 || r == DsxTrackReceiver::kEnded) return true;
        if (r == DsxTrackReceiver::kLineParsed) {
          igc_text_track_progress(job, receiver.igc.points, reported);
        }
        return false;
      });
  switch (end) {
    case ReadEnd::kAborted:
      return -1;
    case ReadEnd::kPortError:
      job.read_pending.clear();
      return driver_fail(job, "E203 COM port read error", caption);
    // Silence and a stop are both judged below, from the state of the receiver.
    case ReadEnd::kWindowEnded:
    case ReadEnd::kStopped:
      break;
  }
  job.read_pending.clear();
  char text[64];
  switch (failure) {
    case DsxTrackReceiver::kBadRecordType:
      std::snprintf(text, sizeof text, "E205 Bad record type (%02X)", receiver.igc.bad_byte());
      return driver_fail(job, text, caption);
    case DsxTrackReceiver::kFormatError:
      return driver_fail(job, driver_format_error_text("E206", receiver.igc.format_error()),
                         caption);
    case DsxTrackReceiver::kTooLong:
      return driver_fail(job, "E207 Too long sentence", caption);
    default:
      break;
  }
  // The instrument went quiet inside a line: the track was cut off.
  if (!receiver.ended() && receiver.igc.inside_line()) {
    return driver_fail(job, "E208 Track log transfer cut off", caption);
  }
  const TrackLog& points = receiver.igc.points;
  driver_points_received(job, static_cast<int>(points.size()));
  // Checked after the count was reported and before the A-record test, so an empty track gets no
  // A-record message.
  if (points.empty()) return -1;
  if (!receiver.igc.state.a_record_seen)
    return driver_fail(job, "Bad or missing A-record", caption);
  if (!receiver.ended()) {
    // Silence took the place of the closing line: what came is kept, but
    // the person learns that the end may be missing.
    msg_warning(job.owner_window, "Track log end (ZZZZ) not received: the track may be incomplete",
                caption);
  }
  // The text is kept only once the checks above have passed, so a cut-off or unreadable track
  // never gets this far.
  RawIgcBuffer raw;
  raw.append(receiver.raw());
  raw.keep_in_job(job, 1, true);
  const bool signed_track = receiver.igc.state.g_records > 0;
  // Must come before the move: points is a reference to the very log that the next line empties.
  job.count = static_cast<int32_t>(points.size());
  job.data = std::move(receiver.igc.points);
  if (signed_track) return 1;
  msg_warning(job.owner_window, "No G-records found", caption);
  return 0;
}

// ---- Pilot data ---------------------------------------------------------------------------------

int dsx_send_expect_line(GpsJob& job, std::string_view command, std::string& value) {
  const char* caption = kDsxUserDataCaption;
  if (port_write_text(job, command) != 0) return driver_fail(job, kComPortWriteError, caption);
  std::string collected;
  // Here the CR ends the answer, and silence before it is a failure, unlike in the track list.
  // Bytes beyond kDsxPilotValueLength are dropped, but reading goes on to the CR so that the rest
  // does not run into the next answer. A CR alone gives an empty value.
  const ReadEnd end =
      driver_read_loop(job, window_of(WindowKind::kSilence, kPilotSilenceMs), [&](uint8_t byte) {
        if (byte == '\r') return true;
        // The LF of the line before is no part of this one.
        if (byte != '\n' && collected.size() < kDsxPilotValueLength) {
          collected.push_back(static_cast<char>(byte));
        }
        return false;
      });
  switch (end) {
    case ReadEnd::kAborted:
      return -1;
    case ReadEnd::kPortError:
      job.read_pending.clear();
      return driver_fail(job, kComPortReadError, caption);
    case ReadEnd::kWindowEnded:
      return driver_fail(job, "Response timeout", caption);
    case ReadEnd::kStopped:
      break;
  }
  // The caller's value is assigned only on success; each failure above leaves it as it was.
  value = dsx_pilot_value_from_instrument(collected);
  gps_job_pause(job, 200);
  return 0;
}

int dsx_read_pilot_data(GpsJob& job, DsxPilotValues& values) {
  for (int field = 1; field <= kDsxPilotFieldCount; ++field) {
    // Fields count from 1 on the line and from 0 in the array: field 3 is requested with "E3\r"
    // and stored in read[2].
    const std::string command = "E" + std::to_string(field) + "\r";
    if (dsx_send_expect_line(job, command, values.read[static_cast<size_t>(field - 1)]) != 0) {
      return -1;
    }
  }
  // Reached only when every field was read, so a broken session leaves the previous copy whole.
  // Just the read values are replaced here; edited and telephone stay until the dialog is
  // confirmed.
  std::lock_guard<std::mutex> lock(pilot_data_mutex);
  pilot_data.read = values.read;
  return 0;
}

int dsx_write_pilot_data(GpsJob& job, const DsxPilotValues& values) {
  bool first = true;
  for (int field : dsx_pilot_fields_to_send(values)) {
    // Commands are spaced by a second. The telephone (field 0) waits even when it is the only one:
    // {2, 0} sends H2, pauses, sends C1, and {0} pauses, then sends C1.
    if (!first || field == 0) gps_job_pause(job, 1000);
    first = false;
    const std::string& value =
        field == 0 ? values.telephone : values.edited[static_cast<size_t>(field - 1)];
    gps_job_show_status(job, field == 0 ? "Sending C1" : "Sending H" + std::to_string(field));
    // No message here: the calling worker shows the write error. Fields sent before the failure
    // are not taken back.
    if (port_write_text(job, dsx_pilot_command(field, value)) != 0) return -1;
  }
  return 0;
}

// ---- The worker procedures ------------------------------------------------------------------

void dsx_download_track_log_thread(GpsJob& job) {
  driver_set_instrument(job, "DSX", "DSX", "DSX");
  gps_job_show_product(job, "DSX");
  DsxWork work;
  // This instrument keeps no pilot-ID waypoints: both IDs are -1.
  int result = driver_competition_check(job, CompetitionCheck::kNone, {});
  if (result == 0) result = dsx_open_connection(job);
  if (result == 0) gps_job_show_product(job, "DSX");
  if (result == 0) result = dsx_read_track_list(job, work);
  if (result == 0) result = dsx_choose_track(job, work);
  if (result == 0) result = dsx_read_track(job, work);
  // A failed job must not hand on any IGC text.
  if (result < 0) job.instrument_igc = {};
  end_session(job);
  // Only dsx_read_track returns a positive result, 1 for a track with G records, and that selects
  // the signed words.
  driver_finish(job, result, result > 0 ? kWordsSigned : kWordsUnsigned);
}

void dsx_write_settings_thread(GpsJob& job) {
  DsxPilotValues values;
  int result = dsx_open_connection(job);
  // The session stays open while the dialog is shown, since the values are sent over the same
  // connection afterwards.
  if (result == 0) result = dsx_read_pilot_data(job, values);
  bool written = false;
  if (result == 0) {
    DsxPilotDialogRequest request;
    request.read = values.read;
    request.owner = job.owner_window;
    const std::optional<DsxPilotEdit> edit = ui_ask(request);
    if (edit) {
      values.edited = edit->edited;
      values.telephone = edit->telephone;
      {
        // The inner block releases the lock before sending, which can take seconds. The edited
        // values are stored first, so they remain available even if the sending fails.
        std::lock_guard<std::mutex> lock(pilot_data_mutex);
        pilot_data = values;
      }
      if (dsx_write_pilot_data(job, values) == 0) {
        written = true;
      } else {
        msg_error(job.owner_window, kComPortWriteError, kDsxPilotDataCaption);
      }
    }
    // Cancel and a failed write both end as -1, but only the failed write has shown a message. OK
    // without any change counts as written, because sending an empty set of fields succeeds.
    result = written ? 0 : -1;
  }
  gps_job_pause(job, 500);
  end_session(job);
  gps_job_show_status(job, written ? "Data sent" : "");
  driver_finish(job, result);
}

namespace {

// Ties each job kind of this protocol to the worker that serves it. A further DSX job needs its
// own row here.
const AccessFunctionRegistration kCells[] = {
    {JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_DSX, &dsx_download_track_log_thread},
    {JOB_WRITE_SETTINGS, PROTOCOL_DSX, &dsx_write_settings_thread},
};

}  // namespace

}  // namespace kestrix
