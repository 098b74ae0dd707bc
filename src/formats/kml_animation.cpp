#include "formats/kml_animation.h"

#include "core/geodesy.h"
#include "core/number_format.h"
#include "core/timebase.h"

namespace kestrix {
namespace {

// The globe viewer's own directional track icon.
constexpr const char* kTrackIcon =
    "http://earth.google.com/images/kml-icons/track-directional/track-0.png";

std::string head() {
  std::string icon = std::string("        <Icon>\r\n          <href>") + kTrackIcon +
                     "</href>\r\n        </Icon>\r\n";
  auto line_style = [](const char* width) {
    return std::string("      <LineStyle>\r\n        <color>99ffac59</color>\r\n        <width>") +
           width + "</width>\r\n      </LineStyle>\r\n";
  };
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
         "<kml xmlns=\"http://www.opengis.net/kml/2.2\" "
         "xmlns:gx=\"http://www.google.com/kml/ext/2.2\" "
         "xmlns:kml=\"http://www.opengis.net/kml/2.2\" "
         "xmlns:atom=\"http://www.w3.org/2005/Atom\">\r\n"
         "<Document>\r\n"
         "  <name>Track</name>\r\n"
         "  <Style id=\"multiTrack_n\">\r\n"
         "    <IconStyle>\r\n" +
         icon + "    </IconStyle>\r\n" + line_style("6") +
         "  </Style>\r\n"
         "  <StyleMap id=\"multiTrack\">\r\n"
         "    <Pair>\r\n"
         "      <key>normal</key>\r\n"
         "      <styleUrl>#multiTrack_n</styleUrl>\r\n"
         "    </Pair>\r\n"
         "    <Pair>\r\n"
         "      <key>highlight</key>\r\n"
         "      <styleUrl>#multiTrack_h</styleUrl>\r\n"
         "    </Pair>\r\n"
         "  </StyleMap>\r\n"
         "  <Style id=\"multiTrack_h\">\r\n"
         "    <IconStyle>\r\n"
         "      <scale>1.2</scale>\r\n" +
         icon + "    </IconStyle>\r\n" + line_style("8") +
         "  </Style>\r\n"
         "  <Placemark>\r\n"
         "    <name>Pilot</name>\r\n"
         "    <styleUrl>#multiTrack</styleUrl>\r\n"
         "    <gx:balloonVisibility>1</gx:balloonVisibility>\r\n"
         "    <gx:Track>\r\n"
         "      <altitudeMode>absolute</altitudeMode>\r\n";
}

std::string two(int value) {
  return format_int(value, 2, true);
}

}  // namespace

std::string kml_animation_text(std::span<const TrackPoint> points, bool times_utc) {
  std::string text = head();
  for (const TrackPoint& p : points) {
    SystemTime t;
    timestamp_to_systemtime(p.time, t);
    text += "      <when>" + std::to_string(t.year) + "-" + two(t.month) + "-" + two(t.day) + "T" +
            two(t.hour) + ":" + two(t.minute) + ":" + two(t.second) + (times_utc ? "Z" : "") +
            "</when>\r\n";
  }
  for (const TrackPoint& p : points) {
    // Whole metres cut towards zero: -15 dm is -1 m.
    text += "      <gx:coord>" + format_fixed(semicircles_to_degrees(p.position.longitude), 6) +
            " " + format_fixed(semicircles_to_degrees(p.position.latitude), 6) + " " +
            std::to_string(p.altitude_gnss / 10) + "</gx:coord>\r\n";
  }
  text += "    </gx:Track>\r\n  </Placemark>\r\n</Document>\r\n</kml>\r\n";
  return text;
}

}  // namespace kestrix
