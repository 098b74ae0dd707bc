#include "core/xml.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/files.h"

namespace kestrix {
namespace {

using testing::read_whole_file;

struct Tag {
  std::string tag;
  int result;
  std::string text;  // "(none)" when there is no text before
  std::string attributes;
  bool operator==(const Tag&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Tag& t) {
  return os << "{" << t.tag << ", " << t.result << ", '" << t.text << "', '" << t.attributes
            << "'}";
}

// Every tag of a text, as xml_next_tag gives them, up to and including -1 or -2.
std::vector<Tag> all_tags(std::string text) {
  std::vector<Tag> tags;
  text.push_back('\0');
  char* cursor = text.data();
  for (int guard = 0; guard < 100000; ++guard) {
    char* tag = nullptr;
    char* attributes = nullptr;
    char* before = nullptr;
    const int r = xml_next_tag(cursor, tag, &attributes, &before);
    tags.push_back({tag ? tag : "", r, before ? before : "(none)", attributes ? attributes : ""});
    if (r < 0) break;
  }
  return tags;
}

TEST(XmlNextTag, SmallCases) {
  struct Case {
    const char* text;
    std::vector<Tag> tags;
  };
  const std::vector<Case> table = {
      {"  <Placemark id='p1'>", {{"Placemark", 0, "(none)", "id='p1'"}, {"", -1, "(none)", ""}}},
      {"<br/>", {{"br", 1, "(none)", ""}, {"", -1, "(none)", ""}}},
      {"<a href=\"x\" />", {{"a", 1, "(none)", "href=\"x\" "}, {"", -1, "(none)", ""}}},
      {"<name>Col du  Lautaret </name>",
       {{"name", 0, "(none)", ""}, {"/name", 0, "Col du  Lautaret ", ""}, {"", -1, "(none)", ""}}},
      {"<a>\r\n\t x<b>", {{"a", 0, "(none)", ""}, {"b", 0, "x", ""}, {"", -1, "(none)", ""}}},
      {"<a>\n\t", {{"a", 0, "(none)", ""}, {"", -1, "(none)", ""}}},
      {"<a>tail", {{"a", 0, "(none)", ""}, {"", -1, "tail", ""}}},
      {"<a\tx='1'\ny='2'>", {{"a", 0, "(none)", "x='1'\ny='2'"}, {"", -1, "(none)", ""}}},
      {"<!-- a > b -- c --><a>",
       {{"!-- a > b -- c --", 0, "(none)", ""}, {"a", 0, "(none)", ""}, {"", -1, "(none)", ""}}},
      {"<!---->", {{"!----", 0, "(none)", ""}, {"", -1, "(none)", ""}}},
      {"<d><![CDATA[1 < 2 & <b>]]>ignored</d>",
       {{"d", 0, "(none)", ""}, {"/d", 0, "1 < 2 & <b>", ""}, {"", -1, "(none)", ""}}},
      {"<d><![CDATA[]]></d>", {{"d", 0, "(none)", ""}, {"/d", 0, "", ""}, {"", -1, "(none)", ""}}},
      {"<d><![CDATA[end", {{"d", 0, "(none)", ""}, {"![CDATA[end", -2, "(none)", ""}}},
      {"<a><!-- never closed ->",
       {{"a", 0, "(none)", ""}, {"!-- never closed ->", -2, "(none)", ""}}},
      {"<a><b attr='x'", {{"a", 0, "(none)", ""}, {"b attr='x'", -2, "(none)", ""}}},
      {"", {{"", -1, "(none)", ""}}},
      {"   \r\n", {{"", -1, "(none)", ""}}},
      {"text only", {{"", -1, "text only", ""}}},
  };
  for (const Case& c : table) EXPECT_EQ(all_tags(c.text), c.tags) << c.text;
}

TEST(XmlNextTag, OptionalOutputsAndEndState) {
  char text[] = "<a x='1'>v</a>";
  char* cursor = text;
  char* tag = nullptr;
  EXPECT_EQ(xml_next_tag(cursor, tag, nullptr, nullptr), 0);
  EXPECT_STREQ(tag, "a");
  EXPECT_EQ(xml_next_tag(cursor, tag, nullptr, nullptr), 0);
  EXPECT_STREQ(tag, "/a");
  EXPECT_EQ(xml_next_tag(cursor, tag, nullptr, nullptr), -1);
  EXPECT_EQ(xml_next_tag(cursor, tag, nullptr, nullptr), -1);  // stays at the end
  char bad[] = "<a";
  cursor = bad;
  EXPECT_EQ(xml_next_tag(cursor, tag, nullptr, nullptr), -2);
  EXPECT_EQ(xml_next_tag(cursor, tag, nullptr, nullptr), -1);
}

// A track written by gpsbabel 1.8.0 from tests/data/core/track.nmea (with
// GPSBABEL_FREEZE_TIME, hence the 1970 metadata time).
TEST(XmlNextTag, GpsbabelTrackTagByTag) {
  const std::string gpx = read_whole_file(KESTRIX_TEST_DATA_DIR "/core/track~gpx.gpx");
  ASSERT_FALSE(gpx.empty());
  const std::vector<Tag> tags = all_tags(gpx);
  const std::vector<Tag> head = {
      {"?xml", 0, "(none)", "version=\"1.0\" encoding=\"UTF-8\"?"},
      {"gpx", 0, "(none)",
       "version=\"1.1\" creator=\"GPSBabel - https://www.gpsbabel.org\" "
       "xmlns=\"http://www.topografix.com/GPX/1/1\""},
      {"metadata", 0, "(none)", ""},
      {"time", 0, "(none)", ""},
      {"/time", 0, "1970-01-01T00:00:00Z", ""},
      {"bounds", 1, "(none)",
       "minlat=\"47.501666667\" minlon=\"8.503333333\" maxlat=\"47.503500000\" "
       "maxlon=\"8.505500000\""},
      {"/metadata", 0, "(none)", ""},
      {"trk", 0, "(none)", ""},
      {"trkseg", 0, "(none)", ""},
      {"trkpt", 0, "(none)", "lat=\"47.501666667\" lon=\"8.503333333\""},
      {"ele", 0, "(none)", ""},
      {"/ele", 0, "1200.500", ""},
      {"time", 0, "(none)", ""},
      {"/time", 0, "2007-08-10T10:15:00Z", ""},
      {"geoidheight", 0, "(none)", ""},
      {"/geoidheight", 0, "48.0", ""},
      {"fix", 0, "(none)", ""},
      {"/fix", 0, "3d", ""},
      {"sat", 0, "(none)", ""},
      {"/sat", 0, "8", ""},
      {"hdop", 0, "(none)", ""},
      {"/hdop", 0, "1.000000", ""},
      {"/trkpt", 0, "(none)", ""},
  };
  ASSERT_GE(tags.size(), head.size());
  for (size_t i = 0; i < head.size(); ++i) EXPECT_EQ(tags[i], head[i]) << i;
  const std::vector<Tag> tail = {{"/trkseg", 0, "(none)", ""},
                                 {"/trk", 0, "(none)", ""},
                                 {"/gpx", 0, "(none)", ""},
                                 {"", -1, "(none)", ""}};
  ASSERT_EQ(tags.size(), 9 + 3 * 14 + 4u);
  for (size_t i = 0; i < tail.size(); ++i) EXPECT_EQ(tags[tags.size() - 4 + i], tail[i]);
}

// Walks a whole file with the shared element walk and collects what a track
// reader needs: the trkpt positions and times, and the counts of elements.
struct WalkResult {
  int error = 0;
  std::string message;
  std::map<std::string, int> opened;
  std::vector<double> latitudes;
  std::vector<uint32_t> times;
};

WalkResult walk(std::string text) {
  WalkResult result;
  text.push_back('\0');
  char* cursor = text.data();
  char* tag = nullptr;
  char* before = nullptr;
  if (xml_next_tag(cursor, tag, nullptr, &before) < 0 || std::strcmp(tag, "?xml") != 0 ||
      !xml_text_before_is_bom(before)) {
    result.error = -1;
    return result;
  }
  XmlElementWalk w(cursor);
  XmlEvent e;
  for (;;) {
    if (w.next(e, result.message) != 0) {
      result.error = -1;
      return result;
    }
    if (e.kind == XmlEvent::kEnd) return result;
    if (e.kind == XmlEvent::kOpen) {
      ++result.opened[std::string(e.name)];
      double lat = 0;
      if (e.name == "trkpt" && xml_attr_double(e.attributes, "lat", lat) == 0) {
        result.latitudes.push_back(lat);
      }
    }
    if (e.kind == XmlEvent::kClose && e.name == "time" && w.depth() > 0 &&
        w.open_name(w.depth() - 1) == "trkpt") {
      int zone = -1;
      const auto t = parse_iso8601_time(e.text ? e.text : "", zone);
      result.times.push_back(t ? t->seconds : 0);
    }
  }
}

TEST(XmlElementWalk, GpsbabelTrack) {
  const WalkResult r = walk(read_whole_file(KESTRIX_TEST_DATA_DIR "/core/track~gpx.gpx"));
  ASSERT_EQ(r.error, 0) << r.message;
  EXPECT_EQ(r.opened.at("trkpt"), 3);
  EXPECT_EQ(r.opened.at("bounds"), 1);
  ASSERT_EQ(r.latitudes.size(), 3u);
  EXPECT_DOUBLE_EQ(r.latitudes[0], 47.501666667);
  EXPECT_DOUBLE_EQ(r.latitudes[2], 47.5035);
  // 2007-08-10T10:00:00Z is 555674400.
  EXPECT_EQ(r.times, (std::vector<uint32_t>{555675300, 555675305, 555675310}));
}

TEST(XmlElementWalk, FilesFromOtherPrograms) {
  struct Case {
    const char* file;
    int trkpt, wpt;
  };
  // Counts from the fixtures' EXPECTED.md.
  const std::vector<Case> table = {
      {"/waypoints/basecamp.gpx", 2, 2},  // starts with a byte-order mark
      {"/waypoints/expertgps.gpx", 64, 86},
      {"/tracks/garminconnect.gpx", 68, 0},
  };
  for (const Case& c : table) {
    const std::string text = read_whole_file(std::string(KESTRIX_FIXTURES_DIR) + c.file);
    ASSERT_FALSE(text.empty()) << c.file;
    const WalkResult r = walk(text);
    ASSERT_EQ(r.error, 0) << c.file << ": " << r.message;
    EXPECT_EQ(r.opened.count("trkpt") ? r.opened.at("trkpt") : 0, c.trkpt) << c.file;
    EXPECT_EQ(r.opened.count("wpt") ? r.opened.at("wpt") : 0, c.wpt) << c.file;
  }
  const WalkResult garmin =
      walk(read_whole_file(std::string(KESTRIX_FIXTURES_DIR) + "/tracks/garminconnect.gpx"));
  ASSERT_EQ(garmin.times.size(), 68u);
  TimeStamp first;
  SystemTime t{2023, 1, 0, 16, 18, 2, 26, 0};
  ASSERT_EQ(systemtime_to_timestamp(t, first), 0);
  EXPECT_EQ(garmin.times.front(), first.seconds);       // 2023-01-16T18:02:26.000Z
  EXPECT_EQ(garmin.times.back(), first.seconds + 298);  // 18:07:24
}

TEST(XmlElementWalk, StructureMessages) {
  const std::string deep_open = [] {
    std::string s;
    for (int i = 0; i < 20; ++i) s += "<l" + std::to_string(i) + ">";
    return s;
  }();
  // An empty-element tag opens (and closes) a level of its own.
  auto nested = [](int levels, const char* inner) {
    std::string s;
    for (int i = 0; i < levels; ++i) s += "<l>";
    s += inner;
    for (int i = 0; i < levels; ++i) s += "</l>";
    return s;
  };
  struct Case {
    std::string text;
    const char* message;  // "" for a walk that ends well
  };
  const std::vector<Case> table = {
      {"<a><b>x</b></a>", ""},
      {"<a><!-- note --><b/></a>\r\n", ""},
      {nested(19, "x"), ""},
      {nested(18, "<e/>"), ""},
      {nested(19, "<e/>"), "Nesting limit exceeded at tag <e>"},
      {deep_open, "Nesting limit exceeded at tag <l19>"},
      {"<a>x<b></b></a>", "Data found before tag <b>"},
      {"<a></a>x<b/>", "Data found before tag <b>"},
      {"</a>", "Terminating tag <a> encountered at root level"},
      {"<a></A>", "Tag <a> is terminated by <A>"},
      {"<averyveryverylongname12345></b>", "Tag <averyveryverylongnam...> is terminated by <b>"},
      {"<a><b></a>", "Tag <b> is terminated by <a>"},
      {"<a><b>", "Nesting level not zero at end-of-file"},
      {"<a></a>trailing", "Data found after last tag"},
      {"<a><b x='1'", "End-of-file encountered within a tag"},
      {"<a><!-- open", "End-of-file encountered within a tag"},
      {"<a><![CDATA[open", "End-of-file encountered within a tag"},
  };
  for (const Case& c : table) {
    std::string text = c.text;
    text.push_back('\0');
    XmlElementWalk w(text.data());
    XmlEvent e;
    std::string message;
    int r = 0;
    for (int guard = 0; guard < 1000; ++guard) {
      r = w.next(e, message);
      if (r != 0 || e.kind == XmlEvent::kEnd) break;
    }
    if (c.message[0] == '\0') {
      EXPECT_EQ(r, 0) << c.text << ": " << message;
      EXPECT_EQ(w.depth(), 0) << c.text;
    } else {
      EXPECT_EQ(r, -1) << c.text;
      EXPECT_EQ(message, c.message) << c.text;
    }
  }
}

TEST(XmlElementWalk, FirstTagHelpers) {
  EXPECT_TRUE(xml_text_before_is_bom(nullptr));
  EXPECT_TRUE(xml_text_before_is_bom("\xEF\xBB\xBF"));
  EXPECT_FALSE(xml_text_before_is_bom("\xEF\xBB\xBFx"));
  EXPECT_FALSE(xml_text_before_is_bom("\xFF\xFE"));
  EXPECT_EQ(xml_message_name("exactly20characters_"), "exactly20characters_");
  EXPECT_EQ(xml_message_name("exactly21characters__"), "exactly21characters_...");
  // A cut never splits a character: the messages are shown as UTF-8.
  EXPECT_EQ(xml_message_name("nineteen_characters\xC3\xA9xyz"), "nineteen_characters...");
}

// ---- Attributes ----

TEST(XmlAttributes, Int) {
  struct Case {
    const char* attributes;
    const char* name;
    int result;
    int32_t value;
  };
  const std::vector<Case> table = {
      {"x='12' y='-3'", "y", 0, -3},
      {"x='12' y='-3'", "x", 0, 12},
      {"x='12' y='-3'", "z", -1, 99},
      {"  x=\"+7\"", "x", 0, 7},
      {"X='1'", "x", -1, 99},            // exact case
      {"xx='1' x='2'", "x", 0, 2},       // a longer name is not the name
      {"a='x=\"5\"' x='6'", "x", 0, 6},  // nor is text inside another value
      {"x='2147483639'", "x", 0, 2147483639},
      {"x='-2147483639'", "x", 0, -2147483639},
      {"x='2147483640'", "x", -2, 99},
      {"x='2147483648'", "x", -2, 99},
      {"x='99999999999999'", "x", -2, 99},
      {"x=''", "x", -1, 99},
      {"x='-'", "x", -2, 99},
      {"x='1.5'", "x", -2, 99},
      {"x='1\"", "x", -2, 99},  // the other quote does not close
      {"x='12", "x", -2, 99},
      {"x=12", "x", -1, 99},  // no quote: not an attribute value
      {"", "x", -1, 99},
  };
  for (const Case& c : table) {
    int32_t v = 99;
    EXPECT_EQ(xml_attr_int(c.attributes, c.name, v), c.result) << c.attributes << " " << c.name;
    EXPECT_EQ(v, c.value) << c.attributes << " " << c.name;
  }
}

TEST(XmlAttributes, Double) {
  struct Case {
    const char* attributes;
    const char* name;
    int result;
    double value;
  };
  const std::vector<Case> table = {
      {"lat=\"47.501666667\" lon=\"8.503333333\"", "lon", 0, 8.503333333},
      {"lat='-0,5'", "lat", 0, -0.5},
      {"lat='+12'", "lat", 0, 12},
      {"lat='12.'", "lat", 0, 12},
      {"lat=''", "lat", -1, 99},
      {"lon='1'", "lat", -1, 99},
      {"lat='.5'", "lat", -2, 99},
      {"lat='1e5'", "lat", -2, 99},
      {"lat='1.5x'", "lat", -2, 99},
      {"lat='nan'", "lat", -2, 99},
      {"lat='1.5", "lat", -2, 99},
  };
  for (const Case& c : table) {
    double v = 99;
    EXPECT_EQ(xml_attr_double(c.attributes, c.name, v), c.result) << c.attributes;
    EXPECT_DOUBLE_EQ(v, c.value) << c.attributes;
  }
}

TEST(XmlAttributes, String) {
  struct Case {
    const char* attributes;
    const char* name;
    size_t capacity;
    int result;
    const char* value;
  };
  const std::vector<Case> table = {
      {"type=\"track\" id='a b'", "id", 31, 0, "a b"},
      {"type=\"track\" id='a b'", "type", 31, 0, "track"},
      {"type=\"it's\"", "type", 31, 0, "it's"},
      {"type=''", "type", 31, 0, ""},
      {"type='trackpoint'", "type", 6, 0, "track"},  // capacity - 1 bytes
      {"name='Z\xC3\xBCrich'", "name", 3, 0, "Z"},   // not half a character
      {"name='Z\xC3\xBCrich'", "name", 4, 0, "Z\xC3\xBC"},
      {"type='open", "type", 31, -1, "?"},
      {"kind='x'", "type", 31, -1, "?"},
  };
  for (const Case& c : table) {
    std::string v = "?";
    EXPECT_EQ(xml_attr_string(c.attributes, c.name, v, c.capacity), c.result) << c.attributes;
    EXPECT_EQ(v, c.value) << c.attributes;
  }
}

TEST(XmlText, CollapseWhitespace) {
  struct Case {
    const char* text;
    const char* result;
  };
  const std::vector<Case> table = {
      {"  name='a'\r\n\t  id='3'  ", "name='a' id='3'"},
      {"", ""},
      {" \t\r\n", ""},
      {"x", "x"},
  };
  for (const Case& c : table) {
    std::string s = c.text;
    EXPECT_EQ(xml_collapse_whitespace(s), std::strlen(c.result));
    EXPECT_EQ(s, c.result);
  }
  EXPECT_EQ(xml_collapse_whitespace(static_cast<char*>(nullptr)), 0u);
}

// ---- ISO 8601 times ----

TEST(Iso8601, Table) {
  constexpr int64_t kT = 555674400;  // 2007-08-10T10:00:00Z
  struct Case {
    const char* text;
    int64_t seconds;  // -1: refused
    int zone;
  };
  const std::vector<Case> table = {
      {"2007-08-10T10:00:00Z", kT, 1},
      {"2007-08-10T10:00:00+02:00", kT - 7200, 1},
      {"2007-08-10T10:00:00+0200", kT - 7200, 1},
      {"2007-08-10T10:00:00+02", kT - 7200, 1},
      {"2007-08-10T10:00:00-05:30", kT + 5 * 3600 + 1800, 1},
      {"2007-08-10T10:00:00-0530", kT + 5 * 3600 + 1800, 1},
      {"2007-08-10T10:00:00+01:00:30", kT - 3630, 1},
      {"2007-08-10T10:00:00", kT, 0},  // local time: the caller shifts it
      {"2007-08-10T10:00:00.5Z", kT + 1, 1},
      {"2007-08-10T10:00:00.499Z", kT, 1},
      {"2007-08-10T10:00:00.000Z", kT, 1},
      {"2007-8-10T1:0:0Z", kT - 9 * 3600, 1},  // digits of any count
      {"2007-08-10 10:00:00Z", -1, -1},
      {"2007-08-10T10:00:00z", -1, -1},
      {"2007-08-10T10:00:00Z ", -1, -1},
      {"2007-08-10T10:00:00+2:00", -1, -1},
      {"2007-08-10T10:00:00+02:0", -1, -1},
      {"2007-08-10T10:00:00.Z", -1, -1},
      {"2007-08-10T10:00", -1, -1},
      {"1970-01-01T00:00:00Z", -1, -1},  // a receiver before its first fix
      {"1989-12-31T00:00:00Z", 0, 1},
      {"1989-12-31T00:00:00+00:01", -1, -1},
      {"2099-12-31T23:59:59Z", 3471379199, 1},
      {"2100-01-01T00:00:00Z", -1, -1},
      {"0000000000000000000000002007-08-10T10:00:00Z", -1, -1},  // 28 digits
      {"2007-13-10T10:00:00Z", -1, -1},
      {"2007-08-10T25:00:00Z", -1, -1},
      // Dates that do not exist and a 61st second.
      {"2007-02-31T10:00:00Z", -1, -1},
      {"2007-02-29T10:00:00Z", -1, -1},
      {"2008-02-29T10:00:00Z", 573213600, 1},
      {"2007-04-31T10:00:00Z", -1, -1},
      {"2007-08-00T10:00:00Z", -1, -1},
      {"2007-00-10T10:00:00Z", -1, -1},
      {"2007-08-10T10:00:60Z", -1, -1},
      {"2007-08-10T10:60:00Z", -1, -1},
      {"2007-08-10T23:59:59.5Z", kT + 14 * 3600, 1},
      {"", -1, -1},
  };
  for (const Case& c : table) {
    int zone = -1;
    const std::optional<TimeStamp> t = parse_iso8601_time(c.text, zone);
    if (c.seconds < 0) {
      EXPECT_FALSE(t.has_value()) << c.text;
    } else {
      ASSERT_TRUE(t.has_value()) << c.text;
      EXPECT_EQ(t->seconds, c.seconds) << c.text;
    }
    EXPECT_EQ(zone, c.zone) << c.text;
  }
}

}  // namespace
}  // namespace kestrix
