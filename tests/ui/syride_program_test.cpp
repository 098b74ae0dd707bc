// The program itself against the simulated Syride instrument: the system's
// HID library is replaced, through the library path, by a stand-in that
// serves the simulator's state file (tests/standin/hidapi_standin.cpp), so
// the real HID backend, the driver, the command line and the savers run as
// they do with an instrument on the desk.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "formats/igc_reader.h"
#include "sim/syride_sim.h"
#include "support/files.h"
#include "support/notify_receiver.h"
#include "support/temp_folder.h"
#include "ui_test_env.h"

namespace kestrix {
namespace {

namespace fs = std::filesystem;
using sim::SyrideSim;
using sim::SyrideSimFault;

constexpr uint32_t kUnixStart = 1649326800;  // 2022-04-07 10:20:00 UTC

std::string fixture(const std::string& relative) {
  return testing::read_whole_file(fs::path(KESTRIX_FIXTURES_DIR) / relative);
}

// Points the program's HID library at the simulator for one scope.
class ScopedStandIn {
 public:
  ScopedStandIn(const SyrideSim& instrument, const std::string& state) : state_(state) {
    EXPECT_TRUE(instrument.save_state(state_));
    setenv("LD_LIBRARY_PATH", KESTRIX_HIDAPI_STANDIN_DIR, 1);
    setenv("KESTRIX_SYRIDE_SIM_STATE", state_.c_str(), 1);
  }
  ~ScopedStandIn() {
    unsetenv("LD_LIBRARY_PATH");
    unsetenv("KESTRIX_SYRIDE_SIM_STATE");
  }
  // The instrument as the program left it.
  std::unique_ptr<SyrideSim> after() const {
    auto instrument = std::make_unique<SyrideSim>(SYRIDE_SYS_NAV);
    EXPECT_TRUE(instrument->load_state(state_));
    return instrument;
  }

 private:
  std::string state_;
};

std::unique_ptr<SyrideSim> evolution_with_a_flight() {
  auto made = std::make_unique<SyrideSim>(SYRIDE_SYS_EVOLUTION);
  SyrideSim& instrument = *made;
  instrument.version_major = 2;
  instrument.version_minor = 40;
  instrument.serial_number = 4711;
  const std::string container = fixture("fastlz/xctrack-2022-04-07.igc.level2.6pk");
  instrument.write_memory(
      syride_evolution_flight_address(2),
      std::span(reinterpret_cast<const uint8_t*>(container.data()), container.size()));
  instrument.add_flight_entry(kUnixStart, 2, 500, static_cast<uint32_t>(container.size()));
  return made;
}

class SyrideProgramTest : public ::testing::Test {
 protected:
  int run(const std::vector<std::string>& arguments) {
    return uitest::run_program(arguments, temp_.file("config"), 60);
  }
  testing::ScopedTempFolder temp_;
  test::ScopedNotifyFolder notify_folder_;
};

TEST_F(SyrideProgramTest, AContainerFlightSavedAsIgcReadsBackInBothReaders) {
  const auto instrument = evolution_with_a_flight();
  ScopedStandIn stand_in(*instrument, temp_.file("instrument.state"));
  fs::create_directories(temp_.file("logs"));
  test::NotifyReceiver caller("Scorer");
  const int code = run({"/GPS=SYRIDE", "/TRACK=0", "/IGC_LOG=" + temp_.file("logs") + "/",
                        "/NOTIFY=Scorer", "/WIN=0", "/EXIT"});
  const auto messages = caller.drain(200);
  std::string said;
  for (const auto& message : messages) said += message.text + "|";
  ASSERT_EQ(code, 0) << said;
  std::vector<fs::path> written;
  for (const auto& entry : fs::directory_iterator(temp_.file("logs")))
    written.push_back(entry.path());
  ASSERT_EQ(written.size(), 1u);
  const std::string igc = testing::read_whole_file(written[0]);

  // Our reader sees the flight the instrument holds.
  const std::string original = fixture("igc/xctrack-2022-04-07.igc");
  TrackLog expected, saved;
  std::string serial, maker, error;
  ASSERT_GT(igc_read_buffer(original.data(), original.size(), expected, serial, maker, error), 0);
  ASSERT_EQ(igc_read_buffer(igc.data(), igc.size(), saved, serial, maker, error),
            static_cast<int>(expected.size()))
      << error;
  EXPECT_EQ(saved.front().position, expected.front().position);
  EXPECT_EQ(saved.back().time.seconds, expected.back().time.seconds);

  // So does gpsbabel's IGC reader.
  if (std::system("gpsbabel -V >/dev/null 2>&1") == 0) {
    const std::string csv = temp_.file("babel.csv");
    const std::string command = "gpsbabel -t -i igc -f '" + written[0].string() +
                                "' -o unicsv -F '" + csv + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string rows = testing::read_whole_file(csv);
    size_t lines = 0;
    for (char c : rows) lines += c == '\n';
    EXPECT_EQ(lines, expected.size() + 1);  // and the heading
  }

  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages.front().text, "Transfer started");
  EXPECT_EQ(messages.back().text, "Transfer completed");
}

TEST_F(SyrideProgramTest, FlightListToTheCallersSocket) {
  const auto instrument = evolution_with_a_flight();
  instrument->add_flight_entry(kUnixStart + 86400, 3, 3600, 1000);
  ScopedStandIn stand_in(*instrument, temp_.file("instrument.state"));
  test::NotifyReceiver caller("Scorer");
  ASSERT_EQ(run({"/GPS=SYRIDE", "/FLIGHTLIST", "/NOTIFY=Scorer", "/WIN=0", "/EXIT"}), 0);
  std::string texts;
  for (const auto& message : caller.drain(200)) texts += message.text + "|";
  EXPECT_NE(texts.find("Flightlist:\n2022.04.07,10:20:00,0:08:20\n2022.04.08,10:20:00,1:00:00\n"),
            std::string::npos)
      << texts;
  // Nothing but the list was read.
  EXPECT_EQ(stand_in.after()->requests_of(SYRIDE_CMD_FLIGHT_ENTRY), 2);
}

TEST_F(SyrideProgramTest, AnInstrumentThatFallsSilentFailsTheRunAndWritesNothing) {
  const auto instrument = evolution_with_a_flight();
  instrument->set_fault(SyrideSimFault::kBadChecksum, 12);
  ScopedStandIn stand_in(*instrument, temp_.file("instrument.state"));
  fs::create_directories(temp_.file("logs"));
  test::NotifyReceiver caller("Scorer");
  EXPECT_EQ(run({"/GPS=SYRIDE", "/TRACK=0", "/IGC_LOG=" + temp_.file("logs") + "/",
                 "/NOTIFY=Scorer", "/WIN=0", "/EXIT"}),
            1);
  EXPECT_TRUE(fs::is_empty(temp_.file("logs")));
  const auto messages = caller.drain(200);
  ASSERT_FALSE(messages.empty());
  EXPECT_NE(messages.back().text, "Transfer completed");
}

}  // namespace
}  // namespace kestrix
