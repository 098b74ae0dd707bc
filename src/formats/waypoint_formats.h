// The one table of waypoint file formats: the save dialog's nine formats in
// their order (the index is the setting WptExportExt), the open dialog's
// types (WptImportExt), and the output format that a destination name's
// ending chooses (the command line's WPTDEST).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/file_dialogs.h"
#include "core/messages.h"
#include "core/records.h"

namespace kestrix {

enum WaypointFileFormat : int {
  WAYPOINT_FORMAT_OZI = 1,
  WAYPOINT_FORMAT_UTM = 2,
  WAYPOINT_FORMAT_GEO = 3,
  WAYPOINT_FORMAT_MAPSOURCE = 4,
  WAYPOINT_FORMAT_SEEYOU = 5,
  WAYPOINT_FORMAT_GPX = 6,
  WAYPOINT_FORMAT_KML = 7,
  WAYPOINT_FORMAT_WINPILOT = 8,
  WAYPOINT_FORMAT_COMPEGPS = 9,
};

struct WaypointFormatRow {
  WaypointFileFormat format;
  const char* filter_name;  // "Ozi", "UTM", ...
  const char* extension;    // ".wpt", ...
  int (*write)(WindowHandle owner, OutputFile& file, std::span<const Waypoint> waypoints);
};

// The save dialog's rows, index 1 to 9 in this order.
std::span<const WaypointFormatRow> waypoint_save_formats();
// The row of a save index 1..9, or of 10..18 (the same formats without a
// forced extension); null for any other index.
const WaypointFormatRow* waypoint_save_format(int index);

struct WaypointOpenType {
  const char* filter_name;
  const char* extension;  // "" for "All files"
};
// The open dialog's types, index 1 to 7 ("All files" last). The file's
// content decides its format, whatever type was chosen.
std::span<const WaypointOpenType> waypoint_open_types();

// The output format from the end of a destination name (lower case, exact):
// ".geo.wpt", ".utm.wpt", ".ozi.wpt", ".com.wpt", ".mps", ".cup", ".gpx",
// ".kml", ".dat". Any other ending, or ".wpt" alone: nullopt.
std::optional<WaypointFileFormat> waypoint_format_from_destination(std::string_view name);

// Writes the waypoints in a format: 0, or -1 after the writer's box.
int waypoint_write(WaypointFileFormat format, WindowHandle owner, OutputFile& file,
                   std::span<const Waypoint> waypoints);

}  // namespace kestrix
