// The MTK-chipset loggers without a port: the requests, the checks of the
// "$PMTK" answers, and the decoding of the downloaded log memory (64 KB
// sectors of variable records) into track points. Bytes in, records and a
// result code out; the jobs and the reader thread are in mtk_driver.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"

namespace kestrix {

// The request an answer completes (`pending_request`), 0 none.
enum MtkRequest {
  MTK_REQUEST_NONE = 0,
  MTK_REQUEST_PRODUCT = 1,
  MTK_REQUEST_LOGGING_STATUS = 2,
  MTK_REQUEST_LOGGING_OFF = 3,
  MTK_REQUEST_MEMORY_USED = 4,
  MTK_REQUEST_CHUNK = 5,
  MTK_REQUEST_LOGGING_ON = 6,
  MTK_REQUEST_ERASE = 7,
};

inline constexpr std::string_view kMtkProductRequest = "$PMTK605*31\r\n";
inline constexpr std::string_view kMtkLoggingStatusRequest = "$PMTK182,2,7*3C\r\n";
inline constexpr std::string_view kMtkLoggingOffRequest = "$PMTK182,5*20\r\n";
inline constexpr std::string_view kMtkMemoryUsedRequest = "$PMTK182,2,8*33\r\n";
inline constexpr std::string_view kMtkLoggingOnRequest = "$PMTK182,4*21\r\n";
inline constexpr std::string_view kMtkEraseRequest = "$PMTK182,6,1*3E\r\n";

inline constexpr uint32_t kMtkChunkSize = 256;
inline constexpr uint32_t kMtkSectorSize = 65536;
inline constexpr uint32_t kMtkMaxMemory = 0x4000000;  // 64 MB
// UTC seconds since 1970 onto the time base, moved 1024 GPS weeks forward.
inline constexpr int64_t kMtkTimeShift = -11750400;

// "$PMTK182,7,AAAAAAAA,LLLLLLLL*hh\r\n" and its debug line.
std::string mtk_format_chunk_request(uint32_t address, uint32_t length);
std::string mtk_format_chunk_trace(uint32_t address);

// A received sentence (without its '$') split at its commas: the name first,
// at most 20 fields after it. `checked` says whether it carried a checksum
// that matched. False when it is to be ignored: a checksum that differs, or
// a '*' not followed by exactly two characters.
struct MtkSentence {
  std::vector<std::string_view> fields;
  bool checked = false;
};
bool mtk_split_sentence(std::string_view sentence, MtkSentence& out);

// What an answer carried.
struct MtkAnswer {
  std::string product_release, product_build;  // at most 80 characters each
  uint32_t logging_status = 0;
  uint32_t memory_used = 0;
  uint32_t reply_address = 0;
  std::array<uint8_t, kMtkChunkSize> chunk_data{};
  uint32_t chunk_length = 0;
};

// True when `sentence` answers `request`; its values are then in `out`. A
// chunk answer must name `chunk_address`, carry a checksum and exactly
// `chunk_expected` bytes.
bool mtk_match_answer(int request, const MtkSentence& sentence, uint32_t chunk_address,
                      uint32_t chunk_expected, MtkAnswer& out);

// ---- The log memory -----------------------------------------------------------------

struct MtkSectorHeader {
  uint32_t count = 0;  // 0xFFFF: still being written
  uint32_t format = 0;
  uint32_t period = 0, distance = 0, speed = 0;
};

// 0 with the header (an all-0xFF header is a count of 0), -1 when it fails its checks.
int mtk_parse_sector_header(std::span<const uint8_t> sector, MtkSectorHeader& out);

struct MtkRecord {
  bool has_time = false, has_position = false, has_height = false;
  bool no_fix = false;
  uint32_t utc = 0;
  double latitude = 0, longitude = 0;  // degrees
  double height = 0;                   // metres
};

// The bytes a special record at `offset` takes (a Holux mark, which sets
// `holux`, or a setting record, which may change the header's format),
// 0 when none starts there, -1 when one starts there but does not fit.
int mtk_parse_special_record(std::span<const uint8_t> sector, size_t offset, bool& holux,
                             MtkSectorHeader& header);
// The record's length, or -1 a field past the sector, -2 no '*', -3 the checksum.
int mtk_parse_data_record(std::span<const uint8_t> sector, size_t offset, bool holux,
                          const MtkSectorHeader& header, MtkRecord& out);

// The whole log: 0 with the points, or -1 with the message in `error`
// ("Bad header block", "Bad data block (%)", "No points detected", "Track
// log memory allocation").
int mtk_parse_log(std::span<const uint8_t> log, TrackLog& points, std::string& error);

}  // namespace kestrix
