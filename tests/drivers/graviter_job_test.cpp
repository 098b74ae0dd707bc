// The Graviter jobs as the program starts them, over the real serial code,
// against the simulated instrument: the read-out with its faults, the "No
// log positions" dialog and the user-name write.
#include <gtest/gtest.h>

#include <any>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <string>

#include "core/program_state.h"
#include "core/settings.h"
#include "core/ui_bridge.h"
#include "device/job_runner.h"
#include "drivers/graviter/graviter_driver.h"
#include "sim/graviter_sim.h"
#include "support/job_outcome.h"
#include "support/ui_recorder.h"

namespace kestrix {
namespace {

using sim::GraviterFix;
using sim::GraviterHeader;
using sim::GraviterImage;
using sim::GraviterSim;
using sim::GraviterSimFault;

// The job's completion callback fills this one shared object. run() clears it before a job and the
// tests read it afterwards, so what it holds belongs to the latest run.
testing::JobOutcome& outcome = testing::job_outcome();

// Builds a chain of two blocks. The first, from 2000 to 40000, holds one full record and 3000
// deltas that each move time on by 1 s, so no point is dropped as a duplicate and 1 + 3000 = 3001
// come out. The second has format 2 and no records, which is what raises the "No log positions"
// dialog.
sim::Bytes memory_with_flight() {
  GraviterImage image;
  image.set_first(2000);
  std::vector<sim::Bytes> records{sim::graviter_record({36000, 900, 0.8f, 0.1f})};
  for (int i = 0; i < 3000; ++i) records.push_back(sim::graviter_delta_record(1, 1, 5, 5));
  image.block(2000, 40000, GraviterHeader{}, records);
  GraviterHeader empty;
  empty.format = 2;
  image.block(40000, 40100, empty, {});
  return image.readout();
}

class GraviterJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_state_reset();
    gps_job_runner_init();
    PortName = sim.port_path();
    CommandLine = std::make_unique<CommandLineSession>();
    CommandLine->open_timeout_s = 2;  // one attempt
    // Not zero, so that the dialog is put to the handler below; AHiddenCommandLineAsksNothing sets
    // 0 and expects no question.
    CommandLine->show_mode = 1;
    sim.set_readout(memory_with_flight());
    dialog_handler_install<GraviterNoLogPositionsDialog>(
        [this](const GraviterNoLogPositionsDialog& d) {
          // The job finishes apart from the thread that waits for it in run(), so the handler and
          // the tests reach dialog_texts under the same mutex.
          std::lock_guard<std::mutex> lock(dialog_mutex);
          dialog_texts.push_back(d.text);
          return 0;
        });
  }
  void TearDown() override {
    // The installed handler captures this fixture by pointer and must not outlive it.
    dialog_handler_install<GraviterNoLogPositionsDialog>(nullptr);
    if (HasFailure()) {
      for (const auto& box : ui.boxes())
        std::cerr << "box: " << box.text << " / " << box.caption << "\n";
      for (const auto& line : ui.status_lines()) std::cerr << "status: " << line << "\n";
    }
    // The job has to be idle before the reset, or the globals would change under it.
    EXPECT_TRUE(gps_job_wait_idle(5000));
    program_state_reset();
  }
  // Starts a job and blocks until its callback has reported. Returns the job's result, or the
  // start code at once if the job did not start.
  int run(JobKind kind) {
    EXPECT_TRUE(gps_job_wait_idle(5000));
    {
      std::lock_guard<std::mutex> lock(outcome.mutex);
      outcome.called = false;
      // 99 is a result no test here expects, so a job that does not report within 20 s cannot pass
      // for one that did.
      outcome.result = 99;
      outcome.data.reset();
    }
    GpsDriverBusy = true;
    int started =
        gps_job_start(nullptr, kind, PROTOCOL_GRAVITER, 0, testing::record_job_outcome, {}, 0);
    if (started != 0) return started;
    std::unique_lock<std::mutex> lock(outcome.mutex);
    // The wait gives up the lock, so the callback can store its outcome; the predicate also covers
    // a callback that came before the wait began.
    EXPECT_TRUE(
        outcome.changed.wait_for(lock, std::chrono::seconds(20), [] { return outcome.called; }));
    return outcome.result;
  }
  // Null when the outcome holds no track log. The pointer leads into outcome.data and is good
  // until the next run() resets it.
  const TrackLog* track() const { return std::any_cast<TrackLog>(&outcome.data); }
  std::string last_box() const {
    const auto boxes = ui.boxes();
    return boxes.empty() ? std::string() : boxes.back().text;
  }
  GraviterSim sim;
  test::UiRecorder ui;
  std::mutex dialog_mutex;
  std::vector<std::string> dialog_texts;
};

TEST_F(GraviterJobTest, TrackLogFromTheWholeMemory) {
  ASSERT_EQ(run(JOB_DOWNLOAD_TRACK_LOG), 0);
  sim::LineSettings line = sim.pty().line_settings();
  EXPECT_EQ(line.baud_rate, 38400u);
  EXPECT_FALSE(line.ixon);
  // An exact comparison, so a repeated request would fail here too.
  EXPECT_EQ(sim.received(), "Vy");
  ASSERT_NE(track(), nullptr);
  EXPECT_EQ(track()->size(), 3001u);
  EXPECT_EQ(outcome.track_source, TRACK_SOURCE_GRAVITER);
  EXPECT_EQ(outcome.identity, "GRAVITER-1");
  EXPECT_EQ(outcome.product_line, "Graviter: SN01234");
  EXPECT_TRUE(ui.has_status("130000 bytes received") || ui.has_status("128000 bytes received"));
  std::lock_guard<std::mutex> lock(dialog_mutex);
  ASSERT_EQ(dialog_texts.size(), 1u);
  EXPECT_EQ(dialog_texts[0],
            "The track log starting at 2023-07-14  10:30 does not contain any valid GPS positions");
}

TEST_F(GraviterJobTest, AHiddenCommandLineAsksNothing) {
  CommandLine->show_mode = 0;
  ASSERT_EQ(run(JOB_DOWNLOAD_TRACK_LOG), 0);
  std::lock_guard<std::mutex> lock(dialog_mutex);
  EXPECT_TRUE(dialog_texts.empty());
}

TEST_F(GraviterJobTest, MisbehavioursOfTheReadout) {
  struct Case {
    GraviterSimFault fault;
    std::string box;
  };
  const Case cases[] = {
      {GraviterSimFault::kSilence, "No valid response from GPS"},
      {GraviterSimFault::kGarbage, "E205 Format error 1"},
      {GraviterSimFault::kCutLine, "E205 Format error 2"},
      {GraviterSimFault::kBadChecksum, "E205 Format error 3"},
  };
  // The cases share one simulator, so each also shows that a job can start again after the failure
  // before it. The digit after "Format error" matches the decoder's negative result: a bad
  // checksum is -3 there and error 3 here.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    sim.set_fault(c.fault);
    EXPECT_EQ(run(JOB_DOWNLOAD_TRACK_LOG), -1);
    EXPECT_EQ(track(), nullptr);
    EXPECT_EQ(last_box(), c.box);
  }
}

TEST_F(GraviterJobTest, UserNameWrite) {
  graviter_user_name_set("\xC5sa Pilot");  // Latin-1 as the instrument keeps it
  ASSERT_EQ(run(JOB_WRITE_SETTINGS), 0);
  EXPECT_TRUE(sim.wait_writes(20));  // the last bytes on their way
  const std::vector<std::string> writes = sim.writes();
  ASSERT_EQ(writes.size(), 20u);
  // Six digits of address, then three of value: 0xC5 is 197, but -59 when read as a signed char.
  EXPECT_EQ(writes[0], "W000208197");  // unsigned, never "-59"
  EXPECT_EQ(writes[1], "W000209115");
  // Index 19 is address 208 + 19 = 227. The name has 9 characters, so the other 11 of the 20
  // places are filled with blanks, code 32.
  EXPECT_EQ(writes[19], "W000227032");  // padded with blanks
  EXPECT_EQ(sim.received().substr(0, 2), "VT");

  struct Case {
    GraviterSimFault fault;
    std::string box;
  };
  const Case cases[] = {
      {GraviterSimFault::kNoAck, "E302 Missing command acknowledge"},
      {GraviterSimFault::kBadAck, "E303 Bad command acknowledge"},
  };
  for (const Case& c : cases) {
    sim.set_fault(c.fault);
    // The simulator still holds the 20 writes of the good run, so the count must stay the same,
    // not be zero.
    const size_t before = sim.writes().size();
    EXPECT_EQ(run(JOB_WRITE_SETTINGS), -1);
    EXPECT_EQ(last_box(), c.box);
    EXPECT_EQ(sim.writes().size(), before);  // nothing written
  }
}

}  // namespace
}  // namespace kestrix
