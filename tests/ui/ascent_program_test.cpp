// The program itself against the simulated Ascent at 128000 baud: a flight
// in IGC blocks saved as IGC, the flight list, and a silent instrument,
// judged by the files and the exit code. TRACK numbers count from 0 in
// the list, which is newest first.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "formats/igc_reader.h"
#include "sim/ascent_sim.h"
#include "support/files.h"
#include "support/notify_receiver.h"
#include "support/temp_folder.h"
#include "ui_test_env.h"

namespace kestrix {
namespace {

namespace fs = std::filesystem;
using sim::AscentSim;
using sim::AscentSimFlight;
using sim::AscentSimScript;
using sim::AscentSimStage;
using sim::Misbehaviour;
using uitest::run_program;

AscentSimScript instrument_with_flights() {
  AscentSimScript script;
  script.firmware = 2368;
  for (int t = 0; t < 2; ++t) {
    AscentSimFlight f;
    f.number = static_cast<uint16_t>(20 + t);
    f.hour = 10 + t;
    f.duration_minutes = 2;
    f.igc[0] = "first block\n";
    f.igc[1] = "AXAS042\nHFDTE140723\n";
    for (int s = 0; s < 90; ++s) {
      char line[64];
      std::snprintf(line, sizeof line, "B%02d%02d%02d4600000N00800000WA0100000988\n", 10 + t,
                    s / 60, s % 60);
      f.igc[2] += line;
    }
    f.igc[3] = "G0A0B0C\n";
    f.igc[4] = "end\n";
    script.flights.push_back(f);
  }
  return script;
}

class AscentProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "logs");
    fs::create_directories(dir_ / "config");
  }
  int run(const std::vector<std::string>& arguments) {
    return run_program(arguments, (dir_ / "config").string(), 60);
  }
  AscentSim instrument{instrument_with_flights()};
  test::ScopedNotifyFolder notify_folder_;
  kestrix::testing::ScopedTempFolder folder_;
  fs::path dir_ = folder_.dir();
};

TEST_F(AscentProgramTest, IgcLogOfTheChosenFlight) {
  test::NotifyReceiver caller("Scorer");
  EXPECT_EQ(run({"/GPS=ASCENT", "/COM=" + instrument.port_path(),
                 "/IGC_LOG=" + (dir_ / "logs").string() + "/", "/TRACK=1", "/NOTIFY=Scorer",
                 "/WIN=0", "/EXIT"}),
            0);
  EXPECT_EQ(instrument.pty().line_settings().baud_rate, 128000u);
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir_ / "logs")) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u);
  const std::string igc = kestrix::testing::read_whole_file(files[0]);
  TrackLog points;
  std::string serial, maker, error;
  EXPECT_EQ(igc_read_buffer(igc.data(), igc.size(), points, serial, maker, error), 90) << error;
  if (std::system("gpsbabel -V >/dev/null 2>&1") == 0) {
    // Read by gpsbabel's own IGC reader.
    const std::string csv = kestrix::testing::command_output(
        "gpsbabel -t -i igc -f '" + files[0].string() + "' -o unicsv -F -");
    EXPECT_NE(csv.find("46.000000,-8.000000,988.0,2023/07/14,10:00:00"), std::string::npos)
        << csv.substr(0, 300);
  }
  const auto got = [&] {
    std::vector<std::string> out;
    for (const auto& message : caller.drain(200)) out.push_back(message.text);
    return out;
  }();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), "Transfer completed");
}

TEST_F(AscentProgramTest, FlightListAndASilentInstrument) {
  const fs::path list = dir_ / "flights.txt";
  EXPECT_EQ(run({"/GPS=ASCENT", "/COM=" + instrument.port_path(), "/FLIGHTLIST",
                 "/NOTIFY=" + list.string(), "/WIN=0", "/EXIT"}),
            0);
  EXPECT_EQ(kestrix::testing::read_whole_file(list),
            "Flightlist:\r\n2023.07.14,11:00:00,0:02:00\r\n2023.07.14,10:00:00,0:02:00\r\n");
  instrument.set_fault(AscentSimStage::kTrack, Misbehaviour::kSilence, 2);
  EXPECT_EQ(run({"/GPS=ASCENT", "/COM=" + instrument.port_path(),
                 "/IGC_LOG=" + (dir_ / "logs").string() + "/", "/TRACK=1", "/WIN=0", "/EXIT"}),
            1);
  EXPECT_TRUE(fs::is_empty(dir_ / "logs"));
}

}  // namespace
}  // namespace kestrix
