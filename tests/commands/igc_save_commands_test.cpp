#include "commands/igc_save_commands.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "core/geodesy.h"
#include "core/settings.h"
#include "formats/igc_reader.h"
#include "formats/igc_security.h"
#include "support/files.h"
#include "track_file_env.h"

namespace kestrix {
namespace {

using testing::TrackFileEnv;

constexpr uint32_t kNoon = 994075200;  // 2021-07-01 12:00:00

TrackLog small_track(int count = 12) {
  TrackLog track;
  for (int i = 0; i < count; ++i) {
    TrackPoint p;
    p.position.latitude = *degrees_to_semicircles(46.5 + i * 0.0005, true);
    p.position.longitude = *degrees_to_semicircles(7.25 + i * 0.0005, false);
    p.altitude_gnss = 10000 + i * 20;
    p.altitude_pressure = 990 + i * 2;
    p.time.seconds = kNoon + static_cast<uint32_t>(i) * 4;
    track.push_back(p);
  }
  track[0].flags = TRACK_POINT_SEGMENT_START;
  return track;
}

const std::string kRaw =
    "AXYZ001 Instrument\r\nHFDTE010721\r\nHFPLTPILOTINCHARGE: NIL\r\nHFGTYGLIDERTYPE:Wing\r\n"
    "HFGIDGLIDERID:HB-123\r\nB1200004630000N00715000EA0100001000\r\n"
    "B1200044630030N00715030EA0100201002\r\nGABCDEF\r\n";

std::string lines_of(const IgcPilotTexts& t) {
  return "LPLTNAME " + t.pilot + "\r\nLPLTGLIDERTYPE " + t.glider_type + "\r\nLPLTGLIDERID " +
         t.glider_id + "\r\nLPLTSITE " + t.site + "\r\nLPLTCLASS " + t.competition_class + "\r\n";
}

TEST(IgcSave, HeaderFieldValue) {
  const struct {
    const char* line;
    const char* prefix;
    const char* value;  // null: none
  } cases[] = {
      {"HFGIDGLIDERID:  HB-123", "HFGID", "HB-123"},
      {"HFGIDGLIDERID:", "HFGID", ""},
      {"HFGIDGLIDERID HB-123", "HFGID", nullptr},
      {"HFGTYGLIDERTYPE:Wing", "HFGID", nullptr},
      {"HFSITSite: a:b", "HFSIT", "a:b"},
  };
  for (const auto& c : cases) {
    const auto value = igc_header_field_value(c.line, c.prefix);
    if (c.value == nullptr) {
      EXPECT_FALSE(value.has_value()) << c.line;
    } else {
      ASSERT_TRUE(value.has_value()) << c.line;
      EXPECT_EQ(*value, c.value);
    }
  }
}

TEST(IgcSave, InstrumentHeaderAndTheMissingPilot) {
  const struct {
    std::string raw;
    const char* pilot;
    bool missing;
  } cases[] = {
      {kRaw, "NIL", true},
      {"HFPLTPILOT:   \r\nB1\r\n", "", true},
      {"HFPLTPILOT: Ann  Example\r\nB1\r\n", "Ann  Example", false},
      {"HFDTE010721\r\nB1\r\n", "Not set", false},
      // Nothing after the first B line counts.
      {"HFDTE010721\r\nB1\r\nHFPLTPILOT:NIL\r\n", "Not set", false},
  };
  for (const auto& c : cases) {
    const IgcInstrumentHeader header = igc_instrument_header(c.raw);
    EXPECT_EQ(header.texts.pilot, c.pilot) << c.raw;
    EXPECT_EQ(header.pilot_missing, c.missing) << c.raw;
  }
  const IgcInstrumentHeader header = igc_instrument_header(kRaw);
  EXPECT_EQ(header.texts.glider_type, "Wing");
  EXPECT_EQ(header.texts.glider_id, "HB-123");
  EXPECT_EQ(header.texts.site, "Not set");
}

TEST(IgcSave, PilotLinesGoBeforeTheFirstBOrCLine) {
  const IgcPilotTexts texts{"Ann", "Wing", "HB-1", "Fiesch", "Sport"};
  const std::string lines = lines_of(texts);
  const struct {
    std::string raw;
    size_t at;
  } cases[] = {
      {kRaw, kRaw.find("B1200004")},
      {"AXYZ\r\nC0101\r\nB12\r\n", 6},
      // A B in the text's first byte is no line start.
      {"B12\r\nHFDTE\r\nB13\r\n", 12},
      // No B or C line: before the first G line, else at the end.
      {"AXYZ\r\nHFDTE\r\nGAB\r\nGCD\r\n", 13},
      {"AXYZ\r\nHFDTE\r\n", 13},
  };
  for (const auto& c : cases) {
    const std::string out = igc_insert_pilot_lines(c.raw, texts);
    EXPECT_EQ(out, c.raw.substr(0, c.at) + lines + c.raw.substr(c.at)) << c.raw;
  }
  // A text without its last line end gets one before the lines.
  EXPECT_EQ(igc_insert_pilot_lines("AXYZ", texts), "AXYZ\r\n" + lines);
}

// The dialog of the tests: records what it was shown and presses `button`.
class ScriptedIgcDialog {
 public:
  explicit ScriptedIgcDialog(IgcSaveButton button, IgcPilotTexts texts = {}, bool enl = false)
      : handler_([this, button, texts, enl](const IgcSaveDialog& d) {
          shown.push_back(d);
          return d.save(button, texts, enl) == 0 ? 0 : -1;
        }) {}
  std::vector<IgcSaveDialog> shown;

 private:
  ScopedDialogHandler<IgcSaveDialog> handler_;
};

struct IgcEnv : TrackFileEnv {
  IgcEnv() {
    CurrentTrack = small_track();
    IgcFolder = folder.path();
  }
  std::string path(const char* name = "flight.igc") const { return folder.file(name); }
};

TEST(IgcSave, TheDialogDependsOnWhatTheRawTextCovers) {
  const struct {
    bool raw;
    std::vector<int> selected;
    bool instrument;
  } cases[] = {
      {true, {}, true},
      {true, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, true},
      {true, {2, 3, 4}, false},
      {false, {}, false},
  };
  for (const auto& c : cases) {
    IgcEnv env;
    if (c.raw) InstrumentIgcText = kRaw;
    env.selected = c.selected;
    ScriptedIgcDialog dialog(IgcSaveButton::kGenerated);
    cmd_track_save_igc(nullptr);
    ASSERT_EQ(dialog.shown.size(), 1u);
    EXPECT_EQ(dialog.shown[0].instrument, c.instrument);
  }
  IgcEnv env;
  env.selected = {3, 4, 6};
  ScriptedIgcDialog dialog(IgcSaveButton::kGenerated);
  cmd_track_save_igc(nullptr);
  EXPECT_TRUE(dialog.shown.empty());
  EXPECT_EQ(env.boxes.last().text, "No gaps in selected points allowed");
  EXPECT_EQ(env.boxes.last().caption, "Write IGC track log file");
  CurrentTrack.clear();
  cmd_track_save_igc(nullptr);
  EXPECT_EQ(env.boxes.last().text, "No track log");
}

TEST(IgcSave, TheInstrumentsTextAsItIsAskedForTheMissingPilot) {
  for (int answer : {MSG_CANCEL, MSG_OK}) {
    IgcEnv env;
    InstrumentIgcText = kRaw;
    env.dialogs.choose(env.path());
    env.boxes.answer_next(answer);
    ScriptedIgcDialog dialog(IgcSaveButton::kInstrument);
    cmd_track_save_igc(nullptr);
    EXPECT_EQ(env.boxes.shown().at(0).text, "The pilot name seems to be missing. Are you sure ?");
    EXPECT_EQ(std::filesystem::exists(env.path()), answer == MSG_OK);
    EXPECT_EQ(TrackSaved, answer == MSG_OK ? 1 : 0);
    if (answer == MSG_OK) {
      EXPECT_EQ(testing::read_whole_file(env.path()), kRaw);
      EXPECT_EQ(env.status, std::to_string(kRaw.size()) + " bytes written");
      EXPECT_EQ(env.product, env.path());
      // The proposed name is the first fix's time.
      EXPECT_EQ(env.dialogs.shown().at(0).file_name, "2021-07-01-12-00-00.igc");
    }
  }
}

TEST(IgcSave, WithCommentsOnlyThePilotLinesAreAdded) {
  IgcEnv env;
  InstrumentIgcText = kRaw;
  env.dialogs.choose(env.path());
  const IgcPilotTexts texts{"Ann Example", "Wing 2", "HB-9", "Fiesch", "Sport"};
  ScriptedIgcDialog dialog(IgcSaveButton::kInstrumentWithComments, texts);
  cmd_track_save_igc(nullptr);
  // No question: the comments name the pilot.
  EXPECT_EQ(env.boxes.count(), 0u);
  const size_t at = kRaw.find("\r\nB") + 2;
  EXPECT_EQ(testing::read_whole_file(env.path()),
            kRaw.substr(0, at) + lines_of(texts) + kRaw.substr(at));
  EXPECT_EQ(IgcPilotName, "Ann Example");
  EXPECT_EQ(IgcFlightNo, "001");
  EXPECT_EQ(IgcContestId, "000");
  EXPECT_EQ(IgcSite, "Fiesch");
}

TEST(IgcSave, TheGeneratedFileIsSignedAndReadBackByGpsbabel) {
  IgcEnv env;
  InstrumentIgcText = kRaw;
  TrackSignatureState = SIGNATURE_FROM_INSTRUMENT;
  IgcAddEnl = 1;
  env.dialogs.choose(env.path());
  ScriptedIgcDialog dialog(IgcSaveButton::kGenerated, {"Ann", "Wing", "HB-9", "Fiesch", "Sport"});
  cmd_track_save_igc(nullptr);
  EXPECT_EQ(env.boxes.count(), 0u);
  // Generated from dialog 173: no ENL.
  EXPECT_EQ(IgcAddEnl, 0u);
  const std::string text = testing::read_whole_file(env.path());
  EXPECT_EQ(igc_verify_text(text), IgcVerifyResult::kPassed);
  EXPECT_EQ(env.status, "12 positions written");
  const TrackRead ours = igc_parse_track(text);
  EXPECT_EQ(ours.records.size(), 12u);

  const std::string command =
      "gpsbabel -t -i igc -f '" + env.path() + "' -o unicsv,utc=0 -F - 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string csv;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) csv.append(buffer, n);
  ASSERT_EQ(pclose(pipe), 0) << "gpsbabel (Debian package gpsbabel) failed:\n" << csv;
  EXPECT_NE(csv.find("46.500000,7.250000"), std::string::npos) << csv;
  EXPECT_NE(csv.find("2021/07/01,12:00:44"), std::string::npos) << csv;
}

TEST(IgcSave, AFileTrackGetsNoSecurityRecord) {
  IgcEnv env;
  env.dialogs.choose(env.path());
  ScriptedIgcDialog dialog(IgcSaveButton::kGenerated);
  cmd_track_save_igc(nullptr);
  ASSERT_EQ(env.boxes.count(), 1u);
  EXPECT_EQ(env.boxes.last().text, "Track log source is not valid for G-record");
  EXPECT_EQ(env.boxes.last().caption, "Security record NOT included");
  EXPECT_EQ(TrackSaved, 1);
}

// A track without times (from a file that has none) is refused before any
// file is chosen or touched.
TEST(IgcSave, ATrackWithoutTimesIsNotWritten) {
  IgcEnv env;
  for (TrackPoint& p : CurrentTrack) p.time.seconds = 0;
  env.dialogs.choose(env.path());
  ScriptedIgcDialog dialog(IgcSaveButton::kGenerated);
  cmd_track_save_igc(nullptr);
  ASSERT_EQ(env.boxes.count(), 1u);
  EXPECT_EQ(env.boxes.last().text, "Track log has no times, cannot be saved as IGC");
  EXPECT_FALSE(std::filesystem::exists(env.path()));
  EXPECT_EQ(TrackSaved, 0);
}

TEST(IgcSave, AFailedWriteKeepsTheOldFile) {
  IgcEnv env;
  InstrumentIgcText = kRaw;
  const std::string old(100, 'o');
  testing::write_whole_file(env.path(), old);
  env.dialogs.choose(env.path());
  env.boxes.answer_next(MSG_OK);  // overwrite
  std::string box;
  {
    testing::FileSizeLimit limit(200);
    ScriptedIgcDialog dialog(IgcSaveButton::kGenerated);
    cmd_track_save_igc(nullptr);
  }
  EXPECT_EQ(env.boxes.last().caption, "File write error");
  EXPECT_EQ(testing::read_whole_file(env.path()), old);
  EXPECT_EQ(TrackSaved, 0);
}

}  // namespace
}  // namespace kestrix
