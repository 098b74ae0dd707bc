// The trip KML writer: the Folder text byte for byte, the hash and what it
// covers, the structure of every output (checked by xmllint), the logbook
// file (new, replaced, appended) and the Folder finder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "commands/logbook_commands.h"
#include "core/encoding.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "core/sha1.h"
#include "core/ui_bridge.h"
#include "formats/kml_logbook.h"
#include "formats/kml_trip.h"
#include "support/files.h"
#include "support/settings_env.h"
#include "support/ui_fakes.h"

namespace kestrix {
namespace {

using testing::read_whole_file;
using testing::RecordingMessageBoxes;
using testing::ScopedSettingsFolder;
using testing::ScopedTempFolder;
using testing::write_whole_file;

constexpr std::string_view kTestSalt = "TestSaltTestSalt!";

TrackPoint fix(double lat, double lon, uint32_t time, int32_t altitude_dm, int32_t pressure) {
  TrackPoint p;
  p.position.latitude = *degrees_to_semicircles(lat, true);
  p.position.longitude = *degrees_to_semicircles(lon, false);
  p.time.seconds = time;
  p.altitude_gnss = altitude_dm;
  p.altitude_pressure = pressure;
  return p;
}

// 2021-09-08 01:46:40 UTC is TimeStamp 1000000000.
constexpr uint32_t kStart = 1000000000;

// A small flight with every contest field filled by hand, so the text does
// not depend on the optimiser.
struct SmallFlight {
  std::vector<TrackPoint> points = {
      fix(46.5, 8.25, kStart, 15005, 1490),       fix(46.51, 8.26, kStart + 5, 15204, 1510),
      fix(46.52, 8.24, kStart + 10, 15606, 1552), fix(-0.5, -0.25, kStart + 20, -15, 0),
      fix(46.53, 8.27, kStart + 3600, 9004, 899), fix(46.5, 8.25, kStart + 3661, 8000, 795)};
  FlightAnalysis a;

  SmallFlight() {
    a.points = points.data();
    a.point_count = static_cast<int32_t>(points.size());
    a.first_time = kStart;
    a.last_time = kStart + 3661;
    a.duration = 3661;
    a.download_time = static_cast<int32_t>(kStart + 7200);
    a.signed_ = 1;
    a.times_utc = 1;
    a.has_pressure_altitude = 1;
    a.min_altitude = -2;
    a.max_altitude = 1561;
    a.top_speed = 41.49;
    a.best_mean_speed = 32.5;
    a.total_distance = 12345.678;
    a.min_climb = -2.456;
    a.max_climb = 3.004;
    a.free2_points = {0, 4};
    a.free2_distance = 3456.7;
    a.free3_points = {0, 2, 4};
    a.free3_legs = {2500.4, 3100.6};
    a.free3_distance = 5601.0;
    a.free4_points = {0, 1, 2, 4};
    a.free4_legs = {1300, 1500, 3100};
    a.free4_distance = 5900;
    a.free5_points = {0, 1, 2, 4, 5};
    a.free5_legs = {1300, 1500, 3100, 2600};
    a.free5_distance = 8500;
    a.out_return_points = {0, 2, 5};
    a.out_return_leg = 2500;
    a.out_return_closing = 10;
    a.out_return_score = 4990;
    a.triangle_points = {0, 1, 2, 4, 5};
    a.triangle_legs = {1300, 1500, 2000};
    a.triangle_closing = 20;
    a.triangle_score = 4780;
    a.fai_triangle_points = {0, 1, 2, 4, 5};
    a.fai_triangle_legs = {1400, 1500, 1600};
    a.fai_triangle_closing = 30;
    a.fai_triangle_score = 4470;
  }
};

struct DefaultSettings {
  DefaultSettings() { settings_reset_to_defaults(); }
  ~DefaultSettings() { settings_reset_to_defaults(); }
};

std::string folder_text(FlightAnalysis& a, const char* description, const char* instrument,
                        std::string_view salt = kTestSalt, int* result = nullptr) {
  TextBuffer buffer;
  EXPECT_EQ(text_buffer_init(buffer, 100), 0);
  const int r = kml_write_trip_folder(buffer, a, description, instrument, salt);
  if (result) *result = r;
  if (!result) {
    EXPECT_EQ(r, 0);
  }
  std::string text(text_buffer_text(buffer));
  text_buffer_free(buffer);
  return text;
}

std::string document(const std::string& folder) {
  return std::string(kKmlDocumentHead) + folder + std::string(kKmlDocumentTail);
}

// xmllint's verdict on a text.
bool well_formed(const std::string& text, std::string* errors = nullptr) {
  ScopedTempFolder folder;
  const std::string path = folder.file("check.kml");
  write_whole_file(path, text);
  const std::string log = folder.file("xmllint.log");
  const int status = std::system(("xmllint --noout '" + path + "' 2>'" + log + "'").c_str());
  if (errors) *errors = read_whole_file(log);
  return status == 0;
}

std::string between(const std::string& text, const std::string& open, const std::string& close) {
  const size_t a = text.find(open);
  if (a == std::string::npos) return {};
  const size_t b = text.find(close, a + open.size());
  return text.substr(a + open.size(), b - a - open.size());
}

std::string attribute(const std::string& text, const std::string& name) {
  return between(text, " " + name + "=\"", "\"");
}

// The hash as a reader rebuilds it from the written text: the salt, the
// attribute values, then every item of the three lists with a blank after
// each but the last.
std::string rehash(const std::string& text, std::string_view salt) {
  Sha1Context c;
  sha1_init(c);
  sha1_update_string(c, salt);
  const std::string track = text.substr(text.find("type=\"track\""));
  for (const char* name : {"time_of_first_point", "instrument", "downloaded"}) {
    if (track.find(std::string(" ") + name + "=\"") != std::string::npos ||
        track.find(std::string("\n                ") + name + "=\"") != std::string::npos) {
      sha1_update_string(c, between(track, std::string(name) + "=\"", "\""));
    }
  }
  for (const char* list : {"SecondsFromTimeOfFirstPoint", "PressureAltitude", "coordinates"}) {
    const std::string body =
        between(track, std::string("<") + list + ">\r\n", std::string("</") + list + ">");
    std::istringstream items(body);
    std::vector<std::string> all;
    for (std::string item; items >> item;) all.push_back(item);
    for (size_t i = 0; i < all.size(); ++i) {
      sha1_update_string(c, all[i] + (i + 1 < all.size() ? " " : ""));
    }
  }
  sha1_final(c);
  char hex[41];
  std::snprintf(hex, sizeof hex, "%08X%08X%08X%08X%08X", c.state[0], c.state[1], c.state[2],
                c.state[3], c.state[4]);
  return hex;
}

const std::string kGoldenPath = std::string(KESTRIX_TEST_DATA_DIR) + "/formats/small_trip.kml";

TEST(KmlTripFolder, SmallFlightMatchesTheGoldenText) {
  DefaultSettings defaults;
  LoopFlightGap = 800;
  SmallFlight flight;
  const std::string text = document(folder_text(flight.a, "Evening <ridge> run", "Vario 1"));
  if (std::getenv("KESTRIX_WRITE_GOLDEN")) write_whole_file(kGoldenPath, text);
  EXPECT_EQ(text, read_whole_file(kGoldenPath));
  std::string errors;
  EXPECT_TRUE(well_formed(text, &errors)) << errors;
}

TEST(KmlTripFolder, FaiRuleHeadings) {
  DefaultSettings defaults;
  SmallFlight flight;
  UseFaiMaxDistanceRules = 0;
  std::string text = folder_text(flight.a, nullptr, nullptr);
  EXPECT_NE(text.find("Greatest distance using 5 points\r\n\r\n"), std::string::npos);
  EXPECT_NE(text.find("Greatest distance using 4 points\r\n\r\n"), std::string::npos);
  UseFaiMaxDistanceRules = 1;
  text = folder_text(flight.a, nullptr, nullptr);
  EXPECT_NE(text.find("Greatest distance using 5 points (FAI rule)\r\n\r\n"), std::string::npos);
  EXPECT_NE(text.find("Greatest distance using 4 points (FAI rule)\r\n\r\n"), std::string::npos);
}

TEST(KmlTripFolder, NoLoopResultsGiveCommentsAndTheEmptyFaiTriangle) {
  DefaultSettings defaults;
  SmallFlight flight;
  flight.a.out_return_score = 0;
  flight.a.triangle_score = 0;
  flight.a.fai_triangle_score = 0;
  const std::string text = folder_text(flight.a, nullptr, nullptr);
  EXPECT_NE(text.find("\r\n    <!--Out-and-return not computed-->\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\n    <!--Flat triangle not computed-->\r\n"), std::string::npos);
  EXPECT_EQ(text.find("distance_out_and_return"), std::string::npos);
  EXPECT_EQ(text.find("distance_flat_triangle"), std::string::npos);
  const std::string fai = text.substr(text.find("type=\"distance_fai_triangle\""));
  EXPECT_NE(fai.find("<FsInfo track_idx=\"0 0 0 0 0\" />"), std::string::npos);
  const std::string first = "  01:46:40  N 46  30  00.00  E 008  15  00.00";
  for (const char* row : {" A     1", " B     1", " C     1", " D     1", " E     1"}) {
    const std::string tail = std::string(row) == " A     1" ? "\r\n" : "  0.00\r\n";
    EXPECT_NE(fai.find(std::string(row) + first + tail), std::string::npos) << row;
  }
  EXPECT_NE(fai.find("Sum  0.00\r\n"), std::string::npos);
  size_t items = 0;
  for (size_t at = fai.find("8.250000,46.500000,1501");
       at != std::string::npos && at < fai.find("</MultiGeometry>");
       at = fai.find("8.250000,46.500000,1501", at + 1))
    ++items;
  EXPECT_EQ(items, 6u);
  EXPECT_TRUE(well_formed(document(text)));
}

TEST(KmlTripFolder, ItemLinesBreakEvery25TimesAnd5Coordinates) {
  struct Case {
    int count;
    int time_lines;
    int coordinate_lines;
  };
  for (const Case c : {Case{5, 1, 1}, Case{25, 1, 5}, Case{26, 2, 6}, Case{51, 3, 11}}) {
    std::vector<TrackPoint> points;
    for (int i = 0; i < c.count; ++i) points.push_back(fix(46, 8 + i * 0.001, kStart + i, 0, i));
    FlightAnalysis a;
    a.points = points.data();
    a.point_count = c.count;
    a.has_pressure_altitude = 1;
    const std::string folder = folder_text(a, nullptr, nullptr);
    const std::string text = folder.substr(folder.find("type=\"track\""));
    auto lines = [&](const std::string& list) {
      const std::string body = between(text, "<" + list + ">\r\n", "</" + list + ">");
      int n = 0;
      for (size_t at = body.find("\r\n"); at != std::string::npos; at = body.find("\r\n", at + 1))
        ++n;
      // No blank before a line end except inside a line, none after the last item.
      EXPECT_EQ(body.find(" \r\n" + std::string(10, ' ')), std::string::npos);
      return n;
    };
    EXPECT_EQ(lines("SecondsFromTimeOfFirstPoint"), c.time_lines) << c.count;
    EXPECT_EQ(lines("PressureAltitude"), c.time_lines) << c.count;
    EXPECT_EQ(lines("coordinates"), c.coordinate_lines) << c.count;
    EXPECT_NE(text.find("<altitudeMode>clampedToGround</altitudeMode>"), std::string::npos);
    const std::string seconds =
        between(text, "<SecondsFromTimeOfFirstPoint>\r\n", "\r\n          </Seconds");
    EXPECT_EQ(seconds.substr(0, 5), "0 1 2");
    EXPECT_NE(seconds.back(), ' ');  // no blank after the last item
    EXPECT_TRUE(seconds.ends_with(std::to_string(c.count - 1)));
  }
}

TEST(KmlTripFolder, TimesWithoutMeaningAreRenumbered) {
  for (uint32_t sentinel : {0u, 2147483647u, 4294967295u}) {
    SmallFlight flight;
    flight.points[3].time.seconds = sentinel;
    flight.points[2].time.milliseconds = 500;
    const std::string text = folder_text(flight.a, nullptr, nullptr);
    EXPECT_EQ(attribute(text, "time_of_first_point"), "1989-12-31T00:00:00") << sentinel;
    EXPECT_EQ(between(text, "<SecondsFromTimeOfFirstPoint>\r\n", "\r\n"), "0 5 10 15 20 25");
    EXPECT_EQ(flight.a.times_utc, 0);
    EXPECT_EQ(flight.points[2].time.seconds, 10u);
    EXPECT_EQ(flight.points[2].time.milliseconds, 0);
  }
}

TEST(KmlTripFolder, InstrumentAndPilotAttributes) {
  struct Case {
    const char* instrument;
    const char* expected;  // nullptr: no attribute
  };
  const Case cases[] = {
      {nullptr, "unknown"},
      {"   \t ", nullptr},
      {"  Flight  \r\n computer  7 ", "Flight computer 7"},
      {"Maker \"X\" & <Co> 'Y'", "Maker &quot;X&quot; &amp; &lt;Co&gt; &apos;Y&apos;"},
      {"bad\x01"
       "byte\x7f",
       "bad byte\x7f"},
      // Cut to 79 characters before escaping: the quote is the 80th.
      {"123456789012345678901234567890123456789012345678901234567890123456789012345678X\"",
       "123456789012345678901234567890123456789012345678901234567890123456789012345678X"},
      // 8-bit text from an instrument is read as Windows-1252.
      {"Gr\xfc"
       "n",
       "Gr\xc3\xbcn"},
  };
  for (const Case& c : cases) {
    SmallFlight flight;
    const std::string text = folder_text(flight.a, nullptr, c.instrument);
    const bool present = text.find("instrument=\"") != std::string::npos;
    EXPECT_EQ(present, c.expected != nullptr) << (c.instrument ? c.instrument : "null");
    if (c.expected) {
      EXPECT_EQ(between(text, "instrument=\"", "\""), c.expected);
    }
    EXPECT_TRUE(well_formed(document(text)));
  }

  struct Ids {
    int32_t write, civl, comp;
    const char* expected;  // the text after time_of_first_point, up to the next line
  };
  const Ids ids[] = {
      {1, 123, 45, "\r\n                civl_pilot_id=\"123\" comp_pilot_id=\"45\""},
      {1, 123, -1, "\r\n                civl_pilot_id=\"123\"\r\n"},
      {1, -1, 0, "\r\n                comp_pilot_id=\"0\"\r\n"},
      {1, -1, -1, ""},
      {0, 5, 6, ""},
  };
  for (const Ids& c : ids) {
    SmallFlight flight;
    flight.a.write_pilot_ids = c.write;
    flight.a.civl_id = c.civl;
    flight.a.comp_id = c.comp;
    const std::string text = folder_text(flight.a, nullptr, "X");
    const bool present = text.find("pilot_id=") != std::string::npos;
    EXPECT_EQ(present, *c.expected != '\0') << c.civl << " " << c.comp;
    if (present) {
      EXPECT_NE(text.find(c.expected), std::string::npos) << c.expected;
    }
  }
}

TEST(KmlTripFolder, UnsignedTracksHaveNoHashAndNoDownloadTimeWhenNone) {
  SmallFlight flight;
  flight.a.signed_ = 0;
  flight.a.download_time = -1;
  flight.a.has_pressure_altitude = 0;
  const std::string text = folder_text(flight.a, nullptr, nullptr);
  EXPECT_EQ(text.find("hash="), std::string::npos);
  EXPECT_EQ(text.find("downloaded="), std::string::npos);
  EXPECT_EQ(text.find("PressureAltitude"), std::string::npos);
  EXPECT_NE(text.find("<altitudeMode>absolute</altitudeMode>"), std::string::npos);
}

TEST(KmlTripHash, CoversExactlyTheTrackItems) {
  SmallFlight reference;
  const std::string base = folder_text(reference.a, "d", "Vario 1");
  const std::string hash = attribute(base, "hash");
  ASSERT_EQ(hash.size(), 40u);
  EXPECT_EQ(hash, rehash(base, kTestSalt));
  // The same flight always gives the same text.
  SmallFlight again;
  EXPECT_EQ(folder_text(again.a, "d", "Vario 1"), base);

  struct Change {
    const char* what;
    bool changes_hash;
    void (*apply)(SmallFlight&);
  };
  const Change changes[] = {
      {"relative time", true, [](SmallFlight& f) { f.points[2].time.seconds += 1; }},
      {"first time", true,
       [](SmallFlight& f) {
         for (auto& p : f.points) p.time.seconds += 1;
       }},
      {"pressure altitude", true, [](SmallFlight& f) { f.points[4].altitude_pressure += 1; }},
      {"latitude", true, [](SmallFlight& f) { f.points[5].position.latitude += 200; }},
      {"gnss altitude", true, [](SmallFlight& f) { f.points[0].altitude_gnss += 10; }},
      {"download time", true, [](SmallFlight& f) { f.a.download_time += 1; }},
      {"times utc", true, [](SmallFlight& f) { f.a.times_utc = 0; }},
      {"pilot id", false,
       [](SmallFlight& f) {
         f.a.write_pilot_ids = 1;
         f.a.civl_id = 99;
       }},
      {"statistic", false, [](SmallFlight& f) { f.a.max_altitude += 100; }},
      {"contest distance", false, [](SmallFlight& f) { f.a.free5_distance += 100; }},
  };
  for (const Change& c : changes) {
    SmallFlight flight;
    c.apply(flight);
    const std::string text = folder_text(flight.a, "d", "Vario 1");
    EXPECT_EQ(attribute(text, "hash") != hash, c.changes_hash) << c.what;
    EXPECT_EQ(attribute(text, "hash"), rehash(text, kTestSalt)) << c.what;
  }
  SmallFlight other_instrument;
  EXPECT_NE(attribute(folder_text(other_instrument.a, "d", "Vario 2"), "hash"), hash);
  SmallFlight other_salt;
  EXPECT_NE(attribute(folder_text(other_salt.a, "d", "Vario 1", "TestSaltTestSalt?"), "hash"),
            hash);
  // An instrument text with quotes and ampersands is hashed as written.
  SmallFlight quoted;
  const std::string q = folder_text(quoted.a, "d", "A \"B\" & C");
  EXPECT_EQ(attribute(q, "hash"), rehash(q, kTestSalt));
}

TEST(KmlTripHash, SaltFromTheSettingOrBuiltIn) {
  ScopedSettingsFolder settings;
  EXPECT_TRUE(kml_salt_text_valid(kml_builtin_salt_text()));
  char salt[kKmlHashSaltLength + 1];
  kml_build_hash_salt(salt);
  EXPECT_EQ(std::string(salt), kml_salt_from_text(kml_builtin_salt_text()));
  for (char c : std::string(salt)) EXPECT_TRUE(c >= 0x20 && c <= 0x7E);

  settings.write_settings_file(std::string(kKmlHashSaltSetting) + "=AAAAAAAAAAAAAAAAA\n");
  kml_build_hash_salt(salt);
  EXPECT_EQ(std::string(salt), "ABCDEFGHIJKLMNOPQ");
  SmallFlight a, b;
  EXPECT_EQ(attribute(folder_text(a.a, nullptr, nullptr, "ABCDEFGHIJKLMNOPQ"), "hash"), [&] {
    TextBuffer buffer;
    text_buffer_init(buffer, 100);
    kml_write_trip_folder(buffer, b.a, nullptr, nullptr);
    std::string t(text_buffer_text(buffer));
    text_buffer_free(buffer);
    return attribute(t, "hash");
  }());

  // A text that is too short, or whose last character would leave the
  // printable range, falls back to the built-in one.
  for (const char* bad : {"short", "AAAAAAAAAAAAAAAA~"}) {
    settings.write_settings_file(std::string(kKmlHashSaltSetting) + "=" + bad + "\n");
    kml_build_hash_salt(salt);
    EXPECT_EQ(std::string(salt), kml_salt_from_text(kml_builtin_salt_text())) << bad;
  }
}

TEST(KmlTripFolder, DescriptionStaysValidUtf8) {
  // Multi-byte characters on every side of the 30-byte steps, a 4-byte
  // character, and markup that must not end the CDATA section.
  std::string description;
  for (int i = 0; i < 40; ++i)
    description += (i % 3 == 0) ? "\xc3\xa9" : (i % 3 == 1 ? "x" : "\xe2\x82\xac");
  description += " \xf0\x9f\xaa\x82 ]]> <b> & \x02 done";
  for (size_t shift = 0; shift < 4; ++shift) {
    SmallFlight flight;
    const std::string text = std::string(shift, 'a') + description;
    const std::string folder = folder_text(flight.a, text.c_str(), nullptr);
    EXPECT_TRUE(utf8_is_valid(folder));
    EXPECT_NE(folder.find("\xf0\x9f\xaa\x82 ]]&gt &ltb&gt &   done"), std::string::npos);
    EXPECT_NE(folder.find(std::string(shift, 'a') + "\xc3\xa9x\xe2\x82\xac\xc3\xa9"),
              std::string::npos);
    std::string errors;
    EXPECT_TRUE(well_formed(document(folder), &errors)) << errors;
  }
  // Not UTF-8: the conversion fails and the buffer is freed.
  SmallFlight flight;
  TextBuffer buffer;
  ASSERT_EQ(text_buffer_init(buffer, 100), 0);
  EXPECT_EQ(kml_write_trip_folder(buffer, flight.a, "caf\xe9", nullptr, kTestSalt), -2);
  EXPECT_EQ(buffer.data, nullptr);
}

// ---- Folder finder ----

TEST(KmlFindFolders, StructureTable) {
  const std::string bom = "\xef\xbb\xbf";
  struct Case {
    std::string text;
    int result;
    std::string span;  // the text between the offsets
  };
  std::string deep = "<Document>";
  for (int i = 0; i < 17; ++i) deep += "<a>";
  deep += "<Folder/>";
  for (int i = 0; i < 17; ++i) deep += "</a>";
  deep += "</Document>";
  std::string deeper = "<Document>";
  for (int i = 0; i < 18; ++i) deeper += "<a>";
  deeper += "<Folder></Folder>";
  for (int i = 0; i < 18; ++i) deeper += "</a>";
  deeper += "</Document>";
  const Case cases[] = {
      {"<?xml version=\"1.0\"?>\r\n<Document>\r\n  <Folder><a>x</a></Folder>\r\n"
       "<Folder>y</Folder>\r\n</Document>\r\n",
       0, "<Folder><a>x</a></Folder>\r\n<Folder>y</Folder>"},
      {bom + "<Document><Folder></Folder></Document>", 0, "<Folder></Folder>"},
      {"<Folder>z</Folder>", 0, "<Folder>z</Folder>"},
      // The last Folder holds Folders of its own: the span ends with it.
      {"<Document><Folder>a</Folder><Folder><Folder>b</Folder><Folder/></Folder></Document>", 0,
       "<Folder>a</Folder><Folder><Folder>b</Folder><Folder/></Folder>"},
      // A Folder under another parent after the first one's parent closed
      // would leave the span unbalanced; it is not taken.
      {"<k><Document><Folder>a</Folder></Document><x><Folder>b</Folder></x></k>", 0,
       "<Folder>a</Folder>"},
      {"<Document><!-- <Folder> --><Folder>q</Folder></Document>", 0, "<Folder>q</Folder>"},
      {"<Document><Folder><![CDATA[</Folder>]]></Folder></Document>", 0,
       "<Folder><![CDATA[</Folder>]]></Folder>"},
      {deep, 0, "<Folder/>"},
      {"", -2, ""},
      {"just text", -2, ""},
      {"junk<Document></Document>", -4, ""},
      {"<Document>text<Folder></Folder></Document>", -5, ""},
      {deeper, -6, ""},
      {"<Document><Folder></folder></Document>", -7, ""},
      {"<Document></Document></Document>", -8, ""},
      {"<Document><Placemark/></Document>", -9, ""},
      {"<Document><Folder></Folder></Document>tail", -10, ""},
      {"<Document><Folder></Folder>", -11, ""},
      {"<Document><Folder></Folder></Document", -12, ""},
      {"<Document><!-- open", -12, ""},
  };
  for (const Case& c : cases) {
    size_t first = 99, end = 99;
    EXPECT_EQ(kml_find_folders(nullptr, c.text, first, end), c.result) << c.text;
    if (c.result == 0 && first <= end && end <= c.text.size()) {
      EXPECT_EQ(c.text.substr(first, end - first), c.span) << c.text;
    }
  }
}

// ---- Logbook file ----

struct LogbookScript {
  std::vector<LogbookSaveDialog> save_requests;
  std::vector<FileExistsDialog> exists_requests;
  FileDialogAnswer save_answer;
  int exists_answer = kFileExistsCancel;
  ScopedDialogHandler<LogbookSaveDialog> save{[this](const LogbookSaveDialog& r) {
    save_requests.push_back(r);
    return save_answer;
  }};
  ScopedDialogHandler<FileExistsDialog> exists{[this](const FileExistsDialog& r) {
    exists_requests.push_back(r);
    return exists_answer;
  }};
  void choose(const std::string& path, int filter = 1) {
    save_answer = FileDialogAnswer{FILE_DIALOG_CHOSEN, path, filter};
  }
};

struct LogbookTest : ::testing::Test {
  DefaultSettings defaults;
  ScopedSettingsFolder settings;
  ScopedTempFolder folder;
  RecordingMessageBoxes boxes;
  LogbookScript script;

  int save(const char* description = "flight", bool is_signed = true) {
    SmallFlight flight;
    flight.a.signed_ = is_signed ? 1 : 0;
    return kml_write_logbook(nullptr, flight.a, description, "Vario 1");
  }
};

TEST_F(LogbookTest, NewFileWithTheProposedNameAndFolder) {
  TrackLogDir = "/start/here";
  script.choose(folder.file("trip"));
  ASSERT_EQ(save(), 0);
  ASSERT_EQ(script.save_requests.size(), 1u);
  EXPECT_EQ(script.save_requests[0].title, "Save track for Skybook");
  EXPECT_EQ(script.save_requests[0].folder, "/start/here");
  EXPECT_EQ(script.save_requests[0].file_name, "2021-09-08_01-46");
  EXPECT_EQ(TrackLogDir, folder.path());
  EXPECT_TRUE(script.exists_requests.empty());
  const std::string text = read_whole_file(folder.file("trip.kml"));
  EXPECT_EQ(text.substr(0, kKmlDocumentHead.size()), kKmlDocumentHead);
  EXPECT_TRUE(text.ends_with("  </Folder>\r\n</Document>\r\n"));
  EXPECT_TRUE(well_formed(text));
  EXPECT_EQ(boxes.last().text, "Track saved (Signature OK)");
  EXPECT_EQ(boxes.last().caption, "Save Skybook track");
}

TEST_F(LogbookTest, UnsignedAndAllFilesFilter) {
  script.choose(folder.file("plain"), 2);
  ASSERT_EQ(save("x", false), 0);
  EXPECT_TRUE(std::filesystem::exists(folder.file("plain")));
  EXPECT_EQ(boxes.last().text, "Track saved (NO signature)");
}

TEST_F(LogbookTest, CancelledOrFailedDialog) {
  EXPECT_EQ(save(), -1);
  EXPECT_EQ(boxes.count(), 0u);
  script.save_answer.status = FILE_DIALOG_FAILED;
  EXPECT_EQ(save(), -1);
  EXPECT_EQ(boxes.last().text, "GetSaveFileNameW() failed");
  EXPECT_EQ(boxes.last().caption, "Unexpected error");
}

TEST_F(LogbookTest, ExistingFileCancelAndOverwrite) {
  const std::string path = folder.file("book.kml");
  write_whole_file(path, "old text");
  script.choose(path);
  script.exists_answer = kFileExistsCancel;
  EXPECT_EQ(save(), -1);
  EXPECT_EQ(read_whole_file(path), "old text");
  ASSERT_EQ(script.exists_requests.size(), 1u);
  EXPECT_EQ(script.exists_requests[0].path, path);
  script.exists_answer = kFileExistsOverwrite;
  ASSERT_EQ(save(), 0);
  EXPECT_TRUE(read_whole_file(path).starts_with(kKmlDocumentHead));
  EXPECT_TRUE(well_formed(read_whole_file(path)));
}

TEST_F(LogbookTest, AppendKeepsEarlierFoldersByteForByte) {
  const std::string path = folder.file("book.kml");
  // Two Folders written by another program, with its own head and tail.
  const std::string folder1 = "<Folder>\n <name>One</name>\n</Folder>";
  const std::string folder2 = "<Folder><name>Two &amp; more</name><Folder/></Folder>";
  write_whole_file(path,
                   "\xef\xbb\xbf<?xml version=\"1.0\"?>\n<!-- made elsewhere -->\n<Document>\n  " +
                       folder1 + "\n\t" + folder2 + "\n</Document>\n");
  script.choose(path);
  script.exists_answer = kFileExistsAppend;
  ASSERT_EQ(save("third"), 0);
  const std::string text = read_whole_file(path);
  SmallFlight flight;
  const std::string trip = [&] {
    TextBuffer buffer;
    text_buffer_init(buffer, 100);
    kml_write_trip_folder(buffer, flight.a, "third", "Vario 1");
    std::string t(text_buffer_text(buffer));
    text_buffer_free(buffer);
    return t;
  }();
  EXPECT_EQ(text, std::string(kKmlDocumentHead) + "  " + folder1 + "\n\t" + folder2 + "\r\n" +
                      trip + std::string(kKmlDocumentTail));
  EXPECT_TRUE(well_formed(text));

  // Appending again keeps all three, and the result still parses.
  ASSERT_EQ(save("fourth"), 0);
  const std::string again = read_whole_file(path);
  EXPECT_NE(again.find(text.substr(kKmlDocumentHead.size(), text.size() - kKmlDocumentHead.size() -
                                                                kKmlDocumentTail.size())),
            std::string::npos);
  size_t first = 0, end = 0;
  EXPECT_EQ(kml_find_folders(nullptr, again, first, end), 0);
  EXPECT_TRUE(well_formed(again));
}

TEST_F(LogbookTest, AppendToALogbookWhoseLastFolderNests) {
  const std::string path = folder.file("nested.kml");
  const std::string body =
      "<Folder><name>a</name></Folder>\r\n  <Folder><name>b</name><Folder><name>c</name>"
      "</Folder></Folder>";
  write_whole_file(path, std::string(kKmlDocumentHead) + "  " + body + "\r\n</Document>\r\n");
  script.choose(path);
  script.exists_answer = kFileExistsAppend;
  ASSERT_EQ(save(), 0);
  const std::string text = read_whole_file(path);
  EXPECT_NE(text.find(body + "\r\n  <Folder>"), std::string::npos);
  std::string errors;
  EXPECT_TRUE(well_formed(text, &errors)) << errors;
}

TEST_F(LogbookTest, AppendRefusesFilesItCannotParse) {
  struct Case {
    std::string text;
    const char* message;
  };
  std::string deep = "<Document>";
  for (int i = 0; i < 20; ++i) deep += "<a>";
  const Case cases[] = {
      {"", "Existing file is empty"},
      {"<Document><Placemark/></Document>", "Error(s) parsing existing file"},
      {deep + "<Folder/>", "Error(s) parsing existing file"},
      {"<Document><Folder></Document>", "Error(s) parsing existing file"},
  };
  for (const Case& c : cases) {
    const std::string path = folder.file("bad.kml");
    write_whole_file(path, c.text);
    script.choose(path);
    script.exists_answer = kFileExistsAppend;
    EXPECT_EQ(save(), -1);
    EXPECT_EQ(boxes.last().text, c.message);
    EXPECT_EQ(boxes.last().caption, "Save Logbook file");
    EXPECT_EQ(read_whole_file(path), c.text);
  }
}

TEST_F(LogbookTest, FailedWriteKeepsTheOriginal) {
  const std::string path = folder.file("book.kml");
  const std::string original =
      std::string(kKmlDocumentHead) + "  <Folder><name>keep me</name></Folder>\r\n</Document>\r\n";
  write_whole_file(path, original);
  script.choose(path);
  for (int answer : {kFileExistsAppend, kFileExistsOverwrite}) {
    script.exists_answer = answer;
    int result = 0;
    {
      testing::FileSizeLimit limit(2000);
      result = save();
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(boxes.last().caption, "File write error");
    EXPECT_EQ(read_whole_file(path), original);
    // No temporary file is left behind.
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
      (void)entry;
      ++files;
    }
    EXPECT_EQ(files, 1);
  }
}

// ---- One track to a file ----

struct TrackFileTest : ::testing::Test {
  DefaultSettings defaults;
  ScopedSettingsFolder settings;
  ScopedTempFolder folder;
  RecordingMessageBoxes boxes;
  std::vector<TrackPoint> points;

  TrackFileTest() {
    program_state_reset();
    for (int i = 0; i < 60; ++i) {
      points.push_back(fix(46 + i * 0.001, 8 + (i % 10) * 0.002, kStart + i * 10, 10000 + i, 0));
    }
  }
  ~TrackFileTest() override { program_state_reset(); }
  void command_line(const std::string& name, bool overwrite) {
    CommandLine = std::make_unique<CommandLineSession>();
    CommandLine->file_name = name;
    CommandLine->overwrite = overwrite;
  }
};

TEST_F(TrackFileTest, WritesTheCommandLineFile) {
  command_line(folder.file("out"), false);
  ASSERT_EQ(kml_write_track(nullptr, nullptr, points.data(), 60, 1, 1, 0, "Logger \"7\""), 0);
  const std::string text = read_whole_file(folder.file("out.kml"));
  EXPECT_TRUE(text.starts_with(kKmlDocumentHead));
  EXPECT_TRUE(text.ends_with(kKmlDocumentTail));
  EXPECT_NE(text.find("<description><![CDATA[2021-09-08\r\n<pre>"), std::string::npos);
  EXPECT_NE(attribute(text, "hash"), std::string(40, '0'));
  EXPECT_EQ(text.find("downloaded="), std::string::npos);
  EXPECT_EQ(attribute(text, "time_of_first_point"), "2021-09-08T01:46:40Z");
  std::string errors;
  EXPECT_TRUE(well_formed(text, &errors)) << errors;
  EXPECT_EQ(boxes.count(), 0u);
  // The caller's track is not renumbered even when its times are meaningless.
  points[3].time.seconds = 0;
  command_line(folder.file("zero"), false);
  ASSERT_EQ(kml_write_track(nullptr, nullptr, points.data(), 60, 0, 1, 1, nullptr), 0);
  EXPECT_EQ(points[4].time.seconds, kStart + 40);
}

TEST_F(TrackFileTest, ExistingFileAndOverwrite) {
  write_whole_file(folder.file("out.kml"), "old");
  command_line(folder.file("out"), false);
  EXPECT_EQ(kml_write_track(nullptr, nullptr, points.data(), 60, 0, 1, 0, nullptr), -1);
  EXPECT_EQ(boxes.last().text, "File already exists");
  EXPECT_EQ(boxes.last().caption, "Write GoogleEarth file");
  EXPECT_EQ(read_whole_file(folder.file("out.kml")), "old");
  command_line(folder.file("out"), true);
  EXPECT_EQ(kml_write_track(nullptr, nullptr, points.data(), 60, 0, 1, 0, nullptr), 0);
  EXPECT_TRUE(well_formed(read_whole_file(folder.file("out.kml"))));
  command_line(folder.file("missing/out"), true);
  EXPECT_EQ(kml_write_track(nullptr, nullptr, points.data(), 60, 0, 1, 0, nullptr), -1);
  EXPECT_EQ(boxes.last().text, "File creation error");
  command_line(folder.path() + "/" + std::string(257, 'n'), false);
  EXPECT_EQ(kml_write_track(nullptr, nullptr, points.data(), 60, 0, 1, 0, nullptr), -1);
  EXPECT_EQ(boxes.last().text, "File name too long");
}

TEST_F(TrackFileTest, TooFewPositionsAndACallersFile) {
  command_line(folder.file("few"), false);
  EXPECT_EQ(kml_write_track(nullptr, nullptr, points.data(), 4, 0, 1, 0, nullptr), -1);
  EXPECT_EQ(boxes.last().text, "Too few track positions");
  EXPECT_FALSE(std::filesystem::exists(folder.file("few.kml")));

  OutputFile file;
  ASSERT_TRUE(file.begin(folder.file("given.kml"), false));
  ASSERT_EQ(kml_write_track(nullptr, &file, points.data(), 5, 0, 0, 0, nullptr), 0);
  // The caller's file is left to the caller.
  EXPECT_TRUE(file.is_open());
  ASSERT_TRUE(file.commit());
  EXPECT_TRUE(well_formed(read_whole_file(folder.file("given.kml"))));
}

}  // namespace
}  // namespace kestrix
