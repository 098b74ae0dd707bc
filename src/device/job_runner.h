// Device jobs: every conversation with an instrument is one GpsJob and one
// worker thread running the driver's procedure for the job kind and the
// protocol type. One job at a time; the person may abort it at any moment.
//
// Threads. The GUI thread starts and aborts jobs. The worker reaches the
// person only through the bridge (core/ui_bridge.h): the Product and Status
// lines are queued, boxes block the worker (and come back cancelled at once
// once the job is aborted). A worker writes into its GpsJob, never into the
// program's lists; a completion callback hands its results to the GUI thread
// with gps_job_post_result, which installs them only while that job is still
// the one the person waits for (its serial number), so a result that arrives
// after Abort, or after a newer job started, is dropped.
#pragma once

#include <any>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"
#include "platform/event.h"

namespace kestrix {

class SerialLine;
class UsbDevice;

// The table row; the messages call it the access type.
enum JobKind : int32_t {
  JOB_DOWNLOAD_WAYPOINTS = 0,
  JOB_DOWNLOAD_TRACK_LOG = 1,
  JOB_READ_PRODUCT_DATA = 2,
  JOB_UPLOAD_WAYPOINTS = 3,
  JOB_ERASE_TRACK_LOG = 4,
  JOB_WRITE_SETTINGS = 5,
  JOB_UPLOAD_WAYPOINTS_AS_TRACK_LOG = 6,
  JOB_UPLOAD_CTR = 7,
  JOB_DOWNLOAD_CTR = 8,
  JOB_DOWNLOAD_FLIGHT_LIST = 9,
  JOB_ERASE_WAYPOINTS = 10,
};
inline constexpr int kJobKindCount = 11;

// The table column.
enum ProtocolType : int32_t {
  PROTOCOL_GARMIN_SERIAL = 0,
  PROTOCOL_MLR = 1,
  PROTOCOL_TOP_NAVIGATOR = 2,
  PROTOCOL_LOGIT = 3,
  PROTOCOL_BRAUNIGER = 4,
  PROTOCOL_GRAVITER = 5,
  PROTOCOL_MAGELLAN = 6,
  PROTOCOL_XC_TRAINER = 7,
  PROTOCOL_GARMIN_USB = 8,
  PROTOCOL_TOP_NAVIGATOR_MXP = 9,
  PROTOCOL_XC_TRAINER_MXP = 10,
  PROTOCOL_BRAUNIGER_ALL_TRACKS = 11,
  PROTOCOL_FLYMASTER = 12,
  PROTOCOL_DSX = 13,
  PROTOCOL_MLR_FAST = 14,
  PROTOCOL_MTK = 15,
  PROTOCOL_IQ_BASIC = 16,
  PROTOCOL_DIGIFLY = 17,
  PROTOCOL_MLR_38400 = 18,
  PROTOCOL_ASCENT = 19,
  PROTOCOL_SYRIDE = 20,
};
inline constexpr int kProtocolTypeCount = 21;

// The driver family that delivered a track (the job's track_source word).
enum TrackSource : int32_t {
  TRACK_SOURCE_NONE = 0,
  TRACK_SOURCE_GARMIN = 1,
  TRACK_SOURCE_MLR = 2,
  TRACK_SOURCE_TOP_NAVIGATOR = 3,
  TRACK_SOURCE_LOGIT = 4,
  TRACK_SOURCE_FLYTEC = 5,
  TRACK_SOURCE_GRAVITER = 6,
  TRACK_SOURCE_MAGELLAN = 7,
  TRACK_SOURCE_FLYMASTER = 8,
  TRACK_SOURCE_DSX = 9,
  TRACK_SOURCE_MTK = 10,
  TRACK_SOURCE_IQ_BASIC = 11,
  TRACK_SOURCE_DIGIFLY = 12,
  TRACK_SOURCE_SYRIDE = 13,
};

inline constexpr int kTrackListSlots = 255;
inline constexpr size_t kInstrumentModelLength = 16;        // characters
inline constexpr size_t kInstrumentIdentityLength = 80;     // characters
inline constexpr size_t kInstrumentProductLineLength = 50;  // characters

struct GpsJob;
// A worker procedure: runs the job on its worker thread and ends with
// gps_job_release(job). (Should it return without releasing, the runner
// releases the job itself.)
using GpsJobProcedure = void (*)(GpsJob& job);
// A completion callback: runs on the worker thread after `result` and the
// result words are set, before the release.
using GpsJobCallback = std::function<void(GpsJob& job)>;

// The instrument's own IGC text as a driver received it; kept with the track
// only when exactly one track was chosen and the download succeeded.
struct InstrumentIgcCopy {
  bool valid = false;
  std::string text;
  uint32_t first_time = 0;  // time of the first B record
  std::string maker;        // three-letter manufacturer code of the A record
  std::string serial;       // three-character logger serial of the A record
};

struct GpsJob {
  GpsJob();
  ~GpsJob();
  GpsJob(const GpsJob&) = delete;
  GpsJob& operator=(const GpsJob&) = delete;

  int32_t variant = 0;
  std::array<uint32_t, kTrackListSlots> track_start_time{};  // 0 marks an empty slot
  std::array<uint32_t, kTrackListSlots> track_duration{};
  // Where the instrument keeps the track (a memory block or slot) and its size in bytes.
  std::array<uint32_t, kTrackListSlots> track_ref{};
  std::array<uint32_t, kTrackListSlots> track_extent{};
  std::array<uint32_t, 8> track_selection{};  // bit i: word i / 32, bit i % 32
  int32_t times_utc = 0;
  int32_t signature_state = 0;
  int32_t has_pressure_altitude = 0;
  int32_t track_source = TRACK_SOURCE_NONE;
  std::string instrument_model;         // at most 16 characters
  std::string instrument_identity;      // at most 80 characters
  std::string instrument_product_line;  // at most 50 characters
  int32_t result = 0;
  void* owner_window = nullptr;
  GpsJobCallback on_complete;
  // Owned input or output: a WaypointArray to send, or the received TrackLog,
  // WaypointArray or airspace list. Whatever is left here at the release is freed.
  std::any data;
  int32_t count = 0;
  int32_t comp_id = -1;
  int32_t civl_id = -1;
  bool pilot_ids_checked = false;  // the competition check ran and read the IDs
  std::unique_ptr<TaskDeclaration> task;
  std::atomic<bool> abort_requested{false};
  std::unique_ptr<SerialLine> port;       // the open serial line; null when none
  std::unique_ptr<UsbDevice> usb_device;  // the open USB device; null when none
  std::string port_name;                  // device path; empty for PROTOCOL_GARMIN_USB
  Event wait_event;                       // never signalled: the workers' pause
  int32_t protocol_type = PROTOCOL_GARMIN_SERIAL;
  std::vector<std::string> usb_paths;  // while usb_device_open runs
  uint32_t progress_first_time = 0;
  uint32_t progress_duration = 0;
  int32_t progress_total = 0;
  uint32_t progress_start_tick = 0;
  // Bytes a read loop received after its reply was complete; the next read
  // loop on the job parses them first, so nothing that came in is lost.
  std::vector<uint8_t> read_pending;
  // Texts a worker delivers for the GUI thread to take over.
  InstrumentIgcCopy instrument_igc;
  std::vector<uint8_t> top_navigator_log;
  std::string flight_list_text;
  // Which job this is; results are keyed to it.
  uint64_t serial = 0;
};

// The table: procedures by kind and protocol; nullptr for an empty cell
// (the family does not support the job, or its driver is not built in).
GpsJobProcedure access_function(int32_t kind, int32_t protocol);
// The name of the procedure that belongs in a cell, or nullptr for a cell
// that stays empty. 66 cells hold 59 distinct procedures.
const char* access_function_name(int32_t kind, int32_t protocol);
// Fills a cell and returns what it held. Driver modules register their own
// cells at start-up (see AccessFunctionRegistration). A cell that has no
// procedure name stays empty (the call returns nullptr and changes nothing);
// passing nullptr empties a cell (tests put the old one back this way).
GpsJobProcedure access_function_register(JobKind kind, ProtocolType protocol,
                                         GpsJobProcedure procedure);

// A static object of this type in a driver module fills that module's cells:
//   static const AccessFunctionRegistration kCells[] = {
//       {JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_GARMIN_SERIAL,
//       &garmin_serial_download_track_log_thread}};
struct AccessFunctionRegistration {
  AccessFunctionRegistration(JobKind kind, ProtocolType protocol, GpsJobProcedure procedure) {
    access_function_register(kind, protocol, procedure);
  }
};

// The published job (or product scan), guarded by GpsJobLock.
extern GpsJob* CurrentGpsJob;
extern std::mutex GpsJobLock;

// Empties the debug buffer and forgets any published job. Returns 0.
int gps_job_runner_init();

// Starts a job. Returns 0 when the worker runs (the job has then moved
// `data` out), -1 after an error box (`data` is left as it was). Sets
// ExitCode to 0 first. The starter sets GpsDriverBusy before calling and
// clears it on failure.
int gps_job_start(void* owner_window, int32_t kind, int32_t protocol, int32_t variant,
                  GpsJobCallback on_complete, std::any&& data, int32_t count);

// Asks the published job to stop. 0 when one was asked, -1 ("Port not in use") when none runs.
int gps_job_abort(void* owner_window);

// At exit: asks the published job to stop, makes every blocking request of
// it come back cancelled, and waits (at most 2000 ms, calling `pump` between
// short slices so the GUI thread keeps serving the worker) for its worker to
// release it. Returns true when no job is left.
bool gps_job_wait_at_exit(const std::function<void()>& pump = {});

// Waits up to `timeout_ms` for no job to be published (tests, EXIT).
bool gps_job_wait_idle(int timeout_ms);

// True while a job (or a product scan) is published.
bool gps_job_published();

// The Product and Status lines of the job's window (queued; never block).
void gps_job_show_product(GpsJob& job, std::string_view text);
void gps_job_show_status(GpsJob& job, std::string_view text);
// An error box owned by the job's window, shown while the worker waits.
void gps_job_error_box(GpsJob& job, std::string_view text, std::string_view caption);

// The pause: `milliseconds` on the job's never-signalled wait event. An
// abort takes effect at the next poll after it.
void gps_job_pause(GpsJob& job, int milliseconds);

// The last call of every worker: closes the port and the USB device, frees
// what is left in `data`, unpublishes and frees the job. Clears
// GpsDriverBusy too when `clear_busy` (jobs without a completion callback),
// but only while the flag still belongs to this job. Only for jobs that
// gps_job_start made or gps_job_publish_external published (the scan).
void gps_job_release(GpsJob& job, bool clear_busy = false);

// Hands a callback's results to the GUI thread. `install` runs there only if
// the job `serial` is still the one GpsDriverBusy belongs to (not aborted,
// not overtaken); afterwards GpsDriverBusy is cleared if it still belongs to
// it. `install` must own what it installs (move it out of the job first: the
// job is gone by the time the GUI thread runs it).
void gps_job_post_result(uint64_t serial, std::function<void()> install);

// The serial number GpsDriverBusy belongs to (0: none), and its clear.
uint64_t gps_driver_busy_owner();
// Clears GpsDriverBusy if it still belongs to `serial`; true when it did.
bool gps_driver_busy_clear_for(uint64_t serial);
// The Abort button: clears GpsDriverBusy (so the running job's result is
// dropped) and asks the job to stop.
int gps_job_abort_button(void* owner_window);

// The product scan shares the published slot: it publishes
// its own record through these and excludes device jobs meanwhile.
bool gps_job_publish_external(GpsJob* job);
void gps_job_unpublish_external(GpsJob* job);

// The texts of the runner.
inline constexpr const char* kGpsAccessCaption = "GPS access";
inline constexpr const char* kTransferAborted = "Transfer aborted";

}  // namespace kestrix
