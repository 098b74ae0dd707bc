#include "drivers/graviter/graviter_protocol.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <new>
#include <set>

#include "core/geodesy.h"
#include "core/timebase.h"

namespace kestrix {

int graviter_product_line_byte(GraviterProductParser& parser, uint8_t byte) {
  const char c = static_cast<char>(byte);
  if (c == '\r') return 1;
  if (c == '\n') {
    const bool complete = parser.field == 4 && parser.in_field;
    if (complete) return 0;
    parser = {};
    return -1;
  }
  if (c == ' ') {
    if (parser.in_field && parser.field < 4) {
      ++parser.field;
      parser.in_field = false;
    }
    return 1;
  }
  parser.in_field = true;
  // The last field has no stated length: it is held to the same bound.
  std::string& field = parser.fields[static_cast<size_t>(parser.field)];
  if (field.size() < kGraviterFieldLength) field.push_back(c);
  return 1;
}

std::string graviter_write_command(uint32_t address, uint8_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "W%06u%03u", address % 1000000u, unsigned{value});
  return text;
}

namespace {

bool in_ring(uint32_t address) {
  return address >= kGraviterRingStart && address <= kGraviterRingEnd;
}

uint32_t ring_next(uint32_t address) {
  return address >= kGraviterRingEnd ? kGraviterRingStart : address + 1;
}

// The bytes from `from` up to `to` along the ring.
uint32_t ring_distance(uint32_t from, uint32_t to) {
  return to >= from ? to - from : kGraviterRingSize - (from - to);
}

// Reads a block of the ring: bytes and least-significant-first bits up to
// the start of the next block.
class BlockReader {
 public:
  BlockReader(const std::vector<uint8_t>& image, uint32_t position)
      : image_(image), position_(position) {}

  uint32_t position() const { return position_; }
  void set_end(uint32_t end) { end_ = end; }

  // The 24-bit big-endian value at the read position (no end test).
  uint32_t pointer24() {
    uint32_t value = 0;
    for (int i = 0; i < 3; ++i) value = value << 8 | take();
    return value;
  }
  // 0, or -1 at the end of the block.
  int bytes(size_t count, uint8_t* out) {
    for (size_t i = 0; i < count; ++i) {
      if (position_ == end_) return -1;
      out[i] = take();
    }
    return 0;
  }
  int bits(int width, uint32_t& out) {
    while (bit_count_ < width) {
      if (position_ == end_) return -1;
      bit_buffer_ |= uint64_t{take()} << bit_count_;
      bit_count_ += 8;
    }
    out = static_cast<uint32_t>(bit_buffer_ & ((uint64_t{1} << width) - 1));
    bit_buffer_ >>= width;
    bit_count_ -= width;
    return 0;
  }
  void drop_bits() {
    bit_buffer_ = 0;
    bit_count_ = 0;
  }

 private:
  uint8_t take() {
    const uint8_t value = position_ < image_.size() ? image_[position_] : 0;
    position_ = ring_next(position_);
    return value;
  }
  const std::vector<uint8_t>& image_;
  uint32_t position_;
  uint32_t end_ = kGraviterNoBlock;
  uint64_t bit_buffer_ = 0;
  int bit_count_ = 0;
};

struct FieldLayout {
  int absolute_bit, absolute_width, delta_width, sign_bit, delta_error;
};
// Altitude, B, C, D, then (with bit 9) E; the time and the coordinates apart.
constexpr FieldLayout kAltitude{0, 16, 3, 4, -22};
constexpr FieldLayout kSmallFields[] = {{1, 8, 4, 5, -24}, {2, 8, 3, 6, -26}, {3, 6, 2, 7, -28}};
constexpr FieldLayout kFieldE{11, 8, 3, 14, -32};
constexpr FieldLayout kLatitude{12, 32, 7, 15, -34};
constexpr FieldLayout kLongitude{13, 32, 7, 16, -36};

bool has(uint32_t control, int bit) {
  return (control >> bit & 1u) != 0;
}

// An integer field: 0, or its read error (delta_error, or the next number
// for the absolute form).
int integer_field(BlockReader& reader, uint32_t control, const FieldLayout& layout,
                  int64_t& value) {
  uint32_t raw;
  const bool absolute = has(control, layout.absolute_bit);
  if (reader.bits(absolute ? layout.absolute_width : layout.delta_width, raw) != 0) {
    return absolute ? layout.delta_error - 1 : layout.delta_error;
  }
  const bool negative = has(control, layout.sign_bit);
  if (absolute) {
    value = negative ? -int64_t{raw} : int64_t{raw};
  } else {
    value += negative ? -int64_t{raw} : int64_t{raw};
  }
  return 0;
}

int coordinate_field(BlockReader& reader, uint32_t control, const FieldLayout& layout,
                     float& value) {
  uint32_t raw;
  const bool absolute = has(control, layout.absolute_bit);
  if (reader.bits(absolute ? layout.absolute_width : layout.delta_width, raw) != 0) {
    return absolute ? layout.delta_error - 1 : layout.delta_error;
  }
  const bool negative = has(control, layout.sign_bit);
  if (absolute) {
    const float read = std::bit_cast<float>(raw);
    value = negative ? -read : read;
  } else if (negative) {
    value -= static_cast<float>(raw) * 0.0000001f;
  } else {
    value += static_cast<float>(raw) / 10000000.0f;
  }
  return 0;
}

// One block at the reader's position: 1 done, 0 the end of the chain, or a
// negative error. `next` gets the next block's address.
int decode_block(BlockReader& reader, TrackLog& points, uint32_t& next, GraviterBlockStart& start,
                 bool& had_points) {
  had_points = false;
  next = reader.pointer24();
  if (next == kGraviterNoBlock) return 0;
  if (!in_ring(next)) return -10;
  reader.set_end(next);
  uint8_t header[10];
  if (reader.bytes(10, header) != 0) return -11;
  if (header[0] < 1 || header[0] > 31) return -12;
  if (header[1] < 1 || header[1] > 12) return -13;
  if (header[3] > 23) return -14;
  if (header[4] > 59) return -15;
  if (header[5] > 23) return -16;
  if (header[6] > 59) return -17;
  if (header[7] != 2 && header[7] != 3) return -18;
  start = {2000 + header[2], header[1], header[0], header[3], header[4]};
  SystemTime calendar;
  calendar.year = static_cast<uint16_t>(start.year);
  calendar.month = static_cast<uint16_t>(start.month);
  calendar.day = static_cast<uint16_t>(start.day);
  TimeStamp base;
  // A day the month does not have is the day's error.
  if (systemtime_to_timestamp(calendar, base) != 0) return -12;
  const int records = header[7] == 3 ? header[8] << 8 | header[9] : 0;
  int64_t altitude = 0, time = 0, small[3] = {0, 0, 0}, field_e = 0;
  float latitude = 0, longitude = 0;
  const size_t first = points.size();
  for (int n = 0; n < records; ++n) {
    reader.drop_bits();
    uint32_t control, extension;
    if (reader.bits(10, control) != 0) return -20;
    if (has(control, 9)) {
      if (reader.bits(8, extension) != 0) return -21;
      control |= extension << 10;
    }
    if (int r = integer_field(reader, control, kAltitude, altitude); r != 0) return r;
    for (int i = 0; i < 3; ++i) {
      if (int r = integer_field(reader, control, kSmallFields[i], small[i]); r != 0) return r;
    }
    // The time has no sign: deltas are added.
    uint32_t raw;
    const bool absolute_time = has(control, 8);
    if (reader.bits(absolute_time ? 17 : 3, raw) != 0) return absolute_time ? -31 : -30;
    time = absolute_time ? int64_t{raw} : time + raw;
    if (!has(control, 9)) continue;
    if (int r = integer_field(reader, control, kFieldE, field_e); r != 0) return r;
    if (int r = coordinate_field(reader, control, kLatitude, latitude); r != 0) return r;
    if (int r = coordinate_field(reader, control, kLongitude, longitude); r != 0) return r;
    // Values from the memory are checked before they become a point.
    if (!std::isfinite(latitude) || std::fabs(latitude) > 1.5707963267948966) return -35;
    if (!std::isfinite(longitude) || std::fabs(longitude) > 3.141592653589793) return -37;
    const int64_t seconds = int64_t{base.seconds} + time;
    if (seconds > kTimeStampLastSecond) return -31;
    if (altitude * 10 > INT32_MAX || altitude * 10 < INT32_MIN) return -23;
    TrackPoint point;
    point.flags = points.size() == first ? uint32_t{TRACK_POINT_SEGMENT_START} : 0u;
    point.time.seconds = static_cast<uint32_t>(seconds);
    point.altitude_gnss = static_cast<int32_t>(altitude * 10);
    point.altitude_pressure = 0;
    radians_to_semicircles(GeoRad{latitude, longitude}, point.position);
    // The same time and place as the point before it: one point. (Only the
    // first point of the block carries the segment start, so the flags are
    // left out of the comparison.)
    if (points.size() > first) {
      const TrackPoint& last = points.back();
      if (last.time.seconds == point.time.seconds &&
          last.position.latitude == point.position.latitude &&
          last.position.longitude == point.position.longitude) {
        continue;
      }
    }
    try {
      points.push_back(point);
    } catch (const std::bad_alloc&) {
      return kGraviterAllocationFailed;
    }
  }
  had_points = points.size() > first;
  return 1;
}

}  // namespace

int graviter_decode_readout(std::span<const uint8_t> readout, TrackLog& points,
                            const GraviterDecodeHooks& hooks) {
  const size_t n = readout.size();
  if (n < 21) return -1;
  if (readout[0] != 'y' || readout[n - 4] != '*' || readout[n - 2] != '\r' ||
      readout[n - 1] != '\n') {
    return -2;
  }
  uint8_t sum = 0;
  for (size_t i = 1; i < n - 4; ++i) sum ^= readout[i];
  if (sum != readout[n - 3]) return -3;
  if (kGraviterReadoutStart - 1 + n > kGraviterImageSize) return -2;
  std::vector<uint8_t> image;
  try {
    image.assign(kGraviterImageSize, 0);
  } catch (const std::bad_alloc&) {
    return kGraviterAllocationFailed;
  }
  std::copy(readout.begin(), readout.end(), image.begin() + (kGraviterReadoutStart - 1));
  const uint32_t first = uint32_t{image[kGraviterReadoutStart]} << 16 |
                         uint32_t{image[kGraviterReadoutStart + 1]} << 8 |
                         image[kGraviterReadoutStart + 2];
  if (first == kGraviterNoBlock) return 0;
  if (!in_ring(first)) return -4;
  bool suppressed = false;
  std::set<uint32_t> visited;
  uint64_t walked = 0;
  uint32_t address = first;
  for (;;) {
    if (hooks.aborted && hooks.aborted()) return kGraviterAborted;
    // A chain that comes back to a block, or runs longer than the ring, is
    // no chain the instrument wrote.
    if (!visited.insert(address).second) return kGraviterChainTooLong;
    BlockReader reader(image, address);
    uint32_t next = 0;
    GraviterBlockStart start;
    bool had_points = false;
    const int r = decode_block(reader, points, next, start, had_points);
    if (r <= 0) return r;
    walked += ring_distance(address, next);
    if (walked > kGraviterRingSize) return kGraviterChainTooLong;
    if (!had_points && !suppressed && hooks.no_positions) suppressed = hooks.no_positions(start);
    address = next;
  }
}

}  // namespace kestrix
