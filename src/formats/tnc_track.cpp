#include "formats/tnc_track.h"

#include <string>

#include "core/geodesy.h"
#include "core/settings.h"
#include "core/text_parse.h"
#include "core/timebase.h"

namespace kestrix {

int TopnavLineBuffer::byte(uint8_t value) {
  if (text_.size() >= kMaxLine) return -1;
  const bool end = value == '\n';
  text_.push_back(value == '\r' || value == '\n' ? '\0' : static_cast<char>(value));
  return end ? 0 : 1;
}

std::string_view TopnavLineBuffer::content() const {
  std::string_view text(text_);
  const size_t end = text.find('\0');
  return end == std::string_view::npos ? text : text.substr(0, end);
}

int topnav_hex_field(std::string_view text, size_t width, uint32_t& out) {
  if (text.size() < width || width > 8) return -1;
  uint32_t value = 0;
  for (size_t i = 0; i < width; ++i) {
    const int digit = hex_digit_value(text[i]);
    if (digit < 0) return -1;
    value = (value << 4) | static_cast<uint32_t>(digit);
  }
  out = value;
  return 0;
}

int topnav_decimal_field(std::string_view text, size_t width, uint32_t& out) {
  if (text.size() < width || width > 9) return -1;
  uint32_t value = 0;
  for (size_t i = 0; i < width; ++i) {
    if (!ascii_is_digit(text[i])) return -1;
    value = value * 10 + static_cast<uint32_t>(text[i] - '0');
  }
  out = value;
  return 0;
}

int32_t topnav_sign_extend(uint32_t value, int bits) {
  const uint32_t sign = 1u << (bits - 1);
  const uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
  value &= mask;
  return static_cast<int32_t>(value ^ sign) - static_cast<int32_t>(sign);
}

namespace {

constexpr size_t kHeaderLength = 78;
constexpr size_t kTimeLineLength = 14;
constexpr int kSlotsPerBlock = 30;
constexpr int64_t kDay = 86400;

bool hex_run(std::string_view line, size_t first, size_t last) {
  for (size_t i = first; i <= last; ++i) {
    if (hex_digit_value(line[i]) < 0) return false;
  }
  return true;
}

bool decimal_run(std::string_view line, size_t first, size_t last) {
  for (size_t i = first; i <= last; ++i) {
    if (!ascii_is_digit(line[i])) return false;
  }
  return true;
}

// A signed 24-bit position of 1/6000 degree, at most `limit` units.
bool position_field(std::string_view text, uint32_t limit, bool latitude, int32_t& out) {
  uint32_t raw = 0;
  if (topnav_hex_field(text, 6, raw) != 0) return false;
  const int32_t value = topnav_sign_extend(raw, 24);
  if (static_cast<uint32_t>(value < 0 ? -value : value) > limit) return false;
  const auto semicircles = degrees_to_semicircles(value / 6000.0, latitude);
  if (!semicircles) return false;
  out = *semicircles;
  return true;
}

bool signed16_field(std::string_view text, int32_t& out) {
  uint32_t raw = 0;
  if (topnav_hex_field(text, 4, raw) != 0) return false;
  out = topnav_sign_extend(raw, 16);
  return true;
}

}  // namespace

int topnav_parse_header(TopnavLogParser& parser, std::string_view line) {
  if (line.size() != kHeaderLength) return -1;
  if (line[0] != '@' || line[1] != 'T' || static_cast<unsigned char>(line[2]) != kHeaderLength) {
    return -1;
  }
  uint32_t device = 0, year = 0, month = 0, day = 0;
  if (topnav_hex_field(line.substr(5), 4, device) != 0) return -1;
  if (topnav_decimal_field(line.substr(15), 2, year) != 0 ||
      topnav_decimal_field(line.substr(17), 2, month) != 0 ||
      topnav_decimal_field(line.substr(19), 2, day) != 0) {
    return -1;
  }
  if (month < 1 || month > 12 || day < 1 || day > 31) return -1;
  if (!decimal_run(line, 21, 28) || !hex_run(line, 29, 30) || !hex_run(line, 42, 69) ||
      !hex_run(line, 72, 77)) {
    return -1;
  }
  int model = 1;
  if (parser.model_from_header) {
    if (line[4] == '0') model = 0;
    if (line[4] == '2') model = 2;
  }
  parser.model = model;
  parser.device_number = device;
  parser.day_base = calendar_to_seconds(2000 + static_cast<int>(year), static_cast<int>(month),
                                        static_cast<int>(day), 0, 0, 0);
  return 0;
}

int topnav_parse_time_line(std::string_view line, int64_t& seconds_of_day) {
  if (line.size() != kTimeLineLength) return -1;
  if (!decimal_run(line, 0, 5)) return -1;
  const int hours = (line[0] - '0') * 10 + (line[1] - '0');
  if (hours > 23 || line[2] > '5' || line[4] > '5') return -1;
  if (!hex_run(line, 6, 9) || !ascii_is_digit(line[10]) || line[11] != 'A' || line[12] != 'C') {
    return -1;
  }
  const int minutes = (line[2] - '0') * 10 + (line[3] - '0');
  const int seconds = (line[4] - '0') * 10 + (line[5] - '0');
  seconds_of_day = hours * 3600 + minutes * 60 + seconds;
  return 0;
}

int topnav_parse_position_line(std::string_view line, int model, TopnavSlot& slot) {
  slot = {};
  const size_t length = model == 2 ? 34 : 30;
  if (line.size() != length) return -1;
  TopnavSlot parsed;
  if (!position_field(line.substr(0, 6), 540000, true, parsed.position.latitude) ||
      !position_field(line.substr(6, 6), 1080000, false, parsed.position.longitude)) {
    return -1;
  }
  int32_t first = 0, second = 0;
  if (!signed16_field(line.substr(12), first)) return -1;
  if (model == 2) {
    if (!signed16_field(line.substr(16), second) || !hex_run(line, 20, 30)) return -1;
    parsed.altitude_pressure = first;
    parsed.altitude_gnss = second * 10;
  } else {
    if (!hex_run(line, 16, 26)) return -1;
    if (model == 0) {
      parsed.altitude_pressure = first;
    } else {
      parsed.altitude_gnss = first * 10;
    }
  }
  parsed.valid = true;
  slot = parsed;
  return 0;
}

namespace {

int store_slot(TopnavLogParser& parser, const TopnavSlot& slot, int64_t time) {
  if (time < 0 || time > kTimeStampLastSecond) return -12;
  TrackPoint point;
  point.flags = parser.points.empty() ? static_cast<uint32_t>(TRACK_POINT_SEGMENT_START) : 0u;
  point.time.seconds = static_cast<uint32_t>(time);
  point.position = slot.position;
  point.altitude_gnss = slot.altitude_gnss;
  point.altitude_pressure = slot.altitude_pressure;
  parser.points.push_back(point);
  if (parser.on_point) parser.on_point(point);
  return 0;
}

}  // namespace

int topnav_flush_block(TopnavLogParser& parser, bool final) {
  if (parser.slots.empty()) return 0;
  const int64_t base = parser.day_offset + parser.block_start + parser.day_base - parser.utc_offset;
  const int n = static_cast<int>(parser.slots.size());
  enum class Mode { kLeading, kGap, kTrailing } mode = Mode::kLeading;
  for (int i = 0; i < n; ++i) {
    const TopnavSlot& slot = parser.slots[static_cast<size_t>(i)];
    int result = 0;
    switch (mode) {
      case Mode::kLeading:
        if (!slot.valid) {
          ++parser.block_errors;
          mode = Mode::kGap;
          continue;
        }
        if (i >= kSlotsPerBlock) return -13;
        result = store_slot(parser, slot, base + i);
        break;
      case Mode::kGap:
        if (!slot.valid) continue;
        if (final) return -10;
        mode = Mode::kTrailing;
        [[fallthrough]];
      case Mode::kTrailing:
        if (!slot.valid) return -11;
        if (i + kSlotsPerBlock < n) return -14;
        result = store_slot(parser, slot, base + i - n + kSlotsPerBlock);
        break;
    }
    if (result != 0) return result;
  }
  parser.slots.clear();
  if (parser.on_block) parser.on_block(static_cast<int>(parser.points.size()));
  return 0;
}

int topnav_parse_line(TopnavLogParser& parser, std::string line) {
  collapse_blanks(line);
  if (line.empty()) return 1;
  switch (parser.state) {
    case 0:
      if (topnav_parse_header(parser, line) == 0) parser.state = 1;
      return 1;
    case 1: {
      int64_t seconds = 0;
      if (topnav_parse_time_line(line, seconds) != 0) return -1;
      parser.block_start = seconds;
      parser.slots.clear();
      parser.state = 2;
      return 1;
    }
    default:
      break;
  }
  if (line == "@EOF") return topnav_flush_block(parser, true);
  int64_t seconds = 0;
  if (topnav_parse_time_line(line, seconds) == 0) {
    const int flushed = topnav_flush_block(parser, false);
    if (flushed != 0) return flushed - 10;
    int64_t difference = seconds - parser.block_start;
    if (seconds < parser.block_start) {
      parser.day_offset += kDay;
      difference += kDay;
    }
    if (difference < kSlotsPerBlock) return -2;
    parser.block_start = seconds;
    return 1;
  }
  if (parser.slots.size() >= kTopnavBlockSlots) return -3;
  TopnavSlot slot;
  topnav_parse_position_line(line, parser.model, slot);
  parser.slots.push_back(slot);
  return 1;
}

TrackRead tnc_parse_track(std::string_view bytes, int64_t utc_offset) {
  TopnavLogParser parser;
  parser.utc_offset = utc_offset;
  TopnavLineBuffer line;
  int line_number = 1;
  auto finish_line = [&]() -> std::optional<TrackRead> {
    const int result = topnav_parse_line(parser, std::string(line.content()));
    line.clear();
    if (result < 0) {
      return TrackRead::fail(
          "Error " + std::to_string(-result) + " on block line " + std::to_string(line_number),
          line_number);
    }
    if (result == 0) {
      TrackRead read = TrackRead::of(std::move(parser.points));
      read.signature_state = 0;
      read.times_utc = 0;
      read.pressure_altitude = parser.model != 1;
      return read;
    }
    ++line_number;
    return std::nullopt;
  };
  for (const char c : bytes) {
    const int result = line.byte(static_cast<uint8_t>(c));
    if (result < 0)
      return TrackRead::fail("Error 1 on line " + std::to_string(line_number), line_number);
    if (result == 0) {
      if (auto done = finish_line()) return std::move(*done);
    }
  }
  // A last line without its line end is read like any other.
  if (line.stored() > 0) {
    if (auto done = finish_line()) return std::move(*done);
  }
  return TrackRead::fail(parser.state == 0 ? "Missing start record" : "Missing end-of-file record",
                         line_number);
}

TrackRead tnc_read_track(std::string_view bytes) {
  return tnc_parse_track(bytes, static_cast<int32_t>(UtcOffsetForTN));
}

}  // namespace kestrix
