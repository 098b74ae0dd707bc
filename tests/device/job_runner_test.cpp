#include "device/job_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "core/messages.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "drivers/driver_frame.h"
#include "support/gui_queue.h"
#include "support/scoped_access_function.h"
#include "support/ui_recorder.h"

namespace kestrix {
namespace {

using test::GuiQueue;
using test::ScopedAccessFunction;
using test::UiRecorder;

// The test procedures are plain functions; what they do is set per test.
std::mutex body_mutex;
std::function<void(GpsJob&)> body;

void test_procedure(GpsJob& job) {
  std::function<void(GpsJob&)> run;
  {
    std::lock_guard<std::mutex> lock(body_mutex);
    run = body;
  }
  if (run) run(job);
}

void set_body(std::function<void(GpsJob&)> new_body) {
  std::lock_guard<std::mutex> lock(body_mutex);
  body = std::move(new_body);
}

// Counts how often the data it guards is freed.
struct FreeCounter {
  std::atomic<int> frees{0};
  std::shared_ptr<int> make(int value) {
    return std::shared_ptr<int>(new int(value), [this](int* p) {
      ++frees;
      delete p;
    });
  }
};

bool wait_for(const std::function<bool()>& done, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class JobRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_state_reset();
    gps_job_runner_init();
    PortName = "/dev/ttyS0";
  }
  void TearDown() override {
    // No test may leave a job behind for the next.
    EXPECT_TRUE(gps_job_wait_idle(3000));
    set_body(nullptr);
  }
  // What a starter does: busy first, then the start, busy back on failure.
  int start(int32_t kind, int32_t protocol, GpsJobCallback callback = nullptr, std::any data = {}) {
    GpsDriverBusy = true;
    int result = gps_job_start(nullptr, kind, protocol, 0, std::move(callback), std::move(data), 0);
    if (result != 0) GpsDriverBusy = false;
    return result;
  }
  UiRecorder ui;
};

TEST_F(JobRunnerTest, TableHoldsTheNamedCellsOnly) {
  int named = 0;
  std::set<std::string> distinct;
  for (int kind = 0; kind < kJobKindCount; ++kind) {
    for (int protocol = 0; protocol < kProtocolTypeCount; ++protocol) {
      if (const char* name = access_function_name(kind, protocol)) {
        ++named;
        distinct.insert(name);
      }
    }
  }
  EXPECT_EQ(named, 66);
  EXPECT_EQ(distinct.size(), 59u);
  // Every family downloads a track log.
  for (int protocol = 0; protocol < kProtocolTypeCount; ++protocol) {
    EXPECT_NE(access_function_name(JOB_DOWNLOAD_TRACK_LOG, protocol), nullptr) << protocol;
  }
  EXPECT_STREQ(access_function_name(JOB_DOWNLOAD_WAYPOINTS, PROTOCOL_MLR_FAST),
               "mlr_download_waypoints_thread");
  EXPECT_STREQ(access_function_name(JOB_ERASE_WAYPOINTS, PROTOCOL_SYRIDE),
               "syride_erase_waypoints_thread");
  EXPECT_EQ(access_function_name(JOB_DOWNLOAD_CTR, PROTOCOL_GARMIN_SERIAL), nullptr);
  // A driver cannot fill a cell its family does not support.
  EXPECT_EQ(access_function_register(JOB_DOWNLOAD_CTR, PROTOCOL_GARMIN_SERIAL, &test_procedure),
            nullptr);
  EXPECT_EQ(access_function(JOB_DOWNLOAD_CTR, PROTOCOL_GARMIN_SERIAL), nullptr);
}

TEST_F(JobRunnerTest, RefusalsLeaveNoJobAndKeepTheData) {
  ScopedAccessFunction cell(JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_GARMIN_SERIAL, &test_procedure);
  // A named cell left empty, as when its driver is not in the program.
  ScopedAccessFunction empty(JOB_DOWNLOAD_WAYPOINTS, PROTOCOL_MLR_FAST, nullptr);
  struct Case {
    int32_t kind;
    int32_t protocol;
    const char* text;
  };
  const Case cases[] = {
      {11, PROTOCOL_GARMIN_SERIAL, "Bad access type"},
      {-1, PROTOCOL_GARMIN_SERIAL, "Bad access type"},
      {JOB_DOWNLOAD_TRACK_LOG, 21, "Bad protocol type"},
      {JOB_DOWNLOAD_TRACK_LOG, -1, "Bad protocol type"},
      {JOB_DOWNLOAD_CTR, PROTOCOL_GARMIN_SERIAL, "Unsupported access function"},
      // A supported cell whose driver is not in this program.
      {JOB_DOWNLOAD_WAYPOINTS, PROTOCOL_MLR_FAST, "Unsupported access function"},
  };
  size_t boxes = 0;
  for (const Case& c : cases) {
    ExitCode = 1;
    std::any data = WaypointArray(3);
    EXPECT_EQ(gps_job_start(nullptr, c.kind, c.protocol, 0, nullptr, std::move(data), 3), -1);
    EXPECT_EQ(ExitCode, 0) << "every start sets the exit code back to 0";
    EXPECT_FALSE(gps_job_published());
    ASSERT_TRUE(data.has_value()) << c.text;
    EXPECT_EQ(std::any_cast<WaypointArray&>(data).size(), 3u);
    auto shown = ui.boxes();
    ASSERT_EQ(shown.size(), ++boxes) << c.text;
    EXPECT_EQ(shown.back().text, c.text);
    EXPECT_EQ(shown.back().caption, "GPS access");
  }
}

TEST_F(JobRunnerTest, SecondStartWhileOneRunsIsRefusedAndTheFirstIsUntouched) {
  ScopedAccessFunction cell(JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_GARMIN_SERIAL, &test_procedure);
  std::atomic<bool> go{false};
  std::atomic<size_t> first_data_size{0};
  set_body([&](GpsJob& job) {
    while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    first_data_size = std::any_cast<WaypointArray&>(job.data).size();
    gps_job_release(job, true);
  });
  ASSERT_EQ(start(JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_GARMIN_SERIAL, nullptr, WaypointArray(5)), 0);
  std::any second = WaypointArray(2);
  EXPECT_EQ(gps_job_start(nullptr, JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_GARMIN_SERIAL, 0, nullptr,
                          std::move(second), 2),
            -1);
  ASSERT_EQ(ui.boxes().size(), 1u);
  EXPECT_EQ(ui.boxes()[0].text, "Port/USB is being used");
  EXPECT_EQ(ui.boxes()[0].caption, "GPS access");
  EXPECT_TRUE(second.has_value());
  EXPECT_TRUE(GpsDriverBusy) << "the refused start must not touch the running job's flag";
  go = true;
  ASSERT_TRUE(gps_job_wait_idle(2000));
  EXPECT_EQ(first_data_size, 5u);
  EXPECT_FALSE(GpsDriverBusy);
}

TEST_F(JobRunnerTest, ProductScanExcludesJobs) {
  ScopedAccessFunction cell(JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_GARMIN_SERIAL, &test_procedure);
  GpsJob scan;
  ASSERT_TRUE(gps_job_publish_external(&scan));
  EXPECT_EQ(start(JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_GARMIN_SERIAL), -1);
  EXPECT_EQ(ui.boxes().at(0).text, "Port/USB is being used");
  gps_job_unpublish_external(&scan);
  EXPECT_FALSE(gps_job_published());
}

TEST_F(JobRunnerTest, AbortWithoutJob) {
  EXPECT_EQ(gps_job_abort(nullptr), -1);
  ASSERT_EQ(ui.boxes().size(), 1u);
  EXPECT_EQ(ui.boxes()[0].text, "Port not in use");
  EXPECT_EQ(ui.boxes()[0].caption, "Abort GPS access");
}

TEST_F(JobRunnerTest, PortNameFollowsTheProtocol) {
  ScopedAccessFunction serial(JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_GARMIN_SERIAL, &test_procedure);
  ScopedAccessFunction usb(JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_GARMIN_USB, &test_procedure);
  std::mutex mutex;
  std::string seen;
  set_body([&](GpsJob& job) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      seen = job.port_name;
    }
    gps_job_release(job, true);
  });
  // A long device path is kept whole: cut short it would name another device.
  PortName = "/dev/serial/by-id/usb-Prolific_Technology_Inc._USB-Serial_Controller_D-if00-port0";
  ASSERT_EQ(start(JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_GARMIN_SERIAL), 0);
  ASSERT_TRUE(gps_job_wait_idle(2000));
  EXPECT_EQ(seen, PortName);
  ASSERT_EQ(start(JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_GARMIN_USB), 0);
  ASSERT_TRUE(gps_job_wait_idle(2000));
  EXPECT_EQ(seen, "");
}

TEST_F(JobRunnerTest, JobThatEndsAtOnceFindsItselfBusy) {
  ScopedAccessFunction cell(JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_GARMIN_SERIAL, &test_procedure);
  std::atomic<bool> busy_seen{false};
  std::atomic<bool> owner_seen{false};
  set_body([&](GpsJob& job) {
    job.result = 0;
    busy_seen = GpsDriverBusy.load();
    owner_seen = gps_driver_busy_owner() == job.serial;
    gps_job_release(job, true);
  });
  ASSERT_EQ(start(JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_GARMIN_SERIAL), 0);
  ASSERT_TRUE(gps_job_wait_idle(2000));
  EXPECT_TRUE(busy_seen);
  EXPECT_TRUE(owner_seen);
  EXPECT_FALSE(GpsDriverBusy) << "a job without callback clears the flag at its release";
}

// A completion callback as the commands write them: results are moved out
// of the job and installed on the GUI thread.
struct Installed {
  std::atomic<int> installs{0};
  std::atomic<int> value{0};
};

GpsJobCallback installing_callback(Installed& installed) {
  return [&installed](GpsJob& job) {
    if (job.result < 0) ExitCode = 1;
    std::shared_ptr<int> result;
    if (job.result >= 0 && job.data.has_value()) {
      result = std::any_cast<std::shared_ptr<int>>(job.data);
      job.data.reset();
    }
    gps_job_post_result(job.serial, [&installed, result] {
      if (!result) return;
      ++installed.installs;
      installed.value = *result;
    });
  };
}

TEST_F(JobRunnerTest, ResultReachesTheGuiThreadOnce) {
  GuiQueue gui;
  ScopedAccessFunction cell(JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_GARMIN_SERIAL, &test_procedure);
  FreeCounter counter;
  set_body([&](GpsJob& job) {
    job.data = counter.make(42);
    job.result = 0;
    job.on_complete(job);
    gps_job_release(job);
  });
  Installed installed;
  ASSERT_EQ(start(JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_GARMIN_SERIAL, installing_callback(installed)),
            0);
  ASSERT_TRUE(gui.pump_until([&] { return !GpsDriverBusy; }, 2000));
  ASSERT_TRUE(gps_job_wait_idle(2000));
  EXPECT_EQ(installed.installs, 1);
  EXPECT_EQ(installed.value, 42);
  EXPECT_EQ(counter.frees, 1);
  EXPECT_EQ(ExitCode, 0);
}

TEST_F(JobRunnerTest, AbortDropsTheResultAndFreesItOnce) {
  GuiQueue gui;
  ScopedAccessFunction cell(JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_GARMIN_SERIAL, &test_procedure);
  FreeCounter counter;
  std::atomic<bool> running{false};
  // The instrument goes on sending; the worker sees the abort only late and
  // still reports success.
  set_body([&](GpsJob& job) {
    job.data = counter.make(7);
    running = true;
    while (!job.abort_requested) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    job.result = 0;
    job.on_complete(job);
    gps_job_release(job);
  });
  Installed installed;
  ASSERT_EQ(start(JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_GARMIN_SERIAL, installing_callback(installed)),
            0);
  ASSERT_TRUE(wait_for([&] { return running.load(); }, 2000));
  EXPECT_EQ(gps_job_abort_button(nullptr), 0);
  EXPECT_FALSE(GpsDriverBusy);
  ASSERT_TRUE(gui.pump_until([&] { return !gps_job_published(); }, 2000));
  ASSERT_TRUE(gps_job_wait_idle(2000));
  gui.pump();
  EXPECT_EQ(installed.installs, 0) << "a result that arrives after Abort is dropped";
  EXPECT_EQ(counter.frees, 1);
  EXPECT_TRUE(ui.has_status("Aborting transfer"));
}

TEST_F(JobRunnerTest, LateResultNeverTouchesANewerJob) {
  GuiQueue gui;
  ScopedAccessFunction cell(JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_GARMIN_SERIAL, &test_procedure);
  FreeCounter counter;
  std::atomic<int> value{1};
  set_body([&](GpsJob& job) {
    job.data = counter.make(value.load());
    job.result = 0;
    job.on_complete(job);
    gps_job_release(job);
  });
  Installed first;
  ASSERT_EQ(start(JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_GARMIN_SERIAL, installing_callback(first)), 0);
  // The first job has ended and its result waits in the GUI queue when the
  // person presses Abort and starts the next job at once.
  ASSERT_TRUE(gps_job_wait_idle(2000));
  gps_job_abort_button(nullptr);  // "Port not in use": the job was already gone
  value = 2;
  Installed second;
  std::atomic<bool> second_may_end{false};
  set_body([&](GpsJob& job) {
    while (!second_may_end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    job.data = counter.make(value.load());
    job.result = 0;
    job.on_complete(job);
    gps_job_release(job);
  });
  ASSERT_EQ(start(JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_GARMIN_SERIAL, installing_callback(second)), 0);
  gui.pump();  // the first job's late result runs now
  EXPECT_EQ(first.installs, 0);
  EXPECT_TRUE(GpsDriverBusy) << "the late result cleared the newer job's busy flag";
  second_may_end = true;
  ASSERT_TRUE(gui.pump_until([&] { return !GpsDriverBusy; }, 2000));
  ASSERT_TRUE(gps_job_wait_idle(2000));
  EXPECT_EQ(second.installs, 1);
  EXPECT_EQ(second.value, 2);
}

TEST_F(JobRunnerTest, BusyFlagOfANewerJobSurvivesAnOlderRelease) {
  ScopedAccessFunction cell(JOB_ERASE_TRACK_LOG, PROTOCOL_MTK, &test_procedure);
  std::atomic<uint64_t> first_serial{0};
  set_body([&](GpsJob& job) {
    first_serial = job.serial;
    gps_job_release(job, true);
  });
  ASSERT_EQ(start(JOB_ERASE_TRACK_LOG, PROTOCOL_MTK), 0);
  ASSERT_TRUE(gps_job_wait_idle(2000));
  std::atomic<bool> may_end{false};
  set_body([&](GpsJob& job) {
    while (!may_end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    gps_job_release(job, true);
  });
  ASSERT_EQ(start(JOB_ERASE_TRACK_LOG, PROTOCOL_MTK), 0);
  // An old job's clear (a late settings write, a scan) finds the flag taken.
  EXPECT_FALSE(gps_driver_busy_clear_for(first_serial));
  EXPECT_TRUE(GpsDriverBusy);
  may_end = true;
  ASSERT_TRUE(gps_job_wait_idle(2000));
  EXPECT_FALSE(GpsDriverBusy);
}

TEST_F(JobRunnerTest, FailedJobSetsExitCodeAndNextStartResetsIt) {
  ScopedAccessFunction cell(JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_GARMIN_SERIAL, &test_procedure);
  set_body([](GpsJob& job) {
    job.result = -1;
    job.on_complete(job);
    gps_job_release(job);
  });
  Installed installed;
  ASSERT_EQ(start(JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_GARMIN_SERIAL, installing_callback(installed)),
            0);
  ASSERT_TRUE(gps_job_wait_idle(2000));
  EXPECT_EQ(ExitCode, 1);
  EXPECT_EQ(installed.installs, 0);
  set_body([](GpsJob& job) { gps_job_release(job, true); });
  ASSERT_EQ(start(JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_GARMIN_SERIAL), 0);
  ASSERT_TRUE(gps_job_wait_idle(2000));
  EXPECT_EQ(ExitCode, 0);
}

TEST_F(JobRunnerTest, ProcedureThatForgetsItsReleaseIsReleased) {
  ScopedAccessFunction cell(JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_GARMIN_SERIAL, &test_procedure);
  FreeCounter counter;
  set_body([&](GpsJob& job) { job.data = counter.make(1); });
  ASSERT_EQ(start(JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_GARMIN_SERIAL), 0);
  ASSERT_TRUE(gps_job_wait_idle(2000));
  EXPECT_EQ(counter.frees, 1);
  EXPECT_FALSE(GpsDriverBusy);
  set_body([&](GpsJob&) { throw std::runtime_error("driver fault"); });
  ASSERT_EQ(start(JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_GARMIN_SERIAL), 0);
  ASSERT_TRUE(gps_job_wait_idle(2000));
}

// A procedure that throws still gets its completion callback: the result is a
// failure, the busy flag is cleared and an unattended run ends (exit code 1).
TEST_F(JobRunnerTest, ProcedureThatThrowsStillCompletes) {
  GuiQueue gui;
  ScopedAccessFunction cell(JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_GARMIN_SERIAL, &test_procedure);
  set_body([](GpsJob& job) {
    job.data = std::make_shared<int>(7);
    throw std::runtime_error("driver fault");
  });
  Installed installed;
  std::atomic<int> callbacks{0};
  GpsJobCallback counting = [&, inner = installing_callback(installed)](GpsJob& job) {
    ++callbacks;
    inner(job);
  };
  ASSERT_EQ(start(JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_GARMIN_SERIAL, counting), 0);
  ASSERT_TRUE(gui.pump_until([&] { return !GpsDriverBusy; }, 2000));
  ASSERT_TRUE(gps_job_wait_idle(2000));
  EXPECT_EQ(callbacks, 1);
  EXPECT_EQ(ExitCode, 1);
  EXPECT_EQ(installed.installs, 0) << "a failed job installs nothing";

  // A callback that throws too: the flag is still cleared.
  set_body([](GpsJob&) { throw std::runtime_error("driver fault"); });
  ASSERT_EQ(start(JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_GARMIN_SERIAL,
                  [](GpsJob&) { throw std::runtime_error("callback fault"); }),
            0);
  ASSERT_TRUE(gps_job_wait_idle(2000));
  EXPECT_FALSE(GpsDriverBusy);

  // A driver that ends through its own finish and whose callback throws is
  // called back once only.
  callbacks = 0;
  set_body([](GpsJob& job) { driver_finish(job, 0); });
  ASSERT_EQ(start(JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_GARMIN_SERIAL,
                  [&](GpsJob&) {
                    ++callbacks;
                    throw std::runtime_error("callback fault");
                  }),
            0);
  ASSERT_TRUE(gps_job_wait_idle(2000));
  EXPECT_EQ(callbacks, 1);
  EXPECT_FALSE(GpsDriverBusy);
}

TEST_F(JobRunnerTest, BoxFromAnAbortedJobComesBackCancelledAtOnce) {
  GuiQueue gui;  // never pumped: a box would wait for ever
  ScopedAccessFunction cell(JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_GARMIN_SERIAL, &test_procedure);
  std::atomic<int> answer{-5};
  set_body([&](GpsJob& job) {
    while (!job.abort_requested) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    answer = msg_error(job.owner_window, "E203 COM port read error", "Read GPS track log");
    gps_job_release(job, true);
  });
  ASSERT_EQ(start(JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_GARMIN_SERIAL), 0);
  gps_job_abort(nullptr);
  ASSERT_TRUE(gps_job_wait_idle(2000));
  EXPECT_EQ(answer, MSG_CLOSED);
  EXPECT_TRUE(ui.boxes().empty());
}

TEST_F(JobRunnerTest, ExitWaitStopsTheJobWhileServingItsBox) {
  GuiQueue gui;
  ScopedAccessFunction cell(JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_GARMIN_SERIAL, &test_procedure);
  std::atomic<bool> in_box{false};
  set_body([&](GpsJob& job) {
    in_box = true;
    // The worker waits in a box when the program is told to exit.
    gps_job_error_box(job, "E102 COM port read error", "Reading product data");
    while (!job.abort_requested) gps_job_pause(job, 5);
    gps_job_release(job, true);
  });
  ASSERT_EQ(start(JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_GARMIN_SERIAL), 0);
  ASSERT_TRUE(wait_for([&] { return in_box.load(); }, 2000));
  auto begun = std::chrono::steady_clock::now();
  EXPECT_TRUE(gps_job_wait_at_exit([&] { gui.pump(); }));
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(1500));
  EXPECT_FALSE(gps_job_published());
}

TEST_F(JobRunnerTest, ExitWaitIsBoundedForAJobThatNeverEnds) {
  ScopedAccessFunction cell(JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_GARMIN_SERIAL, &test_procedure);
  std::atomic<bool> release{false};
  set_body([&](GpsJob& job) {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    gps_job_release(job, true);
  });
  ASSERT_EQ(start(JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_GARMIN_SERIAL), 0);
  auto begun = std::chrono::steady_clock::now();
  EXPECT_FALSE(gps_job_wait_at_exit());
  auto waited = std::chrono::steady_clock::now() - begun;
  EXPECT_GE(waited, std::chrono::milliseconds(1900));
  EXPECT_LT(waited, std::chrono::milliseconds(3000));
  release = true;
  ASSERT_TRUE(gps_job_wait_idle(2000));
}

TEST_F(JobRunnerTest, ExitWaitWithoutJobReturnsAtOnce) {
  auto begun = std::chrono::steady_clock::now();
  EXPECT_TRUE(gps_job_wait_at_exit());
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(100));
}

TEST_F(JobRunnerTest, PauseLastsItsTime) {
  ScopedAccessFunction cell(JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_GARMIN_SERIAL, &test_procedure);
  std::atomic<long long> paused_ms{0};
  set_body([&](GpsJob& job) {
    auto begun = std::chrono::steady_clock::now();
    gps_job_pause(job, 120);
    paused_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - begun)
                    .count();
    gps_job_release(job, true);
  });
  ASSERT_EQ(start(JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_GARMIN_SERIAL), 0);
  ASSERT_TRUE(gps_job_wait_idle(2000));
  EXPECT_GE(paused_ms, 115);
  EXPECT_LT(paused_ms, 1000);
}

}  // namespace
}  // namespace kestrix
