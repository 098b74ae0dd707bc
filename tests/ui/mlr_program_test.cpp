// The program itself against the simulated MLR instrument, driven as
// scoring software drives it: a track saved as IGC, waypoints read (the
// listening download and the binary one) and written, and a silent
// instrument failing the run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "formats/igc_reader.h"
#include "formats/waypoint_files.h"
#include "sim/mlr_sim.h"
#include "support/files.h"
#include "support/notify_receiver.h"
#include "support/temp_folder.h"
#include "ui_test_env.h"

namespace kestrix {
namespace {

namespace fs = std::filesystem;
using sim::MlrSim;
using sim::MlrSimFault;
using sim::MlrSimScript;
using uitest::run_program;

// Each test starts a simulated instrument, puts its port path on the program's command line, and
// judges the run by its exit code and by what it left behind: files in a temporary folder or the
// lines the instrument received. The instrument must exist before run() is called, since the
// arguments need its port path, and it must outlive the run. Downloaded files are parsed back with
// the project's own readers, so the checks compare points and waypoint ids and not raw bytes.
WaypointArray decode(const std::string& bytes) {
  WaypointArray out;
  WaypointReadError error;
  // EXPECT and not ASSERT, because ASSERT needs a void function. After a failure the caller still
  // gets an array, perhaps an empty one, so callers check its size before indexing.
  EXPECT_GT(waypoint_file_decode(bytes, out, {}, error), 0) << error.text;
  return out;
}

class MlrProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "logs");
    fs::create_directories(dir_ / "config");
  }
  int run(const std::vector<std::string>& arguments) {
    // The last argument is the time limit for the run in seconds.
    return run_program(arguments, (dir_ / "config").string(), 60);
  }
  std::string file(const std::string& name) const { return (dir_ / name).string(); }
  std::vector<fs::path> logs() const {
    std::vector<fs::path> files;
    // The iteration order is unspecified, so an index into the result means something only once
    // the size is known to be 1.
    for (const auto& entry : fs::directory_iterator(dir_ / "logs")) files.push_back(entry.path());
    return files;
  }

  test::ScopedNotifyFolder notify_folder_;
  kestrix::testing::ScopedTempFolder folder_;
  // Initialised from folder_, so it has to stay declared below it: members are constructed in
  // declaration order.
  fs::path dir_ = folder_.dir();
};

TEST_F(MlrProgramTest, TrackSavedAsIgc) {
  MlrSim instrument;
  // The log path ends in a slash and names a folder; the program picks the file name, which is why
  // the test finds the file by listing the folder.
  EXPECT_EQ(run({"/GPS=MLR", "/COM=" + instrument.port_path(),
                 "/IGC_LOG=" + (dir_ / "logs").string() + "/", "/WIN=0", "/EXIT"}),
            0);
  const auto files = logs();
  ASSERT_EQ(files.size(), 1u);
  const std::string igc = kestrix::testing::read_whole_file(files[0]);
  TrackLog points;
  std::string serial, maker, error;
  EXPECT_EQ(igc_read_buffer(igc.data(), igc.size(), points, serial, maker, error), 60) << error;
  // An independent check of the file, made only where gpsbabel is installed; elsewhere the test
  // ends here and still passes.
  if (std::system("gpsbabel -V >/dev/null 2>&1") == 0) {
    const std::string command = "gpsbabel -t -i igc -f " + files[0].string() + " -o unicsv -F " +
                                file("out.csv") + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string csv = kestrix::testing::read_whole_file(file("out.csv"));
    // 1373000000 s after the GPS epoch is 2023-07-10 04:53:20 UTC (no leap seconds).
    EXPECT_NE(csv.find("2023/07/10,04:53:20"), std::string::npos) << csv.substr(0, 300);
  }
}

TEST_F(MlrProgramTest, WaypointsReadByListeningAndByTheBinaryTransfer) {
  {
    MlrSim instrument;
    // Selects the listening download; the second run below uses a fresh instrument without this
    // mode and the MLRC type.
    instrument.set_listening(true);
    EXPECT_EQ(run({"/GPS=MLR", "/COM=" + instrument.port_path(), "/RD_WPT=" + file("a.wpt"),
                   "/WIN=0", "/EXIT"}),
              0);
    const WaypointArray read = decode(kestrix::testing::read_whole_file(file("a.wpt")));
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[0].id, "LAUNCH");
  }
  MlrSim instrument;
  EXPECT_EQ(run({"/GPS=MLRC", "/COM=" + instrument.port_path(), "/RD_WPT=" + file("b.wpt"),
                 "/WIN=0", "/EXIT"}),
            0);
  const WaypointArray read = decode(kestrix::testing::read_whole_file(file("b.wpt")));
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[2].id, "TP1");
}

TEST_F(MlrProgramTest, WaypointsWritten) {
  kestrix::testing::write_whole_file(file("task.cup"),
                                     "name,code,country,lat,lon,elev,style\r\n"
                                     "\"Summit\",ABC,,4530.000N,00715.000W,2100m,1\r\n");
  MlrSim instrument;
  EXPECT_EQ(run({"/GPS=MLR", "/COM=" + instrument.port_path(), "/WR_WPT=" + file("task.cup"),
                 "/WIN=0", "/EXIT"}),
            0);
  bool sent = false;
  for (const std::string& line : instrument.lines()) {
    // rfind with position 0 is a prefix test, so the rest of the sentence is left open. The file's
    // 4530.000N becomes "4530.000,N", and the code ABC is padded with spaces to six characters
    // before the rest of the name field.
    sent |= line.rfind("$GPWPL,4530.000,N,00715.000,W,ABC   0Summit", 0) == 0;
  }
  EXPECT_TRUE(sent);
}

TEST_F(MlrProgramTest, ASilentInstrumentFailsTheRun) {
  MlrSimScript script;
  script.fault = MlrSimFault::kNoAnswer;
  MlrSim instrument(script);
  EXPECT_EQ(run({"/GPS=MLR", "/COM=" + instrument.port_path(),
                 "/IGC_LOG=" + (dir_ / "logs").string() + "/", "/TIMEOUT=2", "/WIN=0", "/EXIT"}),
            1);
  // A failed run must not leave a partial or empty log either.
  EXPECT_TRUE(logs().empty());
}

}  // namespace
}  // namespace kestrix
