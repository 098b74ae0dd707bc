// The Magellan .log track file: one "$PMGNTRK" sentence per line, each with
// an NMEA checksum.
//
//   $PMGNTRK,4551.432,N,00611.103,E,01234,M,101512.50,A,TRACK,150619*4A
//            latitude   longitude    altitude time      status name date
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/messages.h"
#include "core/records.h"
#include "formats/format_read.h"

namespace kestrix {

// The caption of a read failure's box.
inline constexpr const char* kMagellanReadCaption = "Decoding track log file";

// The points of a .log file ("Bad line N" at the first line that is not a
// checked "$PMGNTRK" sentence). Sentences without a fix are passed over, so a
// file may give no point and no error.
TrackRead magellan_parse_track(std::string_view text);

// Returns the number of points; 0 after an error box ("Decoding track log
// file"), or silently when the file holds no valid point.
int magellan_read_track(WindowHandle owner, std::string_view text, TrackLog& points,
                        int32_t& signature_state, int32_t& times_utc);

}  // namespace kestrix
