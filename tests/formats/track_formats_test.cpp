// The table of track formats: every row that both writes and reads gives the
// track back, and the rows' file-dialog texts.
#include "formats/track_formats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>

#include "core/program_state.h"
#include "support/files.h"
#include "support/temp_folder.h"
#include "support/ui_fakes.h"

namespace kestrix {
namespace {

using testing::RecordingMessageBoxes;

TrackLog small_track() {
  TrackLog track;
  for (int i = 0; i < 6; ++i) {
    TrackPoint p;
    p.position.latitude = *degrees_to_semicircles(45.8572 + i * 0.001, true);
    p.position.longitude = *degrees_to_semicircles(-6.18505 + i * 0.002, false);
    p.altitude_gnss = 12340 + i * 50;  // decimetres
    p.altitude_pressure = 1230 + i * 5;
    p.time.seconds = 487000000 + static_cast<uint32_t>(i) * 7;
    track.push_back(p);
  }
  track[0].flags = TRACK_POINT_SEGMENT_START;
  return track;
}

class TrackFormatRoundTrip : public ::testing::TestWithParam<const TrackFormat*> {};

TEST_P(TrackFormatRoundTrip, WrittenTrackReadsBack) {
  const TrackFormat& format = *GetParam();
  const testing::ScopedTempFolder folder;
  const std::string path = folder.file("track" + std::string(format.extension));

  RecordingMessageBoxes boxes;
  const TrackLog track = small_track();
  TrackWriteInfo info;
  info.instrument = "KX-1";
  info.pilot = "Ann Example";
  OutputFile file;
  ASSERT_TRUE(file.begin(path, false));
  ASSERT_EQ(format.write(nullptr, file, track, info), 0);
  ASSERT_TRUE(file.commit());
  EXPECT_EQ(boxes.count(), 0u);

  const TrackRead read = format.read(testing::read_whole_file(path));
  ASSERT_FALSE(read.failed()) << read.error;
  ASSERT_EQ(read.records.size(), track.size());
  for (size_t i = 0; i < track.size(); ++i) {
    const TrackPoint& a = track[i];
    const TrackPoint& b = read.records[i];
    EXPECT_EQ(b.time.seconds, a.time.seconds) << i;
    EXPECT_NEAR(semicircles_to_degrees(b.position.latitude),
                semicircles_to_degrees(a.position.latitude), 2e-5)
        << i;
    EXPECT_NEAR(semicircles_to_degrees(b.position.longitude),
                semicircles_to_degrees(a.position.longitude), 2e-5)
        << i;
    // Whole metres (or feet) in some files.
    EXPECT_NEAR(b.altitude_gnss, a.altitude_gnss, 10) << i;
    if (format.pressure_altitude || read.pressure_altitude) {
      EXPECT_EQ(b.altitude_pressure, a.altitude_pressure) << i;
    }
  }
  EXPECT_EQ(read.records[0].flags & TRACK_POINT_SEGMENT_START, TRACK_POINT_SEGMENT_START);
}

std::vector<const TrackFormat*> written_and_read() {
  std::vector<const TrackFormat*> rows;
  for (const TrackFormat& format : track_formats()) {
    if (format.read && format.write) rows.push_back(&format);
  }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(EveryRow, TrackFormatRoundTrip, ::testing::ValuesIn(written_and_read()),
                         [](const auto& info) {
                           return std::string(info.param->extension.substr(1));
                         });

// A track without times (from a file that has none) is not written as IGC:
// it would be dated 1989-12-31 and read back as one instant. Nothing appears
// under the target's name.
TEST(TrackFormats, IgcRefusesATrackWithoutTimes) {
  const testing::ScopedTempFolder folder;
  const std::string path = folder.file("untimed.igc");
  TrackLog track = small_track();
  for (TrackPoint& p : track) p.time.seconds = 0;
  RecordingMessageBoxes boxes;
  OutputFile file;
  ASSERT_TRUE(file.begin(path, false));
  EXPECT_EQ(track_format_for_extension(".igc")->write(nullptr, file, track, TrackWriteInfo{}), -1);
  file.abandon();
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_EQ(boxes.last().text, "Track log has no times, cannot be saved as IGC");
  EXPECT_EQ(boxes.last().caption, "Save IGC log");
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(TrackFormats, RowsAreFoundByExtensionAndNameTheirDialogFilter) {
  const TrackFormat* ozi = track_format_for_file("/a/b.c/flight.plt");
  ASSERT_NE(ozi, nullptr);
  EXPECT_EQ(ozi->dialog_filter(), "Ozi files (*.plt)");
  EXPECT_EQ(ozi->dialog_pattern(), "*.plt");
  EXPECT_EQ(track_format_for_file("/a/b.c/flight"), nullptr);
  EXPECT_EQ(track_format_for_extension(".xyz"), nullptr);
  ASSERT_NE(track_format_for_extension(".igc"), nullptr);
  EXPECT_TRUE(track_format_for_extension(".igc")->pressure_altitude);
  // Every row that is read names the caption of its failure box, and the
  // places in the file dialogs' lists are not shared.
  std::set<int> open, save;
  for (const TrackFormat& format : track_formats()) {
    if (format.read) {
      EXPECT_NE(format.read_caption, nullptr) << format.extension;
    }
    if (format.open_index) {
      EXPECT_TRUE(open.insert(format.open_index).second) << format.extension;
    }
    if (format.save_index) {
      EXPECT_TRUE(format.write != nullptr || format.raw_log) << format.extension;
      EXPECT_TRUE(save.insert(format.save_index).second) << format.extension;
    }
  }
}

TEST(TrackFormats, FilterListsFollowTheirIndices) {
  std::vector<std::string> saved;
  for (const TrackFormat* format : track_formats_saved()) saved.push_back(format->dialog_filter());
  EXPECT_EQ(saved, (std::vector<std::string>{"Ozi files (*.plt)", "MapSource files (*.mps)",
                                             "TopNavigator files (*.tnc)", "CSV files (*.csv)"}));
  const auto opened = track_formats_opened();
  ASSERT_FALSE(opened.empty());
  EXPECT_EQ(opened.front()->extension, ".kml");
  for (size_t i = 1; i < opened.size(); ++i) {
    EXPECT_LT(opened[i - 1]->open_index, opened[i]->open_index);
  }
}

// The pure readers say where they stopped, without a box.
TEST(TrackFormats, ReadersReportTheFailureAndItsPlace) {
  RecordingMessageBoxes boxes;
  const TrackRead plt = track_format_for_extension(".plt")->read(
      "OziExplorer Track Point File Version 2.1\r\nWGS 84\r\nx\r\n\r\n");
  EXPECT_EQ(plt.error, "Bad line 4");
  EXPECT_EQ(plt.error_line, 4);
  const TrackRead log = track_format_for_extension(".log")->read("$PMGNTRK,1*00\n");
  EXPECT_EQ(log.error, "Bad line 1");
  EXPECT_EQ(log.error_line, 1);
  const TrackRead mps =
      track_format_for_extension(".mps")->read(std::string("MsRcd\0\x02\0\0\0Di", 12));
  EXPECT_EQ(mps.error, "File format error at 0000000bh");
  EXPECT_EQ(mps.error_offset, 11u);
  const TrackRead dat = track_format_for_extension(".dat")->read("short");
  EXPECT_EQ(dat.error, "File header too small");
  EXPECT_TRUE(dat.records.empty());
  const TrackRead igc = track_format_for_extension(".igc")->read("AXKS000\r\nHFDTE080523\nB12\n");
  EXPECT_EQ(igc.error, "Format error on line 3");
  EXPECT_EQ(igc.error_line, 3);
  EXPECT_EQ(track_format_for_extension(".igc")->read("HFDTE080523\n").error_line, 1);
  EXPECT_EQ(boxes.count(), 0u);
}

}  // namespace
}  // namespace kestrix
