// The exchanges with an open Syride instrument: one 64-byte request, one
// 64-byte reply. Every read the driver makes is validated (status 0x17 and
// the sum), so no byte of a bad or missing reply is ever taken for data; a
// request is repeated a bounded number of times, every reply has a window,
// and every window polls the abort request.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "device/hid_device.h"
#include "drivers/syride/syride_protocol.h"

namespace kestrix {

struct SyrideTiming {
  int reply_window_ms = 10000;  // silence before a reply counts as missing
  int attempts = 10;            // exchanges of one request before it fails
  int poll_slice_ms = 100;      // the abort request is polled this often
  int progress_interval_ms = 1000;
  // The protocol's own pauses.
  int search_pause_ms = 1000;       // between two searches for the instrument
  int after_product_data_ms = 500;  // after the product data
  int after_flight_ms = 500;        // after each flight
};

// Results below zero of the reads and writes.
inline constexpr int SYRIDE_LINK_FAILED =
    -1;  // no valid reply in all attempts, or the device failed
inline constexpr int SYRIDE_LINK_ABORTED = -2;  // the abort request was seen
inline constexpr int SYRIDE_LINK_CHAIN_BROKEN =
    -3;  // a SYS-Nav block chain loops or leaves the memory

class SyrideLink {
 public:
  // A flight read's progress, once a second: bytes read and bytes in all.
  using Progress = std::function<void(size_t done, size_t total)>;
  SyrideLink(HidDevice& device, SyrideModel model, const std::atomic<bool>& abort_requested,
             Progress progress = {}, SyrideTiming timing = {});

  SyrideModel model() const { return model_; }

  // One exchange: true when a whole, valid reply came within the window.
  // `aborted` is set when the abort request ended the wait.
  bool exchange(const SyrideReport& request, SyrideReport& reply, bool& aborted);
  // The exchange repeated until the reply is valid. 0 / a result below zero.
  int validated(const SyrideReport& request, SyrideReport& reply);

  // A command without arguments (or with one argument byte); the first
  // out.size() payload bytes are copied. 0 / below zero.
  int request(uint8_t command, std::span<uint8_t> out);
  int request_indexed(uint8_t command, uint8_t argument, std::span<uint8_t> out);

  // Memory by byte address (SYS-Nav, SYS-Nav V3), in pieces of 61 bytes.
  int read_memory(uint64_t address, std::span<uint8_t> out);
  // One 512-byte SYS-Evolution sector by sector and offset.
  int evolution_read_sector(uint32_t sector, std::span<uint8_t> out);
  // Flights: the bytes read (fewer than out.size() when a SYS-Nav chain ends
  // first) or a result below zero, with their progress once a second.
  int64_t nav_read_flight(std::span<uint8_t> out, uint32_t first_block);
  int64_t nav3_read_flight(std::span<uint8_t> out, uint32_t slot);
  int64_t nav3_read_task_block(std::span<uint8_t> out, uint32_t slot);
  int64_t evolution_read_flight(std::span<uint8_t> out, uint32_t slot);

  // Writes: the write buffer loaded in pieces, then committed. 0 / below zero.
  int write_sector(uint32_t sector, std::span<const uint8_t> data);  // 512 bytes
  int write_page(uint32_t address, std::span<const uint8_t> data);   // at most 256 bytes
  int erase_block(uint32_t address);

 private:
  // Reads by byte address or, on SYS-Evolution, by sector and offset (each
  // piece within one sector and sent twice).
  int64_t read_range(uint64_t address, std::span<uint8_t> out, bool progress);
  // Sends and waits for one reply: its size, 0 when the window passed, or
  // a result below zero.
  int send_and_wait(const SyrideReport& request, SyrideReport& reply);
  int command(const SyrideReport& request);
  void begin_flight(size_t total);
  void report_progress();

  HidDevice& device_;
  SyrideModel model_;
  const std::atomic<bool>& abort_requested_;
  Progress progress_;
  SyrideTiming timing_;
  uint32_t last_progress_ = 0;
  size_t flight_done_ = 0;
  size_t flight_total_ = 0;
};

}  // namespace kestrix
