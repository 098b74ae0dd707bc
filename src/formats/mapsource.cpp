#include "formats/mapsource.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "core/encoding.h"
#include "core/messages.h"
#include "core/text_parse.h"

namespace kestrix {
namespace {

constexpr int64_t kUnixShift = 631065600;  // MapSource times count from 1970-01-01

// A cursor over the file that refuses every read past the end of the file
// or of the current record; `failed_at` is where reading stopped.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  size_t offset() const { return offset_; }
  size_t size() const { return bytes_.size(); }
  size_t remaining(size_t limit) const { return offset_ <= limit ? limit - offset_ : 0; }

  bool bytes(size_t count, size_t limit, const unsigned char*& out) {
    if (count > remaining(limit)) return false;
    out = reinterpret_cast<const unsigned char*>(bytes_.data()) + offset_;
    offset_ += count;
    return true;
  }
  bool skip(size_t count, size_t limit) {
    const unsigned char* ignored;
    return bytes(count, limit, ignored);
  }
  bool u8(size_t limit, uint8_t& value) {
    const unsigned char* p;
    if (!bytes(1, limit, p)) return false;
    value = p[0];
    return true;
  }
  bool u32(size_t limit, uint32_t& value) {
    const unsigned char* p;
    if (!bytes(4, limit, p)) return false;
    value = mapsource_load_u32(p);
    return true;
  }
  bool i32(size_t limit, int32_t& value) {
    uint32_t raw;
    if (!u32(limit, raw)) return false;
    value = static_cast<int32_t>(raw);
    return true;
  }
  bool f64(size_t limit, double& value) {
    const unsigned char* p;
    if (!bytes(8, limit, p)) return false;
    uint64_t raw = 0;
    for (int i = 7; i >= 0; --i) raw = raw << 8 | p[i];
    std::memcpy(&value, &raw, sizeof value);
    return true;
  }
  // A NUL-terminated text inside the record.
  bool text(size_t limit, std::string_view& out) {
    const size_t end = std::min(limit, bytes_.size());
    for (size_t i = offset_; i < end; ++i) {
      if (bytes_[i] == '\0') {
        out = bytes_.substr(offset_, i - offset_);
        offset_ = i + 1;
        return true;
      }
    }
    return false;
  }

 private:
  std::string_view bytes_;
  size_t offset_ = 0;
};

// Why a walk over the records stopped; an empty text when it reached the end.
struct WalkFailure {
  std::string text;
  size_t offset = 0;
};

WalkFailure format_error(size_t offset) {
  char text[40];
  std::snprintf(text, sizeof text, "File format error at %08xh", static_cast<unsigned>(offset));
  return {text, offset};
}

WalkFailure not_mapsource() {
  return {"Not a MapSource file", 0};
}

struct Record {
  uint8_t type = 0;
  size_t data = 0;  // offset of its data
  size_t end = 0;   // offset just past its data
};

// Walks the records of a file; calls on_record(reader, record) for each data
// record after the version and 'A' records. Returns no text at a 'V' record
// that ends the file, else why and where the walk stopped.
template <class OnRecord>
WalkFailure walk_records(std::string_view bytes, char& version, OnRecord on_record) {
  if (bytes.size() < 6 || std::memcmp(bytes.data(), "MsRcd", 6) != 0) {
    return not_mapsource();
  }
  Reader reader(bytes);
  reader.skip(6, bytes.size());
  int index = 0;
  while (true) {
    const size_t start = reader.offset();
    if (start == bytes.size()) {
      // The file ended without its 'V' record.
      return index == 0 ? not_mapsource() : format_error(start);
    }
    uint32_t length;
    Record record;
    if (!reader.u32(bytes.size(), length) || !reader.u8(bytes.size(), record.type)) {
      return format_error(start);
    }
    record.data = reader.offset();
    // In 64 bits: a length near 2^32 must not wrap past the end of the file.
    if (uint64_t{length} > reader.remaining(bytes.size())) {
      return index == 0 && record.type != 'D' ? not_mapsource() : format_error(record.data);
    }
    record.end = record.data + length;
    if (index == 0) {
      if (record.type != 'D') {
        return not_mapsource();
      }
      if (length < 2) {
        return format_error(record.data);
      }
      version = bytes[record.data];
      if (version < 'd' || version > 'i') {
        return {"Unsupported MapSource version", record.data};
      }
    } else if (index >= 2) {
      if (record.type == 'V') {
        if (record.end != bytes.size()) {
          return format_error(record.end);
        }
        return {};
      }
      if (record.type == 'T' || record.type == 'W') {
        Reader record_reader = reader;
        const size_t failed_at = on_record(record_reader, record);
        if (failed_at != 0) {
          return format_error(failed_at);
        }
      }
    }
    reader.skip(length, bytes.size());
    ++index;
  }
}

std::string text_from_file(std::string_view raw) {
  return file_text_to_utf8(raw);
}

}  // namespace

uint32_t mapsource_load_u32(const unsigned char* bytes) {
  return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
         uint32_t(bytes[3]) << 24;
}

void mapsource_store_u32(uint32_t value, unsigned char* bytes) {
  bytes[0] = static_cast<unsigned char>(value);
  bytes[1] = static_cast<unsigned char>(value >> 8);
  bytes[2] = static_cast<unsigned char>(value >> 16);
  bytes[3] = static_cast<unsigned char>(value >> 24);
}

TrackRead mapsource_parse_track(std::string_view bytes) {
  TrackLog track;
  char version = 0;
  const WalkFailure failure = walk_records(bytes, version, [&](Reader& r, const Record& record) {
    if (record.type != 'T') return size_t{0};
    std::string_view name;
    uint32_t count;
    if (!r.text(record.end, name) || !r.skip(5, record.end) || !r.u32(record.end, count)) {
      return r.offset() ? r.offset() : record.data;
    }
    const uint64_t expected = uint64_t{31} * count + name.size() + 10;
    if (expected != record.end - record.data) return r.offset();
    const size_t first = track.size();
    track.reserve(track.size() + count);
    for (uint32_t i = 0; i < count; ++i) {
      TrackPoint point;
      uint8_t altitude_valid, time_valid;
      double altitude;
      uint32_t time;
      const size_t at = r.offset();
      if (!r.i32(record.end, point.position.latitude) ||
          !r.i32(record.end, point.position.longitude) || !r.u8(record.end, altitude_valid) ||
          !r.f64(record.end, altitude) || !r.u8(record.end, time_valid) ||
          !r.u32(record.end, time) || !r.skip(9, record.end)) {
        return at;
      }
      if (point.position.latitude > 1073741824 || point.position.latitude < -1073741824) return at;
      if (altitude_valid == 1) {
        // Whole metres, then decimetres; a NaN or an absurd altitude is a format error.
        if (!std::isfinite(altitude) || std::fabs(altitude) > 1e6) return at;
        point.altitude_gnss = static_cast<int32_t>(std::trunc(altitude)) * 10;
      }
      if (time_valid == 1) {
        const auto shifted = shift_epoch(time, -kUnixShift);
        if (!shifted) return at;
        point.time.seconds = *shifted;
      }
      track.push_back(point);
    }
    if (track.size() > first) track[first].flags = TRACK_POINT_SEGMENT_START;
    return size_t{0};
  });
  if (!failure.text.empty()) return TrackRead::fail_at(failure.text, failure.offset);
  return TrackRead::of(std::move(track));
}

int mapsource_read_track(WindowHandle owner, std::string_view bytes, TrackLog& points,
                         int32_t& signature_state, int32_t& times_utc) {
  return track_read_show(owner, kMapSourceReadCaption, mapsource_parse_track(bytes), points,
                         signature_state, times_utc);
}

WaypointRead mapsource_parse_waypoints(std::string_view bytes) {
  WaypointArray list;
  char version = 0;
  const WalkFailure failure = walk_records(bytes, version, [&](Reader& r, const Record& record) {
    if (record.type != 'W') return size_t{0};
    // Versions 'g' and 'i' hold 22 bytes before the position (every record of
    // real 'g' files fits 22, none fits 18).
    const size_t block1 = version == 'd' ? 17 : version == 'g' || version == 'i' ? 22 : 18;
    const size_t block2 = version == 'd' ? 12 : 17;
    std::string_view name, ignored, comment;
    Waypoint waypoint;
    uint8_t altitude_valid;
    double altitude;
    if (!r.text(record.end, name) || !r.skip(4, record.end) || !r.text(record.end, ignored) ||
        !r.skip(block1, record.end) || !r.i32(record.end, waypoint.position.latitude) ||
        !r.i32(record.end, waypoint.position.longitude) || !r.u8(record.end, altitude_valid) ||
        !r.f64(record.end, altitude) || !r.text(record.end, comment) ||
        !r.skip(17 + 4, record.end) || !r.text(record.end, ignored) ||
        !r.text(record.end, ignored) || !r.text(record.end, ignored) ||
        !r.skip(block2, record.end)) {
      return std::max(r.offset(), record.data);
    }
    if (r.offset() != record.end) return r.offset();
    if (waypoint.position.latitude > 1073741824 || waypoint.position.latitude < -1073741824) {
      return record.data;
    }
    if (altitude_valid == 1) {
      if (!std::isfinite(altitude) || std::fabs(altitude) > 1e6) return record.data;
      waypoint.altitude = static_cast<int32_t>(std::trunc(altitude));
    }
    // Names from the file pass the same sanitisers as every other source, so
    // no control character or separator reaches a later file or instrument.
    waypoint_id_sanitize(utf8_cut(text_from_file(name), kWaypointIdLength), waypoint.id, 1);
    waypoint.name =
        waypoint_comment_sanitize(utf8_cut(text_from_file(comment), kWaypointNameLength));
    list.push_back(std::move(waypoint));
    return size_t{0};
  });
  if (!failure.text.empty()) return WaypointRead::fail_at(failure.text, failure.offset);
  return WaypointRead::of(std::move(list));
}

int mapsource_read_waypoints(WindowHandle owner, std::string_view bytes, WaypointArray& waypoints) {
  WaypointRead read = mapsource_parse_waypoints(bytes);
  if (read.failed()) {
    msg_error(owner, read.error, kMapSourceReadCaption);
    return -1;
  }
  waypoints = std::move(read.records);
  return static_cast<int>(waypoints.size());
}

namespace {

class Builder {
 public:
  void raw(std::string_view bytes) { out_.append(bytes); }
  void u8(uint8_t value) { out_.push_back(static_cast<char>(value)); }
  void zeros(size_t count) { out_.append(count, '\0'); }
  void fill(size_t count, uint8_t value) { out_.append(count, static_cast<char>(value)); }
  void u32(uint32_t value) {
    unsigned char b[4];
    mapsource_store_u32(value, b);
    out_.append(reinterpret_cast<const char*>(b), 4);
  }
  void f64(double value) {
    uint64_t raw;
    std::memcpy(&raw, &value, sizeof raw);
    for (int i = 0; i < 8; ++i) u8(static_cast<uint8_t>(raw >> (8 * i)));
  }
  void text(std::string_view utf8) {
    raw(utf8_to_latin1(utf8));
    u8(0);
  }
  std::string& bytes() { return out_; }

 private:
  std::string out_;
};

void head(Builder& b) {
  b.raw(std::string_view("MsRcd\0", 6));
  b.u32(2);
  b.raw(std::string_view("Di\0", 3));
  b.u32(27);
  b.u8('A');
  b.raw(
      std::string_view("\xF8\x01SQA\0Nov  6 2003\0"
                       "16:01:32\0",
                       27));
}

void tail(Builder& b) {
  b.u32(2);
  b.raw(std::string_view("V\0\x01", 3));
}

int write_bytes(WindowHandle owner, OutputFile& file, const std::string& bytes) {
  if (!file.write(bytes)) {
    msg_system_error(owner, "File write error", errno);
    return -1;
  }
  return 0;
}

}  // namespace

std::string mapsource_track_bytes(std::span<const TrackPoint> points) {
  Builder b;
  head(b);
  b.u32(static_cast<uint32_t>(31 * points.size() + 37));
  b.u8('T');
  b.raw(std::string_view("Kestrix track log source   \0", 28));
  b.raw(std::string_view("\x01\0\0\0\0", 5));
  b.u32(static_cast<uint32_t>(points.size()));
  for (const TrackPoint& p : points) {
    b.u32(static_cast<uint32_t>(p.position.latitude));
    b.u32(static_cast<uint32_t>(p.position.longitude));
    b.u8(1);
    b.f64(p.altitude_gnss * 0.1);
    b.u8(1);
    b.u32(static_cast<uint32_t>(p.time.seconds + kUnixShift));
    b.zeros(9);
  }
  tail(b);
  return std::move(b.bytes());
}

std::string mapsource_waypoint_bytes(std::span<const Waypoint> waypoints) {
  Builder b;
  head(b);
  for (const Waypoint& w : waypoints) {
    Builder record;
    record.text(w.id);
    record.zeros(9);
    record.fill(12, 0xFF);
    record.zeros(2);
    record.fill(4, 0xFF);
    record.u32(static_cast<uint32_t>(w.position.latitude));
    record.u32(static_cast<uint32_t>(w.position.longitude));
    record.u8(1);
    record.f64(static_cast<double>(w.altitude));
    record.text(w.name);
    record.zeros(17);
    record.u32(18);
    record.zeros(20);
    b.u32(static_cast<uint32_t>(record.bytes().size()));
    b.u8('W');
    b.raw(record.bytes());
  }
  tail(b);
  return std::move(b.bytes());
}

int mapsource_write_file(WindowHandle owner, OutputFile& file, std::span<const TrackPoint> points) {
  return write_bytes(owner, file, mapsource_track_bytes(points));
}

int mapsource_write_file(WindowHandle owner, OutputFile& file,
                         std::span<const Waypoint> waypoints) {
  return write_bytes(owner, file, mapsource_waypoint_bytes(waypoints));
}

}  // namespace kestrix
