/*
 * Translates between the logger's text sentences and values, and decodes the downloaded memory
 * image into track points. For the exchanges it formats chunk requests, splits and checks incoming
 * sentences and decides whether one answers the pending request. For the image, mtk_parse_log goes
 * sector by sector: the header says which fields a record has, special records may change that on
 * the way, and data records are then decoded by it. The record parsers return the bytes consumed,
 * by which the caller advances, or a negative number that ends up in the error text.
 */
#include "drivers/mtk/mtk_protocol.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/geodesy.h"
#include "core/text_parse.h"
#include "core/timebase.h"

namespace kestrix {

// The checksum is the XOR of the characters between '$' and '*'. Both numbers print as exactly
// eight digits, so the body has 27 characters and the whole text 33, within the buffers.
std::string mtk_format_chunk_request(uint32_t address, uint32_t length) {
  char body[40];
  std::snprintf(body, sizeof body, "PMTK182,7,%08X,%08X", address, length);
  uint8_t sum = 0;
  for (const char* c = body; *c; ++c) sum ^= static_cast<uint8_t>(*c);
  char text[56];
  std::snprintf(text, sizeof text, "$%s*%02X\r\n", body, sum);
  return text;
}

std::string mtk_format_chunk_trace(uint32_t address) {
  char text[32];
  std::snprintf(text, sizeof text, "Request chunk %08X\r\n", address);
  return text;
}

bool mtk_split_sentence(std::string_view sentence, MtkSentence& out) {
  out = {};
  const size_t star = sentence.find('*');
  std::string_view body = sentence.substr(0, star);
  if (star != std::string_view::npos) {
    // Exactly two characters must follow the star; a longer or shorter tail is refused like a
    // wrong checksum.
    if (sentence.size() != star + 3) return false;
    const int high = hex_digit_value(sentence[star + 1]);
    const int low = hex_digit_value(sentence[star + 2]);
    // Without a star, or with something other than hex digits behind it, the sentence is still
    // split but `checked` stays false. Of the answers, only a chunk insists on it.
    if (high >= 0 && low >= 0) {
      uint8_t sum = 0;
      for (char c : body) sum ^= static_cast<uint8_t>(c);
      if (sum != (high << 4 | low)) return false;
      out.checked = true;
    }
  }
  // Empty fields are kept, so "A,,B" gives three and an empty body gives one. Splitting stops
  // after 21 fields and the rest is dropped.
  size_t start = 0;
  for (;;) {
    const size_t comma = body.find(',', start);
    out.fields.push_back(body.substr(start, comma - start));
    if (comma == std::string_view::npos || out.fields.size() > 20) break;
    start = comma + 1;
  }
  return true;
}

namespace {

// Compares the leading fields as exact text and ignores further ones. The size test comes first
// because the loop indexes without a check.
bool fields_are(const MtkSentence& s, std::initializer_list<std::string_view> expected) {
  if (s.fields.size() < expected.size()) return false;
  size_t i = 0;
  for (std::string_view e : expected) {
    if (s.fields[i++] != e) return false;
  }
  return true;
}

}  // namespace

// False means that the sentence does not answer this request, and the reader goes on listening.
// `out` is written only after the checks have passed, so a refused sentence leaves it as it was.
bool mtk_match_answer(int request, const MtkSentence& s, uint32_t chunk_address,
                      uint32_t chunk_expected, MtkAnswer& out) {
  int32_t value = 0;
  switch (request) {
    case MTK_REQUEST_PRODUCT:
      if (!fields_are(s, {"PMTK705"}) || s.fields.size() < 3) return false;
      out.product_release = utf8_cut(s.fields[1], 80);
      out.product_build = utf8_cut(s.fields[2], 80);
      return true;
    case MTK_REQUEST_LOGGING_STATUS:
      if (!fields_are(s, {"PMTK182", "3", "7"}) || s.fields.size() < 4) return false;
      if (parse_unsigned_int(s.fields[3], value) != 0) return false;
      out.logging_status = static_cast<uint32_t>(value);
      return true;
    case MTK_REQUEST_LOGGING_OFF:
      // An acknowledgement with another last field does not match, so the step ends in its
      // time-out. The same holds for turning logging on and for the erase.
      return fields_are(s, {"PMTK001", "182", "5", "3"});
    case MTK_REQUEST_MEMORY_USED:
      if (!fields_are(s, {"PMTK182", "3", "8"}) || s.fields.size() < 4) return false;
      if (s.fields[3].empty() || parse_hex(s.fields[3], value) != 0) return false;
      out.memory_used = static_cast<uint32_t>(value);
      return true;
    case MTK_REQUEST_CHUNK: {
      // A chunk is taken only whole and checked: a cut or noisy answer is
      // asked for again.
      if (!s.checked || !fields_are(s, {"PMTK182", "8"}) || s.fields.size() < 4) return false;
      if (s.fields[2].empty() || parse_hex(s.fields[2], value) != 0) return false;
      // Keeps a late reply to an earlier chunk from being stored in place of this one.
      if (static_cast<uint32_t>(value) != chunk_address) return false;
      const std::string_view data = s.fields[3];
      // Bounds the writes into `bytes` whatever length the caller expects. Two digits make one
      // byte, so 232 bytes come as 464 characters.
      if (data.size() % 2 != 0 || data.size() / 2 > kMtkChunkSize) return false;
      if (data.size() / 2 != chunk_expected) return false;
      std::array<uint8_t, kMtkChunkSize> bytes;
      bytes.fill(0xFF);
      for (size_t i = 0; i < data.size(); i += 2) {
        const int high = hex_digit_value(data[i]), low = hex_digit_value(data[i + 1]);
        if (high < 0 || low < 0) return false;
        bytes[i / 2] = static_cast<uint8_t>(high << 4 | low);
      }
      out.reply_address = static_cast<uint32_t>(value);
      out.chunk_data = bytes;
      out.chunk_length = static_cast<uint32_t>(data.size() / 2);
      return true;
    }
    case MTK_REQUEST_LOGGING_ON:
      return fields_are(s, {"PMTK001", "182", "4", "3"});
    case MTK_REQUEST_ERASE:
      return fields_are(s, {"PMTK001", "182", "6", "3"});
    default:
      return false;
  }
}

// ---- The log memory -----------------------------------------------------------------

namespace {

// Reads the low byte first: 34 12 gives 0x1234. Neither this nor u32_at checks bounds, so callers
// must have made sure of the bytes.
uint32_t u16_at(std::span<const uint8_t> b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8;
}
uint32_t u32_at(std::span<const uint8_t> b, size_t at) {
  return u16_at(b, at) | u16_at(b, at + 2) << 16;
}

constexpr char kHoluxMark[] = "HOLUXGR241LOGGER";
// Given as a number because the array also holds the terminating zero, which is not in the log.
constexpr size_t kHoluxMarkLength = 16;
constexpr size_t kSettingLength = 16;
constexpr size_t kSectorHeaderSize = 512;

// The sizes of fields 0..19 (13: the satellite block, sized apart; 14-16 none).
constexpr int kFieldSize[20] = {4, 2, 8, 8, 4, 4, 4, 2, 4, 2, 2, 2, 2, 0, 0, 0, 0, 2, 2, 8};
// Differs in three fields: latitude and longitude are 4-byte floats instead of 8-byte doubles, and
// the height has 3 bytes instead of 4.
constexpr int kHoluxFieldSize[20] = {4, 2, 4, 4, 3, 4, 4, 2, 4, 2, 2, 2, 2, 0, 0, 0, 0, 2, 2, 8};

}  // namespace

// A header area of nothing but 0xFF is an unused sector and gives a default header with success.
// Otherwise the marks at 506 and 508 to 511 must be present, and `out` is left alone if the header
// is refused.
int mtk_parse_sector_header(std::span<const uint8_t> sector, MtkSectorHeader& out) {
  if (sector.size() < kSectorHeaderSize) return -1;
  bool empty = true;
  for (size_t i = 0; i < kSectorHeaderSize && empty; ++i) empty = sector[i] == 0xFF;
  if (empty) {
    out = {};
    return 0;
  }
  MtkSectorHeader h;
  h.count = u16_at(sector, 0);
  h.format = u32_at(sector, 2);
  const uint32_t period = u32_at(sector, 8), distance = u32_at(sector, 12),
                 speed = u32_at(sector, 16);
  // These are stored in 32 bits but must fit in 16; a set upper half means a damaged header.
  if ((period >> 16) != 0 || (distance >> 16) != 0 || (speed >> 16) != 0) return -1;
  if (sector[506] != '*') return -1;
  for (size_t i = 508; i < 512; ++i) {
    if (sector[i] != 0xBB) return -1;
  }
  h.period = period;
  h.distance = distance;
  h.speed = speed;
  out = h;
  return 0;
}

// Returns the bytes to skip, 0 if no special record starts here, or -1 if one is cut off. `offset`
// must not exceed the sector size, or `left` would wrap. `holux` is set here but never cleared.
int mtk_parse_special_record(std::span<const uint8_t> sector, size_t offset, bool& holux,
                             MtkSectorHeader& header) {
  const size_t left = sector.size() - offset;
  if (left >= kHoluxMarkLength &&
      std::memcmp(sector.data() + offset, kHoluxMark, kHoluxMarkLength) == 0) {
    holux = true;
    // Some loggers put four blanks behind the mark, others begin the first
    // record at once.
    if (left >= kHoluxMarkLength + 4 &&
        std::memcmp(sector.data() + offset + kHoluxMarkLength, "    ", 4) == 0) {
      return static_cast<int>(kHoluxMarkLength + 4);
    }
    return static_cast<int>(kHoluxMarkLength);
  }
  size_t aa = 0;
  while (aa < 7 && aa < left && sector[offset + aa] == 0xAA) ++aa;
  if (aa < 7) return 0;
  if (left < kSettingLength) return -1;
  for (size_t i = 12; i < 16; ++i) {
    // Without the closing 0xBB bytes it is no setting, and the caller tries it as a data record.
    if (sector[offset + i] != 0xBB) return 0;
  }
  const uint8_t type = sector[offset + 7];
  const uint32_t value = u32_at(sector, offset + 8);
  switch (type) {
    case 2:
      // Takes effect for the records behind it in this sector, so the length of the next record
      // can change here.
      header.format = value;
      break;
    case 3:
      header.period = value & 0xFFFF;
      break;
    case 4:
      header.distance = value & 0xFFFF;
      break;
    case 5:
      header.speed = value & 0xFFFF;
      break;
    // An unknown type changes nothing but is still skipped with its 16 bytes.
    default:
      break;
  }
  return static_cast<int>(kSettingLength);
}

// Records carry no length; it follows from the format bits, taken in ascending order. Bits 0 to 4
// give 4+2+8+8+4 = 26 bytes, 28 with '*' and checksum; the Holux layout gives 17, or 18 with its
// checksum. Errors are -1 for a cut record, -2 for a missing '*' and -3 for a wrong checksum.
int mtk_parse_data_record(std::span<const uint8_t> sector, size_t offset, bool holux,
                          const MtkSectorHeader& header, MtkRecord& out) {
  const int* sizes = holux ? kHoluxFieldSize : kFieldSize;
  size_t at = offset;
  uint8_t sum = 0;
  MtkRecord record;
  // Hands out the next field and adds its bytes to the checksum, or returns null without moving if
  // it does not fit. `at` never passes the sector's end, so the subtraction cannot wrap.
  const auto take = [&](size_t count) -> const uint8_t* {
    if (count > sector.size() - at) return nullptr;
    const uint8_t* p = sector.data() + at;
    for (size_t i = 0; i < count; ++i) sum ^= p[i];
    at += count;
    return p;
  };
  for (int bit = 0; bit < 20; ++bit) {
    if ((header.format >> bit & 1u) == 0) continue;
    // These bits add no field of their own; they widen the satellite entries of bit 13.
    if (bit >= 14 && bit <= 16) continue;
    size_t size = static_cast<size_t>(sizes[bit]);
    if (bit == 13) {
      size_t entry = 4;
      // With bits 14 and 16 set an entry has 8 bytes, so a count of 5 makes the block 40 bytes
      // long. The first entry must fit before its count can be read, and a count of 0 still takes
      // up one entry.
      for (int extra = 14; extra <= 16; ++extra) entry += (header.format >> extra & 1u) ? 2 : 0;
      if (entry > sector.size() - at) return -1;
      uint32_t count = u16_at(sector, at + 2);
      if (count == 0) count = 1;
      if (count > 32) count = 32;
      size = entry * count;
    }
    const uint8_t* p = take(size);
    if (!p) return -1;
    switch (bit) {
      case 0:
        record.has_time = true;
        record.utc = u32_at(std::span(p, 4), 0);
        break;
      case 1:
        record.no_fix = (p[0] & 1u) != 0;
        break;
      case 2:
      case 3: {
        double degrees;
        if (holux) {
          degrees = std::bit_cast<float>(u32_at(std::span(p, 4), 0));
        } else {
          uint64_t raw = 0;
          // Builds the value from the highest byte down, so the result does not depend on the byte
          // order of the host.
          for (int i = 7; i >= 0; --i) raw = raw << 8 | p[i];
          degrees = std::bit_cast<double>(raw);
        }
        (bit == 2 ? record.latitude : record.longitude) = degrees;
        // Longitude follows latitude, so both are known here; a format with only one of them gives
        // no position.
        if (bit == 3) record.has_position = (header.format >> 2 & 1u) != 0;
        break;
      }
      case 4: {
        const uint32_t raw =
            holux ? (uint32_t{p[0]} << 8 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 24)
                  : u32_at(std::span(p, 4), 0);
        record.height = std::bit_cast<float>(raw);
        record.has_height = true;
        break;
      }
      // Other fields are not decoded, but their bytes had to be taken for the length and the
      // checksum.
      default:
        break;
    }
  }
  const uint8_t fields_sum = sum;
  // Holux records have no '*' before the checksum. Both bytes are read without `take`, as the sum
  // covers the fields only.
  if (!holux) {
    if (at >= sector.size()) return -1;
    if (sector[at] != '*') return -2;
    ++at;
  }
  if (at >= sector.size()) return -1;
  if (sector[at] != fields_sum) return -3;
  ++at;
  out = record;
  return static_cast<int>(at - offset);
}

int mtk_parse_log(std::span<const uint8_t> log, TrackLog& points, std::string& error) {
  points.clear();
  try {
    points.reserve(2000);
  } catch (const std::bad_alloc&) {
    error = "Track log memory allocation";
    return -1;
  }
  // Kept outside the loop, so a mark found in one sector holds for the following ones as well.
  bool holux = false;
  for (size_t base = 0; base + kMtkSectorSize <= log.size(); base += kMtkSectorSize) {
    const std::span<const uint8_t> sector = log.subspan(base, kMtkSectorSize);
    // Read anew for each sector, so changes made by setting records end with the sector.
    MtkSectorHeader header;
    if (mtk_parse_sector_header(sector, header) != 0) {
      error = "Bad header block";
      return -1;
    }
    if (header.count == 0) continue;
    uint32_t records = 0;
    size_t offset = kSectorHeaderSize;
    while (offset < kMtkSectorSize) {
      // Four 0xFF bytes mean that the rest of the sector is unwritten. This must be tested before
      // the bytes are tried as a record.
      if (offset + 4 <= kMtkSectorSize && sector[offset] == 0xFF && sector[offset + 1] == 0xFF &&
          sector[offset + 2] == 0xFF && sector[offset + 3] == 0xFF) {
        break;
      }
      // Tried before a data record, which has no mark of its own at its start. Special records do
      // not count towards `header.count`.
      const int special = mtk_parse_special_record(sector, offset, holux, header);
      if (special < 0) {
        error = format_percent_template("Bad data block (%)", 1);
        return -1;
      }
      if (special > 0) {
        offset += static_cast<size_t>(special);
        continue;
      }
      MtkRecord record;
      const int length = mtk_parse_data_record(sector, offset, holux, header, record);
      if (length < 0) {
        // The number tells the cause: 1 cut off, 2 no '*', 3 checksum and, further down, 4 for a
        // value out of range.
        error = format_percent_template("Bad data block (%)", -length);
        return -1;
      }
      offset += static_cast<size_t>(length);
      // A record without a time or a position is no point.
      if (!record.no_fix && record.has_time && record.has_position) {
        const auto latitude = degrees_to_semicircles(record.latitude, true);
        const auto longitude = degrees_to_semicircles(record.longitude, false);
        const auto time = shift_epoch(int64_t{record.utc}, kMtkTimeShift);
        const double decimetres = record.height * 10;
        // The semicircle results serve only as a range check; the stored position is computed from
        // radians below. The limit of 2e9 keeps the altitude within 32 bits.
        if (!latitude || !longitude || !time || !std::isfinite(decimetres) ||
            std::fabs(decimetres) > 2e9) {
          error = format_percent_template("Bad data block (%)", 4);
          return -1;
        }
        TrackPoint point;
        point.flags = points.empty() ? uint32_t{TRACK_POINT_SEGMENT_START} : 0u;
        point.time.seconds = *time;
        GeoRad radians{record.latitude * kRadiansPerDegree, record.longitude * kRadiansPerDegree};
        radians_to_semicircles(radians, point.position);
        // The cast cuts towards zero, so 123.45 m is stored as 1234 decimetres.
        point.altitude_gnss = record.has_height ? static_cast<int32_t>(decimetres) : 0;
        point.altitude_pressure = 0;
        try {
          points.push_back(point);
        } catch (const std::bad_alloc&) {
          error = "Track log memory allocation";
          return -1;
        }
      }
      ++records;
      // A count of 0xFFFF sets no limit, and the sector is read up to the unwritten part or its
      // end. Records that gave no point have been counted too.
      if (header.count != 0xFFFF && records >= header.count) break;
    }
  }
  // A log that decodes without error but holds no usable point is a failure, so on success
  // `points` is never empty.
  if (points.empty()) {
    error = "No points detected";
    return -1;
  }
  return 0;
}

}  // namespace kestrix
