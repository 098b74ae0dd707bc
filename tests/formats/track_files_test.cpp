// The .dat, Magellan .log and OziExplorer .plt track files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <tuple>

#include "core/program_state.h"
#include "formats/dat_track.h"
#include "formats/magellan_log.h"
#include "formats/ozi_track.h"
#include "support/bytes.h"
#include "support/files.h"
#include "support/temp_folder.h"
#include "support/ui_fakes.h"

namespace kestrix {
namespace {

using testing::Endian;
using testing::read_whole_file;
using testing::RecordingMessageBoxes;

// ---- .dat ----

struct DatBuilder {
  std::vector<uint32_t> words;
  bool four_words = true;

  DatBuilder(uint32_t count, bool four = true) : four_words(four) {
    words = {0x12345678u, four ? 0x01000000u : 0u, count, 0x80002000u | (32u << 8) | 'T'};
  }
  void point(uint32_t time, uint32_t easting, uint32_t northing, uint32_t altitude_word = 0) {
    words.push_back(time);
    words.push_back(easting);
    words.push_back(northing);
    if (four_words) words.push_back(altitude_word);
  }
  // Adds the checksum word, and the validation word when asked.
  std::string bytes(bool validation = false, int32_t checksum_error = 0) {
    std::vector<uint32_t> all = words;
    uint32_t sum = 0;
    for (uint32_t w : all) sum += w;
    all.push_back(0u - sum + static_cast<uint32_t>(checksum_error));
    if (validation) {
      uint32_t remainder = 0;
      for (uint32_t w : all) remainder = dat_validation_step(remainder, w);
      all.push_back(~remainder);
    }
    std::string out;
    for (uint32_t w : all) testing::append_u32(out, w, Endian::kBig);
    return out;
  }
};

TEST(DatTrack, ReadsPointsWithAndWithoutValidation) {
  for (bool validation : {false, true}) {
    DatBuilder b(2);
    // Zone 32T: 500000 E, 5078000 N is about 45.84 N, 9 E.
    b.point(900000000, 500000, 5078000, 0x00000FA0);
    b.point(900000001, 500100, 5078100, 0xAAFFFFFF);  // low 24 bits 0xFFFFFF: -1
    RecordingMessageBoxes boxes;
    TrackLog track;
    int32_t signature = 5, utc = 5;
    ASSERT_EQ(dat_read_track(nullptr, b.bytes(validation), track, signature, utc), 2)
        << (boxes.count() ? boxes.last().text : "");
    EXPECT_EQ(signature, 0);
    EXPECT_EQ(utc, 0);
    EXPECT_EQ(track[0].flags, TRACK_POINT_SEGMENT_START);
    EXPECT_EQ(track[1].flags, 0u);
    EXPECT_EQ(track[0].time.seconds, 900000000u);
    EXPECT_EQ(track[0].altitude_gnss, 4000);
    EXPECT_EQ(track[1].altitude_gnss, -1);
    EXPECT_NEAR(semicircles_to_degrees(track[0].position.longitude), 9.0, 1e-6);
    EXPECT_NEAR(semicircles_to_degrees(track[0].position.latitude), 45.8556, 0.0001);
  }
}

TEST(DatTrack, ThreeWordPointsHaveNoAltitude) {
  DatBuilder b(1, false);
  b.point(1000, 500000, 5078000);
  RecordingMessageBoxes boxes;
  TrackLog track;
  int32_t s, u;
  ASSERT_EQ(dat_read_track(nullptr, b.bytes(), track, s, u), 1);
  EXPECT_EQ(track[0].altitude_gnss, 0);
}

TEST(DatTrack, Errors) {
  DatBuilder one(1);
  one.point(1, 500000, 5078000, 0);
  std::string bad_validation = one.bytes(true);
  bad_validation.back() ^= 1;
  DatBuilder zero(0);
  DatBuilder no_bit(1);
  no_bit.words[3] &= 0x7FFFFFFFu;
  no_bit.point(1, 2, 3, 4);
  DatBuilder huge(0x40000000u);  // a count whose size would wrap 32 bits
  huge.point(1, 2, 3, 4);
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"too small", std::string(12, '\0'), "File header too small"},
      {"not words", one.bytes() + "x", "File size not a multiple of 4"},
      {"zero points", zero.bytes(), "Zero track positions"},
      {"bit 7", no_bit.bytes(), "Bad DWORD number 4"},
      {"16 bytes, one point", one.bytes().substr(0, 16),
       "File size not consistent with track positions"},
      {"count wraps", huge.bytes(), "File size not consistent with track positions"},
      {"sum is 1", one.bytes(false, 1), "Checksum verification failed"},
      {"validation", bad_validation, "Data validation failed"},
  };
  for (const Case& c : cases) {
    RecordingMessageBoxes boxes;
    TrackLog track;
    int32_t s, u;
    EXPECT_EQ(dat_read_track(nullptr, c.bytes, track, s, u), 0) << c.name;
    ASSERT_EQ(boxes.count(), 1u) << c.name;
    EXPECT_EQ(boxes.last().text, c.message) << c.name;
    EXPECT_EQ(boxes.last().caption, "Decoding track log file") << c.name;
    EXPECT_TRUE(track.empty()) << c.name;
  }
}

// The header's UTM zone (byte 14) and band (byte 15) are checked: zone 0 would
// put the track at -180 degrees and zone 200 far beyond.
TEST(DatTrack, ZoneAndBandOutOfRangeAreRefused) {
  const auto with_zone = [](uint32_t zone, char band) {
    DatBuilder b(1);
    b.words[3] = 0x80000000u | zone << 8 | static_cast<unsigned char>(band);
    b.point(1, 500000, 5078000, 0);
    return b.bytes();
  };
  for (const auto& [zone, band] : std::vector<std::pair<uint32_t, char>>{{0, 'T'},
                                                                         {61, 'T'},
                                                                         {200, 'T'},
                                                                         {32, 'A'},
                                                                         {32, 'I'},
                                                                         {32, 'O'},
                                                                         {32, 'Y'},
                                                                         {32, 't'},
                                                                         {32, '\0'}}) {
    RecordingMessageBoxes boxes;
    TrackLog track;
    int32_t s, u;
    EXPECT_EQ(dat_read_track(nullptr, with_zone(zone, band), track, s, u), 0) << zone << band;
    ASSERT_EQ(boxes.count(), 1u) << zone << band;
    EXPECT_EQ(boxes.last().text, "Bad DWORD number 4");
  }
  for (const auto& [zone, band] :
       std::vector<std::pair<uint32_t, char>>{{1, 'C'}, {60, 'X'}, {32, 'B'}, {31, 'M'}}) {
    RecordingMessageBoxes boxes;
    TrackLog track;
    int32_t s, u;
    EXPECT_EQ(dat_read_track(nullptr, with_zone(zone, band), track, s, u), 1) << zone << band;
    EXPECT_EQ(boxes.count(), 0u) << zone << band;
  }
}

TEST(DatTrack, TruncationSweepNeverCrashes) {
  DatBuilder b(3);
  for (int i = 0; i < 3; ++i) b.point(i, 500000 + i, 5078000, i);
  const std::string whole = b.bytes(true);
  for (size_t n = 0; n < whole.size(); ++n) {
    if (n == whole.size() - 4) continue;  // without its validation word the file is whole
    RecordingMessageBoxes boxes;
    TrackLog track;
    int32_t s, u;
    EXPECT_EQ(dat_read_track(nullptr, whole.substr(0, n), track, s, u), 0) << n;
    EXPECT_EQ(boxes.count(), 1u) << n;
  }
}

TEST(DatTrack, CommandLineLoaderAppendsTheExtension) {
  const testing::ScopedTempFolder temp;
  const std::filesystem::path dir = temp.dir();
  DatBuilder b(1);
  b.point(77, 500000, 5078000, 10);
  std::ofstream(dir / "flight.dat", std::ios::binary) << b.bytes();
  std::ofstream(dir / "empty.dat", std::ios::binary);
  CommandLine = std::make_unique<CommandLineSession>();

  RecordingMessageBoxes boxes;
  TrackLog track;
  int32_t utc = 9;
  CommandLine->file_name = (dir / "flight").string();
  EXPECT_EQ(dat_read_file(nullptr, track, utc), 1);
  EXPECT_EQ(utc, 0);

  CommandLine->file_name = (dir / "empty").string();
  EXPECT_EQ(dat_read_file(nullptr, track, utc), 0);
  EXPECT_EQ(boxes.last().text, "File is empty");
  EXPECT_EQ(boxes.last().caption, "Reading .dat log file");

  CommandLine->file_name = std::string(257, 'a');
  EXPECT_EQ(dat_read_file(nullptr, track, utc), 0);
  EXPECT_EQ(boxes.last().text, "File name too long");

  CommandLine->file_name = (dir / "missing").string();
  EXPECT_EQ(dat_read_file(nullptr, track, utc), 0);
  EXPECT_EQ(boxes.last().caption, "Error opening file");

  CommandLine.reset();
}

// ---- Magellan ----

std::string sentence(const std::string& body) {
  unsigned char sum = 0;
  for (char c : body) sum ^= static_cast<unsigned char>(c);
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02X", sum);
  return "$" + body + tail;
}

TEST(MagellanLog, ReadsTrackSentences) {
  const std::string text =
      "$PMGNFMT,%TRK,LAT,HEMI,LON,HEMI,ALT,UNIT,TIME,VALID,NAME,%META,ASCII\r\n" +
      sentence("PMGNTRK,4551.432,N,00611.103,E,01234,M,101512.50,A,,190615") + "\r\n" +
      sentence("PMGNTRK,4551.492,S,00611.163,W,100,F,101513,V,,190615") + "\r\n" +
      sentence("PMGNTRK,4551.492,S,00611.163,W,100,F,235959.7,A,T1,311298") +
      "\r\n$PMGNCMD,END\r\n" + sentence("PMGNTRK,garbage");
  RecordingMessageBoxes boxes;
  TrackLog track;
  int32_t s = 4, u = 4;
  ASSERT_EQ(magellan_read_track(nullptr, text, track, s, u), 2)
      << (boxes.count() ? boxes.last().text : "");
  EXPECT_EQ(boxes.count(), 0u);
  EXPECT_EQ(track[0].altitude_gnss, 12340);
  EXPECT_EQ(track[1].altitude_gnss, 305);  // 100 ft
  SystemTime t;
  timestamp_to_systemtime(track[0].time, t);
  EXPECT_EQ(t.year, 2015);
  EXPECT_EQ(t.month, 6);
  EXPECT_EQ(t.day, 19);
  EXPECT_EQ(t.second, 13);  // 12.50 rounds up
  // 23:59:59.7 rounds into the next day; the year is always 2000 + yy.
  timestamp_to_systemtime(track[1].time, t);
  EXPECT_EQ(t.year, 2099);
  EXPECT_EQ(t.month, 1);
  EXPECT_EQ(t.day, 1);
  EXPECT_NEAR(semicircles_to_degrees(track[0].position.latitude), 45 + 51.432 / 60, 1e-6);
  EXPECT_NEAR(semicircles_to_degrees(track[1].position.longitude), -(6 + 11.163 / 60), 1e-6);
  EXPECT_EQ(track[0].flags, TRACK_POINT_SEGMENT_START);
}

TEST(MagellanLog, BadLines) {
  const std::string good = sentence("PMGNTRK,4551.432,N,00611.103,E,01234,M,101512,A,,190615");
  std::string wrong_sum = good;
  wrong_sum.back() = wrong_sum.back() == '0' ? '1' : '0';
  const std::string cases[] = {
      wrong_sum,
      sentence("PMGNWPL,4551.432,N,00611.103,E,01234,M,101512,A,,190615"),
      sentence("PMGNTRK,9551.432,N,00611.103,E,01234,M,101512,A,,190615"),
      sentence("PMGNTRK,4551.432,X,00611.103,E,01234,M,101512,A,,190615"),
      sentence("PMGNTRK,4551.432,N,00611.103,E,01234,K,101512,A,,190615"),
      sentence("PMGNTRK,4551.432,N,00611.103,E,01234,M,101512,A,,320615"),  // day 32
      sentence("PMGNTRK,4551.432,N,00611.103,E,01234,M,101512,A,,191315"),  // month 13
      sentence("PMGNTRK,4551.432,N,00611.103,E,01234,M,101512,A"),
      sentence("PMGNTRK,4551.432,N"),
      "PMGNTRK,no dollar*00",
      good.substr(0, good.size() - 1),
  };
  for (const std::string& line : cases) {
    RecordingMessageBoxes boxes;
    TrackLog track;
    int32_t s, u;
    EXPECT_EQ(magellan_read_track(nullptr, good + "\n" + line + "\n", track, s, u), 0) << line;
    ASSERT_EQ(boxes.count(), 1u) << line;
    EXPECT_EQ(boxes.last().text, "Bad line 2") << line;
  }
}

std::string track_fixture(const std::string& name) {
  return read_whole_file(std::string(KESTRIX_FIXTURES_DIR) + "/tracks/" + name);
}

TEST(MagellanLog, EndLineWithOrWithoutChecksum) {
  // The real log ends "$PMGNCMD,END*3D".
  RecordingMessageBoxes boxes;
  TrackLog track;
  int32_t s, u;
  ASSERT_EQ(magellan_read_track(nullptr, track_fixture("magellandate.log"), track, s, u), 6)
      << (boxes.count() ? boxes.last().text : "");
  EXPECT_EQ(track.front().altitude_gnss, 2100);
  const std::string point = sentence("PMGNTRK,4551.432,N,00611.103,E,01234,M,101512,A,,190615");
  for (const std::string end : {"$PMGNCMD,END", "$PMGNCMD,END*3D"}) {
    EXPECT_EQ(magellan_read_track(nullptr, point + "\r\n" + end + "\r\n" + sentence("PMGNTRK,x"),
                                  track, s, u),
              1)
        << end;
  }
  // A wrong checksum on the end line is a bad line like any other.
  EXPECT_EQ(magellan_read_track(nullptr, point + "\r\n$PMGNCMD,END*3E\r\n", track, s, u), 0);
  EXPECT_EQ(boxes.last().text, "Bad line 2");
}

TEST(MagellanLog, AltitudeBelowSeaLevelKeepsItsSign) {
  RecordingMessageBoxes boxes;
  TrackLog track;
  int32_t s, u;
  const std::string text =
      sentence("PMGNTRK,3130.000,N,03530.000,E,-0420,M,101512,A,,190615") + "\r\n" +
      sentence("PMGNTRK,3130.000,N,03530.000,E,-100,F,101513,A,,190615") + "\r\n";
  ASSERT_EQ(magellan_read_track(nullptr, text, track, s, u), 2)
      << (boxes.count() ? boxes.last().text : "");
  EXPECT_EQ(track[0].altitude_gnss, -4200);
  EXPECT_EQ(track[1].altitude_gnss, -305);  // -30.48 m rounds away from zero
}

TEST(MagellanLog, NoValidPointIsSilent) {
  RecordingMessageBoxes boxes;
  TrackLog track;
  int32_t s, u;
  EXPECT_EQ(magellan_read_track(nullptr,
                                sentence("PMGNTRK,4551.432,N,00611.103,E,01234,M,101512,V,,190615"),
                                track, s, u),
            0);
  EXPECT_EQ(boxes.count(), 0u);
}

// ---- OziExplorer ----

TrackLog sample_track() {
  TrackLog track(3);
  for (int i = 0; i < 3; ++i) {
    track[i].position.latitude = *degrees_to_semicircles(45.8572 + i * 0.001, true);
    track[i].position.longitude = *degrees_to_semicircles(-6.18505 - i * 0.001, false);
    track[i].altitude_gnss = 12345 + i * 7;
    track[i].time.seconds = 800000000 + i * 61;
  }
  track[0].flags = TRACK_POINT_SEGMENT_START;
  track[2].flags = TRACK_POINT_SEGMENT_START;
  track[1].altitude_gnss = -300;
  return track;
}

TEST(OziTrack, WriterLayout) {
  const std::string text = ozi_track_text(sample_track(), TimeStamp{315619200 + 3600 + 61, 0});
  EXPECT_EQ(text.substr(0, 145),
            "OziExplorer Track Point File Version 2.1\r\nWGS 84\r\nAltitude is in Feet\r\n"
            "Reserved 3\r\n0,2,255,01.01.00 01:01:01                  ,0,0,2,8421376\r\n3\r\n");
  EXPECT_NE(text.find("  45.857200,  -6.185050,1,   4050,"), std::string::npos) << text;
  EXPECT_NE(text.find(",    -98,"), std::string::npos) << text;  // -30 m is -98 ft
}

TEST(OziTrack, RoundTrip) {
  const TrackLog track = sample_track();
  RecordingMessageBoxes boxes;
  TrackLog back;
  int32_t s = 3, u = 3;
  ASSERT_EQ(ozi_read_track(nullptr, ozi_track_text(track, TimeStamp{}), back, s, u), 3)
      << (boxes.count() ? boxes.last().text : "");
  EXPECT_EQ(s, 0);
  EXPECT_EQ(u, 0);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(semicircles_to_degrees(back[i].position.latitude),
                semicircles_to_degrees(track[i].position.latitude), 1e-6);
    EXPECT_NEAR(semicircles_to_degrees(back[i].position.longitude),
                semicircles_to_degrees(track[i].position.longitude), 1e-6);
    EXPECT_EQ(back[i].time.seconds, track[i].time.seconds);
    // Whole feet: within half a foot.
    EXPECT_NEAR(back[i].altitude_gnss, track[i].altitude_gnss, 2);
  }
  // Only the first point keeps its segment mark.
  EXPECT_EQ(back[0].flags, TRACK_POINT_SEGMENT_START);
  EXPECT_EQ(back[2].flags, 0u);
}

// Other programs write 0 for the count: the lines that follow are the points.
TEST(OziTrack, ACountOfZeroReadsEveryLineThatFollows) {
  const std::string head = "OziExplorer Track Point File Version 2.1\nWGS 84\nfeet\nres\n0,2\n0\n";
  const TrackRead two =
      ozi_parse_track(head + "45.1,6.2,0,1000,40000.5,,\n45.2,6.3,0,1000,40000.6\n");
  ASSERT_FALSE(two.failed()) << two.error;
  EXPECT_EQ(two.records.size(), 2u);
  const TrackRead none = ozi_parse_track(head);
  EXPECT_FALSE(none.failed());
  EXPECT_TRUE(none.records.empty());
}

TEST(OziTrack, Errors) {
  const std::string head = "OziExplorer Track Point File Version 2.1\nWGS 84\nfeet\nres\n0,2\n";
  const std::string point = "45.1,6.2,0,1000,40000.5,,\n";
  struct Case {
    std::string text;
    const char* message;
  } cases[] = {
      {"", "Missing format line (1)"},
      {"Ozi Track\n", "Bad format line (1)"},
      {"OziExplorer Track Point File\n", "Missing map datum line (2)"},
      {"OziExplorer Track Point File\nWGS 72\n", "Bad map datum line (2)"},
      {"OziExplorer Track Point File\nWGS 84\n\n", "Bad line 3"},
      {"OziExplorer Track Point File\nWGS 84\na\nb\n", "Bad line 5"},
      {head + "0\n" + point + "\n", "Bad line 8"},
      {head + "x\n" + point, "Bad line 6"},
      {head, "Bad line 6"},
      // Cut inside a point line.
      {head + "3\n" + point + "45.1,6.2,0,10", "Missing line(s)"},
      {head + "0\n" + point + "45.1,", "Missing line(s)"},
      // A bad line that is not the last, or that has its line end, is a bad line.
      {head + "3\n" + "45.1,\n" + point, "Bad line 7"},
      {head + "3\n" + point + "45.1,6.2,0,10\r\n", "Bad line 8"},
      {head + "2\n" + point + "45.1,6.2,0,30001,40000.5\n", "Bad line 8"},
      {head + "1\n" + "90,6.2,0,1000,40000.5\n", "Bad line 7"},
      {head + "1\n" + "45,180,0,1000,40000.5\n", "Bad line 7"},
      {head + "1\n" + "45,6,0,1000,32872\n", "Bad line 7"},
      {head + "1\n" + "\n" + point, "Bad line 7"},
      {head + "4000000000\n" + point, "Bad line 6"},
  };
  for (const Case& c : cases) {
    RecordingMessageBoxes boxes;
    TrackLog track;
    int32_t s, u;
    EXPECT_EQ(ozi_read_track(nullptr, c.text, track, s, u), 0) << c.text;
    ASSERT_EQ(boxes.count(), 1u) << c.text;
    EXPECT_EQ(boxes.last().text, c.message) << c.text;
  }
  // -2000 ft is accepted; the last line needs no line end.
  RecordingMessageBoxes boxes;
  TrackLog track;
  int32_t s, u;
  EXPECT_EQ(ozi_read_track(nullptr, head + "1\r\n   45.1, 6.2,0,-2000,40000.5", track, s, u), 1);
  EXPECT_EQ(track[0].altitude_gnss, -6096);
}

// The point count in line 6 is informational: the points are the lines that
// are there, whatever it says.
TEST(OziTrack, PointCountIsInformational) {
  const std::string head = "OziExplorer Track Point File Version 2.1\nWGS 84\nfeet\nres\n0,2\n";
  const std::string point = "45.1,6.2,0,1000,40000.5,,\n";
  const struct {
    std::string text;
    size_t points;
  } cases[] = {
      {head + "0\n" + point + point, 2},
      {head + "2390\n" + point, 1},
      {head + "2000000000\n" + point + point + point, 3},
      {head + "5\n", 0},
  };
  for (const auto& c : cases) {
    RecordingMessageBoxes boxes;
    TrackLog track;
    int32_t s, u;
    EXPECT_EQ(ozi_read_track(nullptr, c.text, track, s, u), static_cast<int>(c.points)) << c.text;
    EXPECT_EQ(boxes.count(), 0u) << c.text << (boxes.count() ? boxes.last().text : "");
  }
}

TEST(OziTrack, ReadsRealFileThatClaimsMorePoints) {
  // Line 6 says 2390; the file holds 44 points.
  RecordingMessageBoxes boxes;
  TrackLog track;
  int32_t s, u;
  ASSERT_EQ(ozi_read_track(nullptr, track_fixture("20070813_short.plt"), track, s, u), 44)
      << (boxes.count() ? boxes.last().text : "");
  SystemTime first, last;
  timestamp_to_systemtime(track.front().time, first);
  timestamp_to_systemtime(track.back().time, last);
  EXPECT_EQ(std::tuple(first.year, first.month, first.day, first.hour, first.minute, first.second),
            std::tuple(2007, 8, 13, 7, 52, 19));
  // The day fraction 39307.3312731 is 07:57:01.996, to the nearest second 07:57:02
  // (the text column says 07:57:01).
  EXPECT_EQ(std::tuple(last.hour, last.minute, last.second), std::tuple(7, 57, 2));
  EXPECT_NEAR(semicircles_to_degrees(track.front().position.latitude), 47.466222, 1e-6);
  EXPECT_EQ(track.front().altitude_gnss, 3837);  // 1258.8 ft
}

// ---- Against an independent program ----

TEST(TrackFilesInterop, IndependentProgramReadsOurPltAndWritesLogsWeRead) {
  if (std::system("command -v gpsbabel >/dev/null 2>&1") != 0) GTEST_SKIP() << "no gpsbabel";
  const testing::ScopedTempFolder temp;
  const std::filesystem::path dir = temp.dir();
  // Below sea level the other program writes "-0030" in its log.
  const TrackLog track = sample_track();
  const auto ours = dir / "ours.plt";
  std::ofstream(ours, std::ios::binary) << ozi_track_text(track, TimeStamp{});

  const std::string csv = testing::command_output("gpsbabel -t -i ozi -f " + ours.string() +
                                                  " -o unicsv,utc=0 -F - 2>&1");
  EXPECT_NE(csv.find("45.857200"), std::string::npos) << csv;
  EXPECT_NE(csv.find("-6.185050"), std::string::npos) << csv;
  EXPECT_NE(csv.find("2015/05/08,06:13:20"), std::string::npos) << csv;

  // Their Magellan log of our track reads back with the same points.
  const auto log = dir / "theirs.log";
  testing::command_output("gpsbabel -t -i ozi -f " + ours.string() + " -o magellan -F " +
                          log.string());
  RecordingMessageBoxes boxes;
  TrackLog back;
  int32_t s, u;
  ASSERT_EQ(magellan_read_track(nullptr, read_whole_file(log), back, s, u), 3)
      << (boxes.count() ? boxes.last().text : read_whole_file(log));
  EXPECT_NEAR(semicircles_to_degrees(back[2].position.latitude), 45.8592, 1e-5);
  EXPECT_EQ(back[2].time.seconds, track[2].time.seconds);
  EXPECT_EQ(back[1].altitude_gnss, -300);

  // Their .plt says 0 points in line 6; every point line it holds is read.
  // (It writes our second segment into a file of its own.)
  const auto theirs = dir / "theirs.plt";
  testing::command_output("gpsbabel -t -i ozi -f " + ours.string() + " -o ozi -F " +
                          theirs.string());
  const std::string their_text = read_whole_file(theirs);
  ASSERT_NE(their_text.find("\n0\r\n"), std::string::npos) << their_text;
  const int their_points =
      static_cast<int>(std::count(their_text.begin(), their_text.end(), '\n')) - 6;
  ASSERT_GE(their_points, 2) << their_text;
  TrackLog other;
  ASSERT_EQ(ozi_read_track(nullptr, their_text, other, s, u), their_points)
      << (boxes.count() ? boxes.last().text : "");
  for (size_t i = 0; i < other.size(); ++i) {
    EXPECT_NEAR(semicircles_to_degrees(other[i].position.latitude),
                semicircles_to_degrees(track[i].position.latitude), 1e-6);
    EXPECT_NEAR(double(other[i].time.seconds), double(track[i].time.seconds), 1);
  }
}

}  // namespace
}  // namespace kestrix
