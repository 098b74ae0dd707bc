// A simulated MTK-chipset logger: a builder of its log memory (64 KB
// sectors of records, setting records and the Holux mark) and the logger on
// a pseudo-terminal that answers the "$PMTK" requests, serves the memory in
// chunks, erases, and can drop, corrupt, truncate or duplicate its replies.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sim/pty_instrument.h"

namespace kestrix::sim {

struct MtkFix {
  uint32_t utc = 0;  // seconds since 1970
  double latitude = 0, longitude = 0;
  float height = 0;
  bool no_fix = false;
};

inline constexpr uint32_t kMtkFormatTimeValidPositionHeight = 0x1F;  // bits 0-4

class MtkLogBuilder {
 public:
  // Starts a sector (the previous one ends where it was left: FF FF FF FF).
  void sector(uint32_t format, uint16_t count = 0xFFFF);
  void fix(const MtkFix& fix);
  void setting(uint8_t type, uint32_t value);
  // The Holux mark, then optionally four blanks; records after it use the
  // Holux sizes and carry no '*'.
  void holux_mark(bool blanks);
  void raw(const Bytes& bytes);
  const Bytes& memory() const { return memory_; }
  // The bytes in use (up to the end of the last record).
  uint32_t used() const { return static_cast<uint32_t>(end_); }

 private:
  Bytes memory_;
  size_t end_ = 0;
  uint32_t format_ = 0;
  bool holux_ = false;
};

enum class MtkSimFault {
  kNone,
  kSilenceProduct,  // the product request is never answered
  kDropChunk,       // the first answer of chunk `index` is not sent
  kCorruptChunk,    // the first answer of chunk `index` has a wrong checksum
  kTruncateChunk,   // the first answer of chunk `index` carries half its data
  kDuplicateChunk,  // every chunk answer is sent twice, and the previous one again before it
  kSilenceChunk,    // chunk `index` is never answered
  kSilenceErase,    // the erase is never acknowledged
};

struct MtkSimScript {
  Bytes memory;
  uint32_t used = 0;
  uint32_t logging_status = 2;  // bit 1: logging on
};

class MtkSim {
 public:
  explicit MtkSim(MtkSimScript script = {});

  const std::string& port_path() const { return pty_.port_path(); }
  PtyInstrument& pty() { return pty_; }

  void set_script(MtkSimScript script);
  void set_fault(MtkSimFault fault, int index = 0);

  std::vector<std::string> lines() const;
  int chunk_requests(uint32_t address) const;
  bool erased() const;
  bool logging() const;

  static std::string sentence(const std::string& body);

 private:
  void on_input(Bytes& input);
  void on_line(const std::string& line);
  std::string chunk_answer(uint32_t address, uint32_t length) const;

  mutable std::mutex mutex_;
  MtkSimScript script_;
  MtkSimFault fault_ = MtkSimFault::kNone;
  int fault_index_ = 0;
  std::string line_;
  std::vector<std::string> lines_;
  std::map<uint32_t, int> chunk_requests_;
  bool erased_ = false;
  bool logging_ = true;
  PtyInstrument pty_;  // last: its thread ends before the state above goes
};

}  // namespace kestrix::sim
