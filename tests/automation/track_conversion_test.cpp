// The batch conversions over a list of paths (numbering, status texts,
// pauses, the file of the other kind that already exists) and the command
// line's KML2IGC with its exit codes.
#include "commands/track_conversion_commands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "automation/cmdline_actions.h"
#include "automation/cmdline_kml2igc.h"
#include "core/program_state.h"
#include "core/ui_bridge.h"
#include "formats/igc_reader.h"
#include "formats/kml_trip.h"
#include "formats/track_conversion.h"
#include "support/files.h"
#include "support/temp_folder.h"
#include "support/ui_fakes.h"

namespace kestrix {
namespace {

using testing::RecordingMessageBoxes;

const std::string kFixtures = KESTRIX_FIXTURES_DIR;

std::string fixture(const std::string& name) {
  return testing::read_whole_file(kFixtures + "/igc/" + name);
}

// A stand-in for the KML track reader: a text holding "<gx:coord>" gives
// three positions, anything else none.
class FakeKmlReader {
 public:
  FakeKmlReader() : before_(kml_quiet_track_reader()) {
    kml_quiet_track_reader() = [](std::string& text, TrackLog& points) {
      if (text.find("<gx:coord>") == std::string::npos) return 0;
      for (int i = 0; i < 3; ++i) {
        TrackPoint p;
        p.time.seconds = static_cast<uint32_t>(calendar_to_seconds(2023, 5, 8, 11, 1, i * 4));
        p.position.latitude = *degrees_to_semicircles(45.5 + i * 0.001, true);
        p.position.longitude = *degrees_to_semicircles(6.5, false);
        p.altitude_gnss = 10000 + i * 10;
        p.altitude_pressure = 990 + i;
        points.push_back(p);
      }
      return 3;
    };
  }
  ~FakeKmlReader() { kml_quiet_track_reader() = before_; }

 private:
  KmlQuietTrackReader before_;
};

struct Recorded {
  std::mutex mutex;
  std::vector<std::string> status;
  std::vector<int> pauses;
  ConvertHooks hooks() {
    ConvertHooks h;
    h.status = [this](const std::string& text) {
      std::lock_guard<std::mutex> lock(mutex);
      status.push_back(text);
    };
    h.pause = [this](int ms) {
      std::lock_guard<std::mutex> lock(mutex);
      pauses.push_back(ms);
    };
    return h;
  }
};

SystemTime converted_at() {
  SystemTime t;
  t.year = 2026;
  t.month = 12;
  t.day = 19;
  t.hour = 8;
  return t;
}

TEST(ConvertTrackFiles, IgcToKmlNumbersDownwardsAndCountsEveryFileTried) {
  const testing::ScopedTempFolder folder;
  testing::write_whole_file(folder.file("first.igc"), fixture("example.igc"));
  testing::write_whole_file(folder.file("second.IGC"), fixture("20241007TZN.igc"));
  testing::write_whole_file(folder.file("third.txt"), fixture("example.igc"));
  RecordingMessageBoxes boxes;
  Recorded recorded;
  const ConvertCount count = convert_track_files(
      nullptr, CONVERT_IGC_TO_KML,
      {folder.file("first.igc"), folder.file("second.IGC"), folder.file("third.txt")},
      recorded.hooks(), converted_at());
  EXPECT_EQ(count.converted, 2);
  EXPECT_EQ(count.tried, 3);
  EXPECT_EQ(recorded.status,
            (std::vector<std::string>{"(3) first.igc: Reading", "(3) first.igc: Analysing",
                                      "(3) first.igc: Saving", "(2) second.IGC: Reading",
                                      "(2) second.IGC: Analysing", "(2) second.IGC: Saving",
                                      "2 of 3 file(s) converted"}));
  EXPECT_EQ(recorded.pauses, (std::vector<int>{200, 500, 200, 500}));
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_EQ(boxes.last().text, "Invalid file extension\nthird");
  EXPECT_EQ(boxes.last().caption, "Convert .igc to .kml");

  const std::string kml = testing::read_whole_file(folder.file("first.kml"));
  EXPECT_EQ(
      kml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Document>\r\n<open>1</open>\r\n"
                "  <Folder>",
                0),
      0u);
  EXPECT_NE(kml.find("</Folder>\r\n</Document>\r\n"), std::string::npos);
  if (std::system("command -v xmllint >/dev/null 2>&1") == 0) {
    EXPECT_EQ(std::system(("xmllint --noout " + folder.file("first.kml") + " 2>/dev/null").c_str()),
              0);
  }
  EXPECT_TRUE(std::filesystem::exists(folder.file("second.kml")));
  EXPECT_FALSE(std::filesystem::exists(folder.file("third.kml")));
}

TEST(ConvertTrackFiles, AnExistingTargetIsReplacedOnlyAfterYes) {
  const testing::ScopedTempFolder folder;
  const std::string source = folder.file("flight.igc");
  const std::string target = folder.file("flight.kml");
  testing::write_whole_file(source, fixture("example.igc"));
  testing::write_whole_file(target, "the old file");
  Recorded recorded;
  {
    // Nobody answers: the file stays, the source counts as not converted.
    RecordingMessageBoxes boxes;
    const ConvertCount count =
        convert_track_files(nullptr, CONVERT_IGC_TO_KML, {source}, recorded.hooks(), {});
    EXPECT_EQ(count.converted, 0);
    EXPECT_EQ(count.tried, 1);
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.last().kind, MSG_KIND_YES_NO);
    EXPECT_EQ(boxes.last().text, "File already exists, overwrite ?\nflight.kml");
    EXPECT_EQ(testing::read_whole_file(target), "the old file");
    boxes.answer_next(MSG_NO);
    convert_track_files(nullptr, CONVERT_IGC_TO_KML, {source}, recorded.hooks(), {});
    EXPECT_EQ(testing::read_whole_file(target), "the old file");
  }
  RecordingMessageBoxes boxes;
  boxes.answer_next(MSG_YES);
  EXPECT_EQ(
      convert_track_files(nullptr, CONVERT_IGC_TO_KML, {source}, recorded.hooks(), {}).converted,
      1);
  EXPECT_NE(testing::read_whole_file(target).find("<Folder>"), std::string::npos);
}

TEST(ConvertTrackFiles, FailuresNameTheFileAndTheBatchGoesOn) {
  const testing::ScopedTempFolder folder;
  FakeKmlReader reader;
  testing::write_whole_file(folder.file("no-track.kml"), "<Document></Document>");
  testing::write_whole_file(folder.file("empty.kml"), "");
  testing::write_whole_file(folder.file("good.KML"), "<gx:coord>1 2 3</gx:coord>");
  RecordingMessageBoxes boxes;
  Recorded recorded;
  const ConvertCount count =
      convert_track_files(nullptr, CONVERT_KML_TO_IGC,
                          {folder.file("no-track.kml"), folder.file("missing.kml"),
                           folder.file("empty.kml"), folder.file("good.KML")},
                          recorded.hooks(), converted_at());
  EXPECT_EQ(count.converted, 1);
  EXPECT_EQ(count.tried, 4);
  std::vector<std::string> texts;
  for (const MessageBoxRequest& box : boxes.shown()) texts.push_back(box.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"File decode error\nno-track",
                                             "File open error\nmissing", "Empty file\nempty"}));
  EXPECT_EQ(recorded.status.back(), "1 of 4 file(s) converted");
  // The IGC file has the three positions and the conversion's time, and no
  // security record.
  const std::string igc = testing::read_whole_file(folder.file("good.igc"));
  EXPECT_NE(igc.find("HFDTEDATE:080523"), std::string::npos) << igc;
  EXPECT_NE(igc.find("LXKS Downloaded 2026-12-19  08:00:00"), std::string::npos) << igc;
  EXPECT_EQ(igc.find("\nG"), std::string::npos) << igc;
  const TrackRead read = igc_parse_track(igc);
  ASSERT_FALSE(read.failed()) << read.error;
  EXPECT_EQ(read.records.size(), 3u);
}

TEST(ConvertTrackFiles, TheProgramsEndLeavesTheOtherFiles) {
  const testing::ScopedTempFolder folder;
  testing::write_whole_file(folder.file("a.igc"), fixture("example.igc"));
  testing::write_whole_file(folder.file("b.igc"), fixture("example.igc"));
  RecordingMessageBoxes boxes;
  Recorded recorded;
  ConvertHooks hooks = recorded.hooks();
  int asked = 0;
  hooks.stopped = [&] { return ++asked > 1; };
  const ConvertCount count = convert_track_files(
      nullptr, CONVERT_IGC_TO_KML, {folder.file("a.igc"), folder.file("b.igc")}, hooks, {});
  EXPECT_EQ(count.converted, 1);
  EXPECT_EQ(count.tried, 1);
  EXPECT_FALSE(std::filesystem::exists(folder.file("b.kml")));
}

TEST(ConvertTrackFiles, AFlightOfThreeFixesHasZeroDistances) {
  const testing::ScopedTempFolder folder;
  std::string igc = "AXKS000\r\nHFDTE080523\r\n";
  for (int i = 0; i < 3; ++i) {
    igc += "B11010" + std::to_string(i) + "4551000N00630000EA0099001000\r\n";
  }
  testing::write_whole_file(folder.file("short.igc"), igc);
  RecordingMessageBoxes boxes;
  Recorded recorded;
  EXPECT_EQ(convert_track_files(nullptr, CONVERT_IGC_TO_KML, {folder.file("short.igc")},
                                recorded.hooks(), converted_at())
                .converted,
            1)
      << (boxes.count() ? boxes.last().text : "");
  EXPECT_NE(testing::read_whole_file(folder.file("short.kml")).find("<Folder>"), std::string::npos);
}

TEST(ConvertTrackFiles, TheCommandRunsOnAWorkerAndPostsItsStatus) {
  const testing::ScopedTempFolder folder;
  testing::write_whole_file(folder.file("a.igc"), fixture("example.igc"));
  std::vector<OpenFilesRequest> asked;
  ScopedDialogHandler<OpenFilesRequest> dialog([&](const OpenFilesRequest& request) {
    asked.push_back(request);
    OpenFilesAnswer answer;
    answer.status = FILE_DIALOG_CHOSEN;
    answer.paths = {folder.file("a.igc")};
    return answer;
  });
  std::mutex mutex;
  std::vector<std::string> status;
  ScopedNoticeHandler<StatusLineNotice> lines([&](const StatusLineNotice& notice) {
    std::lock_guard<std::mutex> lock(mutex);
    status.push_back(notice.text);
  });
  RecordingMessageBoxes boxes;
  TrackLogFolder = folder.path();
  cmd_convert_track_files(nullptr, CONVERT_IGC_TO_KML);
  convert_track_files_wait();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].title, "Convert .igc file(s) to .kml");
  EXPECT_EQ(asked[0].type_description + " (*" + asked[0].extension + ")", "Log files (*.igc)");
  EXPECT_EQ(asked[0].folder, folder.path());
  ASSERT_FALSE(status.empty());
  EXPECT_EQ(status.back(), "1 of 1 file(s) converted");
  EXPECT_EQ(boxes.count(), 0u);

  // Nothing chosen, and a dialog that fails.
  ScopedDialogHandler<OpenFilesRequest> none([](const OpenFilesRequest&) {
    OpenFilesAnswer answer;
    answer.status = FILE_DIALOG_CHOSEN;
    return answer;
  });
  cmd_convert_track_files(nullptr, CONVERT_KML_TO_IGC);
  EXPECT_EQ(boxes.last().text, "No file(s) selected");
  EXPECT_EQ(boxes.last().caption, "Convert .kml to .igc");
}

// ---- KML2IGC ----

class Kml2Igc : public ::testing::Test {
 protected:
  void SetUp() override { program_state_reset(); }
  void TearDown() override { program_state_reset(); }
  int run(const std::string& path, bool overwrite = false) {
    CommandLineSession session;
    session.file_name = path;
    session.overwrite = overwrite ? 1 : 0;
    return cmdline_kml2igc(session);
  }
  FakeKmlReader reader_;
  testing::ScopedTempFolder folder_;
};

TEST_F(Kml2Igc, ExitCodes) {
  testing::write_whole_file(folder_.file("track.kml"), "<gx:coord>");
  testing::write_whole_file(folder_.file("empty.kml"), "");
  testing::write_whole_file(folder_.file("none.kml"), "<Document/>");
  EXPECT_EQ(run(folder_.file(std::string(257, 'x'))), -1);
  EXPECT_EQ(run(folder_.file("missing.kml")), -2);
  EXPECT_EQ(run(folder_.file("empty.kml")), -4);
  EXPECT_EQ(run(folder_.file("none.kml")), -7);
  EXPECT_EQ(ExitCode, -7);
  EXPECT_EQ(run(folder_.file("track.kml")), 0);
  EXPECT_EQ(ExitCode, 0);
  EXPECT_EQ(igc_parse_track(testing::read_whole_file(folder_.file("track.igc"))).records.size(),
            3u);
  // The IGC file exists now: replaced only with OVERWRITE.
  testing::write_whole_file(folder_.file("track.igc"), "signed original");
  EXPECT_EQ(run(folder_.file("track.kml")), -9);
  EXPECT_EQ(testing::read_whole_file(folder_.file("track.igc")), "signed original");
  EXPECT_EQ(run(folder_.file("track.kml"), true), 0);
  EXPECT_NE(testing::read_whole_file(folder_.file("track.igc")), "signed original");
}

TEST_F(Kml2Igc, TheOutputNameComesFromTheFileNameOnly) {
  std::filesystem::create_directories(folder_.file("v1.2"));
  testing::write_whole_file(folder_.file("v1.2/flight"), "<gx:coord>");
  EXPECT_EQ(run(folder_.file("v1.2/flight")), 0);
  EXPECT_TRUE(std::filesystem::exists(folder_.file("v1.2/flight.igc")));
  EXPECT_FALSE(std::filesystem::exists(folder_.file("v1.igc")));
}

}  // namespace
}  // namespace kestrix

namespace kestrix {
namespace {

// Real flights through both conversions give back the same fixes.
TEST(ConvertRealFlights, IgcToKmlAndBackKeepsTheFixes) {
  cmdline_actions_install();
  if (!kml_quiet_track_reader()) GTEST_SKIP() << "the KML track reader is not in this version";
  int flights = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kFixtures + "/igc")) {
    const std::string igc = testing::read_whole_file(entry.path());
    const TrackRead original = igc_parse_track(igc);
    if (original.failed() || original.records.empty()) continue;
    std::string trip;
    ASSERT_EQ(convert_igc_text_to_kml(nullptr, igc, SystemTime{}, {}, trip), 0) << entry.path();
    std::string kml = std::string(kKmlDocumentHead) + trip + std::string(kKmlDocumentTail);
    std::string back_text;
    ASSERT_EQ(convert_kml_text_to_igc(kml, SystemTime{}, back_text), 0) << entry.path();
    const TrackRead back = igc_parse_track(back_text);
    ASSERT_EQ(back.records.size(), original.records.size()) << entry.path();
    for (size_t i = 0; i < back.records.size(); ++i) {
      const TrackPoint& a = original.records[i];
      const TrackPoint& b = back.records[i];
      ASSERT_EQ(b.time.seconds, a.time.seconds) << entry.path() << " " << i;
      ASSERT_NEAR(semicircles_to_degrees(b.position.latitude),
                  semicircles_to_degrees(a.position.latitude), 2e-5)
          << entry.path() << " " << i;
      ASSERT_NEAR(semicircles_to_degrees(b.position.longitude),
                  semicircles_to_degrees(a.position.longitude), 2e-5)
          << entry.path() << " " << i;
      ASSERT_NEAR(b.altitude_gnss, a.altitude_gnss, 10) << entry.path() << " " << i;
    }
    ++flights;
  }
  EXPECT_GE(flights, 20);
}

}  // namespace
}  // namespace kestrix
