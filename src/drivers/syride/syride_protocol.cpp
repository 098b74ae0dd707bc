#include "drivers/syride/syride_protocol.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/encoding.h"
#include "core/text_parse.h"
#include "core/timebase.h"

namespace kestrix {
namespace {

struct ModelRow {
  SyrideModel model;
  uint16_t product_id;
  const char* display_name;
};

constexpr ModelRow kModels[] = {
    {SYRIDE_SYS_NAV, 0x5753, "SYS-Nav"},
    {SYRIDE_SYS_NAV_V3, 0x5754, "SYS-Nav V3"},
    {SYRIDE_SYS_EVOLUTION, 0x5758, "SYS-Evolution"},
};

const ModelRow& row_of(SyrideModel model) {
  for (const ModelRow& row : kModels) {
    if (row.model == model) return row;
  }
  return kModels[0];
}

void put_u16_le(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}

void put_u32_le(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t u32_le(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

int32_t i32_le(const uint8_t* p) {
  return static_cast<int32_t>(u32_le(p));
}

int32_t i32_be(const uint8_t* p) {
  return static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 24) |
                              (static_cast<uint32_t>(p[1]) << 16) |
                              (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]));
}

int16_t i16_be(const uint8_t* p) {
  return static_cast<int16_t>((p[0] << 8) | p[1]);
}

// Ten-millionths of a degree; the instruments' own limits.
constexpr int32_t kLatitudeLimit = 899999999;
constexpr int32_t kLongitudeLimit = 1799999999;
// Half a degree in semicircles: a point this close to 0,0 has no fix.
constexpr int32_t kNoFixSemicircles = 5965232;

int32_t ten_millionths_from_semicircles(int32_t semicircles, int32_t limit) {
  const double value = round_half_away(semicircles * 0.8381903171539);
  return static_cast<int32_t>(std::clamp<double>(value, -limit, limit));
}

// A text read from the instrument: Latin-1 bytes up to a NUL within the field.
std::string device_text(std::span<const uint8_t> field) {
  size_t length = 0;
  while (length < field.size() && field[length] != 0) ++length;
  return latin1_to_utf8(std::string_view(reinterpret_cast<const char*>(field.data()), length));
}

// The id at the start of a field: at most 6 characters, up to a NUL or a
// blank, as the program's waypoint ids are (upper case; other characters '-').
std::string device_id(std::span<const uint8_t> field) {
  size_t length = 0;
  while (length < field.size() && length < kWaypointIdLength && field[length] != 0 &&
         field[length] != ' ') {
    ++length;
  }
  std::string id;
  waypoint_id_sanitize(device_text(field.first(length)), id, 1);
  return id;
}

// A text for the instrument: Latin-1, at most `max_bytes`, without the bytes
// that mean something in its memory (NUL ends a text, 0xFF marks the end of
// the records) or any other control character.
std::string text_for_device(std::string_view utf8, size_t max_bytes) {
  std::string text = utf8_to_latin1(utf8);
  if (text.size() > max_bytes) text.resize(max_bytes);
  for (char& c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || byte == 0xFF) c = '?';
  }
  return text;
}

void put_text(uint8_t* field, size_t field_size, const std::string& text) {
  std::fill(field, field + field_size, 0);
  std::copy(text.begin(), text.begin() + std::min(text.size(), field_size), field);
}

}  // namespace

uint16_t syride_product_id(SyrideModel model) {
  return row_of(model).product_id;
}

std::optional<SyrideModel> syride_model_from_product_id(uint16_t product_id) {
  for (const ModelRow& row : kModels) {
    if (row.product_id == product_id) return row.model;
  }
  return std::nullopt;
}

const char* syride_display_name(SyrideModel model) {
  return row_of(model).display_name;
}

uint8_t syride_report_checksum(const SyrideReport& report) {
  uint32_t sum = 0;
  for (size_t i = 1; i < kSyrideChecksumByte; ++i) sum += report[i];
  return static_cast<uint8_t>(sum);
}

SyrideReport syride_request_report(uint8_t command, std::span<const uint8_t> arguments,
                                   uint8_t byte62) {
  SyrideReport report{};
  report[0] = kSyrideReportId;
  report[1] = command;
  // Arguments may run into byte 62 (the longest write-buffer pieces do).
  const size_t count = std::min(arguments.size(), kSyrideChecksumByte - 2);
  std::copy(arguments.begin(), arguments.begin() + count, report.begin() + 2);
  if (count <= kSyrideStatusByte - 2) report[kSyrideStatusByte] = byte62;
  report[kSyrideChecksumByte] = syride_report_checksum(report);
  return report;
}

bool syride_reply_valid(const SyrideReport& reply) {
  return reply[kSyrideStatusByte] == kSyrideReplyValid &&
         reply[kSyrideChecksumByte] == syride_report_checksum(reply);
}

SyrideReport syride_memory_read_request(uint32_t address, uint8_t count) {
  uint8_t arguments[5];
  put_u32_le(arguments, address);
  arguments[4] = count;
  return syride_request_report(SYRIDE_CMD_MEMORY_READ, arguments);
}

SyrideReport syride_sector_read_request(uint32_t sector, uint8_t count, uint32_t offset) {
  uint8_t arguments[10] = {};
  put_u32_le(arguments, sector);
  arguments[4] = count;
  arguments[5] = 0;
  put_u32_le(arguments + 6, offset);
  return syride_request_report(SYRIDE_CMD_MEMORY_READ, arguments);
}

SyrideReport syride_load_write_buffer_request(SyrideModel model, uint16_t offset,
                                              std::span<const uint8_t> data) {
  uint8_t arguments[kSyrideChecksumByte - 2] = {};
  size_t header = 0;
  size_t limit = 0;
  if (model == SYRIDE_SYS_NAV) {
    limit = kSyrideNavWritePiece;
    arguments[0] = static_cast<uint8_t>(offset);
    header = 2;
  } else {
    limit = kSyrideSectorWritePiece;
    put_u16_le(arguments, offset);
    header = 3;
  }
  const size_t count = std::min(data.size(), limit);
  arguments[header - 1] = static_cast<uint8_t>(count);
  std::copy(data.begin(), data.begin() + count, arguments + header);
  return syride_request_report(SYRIDE_CMD_LOAD_WRITE_BUFFER,
                               std::span<const uint8_t>(arguments, header + count));
}

SyrideReport syride_commit_request(uint32_t address_or_sector) {
  uint8_t arguments[4];
  put_u32_le(arguments, address_or_sector);
  return syride_request_report(SYRIDE_CMD_COMMIT_WRITE_BUFFER, arguments);
}

SyrideReport syride_erase_block_request(uint32_t address) {
  uint8_t arguments[4];
  put_u32_le(arguments, address);
  return syride_request_report(SYRIDE_CMD_ERASE_BLOCK, arguments);
}

bool syride_extended_track_records(SyrideModel model, uint32_t major, uint32_t minor) {
  switch (model) {
    case SYRIDE_SYS_NAV:
      return major > 1 || (major == 1 && minor >= 21);
    case SYRIDE_SYS_NAV_V3:
      return major > 3 || (major == 3 && minor >= 16);
    case SYRIDE_SYS_EVOLUTION:
      return true;
  }
  return false;
}

bool syride_version_supported(SyrideModel model, uint32_t major, uint32_t minor) {
  if (model != SYRIDE_SYS_EVOLUTION) return true;
  return major > 2 || (major == 2 && minor >= 35);
}

size_t syride_flight_entry_size(SyrideModel model) {
  return model == SYRIDE_SYS_EVOLUTION ? kSyrideEvolutionFlightEntrySize : kSyrideFlightEntrySize;
}

std::optional<SyrideFlightEntry> syride_decode_flight_entry(SyrideModel model,
                                                            std::span<const uint8_t> payload) {
  if (payload.size() < syride_flight_entry_size(model)) return std::nullopt;
  const uint8_t* p = payload.data();
  // Slot 0 of the track list means "no flight", so the first second of the
  // time base is refused with the rest of the impossible dates.
  const std::optional<uint32_t> start = shift_epoch(u32_le(p), kEpochShiftUnix);
  if (!start || *start == 0) return std::nullopt;
  SyrideFlightEntry entry;
  entry.start_time = *start;
  entry.point_count = static_cast<uint32_t>(p[8] | (p[9] << 8));
  if (model == SYRIDE_SYS_EVOLUTION) {
    entry.location = static_cast<uint32_t>(p[6] | (p[7] << 8));
    entry.data_size = u32_le(p + 20);
  } else {
    entry.location = p[6];
  }
  return entry;
}

uint64_t syride_nav3_flight_address(uint32_t slot) {
  return kSyrideNav3FlightBase + slot * kSyrideSlotStride;
}

uint64_t syride_nav3_task_address(uint32_t slot) {
  return kSyrideNav3TaskBase + slot * kSyrideSlotStride;
}

uint64_t syride_evolution_flight_address(uint32_t slot) {
  return kSyrideEvolutionFlightBase + slot * kSyrideSlotStride;
}

namespace {
struct RecordSizes {
  size_t absolute;
  size_t delta;
};
RecordSizes record_sizes(bool extended) {
  return extended ? RecordSizes{21, 15} : RecordSizes{19, 14};
}
}  // namespace

uint64_t syride_flight_size(uint32_t points, bool extended) {
  const uint64_t n = points;
  const uint64_t absolute = (n + 59) / 60;
  const RecordSizes sizes = record_sizes(extended);
  return (n - absolute) * sizes.delta + absolute * sizes.absolute + kSyrideFlightHeaderSize;
}

int syride_decode_track_records(std::span<const uint8_t> flight, uint32_t count,
                                uint32_t start_time, bool extended, TrackLog& points) {
  if (flight.size() < syride_flight_size(count, extended)) return -1;
  const RecordSizes sizes = record_sizes(extended);
  const uint8_t* p = flight.data() + kSyrideFlightHeaderSize;
  // Sums of many deltas are kept wide; a position outside the globe is not stored.
  int64_t latitude = 0;
  int64_t longitude = 0;
  int32_t altitude = 0;
  int32_t pressure_altitude = 0;
  int kept = 0;
  for (uint32_t k = 0; k < count; ++k) {
    if (k % 60 == 0) {
      latitude = i32_be(p);
      longitude = i32_be(p + 4);
      altitude = i16_be(p + 8);
      if (extended) pressure_altitude = i16_be(p + 10);
      p += sizes.absolute;
    } else {
      latitude -= i16_be(p);
      longitude -= i16_be(p + 2);
      altitude -= static_cast<int8_t>(p[4]);
      if (extended) pressure_altitude -= static_cast<int8_t>(p[5]);
      p += sizes.delta;
    }
    const int64_t time = static_cast<int64_t>(start_time) + k;
    if (time > kTimeStampLastSecond) break;
    const auto lat = semicircles_from_degree_ten_millionths(static_cast<double>(latitude), true);
    const auto lon = semicircles_from_degree_ten_millionths(static_cast<double>(longitude), false);
    if (!lat || !lon) continue;
    if (std::abs(int64_t{*lat}) <= kNoFixSemicircles &&
        std::abs(int64_t{*lon}) <= kNoFixSemicircles) {
      continue;
    }
    TrackPoint point;
    // The first point stored starts the track's segment, also when the
    // first records had no fix.
    point.flags = kept == 0 ? static_cast<uint32_t>(TRACK_POINT_SEGMENT_START) : 0u;
    point.time.seconds = static_cast<uint32_t>(time);
    point.position = GeoSemi{*lat, *lon};
    point.altitude_gnss = altitude * 10;
    point.altitude_pressure = extended ? pressure_altitude : 0;
    points.push_back(point);
    ++kept;
  }
  return kept;
}

namespace {
constexpr size_t kTaskNameOffset = 8;
constexpr size_t kTurnpointsOffset = 512;
constexpr size_t kTurnpointsEnd = 6112;
constexpr size_t kTurnpointEntry = 32;
constexpr size_t kTurnpointNameOffset = 10;
constexpr size_t kTurnpointNameSize = 10;

Waypoint task_point(const GeoSemi& position, const char* id, std::string_view name, uint32_t now) {
  Waypoint point;
  point.position = position;
  point.altitude = 0;
  point.id = id;
  waypoint_set_name(point, name);
  point.time = now;
  point.kind = WAYPOINT_POINT;
  return point;
}
}  // namespace

std::unique_ptr<TaskDeclaration> syride_decode_task(std::span<const uint8_t> block,
                                                    const TrackLog& points, uint32_t now) {
  if (block.size() < kSyrideTaskBlockSize || points.empty()) return nullptr;
  size_t entries = 0;
  for (size_t offset = kTurnpointsOffset; offset < kTurnpointsEnd; offset += kTurnpointEntry) {
    if (block[offset + kTurnpointNameOffset] == 0xFF) break;
    ++entries;
  }
  if (block[kTaskNameOffset] == 0xFF || entries < 2) return nullptr;
  auto task = std::make_unique<TaskDeclaration>();
  task->declaration_time = points.front().time.seconds;
  task->flight_date = points.front().time.seconds;
  task->task_number = 1;
  task->text =
      utf8_cut(device_text(block.subspan(kTaskNameOffset, kTurnpointsOffset - kTaskNameOffset)),
               kTaskTextLength);
  // Takeoff at the second point and landing at the fifth from the end; a
  // shorter flight uses the nearest point it has.
  const size_t takeoff = std::min<size_t>(1, points.size() - 1);
  const size_t landing = points.size() >= 5 ? points.size() - 5 : 0;
  task->points.push_back(task_point(points[takeoff].position, "TAKEOF", "TAKEOFFINDICATOR", now));
  for (size_t i = 0; i < entries; ++i) {
    const uint8_t* entry = block.data() + kTurnpointsOffset + i * kTurnpointEntry;
    const int32_t lat = std::clamp(i32_le(entry), -kLatitudeLimit, kLatitudeLimit);
    const int32_t lon = std::clamp(i32_le(entry + 4), -kLongitudeLimit, kLongitudeLimit);
    const GeoSemi position{semicircles_from_degree_ten_millionths(lat, true).value_or(0),
                           semicircles_from_degree_ten_millionths(lon, false).value_or(0)};
    const char* id = i == 0 ? "START" : i + 1 == entries ? "FINISH" : "TURN";
    const std::string name =
        std::string(id) +
        device_text(std::span<const uint8_t>(entry + kTurnpointNameOffset, kTurnpointNameSize));
    task->points.push_back(task_point(position, id, name, now));
  }
  task->points.push_back(task_point(points[landing].position, "LANDIN", "LANDINGINDICATOR", now));
  return task;
}

size_t syride_waypoint_record_size(bool extended) {
  return extended ? kSyrideWaypointRecordExtended : kSyrideWaypointRecord;
}

namespace {
constexpr size_t kWaypointTextOffset = 10;
constexpr size_t kWaypointShortNameBytes = 9;
constexpr size_t kWaypointIdField = 10;
constexpr size_t kWaypointLongNameOffset = 20;
constexpr size_t kWaypointLongNameField = 28;
constexpr size_t kWaypointLongNameBytes = 27;
constexpr size_t kWaypointTimeOffset = 48;
}  // namespace

int syride_decode_waypoint(std::span<const uint8_t> record, Waypoint& out, uint32_t now,
                           bool extended) {
  if (record.size() < syride_waypoint_record_size(extended)) return SYRIDE_WAYPOINT_EMPTY;
  const uint8_t* p = record.data();
  if (p[kWaypointTextOffset] == 0xFF) return SYRIDE_WAYPOINT_END;
  if (p[kWaypointTextOffset] == 0) return SYRIDE_WAYPOINT_EMPTY;
  const int32_t lat = i32_le(p);
  const int32_t lon = i32_le(p + 4);
  if (lat < -kLatitudeLimit || lat > kLatitudeLimit || lon < -kLongitudeLimit ||
      lon > kLongitudeLimit) {
    return SYRIDE_WAYPOINT_EMPTY;
  }
  Waypoint waypoint;
  waypoint.position.latitude = semicircles_from_degree_ten_millionths(lat, true).value_or(0);
  waypoint.position.longitude = semicircles_from_degree_ten_millionths(lon, false).value_or(0);
  waypoint.altitude = static_cast<int16_t>(p[8] | (p[9] << 8));
  waypoint.kind = WAYPOINT_POINT;
  const auto text_field = record.subspan(kWaypointTextOffset, kWaypointIdField);
  waypoint.id = device_id(text_field);
  if (extended) {
    waypoint_set_name(waypoint,
                      device_text(record.subspan(kWaypointLongNameOffset, kWaypointLongNameField)));
    waypoint.time = shift_epoch(u32_le(p + kWaypointTimeOffset), kEpochShiftUnix).value_or(now);
  } else {
    waypoint_set_name(waypoint, device_text(text_field));
    waypoint.time = now;
  }
  out = std::move(waypoint);
  return SYRIDE_WAYPOINT_OK;
}

void syride_encode_waypoint(const Waypoint& waypoint, std::span<uint8_t> record, bool extended) {
  const size_t size = std::min(record.size(), syride_waypoint_record_size(extended));
  if (size < syride_waypoint_record_size(extended)) return;
  uint8_t* p = record.data();
  std::fill(p, p + size, 0xFF);
  put_u32_le(p, static_cast<uint32_t>(
                    ten_millionths_from_semicircles(waypoint.position.latitude, kLatitudeLimit)));
  put_u32_le(p + 4, static_cast<uint32_t>(ten_millionths_from_semicircles(
                        waypoint.position.longitude, kLongitudeLimit)));
  put_u16_le(p + 8, static_cast<uint32_t>(waypoint.altitude) & 0xFFFFu);
  if (!extended) {
    // The record has one text; a waypoint known only by its id keeps that.
    const std::string& text = waypoint.name.empty() ? waypoint.id : waypoint.name;
    put_text(p + kWaypointTextOffset, kWaypointShortNameBytes,
             text_for_device(text, kWaypointShortNameBytes));
    p[kWaypointTextOffset + kWaypointShortNameBytes] = 0;
    return;
  }
  std::string id = waypoint.id;
  if (id.empty()) waypoint_id_sanitize(waypoint.name, id, 1);
  put_text(p + kWaypointTextOffset, kWaypointIdLength, text_for_device(id, kWaypointIdLength));
  p[kWaypointTextOffset + kWaypointIdLength] = 0;
  put_text(p + kWaypointLongNameOffset, kWaypointLongNameBytes,
           text_for_device(waypoint.name, kWaypointLongNameBytes));
  p[kWaypointLongNameOffset + kWaypointLongNameBytes] = 0;
  put_u32_le(p + kWaypointTimeOffset,
             static_cast<uint32_t>(static_cast<int64_t>(waypoint.time) - kEpochShiftUnix));
}

bool syride_waypoint_writable(const Waypoint& waypoint) {
  // A name of blanks alone gives no id to store it under.
  return !waypoint.id.empty() || waypoint.name.find_first_not_of(' ') != std::string::npos;
}

}  // namespace kestrix
