// The program itself against the simulated Flymaster instrument, driven as
// scoring software drives it: a flight saved as IGC, the flight list to the
// caller, the IDs written with USERNAME, each judged by its file, what the
// instrument received and the exit code.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "formats/igc_reader.h"
#include "formats/igc_security.h"
#include "sim/flymaster_encode.h"
#include "sim/flymaster_sim.h"
#include "support/files.h"
#include "support/notify_receiver.h"
#include "support/temp_folder.h"
#include "ui_test_env.h"

namespace kestrix {
namespace {

namespace fs = std::filesystem;
using sim::Bytes;
using sim::FlymasterSim;
using sim::FlymasterSimFault;
using sim::FlymasterSimScript;
using sim::FlymasterSimStage;
using uitest::run_program;

constexpr uint32_t kSince2000 = 315619200;
constexpr uint32_t kJuly14 = 742645800;  // 2023-07-14 10:30:00 in seconds since 2000

FlymasterSimScript instrument_with_flights() {
  FlymasterSimScript script;
  script.firmware = "2.03h";
  script.tracks.resize(2);
  for (int t = 0; t < 2; ++t) {
    uint32_t start = kJuly14 + 3600u * t;
    script.tracks[t].start = start + kSince2000;
    script.tracks[t].duration = 120;
    sim::FlymasterMemory memory;
    memory.add(sim::flymaster_f4_pilot_name("Sim Pilot", false));
    for (int i = 0; i < 120; ++i) {
      if (i % 50 == 0) {
        memory.add(
            sim::flymaster_f4_key_fix(false, true, 2760000 + i, 480000, 1500, 9000, start + i));
      } else {
        memory.add(sim::flymaster_f4_delta(false, true, {1, -1, 1, 0, 1}));
      }
    }
    std::array<uint8_t, 32> signature{};
    for (int i = 0; i < 32; ++i) signature[i] = static_cast<uint8_t>(0xA0 + i);
    script.tracks[t].log = memory.format4_log(0xB302, signature);
  }
  return script;
}

class FlymasterProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "logs");
    fs::create_directories(dir_ / "config");
  }
  int run(const std::vector<std::string>& arguments) {
    return run_program(arguments, (dir_ / "config").string(), 60);
  }
  std::vector<std::string> texts(test::NotifyReceiver& receiver) {
    std::vector<std::string> out;
    for (const auto& message : receiver.drain(200)) out.push_back(message.text);
    return out;
  }
  std::string sent(const FlymasterSim& instrument, const std::string& prefix) {
    for (const std::string& line : instrument.lines()) {
      if (line.rfind(prefix, 0) == 0) return line;
    }
    return {};
  }

  test::ScopedNotifyFolder notify_folder_;
  kestrix::testing::ScopedTempFolder folder_;
  fs::path dir_ = folder_.dir();
};

TEST_F(FlymasterProgramTest, IgcLogOfTheChosenFlight) {
  FlymasterSim instrument(instrument_with_flights());
  test::NotifyReceiver caller("Scorer");
  const int code = run({"/GPS=FLYMASTER", "/COM=" + instrument.port_path(),
                        "/IGC_LOG=" + (dir_ / "logs").string() + "/", "/TRACK=1", "/NOTIFY=Scorer",
                        "/WIN=0", "/EXIT"});
  EXPECT_EQ(code, 0);
  if (code != 0) {
    for (const std::string& line : instrument.lines()) std::cerr << "host: " << line << "\n";
    for (const std::string& text : texts(caller)) std::cerr << "caller: " << text << "\n";
  }
  EXPECT_EQ(sent(instrument, "$PFMDNL,23"), "$PFMDNL,230714113000,4");
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir_ / "logs")) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u);
  const std::string igc = kestrix::testing::read_whole_file(files[0]);
  // The command line writes the flight through the IGC writer: straight from
  // an instrument in this run, it carries the program's security record.
  EXPECT_EQ(igc_verify_text(igc), IgcVerifyResult::kPassed);
  TrackLog points;
  std::string serial, maker, error;
  EXPECT_EQ(igc_read_buffer(igc.data(), igc.size(), points, serial, maker, error), 120) << error;
  if (std::system("gpsbabel -V >/dev/null 2>&1") == 0) {
    std::string command = "gpsbabel -t -i igc -f " + files[0].string() + " -o unicsv -F " +
                          (dir_ / "out.csv").string() + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string csv = kestrix::testing::read_whole_file(dir_ / "out.csv");
    EXPECT_NE(csv.find("46.000000,-8.000000,988.0,2023/07/14,11:30:00"), std::string::npos)
        << csv.substr(0, 300);
  }
  const auto got = texts(caller);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front(), "Transfer started");
  EXPECT_EQ(got.back(), "Transfer completed");
}

TEST_F(FlymasterProgramTest, FlightListToAFile) {
  FlymasterSim instrument(instrument_with_flights());
  const fs::path list = dir_ / "flights.txt";
  const int code = run({"/GPS=FLYMASTER", "/COM=" + instrument.port_path(), "/FLIGHTLIST",
                        "/NOTIFY=" + list.string(), "/WIN=0", "/EXIT"});
  EXPECT_EQ(code, 0);
  EXPECT_EQ(kestrix::testing::read_whole_file(list),
            "Flightlist:\r\n2023.07.14,10:30:00,0:02:00\r\n2023.07.14,11:30:00,0:02:00\r\n");

  // To the caller's window.
  test::NotifyReceiver caller("Scorer");
  EXPECT_EQ(run({"/GPS=FLYMASTER", "/COM=" + instrument.port_path(), "/FLIGHTLIST",
                 "/NOTIFY=Scorer", "/WIN=0", "/EXIT"}),
            0);
  const auto got = texts(caller);
  bool listed = false;
  for (const std::string& text : got) {
    listed |= text.rfind("Flightlist:", 0) == 0 &&
              text.find("2023.07.14,11:30:00,0:02:00") != std::string::npos;
  }
  EXPECT_TRUE(listed);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), "Transfer completed");
}

TEST_F(FlymasterProgramTest, UsernameWaitsForTheWriteAndReportsIt) {
  FlymasterSimScript script;
  script.new_protocol = false;
  script.model = "B1NAV";
  FlymasterSim instrument(script);
  test::NotifyReceiver caller("Scorer");
  int code = run({"/GPS=FLYMASTEROLD", "/COM=" + instrument.port_path(), "/USERNAME=Ann, Pilot",
                  "/COMPID=42", "/CIVLID=1234", "/TIMEOUT=2", "/NOTIFY=Scorer", "/WIN=0", "/EXIT"});
  EXPECT_EQ(code, 0);
  const std::string ids = sent(instrument, "$PFMIDS");
  EXPECT_EQ(ids.substr(0, ids.find('*')), "$PFMIDS,42,1234,Ann  Pilot");
  auto got = texts(caller);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), "Transfer completed");

  // Nobody answers: the IDs were not written, and the caller learns it.
  instrument.set_fault(FlymasterSimStage::kIdentity, FlymasterSimFault::kSilence);
  code = run({"/GPS=FLYMASTEROLD", "/COM=" + instrument.port_path(), "/USERNAME=Ann", "/TIMEOUT=2",
              "/NOTIFY=Scorer", "/WIN=0", "/EXIT"});
  EXPECT_EQ(code, 1);
  got = texts(caller);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), "Transfer completed (error)");
}

}  // namespace
}  // namespace kestrix
