#include "device/job_runner.h"

#include <errno.h>

#include <chrono>
#include <condition_variable>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "core/debug_buffer.h"
#include "core/messages.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "core/ui_bridge.h"
#include "device/serial_port.h"
#include "device/usb_device.h"
#include "platform/serial_line.h"

namespace kestrix {

GpsJob::GpsJob() = default;
GpsJob::~GpsJob() = default;

GpsJob* CurrentGpsJob = nullptr;
std::mutex GpsJobLock;

namespace {

// Signalled whenever a job is unpublished. Never destroyed: a worker that
// is just ending may still signal it while the program exits.
std::condition_variable& job_released_signal() {
  static std::condition_variable* signal = new std::condition_variable;
  return *signal;
}
std::atomic<uint64_t> next_serial{1};
// The job GpsDriverBusy was set for; 0 after Abort or when no job runs.
std::atomic<uint64_t> busy_owner{0};

// The job that runs on this thread, and whether it has been released.
thread_local GpsJob* worker_job = nullptr;
thread_local bool worker_released = false;

void worker_main(GpsJob* job, GpsJobProcedure procedure) {
  worker_job = job;
  worker_released = false;
  // A box or question from this job comes back cancelled once it is aborted.
  ui_set_thread_abort_flag(&job->abort_requested);
  try {
    procedure(*job);
  } catch (...) {
    // A driver that throws still ends its job; the person sees the result
    // of a failed job.
    if (!worker_released) job->result = -1;
  }
  // A procedure that threw or forgot its release must not keep the port or
  // the busy flag for ever: its completion callback still runs (once), so an
  // unattended run ends. Should the callback itself fail, the flag is cleared
  // here.
  if (!worker_released) {
    bool clear_busy = true;
    if (GpsJobCallback callback = std::exchange(job->on_complete, nullptr)) {
      try {
        callback(*job);
        clear_busy = false;  // the callback's posted result clears it
      } catch (...) {
        job->result = -1;
      }
    }
    gps_job_release(*job, clear_busy);
  }
  worker_job = nullptr;
  ui_set_thread_abort_flag(nullptr);
}

}  // namespace

int gps_job_runner_init() {
  debug_buffer_clear();
  std::lock_guard<std::mutex> lock(GpsJobLock);
  CurrentGpsJob = nullptr;
  busy_owner = 0;
  return 0;
}

int gps_job_start(void* owner_window, int32_t kind, int32_t protocol, int32_t variant,
                  GpsJobCallback on_complete, std::any&& data, int32_t count) {
  ExitCode = 0;
  if (kind < 0 || kind >= kJobKindCount) {
    msg_error(owner_window, "Bad access type", kGpsAccessCaption);
    return -1;
  }
  if (protocol < 0 || protocol >= kProtocolTypeCount) {
    msg_error(owner_window, "Bad protocol type", kGpsAccessCaption);
    return -1;
  }
  GpsJobProcedure procedure = access_function(kind, protocol);
  if (procedure == nullptr) {
    msg_error(owner_window, "Unsupported access function", kGpsAccessCaption);
    return -1;
  }

  // The whole path: a device path cut short would open another device, or none.
  std::string port_name =
      protocol == PROTOCOL_GARMIN_USB ? std::string() : serial_port_path_from_name(PortName);

  std::unique_lock<std::mutex> lock(GpsJobLock);
  if (CurrentGpsJob != nullptr) {
    lock.unlock();
    msg_error(owner_window, "Port/USB is being used", kGpsAccessCaption);
    return -1;
  }
  GpsJob* job = new (std::nothrow) GpsJob;
  if (job == nullptr) {
    lock.unlock();
    msg_system_error(owner_window, "Access data block memory allocation", ENOMEM);
    return -1;
  }
  debug_buffer_clear();
  job->owner_window = owner_window;
  job->on_complete = std::move(on_complete);
  job->variant = variant;
  job->count = count;
  job->protocol_type = protocol;
  job->comp_id = -1;
  job->civl_id = -1;
  job->serial = next_serial.fetch_add(1);
  job->port_name = std::move(port_name);

  // Published before the worker runs, so that a job which ends at once
  // finds itself published and the busy flag set.
  job->data = std::move(data);
  CurrentGpsJob = job;
  uint64_t previous_owner = busy_owner.exchange(job->serial);
  try {
    std::thread(worker_main, job, procedure).detach();
  } catch (const std::system_error&) {
    CurrentGpsJob = nullptr;
    busy_owner = previous_owner;
    lock.unlock();
    data = std::move(job->data);  // the caller keeps its data when the start fails
    delete job;
    msg_error(owner_window, "Could not create GPS access thread", "API32 call");
    return -1;
  }
  return 0;
}

int gps_job_abort(void* owner_window) {
  std::unique_lock<std::mutex> lock(GpsJobLock);
  if (CurrentGpsJob == nullptr) {
    lock.unlock();
    msg_error(owner_window, "Port not in use", "Abort GPS access");
    return -1;
  }
  CurrentGpsJob->abort_requested = true;
  lock.unlock();
  // The line is queued and names no job, so it is shown outside the lock.
  ui_notify(StatusLineNotice{"Aborting transfer"});
  return 0;
}

int gps_job_abort_button(void* owner_window) {
  {
    std::lock_guard<std::mutex> lock(GpsJobLock);
    GpsDriverBusy = false;
    busy_owner = 0;
  }
  return gps_job_abort(owner_window);
}

bool gps_job_wait_at_exit(const std::function<void()>& pump) {
  std::unique_lock<std::mutex> lock(GpsJobLock);
  if (CurrentGpsJob == nullptr) return true;
  // Stop the job first: its boxes then come back cancelled at once and its
  // loops end at their next poll, so the worker lets go of the lists and the
  // port before they are freed.
  CurrentGpsJob->abort_requested = true;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(2000);
  while (CurrentGpsJob != nullptr && std::chrono::steady_clock::now() < deadline) {
    if (pump) {
      lock.unlock();
      pump();
      lock.lock();
      if (CurrentGpsJob == nullptr) break;
    }
    job_released_signal().wait_for(lock, std::chrono::milliseconds(10));
  }
  return CurrentGpsJob == nullptr;
}

bool gps_job_wait_idle(int timeout_ms) {
  std::unique_lock<std::mutex> lock(GpsJobLock);
  return job_released_signal().wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                        [] { return CurrentGpsJob == nullptr; });
}

bool gps_job_published() {
  std::lock_guard<std::mutex> lock(GpsJobLock);
  return CurrentGpsJob != nullptr;
}

void gps_job_show_product(GpsJob&, std::string_view text) {
  ui_notify(ProductLineNotice{std::string(text)});
}

void gps_job_show_status(GpsJob&, std::string_view text) {
  ui_notify(StatusLineNotice{std::string(text)});
}

void gps_job_error_box(GpsJob& job, std::string_view text, std::string_view caption) {
  msg_error(job.owner_window, std::string(text), std::string(caption));
}

void gps_job_pause(GpsJob& job, int milliseconds) {
  job.wait_event.reset();
  job.wait_event.wait_for(std::chrono::milliseconds(milliseconds < 0 ? 0 : milliseconds));
}

void gps_job_release(GpsJob& job, bool clear_busy) {
  job.port.reset();
  job.usb_device.reset();
  job.data.reset();
  job.task.reset();
  job.on_complete = nullptr;
  if (worker_job == &job) {
    ui_set_thread_abort_flag(nullptr);
    worker_released = true;
    worker_job = nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(GpsJobLock);
    if (CurrentGpsJob == &job) CurrentGpsJob = nullptr;
    // Cleared together with the unpublish, and only while the flag is still
    // this job's: after Abort the person may already have started the next one.
    if (clear_busy && busy_owner == job.serial) {
      GpsDriverBusy = false;
      busy_owner = 0;
    }
    delete &job;
    // Signalled under the lock: once it is let go, the worker touches
    // nothing shared again.
    job_released_signal().notify_all();
  }
}

void gps_job_post_result(uint64_t serial, std::function<void()> install) {
  gui_post([serial, install = std::move(install)] {
    if (GpsDriverBusy && busy_owner == serial && install) install();
    gps_driver_busy_clear_for(serial);
  });
}

uint64_t gps_driver_busy_owner() {
  return busy_owner.load();
}

bool gps_driver_busy_clear_for(uint64_t serial) {
  std::lock_guard<std::mutex> lock(GpsJobLock);
  if (serial == 0 || busy_owner != serial) return false;
  GpsDriverBusy = false;
  busy_owner = 0;
  return true;
}

bool gps_job_publish_external(GpsJob* job) {
  std::lock_guard<std::mutex> lock(GpsJobLock);
  if (CurrentGpsJob != nullptr) return false;
  if (job->serial == 0) job->serial = next_serial.fetch_add(1);
  CurrentGpsJob = job;
  busy_owner = job->serial;
  return true;
}

void gps_job_unpublish_external(GpsJob* job) {
  {
    std::lock_guard<std::mutex> lock(GpsJobLock);
    if (CurrentGpsJob == job) CurrentGpsJob = nullptr;
    job_released_signal().notify_all();
  }
}

}  // namespace kestrix
