// The Magellan .log track file: one "$PMGNTRK" sentence per line, each with
// an NMEA checksum.
//
//   $PMGNTRK,4551.432,N,00611.103,E,01234,M,101512.50,A,TRACK,150619*4A
//            latitude   longitude    altitude time      status name date
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/messages.h"
#include "core/records.h"

namespace kestrix {

// Checks "$...*HH": the XOR of every character between '$' and '*' equals
// the two hexadecimal digits behind the '*' (upper-case A-F). On success the
// sentence is cut at the '*'. 0 / -1.
int magellan_check_sentence(std::string& sentence);

// The text behind the next comma of `text` (cut there), or nullopt when
// there is no further comma.
std::optional<std::string_view> magellan_next_field(std::string_view& text);

// Returns the number of points; 0 after an error box ("Decoding track log
// file"), or silently when the file holds no valid point.
int magellan_read_track(WindowHandle owner, std::string_view text, TrackLog& points,
                        int32_t& signature_state, int32_t& times_utc);

}  // namespace kestrix
