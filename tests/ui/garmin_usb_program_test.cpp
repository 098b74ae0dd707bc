// The program itself against the simulated Garmin USB receiver: the
// system's libusb-1.0 is replaced, through the library path, by a stand-in
// that serves the simulator (tests/standin/libusb_standin.cpp), so the
// program's own libusb binding, the USB driver, the command line and the
// savers run as they do with a receiver on the desk.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/igc_reader.h"
#include "sim/garmin_usb_sim.h"
#include "support/files.h"
#include "support/notify_receiver.h"
#include "support/temp_folder.h"
#include "ui_test_env.h"

namespace kestrix {
namespace {

namespace fs = std::filesystem;
using sim::GarminUsbSim;
using sim::GarminUsbSimFault;
using sim::GarminUsbSimPacket;
using sim::GarminUsbSimScript;

constexpr uint32_t kFirstFix = 930906303;  // 2019-07-01 09:05:03 UTC

GarminUsbSimScript receiver_with_a_flight() {
  GarminUsbSimScript script;
  script.track.push_back(sim::garmin_sim_trk_header("ACTIVE LOG"));
  for (int i = 0; i < 30; ++i) {
    sim::GarminSimTrackPoint p;
    p.latitude = 542900000 + i * 2000;
    p.longitude = 72800000 + i * 1500;
    p.time = kFirstFix + i;
    script.track.push_back(sim::garmin_sim_trk_data(p, 301));
  }
  for (const char* id : {"CIVL99", "HOME", "TP01"}) {
    script.waypoints.push_back(sim::garmin_sim_wpt_d108(id));
  }
  return script;
}

// Points the program's libusb at the simulator for one scope.
class ScopedStandIn {
 public:
  ScopedStandIn(const GarminUsbSimScript& script, GarminUsbSimFault fault, int at,
                const std::string& path)
      : path_(path) {
    EXPECT_TRUE(GarminUsbSim::save_script(path_, script, fault, at));
    setenv("LD_LIBRARY_PATH", KESTRIX_LIBUSB_STANDIN_DIR, 1);
    setenv("KESTRIX_GARMIN_USB_SIM", path_.c_str(), 1);
  }
  ~ScopedStandIn() {
    unsetenv("LD_LIBRARY_PATH");
    unsetenv("KESTRIX_GARMIN_USB_SIM");
  }
  // What the program wrote to the receiver.
  std::vector<GarminUsbSimPacket> host_packets() const {
    std::vector<GarminUsbSimPacket> packets;
    std::vector<size_t> writes;
    GarminUsbSim::load_record(path_ + ".record", packets, writes);
    return packets;
  }

 private:
  std::string path_;
};

class GarminUsbProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(temp_.file("logs")); }
  int run(const std::vector<std::string>& arguments) {
    return uitest::run_program(arguments, temp_.file("config"), 60);
  }
  std::vector<std::string> texts(test::NotifyReceiver& caller) {
    std::vector<std::string> out;
    for (const auto& message : caller.drain(200)) out.push_back(message.text);
    return out;
  }
  testing::ScopedTempFolder temp_;
  test::ScopedNotifyFolder notify_folder_;
};

TEST_F(GarminUsbProgramTest, TrackSavedAsIgcReadsBackInBothReaders) {
  ScopedStandIn stand_in(receiver_with_a_flight(), GarminUsbSimFault::kNone, 0,
                         temp_.file("receiver.script"));
  test::NotifyReceiver caller("Scorer");
  const int code = run({"/GPS=GARMIN", "/USB", "/IGC_LOG=" + temp_.file("logs") + "/",
                        "/NOTIFY=Scorer", "/WIN=0", "/EXIT"});
  const auto said = texts(caller);
  ASSERT_EQ(code, 0) << ::testing::PrintToString(said);
  std::vector<fs::path> written;
  for (const auto& entry : fs::directory_iterator(temp_.file("logs"))) {
    written.push_back(entry.path());
  }
  ASSERT_EQ(written.size(), 1u);
  const std::string igc = testing::read_whole_file(written[0]);
  TrackLog saved;
  std::string serial, maker, error;
  ASSERT_EQ(igc_read_buffer(igc.data(), igc.size(), saved, serial, maker, error), 30) << error;
  EXPECT_NE(igc.find("B090503"), std::string::npos);
  if (std::system("gpsbabel -V >/dev/null 2>&1") == 0) {
    const std::string csv = temp_.file("babel.csv");
    const std::string command = "gpsbabel -t -i igc -f '" + written[0].string() +
                                "' -o unicsv -F '" + csv + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string rows = testing::read_whole_file(csv);
    size_t lines = 0;
    for (char c : rows) lines += c == '\n';
    EXPECT_EQ(lines, 31u);  // and the heading
  }
  ASSERT_GE(said.size(), 2u);
  EXPECT_EQ(said.front(), "Transfer started");
  EXPECT_EQ(said.back(), "Transfer completed");
  // The session, the product request and the track command, nothing else.
  const auto sent = stand_in.host_packets();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], (GarminUsbSimPacket{0, 5, {}}));
  EXPECT_EQ(sent[2], (GarminUsbSimPacket{20, 10, {6, 0}}));
}

// WR_CTR on USB: every airspace of the file goes up as a track log named
// after it, without Acks.
TEST_F(GarminUsbProgramTest, AirspacesToTheUsbReceiver) {
  ScopedStandIn stand_in(receiver_with_a_flight(), GarminUsbSimFault::kNone, 0,
                         temp_.file("receiver.script"));
  test::NotifyReceiver caller("Scorer");
  const std::string file = temp_.file("airspaces.txt");
  testing::write_whole_file(file,
                            "AC C\nAN FIRST CTR\nAL GND\nAH 3000ft\nDP 47N 8E\n"
                            "DP 47.1N 8E\nDP 47.1N 8.1E\n"
                            "AC D\nAN SECOND\nAL GND\nAH FL100\nV X=46N 7E\nDC 2km\n");
  EXPECT_EQ(run({"/GPS=GARMIN", "/USB", "/WR_CTR=" + file, "/NOTIFY=Scorer", "/WIN=0", "/EXIT"}),
            0);
  std::vector<std::string> names;
  size_t points = 0;
  for (const GarminUsbSimPacket& p : stand_in.host_packets()) {
    if (p.type == 20 && p.id == 99) names.emplace_back(p.data.begin() + 2, p.data.end() - 1);
    points += p.type == 20 && p.id == 34;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"FIRST CTR", "SECOND"}));
  EXPECT_EQ(points, 4u + 32u);  // the closed triangle and the 2 km circle
  const auto said = texts(caller);
  ASSERT_FALSE(said.empty());
  EXPECT_EQ(said.front(), "Transfer started");
  EXPECT_EQ(said.back(), "Transfer completed");
}

TEST_F(GarminUsbProgramTest, AReceiverThatFallsSilentFailsTheRunAndWritesNothing) {
  // Silent after the tenth track point.
  ScopedStandIn stand_in(receiver_with_a_flight(), GarminUsbSimFault::kSilence, 16,
                         temp_.file("receiver.script"));
  test::NotifyReceiver caller("Scorer");
  EXPECT_EQ(run({"/GPS=GARMIN", "/USB", "/IGC_LOG=" + temp_.file("logs") + "/", "/NOTIFY=Scorer",
                 "/WIN=0", "/EXIT"}),
            1);
  EXPECT_TRUE(fs::is_empty(temp_.file("logs")));
  const auto said = texts(caller);
  ASSERT_FALSE(said.empty());
  EXPECT_EQ(said.back(), "Transfer completed (error)");
}

TEST_F(GarminUsbProgramTest, ALibusbThatCannotStartEndsTheRunWithAMessage) {
  // The stand-in without its script fails libusb_init, as a library that
  // cannot start does.
  setenv("KESTRIX_GARMIN_USB_SIM", "/nonexistent/script", 1);
  setenv("LD_LIBRARY_PATH", KESTRIX_LIBUSB_STANDIN_DIR, 1);
  test::NotifyReceiver caller("Scorer");
  EXPECT_EQ(run({"/GPS=GARMIN", "/USB", "/IGC_LOG=" + temp_.file("logs") + "/", "/NOTIFY=Scorer",
                 "/TIMEOUT=1", "/WIN=0", "/EXIT"}),
            1);
  unsetenv("KESTRIX_GARMIN_USB_SIM");
  unsetenv("LD_LIBRARY_PATH");
  EXPECT_TRUE(fs::is_empty(temp_.file("logs")));
  const auto said = texts(caller);
  ASSERT_FALSE(said.empty());
  EXPECT_EQ(said.back(), "Transfer completed (error)");
}

}  // namespace
}  // namespace kestrix
