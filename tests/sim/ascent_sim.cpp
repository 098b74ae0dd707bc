#include "sim/ascent_sim.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace kestrix::sim {

namespace {

void put_be16(uint16_t v, Bytes& out) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v & 0xFF));
}
void put_le32(uint32_t v, Bytes& out) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

Bytes log_packet(uint16_t block, const uint8_t* data, size_t n) {
  Bytes p(259, 0);
  p[0] = 0x04;
  p[1] = static_cast<uint8_t>(block >> 8);
  p[2] = static_cast<uint8_t>(block & 0xFF);
  p[3] = static_cast<uint8_t>(n);
  for (size_t i = 0; i < n; ++i) p[4 + i] = data[i];
  return p;
}

// The packets of a binary log: 255 bytes each, numbered 1, 2, ... and 0 last.
std::vector<Bytes> log_packets(const Bytes& log, bool fillers) {
  std::vector<Bytes> out;
  size_t chunks = std::max<size_t>(1, (log.size() + 254) / 255);
  for (size_t i = 0; i < chunks; ++i) {
    size_t at = i * 255;
    size_t n = std::min<size_t>(255, log.size() - std::min(at, log.size()));
    uint16_t block = i + 1 == chunks ? 0 : static_cast<uint16_t>(i + 1);
    out.push_back(log_packet(block, log.data() + at, n));
    if (fillers && i == 0) out.push_back(log_packet(0xFFFE, nullptr, 0));
  }
  return out;
}

std::vector<Bytes> igc_packets(const std::array<std::string, 5>& texts) {
  std::vector<Bytes> out;
  for (int type = 1; type <= 5; ++type) {
    const std::string& text = texts[static_cast<size_t>(type - 1)];
    // A type without text is not sent, except the closing type 5.
    if (text.empty() && type != 5) continue;
    size_t at = 0;
    do {
      // A packet ends at a line end where it can; its length is one byte.
      size_t n = std::min<size_t>(255, text.size() - at);
      if (at + n < text.size()) {
        size_t lf = text.rfind('\n', at + n - 1);
        if (lf != std::string::npos && lf >= at) n = lf - at + 1;
      }
      Bytes p{0x03, static_cast<uint8_t>(type), static_cast<uint8_t>(n)};
      p.insert(p.end(), text.begin() + static_cast<long>(at),
               text.begin() + static_cast<long>(at + n));
      p.resize(300, 0);
      out.push_back(p);
      at += n;
    } while (at < text.size());
  }
  return out;
}

}  // namespace

AscentSim::AscentSim(AscentSimScript script) : script_(std::move(script)) {
  fault_.fill(Misbehaviour::kNone);
  pty_.set_handler([this](PtyInstrument&, Bytes& input) { handle(input); });
}

void AscentSim::set_script(AscentSimScript script) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_ = std::move(script);
}

void AscentSim::set_fault(AscentSimStage stage, Misbehaviour fault, int nth) {
  std::lock_guard<std::mutex> lock(mutex_);
  fault_[static_cast<size_t>(stage)] = fault;
  fault_nth_[static_cast<size_t>(stage)] = nth;
}

int AscentSim::commands(const Bytes& prefix) const {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (const Bytes& c : commands_) {
    n += c.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), c.begin()) ? 1 : 0;
  }
  return n;
}

uint16_t AscentSim::sectors() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return script_.sectors;
}

Bytes AscentSim::log_header(uint16_t flight) {
  Bytes h{0xFE};
  put_be16(flight, h);
  h.resize(9, 0);
  return h;
}

Bytes AscentSim::time_record(int hour, int minute, int second, int day, int month, int year) {
  return {0xFE,
          static_cast<uint8_t>(hour),
          static_cast<uint8_t>(minute),
          static_cast<uint8_t>(second),
          static_cast<uint8_t>(day),
          static_cast<uint8_t>(month),
          static_cast<uint8_t>(year - 2000)};
}

Bytes AscentSim::location_record(bool wide, bool south, bool east, uint16_t lat, uint16_t lat_frac,
                                 uint16_t lon, uint16_t lon_frac, uint16_t seconds,
                                 int16_t pressure, int16_t gnss) {
  Bytes r{static_cast<uint8_t>(0xF8 | (south ? 1 : 0) | (east ? 2 : 0))};
  if (wide) put_be16(seconds, r);
  put_be16(lat, r);
  put_be16(lat_frac, r);
  put_be16(lon, r);
  put_be16(lon_frac, r);
  if (wide) put_be16(static_cast<uint16_t>(pressure), r);
  put_be16(static_cast<uint16_t>(gnss), r);
  r.push_back(0);
  r.push_back(0);
  r.resize(wide ? 15 : 13);
  return r;
}

Bytes AscentSim::product_reply() const {
  Bytes r{2, script_.serial[0], script_.serial[1], script_.serial[2], script_.serial[3], 0, 0};
  put_be16(script_.firmware, r);
  r.push_back(0);
  put_be16(script_.sectors, r);
  r.resize(18, 0);
  return r;
}

Bytes AscentSim::list_record(size_t index) const {
  Bytes r{5};
  const size_t count = script_.flights.size();
  if (count == 0) {
    put_be16(0, r);
    r.resize(15, 0);
    return r;
  }
  const AscentSimFlight& f = script_.flights[index];
  put_be16(index + 1 == count ? 0 : static_cast<uint16_t>(index + 1), r);
  r.push_back(0);
  put_be16(static_cast<uint16_t>(count), r);
  put_be16(f.number, r);
  r.push_back(static_cast<uint8_t>(f.hour));
  r.push_back(static_cast<uint8_t>(f.minute));
  r.push_back(static_cast<uint8_t>(f.day));
  r.push_back(static_cast<uint8_t>(f.month));
  r.push_back(static_cast<uint8_t>(f.year - 2000));
  put_be16(f.duration_minutes, r);
  return r;
}

void AscentSim::reply(AscentSimStage stage, Bytes bytes) {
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
  if (seen >= nth && !apply_misbehaviour(
                         fault, seen == nth, bytes,
                         [](Bytes& b) {
                           for (size_t i = 0; i < b.size(); ++i)
                             b[i] = static_cast<uint8_t>(0x7F ^ (i * 13));
                         },
                         // The protocol carries no checksum: the first byte is wrong.
                         [](Bytes& b) { b[0] ^= 0x40; })) {
    return;
  }
  pty_.send_paced(bytes, delay);
}

void AscentSim::handle(Bytes& input) {
  while (!input.empty()) {
    size_t need = 0;
    if (input[0] == 0x01) {
      need = 1;
    } else if (input[0] == 0x0E) {
      need = 12;
    } else if (input[0] == 0x03) {
      if (input.size() < 2) return;
      switch (input[1]) {
        case 0x05:
        case 0x02:
          need = 2;
          break;
        case 0x03:
          need = 4;
          break;
        case 0x08:
          need = 5;
          break;
        default:
          need = 1;  // unknown: skipped
      }
    } else {
      input.erase(input.begin());
      continue;
    }
    if (input.size() < need) return;
    Bytes command(input.begin(), input.begin() + static_cast<long>(need));
    input.erase(input.begin(), input.begin() + static_cast<long>(need));
    Bytes answer;
    AscentSimStage stage = AscentSimStage::kProduct;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      commands_.push_back(command);
      if (command[0] == 0x01) {
        list_cursor_ = 0;
        stray_list_sent_ = false;
        answer = product_reply();
      } else if (command[0] == 0x0E) {
        stage = AscentSimStage::kPilot;
        const auto& statuses = script_.pilot_statuses;
        const size_t step = std::min(pilot_cursor_, statuses.size() - 1);
        uint16_t s = statuses[step];
        ++pilot_cursor_;
        // The last status repeats the same reply.
        answer = {0x0E};
        put_le32(static_cast<uint32_t>(step), answer);
        put_le32(4, answer);
        answer.push_back(static_cast<uint8_t>(s & 0xFF));
        answer.push_back(static_cast<uint8_t>(s >> 8));
        answer.insert(answer.end(), {1, 2, 3, 4});
      } else if (command[1] == 0x05) {
        stage = AscentSimStage::kList;
        if (script_.stray_list_record && !stray_list_sent_) {
          stray_list_sent_ = true;
          answer = list_record(0);
          answer[1] = 0;
          answer[2] = 7;
        } else {
          answer = list_record(std::min(
              list_cursor_, script_.flights.empty() ? size_t{0} : script_.flights.size() - 1));
          ++list_cursor_;
        }
      } else if (command[1] == 0x03 || command[1] == 0x08) {
        stage = AscentSimStage::kTrack;
        const uint16_t number = static_cast<uint16_t>(command[2] << 8 | command[3]);
        int flight = -1;
        for (size_t i = 0; i < script_.flights.size(); ++i) {
          if (script_.flights[i].number == number) flight = static_cast<int>(i);
        }
        if (flight < 0) continue;
        const AscentSimFlight& f = script_.flights[static_cast<size_t>(flight)];
        if (command[1] == 0x03) {
          if (log_flight_ != flight) {
            log_flight_ = flight;
            log_cursor_ = 0;
            log_packets_ = log_packets(f.log, script_.log_fillers);
            if (script_.stray_log_packet) {
              log_packets_.insert(log_packets_.begin(), log_packet(9, nullptr, 0));
            }
            if (script_.log_last_block_first) {
              log_packets_.insert(log_packets_.begin(), log_packet(0, nullptr, 0));
            }
          }
          if (log_cursor_ >= log_packets_.size()) continue;
          answer = log_packets_[log_cursor_++];
        } else {
          if (igc_flight_ != flight || command[4] == 0) {
            igc_flight_ = flight;
            igc_cursor_ = 0;
            igc_packets_ = igc_packets(f.igc);
          }
          if (igc_cursor_ >= igc_packets_.size()) continue;
          answer = igc_packets_[igc_cursor_++];
        }
      } else if (command[1] == 0x02) {
        stage = AscentSimStage::kErase;
        if (script_.sectors > 0 && !script_.erase_stuck) --script_.sectors;
        answer = product_reply();
      } else {
        continue;
      }
    }
    reply(stage, answer);
  }
}

}  // namespace kestrix::sim
