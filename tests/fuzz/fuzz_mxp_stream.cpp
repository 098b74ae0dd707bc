#include <cstddef>
#include <cstdint>

#include "drivers/topnav/topnav_protocol.h"
#include "formats/tnc_track.h"

// The MXP stream as the download parses it: the line rules, the header,
// then the position lines. The first byte chooses the instrument.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  kestrix::MxpParser parser;
  parser.protocol_type =
      data[0] & 1 ? kestrix::PROTOCOL_XC_TRAINER_MXP : kestrix::PROTOCOL_TOP_NAVIGATOR_MXP;
  parser.utc_offset = data[0] & 2 ? -3600 : 3600;
  kestrix::TopnavLineBuffer line;
  for (size_t i = 1; i < size; ++i) {
    const int stored = kestrix::topnav_line_byte(line, data[i]);
    if (stored < 0) return 0;
    if (stored > 0) continue;
    const int parsed = parser.header_read
                           ? kestrix::mxp_parse_position_record(parser, line.content())
                           : kestrix::mxp_parse_header(parser, line.content());
    line.clear();
    if (parsed <= 0) break;
  }
  if (parser.points.size() > static_cast<size_t>(parser.positions)) __builtin_trap();
  if (!parser.points.empty() && parser.points[0].flags != 1) __builtin_trap();
  return 0;
}
