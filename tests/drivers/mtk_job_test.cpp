// The MTK jobs as the program starts them, with their reader thread, over
// the real serial code, against the simulated logger: the chunked download
// with dropped, corrupt, cut and duplicated answers, and the erase.
#include <gtest/gtest.h>

#include <any>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <string>

#include "core/program_state.h"
#include "core/settings.h"
#include "device/job_runner.h"
#include "drivers/mtk/mtk_driver.h"
#include "sim/mtk_sim.h"
#include "support/job_outcome.h"
#include "support/ui_recorder.h"

namespace kestrix {
namespace {

using sim::MtkFix;
using sim::MtkLogBuilder;
using sim::MtkSim;
using sim::MtkSimFault;
using sim::MtkSimScript;

// Time of the first fix as the log holds it. The decoded times are expected 11750400 seconds
// lower, so this one becomes 1266249600.
constexpr uint32_t kUtc = 1278000000;

// One object for the whole program, filled by record_job_outcome when a job ends. It is guarded by
// its own mutex, and run() clears it before each start.
testing::JobOutcome& outcome = testing::job_outcome();

// 100 fixes in one sector: 13 chunks, the last one short.
MtkSimScript logger() {
  // A record of this format takes 28 bytes behind the sector's 512-byte header, so the memory in
  // use is 3312 bytes: twelve chunks of 256 and a last one of 240.
  MtkLogBuilder log;
  log.sector(sim::kMtkFormatTimeValidPositionHeight);
  // Every fix has its own second, place and height, so a chunk lost, repeated or put in the wrong
  // place shows in the points.
  for (int i = 0; i < 100; ++i) log.fix({kUtc + i, 45.5 + i * 1e-5, 6.25, 1000.0f + i});
  MtkSimScript script;
  script.memory = log.memory();
  script.used = log.used();
  return script;
}

class MtkJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reset comes first, so that it cannot undo the port, the session and the waits set below.
    program_state_reset();
    gps_job_runner_init();
    PortName = sim.port_path();
    CommandLine = std::make_unique<CommandLineSession>();
    CommandLine->open_timeout_s = 2;
    // Short waits keep the failing cases quick. They are globals that outlive the fixture, so
    // TearDown puts 500 and 1000 back.
    MtkAnswerWindowMs = 200;
    MtkProductWindowMs = 300;
    sim.set_script(logger());
  }
  void TearDown() override {
    if (HasFailure()) {
      for (const auto& box : ui.boxes())
        std::cerr << "box: " << box.text << " / " << box.caption << "\n";
      for (const auto& line : ui.status_lines()) std::cerr << "status: " << line << "\n";
    }
    // Wait for the job before touching the globals it reads, and before the simulator and the
    // recorder are destroyed with the fixture.
    EXPECT_TRUE(gps_job_wait_idle(5000));
    MtkAnswerWindowMs = 500;
    MtkProductWindowMs = 1000;
    program_state_reset();
  }
  // Starts a job and waits for its end. Returns the start code if the job was refused, otherwise
  // the job's own result; 99 means that no result came within 30 seconds.
  int run(JobKind kind, int variant = 38400) {
    EXPECT_TRUE(gps_job_wait_idle(5000));
    {
      // Cleared before the start, because a fast job could report before the wait below begins.
      std::lock_guard<std::mutex> lock(outcome.mutex);
      outcome.called = false;
      outcome.result = 99;
      outcome.data.reset();
    }
    // Raised by the caller before gps_job_start, here in the test's place.
    GpsDriverBusy = true;
    int started =
        gps_job_start(nullptr, kind, PROTOCOL_MTK, variant, testing::record_job_outcome, {}, 0);
    // A refused job reports no outcome, so waiting for one would only run into the timeout.
    if (started != 0) return started;
    std::unique_lock<std::mutex> lock(outcome.mutex);
    // The condition is checked under the lock before sleeping, so a report that came earlier is
    // not missed.
    EXPECT_TRUE(
        outcome.changed.wait_for(lock, std::chrono::seconds(30), [] { return outcome.called; }));
    return outcome.result;
  }
  // Null when the outcome holds no data or data of another type. The pointer leads into the shared
  // outcome and is good until the next run() clears it.
  const TrackLog* track() const { return std::any_cast<TrackLog>(&outcome.data); }
  std::string last_box() const {
    const auto boxes = ui.boxes();
    return boxes.empty() ? std::string() : boxes.back().text;
  }
  MtkSim sim;
  test::UiRecorder ui;
};

TEST_F(MtkJobTest, DownloadInChunksAndLoggingBackOn) {
  ASSERT_EQ(run(JOB_DOWNLOAD_TRACK_LOG, 115200), 0);
  EXPECT_EQ(sim.pty().line_settings().baud_rate, 115200u);
  EXPECT_FALSE(sim.pty().line_settings().ixon);
  ASSERT_NE(track(), nullptr);
  ASSERT_EQ(track()->size(), 100u);
  EXPECT_EQ((*track())[0].time.seconds, kUtc - 11750400);
  // The last fix is at 1000 + 99 metres, held in tenths.
  EXPECT_EQ((*track())[99].altitude_gnss, 10990);
  EXPECT_EQ(outcome.track_source, TRACK_SOURCE_MTK);
  EXPECT_EQ(outcome.times_utc, 1);
  EXPECT_EQ(outcome.product_line, "Pentagram: AXN_0.3-B_1.3_C01,0001");
  const uint32_t used = logger().used;
  // On a clean line each chunk is requested exactly once. The address checked after the loop is
  // the first multiple of 256 behind the used memory, 3328 here, which must not be requested at
  // all.
  for (uint32_t a = 0; a < used; a += 256) EXPECT_EQ(sim.chunk_requests(a), 1) << a;
  EXPECT_EQ(sim.chunk_requests((used + 255) / 256 * 256), 0);
  EXPECT_TRUE(sim.logging());
}

TEST_F(MtkJobTest, LoggingThatWasOffStaysOff) {
  // Replaces the script from SetUp. The job has to note the state it finds and bring back that
  // state, rather than turn logging on in any case.
  MtkSimScript script = logger();
  script.logging_status = 0;
  sim.set_script(script);
  ASSERT_EQ(run(JOB_DOWNLOAD_TRACK_LOG), 0);
  EXPECT_EQ(sim.pty().line_settings().baud_rate, 38400u);
  EXPECT_FALSE(sim.logging());
}

// Replies that were lost, broken or cut are asked for again; a late or
// repeated answer is never taken for the next chunk.
TEST_F(MtkJobTest, ChunkAnswersThatCannotBeTakenAreAskedAgain) {
  for (MtkSimFault fault : {MtkSimFault::kDropChunk, MtkSimFault::kCorruptChunk,
                            MtkSimFault::kTruncateChunk, MtkSimFault::kDuplicateChunk}) {
    SCOPED_TRACE(static_cast<int>(fault));
    // The number is the chunk's index, so the fault hits the chunk at 3 * 256 = 768, in the middle
    // of the log.
    sim.set_fault(fault, 3);
    ASSERT_EQ(run(JOB_DOWNLOAD_TRACK_LOG), 0);
    ASSERT_NE(track(), nullptr);
    EXPECT_EQ(track()->size(), 100u);
    for (int i = 0; i < 100; ++i) {
      // The size alone would not reveal an answer stored in the wrong chunk's place; the time of
      // each point does.
      ASSERT_EQ((*track())[static_cast<size_t>(i)].time.seconds, kUtc + i - 11750400) << i;
    }
  }
}

TEST_F(MtkJobTest, FailuresEndWithTheirBox) {
  struct Case {
    MtkSimFault fault;
    std::string box;
  };
  const Case cases[] = {
      {MtkSimFault::kSilenceProduct, "No product data received"},
      {MtkSimFault::kSilenceChunk, "No response for data chunk"},
  };
  for (const Case& c : cases) {
    sim.set_fault(c.fault, 2);
    EXPECT_EQ(run(JOB_DOWNLOAD_TRACK_LOG), -1);
    EXPECT_EQ(track(), nullptr);
    EXPECT_EQ(last_box(), c.box);
  }
  // Index 2 is the chunk at 2 * 256 = 512.
  EXPECT_EQ(sim.chunk_requests(512), 3);  // three tries
  // The fault is cleared so that the failure below can come from the empty memory alone.
  sim.set_fault(MtkSimFault::kNone);
  MtkSimScript empty;
  empty.used = 0;
  sim.set_script(empty);
  EXPECT_EQ(run(JOB_DOWNLOAD_TRACK_LOG), -1);
  EXPECT_EQ(last_box(), "Zero used memory");
}

TEST_F(MtkJobTest, Erase) {
  ASSERT_EQ(run(JOB_ERASE_TRACK_LOG), 0);
  EXPECT_TRUE(sim.erased());
  EXPECT_TRUE(sim.logging());
  EXPECT_TRUE(ui.has_status("Erase completed"));
  sim.set_fault(MtkSimFault::kSilenceErase);
  // At the 300 ms from SetUp the 30 waits would take 9 seconds; now they take 0.6.
  MtkProductWindowMs = 20;  // each of the 30 waits
  EXPECT_EQ(run(JOB_ERASE_TRACK_LOG), -1);
  EXPECT_EQ(last_box(), "No response received");
}

}  // namespace
}  // namespace kestrix
