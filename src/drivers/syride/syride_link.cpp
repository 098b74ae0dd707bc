#include "drivers/syride/syride_link.h"

#include <algorithm>
#include <array>
#include <vector>

#include "core/debug_buffer.h"
#include "core/timebase.h"

namespace kestrix {

SyrideLink::SyrideLink(HidDevice& device, SyrideModel model,
                       const std::atomic<bool>& abort_requested, Progress progress,
                       SyrideTiming timing)
    : device_(device),
      model_(model),
      abort_requested_(abort_requested),
      progress_(std::move(progress)),
      timing_(timing) {}

int SyrideLink::send_and_wait(const SyrideReport& request, SyrideReport& reply) {
  // A reply that does not come must never look like the last one that did.
  reply.fill(0);
  if (device_.write(request.data(), request.size()) != static_cast<int>(request.size())) {
    return SYRIDE_LINK_FAILED;
  }
  int waited = 0;
  for (;;) {
    if (abort_requested_) return SYRIDE_LINK_ABORTED;
    const int slice = std::min(timing_.poll_slice_ms, timing_.reply_window_ms - waited);
    const int got = device_.read(reply.data(), reply.size(), std::max(slice, 0));
    if (got < 0) return SYRIDE_LINK_FAILED;
    if (got > 0) return got;
    waited += slice;
    if (waited >= timing_.reply_window_ms) return 0;
  }
}

bool SyrideLink::exchange(const SyrideReport& request, SyrideReport& reply, bool& aborted) {
  const int got = send_and_wait(request, reply);
  aborted = got == SYRIDE_LINK_ABORTED;
  return got == static_cast<int>(kSyrideReportSize) && syride_reply_valid(reply);
}

int SyrideLink::validated(const SyrideReport& request, SyrideReport& reply) {
  for (int attempt = 0; attempt < timing_.attempts; ++attempt) {
    bool aborted = false;
    if (exchange(request, reply, aborted)) return 0;
    if (aborted) return SYRIDE_LINK_ABORTED;
  }
  return SYRIDE_LINK_FAILED;
}

int SyrideLink::request(uint8_t command, std::span<uint8_t> out) {
  SyrideReport reply;
  const int result = validated(syride_request_report(command), reply);
  if (result != 0) return result;
  const auto payload = syride_reply_payload(reply);
  std::copy_n(payload.begin(), std::min(out.size(), payload.size()), out.begin());
  return 0;
}

int SyrideLink::request_indexed(uint8_t command, uint8_t argument, std::span<uint8_t> out) {
  SyrideReport reply;
  const uint8_t arguments[1] = {argument};
  const int result = validated(syride_request_report(command, arguments), reply);
  if (result != 0) return result;
  const auto payload = syride_reply_payload(reply);
  std::copy_n(payload.begin(), std::min(out.size(), payload.size()), out.begin());
  return 0;
}

void SyrideLink::begin_flight(size_t total) {
  last_progress_ = tick_count_ms();
  flight_done_ = 0;
  flight_total_ = total;
}

void SyrideLink::report_progress() {
  const uint32_t now = tick_count_ms();
  if (now - last_progress_ < static_cast<uint32_t>(timing_.progress_interval_ms)) return;
  last_progress_ = now;
  if (progress_) progress_(flight_done_, flight_total_);
}

int64_t SyrideLink::read_range(uint64_t address, std::span<uint8_t> out, bool show_progress) {
  size_t done = 0;
  while (done < out.size()) {
    size_t piece = std::min(out.size() - done, kSyrideMaxReadPiece);
    SyrideReport request;
    if (model_ == SYRIDE_SYS_EVOLUTION) {
      const uint64_t sector = address / kSyrideSectorSize;
      const uint32_t offset = static_cast<uint32_t>(address % kSyrideSectorSize);
      // A piece never crosses a sector.
      piece = std::min<size_t>(piece, kSyrideSectorSize - offset);
      if (sector > UINT32_MAX) return SYRIDE_LINK_FAILED;
      request = syride_sector_read_request(static_cast<uint32_t>(sector),
                                           static_cast<uint8_t>(piece), offset);
    } else {
      if (address + piece > UINT32_MAX + uint64_t{1}) return SYRIDE_LINK_FAILED;
      request =
          syride_memory_read_request(static_cast<uint32_t>(address), static_cast<uint8_t>(piece));
    }
    SyrideReport reply;
    const int result = validated(request, reply);
    if (result != 0) return result;
    std::copy_n(syride_reply_payload(reply).begin(), piece, out.begin() + done);
    if (model_ == SYRIDE_SYS_EVOLUTION) {
      // The instrument answers every request twice: the second reply is
      // read and set aside before the next piece.
      SyrideReport second;
      bool aborted = false;
      exchange(request, second, aborted);
      if (aborted) return SYRIDE_LINK_ABORTED;
    }
    done += piece;
    address += piece;
    if (show_progress) {
      flight_done_ += piece;
      report_progress();
    }
  }
  return static_cast<int64_t>(done);
}

int SyrideLink::read_memory(uint64_t address, std::span<uint8_t> out) {
  const int64_t result = read_range(address, out, false);
  return result < 0 ? static_cast<int>(result) : 0;
}

int SyrideLink::evolution_read_sector(uint32_t sector, std::span<uint8_t> out) {
  const int64_t result = read_range(static_cast<uint64_t>(sector) * kSyrideSectorSize,
                                    out.first(std::min(out.size(), kSyrideSectorSize)), false);
  return result < 0 ? static_cast<int>(result) : 0;
}

int64_t SyrideLink::nav_read_flight(std::span<uint8_t> out, uint32_t first_block) {
  begin_flight(out.size());
  std::array<bool, 256> visited{};
  size_t done = 0;
  uint32_t block = first_block;
  for (;;) {
    // A chain that comes back to a block, or names one past the memory, is broken.
    if (block >= visited.size() || visited[block]) return SYRIDE_LINK_CHAIN_BROKEN;
    visited[block] = true;
    const uint64_t base = static_cast<uint64_t>(block) * kSyrideNavBlockSize;
    uint8_t next = 0;
    int64_t result = read_range(base + 3, std::span<uint8_t>(&next, 1), false);
    if (result < 0) return result;
    const size_t piece = std::min<size_t>(out.size() - done, kSyrideNavBlockData);
    if (piece > 0) {
      result = read_range(base + kSyrideNavBlockHeader, out.subspan(done, piece), true);
      if (result < 0) return result;
      done += piece;
    }
    if (next == kSyrideNavChainEnd) return static_cast<int64_t>(done);
    block = next;
  }
}

int64_t SyrideLink::nav3_read_flight(std::span<uint8_t> out, uint32_t slot) {
  begin_flight(out.size());
  return read_range(syride_nav3_flight_address(slot), out, true);
}

int64_t SyrideLink::nav3_read_task_block(std::span<uint8_t> out, uint32_t slot) {
  return read_range(syride_nav3_task_address(slot),
                    out.first(std::min(out.size(), kSyrideTaskBlockSize)), false);
}

int64_t SyrideLink::evolution_read_flight(std::span<uint8_t> out, uint32_t slot) {
  begin_flight(out.size());
  return read_range(syride_evolution_flight_address(slot), out, true);
}

int SyrideLink::command(const SyrideReport& request) {
  // The reply of a write command says nothing; it must come, though.
  SyrideReport reply;
  const int got = send_and_wait(request, reply);
  if (got < 0) return got;
  return got > 0 ? 0 : SYRIDE_LINK_FAILED;
}

int SyrideLink::write_sector(uint32_t sector, std::span<const uint8_t> data) {
  std::array<uint8_t, kSyrideSectorSize> image;
  image.fill(0xFF);
  std::copy_n(data.begin(), std::min(data.size(), image.size()), image.begin());
  for (size_t offset = 0; offset < image.size(); offset += kSyrideSectorWritePiece) {
    const size_t piece = std::min(kSyrideSectorWritePiece, image.size() - offset);
    const int result = command(
        syride_load_write_buffer_request(model_, static_cast<uint16_t>(offset),
                                         std::span<const uint8_t>(image.data() + offset, piece)));
    if (result != 0) return result;
  }
  return command(syride_commit_request(sector));
}

int SyrideLink::write_page(uint32_t address, std::span<const uint8_t> data) {
  const size_t size = std::min(data.size(), kSyridePageSize);
  for (size_t offset = 0; offset < size; offset += kSyrideNavWritePiece) {
    const size_t piece = std::min(kSyrideNavWritePiece, size - offset);
    const int result = command(syride_load_write_buffer_request(
        model_, static_cast<uint16_t>(offset), data.subspan(offset, piece)));
    if (result != 0) return result;
  }
  return command(syride_commit_request(address));
}

int SyrideLink::erase_block(uint32_t address) {
  return command(syride_erase_block_request(address));
}

}  // namespace kestrix
