// The jobs of the MTK-chipset loggers: the log download in 256-byte chunks
// and the erase. A reader thread of the job's own assembles the logger's
// sentences and hands the answer of the pending request to the job thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "device/job_runner.h"
#include "drivers/mtk/mtk_protocol.h"

namespace kestrix {

// The windows of the exchanges (tests shorten them).
extern std::atomic<int> MtkAnswerWindowMs;   // 500: status, memory, chunks, logging on/off
extern std::atomic<int> MtkProductWindowMs;  // 1000: product and each erase wait

// What the job thread and the reader thread share. Everything but
// `stop_reader` is guarded by `mutex`; a request carries its generation, so
// that an answer is only ever taken for the request it was sent for.
struct MtkDriverState {
  std::mutex mutex;
  std::condition_variable changed;
  int pending_request = MTK_REQUEST_NONE;
  uint64_t generation = 0;           // of the request sent last
  uint64_t answered_generation = 0;  // of the request answered last
  uint32_t chunk_address = 0;
  uint32_t chunk_expected = kMtkChunkSize;
  MtkAnswer answer;
  bool read_failed = false;
  bool reader_ended = false;
  std::atomic<bool> stop_reader{false};
};

// The reader thread's loop (ends at stop_reader, the job's abort or a read failure).
void mtk_read_thread(GpsJob& job, MtkDriverState& state);
// A complete sentence (without '$') while a request may be pending.
void mtk_handle_sentence(MtkDriverState& state, const std::string& sentence);

// Sequence codes: 0 success, 1 aborted, 2-33 the failures of mtk_show_error.
int mtk_read_log(GpsJob& job, MtkDriverState& state, std::vector<uint8_t>& log);
int mtk_erase_log(GpsJob& job, MtkDriverState& state);
void mtk_show_error(GpsJob& job, int code);

void mtk_download_track_log_thread(GpsJob& job);
void mtk_erase_track_log_thread(GpsJob& job);

}  // namespace kestrix
