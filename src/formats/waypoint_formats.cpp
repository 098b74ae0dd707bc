#include "formats/waypoint_formats.h"

#include "formats/gpx.h"
#include "formats/kml_read.h"
#include "formats/mapsource.h"
#include "formats/waypoint_files.h"

namespace kestrix {

namespace {

int write_mapsource(WindowHandle owner, OutputFile& file, std::span<const Waypoint> waypoints) {
  return mapsource_write_file(owner, file, waypoints);
}

constexpr WaypointFormatRow kSaveFormats[] = {
    {WAYPOINT_FORMAT_OZI, "Ozi", ".wpt", &ozi_write_waypoints},
    {WAYPOINT_FORMAT_UTM, "UTM", ".wpt", &formatutm_write_waypoints},
    {WAYPOINT_FORMAT_GEO, "Geographical", ".wpt", &formatgeo_write_waypoints},
    {WAYPOINT_FORMAT_MAPSOURCE, "MapSource", ".mps", &write_mapsource},
    {WAYPOINT_FORMAT_SEEYOU, "SeeYou", ".cup", &seeyou_write_waypoints},
    {WAYPOINT_FORMAT_GPX, "GPX", ".gpx", &gpx_write_waypoints},
    {WAYPOINT_FORMAT_KML, "GoogleEarth", ".kml", &kml_write_waypoints},
    {WAYPOINT_FORMAT_WINPILOT, "WinPilot", ".dat", &winpilot_write_waypoints},
    {WAYPOINT_FORMAT_COMPEGPS, "CompeGPS", ".wpt", &compegps_write_waypoints},
};

constexpr WaypointOpenType kOpenTypes[] = {
    {"Ozi/Kestrix", ".wpt"}, {"MapSource", ".mps"}, {"SeeYou", ".cup"}, {"GPS exchange", ".gpx"},
    {"GoogleEarth", ".kml"}, {"WinPilot", ".dat"},  {"All files", ""},
};

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

std::span<const WaypointFormatRow> waypoint_save_formats() {
  return kSaveFormats;
}

const WaypointFormatRow* waypoint_save_format(int index) {
  if (index >= 10 && index <= 18) index -= 9;
  if (index < 1 || index > 9) return nullptr;
  return &kSaveFormats[index - 1];
}

std::span<const WaypointOpenType> waypoint_open_types() {
  return kOpenTypes;
}

std::optional<WaypointFileFormat> waypoint_format_from_destination(std::string_view name) {
  if (ends_with(name, ".wpt")) {
    const std::string_view inner = name.substr(0, name.size() - 4);
    if (ends_with(inner, ".geo")) return WAYPOINT_FORMAT_GEO;
    if (ends_with(inner, ".utm")) return WAYPOINT_FORMAT_UTM;
    if (ends_with(inner, ".ozi")) return WAYPOINT_FORMAT_OZI;
    if (ends_with(inner, ".com")) return WAYPOINT_FORMAT_COMPEGPS;
    return std::nullopt;
  }
  for (const WaypointFormatRow& row : kSaveFormats) {
    if (std::string_view(row.extension) != ".wpt" && ends_with(name, row.extension)) {
      return row.format;
    }
  }
  return std::nullopt;
}

int waypoint_write(WaypointFileFormat format, WindowHandle owner, OutputFile& file,
                   std::span<const Waypoint> waypoints) {
  const WaypointFormatRow* row = waypoint_save_format(format);
  return row ? row->write(owner, file, waypoints) : -1;
}

}  // namespace kestrix
