// The program itself, driven as scoring software drives it: one unattended
// action against a simulated receiver on a pseudo-terminal, followed through
// the notify socket, judged by the output file and the exit code.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "formats/igc_security.h"
#include "formats/mapsource.h"
#include "formats/ozi_track.h"
#include "sim/garmin_sim.h"
#include "support/files.h"
#include "support/notify_receiver.h"
#include "support/temp_folder.h"
#include "ui_test_env.h"

namespace kestrix {
namespace {

namespace fs = std::filesystem;
using sim::GarminSim;
using sim::GarminSimFault;
using sim::GarminSimScript;
using uitest::run_program;

constexpr uint32_t kFirstFix = 930906303;  // 2019-07-01 09:05:03 UTC

GarminSimScript receiver_with_a_flight() {
  GarminSimScript script;
  script.protocol_array = {{'P', 0},   {'L', 1},   {'A', 10},  {'A', 100},
                           {'D', 108}, {'A', 301}, {'D', 310}, {'D', 301}};
  script.track.push_back(sim::garmin_sim_trk_header("ACTIVE LOG"));
  for (int i = 0; i < 30; ++i) {
    sim::GarminSimTrackPoint p;
    p.latitude = 542900000 + i * 2000;
    p.longitude = 72800000 + i * 1500;
    p.time = kFirstFix + i;
    p.altitude = 1500.0f + i;
    p.new_track = i == 0;
    script.track.push_back(sim::garmin_sim_trk_data(p, 301));
  }
  return script;
}

using kestrix::testing::read_whole_file;

class ProgramCommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "logs");
    fs::create_directories(dir_ / "config");
  }

  std::vector<std::string> texts(test::NotifyReceiver& receiver) {
    std::vector<std::string> out;
    for (const auto& message : receiver.drain(200)) out.push_back(message.text);
    return out;
  }
  int run(const std::vector<std::string>& arguments) {
    return run_program(arguments, (dir_ / "config").string());
  }

  test::ScopedNotifyFolder notify_folder_;
  kestrix::testing::ScopedTempFolder folder_;
  fs::path dir_ = folder_.dir();
};

TEST_F(ProgramCommandLineTest, IgcLogIntoAFolder) {
  GarminSim receiver(receiver_with_a_flight());
  test::NotifyReceiver caller("Scorer");
  const int code = run({"/GPS=GARMIN", "/COM=" + receiver.port_path(),
                        "/IGC_LOG=" + (dir_ / "logs").string() + "/", "/NOTIFY=Scorer",
                        "/SESSION=42", "/WIN=0", "/EXIT"});
  EXPECT_EQ(code, 0);
  const fs::path file = dir_ / "logs" / "2019-07-01-xks-000-01.igc";
  ASSERT_TRUE(fs::exists(file));
  const std::string igc = read_whole_file(file);
  // Straight from an instrument in this run: it carries our security record.
  EXPECT_EQ(igc_verify_text(igc), IgcVerifyResult::kPassed);
  EXPECT_NE(igc.find("B090503"), std::string::npos);

  const auto messages = caller.drain(200);
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages.front().text, "Transfer started");
  EXPECT_EQ(messages.back().text, "Transfer completed");
  for (const auto& m : messages) EXPECT_EQ(m.tag, 42u) << m.text;
}

TEST_F(ProgramCommandLineTest, KmlPltAndMpsLogs) {
  struct Case {
    const char* key;
    const char* name;
  } cases[] = {
      {"/KML_LOG=", "t-$date.kml"}, {"/OZI_LOG=", "t-$date.plt"}, {"/MPS_LOG=", "t-$date.mps"}};
  for (const Case& c : cases) {
    GarminSim receiver(receiver_with_a_flight());
    test::NotifyReceiver caller("Scorer");
    const int code =
        run({"/GPS=GARMIN", "/COM=" + receiver.port_path(),
             c.key + (dir_ / "logs" / c.name).string(), "/NOTIFY=Scorer", "/WIN=0", "/EXIT"});
    EXPECT_EQ(code, 0) << c.key;
    std::string name = c.name;
    name.replace(name.find("$date"), 5, "20190701");
    const std::string bytes = read_whole_file(dir_ / "logs" / name);
    ASSERT_FALSE(bytes.empty()) << name;
    TrackLog back;
    int32_t s = 0, u = 0;
    if (name.ends_with(".plt")) {
      EXPECT_EQ(ozi_read_track(nullptr, bytes, back, s, u), 30);
    } else if (name.ends_with(".mps")) {
      EXPECT_EQ(mapsource_read_track(nullptr, bytes, back, s, u), 30);
    } else {
      EXPECT_NE(bytes.find("<Document>"), std::string::npos);
    }
    const auto got = texts(caller);
    ASSERT_FALSE(got.empty()) << c.key;
    EXPECT_EQ(got.front(), "Transfer started") << c.key;
    EXPECT_EQ(got.back(), "Transfer completed") << c.key;
  }
}

TEST_F(ProgramCommandLineTest, ASilentInstrumentFailsTheRun) {
  GarminSim receiver(receiver_with_a_flight());
  receiver.set_fault(GarminSimFault::kSilence, 1);
  test::NotifyReceiver caller("Scorer");
  const int code = run({"/GPS=GARMIN", "/COM=" + receiver.port_path(),
                        "/IGC_LOG=" + (dir_ / "logs").string() + "/", "/NOTIFY=Scorer",
                        "/TIMEOUT=2", "/WIN=0", "/EXIT"});
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(fs::is_empty(dir_ / "logs"));
  const auto got = texts(caller);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), "Transfer completed (error)");
}

TEST_F(ProgramCommandLineTest, AnExistingFileIsLeftUntouchedWithAHiddenWindow) {
  const fs::path target = dir_ / "logs" / "t.kml";
  std::ofstream(target) << "the organiser's file";
  GarminSim receiver(receiver_with_a_flight());
  test::NotifyReceiver caller("Scorer");
  const int code = run({"/GPS=GARMIN", "/COM=" + receiver.port_path(),
                        "/KML_LOG=" + target.string(), "/NOTIFY=Scorer", "/WIN=0", "/EXIT"});
  EXPECT_EQ(read_whole_file(target), "the organiser's file");
  // Nothing was saved, so the run does not report a success.
  EXPECT_EQ(code, 1);
  const auto got = texts(caller);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), "Transfer completed (error)");
}

TEST_F(ProgramCommandLineTest, ABadCommandLineEndsAtOnce) {
  // The hidden window is asked for first, so the error shows no box.
  EXPECT_EQ(run({"/WIN=0", "/GPS=NOSUCH", "/EXIT"}), 0);
  EXPECT_EQ(run({"/EXIT"}), 0);
  // Asked for after the error, the hidden window comes too late for the box;
  // on a machine without a display nobody could close it, so it is not waited for.
  EXPECT_EQ(run({"/GPS=NOSUCH", "/WIN=0", "/EXIT"}), 0);
}

// WR_CTR: every airspace of the file goes up as a track log named after it.
TEST_F(ProgramCommandLineTest, AirspacesToTheGarminReceiver) {
  GarminSim receiver(receiver_with_a_flight());
  test::NotifyReceiver caller("Scorer");
  const fs::path file = dir_ / "airspaces.txt";
  kestrix::testing::write_whole_file(file,
                                     "AC C\nAN FIRST CTR\nAL GND\nAH 3000ft\nDP 47N 8E\n"
                                     "DP 47.1N 8E\nDP 47.1N 8.1E\n"
                                     "AC D\nAN SECOND\nAL GND\nAH FL100\nV X=46N 7E\nDC 2km\n");
  EXPECT_EQ(run({"/GPS=GARMIN", "/COM=" + receiver.port_path(), "/WR_CTR=" + file.string(),
                 "/NOTIFY=Scorer", "/WIN=0", "/EXIT"}),
            0);
  std::vector<std::string> names;
  size_t points = 0;
  for (const sim::GarminSimPacket& p : receiver.host_data_packets()) {
    if (p.id == 99) names.emplace_back(p.data.begin() + 2, p.data.end() - 1);
    points += p.id == 34;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"FIRST CTR", "SECOND"}));
  // The triangle closed (4) and the 2 km circle (32 vertices).
  EXPECT_EQ(points, 4u + 32u);
  const std::vector<std::string> told = texts(caller);
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.front(), "Transfer started");
  EXPECT_EQ(told.back(), "Transfer completed");
}

TEST_F(ProgramCommandLineTest, AirspaceFileThatCannotBeSentFailsTheRun) {
  GarminSim receiver(receiver_with_a_flight());
  const fs::path bad = dir_ / "bad.txt";
  kestrix::testing::write_whole_file(bad, "AN A\nDP 47N 8E\nXX junk\n");
  EXPECT_EQ(run({"/GPS=GARMIN", "/COM=" + receiver.port_path(), "/WR_CTR=" + bad.string(), "/WIN=0",
                 "/EXIT"}),
            1);
  EXPECT_EQ(run({"/GPS=GARMIN", "/COM=" + receiver.port_path(),
                 "/WR_CTR=" + (dir_ / "missing.txt").string(), "/WIN=0", "/EXIT"}),
            1);
  const fs::path empty = dir_ / "none.txt";
  kestrix::testing::write_whole_file(empty, "* no airspace here\n");
  EXPECT_EQ(run({"/GPS=GARMIN", "/COM=" + receiver.port_path(), "/WR_CTR=" + empty.string(),
                 "/WIN=0", "/EXIT"}),
            1);
  EXPECT_TRUE(receiver.host_data_packets().empty());
}

}  // namespace
}  // namespace kestrix
