/*
 * Downloads or erases a logger's memory over a serial port, with a job thread that asks and a
 * reader thread that listens. The job thread publishes one request in MtkDriverState, writes it to
 * the port and waits on the condition variable; the reader builds sentences from the bytes,
 * matches them against that request and wakes the waiter. Both sequences read the product data and
 * logging status and turn logging off before their own work, then restore logging if it was on.
 * Failures travel up as integer codes, which mtk_show_error turns into messages after the reader
 * is joined.
 */
#include "drivers/mtk/mtk_driver.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <thread>
#include <vector>

#include "core/debug_buffer.h"
#include "core/program_state.h"
#include "core/text_parse.h"
#include "core/timebase.h"
#include "device/serial_port.h"
#include "drivers/driver_frame.h"

namespace kestrix {

std::atomic<int> MtkAnswerWindowMs{500};
std::atomic<int> MtkProductWindowMs{1000};

namespace {

const TrackResultWords kMtkTrackWords{TRACK_SOURCE_MTK, 1, 1, 0};
// Leaves ample room for the longest answer matched here: a chunk of 256 bytes is 512 hex digits,
// about 534 characters with its leading fields and checksum.
constexpr size_t kSentenceLength = 3000;

using SteadyClock = std::chrono::steady_clock;

void trace(const std::string& text) {
  debug_buffer_append(text.data(), text.size());
}

enum class Wait { kAnswered, kWriteFailed, kReadFailed, kAborted, kTimeout };

// One exchange: the request pending, its trace line, the request written,
// then a wait for its answer within `window_ms`.
Wait exchange(GpsJob& job, MtkDriverState& state, int request, std::string_view text,
              const std::string& trace_line, int window_ms, uint32_t chunk_address = 0,
              uint32_t chunk_expected = kMtkChunkSize) {
  uint64_t mine;
  {
    // The request is set before it is written, because the reader drops sentences while nothing is
    // pending and a quick answer would be lost. The lock is released for the write so that the
    // reader can go on meanwhile.
    std::lock_guard<std::mutex> lock(state.mutex);
    state.pending_request = request;
    state.chunk_address = chunk_address;
    state.chunk_expected = chunk_expected;
    mine = ++state.generation;
  }
  trace(trace_line);
  if (port_write_text(job, text) != 0) return Wait::kWriteFailed;
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(window_ms);
  std::unique_lock<std::mutex> lock(state.mutex);
  for (;;) {
    // The order of the tests matters. An answer that is already in wins over a failure or an
    // abort. The abort comes before `reader_ended` because the reader also stops on an abort,
    // which would otherwise be reported as a read failure.
    if (state.answered_generation == mine) return Wait::kAnswered;
    if (state.read_failed) return Wait::kReadFailed;
    if (job.abort_requested) return Wait::kAborted;
    if (state.reader_ended) return Wait::kReadFailed;
    const auto now = SteadyClock::now();
    if (now >= deadline) {
      // With no request pending, an answer that arrives late is dropped by mtk_handle_sentence
      // unless another request has been set by then.
      state.pending_request = MTK_REQUEST_NONE;
      return Wait::kTimeout;
    }
    // The abort request is polled at least every 50 ms.
    state.changed.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(50)));
  }
}

// The codes of a step: write failed, read failed, no answer.
struct StepCodes {
  int write_failed, read_failed, no_answer;
};
// mtk_show_error finds the failure by subtracting a step's first code, so 7 - 6 = 1 is a read
// failure of the logging status. New codes must keep to its table; the erase's 33 has a case of
// its own there.
constexpr StepCodes kProductCodes{2, 3, 4};
constexpr StepCodes kStatusCodes{6, 7, 8};
constexpr StepCodes kOffCodes{10, 11, 12};
constexpr StepCodes kMemoryCodes{14, 15, 16};
constexpr StepCodes kChunkCodes{21, 22, 23};
constexpr StepCodes kOnCodes{26, 27, 28};
constexpr StepCodes kEraseCodes{30, 31, 33};

// 0 answered, -1 a time-out, or the sequence code.
int outcome(Wait wait, const StepCodes& codes) {
  switch (wait) {
    case Wait::kAnswered:
      return 0;
    case Wait::kWriteFailed:
      return codes.write_failed;
    case Wait::kReadFailed:
      return codes.read_failed;
    case Wait::kAborted:
      // An abort has the same code in all steps, and mtk_show_error shows nothing for it.
      return 1;
    case Wait::kTimeout:
      // Negative so that the retry loops can go on while the result is below zero and stop on an
      // answer or a hard failure.
      return -1;
  }
  return codes.read_failed;
}

// A single exchange whose time-out is the step's failure.
int step(GpsJob& job, MtkDriverState& state, int request, std::string_view text, const char* name,
         const StepCodes& codes) {
  gps_job_show_status(job, name);
  const int r = outcome(
      exchange(job, state, request, text, std::string(name) + "\r\n", MtkAnswerWindowMs.load()),
      codes);
  // With kStatusCodes, for example, an answer gives 0, an abort 1 and a time-out 8.
  return r < 0 ? codes.no_answer : r;
}

// Copies the answer under the lock, since the reader thread writes it. To be called after an
// exchange has been answered; until then the fields hold older values.
MtkAnswer answer_of(MtkDriverState& state) {
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.answer;
}

// Product data, logging status and logging off: 0, or the sequence code.
int start_sequence(GpsJob& job, MtkDriverState& state, bool download, uint32_t& logging_status) {
  const int attempts = product_data_attempt_limit(30);
  gps_job_show_status(job, "Get product information");
  int r = -1;
  // Only a time-out is tried again: a port failure or an abort is positive and ends the loop.
  // Should the limit be zero, `r` stays -1 and the result is 4, as for no answer.
  for (int i = 0; i < attempts && r < 0; ++i) {
    r = outcome(exchange(job, state, MTK_REQUEST_PRODUCT, kMtkProductRequest,
                         "Get product data\r\n", MtkProductWindowMs.load()),
                kProductCodes);
  }
  if (r < 0) return kProductCodes.no_answer;
  if (r > 0) return r;
  gps_job_show_status(job, kProductDataRead);
  const MtkAnswer product = answer_of(state);
  const std::string line = "Pentagram: " + product.product_release + "," + product.product_build;
  driver_set_instrument(job, "Pentagram", download ? "Pentagram" : job.instrument_identity, line);
  gps_job_show_product(job, job.instrument_product_line);
  // This family holds no pilot IDs.
  if (download) driver_competition_check(job, CompetitionCheck::kNone, {});
  gps_job_pause(job, 500);

  // Has to come before logging is turned off, as the status is what later tells logging_back_on
  // whether logging was running.
  r = step(job, state, MTK_REQUEST_LOGGING_STATUS, kMtkLoggingStatusRequest, "Get logging status",
           kStatusCodes);
  if (r != 0) return r;
  logging_status = answer_of(state).logging_status;
  gps_job_pause(job, 300);
  r = step(job, state, MTK_REQUEST_LOGGING_OFF, kMtkLoggingOffRequest, "Turn off logging",
           kOffCodes);
  if (r != 0) return r;
  gps_job_pause(job, 300);
  return 0;
}

// Bit 1 of the status decides: a status of 2 or 3 sends the request, while 0, 1 or 4 sends nothing
// and counts as success.
int logging_back_on(GpsJob& job, MtkDriverState& state, uint32_t logging_status) {
  // Logging that was off before stays off.
  if ((logging_status & 2u) == 0) return 0;
  return step(job, state, MTK_REQUEST_LOGGING_ON, kMtkLoggingOnRequest, "Turn on logging",
              kOnCodes);
}

// Runs the reader thread around `sequence`, joined before the job goes on.
int with_reader(GpsJob& job, MtkDriverState& state, const std::function<int()>& sequence) {
  std::thread reader;
  try {
    reader = std::thread([&job, &state] { mtk_read_thread(job, state); });
  } catch (const std::system_error&) {
    driver_fail(job, "Error creating COM port read thread", "GPS access");
    // The failure has been reported here, so callers must not pass -1 on as a sequence code; they
    // call mtk_show_error for positive codes only.
    return -1;
  }
  const int code = sequence();
  // The reader looks at this flag between two port reads, so the join lasts until the read in hand
  // returns. `job` and `state` are captured by reference and must outlive that join.
  state.stop_reader = true;
  reader.join();
  return code;
}

}  // namespace

// ---- The reader thread -----------------------------------------------------------------

void mtk_handle_sentence(MtkDriverState& state, const std::string& sentence) {
  // Traced before any check, so that unmatched and damaged sentences can be seen in the trace too.
  trace(sentence + "\r\n");
  MtkSentence split;
  if (!mtk_split_sentence(sentence, split)) {
    if (sentence.find('*') != std::string::npos) trace("Bad checksum\r\n");
    return;
  }
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.pending_request == MTK_REQUEST_NONE) return;
  // Works on a copy of the last answer, so values from earlier replies, such as the product data,
  // are kept when a new reply fills in its own fields.
  MtkAnswer answer = state.answer;
  if (!mtk_match_answer(state.pending_request, split, state.chunk_address, state.chunk_expected,
                        answer)) {
    return;
  }
  state.answer = answer;
  // Cleared so that a repeated answer is ignored. The generation stamped next is what the waiting
  // job thread compares with its own number.
  state.pending_request = MTK_REQUEST_NONE;
  state.answered_generation = state.generation;
  state.changed.notify_all();
}

void mtk_read_thread(GpsJob& job, MtkDriverState& state) {
  std::vector<uint8_t> buffer(2000);
  std::string sentence;
  // Starting at 1 skips the rest of a sentence that was already under way when reading began. For
  // "$A\r\n$B" the states run 0 at '$', 1 at '\r', 2 at '\n' and 0 again at the next '$'.
  int p = 1;  // 0 collecting, 1 waiting for a line end, 2 after a line end
  while (!job.abort_requested && !state.stop_reader) {
    const int count = port_read(job, buffer.data(), buffer.size(), 50);
    if (count < 0) {
      std::lock_guard<std::mutex> lock(state.mutex);
      // No notification is needed here: the one at the end of the function follows at once.
      state.read_failed = true;
      break;
    }
    for (int i = 0; i < count; ++i) {
      const char c = static_cast<char>(buffer[static_cast<size_t>(i)]);
      if (p == 0) {
        // The length is tested before the line end, so a sentence that has reached 3000 characters
        // is dropped even if the next character would end it.
        if (sentence.size() < kSentenceLength) {
          if (c == '\r' || c == '\n' || c == '\0') {
            p = c == '\n' ? 2 : 1;
            mtk_handle_sentence(state, sentence);
          } else {
            sentence.push_back(c);
          }
        } else {
          p = c == '\n' ? 2 : 1;  // too long: dropped
        }
      } else if (p == 1) {
        // Characters are skipped here until '\n'; a '$' in the middle of a line begins nothing.
        if (c == '\n') p = 2;
      } else if (c == '$') {
        // The '$' is not stored, which leaves just the text that the checksum covers, and the
        // checksum itself.
        sentence.clear();
        p = 0;
      } else if (c != '\n') {
        p = 1;
      }
    }
  }
  std::lock_guard<std::mutex> lock(state.mutex);
  // Set on every way out of the loop, so that a waiting job thread does not sit out its window for
  // a reader that is gone.
  state.reader_ended = true;
  state.changed.notify_all();
}

// ---- Sequences -------------------------------------------------------------------------

int mtk_read_log(GpsJob& job, MtkDriverState& state, std::vector<uint8_t>& log) {
  uint32_t logging_status = 0;
  int r = start_sequence(job, state, true, logging_status);
  if (r != 0) return r;
  r = step(job, state, MTK_REQUEST_MEMORY_USED, kMtkMemoryUsedRequest, "Get memory used",
           kMemoryCodes);
  if (r != 0) return r;
  gps_job_pause(job, 300);
  const uint32_t used = answer_of(state).memory_used;
  if (used == 0) return 18;
  if (used > kMtkMaxMemory) return 19;
  // Two roundings: the buffer to whole sectors, because mtk_parse_log ignores a partial one, and
  // the reading to whole chunks. With 1000 bytes in use, `read_size` is 1024 and the chunks start
  // at 0, 256, 512 and 768.
  const size_t buffer_size = (size_t{used} + kMtkSectorSize - 1) / kMtkSectorSize * kMtkSectorSize;
  const uint32_t read_size = (used + kMtkChunkSize - 1) / kMtkChunkSize * kMtkChunkSize;
  try {
    // Bytes that are not read stay 0xFF, which the parser takes for empty memory.
    log.assign(buffer_size, 0xFF);
  } catch (const std::bad_alloc&) {
    return 20;
  }
  const auto first = SteadyClock::now();
  long long reported_ms = 0;
  for (uint32_t a = 0; a < read_size; a += kMtkChunkSize) {
    if (a > 0) {
      const long long elapsed =
          std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - first).count();
      if (elapsed - reported_ms >= 1000) {
        // Moves on by whole seconds, so the rest is not lost: with 2300 ms elapsed and 1000
        // reported, it becomes 2000.
        reported_ms += (elapsed - reported_ms) / 1000 * 1000;
        // Scales the time so far by the bytes left over the bytes done: 10000 ms for 2560 of 12800
        // bytes leaves 40 s. The test for `a > 0` above keeps the division from zero.
        const auto left =
            static_cast<long long>(static_cast<double>(elapsed) * (read_size - a) * 0.001 / a);
        const std::string text = format_percent_template("Time left (s): %", left);
        gps_job_show_status(job, text);
        driver_notify_text(text);
      }
    }
    // A whole chunk, or what is left of the memory in use.
    const uint32_t expected = std::min(kMtkChunkSize, used - std::min(used, a));
    int got = -1;
    for (int attempt = 0; attempt < 3 && got < 0; ++attempt) {
      got = outcome(exchange(job, state, MTK_REQUEST_CHUNK, mtk_format_chunk_request(a, 256),
                             mtk_format_chunk_trace(a), MtkAnswerWindowMs.load(), a, expected),
                    kChunkCodes);
    }
    if (got < 0) return kChunkCodes.no_answer;
    if (got > 0) return got;
    const MtkAnswer chunk = answer_of(state);
    // Copies the full chunk array, whose tail is 0xFF after a short reply. This can write beyond
    // `used` but stays within the buffer as long as the sector size is a multiple of the chunk
    // size.
    std::copy(chunk.chunk_data.begin(), chunk.chunk_data.end(), log.begin() + chunk.reply_address);
  }
  return logging_back_on(job, state, logging_status);
}

// The erase request is sent once and stays pending over up to 30 windows, which is why this does
// not use exchange(): that would withdraw the request at the first time-out.
int mtk_erase_log(GpsJob& job, MtkDriverState& state) {
  uint32_t logging_status = 0;
  int r = start_sequence(job, state, false, logging_status);
  if (r != 0) return r;
  gps_job_show_status(job, "Erasing (30)");
  uint64_t mine;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.pending_request = MTK_REQUEST_ERASE;
    mine = ++state.generation;
  }
  trace("Erasing\r\n");
  if (port_write_text(job, kMtkEraseRequest) != 0) return kEraseCodes.write_failed;
  bool answered = false;
  for (int timeouts = 0; timeouts < 30 && !answered; ++timeouts) {
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(MtkProductWindowMs.load());
    std::unique_lock<std::mutex> lock(state.mutex);
    for (;;) {
      if (state.answered_generation == mine) {
        answered = true;
        break;
      }
      if (state.read_failed || state.reader_ended) return kEraseCodes.read_failed;
      if (job.abort_requested) return 1;
      const auto now = SteadyClock::now();
      // Ends this window only; the outer loop then opens the next with a fresh deadline.
      if (now >= deadline) break;
      state.changed.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(50)));
    }
    // Released before the status is shown, so that the reader is not held up by the display.
    lock.unlock();
    // Counts down from 29 after the first window to 0 after the last.
    if (!answered) gps_job_show_status(job, format_percent_template("Erasing (%)", 29 - timeouts));
  }
  if (!answered) return kEraseCodes.no_answer;
  gps_job_pause(job, 300);
  r = logging_back_on(job, state, logging_status);
  if (r != 0) return r;
  gps_job_show_status(job, "Erase completed");
  return 0;
}

void mtk_show_error(GpsJob& job, int code) {
  struct Step {
    int first;
    const char* caption;
    const char* no_answer;
  };
  static constexpr Step kSteps[] = {
      {2, "Get product information", "No product data received"},
      {6, "Get logging status", "No logging status response"},
      {10, "Turn off logging", "No response received"},
      {14, "Get memory used", "No response received"},
      {21, "Read log data", "No response for data chunk"},
      {26, "Turn on logging", "No response received"},
      {30, "Erase log", "No response received"},
  };
  // Success, an abort and failures already reported need no message.
  if (code <= 1) return;
  switch (code) {
    case 18:
      driver_fail(job, "Zero used memory", "Get memory used");
      return;
    case 19:
      driver_fail(job, "More than 64MB....", "Get memory used");
      return;
    case 20:
      driver_fail(job, "Could not allocate memory", "Get memory used");
      return;
    case 33:
      driver_fail(job, "No response received", "Erase log");
      return;
    default:
      break;
  }
  for (const Step& s : kSteps) {
    // The ranges of four codes do not overlap. Code 15 belongs to the step that begins at 14, with
    // kind 1, and shows a read error under "Get memory used".
    if (code < s.first || code > s.first + 3) continue;
    const int kind = code - s.first;
    const char* text = kind == 0   ? kComPortWriteError
                       : kind == 1 ? kComPortReadError
                       : kind == 2 ? s.no_answer
                                   : "WaitForSingleObject() failed";
    // For the erase, no answer is 33 and handled above, so 32 must not show the no-answer text.
    if (s.first == 30 && kind == 2) text = "WaitForSingleObject() failed";
    driver_fail(job, text, s.caption);
    return;
  }
}

// ---- The worker procedures -------------------------------------------------------------

void mtk_download_track_log_thread(GpsJob& job) {
  const uint32_t baud = job.variant == 38400 ? 38400 : 115200;
  int result = serial_port_open(job, baud, false);
  if (result == 0) {
    MtkDriverState state;
    std::vector<uint8_t> log;
    const int code = with_reader(job, state, [&] { return mtk_read_log(job, state, log); });
    if (code == 0) {
      TrackLog points;
      std::string error;
      const int parsed = mtk_parse_log(log, points, error);
      // The count is reported even when parsing failed, and then covers the points decoded before
      // the error; those are not handed to the job.
      driver_points_received(job, static_cast<int>(points.size()));
      if (parsed != 0) {
        result = driver_fail(job, error, "Parse log data");
      } else {
        // Taken before the move, after which the size of `points` can no longer be relied on.
        job.count = static_cast<int32_t>(points.size());
        job.data = std::move(points);
      }
    } else {
      if (code > 0) mtk_show_error(job, code);
      result = -1;
    }
  }
  // Reached on every path, also when the port could not be opened.
  driver_finish(job, result, kMtkTrackWords);
}

void mtk_erase_track_log_thread(GpsJob& job) {
  const uint32_t baud = job.variant == 38400 ? 38400 : 115200;
  int result = serial_port_open(job, baud, false);
  if (result == 0) {
    MtkDriverState state;
    const int code = with_reader(job, state, [&] { return mtk_erase_log(job, state); });
    if (code > 0) mtk_show_error(job, code);
    // Unlike the download there is nothing to parse, so the sequence code alone decides the
    // result.
    result = code == 0 ? 0 : -1;
  }
  driver_finish(job, result);
}

namespace {

const AccessFunctionRegistration kCells[] = {
    {JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_MTK, &mtk_download_track_log_thread},
    {JOB_ERASE_TRACK_LOG, PROTOCOL_MTK, &mtk_erase_track_log_thread},
};

}  // namespace

}  // namespace kestrix
