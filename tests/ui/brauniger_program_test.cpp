// The program itself against the simulated Brauniger/Flytec instrument, as
// scoring software drives it: unattended, followed through the notify
// socket, judged by the output file and the exit code.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "formats/igc_reader.h"
#include "formats/igc_security.h"
#include "sim/brauniger_sim.h"
#include "support/files.h"
#include "support/notify_receiver.h"
#include "support/temp_folder.h"
#include "ui/ui_test_env.h"

namespace kestrix {
namespace {

namespace fs = std::filesystem;
using sim::BraunigerSim;
using sim::BraunigerSimFault;
using sim::BraunigerSimFlight;
using sim::BraunigerSimRequest;
using sim::BraunigerSimScript;

using testing::read_whole_file;

BraunigerSimScript instrument_with_flights() {
  BraunigerSimScript script;
  script.device_name = "5020";
  script.software_version = "1.16";
  BraunigerSimFlight real;
  real.date = "10.06.06";
  real.start = "11:47:32";
  real.duration = "05:52:10";
  real.igc = read_whole_file(fs::path(KESTRIX_FIXTURES_DIR) / "igc/2006-06-10-XXX-3XI-01.IGC");
  BraunigerSimFlight older;
  older.date = "09.06.06";
  older.start = "12:00:00";
  older.igc = sim::brauniger_sim_igc("090606", 43200, 30, true);
  script.flights = {real, older};
  return script;
}

class BraunigerProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.dir();
    fs::create_directories(dir_ / "logs");
    fs::create_directories(dir_ / "config");
  }
  int run(const std::vector<std::string>& arguments) {
    return uitest::run_program(arguments, (dir_ / "config").string());
  }
  // Runs the program while the caller reads its socket (a long download
  // sends more than a socket holds); the exit code.
  int run_reading(const std::vector<std::string>& arguments, test::NotifyReceiver& caller) {
    auto exit_code = std::async(std::launch::async, [&] { return run(arguments); });
    while (exit_code.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      if (auto message = caller.receive(50)) texts_.push_back(message->text);
    }
    for (const auto& message : caller.drain(200)) texts_.push_back(message.text);
    return exit_code.get();
  }
  std::vector<std::string> texts_;
  test::ScopedNotifyFolder notify_folder_;
  testing::ScopedTempFolder temp_;
  fs::path dir_;
};

TEST_F(BraunigerProgramTest, IgcLogIsTheInstrumentsOwnText) {
  BraunigerSim instrument(instrument_with_flights());
  test::NotifyReceiver caller("Scorer");
  const int code = run_reading({"/GPS=IQCOMPEO", "/COM=" + instrument.port_path(),
                                "/IGC_LOG=" + (dir_ / "logs").string() + "/", "/TRACK=0",
                                "/NOTIFY=Scorer", "/WIN=0", "/EXIT"},
                               caller);
  EXPECT_EQ(code, 0);
  const fs::path file = dir_ / "logs" / "2006-06-10-xxx-050-01.igc";
  ASSERT_TRUE(fs::exists(file));
  const std::string igc = read_whole_file(file);
  EXPECT_EQ(igc, instrument_with_flights().flights[0].igc);
  // Our reader and gpsbabel's read it back.
  TrackLog points;
  std::string serial, maker, error;
  EXPECT_EQ(igc_read_buffer(igc.data(), igc.size(), points, serial, maker, error), 6932) << error;
  if (std::system("gpsbabel -V >/dev/null 2>&1") == 0) {
    const std::string csv = (dir_ / "b.csv").string();
    ASSERT_EQ(std::system(("gpsbabel -t -i igc -f " + file.string() + " -o unicsv -F " + csv +
                           " >/dev/null 2>&1")
                              .c_str()),
              0);
    EXPECT_GT(read_whole_file(csv).size(), 6932u * 30);
  }
  const auto& got = texts_;
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got.front(), "Transfer started");
  EXPECT_EQ(got.back(), "Transfer completed");
}

TEST_F(BraunigerProgramTest, TwoFlightsJoinedAreSavedThroughTheWriter) {
  BraunigerSimScript script;
  script.flights.resize(2);
  script.flights[0].date = script.flights[1].date = "14.07.23";
  script.flights[0].start = "11:00:00";
  script.flights[0].igc = sim::brauniger_sim_igc("140723", 39600, 30, true);
  script.flights[1].start = "10:30:00";
  script.flights[1].igc = sim::brauniger_sim_igc("140723", 37800, 30, true);
  BraunigerSim instrument(script);
  test::NotifyReceiver caller("Scorer");
  const int code = run_reading({"/GPS=IQCOMPEO", "/COM=" + instrument.port_path(),
                                "/IGC_LOG=" + (dir_ / "logs").string() + "/", "/TRACK=0,1",
                                "/NOTIFY=Scorer", "/WIN=0", "/EXIT"},
                               caller);
  EXPECT_EQ(code, 0);
  const fs::path file = dir_ / "logs" / "2023-07-14-xks-000-01.igc";
  ASSERT_TRUE(fs::exists(file));
  const std::string igc = read_whole_file(file);
  EXPECT_EQ(igc_verify_text(igc), IgcVerifyResult::kPassed);
  TrackLog points;
  std::string serial, maker, error;
  EXPECT_EQ(igc_read_buffer(igc.data(), igc.size(), points, serial, maker, error), 60) << error;
}

TEST_F(BraunigerProgramTest, FlightListToTheNotifySocket) {
  BraunigerSim instrument(instrument_with_flights());
  test::NotifyReceiver caller("Scorer");
  const int code = run_reading({"/GPS=IQCOMPEO", "/COM=" + instrument.port_path(), "/FLIGHTLIST",
                                "/NOTIFY=Scorer", "/WIN=0", "/EXIT"},
                               caller);
  EXPECT_EQ(code, 0);
  const auto& got = texts_;
  bool listed = false;
  for (const std::string& text : got) {
    if (text.rfind("Flightlist:", 0) == 0) {
      listed = true;
      EXPECT_NE(text.find("2006.06.10,11:47:32,5:52:10"), std::string::npos) << text;
      EXPECT_NE(text.find("2006.06.09,12:00:00,0:10:00"), std::string::npos) << text;
    }
  }
  EXPECT_TRUE(listed);
}

TEST_F(BraunigerProgramTest, ACutFlightFailsTheRunAndWritesNothing) {
  BraunigerSim instrument(instrument_with_flights());
  instrument.set_fault(BraunigerSimFault::kCutAtLineEnd, BraunigerSimRequest::kFlight);
  test::NotifyReceiver caller("Scorer");
  const int code = run_reading({"/GPS=IQCOMPEO", "/COM=" + instrument.port_path(),
                                "/IGC_LOG=" + (dir_ / "logs").string() + "/", "/TRACK=0",
                                "/NOTIFY=Scorer", "/WIN=0", "/EXIT"},
                               caller);
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(fs::is_empty(dir_ / "logs"));
  const auto& got = texts_;
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), "Transfer completed (error)");
}

// A polygon, a circle, an arc through two points and an arc by bearings.
constexpr const char* kOpenAir =
    "AC D\r\nAN POLYGON\r\nAL GND\r\nAH 2000 MSL\r\n"
    "DP 47:06:00 N 008:12:00 W\r\nDP 47:07:00 N 008:13:00 W\r\nDP 47:08:00 N 008:12:00 W\r\n"
    "AC C\r\nAN CIRCLE\r\nAL FL95\r\nAH FL195\r\nV X=33:30:00 S 151:15:00 E\r\nDC 2.7\r\n"
    "AC D\r\nAN ARCS, NORTH\r\nAL 2000 MSL\r\nAH FL100\r\nV D=+\r\n"
    "V X=46:00:00 N 007:00:00 E\r\nDB 46:03:00 N 007:00:00 E, 46:00:00 N 007:04:12 E\r\n"
    "V D=-\r\nV X=47:00:00 N 011:54:00 E\r\nDA 2.7, 300, 60\r\n";

TEST_F(BraunigerProgramTest, AirspacesFromAnOpenAirFile) {
  const fs::path file = dir_ / "airspaces.txt";
  testing::write_whole_file(file, kOpenAir);
  BraunigerSim instrument;
  test::NotifyReceiver caller("Scorer");
  EXPECT_EQ(run_reading({"/GPS=IQCOMPEO", "/COM=" + instrument.port_path(),
                         "/WR_CTR=" + file.string(), "/NOTIFY=Scorer", "/WIN=0", "/EXIT"},
                        caller),
            0);
  const std::vector<std::string> lines = instrument.ctr_uploads();
  ASSERT_EQ(lines.size(), 5u + 3u + 8u);
  EXPECT_EQ(instrument.host_checksum_errors(), 0);
  EXPECT_EQ(lines[0].substr(0, 39), "$PBRCTRW,005,000,POLYGON          ,0200");
  EXPECT_EQ(lines[7].substr(0, 19), "$PBRCTRW,003,002,C,");
  // The comma of the name cannot shift the fields.
  EXPECT_EQ(lines[8].substr(0, 39), "$PBRCTRW,008,000,ARCS  NORTH      ,0200");
  EXPECT_EQ(lines[13].substr(0, 19), "$PBRCTRW,008,005,X,");
  EXPECT_EQ(lines[15].substr(0, 19), "$PBRCTRW,008,007,Z,");
  EXPECT_EQ(texts_.back(), "Transfer completed");

  // A refusal of the instrument fails the run.
  BraunigerSimScript refusing;
  refusing.ack_statuses = "12";
  BraunigerSim full(refusing);
  texts_.clear();
  EXPECT_EQ(run_reading({"/GPS=IQCOMPEO", "/COM=" + full.port_path(), "/WR_CTR=" + file.string(),
                         "/NOTIFY=Scorer", "/WIN=0", "/EXIT"},
                        caller),
            1);
  EXPECT_EQ(full.ctr_uploads().size(), 5u + 3u);
  EXPECT_EQ(texts_.back(), "Transfer completed (error)");
}

TEST_F(BraunigerProgramTest, NoTrackNumbersWithAHiddenWindowFails) {
  BraunigerSim instrument(instrument_with_flights());
  const int code = run({"/GPS=IQCOMPEO", "/COM=" + instrument.port_path(),
                        "/IGC_LOG=" + (dir_ / "logs").string() + "/", "/WIN=0", "/EXIT"});
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(fs::is_empty(dir_ / "logs"));
}

}  // namespace
}  // namespace kestrix
