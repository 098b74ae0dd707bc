#include "drivers/garmin/garmin_link.h"

namespace kestrix {

std::vector<uint8_t> garmin_frame_encode(const GarminPacket& packet) {
  const uint32_t size = packet.size > kGarminMaxDataSize ? kGarminMaxDataSize : packet.size;
  std::vector<uint8_t> frame;
  frame.reserve(2 * size + 10);
  auto stuffed = [&](uint8_t byte) {
    frame.push_back(byte);
    if (byte == kGarminDle) frame.push_back(byte);
  };
  frame.push_back(kGarminDle);
  frame.push_back(static_cast<uint8_t>(packet.id));
  uint32_t sum = packet.id + size;
  stuffed(static_cast<uint8_t>(size));
  for (uint32_t i = 0; i < size; ++i) {
    stuffed(packet.data[i]);
    sum += packet.data[i];
  }
  stuffed(static_cast<uint8_t>(0u - sum));
  frame.push_back(kGarminDle);
  frame.push_back(kGarminEtx);
  return frame;
}

void garmin_serial_rx_reset(GarminWork& work) {
  work.rx = GarminReceiveState{};
}

int garmin_serial_rx_byte(GarminWork& work, uint8_t byte) {
  GarminReceiveState& rx = work.rx;
  GarminPacket& packet = work.receive;
  switch (rx.state) {
    case 0:  // idle
      if (byte == kGarminDle) rx.state = 1;
      return -1;
    case 1:  // id
      if (byte == kGarminDle || byte == kGarminEtx) {
        rx.state = 0;
        return -1;
      }
      packet.id = byte;
      rx.sum = byte;
      rx.dle_pending = false;
      rx.state = 2;
      return -1;
    case 2:  // size
    case 3:  // data
    case 4:  // checksum
      if (byte == kGarminDle && !rx.dle_pending) {
        rx.dle_pending = true;
        return -1;
      }
      if (rx.dle_pending && byte != kGarminDle) {
        rx.dle_pending = false;
        rx.state = 0;  // framing error
        return -1;
      }
      rx.dle_pending = false;
      rx.sum += byte;
      if (rx.state == 2) {
        packet.size = byte;
        rx.index = 0;
        packet.data.fill(0);
        rx.state = byte == 0 ? 4 : 3;
      } else if (rx.state == 3) {
        packet.data[rx.index++] = byte;
        if (rx.index >= packet.size) rx.state = 4;
      } else if ((rx.sum & 0xFF) == 0) {
        rx.state = 5;
      } else {
        rx.state = 0;
        return kGarminRxBadChecksum;
      }
      return -1;
    case 5:
      rx.state = byte == kGarminDle ? 6 : 0;
      return -1;
    case 6:
      rx.state = 0;
      return byte == kGarminEtx ? 0 : -1;
    default:
      rx.state = 0;
      return -1;
  }
}

void garmin_make_u16(GarminWork& work, uint32_t id, uint16_t value) {
  work.send.type = 20;
  work.send.id = id;
  work.send.data.fill(0);
  work.send.size = 2;
  garmin_put_u16(work.send, 0, value);
}

void garmin_make_ack(GarminWork& work, uint32_t acknowledged_id) {
  garmin_make_u16(work, GARMIN_ACK, static_cast<uint16_t>(acknowledged_id));
}

std::vector<uint8_t> garmin_nak_frame(uint32_t refused_id) {
  GarminPacket nak;
  nak.id = GARMIN_NAK;
  nak.size = 2;
  garmin_put_u16(nak, 0, static_cast<uint16_t>(refused_id));
  return garmin_frame_encode(nak);
}

void garmin_make_command(GarminWork& work, uint16_t command) {
  garmin_make_u16(work, GARMIN_COMMAND_DATA, command);
}

}  // namespace kestrix
