#include "sim/graviter_sim.h"

#include <bit>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace kestrix::sim {

void BitWriter::put(uint64_t value, int width) {
  buffer_ |= (value & ((uint64_t{1} << width) - 1)) << count_;
  count_ += width;
  while (count_ >= 8) {
    bytes_.push_back(static_cast<uint8_t>(buffer_));
    buffer_ >>= 8;
    count_ -= 8;
  }
}

Bytes BitWriter::take() {
  if (count_ > 0) bytes_.push_back(static_cast<uint8_t>(buffer_));
  Bytes out;
  out.swap(bytes_);
  buffer_ = 0;
  count_ = 0;
  return out;
}

namespace {

// B, C, D (and E) as zero deltas.
void zero_small_fields(BitWriter& w) {
  w.put(0, 4);
  w.put(0, 3);
  w.put(0, 2);
}

}  // namespace

Bytes graviter_record(const GraviterFix& fix, bool position) {
  BitWriter w;
  uint32_t control = 1u << 0 | 1u << 8;
  if (fix.altitude < 0) control |= 1u << 4;
  if (position) control |= 1u << 9 | 1u << 12 | 1u << 13;
  w.put(control & 0x3FF, 10);
  if (position) w.put(control >> 10, 8);
  w.put(static_cast<uint32_t>(std::abs(fix.altitude)), 16);
  zero_small_fields(w);
  w.put(fix.time, 17);
  if (position) {
    w.put(0, 3);  // E
    w.put(std::bit_cast<uint32_t>(fix.latitude), 32);
    w.put(std::bit_cast<uint32_t>(fix.longitude), 32);
  }
  return w.take();
}

Bytes graviter_delta_record(uint32_t dt, int da, int dlat, int dlon) {
  BitWriter w;
  uint32_t control = 1u << 9;
  if (da < 0) control |= 1u << 4;
  if (dlat < 0) control |= 1u << 15;
  if (dlon < 0) control |= 1u << 16;
  w.put(control & 0x3FF, 10);
  w.put(control >> 10, 8);
  w.put(static_cast<uint32_t>(std::abs(da)), 3);
  zero_small_fields(w);
  w.put(dt, 3);
  w.put(0, 3);
  w.put(static_cast<uint32_t>(std::abs(dlat)), 7);
  w.put(static_cast<uint32_t>(std::abs(dlon)), 7);
  return w.take();
}

GraviterImage::GraviterImage() : memory_(0x20000, 0xFF) {
  set_first(0xFFFFFF);
}

void GraviterImage::set_first(uint32_t address) {
  memory_[1697] = static_cast<uint8_t>(address >> 16);
  memory_[1698] = static_cast<uint8_t>(address >> 8);
  memory_[1699] = static_cast<uint8_t>(address);
}

void GraviterImage::put(uint32_t address, const Bytes& bytes) {
  for (uint8_t b : bytes) {
    memory_[address] = b;
    address = address >= 0x1FFFF ? 1700 : address + 1;
  }
}

void GraviterImage::block(uint32_t address, uint32_t next, const GraviterHeader& h,
                          const std::vector<Bytes>& records) {
  Bytes bytes{static_cast<uint8_t>(next >> 16), static_cast<uint8_t>(next >> 8),
              static_cast<uint8_t>(next)};
  const size_t count = records.size();
  const Bytes header{static_cast<uint8_t>(h.day),      static_cast<uint8_t>(h.month),
                     static_cast<uint8_t>(h.year),     static_cast<uint8_t>(h.hour),
                     static_cast<uint8_t>(h.minute),   static_cast<uint8_t>(h.hour),
                     static_cast<uint8_t>(h.minute),   static_cast<uint8_t>(h.format),
                     static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count)};
  bytes.insert(bytes.end(), header.begin(), header.end());
  for (const Bytes& r : records) bytes.insert(bytes.end(), r.begin(), r.end());
  put(address, bytes);
}

Bytes GraviterImage::readout() const {
  Bytes out{'y'};
  uint8_t sum = 0;
  for (uint32_t a = 1697; a <= 0x1FFFF; ++a) {
    out.push_back(memory_[a]);
    sum ^= memory_[a];
  }
  out.push_back('*');
  out.push_back(sum);
  out.push_back('\r');
  out.push_back('\n');
  return out;
}

GraviterSim::GraviterSim(Bytes readout) : readout_(std::move(readout)) {
  pty_.set_handler([this](PtyInstrument&, Bytes& input) { on_input(input); });
}

void GraviterSim::set_readout(Bytes readout) {
  std::lock_guard<std::mutex> lock(mutex_);
  readout_ = std::move(readout);
}

void GraviterSim::set_fault(GraviterSimFault fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  fault_ = fault;
}

void GraviterSim::set_product_reply(std::string reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  product_ = std::move(reply);
}

std::string GraviterSim::received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

std::vector<std::string> GraviterSim::writes() const {
  const std::string text = received();
  std::vector<std::string> out;
  for (size_t at = text.find('W'); at != std::string::npos; at = text.find('W', at + 1)) {
    out.push_back(text.substr(at, 10));
  }
  return out;
}

bool GraviterSim::wait_writes(size_t count, int timeout_ms) const {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < until) {
    const std::vector<std::string> done = writes();
    if (done.size() >= count && done.back().size() == 10) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void GraviterSim::on_input(Bytes& input) {
  for (uint8_t byte : input) {
    Bytes reply;
    GraviterSimFault fault;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      received_.push_back(static_cast<char>(byte));
      fault = fault_;
      if (fault == GraviterSimFault::kSilence) continue;
      if (byte == 'V') reply = bytes_of(product_);
      if (byte == 'y') {
        reply = readout_;
        if (fault == GraviterSimFault::kGarbage) reply = bytes_of("\x01\x02 noise \x7F\xFE");
        if (fault == GraviterSimFault::kCutLine) reply.resize(reply.size() / 2);
        if (fault == GraviterSimFault::kBadChecksum && reply.size() > 3) {
          reply[reply.size() - 3] ^= 0x55;
        }
      }
      if (byte == 'T' && fault != GraviterSimFault::kNoAck) {
        reply = bytes_of(fault == GraviterSimFault::kBadAck ? "?" : "!");
      }
    }
    if (!reply.empty()) pty_.send(reply);
  }
  input.clear();
}

}  // namespace kestrix::sim
