// The program itself against the simulated Tracklogger: a track saved as IGC
// after a resumed transfer, and a logger that never answers failing the run.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "formats/igc_reader.h"
#include "sim/logit_sim.h"
#include "support/files.h"
#include "support/temp_folder.h"
#include "ui_test_env.h"

namespace kestrix {
namespace {

namespace fs = std::filesystem;
using sim::LogitSim;
using sim::LogitSimFault;
using sim::LogitSimScript;

class LogitProgramTest : public ::testing::Test {
 protected:
  // Both folders must exist before the run: logs() iterates over "logs", and directory_iterator
  // throws when the folder is missing.
  void SetUp() override {
    fs::create_directories(dir_ / "logs");
    fs::create_directories(dir_ / "config");
  }
  int run(const std::vector<std::string>& arguments) {
    return uitest::run_program(arguments, (dir_ / "config").string(), 60);
  }
  std::vector<fs::path> logs() const {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir_ / "logs")) files.push_back(entry.path());
    return files;
  }
  // folder_ has to stay above dir_. Members are initialised in declaration order, and dir_ takes
  // its value from folder_.
  kestrix::testing::ScopedTempFolder folder_;
  fs::path dir_ = folder_.dir();
};

TEST_F(LogitProgramTest, AResumedTrackSavedAsIgc) {
  LogitSimScript script;
  script.fault = LogitSimFault::kDamageAt300;
  LogitSim logger(script);
  EXPECT_EQ(run({"/GPS=LOGIT", "/COM=" + logger.port_path(),
                 "/IGC_LOG=" + (dir_ / "logs").string() + "/", "/WIN=0", "/EXIT"}),
            0);
  // The damage at 300 breaks off the first stream, so the logger is asked twice. Both entries are
  // 57600: the resumed transfer must keep the rate, not fall back to another.
  EXPECT_EQ(logger.stream_rates(), (std::vector<uint32_t>{57600, 57600}));
  const auto files = logs();
  ASSERT_EQ(files.size(), 1u);
  const std::string igc = kestrix::testing::read_whole_file(files[0]);
  TrackLog points;
  std::string serial, maker, error;
  // One stream was cut and a second one continued it, so the exact count of 600 shows that no
  // point was lost or saved twice at the joint.
  EXPECT_EQ(igc_read_buffer(igc.data(), igc.size(), points, serial, maker, error), 600) << error;
}

TEST_F(LogitProgramTest, ALoggerThatNeverAnswersFailsTheRun) {
  LogitSimScript script;
  script.fault = LogitSimFault::kBadChecksum;
  LogitSim logger(script);
  EXPECT_EQ(run({"/GPS=LOGIT", "/COM=" + logger.port_path(),
                 "/IGC_LOG=" + (dir_ / "logs").string() + "/", "/TIMEOUT=2", "/WIN=0", "/EXIT"}),
            1);
  // A failed run must not leave an empty or partial log behind.
  EXPECT_TRUE(logs().empty());
}

}  // namespace
}  // namespace kestrix
