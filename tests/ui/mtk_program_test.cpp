// The program itself against the simulated MTK logger, driven as scoring
// software drives it: the log saved as IGC and read back, a silent logger,
// each judged by the file and the exit code.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "formats/igc_reader.h"
#include "sim/mtk_sim.h"
#include "support/files.h"
#include "support/temp_folder.h"
#include "ui_test_env.h"

namespace kestrix {
namespace {

namespace fs = std::filesystem;
using sim::MtkLogBuilder;
using sim::MtkSim;
using sim::MtkSimFault;
using uitest::run_program;

class MtkProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "logs");
    fs::create_directories(dir_ / "config");
  }
  int run(const MtkSim& logger) {
    return run_program(
        {"/GPS=MTK", "/COM=" + logger.port_path(), "/IGC_LOG=" + (dir_ / "logs").string() + "/",
         "/TIMEOUT=2", "/WIN=0", "/EXIT"},
        (dir_ / "config").string(), 60);
  }
  std::vector<fs::path> logs() const {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir_ / "logs")) files.push_back(entry.path());
    return files;
  }
  kestrix::testing::ScopedTempFolder folder_;
  fs::path dir_ = folder_.dir();
};

TEST_F(MtkProgramTest, LogSavedAsIgcAndASilentLoggerFails) {
  MtkLogBuilder log;
  log.sector(sim::kMtkFormatTimeValidPositionHeight);
  for (int i = 0; i < 40; ++i) log.fix({1278000000u + i, 45.5, 6.25 + i * 1e-4, 900.0f});
  sim::MtkSimScript script;
  script.memory = log.memory();
  script.used = log.used();
  MtkSim logger(script);
  EXPECT_EQ(run(logger), 0);
  auto files = logs();
  ASSERT_EQ(files.size(), 1u);
  const std::string igc = kestrix::testing::read_whole_file(files[0]);
  TrackLog points;
  std::string serial, maker, error;
  EXPECT_EQ(igc_read_buffer(igc.data(), igc.size(), points, serial, maker, error), 40) << error;

  fs::remove(files[0]);
  logger.set_fault(MtkSimFault::kSilenceProduct);
  EXPECT_EQ(run(logger), 1);
  EXPECT_TRUE(logs().empty());
}

}  // namespace
}  // namespace kestrix
