// The DSX instruments on a serial line without XON/XOFF: a session opened
// at 9600 baud and moved to 38400, the track list and its own single
// choice, one track as IGC text, and the pilot data read, edited in a
// dialog and written. The bytes themselves are in dsx_protocol; this is the
// conversation. Every session is closed with "V0\r", also after a failure.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/job_runner.h"
#include "drivers/dsx/dsx_protocol.h"

namespace kestrix {

// The windows of a track: up to the first byte (10000 ms), then the silence
// that ends it (2000 ms). Tests shorten them.
extern std::atomic<int> DsxTrackFirstByteMs;
extern std::atomic<int> DsxTrackSilenceMs;

// What one job keeps between its steps.
struct DsxWork {
  DsxTrackList list;
  int chosen_track = -1;  // the track number; -1 before the choice
};

// Dialog 150 "Track List": the lines (the instrument's last entry first);
// the answer is the chosen line, -1 for Cancel or close.
struct DsxTrackListRequest {
  using Answer = int;
  std::string title;  // "Track List (PORT, MODEL)"
  std::vector<std::string> lines;
  void* owner = nullptr;
  Answer cancelled() const { return -1; }
};

// Dialog 153 "Set DSX pilot data": shows the read values; the answer is the
// values as OK read them (nothing: Cancel or close). The dialog itself keeps
// DsxDataMode (its radio buttons) on the GUI thread.
struct DsxPilotEdit {
  std::array<std::string, kDsxPilotFieldCount> edited;
  std::string telephone;
};
struct DsxPilotDialogRequest {
  using Answer = std::optional<DsxPilotEdit>;
  std::array<std::string, kDsxPilotFieldCount> read;
  void* owner = nullptr;
  Answer cancelled() const { return std::nullopt; }
};

// The pilot data of the last session, kept for the whole run.
DsxPilotValues dsx_pilot_data();

// The steps (0 / -1 unless said otherwise).
int dsx_open_connection(GpsJob& job);
int dsx_read_track_list(GpsJob& job, DsxWork& work);
// The choice: from the command line (its first TRACK number as a line of
// the list, else the instrument's last entry) or dialog 150.
int dsx_choose_track(GpsJob& job, DsxWork& work);
// 1 signed, 0 no G record ("No G-records found" shown), -1.
int dsx_read_track(GpsJob& job, DsxWork& work);
int dsx_send_expect_line(GpsJob& job, std::string_view command, std::string& value);
int dsx_read_pilot_data(GpsJob& job, DsxPilotValues& values);
int dsx_write_pilot_data(GpsJob& job, const DsxPilotValues& values);

void dsx_download_track_log_thread(GpsJob& job);
void dsx_write_settings_thread(GpsJob& job);

inline constexpr const char* kDsxConnectionCaption = "Opening connection to DSX";
inline constexpr const char* kDsxTrackListCaption = "Read GPS track list";
inline constexpr const char* kDsxUserDataCaption = "Request user data";
inline constexpr const char* kDsxPilotDataCaption = "Set DSX pilot data";

}  // namespace kestrix
