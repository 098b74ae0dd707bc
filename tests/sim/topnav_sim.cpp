#include "sim/topnav_sim.h"

#include <chrono>
#include <cstdio>
#include <string_view>

namespace kestrix::sim {
namespace {

std::string hex(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return std::string(text).substr(std::string(text).size() - static_cast<size_t>(digits));
}

std::string dec2(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", value);
  return text;
}

uint32_t bits(int32_t value, int width) {
  return static_cast<uint32_t>(value) & ((1u << width) - 1);
}

void pause_ms(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

std::string mxp_with_check(const std::string& body) {
  uint8_t sum = 0;
  for (const char c : body) sum ^= static_cast<uint8_t>(c);
  return body + hex(sum, 2) + "\r\n";
}

std::string mxp_header(const MxpHeaderFields& header) {
  std::string body = header.id + header.version + hex(header.serial, 4) + "  " + dec2(header.year) +
                     dec2(header.month) + dec2(header.day) + dec2(header.hour) +
                     dec2(header.minute) + dec2(header.second) +
                     hex(static_cast<uint32_t>(header.geodetic), 2) + hex(header.positions, 4) +
                     hex(header.interval, 2) + header.record_format + "00";
  return mxp_with_check(body);
}

std::string mxp_position(uint16_t record, uint16_t offset, int32_t latitude_24000,
                         int32_t longitude_24000, int16_t altitude, int16_t gnss, char format) {
  std::string body = hex(record, 4) + hex(offset, 4) + "01" + hex(bits(latitude_24000, 24), 6) +
                     hex(bits(longitude_24000, 24), 6) + hex(bits(altitude, 16), 4);
  if (format == '2') body += hex(bits(gnss, 16), 4);
  return mxp_with_check(body);
}

std::string topnav_text_header(char model, uint16_t device, int yy, int mm, int dd) {
  std::string line = "@TN ";
  line += model;
  line += hex(device, 4);
  line += "XXXXXX";  // 9-14
  line += dec2(yy) + dec2(mm) + dec2(dd);
  line += "12345678";            // 21-28
  line += "AB";                  // 29-30
  line += "...........";         // 31-41
  line += std::string(28, 'F');  // 42-69
  line += "..";                  // 70-71
  line += "0123AB";              // 72-77
  return line;
}

std::string topnav_time_line(int hour, int minute, int second) {
  return dec2(hour) + dec2(minute) + dec2(second) + "00A1" + "5" + "AC" + "x";
}

std::string topnav_position_line(int32_t latitude_6000, int32_t longitude_6000, int16_t first,
                                 int16_t second, int model) {
  std::string line =
      hex(bits(latitude_6000, 24), 6) + hex(bits(longitude_6000, 24), 6) + hex(bits(first, 16), 4);
  if (model == 2) line += hex(bits(second, 16), 4);
  line += "0123456789A";  // hex run
  line += "zzz";
  return line;
}

Bytes xctrainer_record(const std::string& name, uint16_t altitude, int32_t latitude_6000,
                       int32_t longitude_6000) {
  Bytes record(31, 0);
  record[0] = '@';
  record[1] = '@';
  record[2] = 'W';
  record[3] = 'P';
  record[4] = 0x81;
  record[5] = static_cast<uint8_t>(altitude >> 8);
  record[6] = static_cast<uint8_t>(altitude);
  std::string padded = name;
  padded.resize(11, ' ');
  for (size_t i = 0; i < 11; ++i) record[7 + i] = static_cast<uint8_t>(padded[i]);
  record[18] = 0x4E;
  record[19] = 0x4F;
  record[20] = 0x06;
  record[21] = 0x00;
  const uint32_t lat = bits(latitude_6000, 24), lon = bits(longitude_6000, 24);
  for (int i = 0; i < 3; ++i) {
    record[22 + i] = static_cast<uint8_t>(lat >> (8 * i));
    record[25 + i] = static_cast<uint8_t>(lon >> (8 * i));
  }
  uint8_t sum = 0;
  for (size_t i = 2; i <= 27; ++i) sum ^= record[i];
  record[28] = sum;
  record[29] = '\r';
  record[30] = '\n';
  return record;
}

TopnavSim::~TopnavSim() {
  stop_ = true;
  join();
}

void TopnavSim::join() {
  if (sender_.joinable()) sender_.join();
}

bool TopnavSim::wait_for_line(uint32_t baud_rate) {
  while (!stop_) {
    if (pty_.line_settings().baud_rate == baud_rate) {
      // The driver purges the line right after setting it.
      pause_ms(300);
      return true;
    }
    pause_ms(10);
  }
  return false;
}

void TopnavSim::stream(const std::string& data, uint32_t baud_rate, TopnavSimFault fault,
                       bool flow_control_bytes, size_t corrupt_index) {
  join();
  sender_ = std::thread([this, data, baud_rate, fault, flow_control_bytes, corrupt_index] {
    if (!wait_for_line(baud_rate) || fault == TopnavSimFault::kSilence) return;
    Bytes bytes = bytes_of(data);
    switch (fault) {
      case TopnavSimFault::kGarbage:
        bytes = {0x00, 0xFF, 0x80, 0x7E, 0x01, 0xFE};
        bytes.insert(bytes.end(), 200, 0xA5);
        break;
      case TopnavSimFault::kCutLine:
        bytes.resize(bytes.size() / 2);
        break;
      case TopnavSimFault::kBadChecksum:
        if (corrupt_index < bytes.size()) bytes[corrupt_index] ^= 0x01;
        break;
      default:
        break;
    }
    const size_t piece = fault == TopnavSimFault::kSlow ? 3 : 7;
    for (size_t at = 0; at < bytes.size() && !stop_; at += piece) {
      Bytes chunk(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                  bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), at + piece)));
      if (flow_control_bytes) {
        chunk.push_back(0x13);
        chunk.push_back(0x11);
      }
      pty_.send(chunk);
      if (fault == TopnavSimFault::kSlow) pause_ms(5);
    }
  });
}

int TopnavSim::acks() const {
  const Bytes got = pty_.received();
  const std::string_view text(reinterpret_cast<const char*>(got.data()), got.size());
  int count = 0;
  for (size_t at = text.find("@@OK"); at != std::string_view::npos;
       at = text.find("@@OK", at + 4)) {
    ++count;
  }
  return count;
}

void TopnavSim::serve_acknowledged(std::vector<Bytes> items, uint32_t baud_rate, const Bytes& tail,
                                   TopnavSimFault fault) {
  join();
  sender_ = std::thread([this, items, baud_rate, tail, fault] {
    if (!wait_for_line(baud_rate) || fault == TopnavSimFault::kSilence) return;
    const int acks_before = acks();
    for (size_t i = 0; i < items.size() && !stop_; ++i) {
      Bytes item = items[i];
      if (i == 1) {
        if (fault == TopnavSimFault::kGarbage) item.assign(31, 0xA5);
        if (fault == TopnavSimFault::kBadChecksum) item[item.size() / 2] ^= 0x01;
        if (fault == TopnavSimFault::kCutLine) {
          item.resize(item.size() / 2);
          pty_.send(item);
          return;
        }
      }
      if (fault == TopnavSimFault::kSlow) pause_ms(150);
      pty_.send(item);
      // The next one only after this one's answer.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (!stop_ && acks() < acks_before + static_cast<int>(i) + 1) {
        if (std::chrono::steady_clock::now() > deadline) return;
        pause_ms(5);
      }
    }
    if (!tail.empty() && !stop_) pty_.send(tail);
  });
}

}  // namespace kestrix::sim
