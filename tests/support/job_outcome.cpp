#include "support/job_outcome.h"

#include "core/program_state.h"

namespace kestrix::testing {

void JobOutcome::reset() {
  std::lock_guard<std::mutex> lock(mutex);
  called = false;
  result = 99;
  track_source = times_utc = signature_state = has_pressure_altitude = -1;
  comp_id = civl_id = 0;
  data.reset();
  task.reset();
  igc = {};
  flight_list.clear();
  model.clear();
  identity.clear();
  product_line.clear();
  top_navigator_log.clear();
  pilot_ids_checked = false;
}

bool JobOutcome::wait(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex);
  return changed.wait_for(lock, limit, [this] { return called; });
}

JobOutcome& job_outcome() {
  static JobOutcome outcome;
  return outcome;
}

void record_job_outcome(GpsJob& job) {
  JobOutcome& outcome = job_outcome();
  std::lock_guard<std::mutex> lock(outcome.mutex);
  outcome.called = true;
  outcome.result = job.result;
  outcome.track_source = job.track_source;
  outcome.times_utc = job.times_utc;
  outcome.signature_state = job.signature_state;
  outcome.has_pressure_altitude = job.has_pressure_altitude;
  outcome.comp_id = job.comp_id;
  outcome.civl_id = job.civl_id;
  outcome.data = std::move(job.data);
  outcome.task = std::move(job.task);
  outcome.igc = std::move(job.instrument_igc);
  outcome.flight_list = job.flight_list_text;
  outcome.model = job.instrument_model;
  outcome.identity = job.instrument_identity;
  outcome.pilot_ids_checked = job.pilot_ids_checked;
  outcome.product_line = job.instrument_product_line;
  outcome.top_navigator_log = std::move(job.top_navigator_log);
  outcome.changed.notify_all();
  GpsDriverBusy = false;
}

}  // namespace kestrix::testing
