#include "automation/notify.h"

#include <cmath>
#include <string>

#include "core/encoding.h"
#include "core/number_format.h"
#include "core/program_state.h"
#include "core/timebase.h"
#include "platform/notify_socket.h"

namespace kestrix {

std::atomic<uint32_t> SendLogLastTime{0};
std::atomic<uint32_t> WaypointReportTick{0};

namespace {
std::atomic<uint32_t (*)()> tick_source{&tick_count_ms};

bool has_window() {
  return CommandLine && CommandLine->notify_window;
}
}  // namespace

void notify_set_tick_source(uint32_t (*source)()) {
  tick_source = source ? source : &tick_count_ms;
}

uint32_t notify_tag() {
  if (!CommandLine) return 0;
  return CommandLine->session_given ? CommandLine->session : CommandLine->notify_tick;
}

void notify_text(std::string_view text) {
  if (!has_window()) return;
  // The caller reads 8-bit text: what Latin-1 cannot hold arrives as '?'.
  notify_socket_send(CommandLine->notify_class, notify_tag(), utf8_to_latin1(text));
}

void notify_byte_count(int count) {
  if (!has_window()) return;
  notify_text("Byte count " + std::to_string(count));
}

std::string notify_position_text(const TrackPoint& point) {
  GeoRad position;
  semicircles_to_radians(point.position, position);
  // Whole metres from decimetres, halves away from zero: -16 dm is -2 m.
  const int metres = static_cast<int>(std::lround(point.altitude_gnss / 10.0));
  return "Pos=" + format_fixed(position.latitude * 57.29577951308, 6) + "," +
         format_fixed(position.longitude * 57.29577951308, 6) + "," + std::to_string(metres);
}

void notify_position(const TrackPoint& point) {
  const uint32_t interval = SendLogInterval;
  if (interval == 0) return;
  // Unsigned difference: a point earlier than the last reported one is reported at once.
  if (point.time.seconds - SendLogLastTime.load() < interval) return;
  SendLogLastTime = point.time.seconds;
  if (!has_window()) return;
  notify_text(notify_position_text(point));
}

void notify_waypoint_count(int count) {
  if (!has_window()) return;
  const uint32_t now = tick_source.load()();
  const uint32_t base = WaypointReportTick.load();
  if (now <= base + 1000) return;
  // The base advances by exactly one second, so after a pause several calls
  // in a row report until it has caught up.
  WaypointReportTick = base + 1000;
  notify_text("Waypoint count " + std::to_string(count));
}

}  // namespace kestrix
