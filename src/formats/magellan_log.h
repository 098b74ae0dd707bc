// The Magellan .log track file: one "$PMGNTRK" sentence per line, each with
// an NMEA checksum.
//
//   $PMGNTRK,4551.432,N,00611.103,E,01234,M,101512.50,A,TRACK,150619*4A
//            latitude   longitude    altitude time      status name date
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/geodesy.h"
#include "core/messages.h"
#include "core/records.h"
#include "formats/format_read.h"

namespace kestrix {

// The caption of a read failure's box.
inline constexpr const char* kMagellanReadCaption = "Decoding track log file";

// The fields of a "$PMGNTRK" or "$PMGNWPL" sentence after its name, shared
// by the files and the receivers. The numbers are the field errors a
// receiver's download names ("Format error 3"): a missing field after the
// name 1; latitude 2 (unparsable), 3 (90 degrees or more); missing 4;
// hemisphere 5; missing 6; longitude 7, 8; missing 9; hemisphere 10; missing
// 11; altitude 12; missing 13; unit 14.
struct MagellanPosition {
  GeoRad position;       // south and west negative
  int32_t altitude = 0;  // as written, with its sign
  bool feet = false;     // unit 'F' (else 'M')
};
// 0 with the first six fields read, or the negative field error.
int magellan_position_fields(std::span<const std::string_view> fields, MagellanPosition& out);

// A track point from the fields of a "$PMGNTRK" after its name: 1 a point,
// 0 no fix (passed over), or the negative field error: those above, then
// missing time 15, time 16, missing validity 17, name 18, date 19, a date
// that is no calendar day 20, a date above 999999 21. A time that rounds
// past midnight belongs to the next day.
int magellan_track_fields(std::span<const std::string_view> fields, TrackPoint& point);

// The points of a .log file ("Bad line N" at the first line that is not a
// checked "$PMGNTRK" sentence). Sentences without a fix are passed over, so a
// file may give no point and no error.
TrackRead magellan_parse_track(std::string_view text);

// Returns the number of points; 0 after an error box ("Decoding track log
// file"), or silently when the file holds no valid point.
int magellan_read_track(WindowHandle owner, std::string_view text, TrackLog& points,
                        int32_t& signature_state, int32_t& times_utc);

}  // namespace kestrix
