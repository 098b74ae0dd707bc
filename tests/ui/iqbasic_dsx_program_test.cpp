// The program itself against the simulated IQ Basic / Flytec 6015 and DSX
// instruments, as scoring software drives it: unattended, followed through
// the notify socket, judged by the output files and the exit code.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>

#include "formats/igc_reader.h"
#include "sim/brauniger_sim.h"
#include "sim/dsx_sim.h"
#include "sim/iqbasic_sim.h"
#include "support/files.h"
#include "support/notify_receiver.h"
#include "support/temp_folder.h"
#include "ui/ui_test_env.h"

namespace kestrix {
namespace {

namespace fs = std::filesystem;
using testing::read_whole_file;
using testing::write_whole_file;

sim::IqBasicSimScript iqbasic_with_flights() {
  sim::IqBasicSimScript script;
  sim::IqBasicSimTrack real;
  real.reference = 12;
  real.list_line = "12;23.10.04;14:30:07;x;00:27:05";
  real.igc = read_whole_file(fs::path(KESTRIX_FIXTURES_DIR) / "igc/0237.igc");
  sim::IqBasicSimTrack older;
  older.reference = 11;
  older.list_line = "11;23.10.03;12:00:00;x;00:02:00";
  older.igc = sim::brauniger_sim_igc("031023", 43200, 30, true);
  script.tracks = {real, older};
  script.waypoint_lines = {"Top;N 46'12.345;E 007'30.5;2100", "Landing;S 5'3.5;W 10'0;480"};
  return script;
}

class IqBasicDsxProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.dir();
    fs::create_directories(dir_ / "logs");
    fs::create_directories(dir_ / "config");
  }
  int run(const std::vector<std::string>& arguments, test::NotifyReceiver& caller) {
    texts_.clear();
    auto exit_code = std::async(std::launch::async, [&] {
      return uitest::run_program(arguments, (dir_ / "config").string());
    });
    while (exit_code.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      if (auto message = caller.receive(50)) texts_.push_back(message->text);
    }
    for (const auto& message : caller.drain(200)) texts_.push_back(message.text);
    return exit_code.get();
  }
  std::string logs() const { return (dir_ / "logs").string() + "/"; }
  std::vector<std::string> texts_;
  test::ScopedNotifyFolder notify_folder_;
  testing::ScopedTempFolder temp_;
  fs::path dir_;
};

TEST_F(IqBasicDsxProgramTest, IqBasicFlightSavedAsTheInstrumentsText) {
  sim::IqBasicSim instrument(iqbasic_with_flights());
  test::NotifyReceiver caller("Scorer");
  EXPECT_EQ(run({"/GPS=IQBASIC", "/COM=" + instrument.port_path(), "/IGC_LOG=" + logs(), "/TRACK=0",
                 "/NOTIFY=Scorer", "/WIN=0", "/EXIT"},
                caller),
            0);
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir_ / "logs")) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u);
  // Named from the text's own date, maker and serial.
  EXPECT_EQ(files[0].filename().string().substr(0, 10), "2023-10-04");
  const std::string igc = read_whole_file(files[0]);
  EXPECT_EQ(igc, iqbasic_with_flights().tracks[0].igc);
  TrackLog points;
  std::string serial, maker, error;
  EXPECT_EQ(igc_read_buffer(igc.data(), igc.size(), points, serial, maker, error), 194) << error;
  if (std::system("gpsbabel -V >/dev/null 2>&1") == 0) {
    const std::string csv = (dir_ / "b.csv").string();
    ASSERT_EQ(std::system(("gpsbabel -t -i igc -f " + files[0].string() + " -o unicsv -F " + csv +
                           " >/dev/null 2>&1")
                              .c_str()),
              0);
    EXPECT_GT(read_whole_file(csv).size(), 194u * 20);
  }
  ASSERT_FALSE(texts_.empty());
  EXPECT_EQ(texts_.front(), "Transfer started");
  EXPECT_EQ(texts_.back(), "Transfer completed");
  EXPECT_EQ(instrument.settings_at_first_request().baud_rate, 57600u);
}

TEST_F(IqBasicDsxProgramTest, IqBasicFlightListAndWaypoints) {
  sim::IqBasicSim instrument(iqbasic_with_flights());
  test::NotifyReceiver caller("Scorer");
  EXPECT_EQ(run({"/GPS=IQBASIC", "/COM=" + instrument.port_path(), "/FLIGHTLIST", "/NOTIFY=Scorer",
                 "/WIN=0", "/EXIT"},
                caller),
            0);
  bool listed = false;
  for (const std::string& text : texts_) {
    if (text.rfind("Flightlist:", 0) != 0) continue;
    listed = true;
    EXPECT_NE(text.find("2023.10.04,14:30:07,0:27:05"), std::string::npos) << text;
    EXPECT_NE(text.find("2023.10.03,12:00:00,0:02:00"), std::string::npos) << text;
  }
  EXPECT_TRUE(listed);

  const std::string points = (dir_ / "points.wpt").string();
  EXPECT_EQ(run({"/GPS=IQBASIC", "/COM=" + instrument.port_path(), "/RD_WPT=" + points,
                 "/NOTIFY=Scorer", "/WIN=0", "/EXIT"},
                caller),
            0);
  const std::string file = read_whole_file(points);
  EXPECT_NE(file.find("TOP"), std::string::npos) << file;
  EXPECT_NE(file.find("LANDIN"), std::string::npos) << file;

  write_whole_file(dir_ / "task.cup",
                   "name,code,country,lat,lon,elev,style\r\n"
                   "\"Summit\",ABC,,4630.000N,00815.000E,2100m,1\r\n"
                   "\"Landing\",LAND,,4629.000S,00814.000W,900m,2\r\n");
  EXPECT_EQ(run({"/GPS=IQBASIC", "/COM=" + instrument.port_path(),
                 "/WR_WPT=" + (dir_ / "task.cup").string(), "/NOTIFY=Scorer", "/WIN=0", "/EXIT"},
                caller),
            0);
  const std::vector<std::string> stored = instrument.stored_waypoints();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0], "Summit          ;N  46'30.000;E 008'15.000;  2100;   400");
  EXPECT_EQ(stored[1], "Landing         ;S  46'29.000;W 008'14.000;   900;   400");
  EXPECT_EQ(texts_.back(), "Transfer completed");
}

TEST_F(IqBasicDsxProgramTest, IqBasicFailuresEndWithExitCodeOne) {
  // A flight cut inside a line writes nothing.
  sim::IqBasicSim cut(iqbasic_with_flights());
  cut.set_fault(sim::IqBasicSimFault::kCutLine, sim::IqBasicSimRequest::kTrack);
  test::NotifyReceiver caller("Scorer");
  EXPECT_EQ(run({"/GPS=IQBASIC", "/COM=" + cut.port_path(), "/IGC_LOG=" + logs(), "/TRACK=0",
                 "/NOTIFY=Scorer", "/WIN=0", "/EXIT"},
                caller),
            1);
  EXPECT_TRUE(fs::is_empty(dir_ / "logs"));
  ASSERT_FALSE(texts_.empty());
  EXPECT_EQ(texts_.back(), "Transfer completed (error)");
  // An instrument that refuses every stored waypoint fails the upload.
  sim::IqBasicSimScript full = iqbasic_with_flights();
  full.store_replies = {" Memory full"};
  sim::IqBasicSim refusing(full);
  write_whole_file(dir_ / "one.cup",
                   "name,code,country,lat,lon,elev,style\r\n"
                   "\"Summit\",ABC,,4630.000N,00815.000E,2100m,1\r\n");
  EXPECT_EQ(run({"/GPS=IQBASIC", "/COM=" + refusing.port_path(),
                 "/WR_WPT=" + (dir_ / "one.cup").string(), "/WIN=0", "/EXIT"},
                caller),
            1);
  // Silence: no answer, no file, exit code 1.
  sim::IqBasicSim silent;
  silent.set_fault(sim::IqBasicSimFault::kSilence, sim::IqBasicSimRequest::kSerial);
  EXPECT_EQ(run({"/GPS=IQBASIC", "/COM=" + silent.port_path(), "/IGC_LOG=" + logs(), "/TIMEOUT=2",
                 "/WIN=0", "/EXIT"},
                caller),
            1);
  EXPECT_TRUE(fs::is_empty(dir_ / "logs"));
}

sim::DsxSimScript dsx_with_flights() {
  sim::DsxSimScript script;
  sim::DsxSimTrack older;
  older.number = 3;
  older.records = 30;
  older.igc = sim::brauniger_sim_igc("130723", 43200, 30, true);
  sim::DsxSimTrack latest;
  latest.number = 4;
  latest.records = 194;
  latest.igc = read_whole_file(fs::path(KESTRIX_FIXTURES_DIR) / "igc/0237.igc");
  script.tracks = {older, latest};
  return script;
}

TEST_F(IqBasicDsxProgramTest, DsxLatestFlightWithoutADialog) {
  sim::DsxSim instrument(dsx_with_flights());
  test::NotifyReceiver caller("Scorer");
  EXPECT_EQ(run({"/GPS=DSX", "/COM=" + instrument.port_path(), "/IGC_LOG=" + logs(),
                 "/NOTIFY=Scorer", "/WIN=0", "/EXIT"},
                caller),
            0);
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir_ / "logs")) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u);
  const std::string igc = read_whole_file(files[0]);
  EXPECT_EQ(igc, dsx_with_flights().tracks[1].igc + "ZZZZ\r");
  TrackLog points;
  std::string serial, maker, error;
  EXPECT_EQ(igc_read_buffer(igc.data(), igc.size(), points, serial, maker, error), 194) << error;
  EXPECT_EQ(instrument.commands(), (std::vector<std::string>{"V1", "V4", "FL", "F004", "V0"}));
  EXPECT_EQ(instrument.command_rates().back(), 38400u);
  EXPECT_EQ(texts_.back(), "Transfer completed");

  // TRACK=1: the flight before the latest.
  sim::DsxSim again(dsx_with_flights());
  fs::remove_all(dir_ / "logs");
  fs::create_directories(dir_ / "logs");
  EXPECT_EQ(run({"/GPS=DSX", "/COM=" + again.port_path(), "/IGC_LOG=" + logs(), "/TRACK=1",
                 "/WIN=0", "/EXIT"},
                caller),
            0);
  EXPECT_EQ(again.commands()[3], "F003");
}

TEST_F(IqBasicDsxProgramTest, DsxFailuresEndWithExitCodeOne) {
  sim::DsxSim asleep(dsx_with_flights());
  asleep.set_fault(sim::DsxSimFault::kSilence, sim::DsxSimRequest::kWake);
  test::NotifyReceiver caller("Scorer");
  EXPECT_EQ(run({"/GPS=DSX", "/COM=" + asleep.port_path(), "/IGC_LOG=" + logs(), "/TIMEOUT=2",
                 "/NOTIFY=Scorer", "/WIN=0", "/EXIT"},
                caller),
            1);
  EXPECT_TRUE(fs::is_empty(dir_ / "logs"));
  ASSERT_FALSE(texts_.empty());
  EXPECT_EQ(texts_.back(), "Transfer completed (error)");

  sim::DsxSim cut(dsx_with_flights());
  cut.set_fault(sim::DsxSimFault::kCutLine, sim::DsxSimRequest::kTrack);
  EXPECT_EQ(
      run({"/GPS=DSX", "/COM=" + cut.port_path(), "/IGC_LOG=" + logs(), "/WIN=0", "/EXIT"}, caller),
      1);
  EXPECT_TRUE(fs::is_empty(dir_ / "logs"));
  EXPECT_EQ(cut.commands().back(), "V0");
}

}  // namespace
}  // namespace kestrix
