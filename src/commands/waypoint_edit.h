// The fields of dialog 131 "Edit Waypoint": how a waypoint is shown in them
// and how they are read back, with the dialog's fault texts (caption "Edit
// waypoint"). The dialog itself lives in the window.
#pragma once

#include <string>

#include "core/records.h"

namespace kestrix {

struct WaypointEditFields {
  std::string id;
  std::string comment;
  std::string zone;       // UTM mode only
  std::string latitude;   // or the easting in UTM mode
  std::string longitude;  // or the northing in UTM mode
  std::string height;
  std::string timestamp;
  bool airfield = false;
};

// The UTM mode of the dialog, kept between openings.
extern bool WaypointEditUtm;

WaypointEditFields waypoint_edit_fill(const Waypoint& waypoint, bool utm);
// Reads the fields in the dialog's order into `waypoint`: "" when all were
// read, else the first fault's text (the fields before it are already set).
std::string waypoint_edit_read(const WaypointEditFields& fields, bool utm, Waypoint& waypoint);

}  // namespace kestrix
