// The LogIt / Tracklogger jobs: the product data (and its box), the track
// download at the variant's rate with the "TRACKLOGGER"'s point count and
// resume, the erase and the name write.
#pragma once

#include <string>

#include "device/job_runner.h"
#include "drivers/logit/logit_protocol.h"

namespace kestrix {

// The windows and pauses (tests shorten them).
struct LogitTiming {
  int answer_ms = 2000;         // one identification attempt
  int count_answer_ms = 10000;  // the point count's answer
  int silence_ms = 10000;       // the track transfer, after its last byte
  int short_pause_ms = 100;     // around the identification
  int switch_pause_ms = 300;    // before a switch to the transfer rate and before the stop
  int resume_pause_ms = 200;    // after the resume sentence; after the product data
  int command_pause_ms = 500;   // between the stop sentence and the erase or name
};
void logit_set_timing(const LogitTiming& timing);
LogitTiming logit_timing();

int logit_product_data(GpsJob& job, LogitIdentity& identity);
// The announced count, or -1 when the model does not tell.
int logit_read_point_count(GpsJob& job, const LogitIdentity& identity, int64_t& announced);
int logit_read_track(GpsJob& job, const LogitIdentity& identity, int64_t announced);

void logit_download_track_log_thread(GpsJob& job);
void logit_read_product_data_thread(GpsJob& job);
void logit_erase_track_log_thread(GpsJob& job);
// The name to write is the job's data (a std::string).
void logit_write_settings_thread(GpsJob& job);

// The product data's box (the facts the product data dialog shows).
std::string logit_product_data_text(const LogitIdentity& identity);

inline constexpr const char* kLogitTrackCaption = "Read LogIt track log";
inline constexpr const char* kLogitTrackTimeout = "E206 Track log data timeout";

}  // namespace kestrix
