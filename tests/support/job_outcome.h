// Runs one device job as the program starts it (through the access-function
// table, on its worker thread) and keeps what its completion callback saw.
#pragma once

#include <any>
#include <condition_variable>
#include <mutex>
#include <string>

#include "device/job_runner.h"

namespace kestrix::test {

struct JobOutcome {
  bool called = false;
  int result = 99;
  int32_t track_source = -1, times_utc = -1, signature_state = -1, has_pressure_altitude = -1;
  std::any data;
  InstrumentIgcCopy igc;
  std::string flight_list;
  std::string model, identity, product_line;
  int32_t comp_id = -1, civl_id = -1;
  bool pilot_ids_checked = false;
};

class JobRunner {
 public:
  JobRunner() = default;
  // A job still running when the test ends would call back into a runner
  // that is gone: it is waited for.
  ~JobRunner() { gps_job_wait_idle(30000); }
  JobRunner(const JobRunner&) = delete;
  JobRunner& operator=(const JobRunner&) = delete;
  // Starts the job and waits (at most `timeout_s`) for its callback: the
  // job's result, or the start's when it did not start.
  int run(JobKind kind, ProtocolType protocol, int32_t variant, std::any data = {},
          int32_t count = 0, int timeout_s = 60);
  JobOutcome outcome() const;
  template <typename T>
  const T* data() const {
    return std::any_cast<T>(&outcome_.data);
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  JobOutcome outcome_;
};

}  // namespace kestrix::test
