// The waypoint files: format recognition, the six text formats, KML and GPX
// waypoints, written and read back, their errors and the ID question.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <functional>

#include "core/encoding.h"
#include "core/geodesy.h"
#include "core/text_parse.h"
#include "core/timebase.h"
#include "formats/gpx.h"
#include "formats/kml_read.h"
#include "formats/waypoint_files.h"
#include "formats/waypoint_formats.h"
#include "support/files.h"
#include "support/temp_folder.h"
#include "support/ui_fakes.h"
#include "waypoint_samples.h"

namespace kestrix {
namespace {

std::string read_fixture(const std::string& name) {
  return testing::read_whole_file(std::string(KESTRIX_FIXTURES_DIR) + "/" + name);
}

Waypoint make(const char* id, const char* name, double lat, double lon, int32_t altitude,
              WaypointKind kind = WAYPOINT_POINT) {
  return testing::sample_waypoint(id, name, lat, lon, altitude, kind);
}

// One list for every format: an airfield, the four hemispheres, a negative
// altitude, a 40-character comment and a comment with a comma and a quote.
WaypointArray sample() {
  return {
      make("ACONCA", "Highest mountain in south-america", -32.653333, -70.011667, 6962),
      make("BERGNE", "Rabbit holes, 20\" ditch south end", 51.05195, 7.706117, 488,
           WAYPOINT_AIRFIELD),
      make("SEA-1", "Below the sea", 10.5, 179.5, -5),
      make("ZZ9", "A comment of exactly forty characters 40", 0.0001, -0.0001, 0),
  };
}

// A clock fixed for a test's life.
class FixedClock {
 public:
  explicit FixedClock(uint32_t seconds) {
    set_clock([seconds] { return TimeStamp{seconds, 0}; });
  }
  ~FixedClock() { set_clock(nullptr); }
};

// Answers dialog 128 from a script and records what it was shown.
struct IdScript {
  std::deque<int> answers;
  std::vector<std::string> asked;
  WaypointIdQuestion question() {
    return [this](const std::string& id) {
      asked.push_back(id);
      if (answers.empty()) return int{MODIFY_ID_CANCEL};
      const int a = answers.front();
      answers.pop_front();
      return a;
    };
  }
};

int decode(const std::string& bytes, WaypointArray& out, WaypointReadError& error,
           const WaypointIdQuestion& question = {}) {
  return waypoint_file_decode(bytes, out, question, error);
}

double lat_of(const Waypoint& w) {
  return semicircles_to_degrees(w.position.latitude);
}
double lon_of(const Waypoint& w) {
  return semicircles_to_degrees(w.position.longitude);
}

// ---- Recognition ----

TEST(WaypointFileRecognition, ChoosesTheReaderFromTheContent) {
  FixedClock clock(900000000);
  struct Case {
    const char* what;
    std::string text;
    int result;
    const char* error_text;
  };
  const std::string geo_line = "TP01      N 46 39 33.82    E 008 03 12.97  2175  First\r\n";
  const Case cases[] = {
      {"$FormatGEO", "$FormatGEO\r\n" + geo_line, 1, ""},
      {"$FormatGEO behind a byte-order mark", "\xEF\xBB\xBF$FormatGEO\r\n" + geo_line, 1, ""},
      {"$FormatUTM", "$FormatUTM\r\nTP01     32T   0428163   5167543   2175  First\r\n", 1, ""},
      {"OziExplorer",
       "OziExplorer Waypoint File Version 1.1\r\nWGS 84\r\nReserved 2\r\nReserved 3\r\n"
       "1,GCEBB,35.972033,-87.134700,,0,1,3,0,65535,Heaven,0,0,0,0\r\n",
       1, ""},
      {"OziExplorer without waypoint lines",
       "OziExplorer Waypoint File Version 1.1\r\nWGS 84\r\nReserved 2\r\nReserved 3\r\n", 0,
       kNoWaypointsFound},
      {"SeeYou, lower-case titles",
       "name,code,country,lat,lon,elev,style\r\n\"Home\",HOME,,4800.000N,01100.000E,300m,1\r\n", 1,
       ""},
      {"SeeYou, capitalised titles",
       "Title,Code,Country,Latitude,Longitude,Elevation,Style\r\n"
       "\"Home\",HOME,,4800.000N,01100.000E,300m,1\r\n",
       1, ""},
      {"SeeYou \"Name\" is no SeeYou title",
       "Name,code,country,lat,lon,elev,style\r\n\"Home\",HOME,,4800.000N,01100.000E,300m,1\r\n", -1,
       "Bad line 1"},
      {"CompeGPS",
       "G  WGS 84\r\nU  1\r\nW  HOME A 48.0\xBAN 11.0\xBA"
       "E 27-MAR-62 00:00:00 300.0\r\n",
       1, ""},
      {"WinPilot after CompeGPS found nothing", "1,47:30.500N,011:00.000E,300M,T,Home,\r\n", 1, ""},
      {"plain text without waypoints", "nothing to see here\r\n", -1, "Bad line 1"},
      {"GPX", "<?xml version=\"1.0\"?>\n<gpx><wpt lat=\"1\" lon=\"2\"><name>A</name></wpt></gpx>",
       1, ""},
      {"KML",
       "<?xml version=\"1.0\"?>\n<kml><Document><Folder><name>Waypoints</name><Placemark>"
       "<name>A</name><Point><coordinates>2,1,0</coordinates></Point></Placemark></Folder>"
       "</Document></kml>",
       1, ""},
      {"GPX without the XML declaration",
       "<gpx><wpt lat=\"1\" lon=\"2\"><name>A</name></wpt></gpx>", -3, ""},
      {"an XML declaration alone", "<?xml version=\"1.0\"?>\n", -4, ""},
      {"another XML document", "<?xml version=\"1.0\"?>\n<html></html>", 0, kNoWaypointsFound},
      {"a MapSource file without waypoints", read_fixture("waypoints/mps-empty.mps"), 0,
       kNoWaypointsFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::RecordingMessageBoxes boxes;  // the MapSource reader's own box, if any
    WaypointArray out;
    WaypointReadError error;
    EXPECT_EQ(decode(c.text, out, error), c.result) << error.text;
    EXPECT_EQ(error.text, c.error_text);
    EXPECT_EQ(out.size(), c.result > 0 ? static_cast<size_t>(c.result) : 0u);
  }
}

TEST(WaypointFileRecognition, TheReaderShowsItsErrorAndNoWaypointsFound) {
  testing::RecordingMessageBoxes boxes;
  WaypointArray out;
  EXPECT_EQ(waypoint_file_read(nullptr, "$FormatGEO\r\n", out, 0), 0);
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_EQ(boxes.last().text, "No waypoints found");
  EXPECT_EQ(boxes.last().caption, "Decoding waypoint file");
  EXPECT_EQ(waypoint_file_read(nullptr, "1,47:30N,011:00.000E,300M,T,Home,\r\n", out, 0), -1);
  EXPECT_EQ(boxes.last().text, "Bad line 1");
  EXPECT_EQ(boxes.last().caption, "Decoding WinPilot file");
  // The XML cases of the recognition show nothing.
  EXPECT_EQ(waypoint_file_read(nullptr, "<?xml version=\"1.0\"?>", out, 0), -4);
  EXPECT_EQ(boxes.count(), 2u);
}

// ---- Round trips ----

struct FormatCase {
  const char* name;
  std::function<std::string(std::span<const Waypoint>)> write;
  double tolerance_degrees;
  bool raw_names;        // names kept as written (not sanitised)
  bool keeps_kind;       // the airfield mark survives
  bool clamps_negative;  // negative altitudes read back as 0
  bool winpilot_swap;    // numbers become IDs, IDs names
  bool keeps_time;
};

std::vector<FormatCase> format_cases() {
  return {
      {"CompeGPS", [](auto w) { return compegps_waypoint_text(w, 1000); }, 1e-7, true, true, false,
       false, false},
      {"SeeYou", [](auto w) { return seeyou_waypoint_text(w); }, 1e-5, true, true, false, false,
       false},
      {"$FormatGEO", [](auto w) { return formatgeo_waypoint_text(w); }, 1e-5, false, true, true,
       false, false},
      {"$FormatUTM", [](auto w) { return formatutm_waypoint_text(w); }, 2e-5, false, true, true,
       false, false},
      {"OziExplorer", [](auto w) { return ozi_waypoint_text(w); }, 1e-6, false, false, true, false,
       true},
      {"WinPilot", [](auto w) { return winpilot_waypoint_text(w); }, 1e-5, true, true, false, true,
       false},
      {"KML", [](auto w) { return kml_waypoint_text(w); }, 1e-6, false, false, false, false, false},
      {"GPX", [](auto w) { return gpx_waypoint_text(w, 5); }, 1e-6, false, true, false, false,
       true},
  };
}

TEST(WaypointFileRoundTrip, EveryFormatReadsBackWhatItWrote) {
  FixedClock clock(900000000);
  const WaypointArray written = sample();
  for (const FormatCase& f : format_cases()) {
    SCOPED_TRACE(f.name);
    WaypointArray read;
    WaypointReadError error;
    const std::string text = f.write(written);
    ASSERT_EQ(decode(text, read, error), static_cast<int>(written.size())) << error.text << "\n"
                                                                           << text;
    for (size_t i = 0; i < written.size(); ++i) {
      SCOPED_TRACE(written[i].id);
      const Waypoint& w = written[i];
      const Waypoint& r = read[i];
      EXPECT_NEAR(lat_of(r), lat_of(w), f.tolerance_degrees);
      EXPECT_NEAR(lon_of(r), lon_of(w), f.tolerance_degrees);
      EXPECT_EQ(r.altitude, f.clamps_negative && w.altitude < 0 ? 0 : w.altitude);
      if (f.winpilot_swap) {
        EXPECT_EQ(r.id, std::to_string(i + 1));
        EXPECT_EQ(r.name, w.id);
      } else {
        EXPECT_EQ(r.id, w.id);
        std::string expected = w.name;
        if (f.raw_names) {
          if (std::string(f.name) == "SeeYou") {
            for (char& c : expected) c = c == '"' ? '\'' : c;
          }
        } else {
          // Ozi writes a comma in a description as a blank.
          if (std::string(f.name) == "OziExplorer") {
            for (char& c : expected) c = c == ',' ? ' ' : c;
          }
          expected = waypoint_comment_sanitize(expected);
        }
        EXPECT_EQ(r.name, expected);
      }
      EXPECT_EQ(r.kind, f.keeps_kind ? w.kind : WAYPOINT_POINT);
      EXPECT_EQ(r.time, f.keeps_time ? w.time : 900000000u);
    }
  }
}

TEST(WaypointFileRoundTrip, TextsFromOutsideCannotBreakALine) {
  // A line end, a comma and a quote in a name would start a new record or
  // shift the fields of comma-separated lines.
  WaypointArray list = {make("AB", "one\r\ntwo, \"three\"", 45, 7, 100)};
  for (const FormatCase& f : format_cases()) {
    SCOPED_TRACE(f.name);
    WaypointArray read;
    WaypointReadError error;
    ASSERT_EQ(decode(f.write(list), read, error), 1) << error.text;
    EXPECT_EQ(read[0].altitude, 100);
    EXPECT_NEAR(lat_of(read[0]), 45, 1e-4);
  }
}

TEST(WaypointFileRoundTrip, AnEmptyIdStillGivesALineTheReaderTakes) {
  // SeeYou files may have an empty code.
  WaypointArray list = {make("", "Nameless", 45, 7, 100), make("B", "Second", 46, 8, 200)};
  for (auto write : {formatgeo_waypoint_text, formatutm_waypoint_text, ozi_waypoint_text}) {
    WaypointArray read;
    WaypointReadError error;
    ASSERT_EQ(decode(write(list), read, error), 2) << error.text;
    EXPECT_EQ(read[0].id, "-");
    EXPECT_EQ(read[1].id, "B");
  }
  WaypointArray read;
  WaypointReadError error;
  ASSERT_EQ(decode(compegps_waypoint_text(list, 0), read, error), 2) << error.text;
  EXPECT_EQ(read[1].altitude, 200);
}

// ---- Encodings ----

TEST(WaypointFileEncoding, NamesStayUtf8AndEachFormatIsWrittenInItsPeersEncoding) {
  FixedClock clock(900000000);
  const WaypointArray list = {make("ZUR", "Z\xC3\xBCrich \xCE\xA9", 47.4, 8.5, 400)};
  // CompeGPS and WinPilot: Latin-1, '?' for what it cannot hold.
  const std::string compe = compegps_waypoint_text(list, 0);
  EXPECT_NE(compe.find("Z\xFCrich ?"), std::string::npos);
  EXPECT_NE(compe.find("\xBAN"), std::string::npos);
  EXPECT_FALSE(utf8_is_valid(compe));
  const std::string winpilot =
      winpilot_waypoint_text(std::vector<Waypoint>{make("\xC3\x84X", "", 47.4, 8.5, 400)});  // "ÄX"
  EXPECT_NE(winpilot.find(",\xC4X,"), std::string::npos);
  // SeeYou: UTF-8 as it is.
  const std::string cup = seeyou_waypoint_text(list);
  EXPECT_NE(cup.find("\"Z\xC3\xBCrich \xCE\xA9\""), std::string::npos);
  EXPECT_TRUE(utf8_is_valid(cup));

  WaypointArray read;
  WaypointReadError error;
  ASSERT_EQ(decode(compe, read, error), 1) << error.text;
  EXPECT_EQ(read[0].name, "Z\xC3\xBCrich ?");
  ASSERT_EQ(decode(cup, read, error), 1);
  EXPECT_EQ(read[0].name, "Z\xC3\xBCrich \xCE\xA9");
  ASSERT_EQ(decode(winpilot, read, error), 1);
  EXPECT_EQ(read[0].name, "\xC3\x84X");
  // An 8-bit SeeYou file is read as Windows-1252.
  ASSERT_EQ(decode("name,code\r\n\"Caf\xE9 \x80\",C,,4800.000N,01100.000E,300m,1\r\n", read, error),
            1);
  EXPECT_EQ(read[0].name, "Caf\xC3\xA9 \xE2\x82\xAC");
}

TEST(WaypointFileEncoding, CompeGpsTakesTheDegreeSignInEitherEncoding) {
  for (std::string sign : {"\xBA", "\xC2\xBA", ""}) {
    WaypointArray read;
    WaypointReadError error;
    const std::string text =
        "G  WGS 84\nU  1\nW  HOME A 48.5" + sign + "n 11.25" + sign + "w 1-JAN-2000 0:0:0 300\n";
    WaypointRead r = compegps_parse_waypoints(text);
    ASSERT_FALSE(r.failed()) << r.error;
    read = std::move(r.records);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_NEAR(lat_of(read[0]), 48.5, 1e-7);
    EXPECT_NEAR(lon_of(read[0]), -11.25, 1e-7);
  }
}

// ---- Errors with their lines ----

TEST(WaypointFileErrors, BadLineNamesTheLineWithContent) {
  struct Case {
    const char* what;
    std::string text;
    const char* caption;
    const char* message;
  };
  const Case cases[] = {
      {"CompeGPS W line of seven fields",
       "G  WGS 84\n\nU  1\nW  A1 A 46.1\xBAN 7.1\xBA"
       "E 27-MAR-62 00:00:00\n",
       kDecodingCompeGps, "Bad line 3"},
      {"CompeGPS bad hemisphere",
       "G  WGS 84\nW  A1 A 46.1\xBAX 7.1\xBA"
       "E 27-MAR-62 00:00:00 100\n",
       kDecodingCompeGps, "Bad line 2"},
      {"CompeGPS bad UTM zone", "G  WGS 84\nU  0\nW  A1 61T 400000 5000000 d t 100\n",
       kDecodingCompeGps, "Bad line 3"},
      {"SeeYou later unquoted name",
       "name,code\r\n\"A\",A,,4800.000N,01100.000E,300m,1\r\nB,B,,4800.000N,01100.000E,300m,1\r\n",
       kDecodingSeeYou, "Bad line 3"},
      {"SeeYou empty elevation", "name,code\r\n\"A\",A,,4800.000N,01100.000E,,1\r\n",
       kDecodingSeeYou, "Bad line 2"},
      {"SeeYou style not a number", "name,code\r\n\"A\",A,,4800.000N,01100.000E,1m,x\r\n",
       kDecodingSeeYou, "Bad line 2"},
      {"SeeYou six fields", "name,code\r\n\"A\",A,,4800.000N,01100.000E,1m\r\n", kDecodingSeeYou,
       "Bad line 2"},
      {"$FormatGEO ID to convert, not interactive",
       "$FormatGEO\r\n\r\nTP01 N 46 39 33.82 E 008 03 12.97 2175 First\r\n\r\n"
       "tp_02 N 46 39 33.82 E 008 03 12.97 2175 Second\r\n",
       kDecodingWaypointFile, "Bad line 3"},
      {"$FormatGEO no blank after the latitude", "$FormatGEO\r\nTP01 N 46 39 33.82",
       kDecodingWaypointFile, "Bad line 2"},
      {"$FormatUTM easting beyond 1000000", "$FormatUTM\r\nTP01 32T 1000001 5167543 2175 First\r\n",
       kDecodingWaypointFile, "Bad line 2"},
      {"$FormatUTM altitude with decimals", "$FormatUTM\r\nTP01 32T 428163 5167543 21.5 F\r\n",
       kDecodingWaypointFile, "Bad line 2"},
      {"OziExplorer latitude of exactly 90",
       "OziExplorer Waypoint File\r\nWGS 84\r\nR\r\nR\r\n1,A,90,7,0,0,1,3,0,65535\r\n",
       kDecodingWaypointFile, "Bad line 5"},
      {"OziExplorer nine fields",
       "OziExplorer Waypoint File\r\nWGS 84\r\nR\r\nR\r\n1,A,9,7,0,0,1,3,0\r\n",
       kDecodingWaypointFile, "Bad line 5"},
      {"OziExplorer bad altitude",
       "OziExplorer Waypoint File\r\nWGS 84\r\nR\r\nR\r\n1,A,9,7,0,0,1,3,0,65535,c,0,0,0,x\r\n",
       kDecodingWaypointFile, "Bad line 5"},
      {"OziExplorer date after 2099",
       "OziExplorer Waypoint File\r\nWGS 84\r\nR\r\nR\r\n1,A,9,7,80000,0,1,3,0,65535\r\n",
       kDecodingWaypointFile, "Bad line 5"},
      {"WinPilot minutes without seconds or decimals",
       "* comment\r\n1,47:30N,011:00.000E,1M,T,A,\r\n", kDecodingWinPilot, "Bad line 2"},
      {"WinPilot blank before the unit", "1,47:30.5N,011:00.000E,1000 F,T,A,\r\n",
       kDecodingWinPilot, "Bad line 1"},
      {"WinPilot line of blanks", "1,47:30.5N,011:00.000E,1000F,T,A,\r\n   \r\n", kDecodingWinPilot,
       "Bad line 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WaypointArray out;
    WaypointReadError error;
    EXPECT_EQ(decode(c.text, out, error), -1);
    EXPECT_EQ(error.caption, c.caption);
    EXPECT_EQ(error.text, c.message);
    EXPECT_TRUE(out.empty());
  }
}

// ---- Values of the formats ----

TEST(WaypointFileValues, EdgeCasesOfTheFormats) {
  FixedClock clock(900000000);
  WaypointArray out;
  WaypointReadError error;
  auto one = [&](const std::string& text) {
    out.clear();
    EXPECT_EQ(decode(text, out, error), 1) << error.text;
    return out.empty() ? Waypoint{} : out[0];
  };
  const std::string cup = "name,code\r\n\"A\",a b,,4800.000N,01100.000E,";
  EXPECT_EQ(one(cup + "100ft,5\r\n").altitude, 30);
  EXPECT_EQ(one(cup + "100ft,5\r\n").kind, WAYPOINT_AIRFIELD);
  EXPECT_EQ(one(cup + "100ft,5\r\n").id, "A");
  EXPECT_EQ(one(cup + "12.5m,\r\n").altitude, 13);
  EXPECT_EQ(one(cup + "-12.5m,1\r\n").altitude, -13);
  EXPECT_EQ(one(cup + "12xt,1\r\n").altitude, 0);
  // The first data line unquoted ends the reading: nothing found.
  EXPECT_EQ(
      decode("name,code\r\n* a comment\r\n\"A\",A,,4800.000N,01100.000E,1m,1\r\n", out, error), 0);
  EXPECT_EQ(error.text, "No waypoints found");
  // The task section is not read.
  EXPECT_EQ(decode(cup + "1m,1\r\n-----Related Tasks-----\r\n\"T\",\"A\",\"A\"\r\n", out, error),
            1);

  const std::string ozi = "OziExplorer Waypoint File\r\nWGS 84\r\nR\r\nR\r\n1,A,45,7,";
  EXPECT_EQ(one(ozi + "0,0,1,3,0,65535,c,0,0,0,-777\r\n").altitude, 0);
  EXPECT_EQ(one(ozi + "0,0,1,3,0,65535,c,0,0,0,-777\r\n").time, 900000000u);
  EXPECT_EQ(one(ozi + "0,0,1,3,0,65535,c,0,0,0,1000\r\n").altitude, 305);
  EXPECT_EQ(one(ozi + "32874.5,0,1,3,0,65535\r\n").time, 86400u + 43200u);
  EXPECT_EQ(one(ozi + "100,0,1,3,0,65535\r\n").time, 0u);

  const std::string dat = "1,47:30.500N,011:00.000E,";
  const Waypoint decimals = one(dat + "1000F,A,Home\r\n");
  const Waypoint seconds = one("1,47:30:30N,011:00:00E,1000F,A,Home\r\n");
  EXPECT_EQ(decimals.position, seconds.position);
  EXPECT_EQ(decimals.altitude, 305);
  EXPECT_EQ(decimals.kind, WAYPOINT_AIRFIELD);
  EXPECT_EQ(one(dat + "- 10M,T,Home\r\n").altitude, -10);

  const Waypoint geo = one("$FormatGEO\r\nLAND N 46 39 33.82 E 008 03 12.97 -20  Landing [A]\r\n");
  EXPECT_EQ(geo.kind, WAYPOINT_AIRFIELD);
  EXPECT_EQ(geo.name, "Landing");
  EXPECT_EQ(geo.altitude, 0);
  EXPECT_EQ(one("$FormatGEO\r\nLAND N 46 39 33.82 E 008 03 12.97 20.5\r\n").name, "");
}

TEST(WaypointFileValues, WinPilotCommentsAndTheEndOfFileMarkAreSkipped) {
  WaypointArray out;
  WaypointReadError error;
  EXPECT_EQ(decode("** header\r\n1,47:30.500N,011:00.000E,1M,T,A,\r\n\x1A", out, error), 1)
      << error.text;
}

// ---- The ID question ----

TEST(WaypointIdQuestion, AnswersDecideEachId) {
  struct Case {
    const char* what;
    std::deque<int> answers;
    int result;
    std::vector<std::string> ids;
    size_t asked;
  };
  const Case cases[] = {
      {"Yes each time",
       {MODIFY_ID_YES, MODIFY_ID_YES, MODIFY_ID_YES},
       3,
       {"O-NE", "T-WO", "THREE-"},
       3},
      {"Yes to All once", {MODIFY_ID_YES_TO_ALL}, 3, {"O-NE", "T-WO", "THREE-"}, 1},
      {"No skips that line", {MODIFY_ID_SKIP, MODIFY_ID_YES, MODIFY_ID_SKIP}, 1, {"T-WO"}, 3},
      {"Cancel ends the reading", {MODIFY_ID_YES, MODIFY_ID_CANCEL}, -1, {}, 2},
  };
  const std::string tail = " N 46 39 33.82 E 008 03 12.97 100 x\r\n";
  const std::string geo =
      "$FormatGEO\r\no.ne" + tail + "OK" + tail + "t.wo" + tail + "three_x" + tail;
  const std::string gpx =
      "<?xml version=\"1.0\"?><gpx><wpt lat=\"1\" lon=\"2\"><name>o.ne</name></wpt>"
      "<wpt lat=\"1\" lon=\"2\"><name>OK</name></wpt><wpt lat=\"1\" lon=\"2\"><name>t.wo</name>"
      "</wpt><wpt lat=\"1\" lon=\"2\"><name>three_x</name></wpt></gpx>";
  std::string kml = "<?xml version=\"1.0\"?><kml><Document><Folder><name>Waypoints</name>";
  for (const char* id : {"o.ne", "OK", "t.wo", "three_x"}) {
    kml += std::string("<Placemark><name>") + id +
           "</name><Point><coordinates>2,1</coordinates></Point></Placemark>";
  }
  kml += "</Folder></Document></kml>";
  for (const std::string& text : {geo, gpx, kml}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      IdScript script;
      script.answers = c.answers;
      WaypointArray out;
      WaypointReadError error;
      const int result = decode(text, out, error, script.question());
      EXPECT_EQ(script.asked.size(), c.asked);
      if (c.result < 0) {
        EXPECT_EQ(result, -1);
        // The text formats name the line; the XML readers stop without a box.
        EXPECT_EQ(error.text, text == geo ? "Bad line 4" : "");
        continue;
      }
      ASSERT_EQ(result, c.result + 1) << error.text;
      std::vector<std::string> ids;
      for (const Waypoint& w : out) {
        if (w.id != "OK") ids.push_back(w.id);
      }
      EXPECT_EQ(ids, c.ids);
      EXPECT_EQ(script.asked[0], "o.ne");
    }
  }
}

TEST(WaypointIdQuestion, NotInteractiveTheXmlReadersNameTheWaypoint) {
  WaypointArray out;
  WaypointReadError error;
  EXPECT_EQ(decode("<?xml version=\"1.0\"?><gpx><wpt lat=\"1\" lon=\"2\"><name>A</name></wpt>"
                   "<wpt lat=\"1\" lon=\"2\"><name>a.bc</name></wpt></gpx>",
                   out, error),
            -1);
  EXPECT_EQ(error.text, "Bad ID for waypoint 2");
  EXPECT_EQ(error.caption, "Parsing waypoint file");
}

TEST(WaypointIdQuestion, TheCommandsAskThroughDialog128) {
  std::vector<std::string> shown;
  ScopedDialogHandler<ModifyWaypointIdRequest> dialog([&](const ModifyWaypointIdRequest& r) {
    shown.push_back(r.id);
    return int{MODIFY_ID_YES};
  });
  WaypointArray out;
  EXPECT_EQ(waypoint_file_read(nullptr, "$FormatGEO\r\na.bc N 46 39 33.82 E 008 03 12.97 1 x\r\n",
                               out, 1),
            1);
  EXPECT_EQ(shown, std::vector<std::string>{"a.bc"});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].id, "A-BC");
  // Not interactive: no question, the line fails.
  testing::RecordingMessageBoxes boxes;
  EXPECT_EQ(waypoint_file_read(nullptr, "$FormatGEO\r\na.bc N 46 39 33.82 E 008 03 12.97 1 x\r\n",
                               out, 0),
            -1);
  EXPECT_EQ(shown.size(), 1u);
  EXPECT_EQ(boxes.last().text, "Bad line 2");
}

// ---- The real files ----

TEST(WaypointFileFixtures, RealFilesReadWithTheirCounts) {
  struct Case {
    const char* file;
    int result;  // with every ID question answered "Yes to All"
    const char* error;
  };
  // (mapsource.mps and route.mps, version 'g', are the MapSource reader's.)
  const Case cases[] = {
      {"Eigertour_2020.wpt", 55, ""},
      {"Vercofly2020_COMP.wpt", 14, ""},
      {"basecamp.gpx", 2, ""},
      {"compegps.wpt", 24, ""},
      {"compegps_time.wpt", 2, ""},
      {"euregio9.cup", 99, ""},
      {"euregio9.dat", 99, ""},
      {"euregio9_ozi.wpt", 99, ""},
      {"expertgps.gpx", 86, ""},
      {"kml-points.kml", 9, ""},
      {"ozi.wpt", 9, ""},
      {"pg_landing.cup", 1, ""},
      {"simple.cup", 0, kNoWaypointsFound},  // the first data line is a '*' comment
      {"waypoints.cup", 5, ""},
      {"waypoints.dat", 5, ""},
      {"waypoints3.cup", 5, ""},
      // The degree signs of this file were replaced by U+FFFD on its way.
      {"waypoints_compe_geo.wpt", -1, "Bad line 3"},
      {"waypoints_compe_utm.wpt", 5, ""},
      {"waypoints_ozi.wpt", 5, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    testing::RecordingMessageBoxes boxes;
    WaypointArray out;
    WaypointReadError error;
    const WaypointIdQuestion yes_to_all = [](const std::string&) {
      return int{MODIFY_ID_YES_TO_ALL};
    };
    EXPECT_EQ(decode(read_fixture(std::string("waypoints/") + c.file), out, error, yes_to_all),
              c.result)
        << error.text;
    EXPECT_EQ(error.text, c.error);
    for (const Waypoint& w : out) EXPECT_TRUE(utf8_is_valid(w.name)) << w.name;
  }
}

TEST(WaypointFileFixtures, TheSameWaypointsInEveryFormat) {
  // waypoints.cup, waypoints.dat, waypoints_ozi.wpt and waypoints_compe_utm.wpt
  // hold the same five places.
  const WaypointIdQuestion yes_to_all = [](const std::string&) {
    return int{MODIFY_ID_YES_TO_ALL};
  };
  WaypointArray cup, dat, ozi, utm;
  WaypointReadError error;
  ASSERT_EQ(decode(read_fixture("waypoints/waypoints.cup"), cup, error), 5);
  ASSERT_EQ(decode(read_fixture("waypoints/waypoints.dat"), dat, error), 5);
  ASSERT_EQ(decode(read_fixture("waypoints/waypoints_ozi.wpt"), ozi, error, yes_to_all), 5);
  ASSERT_EQ(decode(read_fixture("waypoints/waypoints_compe_utm.wpt"), utm, error), 5);
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(lat_of(cup[i]), lat_of(dat[i]), 1e-4);
    EXPECT_NEAR(lon_of(cup[i]), lon_of(dat[i]), 1e-4);
    EXPECT_NEAR(lat_of(cup[i]), lat_of(ozi[i]), 1e-4);
    EXPECT_NEAR(lon_of(cup[i]), lon_of(ozi[i]), 1e-4);
    EXPECT_NEAR(lat_of(cup[i]), lat_of(utm[i]), 1e-4);
    EXPECT_NEAR(lon_of(cup[i]), lon_of(utm[i]), 1e-4);
    EXPECT_EQ(cup[i].altitude, dat[i].altitude);
  }
  EXPECT_EQ(cup[0].id, "ACONCA");
  EXPECT_EQ(cup[1].id, "");  // an empty code
  EXPECT_EQ(cup[1].kind, WAYPOINT_AIRFIELD);
  EXPECT_EQ(dat[1].kind, WAYPOINT_AIRFIELD);  // type "ATH"
  EXPECT_EQ(ozi[0].id, "ACONCA");
  EXPECT_EQ(ozi[0].altitude, 6962);
}

// ---- The table of formats ----

TEST(WaypointFormats, TheDestinationEndingChoosesTheFormat) {
  struct Case {
    const char* name;
    std::optional<WaypointFileFormat> format;
  };
  const Case cases[] = {
      {"/x/a.geo.wpt", WAYPOINT_FORMAT_GEO},
      {"a.utm.wpt", WAYPOINT_FORMAT_UTM},
      {"a.ozi.wpt", WAYPOINT_FORMAT_OZI},
      {"a.com.wpt", WAYPOINT_FORMAT_COMPEGPS},
      {"a.mps", WAYPOINT_FORMAT_MAPSOURCE},
      {"a.cup", WAYPOINT_FORMAT_SEEYOU},
      {"a.gpx", WAYPOINT_FORMAT_GPX},
      {"a.kml", WAYPOINT_FORMAT_KML},
      {"a.dat", WAYPOINT_FORMAT_WINPILOT},
      {"a.wpt", std::nullopt},
      {"a.WPT", std::nullopt},
      {"a.GEO.wpt", std::nullopt},
      {"a.txt", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(waypoint_format_from_destination(c.name), c.format);
  }
  EXPECT_EQ(waypoint_save_format(2)->format, WAYPOINT_FORMAT_UTM);
  EXPECT_EQ(waypoint_save_format(11)->format, WAYPOINT_FORMAT_UTM);
  EXPECT_EQ(waypoint_save_format(0), nullptr);
  EXPECT_EQ(waypoint_save_format(19), nullptr);
  EXPECT_EQ(waypoint_open_types().size(), 7u);
}

TEST(WaypointFormats, EveryWriterWritesAFileTheRecognitionReadsBack) {
  testing::ScopedTempFolder folder;
  const WaypointArray list = sample();
  for (const WaypointFormatRow& row : waypoint_save_formats()) {
    SCOPED_TRACE(row.filter_name);
    const std::string path =
        folder.file(std::string("w") + std::to_string(row.format) + row.extension);
    OutputFile file;
    ASSERT_TRUE(file.begin(path, false));
    ASSERT_EQ(waypoint_write(row.format, nullptr, file, list), 0);
    ASSERT_TRUE(file.commit());
    WaypointArray read;
    WaypointReadError error;
    testing::RecordingMessageBoxes boxes;
    EXPECT_EQ(decode(testing::read_whole_file(path), read, error), static_cast<int>(list.size()))
        << error.text;
  }
}

}  // namespace
}  // namespace kestrix
