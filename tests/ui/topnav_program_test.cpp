// The program itself against the simulated Top Navigator / XC Trainer,
// driven as scoring software drives it: an MXP log and a text log saved as
// IGC, waypoints uploaded, and a silent instrument ending the run with exit
// code 1 and no file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "formats/igc_reader.h"
#include "sim/topnav_sim.h"
#include "support/files.h"
#include "support/notify_receiver.h"
#include "support/temp_folder.h"
#include "ui_test_env.h"

namespace kestrix {
namespace {

namespace fs = std::filesystem;
using sim::TopnavSim;
using sim::TopnavSimFault;
using uitest::run_program;

std::string mxp_log(int count) {
  sim::MxpHeaderFields header;
  header.id = "@xc";
  header.positions = static_cast<uint16_t>(count);
  std::string text = sim::mxp_header(header);
  for (int i = 0; i < count; ++i) {
    // 46 degrees north, 8 east, climbing a metre a second.
    text +=
        sim::mxp_position(static_cast<uint16_t>(i), static_cast<uint16_t>(i), 1104000, 192000 + i,
                          static_cast<int16_t>(1000 + i), static_cast<int16_t>(1010 + i), '2');
  }
  return text;
}

std::string text_log(int blocks) {
  std::string text = sim::topnav_text_header('2', 0x0102, 23, 7, 14) + "\r\n";
  for (int b = 0; b < blocks; ++b) {
    const int t = 11 * 3600 + 30 * b;
    text += sim::topnav_time_line(t / 3600, t / 60 % 60, t % 60) + "\r\n";
    for (int i = 0; i < 30; ++i) {
      text += sim::topnav_position_line(276000, 48000 + i, static_cast<int16_t>(800 + i),
                                        static_cast<int16_t>(820 + i), 2) +
              "\r\n";
    }
  }
  return text + "@EOF\r\n";
}

class TopnavProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "logs");
    fs::create_directories(dir_ / "config");
  }
  int run(const std::vector<std::string>& arguments) {
    return run_program(arguments, (dir_ / "config").string(), 60);
  }
  std::vector<fs::path> logs() const {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir_ / "logs")) files.push_back(entry.path());
    return files;
  }
  void check_igc(const fs::path& file, size_t points, const std::string& first_fix) {
    const std::string igc = kestrix::testing::read_whole_file(file);
    TrackLog read;
    std::string serial, maker, error;
    EXPECT_EQ(igc_read_buffer(igc.data(), igc.size(), read, serial, maker, error),
              static_cast<int>(points))
        << error;
    if (std::system("gpsbabel -V >/dev/null 2>&1") != 0) return;
    const std::string command = "gpsbabel -t -i igc -f " + file.string() + " -o unicsv -F " +
                                (dir_ / "out.csv").string() + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string csv = kestrix::testing::read_whole_file(dir_ / "out.csv");
    EXPECT_NE(csv.find(first_fix), std::string::npos) << csv.substr(0, 300);
  }

  test::ScopedNotifyFolder notify_folder_;
  kestrix::testing::ScopedTempFolder folder_;
  fs::path dir_ = folder_.dir();
};

TEST_F(TopnavProgramTest, MxpLogSavedAsIgc) {
  TopnavSim instrument;
  instrument.stream(mxp_log(120), 57600, TopnavSimFault::kNone, true);
  test::NotifyReceiver caller("Scorer");
  int code = -1;
  // The caller reads while the program runs, as a scoring program does.
  std::thread program([&] {
    code = run({"/GPS=XCT_MXP", "/COM=" + instrument.port_path(),
                "/IGC_LOG=" + (dir_ / "logs").string() + "/", "/NOTIFY=Scorer", "/WIN=0", "/EXIT"});
  });
  std::vector<std::string> got;
  while (auto message = caller.receive(20000)) {
    got.push_back(message->text);
    if (message->text == "Transfer completed") break;
  }
  program.join();
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(instrument.pty().line_settings().ixon);
  const auto files = logs();
  ASSERT_EQ(files.size(), 1u);
  check_igc(files[0], 120, "46.000000,8.000000,1010.0,2023/07/14,10:30:00");
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front(), "Transfer started");
  EXPECT_EQ(got.back(), "Transfer completed");
}

TEST_F(TopnavProgramTest, TextLogOfAnXcTrainerSavedAsIgc) {
  TopnavSim instrument;
  instrument.stream(text_log(3), 57600);
  EXPECT_EQ(run({"/GPS=XCTRAINER", "/COM=" + instrument.port_path(),
                 "/IGC_LOG=" + (dir_ / "logs").string() + "/", "/WIN=0", "/EXIT"}),
            0);
  const auto files = logs();
  ASSERT_EQ(files.size(), 1u);
  check_igc(files[0], 90, "46.000000,8.000000,820.0,2023/07/14,11:00:00");
}

TEST_F(TopnavProgramTest, WaypointsUploaded) {
  kestrix::testing::write_whole_file(dir_ / "task.cup",
                                     "name,code,country,lat,lon,elev,style\r\n"
                                     "\"Summit\",ABC,,4600.000N,00800.000E,2100m,1\r\n"
                                     "\"Landing\",LAND,,4600.000S,00800.000W,900m,2\r\n");
  TopnavSim instrument;
  EXPECT_EQ(run({"/GPS=XCTRAINER", "/COM=" + instrument.port_path(),
                 "/WR_WPT=" + (dir_ / "task.cup").string(), "/WIN=0", "/EXIT"}),
            0);
  ASSERT_TRUE(instrument.pty().wait_received(62, 2000));
  const sim::Bytes got = instrument.pty().received();
  sim::Bytes expected = sim::xctrainer_record("ABC", 2100, 276000, 48000);
  const sim::Bytes second = sim::xctrainer_record("LAND", 900, -276000, -48000);
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(got, expected);
}

TEST_F(TopnavProgramTest, ASilentInstrumentFailsTheRun) {
  TopnavSim instrument;
  instrument.stream(mxp_log(10), 57600, TopnavSimFault::kSilence);
  EXPECT_EQ(run({"/GPS=XCT_MXP", "/COM=" + instrument.port_path(),
                 "/IGC_LOG=" + (dir_ / "logs").string() + "/", "/WIN=0", "/EXIT"}),
            1);
  EXPECT_TRUE(logs().empty());
}

}  // namespace
}  // namespace kestrix
