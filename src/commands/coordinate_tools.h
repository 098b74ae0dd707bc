// The two position tools of the Edit menu: "&Calculate distance" (dialog 101
// "Calculate distance": two positions, typed or taken from the waypoint list
// or the selected track points, measured on the ellipsoid and on the FAI
// sphere) and "Convert &Position" (dialog 109 "Coordinate conversion":
// latitude and longitude to UTM and back). What the fields show and how they
// are read lives here; the dialogs are in the window.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/geodesy.h"
#include "core/messages.h"
#include "core/records.h"

namespace kestrix {

// One position in the edits of a dialog: the zone (UTM mode only), then the
// latitude or easting, then the longitude or northing.
struct PositionFields {
  std::string zone;
  std::string first;
  std::string second;
};

// UTM mode: zone "%02d%c" (chosen automatically), easting and northing
// "%07d" in whole metres; geographic mode: the degrees, minutes and seconds
// texts and no zone.
PositionFields position_fields(const GeoSemi& position, bool utm);

// ---- Calculate distance ----

// Kept between openings.
extern GeoSemi DistanceFrom;
extern GeoSemi DistanceTo;
extern bool DistanceUtm;
extern int DistanceFromIndex;
extern int DistanceToIndex;

// What the dialog works on: copies taken when it opens, so that a download
// that replaces the lists meanwhile changes nothing under it.
struct DistanceDialogRequest {
  using Answer = int;
  WindowHandle owner = nullptr;
  std::vector<Waypoint> waypoints;
  // The first and last selected track point, when the track-log view is shown.
  std::optional<GeoSemi> selected_first;
  std::optional<GeoSemi> selected_last;
  Answer cancelled() const { return 0; }
};

// The result lines, or the first fault with its caption. `from` and `to`
// hold every position read before a fault.
struct DistanceOutcome {
  std::string fault;
  std::string caption;
  std::string distance;  // "Distance (m):"
  std::string fai;       // "&FAI:"
};
DistanceOutcome distance_dialog_calculate(const PositionFields& from, const PositionFields& to,
                                          bool utm, GeoSemi& from_position, GeoSemi& to_position);
// The two results of a pair of positions ("%.2f", "Error" when the
// ellipsoid iteration fails).
void distance_texts(const GeoSemi& from, const GeoSemi& to, std::string& distance,
                    std::string& fai);

// Menu 40028 "&Calculate distance" (Ctrl+Alt+D).
void cmd_calculate_distance(WindowHandle owner);

// ---- Coordinate conversion ----

struct ConversionOutcome {
  std::string fault;
  std::string caption;
  std::string zone, easting, northing;  // to UTM
  std::string latitude, longitude;      // to degrees
};
// "To &UTM/UPS": an empty zone chooses the zone.
ConversionOutcome coord_conversion_to_utm(const std::string& zone, const std::string& latitude,
                                          const std::string& longitude);
// "To &degrees".
ConversionOutcome coord_conversion_to_degrees(const std::string& zone, const std::string& easting,
                                              const std::string& northing);
// "N 60 00 00.00000" / "E 010 00 00.00000" from radians.
std::string format_arcsec_dms(double radians, bool latitude);

struct CoordConversionRequest {
  using Answer = int;
  WindowHandle owner = nullptr;
  Answer cancelled() const { return 0; }
};
// Menu 40032 "Convert &Position".
void cmd_convert_position(WindowHandle owner);

}  // namespace kestrix
