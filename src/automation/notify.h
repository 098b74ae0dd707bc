// Progress and result texts for a program that follows an unattended run in
// a window of its own (NOTIFY on the command line). Each function does
// nothing without a command line and a notify window, and may be called from
// any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "automation/cmdline.h"
#include "core/records.h"

namespace kestrix {

// TimeStamp seconds of the last reported point.
extern std::atomic<uint32_t> SendLogLastTime;
// Tick-count base of the waypoint-count reports.
extern std::atomic<uint32_t> WaypointReportTick;

// Sends the text unchanged; the caller receives it as Latin-1.
void notify_text(std::string_view text);
// "Byte count %d".
void notify_byte_count(int count);
// "Pos=%.6f,%.6f,%d", at most one per SENDLOG seconds of track time.
void notify_position(const TrackPoint& point);
// "Waypoint count %d", at most one per second on average.
void notify_waypoint_count(int count);

// The tag of every message: the SESSION number when one was given, else the
// tick count taken when NOTIFY was read.
uint32_t notify_tag();

// The text of a position report (exposed for tests).
std::string notify_position_text(const TrackPoint& point);

// Replaces the tick count source (tests).
void notify_set_tick_source(uint32_t (*source)());

}  // namespace kestrix
