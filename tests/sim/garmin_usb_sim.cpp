#include "sim/garmin_usb_sim.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace kestrix::sim {
namespace {

constexpr const char* kPath = "usb:001:004";

Bytes u16(uint16_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
}

Bytes header(uint8_t type, uint16_t id, uint32_t size) {
  Bytes b(12, 0);
  b[0] = type;
  b[4] = static_cast<uint8_t>(id);
  b[5] = static_cast<uint8_t>(id >> 8);
  for (int i = 0; i < 4; ++i) b[8 + i] = static_cast<uint8_t>(size >> (8 * i));
  return b;
}

class SimDevice : public UsbDevice {
 public:
  explicit SimDevice(GarminUsbSim& sim) : sim_(sim) {}
  ~SimDevice() override { sim_.closed(); }
  int interrupt_in(uint8_t* buffer, size_t size, int timeout_ms) override {
    return sim_.interrupt_in(buffer, size, timeout_ms);
  }
  int bulk_in(uint8_t* buffer, size_t size, int timeout_ms) override {
    return sim_.bulk_in(buffer, size, timeout_ms);
  }
  int bulk_out(const uint8_t* data, size_t size, int /*timeout_ms*/) override {
    return sim_.bulk_out(data, size);
  }
  size_t max_packet_size() const override { return sim_.bulk_packet(); }
  size_t interrupt_packet_size() const override { return sim_.interrupt_packet(); }

 private:
  GarminUsbSim& sim_;
};

void idle(int timeout_ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(std::clamp(timeout_ms, 1, 200)));
}

}  // namespace

GarminSimPacket garmin_sim_wpt_d108(const std::string& id) {
  Bytes b(48, 0);
  b[3] = 0x60;  // symbol class
  b.insert(b.end(), id.begin(), id.end());
  b.insert(b.end(), 6, 0);  // the comment and the four texts after it, empty
  return {35, b};
}

GarminUsbSim::GarminUsbSim(GarminUsbSimScript script) : script_(std::move(script)) {}
GarminUsbSim::~GarminUsbSim() = default;

void GarminUsbSim::set_script(GarminUsbSimScript script) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_ = std::move(script);
}

void GarminUsbSim::set_fault(GarminUsbSimFault fault, int index) {
  std::lock_guard<std::mutex> lock(mutex_);
  fault_ = fault;
  fault_index_ = index;
  sent_ = 0;
  start_sessions_ = 0;
}

int GarminUsbSim::find(std::string_view, std::vector<std::string>& paths, std::string*) {
  paths.push_back(kPath);
  return 1;
}

std::unique_ptr<UsbDevice> GarminUsbSim::open(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Claimed by one process, one job at a time.
  if (path != kPath || open_) return nullptr;
  open_ = true;
  ++opens_;
  queue_.clear();
  bulk_ = false;
  return std::make_unique<SimDevice>(*this);
}

void GarminUsbSim::closed() {
  std::lock_guard<std::mutex> lock(mutex_);
  open_ = false;
}

size_t GarminUsbSim::interrupt_packet() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return script_.interrupt_packet;
}

size_t GarminUsbSim::bulk_packet() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return script_.bulk_packet;
}

bool GarminUsbSim::stalled(const Outgoing& next) const {
  return fault_ == GarminUsbSimFault::kStall && next.number >= fault_index_;
}

int GarminUsbSim::interrupt_in(uint8_t* buffer, size_t size, int timeout_ms) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!queue_.empty() && !queue_.front().bulk) {
      Outgoing& next = queue_.front();
      if (stalled(next)) return -1;
      const size_t chunk = std::min(size, script_.interrupt_packet);
      const size_t n = std::min(chunk, next.bytes.size() - next.offset);
      std::copy_n(next.bytes.begin() + static_cast<long>(next.offset), n, buffer);
      next.offset += n;
      if (next.offset == next.bytes.size()) {
        if (n == chunk && !next.ends_with_zero) {
          next.ends_with_zero = true;  // the empty transfer comes next
        } else {
          queue_.pop_front();
        }
      }
      return static_cast<int>(n);
    }
  }
  idle(timeout_ms);
  return 0;
}

int GarminUsbSim::bulk_in(uint8_t* buffer, size_t size, int timeout_ms) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!queue_.empty() && queue_.front().bulk) {
      Outgoing next = queue_.front();
      if (stalled(next)) return -1;
      queue_.pop_front();
      const size_t n = std::min(size, next.bytes.size());
      std::copy_n(next.bytes.begin(), n, buffer);
      return static_cast<int>(n);
    }
  }
  idle(timeout_ms);
  return 0;
}

void GarminUsbSim::send(uint8_t type, uint16_t id, const Bytes& data) {
  const int number = ++sent_;
  const bool faulted = number == fault_index_ || (fault_ == GarminUsbSimFault::kSilence &&
                                                  fault_index_ > 0 && number > fault_index_);
  Bytes payload = data;
  uint32_t claimed = static_cast<uint32_t>(payload.size());
  if (faulted) {
    switch (fault_) {
      case GarminUsbSimFault::kSilence:
        return;
      case GarminUsbSimFault::kShortPacket:
        claimed += 10;
        break;
      case GarminUsbSimFault::kOversized:
        payload.resize(300, 0x55);
        claimed = 300;
        break;
      default:
        break;
    }
  }
  Bytes bytes = header(type, id, claimed);
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  // The first packet of a batch that goes on the bulk pipe is announced.
  if (!bulk_ && fault_ != GarminUsbSimFault::kNoDataAvailable && type == 20) {
    queue_.push_back({header(0, 2, 0), false, 0});
    bulk_ = true;
  }
  queue_.push_back({std::move(bytes), bulk_, number});
}

void GarminUsbSim::send_batch(const std::vector<GarminSimPacket>& packets) {
  for (const GarminSimPacket& p : packets) send(20, p.id, p.data);
}

void GarminUsbSim::handle(const GarminUsbSimPacket& p) {
  const GarminUsbSimScript& s = script_;
  if (p.type == 0 && p.id == 5) {
    ++start_sessions_;
    if (fault_ == GarminUsbSimFault::kAnswerOnlyRetry && start_sessions_ == 1) return;
    queue_.clear();
    bulk_ = false;
    Bytes unit(s.session_started_size, 0);
    for (size_t i = 0; i < std::min<size_t>(4, unit.size()); ++i) {
      unit[i] = static_cast<uint8_t>(s.unit_id >> (8 * i));
    }
    if (s.data_available_in_session) {
      queue_.push_back({header(0, 2, 0), false, 0});
      bulk_ = true;
    }
    send(0, 6, unit);
    return;
  }
  if (p.type != 20) return;
  if (p.id == 254) {
    Bytes product = u16(s.product_id);
    Bytes version = u16(s.software_version);
    product.insert(product.end(), version.begin(), version.end());
    product.insert(product.end(), s.description.begin(), s.description.end());
    product.push_back(0);
    send(20, 255, product);
    send_batch(s.before_protocol_array);
    if (s.send_protocol_array) {
      Bytes array;
      for (auto [tag, value] : s.protocol_array) {
        array.push_back(static_cast<uint8_t>(tag));
        array.push_back(static_cast<uint8_t>(value));
        array.push_back(static_cast<uint8_t>(value >> 8));
      }
      send(20, 253, array);
    }
    return;
  }
  if (p.id == 10 && p.data.size() >= 2) {
    const uint16_t command = static_cast<uint16_t>(p.data[0] | (p.data[1] << 8));
    const std::vector<GarminSimPacket>* records = command == 6   ? &s.track
                                                  : command == 7 ? &s.waypoints
                                                                 : nullptr;
    if (records == nullptr) return;
    send(20, 27, u16(static_cast<uint16_t>(records->size())));
    send_batch(*records);
    send(20, 12, u16(command));
  }
}

int GarminUsbSim::bulk_out(const uint8_t* data, size_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  write_sizes_.push_back(size);
  if (size == 0) return 0;
  if (size < 12) return static_cast<int>(size);
  GarminUsbSimPacket p;
  p.type = data[0];
  p.id = static_cast<uint16_t>(data[4] | (data[5] << 8));
  const uint32_t claimed =
      data[8] | (data[9] << 8) | (data[10] << 16) | (static_cast<uint32_t>(data[11]) << 24);
  p.data.assign(data + 12, data + std::min<size_t>(size, 12 + claimed));
  host_packets_.push_back(p);
  handle(p);
  return static_cast<int>(size);
}

std::vector<GarminUsbSimPacket> GarminUsbSim::host_packets() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return host_packets_;
}

std::vector<GarminUsbSimPacket> GarminUsbSim::host_data_packets() const {
  std::vector<GarminUsbSimPacket> out;
  for (const GarminUsbSimPacket& p : host_packets()) {
    if (p.type == 20 && p.id != 254 && p.id != 10) out.push_back(p);
  }
  return out;
}

std::vector<uint16_t> GarminUsbSim::commands() const {
  std::vector<uint16_t> out;
  for (const GarminUsbSimPacket& p : host_packets()) {
    if (p.type == 20 && p.id == 10 && p.data.size() >= 2) {
      out.push_back(static_cast<uint16_t>(p.data[0] | (p.data[1] << 8)));
    }
  }
  return out;
}

std::vector<size_t> GarminUsbSim::write_sizes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return write_sizes_;
}

int GarminUsbSim::sent_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sent_;
}

bool GarminUsbSim::device_open() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_;
}

int GarminUsbSim::opens() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return opens_;
}

namespace {

uint32_t le32(const Bytes& b, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4 && at + i < b.size(); ++i)
    v |= static_cast<uint32_t>(b[at + i]) << (8 * i);
  return v;
}

}  // namespace

bool GarminUsbSim::save_script(const std::string& path, const GarminUsbSimScript& script,
                               GarminUsbSimFault fault, int at) {
  std::ofstream out(path);
  out << "fault " << static_cast<int>(fault) << " " << at << "\n";
  for (const GarminSimPacket& p : script.track) {
    if (p.id == 99) {
      out << "header " << std::string(p.data.begin() + 2, p.data.end() - 1) << "\n";
    } else {
      out << "track " << static_cast<int32_t>(le32(p.data, 0)) << " "
          << static_cast<int32_t>(le32(p.data, 4)) << " " << le32(p.data, 8) << "\n";
    }
  }
  for (const GarminSimPacket& p : script.waypoints) {
    out << "waypoint " << std::string(p.data.begin() + 48, p.data.begin() + 48 + 6).c_str() << "\n";
  }
  return static_cast<bool>(out);
}

bool GarminUsbSim::load_script(const std::string& path) {
  std::ifstream in(path);
  if (!in) return false;
  GarminUsbSimScript script;
  GarminUsbSimFault fault = GarminUsbSimFault::kNone;
  int at = 0;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key == "fault") {
      int kind = 0;
      words >> kind >> at;
      fault = static_cast<GarminUsbSimFault>(kind);
    } else if (key == "track") {
      GarminSimTrackPoint point;
      words >> point.latitude >> point.longitude >> point.time;
      script.track.push_back(garmin_sim_trk_data(point, 301));
    } else if (key == "header") {
      std::string name;
      std::getline(words >> std::ws, name);
      script.track.push_back(garmin_sim_trk_header(name));
    } else if (key == "waypoint") {
      std::string id;
      words >> id;
      script.waypoints.push_back(garmin_sim_wpt_d108(id));
    }
  }
  set_script(script);
  set_fault(fault, at);
  return true;
}

bool GarminUsbSim::save_record(const std::string& path) const {
  std::ofstream out(path);
  for (const GarminUsbSimPacket& p : host_packets()) {
    out << static_cast<int>(p.type) << " " << p.id << " ";
    for (uint8_t b : p.data) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", b);
      out << hex;
    }
    out << "\n";
  }
  out << "writes";
  for (size_t n : write_sizes()) out << " " << n;
  out << "\n";
  return static_cast<bool>(out);
}

bool GarminUsbSim::load_record(const std::string& path, std::vector<GarminUsbSimPacket>& packets,
                               std::vector<size_t>& writes) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (first == "writes") {
      size_t n;
      while (words >> n) writes.push_back(n);
      continue;
    }
    GarminUsbSimPacket p;
    p.type = static_cast<uint8_t>(std::stoi(first));
    std::string hex;
    words >> p.id >> hex;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      p.data.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    packets.push_back(p);
  }
  return true;
}

}  // namespace kestrix::sim
