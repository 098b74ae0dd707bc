// The program itself against the simulated Graviter instrument, as scoring
// software drives it with a hidden window: the memory's track saved as an
// OziExplorer track, a broken read-out and a silent instrument, each judged
// by the file and the exit code.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "formats/ozi_track.h"
#include "sim/graviter_sim.h"
#include "support/files.h"
#include "support/temp_folder.h"
#include "ui_test_env.h"

namespace kestrix {
namespace {

namespace fs = std::filesystem;
using sim::GraviterHeader;
using sim::GraviterImage;
using sim::GraviterSim;
using sim::GraviterSimFault;
using uitest::run_program;

sim::Bytes memory() {
  GraviterImage image;
  image.set_first(2000);
  std::vector<sim::Bytes> records{sim::graviter_record({36000, 900, 0.8f, 0.1f})};
  for (int i = 0; i < 29; ++i) records.push_back(sim::graviter_delta_record(1, 1, 50, 50));
  image.block(2000, 3000, GraviterHeader{}, records);
  // A block without positions: with the window hidden nobody is asked.
  GraviterHeader empty;
  empty.format = 2;
  image.block(3000, 3100, empty, {});
  return image.readout();
}

class GraviterProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir_ / "config"); }
  int run(const GraviterSim& instrument) {
    return run_program({"/GPS=GRAVITER", "/COM=" + instrument.port_path(),
                        "/OZI_LOG=" + (dir_ / "t.plt").string(), "/TIMEOUT=2", "/WIN=0", "/EXIT"},
                       (dir_ / "config").string(), 60);
  }
  kestrix::testing::ScopedTempFolder folder_;
  fs::path dir_ = folder_.dir();
};

TEST_F(GraviterProgramTest, TrackSavedAndFailuresEndWithExitCode1) {
  GraviterSim instrument(memory());
  EXPECT_EQ(run(instrument), 0);
  const std::string bytes = kestrix::testing::read_whole_file(dir_ / "t.plt");
  TrackLog back;
  int32_t s = 0, u = 0;
  EXPECT_EQ(ozi_read_track(nullptr, bytes, back, s, u), 30);

  fs::remove(dir_ / "t.plt");
  for (GraviterSimFault fault : {GraviterSimFault::kBadChecksum, GraviterSimFault::kSilence}) {
    instrument.set_fault(fault);
    EXPECT_EQ(run(instrument), 1);
    EXPECT_FALSE(fs::exists(dir_ / "t.plt"));
  }
}

}  // namespace
}  // namespace kestrix
