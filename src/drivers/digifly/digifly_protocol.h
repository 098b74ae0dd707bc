// The Digifly Air and Leonardo Pro sentences and memory records: the "$PDGF"
// requests, the parsers of the identity, flight-list, memory and
// acknowledgement replies, the flight and waypoint records, the plan of the
// memory reads of one flight and the rewrite of a waypoint set. Pure
// functions without a port, so they can be tested and fuzzed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/geodesy.h"
#include "core/records.h"

namespace kestrix {

inline constexpr int kDigiflyPageSize = 4096;
inline constexpr int kDigiflyPages = 256;
inline constexpr int kDigiflyFlightRecordSize = 23;
inline constexpr int kDigiflyFlightReadSize = 92;  // four records per read
inline constexpr int kDigiflyWaypointRecordSize = 44;
inline constexpr int kDigiflyWaypointsPerPage = 93;
inline constexpr int kDigiflyWaypointSlots = 186;
inline constexpr int kDigiflyMaxReadBytes = 100;
inline constexpr int kDigiflyWaypointMemory = 1;
inline constexpr int kDigiflyFlightMemory = 2;
inline constexpr int kDigiflyCompetitionPage = 228;
inline constexpr int kDigiflyUserPage = 230;
inline constexpr int kDigiflyFlightListEntrySize = 14;

// The only pages a waypoint upload may write.
constexpr bool digifly_waypoint_page(int page) {
  return page >= kDigiflyCompetitionPage && page <= kDigiflyUserPage + 1;
}

// Bit 0 of the job variant: the Digifly Air (else the Leonardo); bit 1: the
// competition waypoint set (else the user set).
constexpr bool digifly_variant_air(int32_t variant) {
  return (variant & 1) != 0;
}
constexpr bool digifly_variant_competition(int32_t variant) {
  return (variant & 2) != 0;
}
constexpr uint32_t digifly_baud_rate(int32_t variant) {
  return digifly_variant_air(variant) ? 115200u : 38400u;
}

struct DigiflyDeviceState {
  std::array<uint8_t, kDigiflyMaxReadBytes> memory_data{};
  int32_t memory_count = 0;  // bytes of the last read in memory_data
  int32_t capacity = 0;
  int32_t competition_set = 0;
  std::string product;  // blanks collapsed, lower-cased
  std::string software;
  std::string serial;
  std::string user_name;
};

inline constexpr const char* kDigiflyIdentityRequest = "$PDGFVID*4E\r\n";
inline constexpr const char* kDigiflyFlightListRequest = "$PDGFFLL*53\r\n";
inline constexpr const char* kDigiflyWriteAck = "$PDGFWMM*42\r\n";

// The XOR of the characters of `body` (what lies between '$' and '*').
uint8_t digifly_checksum(std::string_view body);
// "$PDGFRMM,type,page,offset,count*hh\r\n".
std::string digifly_read_request(int type, int page, int offset, int count);
// "$PDGFWMM,type,page,offset,count," + the bytes as hex pairs + "*hh\r\n".
std::string digifly_write_request(int type, int page, int offset, const uint8_t* bytes,
                                  size_t count);

// An identity line ("$PDGFVID,..." without CR LF): 1 with the state's texts
// filled, 0 when the line is no valid identity sentence, -1 when the user
// name is empty.
int digifly_parse_identity(std::string line, DigiflyDeviceState& state);

struct DigiflyFlightListEntry {
  uint32_t start = 0;  // GPS seconds
  uint32_t end = 0;
  int start_page = 0;
  int start_offset = 0;
  int end_page = 0;
  int end_offset = 0;
};

// Decodes a 14-byte flight-list entry.
DigiflyFlightListEntry digifly_flight_list_entry(const uint8_t* bytes);

// The flight-list reply byte by byte.
class DigiflyFlightListParser {
 public:
  // 1 more wanted, 0 complete and valid, -1 error (error() holds its text).
  int byte(uint8_t value);
  const std::vector<DigiflyFlightListEntry>& entries() const { return entries_; }
  long announced() const { return announced_; }
  long counted() const { return counted_; }
  const std::string& error() const { return error_; }

 private:
  int fail(const char* text);
  enum class Stage { kStart, kPrefix, kCount, kHex, kChecksum, kTail };
  Stage stage_ = Stage::kStart;
  size_t matched_ = 0;
  int count_digits_ = 0;
  long announced_ = 0;
  long counted_ = 0;
  uint8_t sum_ = 0;
  int pending_nibble_ = -1;
  std::vector<uint8_t> entry_;
  std::vector<DigiflyFlightListEntry> entries_;
  int checksum_digits_ = 0;
  int checksum_ = 0;
  std::string error_;
};

// A memory-read reply byte by byte, for a read of `expected` bytes.
class DigiflyMemoryReplyParser {
 public:
  explicit DigiflyMemoryReplyParser(int expected) : expected_(expected) {}
  // 1 more wanted, 0 complete and valid, or the negative code of the read
  // (-14 .. -21, as digifly_read_memory returns them).
  int byte(uint8_t value);
  const std::vector<uint8_t>& data() const { return data_; }

 private:
  enum class Stage { kStart, kPrefix, kHex, kChecksum, kTail };
  Stage stage_ = Stage::kStart;
  size_t matched_ = 0;
  int expected_;
  uint8_t sum_ = 0;
  int pending_nibble_ = -1;
  int checksum_digits_ = 0;
  int checksum_ = 0;
  std::vector<uint8_t> data_;
};

// The write acknowledgement: '$' starts the line, at most 49 characters are
// kept, LF ends it.
class DigiflyAckParser {
 public:
  // True at LF; acknowledged() then says whether it was the acknowledgement.
  bool byte(uint8_t value);
  bool acknowledged() const { return line_ == kDigiflyWriteAck; }

 private:
  bool started_ = false;
  std::string line_;
};

// One 23-byte flight record as a track point; nullopt when its time or
// position is not valid (erased memory reads as NaN).
std::optional<TrackPoint> digifly_decode_flight_record(const uint8_t* record);

// One memory read of a flight: `count` bytes at `offset` of `page`.
struct DigiflyRead {
  int page = 0;
  int offset = 0;
  int count = 0;
};

// The reads that fetch a flight's records, whole records only, never past
// a page's last whole record, wrapping from page 255 to 0. Empty when the
// entry's offsets lie outside a page; a flight never runs round the memory
// more than once.
std::vector<DigiflyRead> digifly_flight_reads(const DigiflyFlightListEntry& entry);

// Decodes a waypoint record: 0, or -1 for an empty slot (or one without a
// usable ID or position). `radians` gets the record's position.
int digifly_decode_waypoint(bool air, const uint8_t* record, Waypoint& out, uint32_t time,
                            GeoRad* radians = nullptr);
// Encodes a waypoint into a 44-byte record.
void digifly_encode_waypoint(bool air, const Waypoint& waypoint, uint8_t* record);

// The rewrite of a waypoint set of 186 slots: the used slots move to the
// front, the new waypoints go before them. `written_slots` reaches past c
// (new + kept) far enough to clear every slot that held a record before,
// so no old copy stays behind.
struct DigiflyWaypointSet {
  std::vector<uint8_t> records;  // 186 x 44 bytes
  int kept = 0;                  // j, the used slots found
  int added = 0;                 // m, the new waypoints that fit
  int slots = 0;                 // c = m + j
  int written_slots = 0;         // slots 0 .. written_slots - 1 are written
};
// -1 when no slot is free.
int digifly_rewrite_waypoint_set(bool air, const std::vector<uint8_t>& current,
                                 const WaypointArray& waypoints, DigiflyWaypointSet& out);

// The writes of slots 0 .. written_slots - 1: two records at a time, one
// where only one is left before the end or the page change.
struct DigiflyWrite {
  int slot = 0;
  int records = 0;
};
std::vector<DigiflyWrite> digifly_waypoint_writes(int written_slots);

}  // namespace kestrix
