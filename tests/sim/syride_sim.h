// A simulated Syride instrument behind the HID backend: it answers the
// 64-byte reports as the instruments do (flight count and list, memory reads
// by byte address or by sector and offset, the write buffer, sector and page
// commits, 4 KB block erases), written from the protocol description and not
// from the driver's code. Its memory is sparse and reads 0xFF where nothing
// was written (erased flash). It records every request and can misbehave on
// purpose.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "device/hid_device.h"
#include "drivers/syride/syride_protocol.h"

namespace kestrix::sim {

enum class SyrideSimFault {
  kNone,
  kSilence,      // no reply at all (the read waits its whole time-out)
  kShortReport,  // a reply of 20 bytes
  kBadChecksum,  // byte 63 off by one
  kWrongAnswer,  // a reply whose status byte is not 0x17 (checksum right)
  kReadError,    // the read fails (the device went away)
};
const char* syride_sim_fault_name(SyrideSimFault fault);

// One point of a SYS-Nav or SYS-Nav V3 flight, as the instrument records it.
struct SyrideSimPoint {
  int32_t latitude = 0;   // ten-millionths of a degree
  int32_t longitude = 0;  // ten-millionths of a degree
  int16_t altitude = 0;   // metres
  int16_t pressure_altitude = 0;
};

// The flight data of SYS-Nav and SYS-Nav V3 instruments: an 8-byte header,
// an absolute record every 60 points, deltas (previous minus this) between.
std::vector<uint8_t> syride_sim_encode_flight(const std::vector<SyrideSimPoint>& points,
                                              bool extended);
// A 6144-byte SYS-Nav V3 task block (name empty: no task).
struct SyrideSimTurnpoint {
  int32_t latitude = 0;
  int32_t longitude = 0;
  std::string name;  // at most 10 bytes
};
std::vector<uint8_t> syride_sim_task_block(const std::string& name,
                                           const std::vector<SyrideSimTurnpoint>& turnpoints);
// A 6pack container of `file` in stored data chunks of at most `piece` bytes.
std::vector<uint8_t> syride_sim_sixpack_stored(const std::string& file, size_t piece = 4096);

class SyrideSim : public HidBackend {
 public:
  explicit SyrideSim(SyrideModel model);
  ~SyrideSim() override;

  // The instrument's facts (set before the job starts).
  SyrideModel model;
  uint32_t version_major = 3;
  uint32_t version_minor = 20;
  uint32_t serial_number = 12345;
  std::string product = "Syride instrument";
  bool library_present = true;
  bool present = true;
  // Other devices of the same vendor listed before the instrument.
  std::vector<uint16_t> other_product_ids;

  // A flight list entry (the fields the host reads); returns its index.
  int add_flight_entry(uint32_t unix_start, uint32_t location, uint16_t points,
                       uint32_t data_size = 0);
  // A SYS-Nav flight in a chain of 64 KB blocks; `blocks` lists them in order.
  void place_nav_flight(const std::vector<uint8_t>& data, const std::vector<uint8_t>& blocks);
  // Memory as the host sees it.
  void write_memory(uint64_t address, std::span<const uint8_t> data);
  std::vector<uint8_t> read_memory(uint64_t address, size_t size) const;

  // The waypoint memory of the model, laid out as the instrument keeps it;
  // the records are encoded by the test.
  void set_waypoint_records(const std::vector<std::vector<uint8_t>>& records, bool extended);
  // The records up to the end mark (empty ones included).
  std::vector<std::vector<uint8_t>> waypoint_records(bool extended) const;

  // From the `from`-th exchange on (0 = the first), for `count` exchanges
  // (-1: for ever), the replies misbehave.
  void set_fault(SyrideSimFault fault, int from, int count = -1);
  // Only replies to requests of this command misbehave (-1: any command).
  void set_fault_command(int command);

  // What the host sent.
  std::vector<SyrideReport> requests() const;
  int exchanges() const;
  int requests_of(uint8_t command) const;
  // Commands that change the memory (write buffer, commit, erase).
  int write_commands() const;

  // The whole instrument (facts, list, memory, faults and the requests so
  // far) to a file and back, so that a program run elsewhere can be served
  // by it (hidapi_standin.cpp). False when the file cannot be written or read.
  bool save_state(const std::string& path) const;
  bool load_state(const std::string& path);

  // HidBackend.
  int load(std::string* error) override;
  std::vector<HidDeviceInfo> enumerate(uint16_t vendor_id) override;
  std::unique_ptr<HidDevice> open(const std::string& path) override;

  // One exchange as the device sees it: the request in, the reply out.
  // Returns the bytes of the reply (0: silence, -1: failure).
  int answer(const uint8_t* request, size_t size, SyrideReport& reply);

 private:
  static constexpr size_t kPage = 4096;
  uint8_t byte_at(uint64_t address) const;
  void set_byte(uint64_t address, uint8_t value);

  mutable std::mutex mutex_;
  std::vector<std::array<uint8_t, kSyrideEvolutionFlightEntrySize>> entries_;
  std::map<uint64_t, std::array<uint8_t, kPage>> memory_;
  std::array<uint8_t, kSyrideSectorSize> write_buffer_{};
  std::vector<SyrideReport> requests_;
  SyrideSimFault fault_ = SyrideSimFault::kNone;
  int fault_from_ = 0;
  int fault_count_ = -1;
  int fault_command_ = -1;
};

}  // namespace kestrix::sim
