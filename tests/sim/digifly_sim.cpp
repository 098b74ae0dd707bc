#include "sim/digifly_sim.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace kestrix::sim {

namespace {

constexpr size_t kPage = 4096;
constexpr size_t kImage = 256 * kPage;

uint8_t xor_of(const std::string& text) {
  uint8_t sum = 0;
  for (char c : text) sum ^= static_cast<uint8_t>(c);
  return sum;
}

std::string hex(const uint8_t* bytes, size_t count) {
  std::string out;
  char pair[3];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
    out += pair;
  }
  return out;
}

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    out.push_back(
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

void put_le32(uint32_t v, uint8_t* p) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put_float(float f, uint8_t* p) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  put_le32(bits, p);
}

}  // namespace

DigiflySim::DigiflySim(DigiflySimScript script)
    : script_(std::move(script)), memory_(2, Bytes(kImage, 0xFF)) {
  fault_.fill(Misbehaviour::kNone);
  pty_.set_handler([this](PtyInstrument&, Bytes& input) { handle(input); });
}

void DigiflySim::set_script(DigiflySimScript script) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_ = std::move(script);
}

void DigiflySim::set_fault(DigiflySimStage stage, Misbehaviour fault, int nth) {
  std::lock_guard<std::mutex> lock(mutex_);
  fault_[static_cast<size_t>(stage)] = fault;
  fault_nth_[static_cast<size_t>(stage)] = nth;
}

void DigiflySim::poke(int type, int page, int offset, const Bytes& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  Bytes& image = memory_[static_cast<size_t>(type - 1)];
  size_t at = static_cast<size_t>(page) * kPage + static_cast<size_t>(offset);
  for (size_t i = 0; i < bytes.size(); ++i) image[(at + i) % kImage] = bytes[i];
}

Bytes DigiflySim::peek(int type, int page, int offset, size_t count) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const Bytes& image = memory_[static_cast<size_t>(type - 1)];
  size_t at = static_cast<size_t>(page) * kPage + static_cast<size_t>(offset);
  return Bytes(image.begin() + static_cast<long>(at),
               image.begin() + static_cast<long>(at + count));
}

std::vector<std::string> DigiflySim::lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

int DigiflySim::count_lines(const std::string& prefix) const {
  int n = 0;
  for (const std::string& line : lines()) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

int DigiflySim::refused_writes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return refused_;
}

std::string DigiflySim::sentence(const std::string& body) {
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02X\r\n", xor_of(body));
  return "$" + body + tail;
}

Bytes DigiflySim::flight_record(uint32_t gps_time, float latitude, float longitude,
                                int16_t pressure_altitude, int16_t gnss_altitude, bool first) {
  Bytes r(23, 0);
  r[0] = first ? 1 : 0;
  put_le32(gps_time, &r[1]);
  put_float(latitude, &r[5]);
  put_float(longitude, &r[9]);
  r[13] = static_cast<uint8_t>(static_cast<uint16_t>(pressure_altitude) >> 8);
  r[14] = static_cast<uint8_t>(pressure_altitude & 0xFF);
  r[21] = static_cast<uint8_t>(static_cast<uint16_t>(gnss_altitude) >> 8);
  r[22] = static_cast<uint8_t>(gnss_altitude & 0xFF);
  return r;
}

Bytes DigiflySim::waypoint_record(const std::string& id, float latitude, float longitude,
                                  int16_t altitude, uint8_t type, const std::string& name) {
  Bytes r(44, 0);
  for (size_t i = 0; i < 6; ++i) r[i] = i < id.size() ? static_cast<uint8_t>(id[i]) : ' ';
  put_float(latitude, &r[6]);
  put_float(longitude, &r[10]);
  r[14] = static_cast<uint8_t>(altitude & 0xFF);
  r[15] = static_cast<uint8_t>(static_cast<uint16_t>(altitude) >> 8);
  r[16] = type;
  for (size_t i = 0; i < 16; ++i) r[17 + i] = i < name.size() ? static_cast<uint8_t>(name[i]) : ' ';
  return r;
}

void DigiflySim::handle(Bytes& input) {
  for (;;) {
    auto lf = std::find(input.begin(), input.end(), static_cast<uint8_t>('\n'));
    if (lf == input.end()) return;
    std::string line(input.begin(), lf);
    input.erase(input.begin(), lf + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(line);
    }
    answer(line);
  }
}

void DigiflySim::reply(DigiflySimStage stage, const std::string& text) {
  Misbehaviour fault;
  int seen, nth, delay;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t s = static_cast<size_t>(stage);
    seen = ++seen_[s];
    fault = fault_[s];
    nth = fault_nth_[s];
    delay = script_.byte_delay_us;
  }
  Bytes bytes = bytes_of(text);
  if (seen >= nth &&
      !apply_misbehaviour(
          fault, seen == nth, bytes, [](Bytes& b) { b = bytes_of("\x7f#@!garbage-bytes!@#\r\n"); },
          [](Bytes& b) {
            // The digit after '*' changed.
            auto star = std::find(b.begin(), b.end(), static_cast<uint8_t>('*'));
            if (star != b.end() && star + 1 != b.end()) star[1] = star[1] == '0' ? '1' : '0';
          })) {
    return;
  }
  pty_.send_paced(bytes, delay);
}

void DigiflySim::answer(const std::string& line) {
  size_t star = line.find('*');
  if (line.empty() || line[0] != '$' || star == std::string::npos) return;
  const std::string body = line.substr(1, star - 1);
  unsigned checksum = 0;
  if (std::sscanf(line.c_str() + star + 1, "%2X", &checksum) != 1 || checksum != xor_of(body)) {
    return;  // the instrument ignores a sentence with a bad checksum
  }
  std::vector<std::string> f = split(body);
  if (f[0] == "PDGFVID") {
    DigiflySimScript s;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      s = script_;
    }
    reply(DigiflySimStage::kIdentity,
          sentence("PDGFVID," + s.product + "," + s.software + "," + s.serial + "," + s.user_name));
  } else if (f[0] == "PDGFFLL") {
    std::string digits;
    int count;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      count = static_cast<int>(script_.flights.size());
      for (const DigiflySimFlight& flight : script_.flights) {
        uint8_t e[14];
        put_le32(flight.start, e);
        e[4] = static_cast<uint8_t>(flight.start_page);
        e[5] = static_cast<uint8_t>(flight.start_offset >> 8);
        e[6] = static_cast<uint8_t>(flight.start_offset & 0xFF);
        put_le32(flight.end, e + 7);
        e[11] = static_cast<uint8_t>(flight.end_page);
        e[12] = static_cast<uint8_t>(flight.end_offset >> 8);
        e[13] = static_cast<uint8_t>(flight.end_offset & 0xFF);
        digits += hex(e, 14);
      }
      if (script_.list_override) {
        digits = script_.list_hex;
        count = script_.list_count;
      }
    }
    reply(DigiflySimStage::kFlightList,
          sentence("PDGFFLL," + std::to_string(count) + "," + digits));
  } else if (f[0] == "PDGFRMM" && f.size() == 5) {
    const int type = std::stoi(f[1]), page = std::stoi(f[2]), offset = std::stoi(f[3]),
              count = std::stoi(f[4]);
    if (type < 1 || type > 2 || page < 0 || page > 255 || offset < 0 || offset >= 4096 ||
        count < 0 || count > 100) {
      return;
    }
    Bytes data = peek(type, page, offset, static_cast<size_t>(count));
    reply(DigiflySimStage::kMemoryRead, sentence("PDGFRMM," + hex(data.data(), data.size())));
  } else if (f[0] == "PDGFWMM" && f.size() == 6) {
    const int type = std::stoi(f[1]), page = std::stoi(f[2]), offset = std::stoi(f[3]),
              count = std::stoi(f[4]);
    const std::string& digits = f[5];
    if (type != 1 || page < 228 || page > 231 || offset < 0 || count < 0 ||
        digits.size() != static_cast<size_t>(count) * 2 || offset + count > 4096) {
      std::lock_guard<std::mutex> lock(mutex_);
      ++refused_;
      return;
    }
    Bytes data;
    for (size_t i = 0; i < digits.size(); i += 2) {
      data.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    poke(type, page, offset, data);
    reply(DigiflySimStage::kWriteAck, "$PDGFWMM*42\r\n");
  }
}

}  // namespace kestrix::sim
