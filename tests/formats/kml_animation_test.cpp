// The animation file: its golden text for two points, the zone of its times,
// and independent programs that check and read it.
#include "formats/kml_animation.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/geodesy.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace kestrix {
namespace {

TrackLog two_points() {
  TrackLog track(2);
  track[0].time.seconds = static_cast<uint32_t>(calendar_to_seconds(2023, 5, 8, 11, 1, 0));
  track[0].position.latitude = *degrees_to_semicircles(45.8572, true);
  track[0].position.longitude = *degrees_to_semicircles(-6.18505, false);
  track[0].altitude_gnss = 12349;
  track[1].time.seconds = track[0].time.seconds + 61;
  track[1].position.latitude = *degrees_to_semicircles(-45.8582, true);
  track[1].position.longitude = *degrees_to_semicircles(6.18705, false);
  track[1].altitude_gnss = -15;  // -1.5 m: cut towards zero
  return track;
}

constexpr const char* kIcon =
    "        <Icon>\r\n"
    "          <href>http://earth.google.com/images/kml-icons/track-directional/track-0.png"
    "</href>\r\n"
    "        </Icon>\r\n";

TEST(KmlAnimation, GoldenForTwoPoints) {
  const std::string expected = std::string(
                                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                                   "<kml xmlns=\"http://www.opengis.net/kml/2.2\" "
                                   "xmlns:gx=\"http://www.google.com/kml/ext/2.2\" "
                                   "xmlns:kml=\"http://www.opengis.net/kml/2.2\" "
                                   "xmlns:atom=\"http://www.w3.org/2005/Atom\">\r\n"
                                   "<Document>\r\n"
                                   "  <name>Track</name>\r\n"
                                   "  <Style id=\"multiTrack_n\">\r\n"
                                   "    <IconStyle>\r\n") +
                               kIcon +
                               "    </IconStyle>\r\n"
                               "      <LineStyle>\r\n"
                               "        <color>99ffac59</color>\r\n"
                               "        <width>6</width>\r\n"
                               "      </LineStyle>\r\n"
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
                               kIcon +
                               "    </IconStyle>\r\n"
                               "      <LineStyle>\r\n"
                               "        <color>99ffac59</color>\r\n"
                               "        <width>8</width>\r\n"
                               "      </LineStyle>\r\n"
                               "  </Style>\r\n"
                               "  <Placemark>\r\n"
                               "    <name>Pilot</name>\r\n"
                               "    <styleUrl>#multiTrack</styleUrl>\r\n"
                               "    <gx:balloonVisibility>1</gx:balloonVisibility>\r\n"
                               "    <gx:Track>\r\n"
                               "      <altitudeMode>absolute</altitudeMode>\r\n"
                               "      <when>2023-05-08T11:01:00Z</when>\r\n"
                               "      <when>2023-05-08T11:02:01Z</when>\r\n"
                               "      <gx:coord>-6.185050 45.857200 1234</gx:coord>\r\n"
                               "      <gx:coord>6.187050 -45.858200 -1</gx:coord>\r\n"
                               "    </gx:Track>\r\n"
                               "  </Placemark>\r\n"
                               "</Document>\r\n"
                               "</kml>\r\n";
  EXPECT_EQ(kml_animation_text(two_points(), true), expected);
}

TEST(KmlAnimation, LocalTimesHaveNoZone) {
  const std::string text = kml_animation_text(two_points(), false);
  EXPECT_NE(text.find("<when>2023-05-08T11:01:00</when>"), std::string::npos);
  EXPECT_EQ(text.find("Z</when>"), std::string::npos);
}

TEST(KmlAnimation, WellFormedAndReadByAnotherProgram) {
  const testing::ScopedTempFolder temp;
  const std::string path = temp.file("animation.kml");
  testing::write_whole_file(path, kml_animation_text(two_points(), true));
  if (std::system("command -v xmllint >/dev/null 2>&1") == 0) {
    EXPECT_EQ(std::system(("xmllint --noout " + path + " 2>/dev/null").c_str()), 0);
  }
  if (std::system("command -v gpsbabel >/dev/null 2>&1") != 0) GTEST_SKIP() << "no gpsbabel";
  const std::string gpx =
      testing::command_output("gpsbabel -t -i kml -f " + path + " -o gpx -F - 2>&1");
  EXPECT_NE(gpx.find("lat=\"-45.858200000\" lon=\"6.187050000\""), std::string::npos) << gpx;
  EXPECT_NE(gpx.find("<time>2023-05-08T11:02:01Z</time>"), std::string::npos) << gpx;
  EXPECT_NE(gpx.find("<ele>1234.000</ele>"), std::string::npos) << gpx;
}

}  // namespace
}  // namespace kestrix
