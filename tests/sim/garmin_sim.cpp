#include "sim/garmin_sim.h"

#include <chrono>
#include <thread>

#include "support/bytes.h"

namespace kestrix::sim {
namespace {

constexpr uint8_t kDle = 0x10;
constexpr uint8_t kEtx = 0x03;

GarminSimPacket u16_packet(uint8_t id, uint16_t value) {
  GarminSimPacket packet{id, {}};
  testing::append_u16(packet.data, value);
  return packet;
}

}  // namespace

void PrintTo(const GarminSimPacket& packet, std::ostream* out) {
  static const char* digits = "0123456789ABCDEF";
  *out << static_cast<int>(packet.id) << ":";
  for (uint8_t b : packet.data) *out << ' ' << digits[b >> 4] << digits[b & 15];
}

Bytes garmin_sim_frame(const GarminSimPacket& packet, int checksum_delta) {
  Bytes out{kDle, packet.id};
  unsigned sum = packet.id + static_cast<unsigned>(packet.data.size());
  auto put = [&](uint8_t b) {
    out.push_back(b);
    if (b == kDle) out.push_back(kDle);
  };
  put(static_cast<uint8_t>(packet.data.size()));
  for (uint8_t b : packet.data) {
    put(b);
    sum += b;
  }
  put(static_cast<uint8_t>(256 - (sum & 0xFF) + checksum_delta));
  out.push_back(kDle);
  out.push_back(kEtx);
  return out;
}

GarminSim::GarminSim(GarminSimScript script) : script_(std::move(script)) {
  pty_.set_handler([this](PtyInstrument&, Bytes& input) { on_input(input); });
}

void GarminSim::set_script(GarminSimScript script) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_ = std::move(script);
}

void GarminSim::set_fault(GarminSimFault fault, int index, int resend_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  fault_ = fault;
  fault_index_ = index;
  resend_ms_ = resend_ms;
  sent_ = 0;
  host_count_ = 0;
  silent_ = false;
  nak_pending_.reset();
}

std::vector<GarminSimPacket> GarminSim::host_packets() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return host_packets_;
}

std::vector<GarminSimPacket> GarminSim::host_data_packets() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<GarminSimPacket> out;
  for (const auto& p : host_packets_) {
    if (p.id != 6 && p.id != 254 && p.id != 10) out.push_back(p);
  }
  return out;
}

std::vector<uint16_t> GarminSim::commands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<uint16_t> out;
  for (const auto& p : host_packets_) {
    if (p.id == 10 && p.data.size() >= 2)
      out.push_back(static_cast<uint16_t>(p.data[0] | p.data[1] << 8));
  }
  return out;
}

int GarminSim::sent_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sent_;
}

bool GarminSim::wait_host(const std::function<bool(const std::vector<GarminSimPacket>&)>& done,
                          int timeout_ms) const {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (done(host_packets())) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

namespace {
bool has_u16(const std::vector<GarminSimPacket>& packets, uint8_t id, uint16_t value) {
  for (const auto& p : packets) {
    if (p.id == id && p.data.size() >= 2 && (p.data[0] | p.data[1] << 8) == value) return true;
  }
  return false;
}
}  // namespace

bool GarminSim::wait_ack(uint16_t id, int timeout_ms) const {
  return wait_host([id](const auto& packets) { return has_u16(packets, 6, id); }, timeout_ms);
}

bool GarminSim::wait_command(uint16_t value, int timeout_ms) const {
  return wait_host([value](const auto& packets) { return has_u16(packets, 10, value); },
                   timeout_ms);
}

int GarminSim::product_requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return product_requests_;
}

void GarminSim::clear_record() {
  std::lock_guard<std::mutex> lock(mutex_);
  host_packets_.clear();
}

// Unstuffs complete frames from the front of `input`; a frame with a bad
// checksum is dropped (no Nak: the host sends again or not).
void GarminSim::on_input(Bytes& input) {
  for (;;) {
    size_t start = 0;
    while (start < input.size() && input[start] != kDle) ++start;
    input.erase(input.begin(), input.begin() + static_cast<long>(start));
    if (input.size() < 2) return;
    GarminSimPacket packet;
    packet.id = input[1];
    Bytes body;  // size, data, checksum after unstuffing
    size_t i = 2;
    bool complete = false, broken = false;
    while (i < input.size()) {
      uint8_t b = input[i];
      if (b == kDle) {
        if (i + 1 >= input.size()) break;
        if (input[i + 1] == kDle) {
          body.push_back(kDle);
          i += 2;
          continue;
        }
        if (input[i + 1] == kEtx && !body.empty() && body.size() >= size_t{body[0]} + 2) {
          complete = true;
          i += 2;
          break;
        }
        broken = true;
        i += 1;
        break;
      }
      body.push_back(b);
      ++i;
    }
    if (!complete && !broken) return;  // wait for more bytes
    input.erase(input.begin(), input.begin() + static_cast<long>(i));
    if (broken || body.size() != size_t{body[0]} + 2) continue;
    unsigned sum = packet.id;
    for (uint8_t b : body) sum += b;
    if ((sum & 0xFF) != 0) continue;
    packet.data.assign(body.begin() + 1, body.end() - 1);
    on_packet(packet);
  }
}

void GarminSim::send_packet(const GarminSimPacket& packet) {
  GarminSimFault fault;
  int resend;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (silent_) return;
    ++sent_;
    fault = sent_ == fault_index_ ? fault_ : GarminSimFault::kNone;
    resend = resend_ms_;
    if (fault == GarminSimFault::kSilence) {
      silent_ = true;
      return;
    }
  }
  if (fault == GarminSimFault::kBadChecksumUntilNak) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      nak_pending_ = packet;
    }
    pty_.send(garmin_sim_frame(packet, 1));
    return;
  }
  if (fault == GarminSimFault::kBadChecksum) {
    pty_.send(garmin_sim_frame(packet, 1));
    if (resend < 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(resend));
  } else if (fault == GarminSimFault::kShortPacket) {
    GarminSimPacket cut = packet;
    cut.data.resize(cut.data.size() / 2);
    pty_.send(garmin_sim_frame(cut));
    return;
  }
  pty_.send(garmin_sim_frame(packet));
}

void GarminSim::acknowledge(uint8_t id) {
  send_packet(u16_packet(6, id));
}

void GarminSim::start_download(std::vector<GarminSimPacket> records, uint16_t command) {
  std::vector<GarminSimPacket> queue;
  queue.push_back(u16_packet(27, static_cast<uint16_t>(records.size())));
  for (auto& r : records) queue.push_back(std::move(r));
  queue.push_back(u16_packet(12, command));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_ = std::move(queue);
    next_ = 0;
  }
  send_next_record();
}

void GarminSim::send_next_record() {
  GarminSimPacket packet;
  int delay;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (next_ >= queue_.size()) {
      awaiting_ack_ = -1;
      queue_.clear();
      return;
    }
    packet = queue_[next_++];
    awaiting_ack_ = packet.id;
    delay = script_.packet_delay_ms;
  }
  if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  send_packet(packet);
}

void GarminSim::on_packet(const GarminSimPacket& packet) {
  GarminSimFault fault;
  GarminSimScript script;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++host_count_;
    fault = host_count_ == fault_index_ ? fault_ : GarminSimFault::kNone;
    script = script_;
  }
  handle_packet(packet, fault, script);
  // Recorded once answered, so a test that saw it knows the answer is on the line.
  std::lock_guard<std::mutex> lock(mutex_);
  host_packets_.push_back(packet);
}

void GarminSim::handle_packet(const GarminSimPacket& packet, GarminSimFault fault,
                              const GarminSimScript& script) {
  const uint16_t value =
      packet.data.size() >= 2 ? static_cast<uint16_t>(packet.data[0] | packet.data[1] << 8) : 0;
  if (packet.id == 6) {  // the host's Ack
    bool product_ack = false, next = false;
    std::optional<GarminSimPacket> again;
    int pause = 50;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (fault == GarminSimFault::kAckLost) {
        // As if it never arrived: the unit sends the record it waits on again.
        if (awaiting_ack_ >= 0 && next_ > 0) again = queue_[next_ - 1];
        if (resend_ms_ >= 0) pause = resend_ms_;
      } else if (awaiting_product_ack_ && value == 255) {
        awaiting_product_ack_ = false;
        product_ack = true;
      } else if (awaiting_ack_ >= 0 && value == awaiting_ack_) {
        next = true;
      }
    }
    if (again) {
      std::this_thread::sleep_for(std::chrono::milliseconds(pause));
      send_packet(*again);
    } else if (product_ack) {
      for (const auto& extra : script.before_protocol_array) send_packet(extra);
      if (script.send_protocol_array) {
        GarminSimPacket array{253, {}};
        for (auto [tag, number] : script.protocol_array) {
          array.data.push_back(static_cast<uint8_t>(tag));
          testing::append_u16(array.data, number);
        }
        send_packet(array);
      }
    } else if (next) {
      send_next_record();
    }
    return;
  }
  if (packet.id == 21) {  // a Nak from the host: the packet it refused goes again
    std::optional<GarminSimPacket> again;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      again.swap(nak_pending_);
    }
    if (again) send_packet(*again);
    return;
  }
  if (fault == GarminSimFault::kNoAck) return;
  if (fault == GarminSimFault::kNakOnce) {
    send_packet(u16_packet(21, packet.id));
    return;
  }
  switch (packet.id) {
    case 254: {  // Product_Rqst
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ++product_requests_;
        awaiting_product_ack_ = true;
        queue_.clear();
        awaiting_ack_ = -1;
      }
      if (script.ack_product_request) acknowledge(254);
      GarminSimPacket data{255, {}};
      testing::append_u16(data.data, script.product_id);
      testing::append_u16(data.data, script.software_version);
      data.data.insert(data.data.end(), script.description.begin(), script.description.end());
      data.data.push_back(0);
      send_packet(data);
      return;
    }
    case 10:  // Command_Data
      acknowledge(10);
      if (value == 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.clear();
        awaiting_ack_ = -1;
      } else if (value == 6) {
        start_download(script.track, 6);
      } else if (value == 7) {
        start_download(script.waypoints, 7);
      }
      return;
    default:  // an upload: Records, Wpt_Data, Trk_Hdr, Trk_Data, Xfer_Cmplt
      acknowledge(packet.id);
      return;
  }
}

GarminSimPacket garmin_sim_trk_data(const GarminSimTrackPoint& p, uint16_t type) {
  const size_t size = type == 300   ? 13
                      : type == 301 ? 21
                      : type == 302 ? 25
                      : type == 303 ? 17
                                    : 23;
  Bytes b(size, 0);
  testing::put_u32(b, 0, static_cast<uint32_t>(p.latitude));
  testing::put_u32(b, 4, static_cast<uint32_t>(p.longitude));
  testing::put_u32(b, 8, p.time);
  if (type == 300) b[12] = p.new_track;
  if (type != 300) testing::put_f32(b, 12, p.altitude);
  if (type == 301 || type == 302) testing::put_f32(b, 16, p.depth);
  if (type == 301) b[20] = p.new_track;
  if (type == 302) b[24] = p.new_track;
  return {34, b};
}

GarminSimPacket garmin_sim_trk_header(const std::string& name) {
  Bytes b{1, 0};
  b.insert(b.end(), name.begin(), name.end());
  b.push_back(0);
  return {99, b};
}

}  // namespace kestrix::sim
