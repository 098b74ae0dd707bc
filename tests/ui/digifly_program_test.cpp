// The program itself against the simulated Digifly Air and Leonardo, driven
// as scoring software drives it: a flight saved as IGC, the flight list, the
// competition waypoints read into a file and written back, judged by the
// files, the instrument's memory and the exit code.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "drivers/digifly/digifly_protocol.h"
#include "formats/igc_reader.h"
#include "sim/digifly_sim.h"
#include "support/files.h"
#include "support/notify_receiver.h"
#include "support/temp_folder.h"
#include "ui_test_env.h"

namespace kestrix {
namespace {

namespace fs = std::filesystem;
using sim::Bytes;
using sim::DigiflySim;
using sim::DigiflySimFlight;
using sim::DigiflySimScript;
using sim::DigiflySimStage;
using sim::Misbehaviour;
using uitest::run_program;

constexpr uint32_t kJuly14Gps = 1058265000u + 315100800u;  // 2023-07-14 10:30:00

float radians(double degrees) {
  return static_cast<float>(degrees * M_PI / 180.0);
}

// A flight of `count` one-second records from page `page`, offset 0.
DigiflySimFlight flight(DigiflySim& sim, int page, uint32_t start, int count) {
  DigiflySimFlight f;
  f.start = start;
  f.start_page = page;
  for (int i = 0; i < count; ++i) {
    sim.poke(2, page, i * 23,
             DigiflySim::flight_record(start + static_cast<uint32_t>(i), radians(46.0),
                                       radians(-8.0 + i * 0.0001), 1000, 988, i == 0));
  }
  f.end = start + static_cast<uint32_t>(count - 1);
  f.end_page = page;
  f.end_offset = count * 23 - 1;
  return f;
}

class DigiflyProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "logs");
    fs::create_directories(dir_ / "config");
    DigiflySimScript script;
    script.flights.push_back(flight(instrument, 20, kJuly14Gps, 120));
    script.flights.push_back(flight(instrument, 40, kJuly14Gps + 3600, 60));
    instrument.set_script(script);
  }
  int run(const std::vector<std::string>& arguments) {
    return run_program(arguments, (dir_ / "config").string(), 60);
  }
  std::vector<std::string> texts(test::NotifyReceiver& receiver) {
    std::vector<std::string> out;
    for (const auto& message : receiver.drain(200)) out.push_back(message.text);
    return out;
  }
  DigiflySim instrument;
  test::ScopedNotifyFolder notify_folder_;
  kestrix::testing::ScopedTempFolder folder_;
  fs::path dir_ = folder_.dir();
};

TEST_F(DigiflyProgramTest, IgcLogOfTheChosenFlight) {
  test::NotifyReceiver caller("Scorer");
  const int code = run({"/GPS=DIGIFLYAIR", "/COM=" + instrument.port_path(),
                        "/IGC_LOG=" + (dir_ / "logs").string() + "/", "/TRACK=1", "/NOTIFY=Scorer",
                        "/WIN=0", "/EXIT"});
  EXPECT_EQ(code, 0);
  EXPECT_EQ(instrument.pty().line_settings().baud_rate, 115200u);
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir_ / "logs")) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u);
  const std::string igc = kestrix::testing::read_whole_file(files[0]);
  TrackLog points;
  std::string serial, maker, error;
  // The list is newest first: TRACK=1 (its second entry) is the older, longer flight.
  EXPECT_EQ(igc_read_buffer(igc.data(), igc.size(), points, serial, maker, error), 120) << error;
  if (std::system("gpsbabel -V >/dev/null 2>&1") == 0) {
    // Read by gpsbabel's own IGC reader.
    const std::string csv = kestrix::testing::command_output(
        "gpsbabel -t -i igc -f '" + files[0].string() + "' -o unicsv -F -");
    EXPECT_NE(csv.find("46.000000,-8.000000,988.0,2023/07/14,10:30:00"), std::string::npos)
        << csv.substr(0, 300);
  }
  const auto got = texts(caller);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), "Transfer completed");
}

TEST_F(DigiflyProgramTest, FlightListOfTheLeonardo) {
  const fs::path list = dir_ / "flights.txt";
  EXPECT_EQ(run({"/GPS=LEONARDO", "/COM=" + instrument.port_path(), "/FLIGHTLIST",
                 "/NOTIFY=" + list.string(), "/WIN=0", "/EXIT"}),
            0);
  EXPECT_EQ(instrument.pty().line_settings().baud_rate, 38400u);
  EXPECT_EQ(kestrix::testing::read_whole_file(list),
            "Flightlist:\r\n2023.07.14,11:30:00,0:00:59\r\n2023.07.14,10:30:00,0:01:59\r\n");
}

TEST_F(DigiflyProgramTest, CompetitionWaypointsReadAndWrittenBack) {
  instrument.poke(
      1, 228, 0,
      DigiflySim::waypoint_record("TO1", radians(46.5), radians(7.5), 1520, 'A', "take off"));
  instrument.poke(
      1, 229, 44,
      DigiflySim::waypoint_record("LZ", radians(46.4), radians(7.4), 400, ' ', "landing"));
  const std::string file = (dir_ / "points.wpt").string();
  ASSERT_EQ(run({"/GPS=DIGIFLYAIR", "/COM=" + instrument.port_path(), "/RD_WPT=" + file, "/WIN=0",
                 "/EXIT"}),
            0);
  const std::string text = kestrix::testing::read_whole_file(file);
  EXPECT_NE(text.find("TO1"), std::string::npos);
  EXPECT_NE(text.find("LZ"), std::string::npos);
  // Into an empty instrument's competition set.
  DigiflySim other;
  ASSERT_EQ(
      run({"/GPS=DIGIFLYAIR", "/COM=" + other.port_path(), "/WR_WPT=" + file, "/WIN=0", "/EXIT"}),
      0);
  Waypoint w;
  ASSERT_EQ(digifly_decode_waypoint(true, other.peek(1, 228, 0, 44).data(), w, 0), 0);
  EXPECT_EQ(w.id, "TO1");
  ASSERT_EQ(digifly_decode_waypoint(true, other.peek(1, 228, 44, 44).data(), w, 0), 0);
  EXPECT_EQ(w.id, "LZ");
  EXPECT_EQ(other.refused_writes(), 0);
}

TEST_F(DigiflyProgramTest, ASilentInstrumentEndsTheRunWithExitCode1) {
  instrument.set_fault(DigiflySimStage::kMemoryRead, Misbehaviour::kSilence, 2);
  EXPECT_EQ(run({"/GPS=DIGIFLYAIR", "/COM=" + instrument.port_path(),
                 "/IGC_LOG=" + (dir_ / "logs").string() + "/", "/TRACK=1", "/WIN=0", "/EXIT"}),
            1);
  EXPECT_TRUE(fs::is_empty(dir_ / "logs"));
  instrument.set_fault(DigiflySimStage::kIdentity, Misbehaviour::kSilence, 1);
  const fs::path list = dir_ / "flights.txt";
  EXPECT_EQ(run({"/GPS=LEONARDO", "/COM=" + instrument.port_path(), "/FLIGHTLIST", "/TIMEOUT=2",
                 "/NOTIFY=" + list.string(), "/WIN=0", "/EXIT"}),
            1);
}

}  // namespace
}  // namespace kestrix
