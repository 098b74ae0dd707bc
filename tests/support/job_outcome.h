// What a driver job handed its completion callback, kept for the test
// thread: the result, the track result words and everything the job moves
// out (data, task, the instrument's IGC copy, the texts).
#pragma once

#include <any>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/job_runner.h"

namespace kestrix::testing {

struct JobOutcome {
  std::mutex mutex;
  std::condition_variable changed;
  bool called = false;
  int result = 99;
  int32_t track_source = -1;
  int32_t times_utc = -1;
  int32_t signature_state = -1;
  int32_t has_pressure_altitude = -1;
  int32_t comp_id = 0;
  int32_t civl_id = 0;
  std::any data;
  std::unique_ptr<TaskDeclaration> task;
  InstrumentIgcCopy igc;
  std::string flight_list;
  std::string model;
  std::string identity;
  std::string product_line;
  std::vector<uint8_t> top_navigator_log;
  bool pilot_ids_checked = false;

  // Before a job starts: nothing recorded yet.
  void reset();
  // Waits for the completion callback; false when it did not come in time.
  bool wait(std::chrono::milliseconds limit = std::chrono::seconds(30));
};

// The one outcome the completion callback below records into.
JobOutcome& job_outcome();
// A completion callback for gps_job_start: records the job into
// job_outcome() and frees the driver, as the window's callback does.
void record_job_outcome(GpsJob& job);

}  // namespace kestrix::testing
