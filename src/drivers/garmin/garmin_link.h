// The L001 link layer of the serial Garmin protocol as bytes in and bytes
// out: a frame is DLE, id, size, data, checksum, DLE, ETX, where every 0x10
// in size, data or checksum is sent twice and the checksum makes the sum of
// id, size and data bytes 0 modulo 256.
#pragma once

#include <cstdint>
#include <vector>

#include "drivers/garmin/garmin_types.h"

namespace kestrix {

inline constexpr uint8_t kGarminDle = 0x10;
inline constexpr uint8_t kGarminEtx = 0x03;

// The frame of a packet (its id is never doubled).
std::vector<uint8_t> garmin_frame_encode(const GarminPacket& packet);

// Back to the idle state (before every product request).
void garmin_serial_rx_reset(GarminWork& work);

// What garmin_serial_rx_byte returns for a frame whose checksum is wrong: the
// packet is dropped and work.receive.id holds its id, for the Nak.
inline constexpr int kGarminRxBadChecksum = 1;

// One received byte into the receive state machine. 0 when work.receive
// holds a complete packet, -1 when more is needed, kGarminRxBadChecksum when
// a frame's checksum is wrong. A framing error drops the packet silently.
int garmin_serial_rx_byte(GarminWork& work, uint8_t byte);

// Fills work.send with an Ack (id 6) of a received packet id.
void garmin_make_ack(GarminWork& work, uint32_t acknowledged_id);
// The frame of a Nak (id 21) of a packet id: the answer to a bad checksum,
// after which the unit sends the packet again.
std::vector<uint8_t> garmin_nak_frame(uint32_t refused_id);
// Fills work.send with Command_Data (id 10) carrying `command`.
void garmin_make_command(GarminWork& work, uint16_t command);
// A packet with a u16 value (Records, Xfer_Cmplt).
void garmin_make_u16(GarminWork& work, uint32_t id, uint16_t value);

}  // namespace kestrix
