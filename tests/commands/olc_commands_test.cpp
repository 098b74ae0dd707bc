#include "commands/olc_commands.h"

#include <gtest/gtest.h>

#include <string>

#include "core/geodesy.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "formats/igc_reader.h"
#include "support/files.h"
#include "track_file_env.h"

namespace kestrix {
namespace {

using testing::TrackFileEnv;

const std::string kFixture = std::string(KESTRIX_FIXTURES_DIR) + "/igc/2008-05-12-CGP-XDFE-01.igc";

TEST(OlcClaim, PercentEncodingKeepsTheClaimFormatsOwnCharacters) {
  struct Case {
    std::string text, encoded;
  };
  const Case cases[] = {
      {"Bad T\xF6lz", "Bad%20T%F6lz"},
      {"a&b", "a&b"},
      {"Ozone+", "Ozone+"},
      {"!$()*,-._", "!$()*,-._"},
      {"x=y/z~\"", "x%3Dy%2Fz%7E%22"},
      {"12:00:00", "12%3A00%3A00"},
      {std::string("\0\n\xFF", 3), "%00%0A%FF"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(url_percent_encode(c.text), c.encoded) << c.text;
}

OlcForm good_form() {
  OlcForm form;
  form.first_name = "Anna";
  form.last_name = "M\xC3\xBCller";
  form.birth_date = "01.02.85";
  form.glider_type = "Ozone+Rush";
  form.call_sign = "";
  form.start_place = "Bad T\xC3\xB6lz";
  form.flight_number = "1";
  form.class_index = 2;
  form.region_index = 11;
  return form;
}

TEST(OlcClaim, FormIsCheckedFieldByField) {
  struct Case {
    void (*change)(OlcForm&);
    const char* text;
  };
  const Case cases[] = {
      {[](OlcForm& f) { f.first_name.clear(); }, "Missing first name"},
      {[](OlcForm& f) { f.last_name.clear(); }, "Missing last name"},
      {[](OlcForm& f) { f.birth_date.clear(); }, "Missing birth date"},
      {[](OlcForm& f) { f.birth_date = "1.2.85"; }, "Bad birth date format"},
      {[](OlcForm& f) { f.birth_date = "01.02.1985"; }, "Bad birth date format"},
      {[](OlcForm& f) { f.class_index = -1; }, "Combo box read error"},
      {[](OlcForm& f) { f.glider_type.clear(); }, "Missing glider type"},
      {[](OlcForm& f) { f.start_place.clear(); }, "Missing start place"},
      {[](OlcForm& f) { f.region_index = -1; }, "Combo box read error"},
      {[](OlcForm& f) { f.flight_number.clear(); }, "Missing flight number"},
      {[](OlcForm& f) { f.flight_number = "x1"; }, "Bad flight number input"},
      {[](OlcForm& f) { f.flight_number = "36"; }, "Flight number out of range"},
      {[](OlcForm& f) { f.flight_number = "0"; }, "Flight number out of range"},
      // The first fault is the one told.
      {[](OlcForm& f) { f.last_name.clear(), f.flight_number.clear(); }, "Missing last name"},
  };
  for (const Case& c : cases) {
    TrackFileEnv env;
    OlcForm form = good_form();
    c.change(form);
    OlcCheckedForm checked;
    EXPECT_EQ(olc_check_form(nullptr, form, checked), -1) << c.text;
    ASSERT_EQ(env.boxes.count(), 1u) << c.text;
    EXPECT_EQ(env.boxes.last().text, c.text);
    EXPECT_EQ(env.boxes.last().caption, "User information input");
  }
  TrackFileEnv env;
  OlcCheckedForm checked;
  OlcForm form = good_form();
  form.call_sign.clear();  // may be empty
  form.flight_number = "35";
  ASSERT_EQ(olc_check_form(nullptr, form, checked), 0);
  EXPECT_EQ(checked.form.birth_date, "01.02.85");
  EXPECT_EQ(checked.flight_number, 35);
  EXPECT_EQ(env.boxes.count(), 0u);
}

TEST(OlcClaim, IgcFileNames) {
  OlcWork work;
  TrackPoint first;
  // 2008-05-12 07:43:36 UTC.
  SystemTime t{2008, 5, 0, 12, 7, 43, 36, 0};
  ASSERT_EQ(systemtime_to_timestamp(t, first.time), 0);
  work.points = {first};
  work.igc_maker = "XCG";
  work.igc_serial = "MLR";
  struct Case {
    bool igc_buffer, long_name;
    int flight;
    const char* name;
  };
  const Case cases[] = {
      {true, true, 1, "2008-05-12-XCG-MLR-01"},
      {true, false, 1, "85CXMLR1"},
      {true, false, 10, "85CXMLRA"},
      {true, false, 35, "85CXMLRZ"},
      {false, true, 7, "2008-05-12-XKS-000-07"},
      {false, false, 10, "85CX000A"},
  };
  for (const Case& c : cases) {
    work.igc_buffer_mode = c.igc_buffer;
    EXPECT_EQ(olc_igc_file_name(work, c.long_name, c.flight), c.name);
  }
  // A serial from the file cannot leave the folder.
  work.igc_buffer_mode = true;
  work.igc_serial = "../";
  EXPECT_EQ(olc_igc_file_name(work, false, 1).find('/'), std::string::npos);
}

void fill_from_fixture(OlcWork& work) {
  work.igc_buffer_mode = true;
  work.igc_text = testing::read_whole_file(kFixture);
  std::string error;
  TrackLog points;
  EXPECT_GT(igc_read_buffer(work.igc_text.data(), work.igc_text.size(), points, work.igc_serial,
                            work.igc_maker, error),
            0)
      << error;
  work.points = points;
  work.claim_points = {0, 10, 20, 30, static_cast<int32_t>(points.size()) - 1};
  work.result_ready = 1;
}

TEST(OlcClaim, GoldenClaimOfAFixture) {
  TrackFileEnv env;
  OlcWork work;
  fill_from_fixture(work);
  ASSERT_EQ(work.points.size(), 1990u);
  OlcCheckedForm checked;
  ASSERT_EQ(olc_check_form(nullptr, good_form(), checked), 0);
  work.igc_file_name = olc_igc_file_name(work, false, 1);
  EXPECT_EQ(olc_claim_text(work, checked),
            "OLCvnolc=Anna&na=M%FCller&geb=01.02.85&gty=Ozone+Rush&sta=Bad%20T%F6lz&region=DE"
            "&gid=&klasse=3&igcfn=85CXMLR1&flugzeug=1&ft=148785&s0=07%3A43%3A36"
            "&w0bh=N&w0bg=47&w0bm=00&w0bmd=055&w0lh=E&w0lg=9&w0lm=41&w0lmd=486"
            "&w1bh=N&w1bg=46&w1bm=59&w1bmd=713&w1lh=E&w1lg=9&w1lm=41&w1lmd=869"
            "&w2bh=N&w2bg=46&w2bm=59&w2bmd=736&w2lh=E&w2lg=9&w2lm=41&w2lmd=981"
            "&w3bh=N&w3bg=46&w3bm=59&w3bmd=815&w3lh=E&w3lg=9&w3lm=41&w3lmd=881"
            "&w4bh=N&w4bg=46&w4bm=58&w4bmd=768&w4lh=E&w4lg=9&w4lm=39&w4lmd=719"
            "&s4=17%3A42%3A16&software=Kestrix535");
}

TEST(OlcClaim, TimesOfTheClaim) {
  struct Case {
    const char* what;
    uint32_t start_of_day, finish_of_day;  // seconds; the finish on the next day when earlier
    const char* s0;
    const char* s4;
  };
  const Case cases[] = {
      {"noon", 12 * 3600, 15 * 3600 + 30, "12%3A00%3A00", "15%3A00%3A30"},
      {"over midnight", 23 * 3600, 3600 + 5, "23%3A00%3A00", "25%3A00%3A05"},
  };
  for (const Case& c : cases) {
    TrackFileEnv env;
    OlcWork work;
    // Day 11574 of the time base, 2021-09-09.
    const uint32_t day = 11574u * 86400u;
    const uint32_t finish_day = c.finish_of_day < c.start_of_day ? day + 86400 : day;
    work.points.resize(5);
    for (int k = 0; k < 4; ++k) work.points[k].time.seconds = day + c.start_of_day + k;
    work.points[4].time.seconds = finish_day + c.finish_of_day;
    work.claim_points = {0, 1, 2, 3, 4};
    OlcCheckedForm checked;
    ASSERT_EQ(olc_check_form(nullptr, good_form(), checked), 0);
    const std::string claim = olc_claim_text(work, checked);
    EXPECT_NE(claim.find(std::string("&ft=153652&s0=") + c.s0 + "&"), std::string::npos)
        << c.what << ": " << claim;
    EXPECT_NE(claim.find(std::string("&s4=") + c.s4 + "&"), std::string::npos) << c.what;
  }
}

TEST(OlcClaim, PointsSouthAndWest) {
  TrackFileEnv env;
  OlcWork work;
  work.points.resize(5);
  // 5 deg 35.555' S, 36 deg 57.552' W.
  work.points[0].position.latitude = *degrees_to_semicircles(-(5 + 35.555 / 60), true);
  work.points[0].position.longitude = *degrees_to_semicircles(-(36 + 57.552 / 60), false);
  OlcCheckedForm checked;
  OlcForm form = good_form();
  form.region_index = 0;  // unknown: no region key
  ASSERT_EQ(olc_check_form(nullptr, form, checked), 0);
  const std::string claim = olc_claim_text(work, checked);
  EXPECT_NE(claim.find("&w0bh=S&w0bg=5&w0bm=35&w0bmd=555&w0lh=W&w0lg=36&w0lm=57&w0lmd=552"),
            std::string::npos)
      << claim;
  EXPECT_EQ(claim.find("region"), std::string::npos);
}

TEST(OlcClaim, SaveWithIgcAppendsTheInstrumentTextUnchanged) {
  TrackFileEnv env;
  OlcWork work;
  fill_from_fixture(work);
  const std::string path = env.folder.file("claim");
  env.dialogs.choose(path);
  ASSERT_EQ(olc_save_claim_file(nullptr, work, good_form(), true), 0);
  const std::string written = testing::read_whole_file(path + ".olc");
  EXPECT_EQ(written, work.claim_text + "&IGCigcIGC=" + work.igc_text);
  EXPECT_EQ(env.boxes.last().text, "File written");
  EXPECT_EQ(env.boxes.last().caption, "Save OLC data");
  const auto shown = env.dialogs.shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "Save OLC file");
  EXPECT_EQ(shown[0].file_name, "85CXMLR1");
  EXPECT_EQ(OlcFolder, env.folder.path());
  // The form went into the settings.
  EXPECT_EQ(OlcLastName, "M\xC3\xBCller");
  EXPECT_EQ(OlcRegion, "DE");
  EXPECT_EQ(OlcGliderClass, "Paraglider (open)");
  EXPECT_EQ(olc_form_from_settings().class_index, 2);
  EXPECT_EQ(olc_form_from_settings().region_index, 11);
}

TEST(OlcClaim, SaveOfSelectedPositionsWritesANewIgcText) {
  TrackFileEnv env;
  OlcWork work;
  fill_from_fixture(work);
  work.igc_buffer_mode = false;
  work.signature_state = SIGNATURE_NONE;
  work.identity = "Test instrument";
  const std::string path = env.folder.file("claim.olc");
  env.dialogs.choose(path);
  ASSERT_EQ(olc_save_claim_file(nullptr, work, good_form(), true), 0);
  const std::string written = testing::read_whole_file(path);
  const size_t igc = written.find("&IGCigcIGC=");
  ASSERT_NE(igc, std::string::npos);
  EXPECT_EQ(written.substr(0, igc), work.claim_text);
  EXPECT_EQ(written.substr(igc + 11, 4), "AXKS");
  EXPECT_NE(written.find("Test instrument"), std::string::npos);
  EXPECT_EQ(env.boxes.last().text, "File written. NO security record");
}

TEST(OlcClaim, SaveDoesNothingBeforeTheResultOrAfterAHalt) {
  for (int halted : {0, 1}) {
    TrackFileEnv env;
    OlcWork work;
    fill_from_fixture(work);
    work.result_ready = halted ? 1 : 0;
    work.halt_requested = halted;
    EXPECT_EQ(olc_save_claim_file(nullptr, work, good_form(), false), -1);
    EXPECT_EQ(env.boxes.count(), 0u);
    EXPECT_TRUE(env.dialogs.shown().empty());
  }
}

TEST(OlcClaim, CancelledSaveStillKeepsTheForm) {
  TrackFileEnv env;
  OlcWork work;
  fill_from_fixture(work);
  env.dialogs.cancel();
  EXPECT_EQ(olc_save_claim_file(nullptr, work, good_form(), false), -1);
  EXPECT_EQ(OlcFirstName, "Anna");
  EXPECT_EQ(env.boxes.count(), 0u);
}

TEST(OlcClaim, ExistingClaimIsReplacedOnlyAfterTheQuestion) {
  TrackFileEnv env;
  OlcWork work;
  fill_from_fixture(work);
  const std::string path = env.folder.file("old.olc");
  testing::write_whole_file(path, "old claim");
  env.dialogs.choose(path);
  env.boxes.answer_next(MSG_CANCEL);
  EXPECT_EQ(olc_save_claim_file(nullptr, work, good_form(), false), -1);
  EXPECT_EQ(testing::read_whole_file(path), "old claim");
  env.dialogs.choose(path);
  env.boxes.answer_next(MSG_OK);
  ASSERT_EQ(olc_save_claim_file(nullptr, work, good_form(), false), 0);
  EXPECT_EQ(testing::read_whole_file(path), work.claim_text);
}

TEST(OlcClaim, FailedWriteKeepsTheOldFile) {
  TrackFileEnv env;
  OlcWork work;
  fill_from_fixture(work);
  const std::string path = env.folder.file("old.olc");
  testing::write_whole_file(path, "old claim");
  env.dialogs.choose(path);
  env.boxes.answer_next(MSG_OK);
  {
    const testing::FileSizeLimit full(100);
    EXPECT_EQ(olc_save_claim_file(nullptr, work, good_form(), true), -1);
  }
  EXPECT_EQ(env.boxes.last().caption, "File write error");
  EXPECT_EQ(testing::read_whole_file(path), "old claim");
}

// ---- The command and the opening ----

TEST(OlcStatistics, CommandRefusesWithoutItsPoints) {
  TrackFileEnv env;
  InstrumentIgcText.clear();
  EXPECT_EQ(cmd_olc_statistics(nullptr, 1), -1);
  EXPECT_EQ(env.boxes.last().text, "No raw IGC buffer stored");
  EXPECT_EQ(env.boxes.last().caption, "OLC statistics");
  // Without a track the selected-positions mode does nothing.
  EXPECT_EQ(cmd_olc_statistics(nullptr, 0), -1);
  EXPECT_EQ(env.boxes.count(), 1u);
  CurrentViewMode = VIEW_WAYPOINTS;
  EXPECT_EQ(cmd_olc_statistics(nullptr, 0), -1);
  EXPECT_EQ(env.boxes.last().text, "Incorrect view mode");
}

TEST(OlcStatistics, OpeningNeedsFivePoints) {
  TrackFileEnv env;
  for (size_t count : {4u, 5u}) {
    CurrentTrack = TrackLog(count);
    for (size_t i = 0; i < count; ++i) CurrentTrack[i].time.seconds = 1000000000 + i;
    env.select_all();
    OlcWork work;
    const int result = olc_statistics_start(nullptr, work, false);
    if (count == 4) {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(env.boxes.last().text, "Number of positions must be 5 or more");
      EXPECT_EQ(env.boxes.last().caption, "Initialize OLC statistics");
      EXPECT_FALSE(work.thread.joinable());
    } else {
      EXPECT_EQ(result, 0);
      olc_stop_worker(work);
      EXPECT_EQ(work.finished.load(), 1);
    }
  }
}

TEST(OlcStatistics, OpeningOnTheIgcBufferTellsItsReadError) {
  TrackFileEnv env;
  InstrumentIgcText = "AXXX001\r\nB99\r\n";
  OlcWork work;
  EXPECT_EQ(olc_statistics_start(nullptr, work, true), -1);
  EXPECT_EQ(env.boxes.last().caption, "Initialize OLC statistics");
  EXPECT_FALSE(env.boxes.last().text.empty());
  InstrumentIgcText.clear();
}

}  // namespace
}  // namespace kestrix
