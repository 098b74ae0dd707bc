// The program itself against the simulated Magellan receiver, driven as
// scoring software drives it: the track saved as IGC, the waypoints read
// into a file and sent back, a silent receiver, each judged by its file,
// what the receiver received and the exit code.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "formats/igc_reader.h"
#include "sim/magellan_sim.h"
#include "support/files.h"
#include "support/notify_receiver.h"
#include "support/temp_folder.h"
#include "ui_test_env.h"

namespace kestrix {
namespace {

namespace fs = std::filesystem;
using sim::MagellanSim;
using sim::MagellanSimFault;
using sim::MagellanSimScript;
using sim::MagellanSimStage;
using uitest::run_program;

// Builds a track of 30 fixes, one second apart, and two waypoints. Fix 0 is 4551.100 N, 1200 m at
// 10:15:10, and fix 29 is 4551.129 N, 1229 m at 10:15:39. The seconds are printed as 10 + i, so
// more than 50 fixes would run past 59 and give invalid times.
MagellanSimScript receiver() {
  MagellanSimScript script;
  for (int i = 0; i < 30; ++i) {
    char body[120];
    std::snprintf(body, sizeof body, "PMGNTRK,4551.%03d,N,00611.103,E,%05d,M,1015%02d,A,,150619",
                  100 + i, 1200 + i, 10 + i);
    script.track_bodies.push_back(body);
  }
  // One waypoint lies north and east, the other south and west, so both signs of latitude and
  // longitude pass through the file and back.
  script.waypoint_bodies = {"PMGNWPL,4551.432,N,00611.103,E,0950,M,LAUNCH,Take off",
                            "PMGNWPL,3330.000,S,07015.000,W,0620,M,TP01,Turn"};
  return script;
}

class MagellanProgramTest : public ::testing::Test {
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
  // Keep folder_ before dir_: dir_ is initialised from it, in declaration order.
  kestrix::testing::ScopedTempFolder folder_;
  fs::path dir_ = folder_.dir();
};

TEST_F(MagellanProgramTest, TrackSavedAsIgc) {
  MagellanSim instrument(receiver());
  const int code =
      run({"/GPS=MAGELLAN", "/COM=" + instrument.port_path(),
           "/IGC_LOG=" + (dir_ / "logs").string() + "/", "/TIMEOUT=2", "/WIN=0", "/EXIT"});
  EXPECT_EQ(code, 0);
  const auto files = logs();
  // An assertion that stops the test, because files[0] is read next.
  ASSERT_EQ(files.size(), 1u);
  const std::string igc = kestrix::testing::read_whole_file(files[0]);
  TrackLog points;
  std::string serial, maker, error;
  EXPECT_EQ(igc_read_buffer(igc.data(), igc.size(), points, serial, maker, error), 30) << error;
  // gpsbabel serves as a second, independent reader of the IGC file. Where it is not installed the
  // command fails and this part is skipped, leaving the check above to stand alone.
  if (std::system("gpsbabel -V >/dev/null 2>&1") == 0) {
    const std::string command = "gpsbabel -t -i igc -f " + files[0].string() + " -o unicsv -F " +
                                (dir_ / "out.csv").string() + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string csv = kestrix::testing::read_whole_file(dir_ / "out.csv");
    // 45 deg 51.100 min N, 6 deg 11.103 min E, 1200 m at 10:15:10 UTC.
    EXPECT_NE(csv.find("45.851667,6.185050,1200.0,2019/06/15,10:15:10"), std::string::npos)
        << csv.substr(0, 300);
  }
}

TEST_F(MagellanProgramTest, ASilentReceiverEndsWithExitCode1AndNoFile) {
  MagellanSim instrument(receiver());
  // Only the track stage is told to stay silent, and this must be set before the program starts.
  instrument.set_fault(MagellanSimStage::kTrack, MagellanSimFault::kSilence);
  // Declared before the receiver, so that it is destroyed after it and the folder outlives its
  // user.
  test::ScopedNotifyFolder notify_folder;
  test::NotifyReceiver caller("Scorer");
  const int code = run({"/GPS=MAGELLAN", "/COM=" + instrument.port_path(),
                        "/IGC_LOG=" + (dir_ / "logs").string() + "/", "/TIMEOUT=2",
                        "/NOTIFY=Scorer", "/WIN=0", "/EXIT"});
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(logs().empty());
  // The program has ended by now, so its closing message has been sent. Only the last message is
  // compared, as others may come before it.
  const auto messages = caller.drain(200);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back().text, "Transfer completed (error)");
}

TEST_F(MagellanProgramTest, WaypointsReadAndSentBack) {
  MagellanSim instrument(receiver());
  const std::string file = (dir_ / "points.wpt").string();
  EXPECT_EQ(run({"/GPS=MAGELLAN", "/COM=" + instrument.port_path(), "/RD_WPT=" + file, "/TIMEOUT=2",
                 "/WIN=0", "/EXIT"}),
            0);
  ASSERT_TRUE(fs::exists(file));
  // Forgets what the download sent, so that the lines counted below come from the upload alone.
  instrument.clear_record();
  EXPECT_EQ(run({"/GPS=MAGELLAN", "/COM=" + instrument.port_path(), "/WR_WPT=" + file, "/TIMEOUT=2",
                 "/WIN=0", "/EXIT"}),
            0);
  // The closing line is waited for before the record is read, so waypoints still on their way are
  // not missed.
  EXPECT_TRUE(instrument.wait_line("$PMGNCMD,END"));
  int uploaded = 0;
  for (const std::string& line : instrument.lines()) {
    // rfind with position 0 tests for a prefix. The comparison ends at the comma after the name,
    // so the waypoint's comment and whatever follows it are left open.
    if (line.rfind("$PMGNWPL,3330.000,S,07015.000,W,0620,M,TP01,", 0) == 0) ++uploaded;
    if (line.rfind("$PMGNWPL,4551.432,N,00611.103,E,0950,M,LAUNCH,", 0) == 0) ++uploaded;
  }
  EXPECT_EQ(uploaded, 2);

  // Nobody answers the upload's version request.
  instrument.set_fault(MagellanSimStage::kVersion, MagellanSimFault::kSilence);
  // The same file and port gave 0 a moment ago, so the exit code 1 comes from the unanswered
  // version request.
  EXPECT_EQ(run({"/GPS=MAGELLAN", "/COM=" + instrument.port_path(), "/WR_WPT=" + file, "/TIMEOUT=2",
                 "/WIN=0", "/EXIT"}),
            1);
}

}  // namespace
}  // namespace kestrix
