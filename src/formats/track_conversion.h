// The texts of the two track conversions, KML to IGC and IGC to KML, shared
// by the batch conversion of the File menu and the command line's KML2IGC.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/messages.h"
#include "core/records.h"
#include "core/timebase.h"

namespace kestrix {

// The web service's KML track reader in quiet mode (no box; the first track
// of a file with several): the number of positions, 0 or less for none. The
// text is read in place.
using KmlQuietTrackReader = std::function<int(std::string& text, TrackLog& points)>;
// The reader the conversions use; empty until one is installed.
KmlQuietTrackReader& kml_quiet_track_reader();

// The IGC text of a KML file's track: the positions written with the
// download time `converted_at`, no pilot, glider, site or serial and no
// security record. 0 with the text; -1 no position (or no reader); -2 the
// text could not be made.
int convert_kml_text_to_igc(std::string& kml, SystemTime converted_at, std::string& igc);

// The trip Folder of an IGC file's flight with its statistics and contest
// distances (a flight of fewer than 5 fixes has zero distances).
// `analysing` (may be empty) runs before the contest search. 0 with the
// Folder; -1 the file holds no fix or cannot be read; -2 out of memory.
int convert_igc_text_to_kml(WindowHandle owner, std::string_view igc, SystemTime converted_at,
                            const std::function<void()>& analysing, std::string& trip);

}  // namespace kestrix
