// A simulated Graviter instrument: a builder of its log memory (a ring of
// chained blocks of bit-packed records) and the instrument on a
// pseudo-terminal that answers "V", sends the memory after "y",
// acknowledges "T" and records the "W" writes; it can misbehave on purpose.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "sim/pty_instrument.h"

namespace kestrix::sim {

// Bits written least significant first, byte by byte.
class BitWriter {
 public:
  void put(uint64_t value, int width);
  // The record ends: the leftover bits of the last byte stay zero.
  Bytes take();

 private:
  Bytes bytes_;
  uint64_t buffer_ = 0;
  int count_ = 0;
};

struct GraviterFix {
  uint32_t time = 0;                  // seconds after the block's midnight
  int altitude = 0;                   // metres
  float latitude = 0, longitude = 0;  // radians
};

// One record: absolute time, altitude, latitude and longitude (bit 9 set),
// or with `position` false only the absolute time and altitude.
Bytes graviter_record(const GraviterFix& fix, bool position = true);
// A record of deltas: time + dt, altitude + da, coordinates + units of 1e-7 rad.
Bytes graviter_delta_record(uint32_t dt, int da, int dlat, int dlon);

struct GraviterHeader {
  int day = 14, month = 7, year = 23, hour = 10, minute = 30;
  int format = 3;
};

class GraviterImage {
 public:
  GraviterImage();
  // The first-block address (0xFFFFFF: no track).
  void set_first(uint32_t address);
  // A block at `address` whose next block is at `next`, with its records.
  void block(uint32_t address, uint32_t next, const GraviterHeader& header,
             const std::vector<Bytes>& records);
  // Writes raw bytes along the ring.
  void put(uint32_t address, const Bytes& bytes);
  // The read-out as the instrument sends it: 'y', memory 1697..0x1FFFF, '*',
  // the XOR, CR LF.
  Bytes readout() const;

 private:
  Bytes memory_;
};

enum class GraviterSimFault {
  kNone,
  kSilence,      // answers nothing
  kGarbage,      // noise in place of the read-out
  kCutLine,      // the first half of the read-out
  kBadChecksum,  // the read-out with a wrong checksum byte
  kNoAck,        // "T" is not acknowledged
  kBadAck,       // "T" is answered with '?'
};

class GraviterSim {
 public:
  explicit GraviterSim(Bytes readout = {});

  const std::string& port_path() const { return pty_.port_path(); }
  PtyInstrument& pty() { return pty_; }

  void set_readout(Bytes readout);
  void set_fault(GraviterSimFault fault);
  void set_product_reply(std::string reply);

  // What the host sent, as text.
  std::string received() const;
  // The "W" writes in order ("W000208065").
  std::vector<std::string> writes() const;
  // Waits until `count` writes have come in whole.
  bool wait_writes(size_t count, int timeout_ms = 3000) const;

 private:
  void on_input(Bytes& input);

  mutable std::mutex mutex_;
  Bytes readout_;
  std::string product_ = "GRAV GRAVITER-1 V1.2 SN01234 X\r\n";
  GraviterSimFault fault_ = GraviterSimFault::kNone;
  std::string received_;
  PtyInstrument pty_;  // last: its thread ends before the state above goes
};

}  // namespace kestrix::sim
