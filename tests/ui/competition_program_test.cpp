// A competition day as the scoring software runs it: the program itself,
// the simulated Garmin receiver of each pilot carrying the pilot's COMPID
// and CIVLID waypoints, the pilot list given with COMP_FS, and every log
// saved into the competition folder under the pilot's name, signed and cut
// to the time window; a repeated download is told "already processed" and
// replaces nothing.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <future>
#include <map>

#include "core/file_dialogs.h"
#include "core/geodesy.h"
#include "core/timebase.h"
#include "drivers/pilot_id.h"
#include "formats/igc_security.h"
#include "sim/garmin_sim.h"
#include "support/files.h"
#include "support/notify_receiver.h"
#include "support/temp_folder.h"
#include "ui_test_env.h"

namespace kestrix {
namespace {

namespace fs = std::filesystem;
using testing::read_whole_file;
using testing::write_whole_file;

constexpr uint32_t kFirstFix = 1000000000u;  // 2021-09-09 01:46:40
constexpr int kPoints = 40;

std::string compact(uint32_t seconds) {
  SystemTime t;
  timestamp_to_systemtime(TimeStamp{seconds, 0}, t);
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

// The hhmmss of a B record at `seconds`.
std::string b_time(uint32_t seconds) {
  return compact(seconds).substr(8);
}

sim::GarminSimPacket id_waypoint(const char* id, int32_t number) {
  double lat = 0, lon = 0;
  pilot_id_to_position(number, lat, lon);
  GeoSemi semi;
  radians_to_semicircles(GeoRad{lat, lon}, semi);
  return sim::garmin_sim_wpt_d108(id, "", semi.latitude, semi.longitude, 0.0f, 18);
}

sim::GarminSimScript pilots_receiver(int32_t comp_id, int32_t civl_id) {
  sim::GarminSimScript script;
  script.track.push_back(sim::garmin_sim_trk_header("ACTIVE LOG"));
  for (int i = 0; i < kPoints; ++i) {
    sim::GarminSimTrackPoint point;
    point.latitude = 555000000 + i * 2000;
    point.longitude = 95000000 + i * 1500;
    point.time = kFirstFix + static_cast<uint32_t>(i) * 2;
    point.altitude = 800.0f + static_cast<float>(i);
    point.new_track = i == 0 ? 1 : 0;
    script.track.push_back(sim::garmin_sim_trk_data(point, 301));
  }
  script.waypoints = {sim::garmin_sim_wpt_d108("TO1", "take off", 555000000, 95000000, 1500, 18),
                      id_waypoint("CIVLID", civl_id), id_waypoint("COMPID", comp_id)};
  return script;
}

class CompetitionDay : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "config");
    fs::create_directories(comp_);
    write_whole_file((dir_ / "pilots.csv").string(),
                     "Name,CompId,CivlId\r\n"
                     "Ann Lee,12,34567\r\n"
                     "../x,13,111\r\n"
                     "Ctl\x01Name,14,222\r\n");
  }
  // One pilot's download; the notify texts it sent.
  std::vector<std::string> download(int32_t comp_id, int32_t civl_id, int* exit_code) {
    sim::GarminSim receiver(pilots_receiver(comp_id, civl_id));
    test::NotifyReceiver caller("Scorer");
    // The caller reads while the program runs: the socket holds only a few
    // messages.
    auto run = std::async(std::launch::async, [&] {
      return uitest::run_program(
          {"/GPS=GARMIN", "/COM=" + receiver.port_path(), "/COMP_LOG=IGC",
           "/COMP_DIR=" + comp_.string(), "/COMP_FS=" + (dir_ / "pilots.csv").string(),
           "/FILTER=" + compact(kFirstFix + 10), "/FILTEREND=" + compact(kFirstFix + 60),
           "/NOTIFY=Scorer", "/WIN=0", "/EXIT"},
          (dir_ / "config").string());
    });
    std::vector<std::string> texts;
    while (run.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      if (auto message = caller.receive(20)) texts.push_back(message->text);
    }
    *exit_code = run.get();
    for (const auto& message : caller.drain(200)) texts.push_back(message.text);
    return texts;
  }
  std::map<std::string, std::string> folder_files() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(comp_)) {
      files[entry.path().filename().string()] = read_whole_file(entry.path().string());
    }
    return files;
  }

  test::ScopedNotifyFolder notify_folder_;
  testing::ScopedTempFolder folder_;
  fs::path dir_ = folder_.dir();
  fs::path comp_ = dir_ / "comp";
};

TEST_F(CompetitionDay, EveryPilotsLogIsSavedUnderTheRightName) {
  struct Pilot {
    std::string name;
    int32_t comp_id, civl_id;
  } pilots[] = {{"Ann Lee", 12, 34567}, {"../x", 13, 111}, {"Ctl\x01Name", 14, 222}};
  for (const Pilot& p : pilots) {
    SCOPED_TRACE(p.name);
    const auto before = folder_files();
    int exit_code = -1;
    const auto texts = download(p.comp_id, p.civl_id, &exit_code);
    EXPECT_EQ(exit_code, 0);
    // Exactly one new file, inside the competition folder (nothing beside it).
    auto after = folder_files();
    for (const auto& [name, bytes] : before) after.erase(name);
    ASSERT_EQ(after.size(), 1u);
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string outside = entry.path().filename().string();
      EXPECT_TRUE(outside == "comp" || outside == "config" || outside == "pilots.csv") << outside;
    }
    const std::string& name = after.begin()->first;
    const std::string& igc = after.begin()->second;
    const std::string start = file_name_component(p.name) + ".";
    const std::string end =
        "." + std::to_string(p.civl_id) + "." + std::to_string(p.comp_id) + ".igc";
    EXPECT_TRUE(name.starts_with(start) && name.ends_with(end)) << name;
    EXPECT_EQ(name.size(), start.size() + 15 + end.size()) << name;
    // Signed, with the pilot's numbers, inside the window.
    EXPECT_EQ(igc_verify_text(igc), IgcVerifyResult::kPassed);
    EXPECT_NE(igc.find("HFCIDCOMPETITIONID: " + std::to_string(p.comp_id) + "\r\n"),
              std::string::npos);
    EXPECT_EQ(igc.find('\x01'), std::string::npos);
    const size_t first_b = igc.find("\r\nB");
    const size_t last_b = igc.rfind("\r\nB");
    ASSERT_NE(first_b, std::string::npos);
    EXPECT_EQ(igc.substr(first_b + 3, 6), b_time(kFirstFix + 10));
    EXPECT_EQ(igc.substr(last_b + 3, 6), b_time(kFirstFix + 60));
    // The caller hears the pilot and the file.
    const std::string pilot_text = "Pilot [" + std::to_string(p.comp_id) + "] " + p.name;
    EXPECT_NE(std::find(texts.begin(), texts.end(), pilot_text), texts.end());
    const std::string written = "File \"" + (comp_ / name).string() + "\" written";
    EXPECT_NE(std::find(texts.begin(), texts.end(), written), texts.end());
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "Transfer completed");
  }
}

TEST_F(CompetitionDay, ARepeatedDownloadIsAlreadyProcessed) {
  int exit_code = -1;
  download(12, 34567, &exit_code);
  ASSERT_EQ(exit_code, 0);
  const auto first = folder_files();
  ASSERT_EQ(first.size(), 1u);
  // The second run names its log by its own second: every name it can take
  // in the next minute is taken already.
  const uint32_t now = timestamp_now().seconds;
  for (uint32_t s = now; s < now + 60; ++s) {
    SystemTime t;
    timestamp_to_systemtime(TimeStamp{s, 0}, t);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    const fs::path path = comp_ / ("Ann Lee." + std::string(stamp) + ".34567.12.igc");
    if (!fs::exists(path)) write_whole_file(path.string(), first.begin()->second);
  }
  const auto before = folder_files();
  const auto texts = download(12, 34567, &exit_code);
  EXPECT_EQ(exit_code, 0);
  EXPECT_EQ(folder_files(), before);
  bool told = false;
  for (const auto& text : texts) told |= text.ends_with(".igc\" already processed");
  EXPECT_TRUE(told);
}

TEST_F(CompetitionDay, WithoutAListTheCommandLineNamesThePilot) {
  sim::GarminSim receiver(pilots_receiver(12, 34567));
  const int exit_code = uitest::run_program(
      {"/GPS=GARMIN", "/COM=" + receiver.port_path(), "/COMP_LOG=IGC",
       "/COMP_DIR=" + comp_.string(), "/PILOT=../../x", "/COMPID=5", "/WIN=0", "/EXIT"},
      (dir_ / "config").string());
  EXPECT_EQ(exit_code, 0);
  const auto files = folder_files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files.begin()->first.starts_with(file_name_component("../../x") + "."));
  EXPECT_TRUE(files.begin()->first.ends_with(".[CIVLID].5.igc")) << files.begin()->first;
}

TEST_F(CompetitionDay, AnInstrumentOfNobodyInTheListSavesNothingAndFails) {
  int exit_code = -1;
  const auto texts = download(99, 99999, &exit_code);
  EXPECT_EQ(exit_code, 1);
  EXPECT_TRUE(folder_files().empty());
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), "Transfer completed (error)");
}

}  // namespace
}  // namespace kestrix
