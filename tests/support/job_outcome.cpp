#include "support/job_outcome.h"

#include <chrono>

#include "core/program_state.h"

namespace kestrix::test {

int JobRunner::run(JobKind kind, ProtocolType protocol, int32_t variant, std::any data,
                   int32_t count, int timeout_s) {
  // The last job calls back before it is released.
  gps_job_wait_idle(5000);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    outcome_ = {};
  }
  GpsDriverBusy = true;
  auto record = [this](GpsJob& job) {
    std::lock_guard<std::mutex> lock(mutex_);
    outcome_.called = true;
    outcome_.result = job.result;
    outcome_.track_source = job.track_source;
    outcome_.times_utc = job.times_utc;
    outcome_.signature_state = job.signature_state;
    outcome_.has_pressure_altitude = job.has_pressure_altitude;
    outcome_.data = std::move(job.data);
    outcome_.igc = std::move(job.instrument_igc);
    outcome_.flight_list = job.flight_list_text;
    outcome_.model = job.instrument_model;
    outcome_.identity = job.instrument_identity;
    outcome_.product_line = job.instrument_product_line;
    outcome_.comp_id = job.comp_id;
    outcome_.civl_id = job.civl_id;
    outcome_.pilot_ids_checked = job.pilot_ids_checked;
    changed_.notify_all();
    GpsDriverBusy = false;
  };
  int started = gps_job_start(nullptr, kind, protocol, variant, record, std::move(data), count);
  if (started != 0) {
    GpsDriverBusy = false;
    return started;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  if (!changed_.wait_for(lock, std::chrono::seconds(timeout_s), [this] { return outcome_.called; }))
    return 98;
  return outcome_.result;
}

JobOutcome JobRunner::outcome() const {
  std::lock_guard<std::mutex> lock(mutex_);
  JobOutcome copy;
  copy.called = outcome_.called;
  copy.result = outcome_.result;
  copy.track_source = outcome_.track_source;
  copy.times_utc = outcome_.times_utc;
  copy.signature_state = outcome_.signature_state;
  copy.has_pressure_altitude = outcome_.has_pressure_altitude;
  copy.igc = outcome_.igc;
  copy.flight_list = outcome_.flight_list;
  copy.model = outcome_.model;
  copy.identity = outcome_.identity;
  copy.product_line = outcome_.product_line;
  copy.comp_id = outcome_.comp_id;
  copy.civl_id = outcome_.civl_id;
  copy.pilot_ids_checked = outcome_.pilot_ids_checked;
  return copy;
}

}  // namespace kestrix::test
