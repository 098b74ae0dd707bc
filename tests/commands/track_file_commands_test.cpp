#include "commands/track_file_commands.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/geodesy.h"
#include "core/settings.h"
#include "formats/igc_writer.h"
#include "formats/track_formats.h"
#include "support/files.h"
#include "track_file_env.h"

namespace kestrix {
namespace {

using testing::TrackFileEnv;

TrackPoint point_at(double lat, double lon, int32_t decimetres, uint32_t seconds) {
  TrackPoint p;
  p.position.latitude = *degrees_to_semicircles(lat, true);
  p.position.longitude = *degrees_to_semicircles(lon, false);
  p.altitude_gnss = decimetres;
  p.time.seconds = seconds;
  return p;
}

// 2021-07-01 12:00:00 UTC on the time base.
constexpr uint32_t kNoon = 994075200;

TrackLog small_track(uint32_t start = kNoon, int count = 6) {
  TrackLog track;
  for (int i = 0; i < count; ++i) {
    track.push_back(point_at(46.5 + i * 0.001, 7.25 + i * 0.002, 10000 + i * 50,
                             start + static_cast<uint32_t>(i) * 10));
  }
  track[0].flags = TRACK_POINT_SEGMENT_START;
  return track;
}

const TrackFormat& row(std::string_view extension) {
  return *track_format_for_extension(extension);
}

std::vector<const TrackFormat*> opened() {
  std::vector<const TrackFormat*> rows;
  for (const TrackFormat* r : track_formats_opened())
    if (r->read) rows.push_back(r);
  return rows;
}

// The filter index of a format's own filter in Open log (or its "*.*" one).
int open_filter(std::string_view extension, bool any = false) {
  const auto rows = opened();
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i]->extension == extension) {
      return static_cast<int>(i) + 1 + (any ? static_cast<int>(rows.size()) : 0);
    }
  }
  return 0;
}

std::string write_track(const TrackFileEnv& env, std::string_view extension, const TrackLog& track,
                        const std::string& name = "track") {
  const std::string path = env.folder.file(name + std::string(extension));
  OutputFile file;
  EXPECT_TRUE(file.begin(path, false));
  EXPECT_EQ(row(extension).write(nullptr, file, track, TrackWriteInfo{}), 0);
  EXPECT_TRUE(file.commit());
  return path;
}

void expect_same_points(const TrackLog& read, const TrackLog& written) {
  ASSERT_EQ(read.size(), written.size());
  for (size_t i = 0; i < read.size(); ++i) {
    EXPECT_EQ(read[i].time.seconds, written[i].time.seconds) << i;
    EXPECT_NEAR(semicircles_to_degrees(read[i].position.latitude),
                semicircles_to_degrees(written[i].position.latitude), 2e-5)
        << i;
    EXPECT_NEAR(semicircles_to_degrees(read[i].position.longitude),
                semicircles_to_degrees(written[i].position.longitude), 2e-5)
        << i;
    EXPECT_NEAR(read[i].altitude_gnss, written[i].altitude_gnss, 10) << i;
  }
}

// ---- The clipboard texts -------------------------------------------------------

TEST(TrackClipboard, Goldens) {
  const struct {
    TrackLog points;
    bool first_only;
    std::string text;
  } cases[] = {
      {{point_at(47.5, 8.25, -4, kNoon)},
       false,
       "2021-07-01, 12:00:00, 47.500000, 8.250000, -0.4, 0.0\r\n"},
      {{point_at(47.5, 8.25, 12345, kNoon)},
       false,
       "2021-07-01, 12:00:00, 47.500000, 8.250000,  1234.5, 0.0\r\n"},
      {{point_at(47.5, 8.25, 12345, kNoon)}, true, "47 30 00, 8 15 00, 1234"},
      // Below one degree the sign stays.
      {{point_at(-0.5, -0.5, 100, kNoon)}, true, "-0 30 00, -0 30 00, 10"},
      {{point_at(-47.5, 0.0, -15, kNoon)}, true, "-47 30 00, 0 00 00, -1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(track_clipboard_text(c.points, c.first_only), c.text);
  }
  // The speed is over the copied points: 2 points 60 s apart, 1 km.
  TrackLog two{point_at(46.0, 7.0, 0, kNoon), point_at(46.0 + 1.0 / 111.2, 7.0, 0, kNoon + 60)};
  const std::string text = track_clipboard_text(two, false);
  EXPECT_NE(text.find(", 60.0\r\n"), std::string::npos) << text;
}

TEST(TrackClipboard, CopiesTheSelectedPointsOrSaysWhy) {
  TrackFileEnv env;
  std::vector<std::string> copied;
  ScopedDialogHandler<ClipboardRequest> clipboard([&](const ClipboardRequest& r) {
    copied.push_back(r.text);
    return true;
  });
  CurrentTrack = small_track();
  cmd_track_copy_to_clipboard(nullptr, 1);
  EXPECT_EQ(env.boxes.last().text, "No position(s) selected");
  EXPECT_EQ(env.boxes.last().caption, "Copy track to clip board");
  env.selected = {2, 3};
  cmd_track_copy_to_clipboard(nullptr, 1);
  ASSERT_EQ(copied.size(), 1u);
  EXPECT_EQ(copied[0], track_clipboard_text(TrackLog{CurrentTrack[2]}, true));
  GpsDriverBusy = true;
  cmd_track_copy_to_clipboard(nullptr, 0);
  EXPECT_EQ(env.boxes.last().text, "Busy GPS driver");
  GpsDriverBusy = false;
}

// ---- Filters ---------------------------------------------------------------------

TEST(TrackFileDialogs, FiltersComeFromTheFormatRowsInTheirOrder) {
  const auto rows = opened();
  const auto filters = track_dialog_filters(rows);
  ASSERT_EQ(filters.size(), 2 * rows.size());
  EXPECT_EQ(filters[0].label, rows[0]->dialog_filter());
  EXPECT_EQ(filters[rows.size()].label, std::string(rows[0]->description) + " files (*.*)");
  EXPECT_EQ(filters[rows.size()].patterns, "*");
  for (size_t i = 1; i < rows.size(); ++i) EXPECT_LT(rows[i - 1]->open_index, rows[i]->open_index);
  // A stored index that names no row starts on the first filter.
  EXPECT_EQ(track_dialog_filter_for_setting(rows, 0, &TrackFormat::open_index), 1);
  EXPECT_EQ(track_dialog_filter_for_setting(rows, 99, &TrackFormat::open_index), 1);
  EXPECT_EQ(track_dialog_filter_for_setting(rows, 7, &TrackFormat::open_index),
            open_filter(".igc"));
  EXPECT_EQ(track_dialog_format(rows, open_filter(".igc", true))->extension, ".igc");
  EXPECT_EQ(track_dialog_format(rows, 2 * static_cast<int>(rows.size()) + 1), nullptr);
}

// ---- Open log ----------------------------------------------------------------------

// Every format that is read and written: what Save log As writes, Open log reads.
TEST(TrackOpen, EveryWrittenFormatOpensAgain) {
  for (const TrackFormat* format : opened()) {
    if (format->write == nullptr) continue;
    SCOPED_TRACE(std::string(format->extension));
    TrackFileEnv env;
    const TrackLog track = small_track();
    const std::string path = write_track(env, format->extension, track);
    env.dialogs.choose(path, open_filter(format->extension));
    cmd_track_open(nullptr);
    EXPECT_EQ(env.boxes.count(), 0u);
    expect_same_points(CurrentTrack, track);
    EXPECT_EQ(env.status, std::to_string(track.size()) + " positions read");
    EXPECT_EQ(env.product, path);
    // A CSV file says so in its header (the writer's own names H-Baro).
    const bool pressure =
        format->pressure_altitude || format->read(testing::read_whole_file(path)).pressure_altitude;
    EXPECT_EQ(TrackHasPressureAltitude, pressure ? 1 : 0);
    EXPECT_EQ(pressure, format->pressure_altitude || format->extension == ".csv");
    EXPECT_EQ(LogImportExt, static_cast<uint32_t>(format->open_index));
    EXPECT_EQ(TrackLogFolder, env.folder.path());
  }
}

TEST(TrackOpen, FilesOfOtherProgramsOpen) {
  const struct {
    const char* file;
    const char* extension;
    size_t points;
  } cases[] = {
      {"tracks/meridian.trk", ".log", 0},
      {"tracks/mps-track.mps", ".mps", 0},
      {"igc/example.igc", ".igc", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TrackFileEnv env;
    const std::string path = std::string(KESTRIX_FIXTURES_DIR) + "/" + c.file;
    const TrackRead read = row(c.extension).read(testing::read_whole_file(path));
    ASSERT_FALSE(read.failed());
    ASSERT_GT(read.records.size(), 0u);
    env.dialogs.choose(path, open_filter(c.extension));
    // A file with reversals would ask; keep them.
    env.boxes.answer_next(MSG_NO);
    cmd_track_open(nullptr);
    EXPECT_EQ(CurrentTrack.size(), read.records.size());
  }
}

// The older binary .dat track log, which is read only.
TEST(TrackOpen, AnOldDatFileOpens) {
  TrackFileEnv env;
  const unsigned char bytes[] = {0x12, 0x34, 0x56, 0x78, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                 0x02, 0x80, 0x00, 0x20, 0x54, 0x00, 0x00, 0x00, 0x01, 0x00, 0x07,
                                 0xa1, 0x20, 0x00, 0x4d, 0x7b, 0xf0, 0x00, 0x00, 0x0f, 0xa0, 0x00,
                                 0x00, 0x00, 0x02, 0x00, 0x07, 0xa1, 0x84, 0x00, 0x4d, 0x7c, 0x54,
                                 0x00, 0xff, 0xff, 0xff, 0x6b, 0x21, 0x3e, 0xa8};
  const std::string path = env.folder.file("old.dat");
  testing::write_whole_file(path, std::string(reinterpret_cast<const char*>(bytes), sizeof bytes));
  env.dialogs.choose(path, open_filter(".dat"));
  cmd_track_open(nullptr);
  EXPECT_EQ(env.boxes.count(), 0u);
  EXPECT_EQ(CurrentTrack.size(), 2u);
  EXPECT_EQ(env.status, "2 positions read");
}

// gpsbabel writes IGC and OziExplorer tracks; Open log reads what it wrote.
TEST(TrackOpen, FilesWrittenByGpsbabelOpen) {
  TrackFileEnv env;
  const std::string gpx = env.folder.file("in.gpx");
  testing::write_whole_file(
      gpx,
      "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" creator=\"t\" "
      "xmlns=\"http://www.topografix.com/GPX/1/1\"><trk><trkseg>\n"
      "<trkpt lat=\"46.5\" lon=\"7.25\"><ele>1000</ele><time>2021-07-01T12:00:00Z</time></trkpt>\n"
      "<trkpt lat=\"46.501\" lon=\"7.251\"><ele>1010</ele><time>2021-07-01T12:00:10Z</time>"
      "</trkpt>\n"
      "<trkpt lat=\"46.502\" lon=\"7.2525\"><ele>1021</ele><time>2021-07-01T12:00:20Z</time>"
      "</trkpt>\n</trkseg></trk></gpx>\n");
  TrackLog expected{point_at(46.5, 7.25, 10000, kNoon), point_at(46.501, 7.251, 10100, kNoon + 10),
                    point_at(46.502, 7.2525, 10210, kNoon + 20)};
  for (const char* type : {"igc", "ozi"}) {
    SCOPED_TRACE(type);
    const std::string extension = std::string(".") + (type == std::string("igc") ? "igc" : "plt");
    const std::string out = env.folder.file(std::string("babel") + extension);
    const std::string command =
        "gpsbabel -t -i gpx -f '" + gpx + "' -o " + type + " -F '" + out + "' > /dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << "gpsbabel (Debian package gpsbabel) failed";
    CurrentTrack.clear();
    env.dialogs.choose(out, open_filter(extension));
    cmd_track_open(nullptr);
    EXPECT_EQ(env.boxes.count(), 0u);
    expect_same_points(CurrentTrack, expected);
  }
}

TEST(TrackOpen, TheExtensionRuleAndTheStoredFilter) {
  TrackFileEnv env;
  const TrackLog track = small_track();
  write_track(env, ".plt", track, "named");
  // Typed without extension under the format's own filter: ".plt" is added.
  env.dialogs.choose(env.folder.file("named"), open_filter(".plt"));
  cmd_track_open(nullptr);
  EXPECT_EQ(CurrentTrack.size(), track.size());
  EXPECT_EQ(env.product, env.folder.file("named.plt"));
  // Under its "*.*" filter the name is used as typed.
  CurrentTrack.clear();
  env.dialogs.choose(env.folder.file("named"), open_filter(".plt", true));
  cmd_track_open(nullptr);
  EXPECT_EQ(env.boxes.last().caption, "Error opening file");
  EXPECT_TRUE(CurrentTrack.empty());
  // The IGC format's "*.*" filter stores the IGC format's index.
  const std::string igc = env.folder.file("flight.igc");
  testing::write_whole_file(
      igc, testing::read_whole_file(std::string(KESTRIX_FIXTURES_DIR) + "/igc/example.igc"));
  env.dialogs.choose(igc, open_filter(".igc", true));
  cmd_track_open(nullptr);
  EXPECT_EQ(LogImportExt, 7u);
  EXPECT_FALSE(CurrentTrack.empty());
  // A name of 257 characters is refused before anything is read.
  env.dialogs.choose(env.folder.file(std::string(257, 'n')), open_filter(".plt"));
  cmd_track_open(nullptr);
  EXPECT_EQ(env.boxes.last().text, "Too long file name");
}

TEST(TrackOpen, RefusedWhileBusyAndEmptyFilesSaySo) {
  TrackFileEnv env;
  GpsDriverBusy = true;
  cmd_track_open(nullptr);
  EXPECT_EQ(env.boxes.last().text, "Busy GPS driver");
  EXPECT_EQ(env.boxes.last().caption, "Read track log file");
  EXPECT_TRUE(env.dialogs.shown().empty());
  GpsDriverBusy = false;
  const std::string empty = env.folder.file("empty.plt");
  testing::write_whole_file(empty, "");
  env.dialogs.choose(empty, open_filter(".plt"));
  cmd_track_open(nullptr);
  EXPECT_EQ(env.boxes.last().text, "File is empty");
  EXPECT_EQ(env.boxes.last().caption, "Read track log");
}

TEST(TrackOpen, ReversalQuestion) {
  TrackLog reversed = small_track();
  std::swap(reversed[2].time, reversed[3].time);
  const struct {
    int answer;
    size_t points;  // 0: the old track stays
    const char* status;
  } cases[] = {
      {MSG_YES, 5, "5 positions read"},
      {MSG_NO, 6, "6 positions read"},
      {MSG_CANCEL, 0, "Operation aborted"},
  };
  for (const auto& c : cases) {
    TrackFileEnv env;
    const std::string path = write_track(env, ".plt", reversed);
    env.dialogs.choose(path, open_filter(".plt"));
    env.boxes.answer_next(c.answer);
    cmd_track_open(nullptr);
    ASSERT_GE(env.boxes.count(), 1u);
    EXPECT_EQ(env.boxes.shown()[0].text,
              "One or more positions (the first at pos. 4) go backwards in time. Remove ?");
    EXPECT_EQ(CurrentTrack.size(), c.points);
    EXPECT_EQ(env.status, c.status);
  }
}

TEST(TrackOpen, OverwriteAppendCancel) {
  const TrackLog later = small_track(kNoon + 3600);
  const struct {
    int choice;
    TrackLog current;
    size_t points;
    const char* box;  // "" none
  } cases[] = {
      {kNewTrackOverwrite, small_track(), 6, ""},
      {kNewTrackAppend, small_track(), 12, ""},
      {kNewTrackCancel, small_track(), 6, ""},
      // Appending a track that starts at the current track's last time.
      {kNewTrackAppend, small_track(kNoon + 3600 - 50), 6, "New track overlaps current one"},
  };
  for (const auto& c : cases) {
    TrackFileEnv env;
    const std::string path = write_track(env, ".plt", later);
    CurrentTrack = c.current;
    TrackSignatureState = SIGNATURE_FROM_INSTRUMENT;
    std::vector<NewTrackLogDialog> asked;
    ScopedDialogHandler<NewTrackLogDialog> dialog([&](const NewTrackLogDialog& d) {
      asked.push_back(d);
      return c.choice;
    });
    env.dialogs.choose(path, open_filter(".plt"));
    cmd_track_open(nullptr);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(
        asked[0].current.first,
        "2021-07-01  " + std::string(c.current[0].time.seconds == kNoon ? "12:00:00" : "12:59:10"));
    EXPECT_EQ(asked[0].next.first, "2021-07-01  13:00:00");
    EXPECT_EQ(asked[0].next.last, "2021-07-01  13:00:50");
    EXPECT_EQ(asked[0].next.duration, "00:00:50");
    EXPECT_EQ(CurrentTrack.size(), c.points);
    EXPECT_EQ(env.boxes.count() > 0 ? env.boxes.last().text : "", c.box);
    if (c.choice == kNewTrackAppend && c.points == 12) {
      EXPECT_EQ(CurrentTrack[6].flags & TRACK_POINT_SEGMENT_START, 0u);
      EXPECT_EQ(TrackSignatureState, SIGNATURE_NONE);
    }
    if (c.choice == kNewTrackCancel || c.box[0] != '\0') {
      EXPECT_EQ(TrackSignatureState, SIGNATURE_FROM_INSTRUMENT);
    }
  }
}

TEST(TrackSpanTexts, HoursAreNotLimited) {
  const TrackLog track{point_at(46, 7, 0, kNoon), point_at(46, 7, 0, kNoon + 100 * 3600 + 61)};
  EXPECT_EQ(track_span_texts(track).duration, "100:01:01");
}

// The raw IGC text belongs to the track it came with: a cancelled open keeps
// the old one, an installed IGC file brings its own, an appended one none.
TEST(TrackOpen, TheRawIgcTextGoesWithItsTrack) {
  const std::string example =
      testing::read_whole_file(std::string(KESTRIX_FIXTURES_DIR) + "/igc/example.igc");
  for (int choice : {kNewTrackCancel, kNewTrackOverwrite}) {
    TrackFileEnv env;
    const std::string igc = env.folder.file("flight.igc");
    testing::write_whole_file(igc, example);
    CurrentTrack = small_track(100);
    InstrumentIgcText = "downloaded";
    ScopedDialogHandler<NewTrackLogDialog> dialog([&](const NewTrackLogDialog&) { return choice; });
    env.dialogs.choose(igc, open_filter(".igc"));
    env.boxes.answer_next(MSG_NO);
    cmd_track_open(nullptr);
    EXPECT_EQ(InstrumentIgcText, choice == kNewTrackCancel ? "downloaded" : example);
  }
  TrackFileEnv env;
  const std::string igc = env.folder.file("flight.igc");
  testing::write_whole_file(igc, example);
  CurrentTrack = small_track(100);
  InstrumentIgcText = "downloaded";
  ScopedDialogHandler<NewTrackLogDialog> dialog(
      [&](const NewTrackLogDialog&) { return kNewTrackAppend; });
  env.dialogs.choose(igc, open_filter(".igc"));
  env.boxes.answer_next(MSG_NO);
  cmd_track_open(nullptr);
  EXPECT_GT(CurrentTrack.size(), 6u);
  EXPECT_EQ(InstrumentIgcText, "");
}

// ---- Save log As ---------------------------------------------------------------------

int save_filter(std::string_view extension) {
  int at = 0;
  for (const TrackFormat* r : track_formats_saved()) {
    if (r->write == nullptr && !r->raw_log) continue;
    ++at;
    if (r->extension == extension) return at;
  }
  return 0;
}

TEST(TrackSaveAs, WritesTheSelectedPointsInEveryWrittenFormat) {
  for (const TrackFormat* format : track_formats_saved()) {
    if (format->write == nullptr || format->read == nullptr) continue;
    SCOPED_TRACE(std::string(format->extension));
    TrackFileEnv env;
    CurrentTrack = small_track();
    env.selected = {1, 2, 3};
    const std::string path = env.folder.file("saved");
    env.dialogs.choose(path, save_filter(format->extension));
    cmd_track_save_as(nullptr);
    EXPECT_EQ(env.boxes.count(), 0u);
    const std::string written = path + std::string(format->extension);
    EXPECT_EQ(env.product, written);
    EXPECT_EQ(env.status, "3 positions written");
    EXPECT_EQ(TrackSaved, 1);
    EXPECT_EQ(LogExportExt, static_cast<uint32_t>(format->save_index));
    const TrackRead read = format->read(testing::read_whole_file(written));
    expect_same_points(read.records, TrackLog(CurrentTrack.begin() + 1, CurrentTrack.begin() + 4));
  }
}

TEST(TrackSaveAs, RefusalsAndQuestions) {
  TrackFileEnv env;
  CurrentTrack = small_track();
  const std::string path = env.folder.file("x.plt");
  env.dialogs.choose(path, save_filter(".plt"));
  cmd_track_save_as(nullptr);
  EXPECT_EQ(env.boxes.last().text, "No position(s) selected");
  env.selected = {4};
  env.dialogs.choose(path, save_filter(".plt"));
  cmd_track_save_as(nullptr);  // the question is cancelled
  EXPECT_EQ(env.boxes.last().text, "Only one position selected, continue ?");
  EXPECT_FALSE(std::filesystem::exists(path));
  env.boxes.answer_next(MSG_OK);
  env.dialogs.choose(path, save_filter(".plt"));
  cmd_track_save_as(nullptr);
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(env.status, "1 positions written");
}

TEST(TrackSaveAs, TheRawLogIsSavedAsReceivedAndNotWhileAJobRuns) {
  TrackFileEnv env;
  const std::string path = env.folder.file("raw.tnc");
  env.dialogs.choose(path, save_filter(".tnc"));
  cmd_track_save_as(nullptr);
  EXPECT_EQ(env.boxes.last().text, "No TopNav log downloaded");
  TopNavigatorLog = {0x00, 0x01, 0xFE, 'T', 'N', 0x0D};
  GpsDriverBusy = true;
  env.dialogs.choose(path, save_filter(".tnc"));
  cmd_track_save_as(nullptr);
  EXPECT_EQ(env.boxes.last().text, "Busy GPS driver");
  EXPECT_FALSE(std::filesystem::exists(path));
  GpsDriverBusy = false;
  env.dialogs.choose(path, save_filter(".tnc"));
  cmd_track_save_as(nullptr);
  EXPECT_EQ(testing::read_whole_file(path),
            std::string(TopNavigatorLog.begin(), TopNavigatorLog.end()));
  EXPECT_EQ(TrackSaved, 1);
}

}  // namespace
}  // namespace kestrix
