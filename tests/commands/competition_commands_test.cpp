// The competition commands without a window: the time window, the log's
// name and place, the command line's never-replace rule, the signed IGC and
// its KML companion, the pilot dialogs' checks and the pilot-ID upload.
#include "commands/competition_commands.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/geodesy.h"
#include "core/settings.h"
#include "core/timebase.h"
#include "formats/igc_security.h"
#include "support/files.h"
#include "track_file_env.h"

namespace kestrix {
namespace {

namespace fs = std::filesystem;
using testing::TrackFileEnv;

constexpr uint32_t kNoon = 994075200;   // 2021-07-01 12:00:00
constexpr uint32_t kSaved = 994082405;  // 2021-07-01 14:00:05

TrackLog flight(int count, uint32_t first = kNoon) {
  TrackLog track;
  for (int i = 0; i < count; ++i) {
    TrackPoint p;
    p.position.latitude = *degrees_to_semicircles(46.5 + i * 0.0005, true);
    p.position.longitude = *degrees_to_semicircles(7.25 + i * 0.0005, false);
    p.altitude_gnss = 10000 + i * 20;
    p.altitude_pressure = 10000 + i * 20;
    p.time.seconds = first + static_cast<uint32_t>(i) * 4;
    track.push_back(p);
  }
  track[0].flags = TRACK_POINT_SEGMENT_START;
  return track;
}

class Competition : public ::testing::Test {
 protected:
  void SetUp() override {
    set_clock([] { return TimeStamp{kSaved, 0}; });
    CompetitionFolder = env_.folder.dir().string();
    competition_hooks().selected_track_rows = [this] { return env_.selected; };
    LogFilter = 0;
    AddKmlToCompOut = 0;
  }
  void TearDown() override {
    set_clock({});
    competition_hooks().selected_track_rows = nullptr;
    LogFilter = 1;
    AddKmlToCompOut = 0;
  }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(env_.folder.dir())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  TrackFileEnv env_;
};

TEST(CompetitionTimeWindow, WhichTimesAreKept) {
  const uint32_t s = 1000, e = 2000;
  struct Case {
    uint32_t time, start, stop;
    bool kept;
  } cases[] = {
      {5, 0, 0, true},      {s, s, 0, true}, {s - 1, s, 0, false}, {e, 0, e, true},
      {e + 1, 0, e, false}, {s, s, e, true}, {e, s, e, true},      {s - 1, s, e, false},
      {e + 1, s, e, false}, {1, e, s, true},  // a start after the stop keeps everything
  };
  for (const Case& c : cases) {
    EXPECT_EQ(comp_time_window_keeps(c.time, c.start, c.stop), c.kept)
        << c.time << " in " << c.start << ".." << c.stop;
  }
}

TEST_F(Competition, BadTimesAndTheWindowAreTold) {
  CurrentTrack = flight(20);
  for (int i = 0; i < 5; ++i) CurrentTrack[static_cast<size_t>(i)].time.seconds = 0;
  CurrentTrack[5].time.seconds = 4294967295u;
  CompetitionStart = kNoon + 1000;  // after every point
  TrackLog points;
  int reason = 0;
  EXPECT_EQ(comp_collect_positions(nullptr, points, true, reason), 0);
  EXPECT_EQ(reason, 3);
  EXPECT_EQ(comp_save_log(nullptr, true), CompLogResult::kFailed);
  EXPECT_EQ(env_.boxes.last().text,
            "No positions found\r\nSome removed due to bad timestamp\r\nSome removed due to time "
            "filtering");
  EXPECT_EQ(env_.boxes.last().caption, "Save log for competition");
  EXPECT_TRUE(files().empty());

  // The window keeps a point exactly at its start.
  CompetitionStart = kNoon + 4 * 10;
  EXPECT_EQ(comp_collect_positions(nullptr, points, true, reason), 10);
  EXPECT_EQ(points.front().time.seconds, CompetitionStart);

  // Only the selected rows when not all points are asked for.
  CompetitionStart = 0;
  env_.selected = {7, 8, 9};
  EXPECT_EQ(comp_collect_positions(nullptr, points, false, reason), 3);
  EXPECT_EQ(points.front().time.seconds, CurrentTrack[7].time.seconds);
}

TEST_F(Competition, TooFewPositionsWriteNothing) {
  CurrentTrack = flight(9);
  EXPECT_EQ(comp_save_log(nullptr, true), CompLogResult::kFailed);
  EXPECT_EQ(env_.boxes.last().text, "Too few positions for statistics analysis");
  EXPECT_TRUE(files().empty());
}

TEST_F(Competition, TheLogIsNamedSignedAndKeptInsideTheFolder) {
  CurrentTrack = flight(30);
  TrackSignatureState = SIGNATURE_FROM_INSTRUMENT;
  InstrumentIdentity = "eTrex Vista";
  EXPECT_EQ(comp_save_log(nullptr, true), CompLogResult::kSaved);
  EXPECT_EQ(files(),
            (std::vector<std::string>{"[pilot name].20210701-140005.[CIVLID].[COMPID].igc"}));
  EXPECT_EQ(env_.status, "File saved, signature OK");
  EXPECT_EQ(TrackSaved, 1);
  const std::string text = testing::read_whole_file((env_.folder.dir() / files()[0]).string());
  EXPECT_EQ(igc_verify_text(text), IgcVerifyResult::kPassed) << text;

  struct Case {
    std::string pilot;
    std::string file;
  } cases[] = {
      {"../x", "_._x.20210701-140005.34567.12.igc"},
      {"a/b\\c\x01"
       "d",
       "a_b_c_d.20210701-140005.34567.12.igc"},
      {"Jos\xc3\xa9", "Jos\xc3\xa9.20210701-140005.34567.12.igc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pilot);
    fs::remove_all(env_.folder.dir());
    fs::create_directories(env_.folder.dir());
    CurrentPilotName = c.pilot;
    CurrentCompId = 12;
    CurrentCivlId = 34567;
    TrackSignatureState = SIGNATURE_NONE;
    EXPECT_EQ(comp_save_log(nullptr, true), CompLogResult::kSaved);
    ASSERT_EQ(files().size(), 1u);
    EXPECT_EQ(files()[0], file_name_component(c.pilot) + ".20210701-140005.34567.12.igc");
    EXPECT_EQ(env_.status, "File saved, NO signature");
    const std::string igc = testing::read_whole_file((env_.folder.dir() / files()[0]).string());
    EXPECT_NE(igc.find("HFCIDCOMPETITIONID: 12\r\n"), std::string::npos) << igc;
    EXPECT_EQ(igc.find('\x01'), std::string::npos);
  }
}

TEST_F(Competition, UnderACommandLineAnExistingLogIsNeverReplaced) {
  CurrentTrack = flight(30);
  CurrentPilotName = "Ann";
  const fs::path target = env_.folder.dir() / "Ann.20210701-140005.[CIVLID].[COMPID].igc";
  testing::write_whole_file(target.string(), "first");
  CommandLine = std::make_unique<CommandLineSession>();
  CommandLine->show_mode = 0;
  EXPECT_EQ(comp_save_log(nullptr, true), CompLogResult::kAlreadyProcessed);
  EXPECT_EQ(testing::read_whole_file(target.string()), "first");
  EXPECT_EQ(env_.boxes.count(), 0u);
  // Interactively the log replaces the file.
  CommandLine.reset();
  EXPECT_EQ(comp_save_log(nullptr, true), CompLogResult::kSaved);
  EXPECT_TRUE(testing::read_whole_file(target.string()).starts_with("A"));
  EXPECT_EQ(files().size(), 1u);
}

TEST_F(Competition, TheKmlCompanionOnlyWhenAsked) {
  CurrentTrack = flight(40);
  TrackSignatureState = SIGNATURE_FROM_INSTRUMENT;
  CurrentCivlId = 42;
  EXPECT_EQ(comp_save_log(nullptr, true), CompLogResult::kSaved);
  EXPECT_EQ(files().size(), 1u);
  fs::remove_all(env_.folder.dir());
  fs::create_directories(env_.folder.dir());
  AddKmlToCompOut = 1;
  EXPECT_EQ(comp_save_log(nullptr, true), CompLogResult::kSaved);
  ASSERT_EQ(files().size(), 2u);
  const std::string kml = testing::read_whole_file((env_.folder.dir() / files()[1]).string());
  EXPECT_TRUE(kml.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Document>\r\n"));
  EXPECT_TRUE(kml.ends_with("</Document>\r\n"));
  EXPECT_NE(kml.find("Tracklog from Kestrix competition mode"), std::string::npos);
  EXPECT_NE(kml.find("civl_pilot_id=\"42\""), std::string::npos);
}

TEST_F(Competition, TheSelectPilotDialogsChecks) {
  struct Case {
    const char* civl;
    const char* comp;
    int answer;  // to "Both IDs missing, continue ?"
    int result;
    const char* box;
  } cases[] = {
      {"34567", "12", MSG_OK, 0, nullptr},
      {"3x", "12", MSG_OK, -1, "Bad CIVL ID"},
      {"1", "-2", MSG_OK, -1, "Bad comp. ID"},
      {"", "", MSG_NO, -1, "Both IDs missing, continue ?"},
      {"", "", MSG_YES, 0, "Both IDs missing, continue ?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.civl) + "/" + c.comp);
    const size_t boxes = env_.boxes.count();
    if (c.box && std::string(c.box).ends_with("?")) env_.boxes.answer_next(c.answer);
    EXPECT_EQ(pilot_select_dialog_read_ids(nullptr, -1, c.civl, c.comp, true), c.result);
    if (c.box) {
      EXPECT_EQ(env_.boxes.last().text, c.box);
      EXPECT_EQ(env_.boxes.last().caption, "Check ID");
    } else {
      EXPECT_EQ(env_.boxes.count(), boxes);
    }
  }
  // With a list the chosen pilot takes the typed numbers.
  PilotList = {Pilot{"A", 1, 2}, Pilot{"B", 3, 4}};
  EXPECT_EQ(pilot_select_dialog_read_ids(nullptr, -1, "1", "2", false), -1);
  EXPECT_EQ(env_.boxes.last().text, "Dialog box error");
  EXPECT_EQ(pilot_select_dialog_read_ids(nullptr, 1, "30", "40", false), 0);
  EXPECT_EQ(SelectedPilot.name, "B");
  EXPECT_EQ(PilotList[1].civl_id, 30);
  EXPECT_EQ(PilotList[1].comp_id, 40);
  EXPECT_EQ(CompetitionNnnWaypoint, 0);
}

TEST_F(Competition, TheLogDialogLooksPilotsUp) {
  // Pilot{name, civl_id, comp_id}
  PilotList = {Pilot{"A", 100, 1}, Pilot{"B", 200, 2}, Pilot{"C", -1, 3}};
  struct Case {
    bool typed_comp;
    const char* typed;
    const char* other;
    CompLogLookup::Kind kind;
    int pilot;
    const char* other_after;
    const char* name;
  } cases[] = {
      {true, "2", "", CompLogLookup::kFound, 1, "200", "B"},
      {false, "100", "", CompLogLookup::kFound, 0, "1", "A"},
      {true, "3", "", CompLogLookup::kFound, 2, "", "C"},  // C has no CIVL number
      {true, "9", "", CompLogLookup::kNotFound, -1, "", ""},
      {true, "1", "999", CompLogLookup::kNothing, -1, "", ""},  // 999 belongs to nobody
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const CompLogLookup found = comp_log_dialog_lookup(c.typed_comp, c.typed, c.other);
    EXPECT_EQ(found.kind, c.kind);
    if (c.kind == CompLogLookup::kNothing) continue;
    EXPECT_EQ(found.pilot, c.pilot);
    EXPECT_EQ(found.other_id, c.other_after);
    EXPECT_EQ(found.name, c.name);
  }
  CurrentCivlId = 200;
  CurrentCompId = 1;
  EXPECT_EQ(comp_log_dialog_initial_pilot(), 1);  // the CIVL number decides first
  CurrentCivlId = 7;
  EXPECT_EQ(comp_log_dialog_initial_pilot(), 0);
  EXPECT_EQ(comp_log_dialog_accept(nullptr, "x", "", "A"), -1);
  EXPECT_EQ(env_.boxes.last().text, "Bad comp. pilot ID");
  EXPECT_EQ(comp_log_dialog_accept(nullptr, "5", "", "Ann"), 0);
  EXPECT_EQ(CurrentPilotName, "Ann");
  EXPECT_EQ(CurrentCompId, 5);
  EXPECT_EQ(CurrentCivlId, -1);
}

TEST_F(Competition, ReadingAListAsksBeforeReplacingOne) {
  const std::string path = (env_.folder.dir() / "list.csv").string();
  testing::write_whole_file(path, "Al,1,2\n");
  PilotList = {Pilot{"Old", 1, 1}};
  env_.dialogs.choose(path);
  env_.boxes.answer_next(MSG_CANCEL);
  EXPECT_EQ(pilot_list_read_file(nullptr, std::nullopt), -1);
  EXPECT_EQ(env_.boxes.last().text, "Current list will be overwritten, continue ?");
  EXPECT_EQ(PilotList[0].name, "Old");
  // A path given (start-up, the command line) replaces it without a question.
  const size_t boxes = env_.boxes.count();
  EXPECT_EQ(pilot_list_read_file(nullptr, path), 0);
  EXPECT_EQ(env_.boxes.count(), boxes);
  EXPECT_EQ(PilotList[0].name, "Al");
  EXPECT_EQ(PilotListFile, path);
  // A failed read leaves the list as it was and says where.
  testing::write_whole_file(path, "Bo,1,2\nCy,x,3\n");
  EXPECT_EQ(pilot_list_read_file(nullptr, path), -1);
  EXPECT_EQ(env_.boxes.last().text, "Bad CompId number\r\nBad line 2");
  EXPECT_EQ(env_.boxes.last().caption, "Decoding pilot list file");
  EXPECT_EQ(PilotList[0].name, "Al");
}

TEST_F(Competition, SavePilotListAsCsv) {
  EXPECT_EQ(cmd_pilot_list_save_csv(nullptr), -1);
  EXPECT_EQ(env_.boxes.last().text, "No pilot list stored");
  PilotList = {Pilot{"Smith, John", 34567, 12}};
  const std::string path = (env_.folder.dir() / "out.csv").string();
  env_.dialogs.choose(path);
  EXPECT_EQ(cmd_pilot_list_save_csv(nullptr), 0);
  const PilotListRead back = pilot_list_parse_csv(testing::read_whole_file(path));
  ASSERT_EQ(back.records.size(), 1u);
  EXPECT_EQ(back.records[0], PilotList[0]);
}

TEST_F(Competition, ThePilotIdUploadIsOfferedOnlyWhereItCanBeWritten) {
  CurrentCompId = 12;
  CurrentCivlId = -1;
  CurrentPilotName = "Ann";
  std::vector<NoPilotIdDialog> asked;
  ScopedDialogHandler<NoPilotIdDialog> dialog([&](const NoPilotIdDialog& d) {
    asked.push_back(d);
    return false;
  });
  TrackProtocol = PROTOCOL_MTK;
  EXPECT_EQ(pilot_id_upload(nullptr), -1);
  EXPECT_TRUE(asked.empty());
  TrackProtocol = PROTOCOL_GARMIN_SERIAL;
  InstrumentProductLine = "eTrex Vista Software Version 3.10";
  EXPECT_EQ(pilot_id_upload(nullptr), -1);  // cancelled
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].comp_id, "12");
  EXPECT_EQ(asked[0].civl_id, "");
  EXPECT_EQ(asked[0].pilot_name, "Ann");
  EXPECT_EQ(asked[0].product, "eTrex Vista Software Version 3.10");
  CurrentCompId = -1;
  EXPECT_EQ(pilot_id_upload(nullptr), -1);
  EXPECT_EQ(asked.size(), 1u);
}

}  // namespace
}  // namespace kestrix
