/*
 * Builds the instrument's request sentences, parses its replies and converts its binary records,
 * without touching the port. The reply parsers take one byte at a time and keep their place
 * between calls, so each reply needs a fresh parser and its bytes in order. Flight entries become
 * a list of page reads, whose bytes are then decoded into track points. For an upload the whole
 * waypoint set is first rebuilt in memory from the records read, then cut into small writes.
 */
#include "drivers/digifly/digifly_protocol.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/encoding.h"
#include "core/text_parse.h"
#include "core/timebase.h"
#include "drivers/instrument_values.h"

namespace kestrix {

namespace {

constexpr const char* kListPrefix = "$PDGFFLL";
constexpr const char* kMemoryPrefix = "$PDGFRMM";
constexpr size_t kPrefixLength = 8;

uint32_t u32_le(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
// Byte order is mixed in these records: times, floats and waypoint altitudes are low byte first,
// flight offsets and flight altitudes high byte first.
int u16_be(const uint8_t* p) {
  return p[0] << 8 | p[1];
}
int16_t i16_be(const uint8_t* p) {
  return static_cast<int16_t>(static_cast<uint16_t>(p[0] << 8 | p[1]));
}
int16_t i16_le(const uint8_t* p) {
  return static_cast<int16_t>(static_cast<uint16_t>(p[1] << 8 | p[0]));
}
float float_le(const uint8_t* p) {
  uint32_t bits = u32_le(p);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}
void put_float_le(float value, uint8_t* p) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(bits >> (8 * i));
}

std::optional<GeoSemi> position_from_radians(float latitude, float longitude) {
  std::optional<int32_t> lat = semicircles_from_radians(latitude, true);
  std::optional<int32_t> lon = semicircles_from_radians(longitude, false);
  if (!lat || !lon) return std::nullopt;
  return GeoSemi{*lat, *lon};
}

std::string with_checksum(const std::string& sentence) {
  char tail[8];
  // The checksum skips the '$', so the sentence must not be empty. "$AB" gives 0x41 ^ 0x42 = 0x03
  // and becomes "$AB*03" with CR and LF.
  std::snprintf(tail, sizeof tail, "*%02X\r\n",
                digifly_checksum(std::string_view(sentence).substr(1)));
  return sentence + tail;
}

// A blank-padded field of `width` bytes from UTF-8 text (Latin-1 on the
// instrument; what it cannot hold becomes '?').
void put_text(std::string_view text, size_t width, uint8_t* out) {
  std::string latin1 = utf8_to_latin1(text);
  for (size_t i = 0; i < width; ++i) {
    out[i] = i < latin1.size() ? static_cast<uint8_t>(latin1[i]) : ' ';
  }
}

}  // namespace

uint8_t digifly_checksum(std::string_view body) {
  uint8_t sum = 0;
  for (char c : body) sum ^= static_cast<uint8_t>(c);
  return sum;
}

std::string digifly_read_request(int type, int page, int offset, int count) {
  char text[64];
  std::snprintf(text, sizeof text, "%s,%d,%d,%d,%d", kMemoryPrefix, type, page, offset, count);
  return with_checksum(text);
}

std::string digifly_write_request(int type, int page, int offset, const uint8_t* bytes,
                                  size_t count) {
  char head[64];
  std::snprintf(head, sizeof head, "$PDGFWMM,%d,%d,%d,%d,", type, page, offset,
                static_cast<int>(count));
  std::string sentence = head;
  char pair[3];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
    sentence += pair;
  }
  return with_checksum(sentence);
}

// ---- Identity ------------------------------------------------------------------------------

int digifly_parse_identity(std::string line, DigiflyDeviceState& state) {
  std::vector<std::string_view> fields;
  int n = nmea_check_and_split(line, fields, 8);
  if (n < 5 || fields[0] != "$PDGFVID") return 0;
  std::string product = instrument_text(fields[1], 40);
  for (char& c : product) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  std::string user = instrument_text(fields[4], 40);
  if (user.empty()) return -1;
  state.product = product;
  state.software = instrument_text(fields[2], 20);
  state.serial = instrument_text(fields[3], 20);
  state.user_name = user;
  return 1;
}

// ---- Flight list ---------------------------------------------------------------------------

DigiflyFlightListEntry digifly_flight_list_entry(const uint8_t* b) {
  DigiflyFlightListEntry e;
  e.start = u32_le(b);
  e.start_page = b[4];
  e.start_offset = u16_be(b + 5);
  e.end = u32_le(b + 7);
  e.end_page = b[11];
  e.end_offset = u16_be(b + 12);
  return e;
}

// The stored text also latches the error: byte() returns -1 for later bytes while error_ is not
// empty.
int DigiflyFlightListParser::fail(const char* text) {
  error_ = text;
  return -1;
}

int DigiflyFlightListParser::byte(uint8_t value) {
  const char c = static_cast<char>(value);
  if (!error_.empty()) return -1;
  // The checksum covers what lies between '$' and '*': the start stage, the '*' itself and the
  // stages after it are left out.
  if (stage_ != Stage::kChecksum && stage_ != Stage::kTail && stage_ != Stage::kStart && c != '*') {
    sum_ ^= value;
  }
  switch (stage_) {
    case Stage::kStart:
      // The line ends of an earlier reply may still come.
      if (c == '\r' || c == '\n') return 1;
      if (c != '$') return fail("Bad NMEA sentence");
      stage_ = Stage::kPrefix;
      matched_ = 1;
      return 1;
    case Stage::kPrefix:
      if (c == ',') {
        if (matched_ != kPrefixLength) return fail("Bad NMEA sentence");
        stage_ = Stage::kCount;
        return 1;
      }
      if (matched_ >= kPrefixLength || c != kListPrefix[matched_]) return fail("Bad NMEA sentence");
      ++matched_;
      return 1;
    case Stage::kCount:
      if (c == ',') {
        if (count_digits_ == 0) return fail("Bad track count format");
        stage_ = Stage::kHex;
        return 1;
      }
      if (!ascii_is_digit(c) || count_digits_ >= 6) return fail("Bad track count format");
      announced_ = announced_ * 10 + (c - '0');
      ++count_digits_;
      return 1;
    case Stage::kHex: {
      if (c == '*') {
        if (pending_nibble_ >= 0 || !entry_.empty()) return fail("Bad sentence format");
        stage_ = Stage::kChecksum;
        return 1;
      }
      int v = hex_digit_value(c);
      if (v < 0) return fail("Bad sentence format");
      // -1 means that no digit is waiting. The first digit is held and the second completes the
      // byte: '3' then 'A' gives 3 * 16 + 10 = 58.
      if (pending_nibble_ < 0) {
        pending_nibble_ = v;
        return 1;
      }
      entry_.push_back(static_cast<uint8_t>(pending_nibble_ * 16 + v));
      pending_nibble_ = -1;
      if (entry_.size() == kDigiflyFlightListEntrySize) {
        // Entries past 255 are dropped but still counted, so a list of 300 passes the comparison
        // with announced_ and yields 255 entries.
        if (entries_.size() < 255) entries_.push_back(digifly_flight_list_entry(entry_.data()));
        ++counted_;
        entry_.clear();
      }
      return 1;
    }
    case Stage::kChecksum: {
      int v = hex_digit_value(c);
      if (v < 0) return fail("Bad sentence format");
      checksum_ = checksum_ * 16 + v;
      if (++checksum_digits_ == 2) stage_ = Stage::kTail;
      return 1;
    }
    case Stage::kTail:
      if (c != '\n') return 1;
      // The verdict waits for the line feed, so the whole sentence has been taken in. The checksum
      // is tested first, because in a damaged sentence the counts mean nothing.
      if (checksum_ != sum_) return fail("Bad NMEA checksum");
      if (counted_ != announced_) {
        return fail("Number of tracks detected unequal to track count indication");
      }
      return 0;
  }
  return -1;
}

// ---- Memory reads --------------------------------------------------------------------------

int DigiflyMemoryReplyParser::byte(uint8_t value) {
  const char c = static_cast<char>(value);
  switch (stage_) {
    case Stage::kStart:
      if (c == '\r' || c == '\n') return 1;
      if (c != '$') return -15;
      stage_ = Stage::kPrefix;
      matched_ = 1;
      return 1;
    case Stage::kPrefix:
      sum_ ^= value;
      if (c == ',') {
        if (matched_ != kPrefixLength) return -14;
        stage_ = Stage::kHex;
        return 1;
      }
      if (matched_ >= kPrefixLength) return -14;
      if (c != kMemoryPrefix[matched_]) return -15;
      ++matched_;
      return 1;
    case Stage::kHex: {
      if (c == '*') {
        if (pending_nibble_ >= 0) return -16;
        stage_ = Stage::kChecksum;
        return 1;
      }
      sum_ ^= value;
      int v = hex_digit_value(c);
      if (v < 0) return -18;
      if (pending_nibble_ < 0) {
        pending_nibble_ = v;
        return 1;
      }
      if (data_.size() >= static_cast<size_t>(kDigiflyMaxReadBytes)) return -17;
      data_.push_back(static_cast<uint8_t>(pending_nibble_ * 16 + v));
      pending_nibble_ = -1;
      return 1;
    }
    case Stage::kChecksum: {
      int v = hex_digit_value(c);
      if (v < 0) return -19;
      checksum_ = checksum_ * 16 + v;
      if (++checksum_digits_ == 2) stage_ = Stage::kTail;
      return 1;
    }
    case Stage::kTail:
      if (c != '\n') return 1;
      if (checksum_ != sum_) return -20;
      if (static_cast<int>(data_.size()) != expected_) return -21;
      return 0;
  }
  return -15;
}

bool DigiflyAckParser::byte(uint8_t value) {
  const char c = static_cast<char>(value);
  // A '$' starts afresh even inside a line, so a cut-off sentence before the answer is dropped.
  // Past 49 characters the line is no longer stored, yet its line feed still ends it.
  if (c == '$') {
    started_ = true;
    line_ = "$";
    return false;
  }
  if (!started_) return false;
  if (line_.size() < 49) line_.push_back(c);
  if (c != '\n') return false;
  started_ = false;
  return true;
}

// ---- Records -------------------------------------------------------------------------------

std::optional<TrackPoint> digifly_decode_flight_record(const uint8_t* r) {
  std::optional<uint32_t> time = shift_epoch(u32_le(r + 1), kEpochShiftGps);
  std::optional<GeoSemi> position = position_from_radians(float_le(r + 5), float_le(r + 9));
  if (!time || !position) return std::nullopt;
  TrackPoint point;
  point.flags = r[0] & 1u;
  point.time.seconds = *time;
  point.position = *position;
  point.altitude_pressure = i16_be(r + 13);
  // The record holds a tenth of the point's value: 152 becomes 1520. The product is formed as int,
  // so the 16-bit range cannot overflow.
  point.altitude_gnss = i16_be(r + 21) * 10;
  return point;
}

std::vector<DigiflyRead> digifly_flight_reads(const DigiflyFlightListEntry& e) {
  std::vector<DigiflyRead> reads;
  if (e.start_page < 0 || e.start_page >= kDigiflyPages || e.end_page < 0 ||
      e.end_page >= kDigiflyPages || e.start_offset < 0 || e.start_offset >= kDigiflyPageSize ||
      e.end_offset < 0 || e.end_offset >= kDigiflyPageSize) {
    return reads;
  }
  int page = e.start_page;
  int offset = e.start_offset;
  // A flight ends on its end page at the latest after going once round the
  // memory: 257 page visits at the most.
  for (int visits = 0; visits <= kDigiflyPages; ++visits) {
    // The end page counts as the end unless the flight started on it behind
    // its end offset (then it runs once round the memory first).
    const bool last = page == e.end_page && !(visits == 0 && offset > e.end_offset);
    int length;
    if (last) {
      length = offset > e.end_offset ? 0 : (e.end_offset - offset + 1);
    } else {
      length = kDigiflyPageSize - offset;
    }
    // Rounding down to whole records drops a remainder at the end of the page: no record is read
    // across two pages.
    length = length / kDigiflyFlightRecordSize * kDigiflyFlightRecordSize;
    for (int done = 0; done < length;) {
      int count = std::min(kDigiflyFlightReadSize, length - done);
      reads.push_back({page, offset + done, count});
      done += count;
    }
    if (last) return reads;
    // Pages wrap, 255 being followed by 0. A flight from page 10, offset 500, to page 10, offset
    // 200, takes the rest of page 10, the 255 other pages and then bytes 0 to 200 of page 10,
    // which makes 257 visits.
    page = (page + 1) % kDigiflyPages;
    offset = 0;
  }
  return {};
}

int digifly_decode_waypoint(bool air, const uint8_t* r, Waypoint& out, uint32_t time,
                            GeoRad* radians) {
  // 0xFF in the first byte marks an erased slot. out and radians are set after the last check, so
  // a refused record leaves both untouched.
  if (r[0] == 0xFF) return -1;
  std::string raw_id = instrument_text(std::string_view(reinterpret_cast<const char*>(r), 6), 6);
  if (raw_id.empty()) return -1;
  const float lat = float_le(r + 6), lon = float_le(r + 10);
  std::optional<GeoSemi> position = position_from_radians(lat, lon);
  if (!position) return -1;
  Waypoint w;
  std::string id;
  if (waypoint_id_sanitize(raw_id, id, 1) != 0 || id.empty()) return -1;
  w.id = id;
  w.position = *position;
  w.altitude = i16_le(r + 14);
  // The kind byte differs by instrument: 'A' on the Air, 1 on the Leonardo Pro. Other values read
  // as a plain point.
  w.kind = (air ? r[16] == 'A' : r[16] == 1) ? WAYPOINT_AIRFIELD : WAYPOINT_POINT;
  waypoint_set_name(w, instrument_text(std::string_view(reinterpret_cast<const char*>(r + 17), 16),
                                       kWaypointNameLength));
  w.time = time;
  if (radians) *radians = GeoRad{lat, lon};
  out = std::move(w);
  return 0;
}

void digifly_encode_waypoint(bool air, const Waypoint& w, uint8_t* r) {
  std::memset(r, 0, kDigiflyWaypointRecordSize);
  put_text(utf8_prefix_characters(w.id, 6), 6, r);
  GeoRad position;
  semicircles_to_radians(w.position, position);
  put_float_le(static_cast<float>(position.latitude), r + 6);
  put_float_le(static_cast<float>(position.longitude), r + 10);
  // Without the clamp the cast would wrap: 40000 would be stored as -25536 instead of 32767.
  const int32_t altitude = std::clamp<int32_t>(w.altitude, -32768, 32767);
  const uint16_t bits = static_cast<uint16_t>(static_cast<int16_t>(altitude));
  r[14] = static_cast<uint8_t>(bits & 0xFF);
  r[15] = static_cast<uint8_t>(bits >> 8);
  const bool airfield = w.kind == WAYPOINT_AIRFIELD;
  r[16] = air ? (airfield ? 'A' : ' ') : (airfield ? 1 : 3);
  put_text(utf8_prefix_characters(w.name, 16), 16, r + 17);
}

// ---- Waypoint set --------------------------------------------------------------------------

int digifly_rewrite_waypoint_set(bool air, const std::vector<uint8_t>& current,
                                 const WaypointArray& waypoints, DigiflyWaypointSet& out) {
  constexpr size_t kSize = kDigiflyWaypointRecordSize;
  constexpr size_t kSlots = kDigiflyWaypointSlots;
  out = {};
  std::vector<uint8_t> used;
  int last_used = -1;
  for (size_t slot = 0; slot < kSlots && (slot + 1) * kSize <= current.size(); ++slot) {
    const uint8_t* record = current.data() + slot * kSize;
    if (record[0] == 0xFF) continue;
    used.insert(used.end(), record, record + kSize);
    last_used = static_cast<int>(slot);
  }
  const int j = static_cast<int>(used.size() / kSize);
  if (j >= kDigiflyWaypointSlots) return -1;
  const int m = std::min<int>(kDigiflyWaypointSlots - j, static_cast<int>(waypoints.size()));
  out.records.assign(kSlots * kSize, 0xFF);
  for (int i = 0; i < m; ++i) {
    digifly_encode_waypoint(air, waypoints[static_cast<size_t>(i)],
                            out.records.data() + static_cast<size_t>(i) * kSize);
  }
  // Used records follow the new ones in their old order, byte for byte, and the slots behind them
  // stay erased. m + j is at most the slot count, so the copy fits.
  std::copy(used.begin(), used.end(), out.records.begin() + static_cast<long>(m * kSize));
  out.kept = j;
  out.added = m;
  out.slots = m + j;
  // Old records behind the new end must be erased as well. With slots 0, 1 and 9 used and 1
  // waypoint added, slots is 4 but 10 slots are written; otherwise the old record in slot 9 would
  // remain as a duplicate.
  out.written_slots = std::max(out.slots, last_used + 1);
  return 0;
}

std::vector<DigiflyWrite> digifly_waypoint_writes(int written_slots) {
  std::vector<DigiflyWrite> writes;
  int end = std::clamp(written_slots, 0, kDigiflyWaypointSlots);
  for (int slot = 0; slot < end;) {
    const int page_end =
        slot < kDigiflyWaypointsPerPage ? kDigiflyWaypointsPerPage : kDigiflyWaypointSlots;
    // A write takes two records at most and stays on its page: 5 slots on the first page give
    // writes of 2, 2 and 1. Inside the loop each term is at least 1, so slot moves on.
    const int records = std::min({2, end - slot, page_end - slot});
    writes.push_back({slot, records});
    slot += records;
  }
  return writes;
}

}  // namespace kestrix
