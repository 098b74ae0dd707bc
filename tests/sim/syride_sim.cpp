#include "sim/syride_sim.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "formats/sixpack.h"
#include "support/bytes.h"

namespace kestrix::sim {
namespace {

using testing::put_u16;
using testing::put_u32;

// The flight records' signed big-endian numbers of 1, 2 or 4 bytes.
void append_signed_be(std::vector<uint8_t>& out, int32_t value, size_t width) {
  out.resize(out.size() + width);
  testing::put_word(out, out.size() - width, static_cast<uint32_t>(value), width,
                    testing::Endian::kBig);
}

uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

class SimDevice : public HidDevice {
 public:
  explicit SimDevice(SyrideSim& sim) : sim_(sim) {}
  int write(const uint8_t* data, size_t size) override {
    std::lock_guard<std::mutex> lock(mutex_);
    reply_size_ = sim_.answer(data, size, reply_);
    return static_cast<int>(size);
  }
  int read(uint8_t* buffer, size_t size, int timeout_ms) override {
    int got = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      got = reply_size_;
      reply_size_ = 0;
      if (got > 0) {
        const size_t n = std::min(size, static_cast<size_t>(got));
        std::memcpy(buffer, reply_.data(), n);
        return static_cast<int>(n);
      }
    }
    if (got < 0) return -1;
    // Silence: the read waits its whole time-out, as a real one does.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::max(timeout_ms, 0)));
    return 0;
  }
  std::string product_string() override { return sim_.product; }

 private:
  SyrideSim& sim_;
  std::mutex mutex_;
  SyrideReport reply_{};
  int reply_size_ = 0;
};

}  // namespace

const char* syride_sim_fault_name(SyrideSimFault fault) {
  switch (fault) {
    case SyrideSimFault::kNone:
      return "none";
    case SyrideSimFault::kSilence:
      return "silence";
    case SyrideSimFault::kShortReport:
      return "short report";
    case SyrideSimFault::kBadChecksum:
      return "bad checksum";
    case SyrideSimFault::kWrongAnswer:
      return "wrong answer";
    case SyrideSimFault::kReadError:
      return "read error";
  }
  return "?";
}

std::vector<uint8_t> syride_sim_encode_flight(const std::vector<SyrideSimPoint>& points,
                                              bool extended) {
  std::vector<uint8_t> out(8, 0x00);
  SyrideSimPoint previous;
  for (size_t k = 0; k < points.size(); ++k) {
    const SyrideSimPoint& p = points[k];
    if (k % 60 == 0) {
      append_signed_be(out, p.latitude, 4);
      append_signed_be(out, p.longitude, 4);
      append_signed_be(out, p.altitude, 2);
      if (extended) append_signed_be(out, p.pressure_altitude, 2);
    } else {
      append_signed_be(out, previous.latitude - p.latitude, 2);
      append_signed_be(out, previous.longitude - p.longitude, 2);
      append_signed_be(out, previous.altitude - p.altitude, 1);
      if (extended) append_signed_be(out, previous.pressure_altitude - p.pressure_altitude, 1);
    }
    // The bytes the host does not read (speed, heading and the like).
    for (int i = 0; i < 9; ++i) out.push_back(0xA5);
    previous = p;
  }
  return out;
}

std::vector<uint8_t> syride_sim_task_block(const std::string& name,
                                           const std::vector<SyrideSimTurnpoint>& turnpoints) {
  std::vector<uint8_t> block(kSyrideTaskBlockSize, 0xFF);
  if (!name.empty()) {
    std::fill(block.begin() + 8, block.begin() + 512, 0);
    std::copy(name.begin(), name.end(), block.begin() + 8);
  }
  for (size_t i = 0; i < turnpoints.size(); ++i) {
    put_u32(block, 512 + 32 * i, static_cast<uint32_t>(turnpoints[i].latitude));
    put_u32(block, 516 + 32 * i, static_cast<uint32_t>(turnpoints[i].longitude));
    uint8_t* entry = block.data() + 512 + 32 * i;
    std::fill(entry + 10, entry + 20, 0);
    std::copy(turnpoints[i].name.begin(),
              turnpoints[i].name.begin() + std::min<size_t>(turnpoints[i].name.size(), 10),
              entry + 10);
  }
  return block;
}

std::vector<uint8_t> syride_sim_sixpack_stored(const std::string& file, size_t piece) {
  std::vector<uint8_t> out = {0x89, 0x36, 0x50, 0x4B, 0x0D, 0x0A, 0x1A, 0x0A};
  auto chunk = [&](uint16_t id, uint16_t options, const uint8_t* data, size_t size) {
    testing::append_u16(out, id);
    testing::append_u16(out, options);
    testing::append_u32(out, static_cast<uint32_t>(size));
    testing::append_u32(out, sixpack_adler32(1, data, size));
    testing::append_u32(out, 0);
    out.insert(out.end(), data, data + size);
  };
  const std::string name = "flight.igc";
  std::vector<uint8_t> entry(10, 0);
  put_u32(entry, 0, static_cast<uint32_t>(file.size()));
  put_u16(entry, 8, static_cast<uint16_t>(name.size() + 1));
  entry.insert(entry.end(), name.begin(), name.end());
  entry.push_back(0);
  chunk(kSixpackFileEntryId, 0, entry.data(), entry.size());
  for (size_t at = 0; at < file.size(); at += piece) {
    const size_t n = std::min(piece, file.size() - at);
    chunk(kSixpackFileDataId, 0, reinterpret_cast<const uint8_t*>(file.data()) + at, n);
  }
  return out;
}

SyrideSim::SyrideSim(SyrideModel model_of_sim) : model(model_of_sim) {}
SyrideSim::~SyrideSim() = default;

int SyrideSim::add_flight_entry(uint32_t unix_start, uint32_t location, uint16_t points,
                                uint32_t data_size) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::array<uint8_t, kSyrideEvolutionFlightEntrySize> entry{};
  put_u32(entry, 0, unix_start);
  if (model == SYRIDE_SYS_EVOLUTION) {
    put_u16(entry, 6, static_cast<uint16_t>(location));
    put_u32(entry, 20, data_size);
  } else {
    entry[6] = static_cast<uint8_t>(location);
  }
  put_u16(entry, 8, points);
  entries_.push_back(entry);
  return static_cast<int>(entries_.size()) - 1;
}

uint8_t SyrideSim::byte_at(uint64_t address) const {
  auto page = memory_.find(address / kPage);
  return page == memory_.end() ? 0xFF : page->second[address % kPage];
}

void SyrideSim::set_byte(uint64_t address, uint8_t value) {
  auto [page, inserted] = memory_.try_emplace(address / kPage);
  if (inserted) page->second.fill(0xFF);
  page->second[address % kPage] = value;
}

void SyrideSim::write_memory(uint64_t address, std::span<const uint8_t> data) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t i = 0; i < data.size(); ++i) set_byte(address + i, data[i]);
}

std::vector<uint8_t> SyrideSim::read_memory(uint64_t address, size_t size) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<uint8_t> out(size);
  for (size_t i = 0; i < size; ++i) out[i] = byte_at(address + i);
  return out;
}

void SyrideSim::place_nav_flight(const std::vector<uint8_t>& data,
                                 const std::vector<uint8_t>& blocks) {
  size_t at = 0;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const uint64_t base = static_cast<uint64_t>(blocks[i]) * kSyrideNavBlockSize;
    const uint8_t next = i + 1 < blocks.size() ? blocks[i + 1] : kSyrideNavChainEnd;
    write_memory(base + 3, std::span<const uint8_t>(&next, 1));
    const size_t n = std::min<size_t>(kSyrideNavBlockData, data.size() - at);
    write_memory(base + kSyrideNavBlockHeader, std::span<const uint8_t>(data.data() + at, n));
    at += n;
  }
}

void SyrideSim::set_waypoint_records(const std::vector<std::vector<uint8_t>>& records,
                                     bool extended) {
  const size_t r = syride_waypoint_record_size(extended);
  if (model == SYRIDE_SYS_NAV) {
    std::vector<uint8_t> area(kSyrideNavWaypointAreaSize, 0xFF);
    for (size_t i = 0; i < records.size() && (i + 1) * r <= area.size(); ++i) {
      std::copy(records[i].begin(), records[i].begin() + r, area.begin() + i * r);
    }
    write_memory(kSyrideNavWaypointAddress, area);
    return;
  }
  const uint32_t first = model == SYRIDE_SYS_NAV_V3 ? kSyrideNav3WaypointFirstSector
                                                    : kSyrideEvolutionWaypointFirstSector;
  const size_t per_sector = kSyrideSectorSize / r;
  const size_t sectors = std::max<size_t>(1, (records.size() + 1 + per_sector - 1) / per_sector);
  for (size_t s = 0; s < sectors; ++s) {
    std::vector<uint8_t> sector(kSyrideSectorSize, 0xFF);
    for (size_t j = 0; j < per_sector; ++j) {
      const size_t i = s * per_sector + j;
      if (i >= records.size()) break;
      std::copy(records[i].begin(), records[i].begin() + r, sector.begin() + j * r);
    }
    if (s == 0 && model == SYRIDE_SYS_EVOLUTION && extended) {
      std::copy(kSyrideExtendedWaypointMark.begin(), kSyrideExtendedWaypointMark.end(),
                sector.begin() + kSyrideExtendedWaypointMarkOffset);
    }
    write_memory(static_cast<uint64_t>(first + s) * kSyrideSectorSize, sector);
  }
}

std::vector<std::vector<uint8_t>> SyrideSim::waypoint_records(bool extended) const {
  const size_t r = syride_waypoint_record_size(extended);
  std::vector<std::vector<uint8_t>> out;
  auto take = [&](const std::vector<uint8_t>& bytes, size_t offset) {
    std::vector<uint8_t> record(bytes.begin() + offset, bytes.begin() + offset + r);
    if (record[10] == 0xFF) return false;
    out.push_back(record);
    return true;
  };
  if (model == SYRIDE_SYS_NAV) {
    const auto area = read_memory(kSyrideNavWaypointAddress, kSyrideNavWaypointAreaSize);
    for (size_t at = 0; at + r <= area.size(); at += r) {
      if (!take(area, at)) break;
    }
    return out;
  }
  const uint32_t first = model == SYRIDE_SYS_NAV_V3 ? kSyrideNav3WaypointFirstSector
                                                    : kSyrideEvolutionWaypointFirstSector;
  const uint32_t count =
      model == SYRIDE_SYS_NAV_V3 ? kSyrideNav3WaypointSectors : kSyrideEvolutionWaypointSectors;
  for (uint32_t s = 0; s < count; ++s) {
    const auto sector =
        read_memory(static_cast<uint64_t>(first + s) * kSyrideSectorSize, kSyrideSectorSize);
    for (size_t at = 0; at + r <= kSyrideSectorSize; at += r) {
      if (!take(sector, at)) return out;
    }
  }
  return out;
}

void SyrideSim::set_fault(SyrideSimFault fault, int from, int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  fault_ = fault;
  fault_from_ = from;
  fault_count_ = count;
}

void SyrideSim::set_fault_command(int command) {
  std::lock_guard<std::mutex> lock(mutex_);
  fault_command_ = command;
}

std::vector<SyrideReport> SyrideSim::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

int SyrideSim::exchanges() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(requests_.size());
}

int SyrideSim::requests_of(uint8_t command) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(std::count_if(requests_.begin(), requests_.end(),
                                        [&](const SyrideReport& r) { return r[1] == command; }));
}

int SyrideSim::write_commands() const {
  return requests_of(SYRIDE_CMD_LOAD_WRITE_BUFFER) + requests_of(SYRIDE_CMD_COMMIT_WRITE_BUFFER) +
         requests_of(SYRIDE_CMD_ERASE_BLOCK);
}

namespace {
constexpr char kStateMagic[] = "KXSYRIDESIM1";

uint32_t read_u32(std::istream& in) {
  uint8_t bytes[4] = {};
  in.read(reinterpret_cast<char*>(bytes), 4);
  return le32(bytes);
}

template <typename Bytes>
void write_bytes(std::ostream& out, const Bytes& bytes) {
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

void write_u32(std::ostream& out, uint64_t value) {
  std::array<uint8_t, 4> bytes{};
  put_u32(bytes, 0, static_cast<uint32_t>(value));
  write_bytes(out, bytes);
}

template <typename Bytes>
void read_bytes(std::istream& in, Bytes& bytes) {
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
}  // namespace

bool SyrideSim::save_state(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(kStateMagic, sizeof kStateMagic);
  for (uint64_t value :
       {static_cast<uint64_t>(model), uint64_t{version_major}, uint64_t{version_minor},
        uint64_t{serial_number}, uint64_t{library_present}, uint64_t{present}}) {
    write_u32(out, value);
  }
  write_u32(out, product.size());
  write_bytes(out, product);
  write_u32(out, entries_.size());
  for (const auto& entry : entries_) write_bytes(out, entry);
  write_u32(out, memory_.size());
  for (const auto& [page, bytes] : memory_) {
    write_u32(out, page);
    write_bytes(out, bytes);
  }
  write_u32(out, requests_.size());
  for (const auto& request : requests_) write_bytes(out, request);
  write_u32(out, static_cast<uint32_t>(fault_));
  write_u32(out, static_cast<uint32_t>(fault_from_));
  write_u32(out, static_cast<uint32_t>(fault_count_));
  write_u32(out, static_cast<uint32_t>(fault_command_));
  return static_cast<bool>(out.flush());
}

bool SyrideSim::load_state(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::ifstream in(path, std::ios::binary);
  char magic[sizeof kStateMagic] = {};
  in.read(magic, sizeof magic);
  if (!in || std::memcmp(magic, kStateMagic, sizeof magic) != 0) return false;
  model = static_cast<SyrideModel>(read_u32(in));
  version_major = read_u32(in);
  version_minor = read_u32(in);
  serial_number = read_u32(in);
  library_present = read_u32(in) != 0;
  present = read_u32(in) != 0;
  product.assign(std::min<uint32_t>(read_u32(in), 1000), '\0');
  read_bytes(in, product);
  entries_.assign(std::min<uint32_t>(read_u32(in), 255), {});
  for (auto& entry : entries_) read_bytes(in, entry);
  memory_.clear();
  for (uint32_t pages = read_u32(in); pages > 0 && in; --pages) {
    const uint32_t page = read_u32(in);
    read_bytes(in, memory_[page]);
  }
  requests_.clear();
  for (uint32_t count = read_u32(in); count > 0 && in; --count) {
    SyrideReport request{};
    read_bytes(in, request);
    requests_.push_back(request);
  }
  fault_ = static_cast<SyrideSimFault>(read_u32(in));
  fault_from_ = static_cast<int>(read_u32(in));
  fault_count_ = static_cast<int>(read_u32(in));
  fault_command_ = static_cast<int>(read_u32(in));
  return static_cast<bool>(in);
}

int SyrideSim::load(std::string* error) {
  if (library_present) return 0;
  if (error) *error = "libhidapi-hidraw not found";
  return -1;
}

std::vector<HidDeviceInfo> SyrideSim::enumerate(uint16_t vendor_id) {
  std::vector<HidDeviceInfo> out;
  if (vendor_id != kSyrideVendorId) return out;
  for (size_t i = 0; i < other_product_ids.size(); ++i) {
    out.push_back(
        HidDeviceInfo{"sim:other" + std::to_string(i), kSyrideVendorId, other_product_ids[i]});
  }
  if (present)
    out.push_back(HidDeviceInfo{"sim:syride", kSyrideVendorId, syride_product_id(model)});
  return out;
}

std::unique_ptr<HidDevice> SyrideSim::open(const std::string& path) {
  if (path.rfind("sim:", 0) != 0) return nullptr;
  return std::make_unique<SimDevice>(*this);
}

int SyrideSim::answer(const uint8_t* request, size_t size, SyrideReport& reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  SyrideReport in{};
  std::memcpy(in.data(), request, std::min(size, in.size()));
  const int index = static_cast<int>(requests_.size());
  requests_.push_back(in);
  reply.fill(0);
  reply[0] = kSyrideReportId;
  uint8_t* payload = reply.data() + 1;
  const uint8_t command = in[1];
  switch (command) {
    case SYRIDE_CMD_SERIAL_NUMBER:
      put_u32(reply, 1, serial_number);
      break;
    case SYRIDE_CMD_FLIGHT_COUNT:
      payload[0] = static_cast<uint8_t>(entries_.size());
      break;
    case SYRIDE_CMD_FLIGHT_ENTRY:
      if (in[2] < entries_.size()) {
        std::copy(entries_[in[2]].begin(), entries_[in[2]].end(), payload);
      }
      break;
    case SYRIDE_CMD_MEMORY_READ: {
      const uint8_t count = std::min<uint8_t>(in[6], kSyrideMaxReadPiece);
      uint64_t address = le32(in.data() + 2);
      if (model == SYRIDE_SYS_EVOLUTION) {
        address = address * kSyrideSectorSize + le32(in.data() + 8);
      }
      for (uint8_t i = 0; i < count; ++i) payload[i] = byte_at(address + i);
      break;
    }
    case SYRIDE_CMD_SOFTWARE_VERSION:
      put_u32(reply, 1, version_major);
      put_u32(reply, 5, version_minor);
      break;
    case SYRIDE_CMD_LOAD_WRITE_BUFFER: {
      const bool nav = model == SYRIDE_SYS_NAV;
      const size_t offset = nav ? in[2] : (in[2] | (in[3] << 8));
      const size_t length = nav ? in[3] : in[4];
      const size_t data = nav ? 4 : 5;
      for (size_t i = 0; i < length && data + i < kSyrideChecksumByte; ++i) {
        if (offset + i < write_buffer_.size()) write_buffer_[offset + i] = in[data + i];
      }
      break;
    }
    case SYRIDE_CMD_COMMIT_WRITE_BUFFER: {
      const uint32_t argument = le32(in.data() + 2);
      if (model == SYRIDE_SYS_NAV) {
        // Flash: a page write can only clear bits; the block must be erased first.
        for (size_t i = 0; i < kSyridePageSize; ++i) {
          set_byte(argument + i, byte_at(argument + i) & write_buffer_[i]);
        }
      } else {
        const uint64_t base = static_cast<uint64_t>(argument) * kSyrideSectorSize;
        for (size_t i = 0; i < kSyrideSectorSize; ++i) set_byte(base + i, write_buffer_[i]);
      }
      write_buffer_.fill(0xFF);
      break;
    }
    case SYRIDE_CMD_ERASE_BLOCK: {
      const uint64_t base = le32(in.data() + 2) / kSyrideEraseBlockSize * kSyrideEraseBlockSize;
      for (size_t i = 0; i < kSyrideEraseBlockSize; ++i) set_byte(base + i, 0xFF);
      break;
    }
    default:
      break;
  }
  reply[kSyrideStatusByte] = kSyrideReplyValid;
  reply[kSyrideChecksumByte] = syride_report_checksum(reply);
  const bool faulty = fault_ != SyrideSimFault::kNone && index >= fault_from_ &&
                      (fault_count_ < 0 || index < fault_from_ + fault_count_) &&
                      (fault_command_ < 0 || fault_command_ == command);
  if (!faulty) return static_cast<int>(kSyrideReportSize);
  switch (fault_) {
    case SyrideSimFault::kSilence:
      return 0;
    case SyrideSimFault::kShortReport:
      return 20;
    case SyrideSimFault::kBadChecksum:
      reply[kSyrideChecksumByte] += 1;
      break;
    case SyrideSimFault::kWrongAnswer:
      reply[kSyrideStatusByte] = 0x00;
      reply[kSyrideChecksumByte] = syride_report_checksum(reply);
      break;
    case SyrideSimFault::kReadError:
      return -1;
    case SyrideSimFault::kNone:
      break;
  }
  return static_cast<int>(kSyrideReportSize);
}

}  // namespace kestrix::sim
