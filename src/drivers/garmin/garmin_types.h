// The application layer shared by both Garmin drivers (serial and USB): the
// packet record, the unit's protocol capabilities, the built-in capability
// table for units that report none, and the conversion of the track and
// waypoint data types to and from TrackPoint and Waypoint.
//
// Everything here is pure byte work: packets in, records and a result out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/records.h"

namespace kestrix {

// One packet of the application layer. Multi-byte values inside `data` are
// little-endian; `size` is the number of valid bytes (0..255).
struct GarminPacket {
  uint32_t type = 0;  // USB only
  uint32_t id = 0;
  uint32_t size = 0;
  std::array<uint8_t, 255> data{};
};
inline constexpr uint32_t kGarminMaxDataSize = 255;

// Packet ids of the L001 link protocol.
enum GarminPacketId : uint32_t {
  GARMIN_ACK = 6,
  GARMIN_COMMAND_DATA = 10,
  GARMIN_XFER_CMPLT = 12,
  GARMIN_NAK = 21,
  GARMIN_RECORDS = 27,
  GARMIN_TRK_DATA = 34,
  GARMIN_WPT_DATA = 35,
  GARMIN_TRK_HDR = 99,
  GARMIN_PROTOCOL_ARRAY = 253,
  GARMIN_PRODUCT_RQST = 254,
  GARMIN_PRODUCT_DATA = 255,
};

// Command_Data values of A010.
enum GarminCommand : uint16_t {
  GARMIN_CMND_ABORT_TRANSFER = 0,
  GARMIN_CMND_TRANSFER_TRK = 6,
  GARMIN_CMND_TRANSFER_WPT = 7,
  GARMIN_CMND_TURN_OFF_PWR = 8,
};

// The unit's capabilities, 20 values in this order; 0 means not supported.
struct GarminProtocols {
  uint16_t product_id = 0;
  uint16_t software_version_low = 0;
  uint16_t software_version_high = 0;
  uint16_t physical = 0;        // 'P'
  uint16_t link = 0;            // 'L'
  uint16_t command = 0;         // 'A' 10/11
  uint16_t t_value = 0;         // 'T'
  uint16_t waypoint = 0;        // A100
  uint16_t waypoint_data = 0;   // D100..D155
  uint16_t route = 0;           // A200/A201
  uint16_t route_header = 0;    // D200..D202
  uint16_t route_waypoint = 0;  // a waypoint data type
  uint16_t route_link = 0;      // D210
  uint16_t track = 0;           // A300..A302
  uint16_t track_header = 0;    // D310..D312
  uint16_t track_data = 0;      // D300..D304
  uint16_t proximity = 0;       // A400
  uint16_t proximity_data = 0;  // D400, D403, D450
  uint16_t almanac = 0;         // A500
  uint16_t almanac_data = 0;    // D500, D501, D550, D551
  friend bool operator==(const GarminProtocols&, const GarminProtocols&) = default;
};

// A row of the built-in table: the GarminProtocols order, the two values
// after the product id being the software version range (inclusive; 65535
// is open).
using GarminProductEntry = GarminProtocols;

// The built-in table; it ends at a row with product id 0.
extern const GarminProductEntry GarminProductTable[];
// The row for a product and software version, or nullptr.
const GarminProductEntry* garmin_product_lookup(uint16_t product_id, uint16_t software_version);

// The state both drivers keep per job: the two packets and the capabilities.
struct GarminReceiveState {
  int state = 0;  // 0..6
  bool dle_pending = false;
  uint32_t index = 0;
  uint32_t sum = 0;
};

struct GarminWork {
  GarminPacket receive;
  GarminPacket send;
  GarminProtocols protocols;
  GarminReceiveState rx;
};

// Fills work.protocols from the Protocol_Array in work.receive (`record_count`
// records of 3 bytes). 0, or -1 for a tag other than P, L, T, A, D.
int garmin_parse_protocol_array(GarminWork& work, uint32_t record_count);

// Checks that the program can serve the unit. 0, or -1 with the box text in
// `error` (caption kGarminProductDataCheckCaption).
int garmin_check_protocols(const GarminWork& work, std::string& error);
inline constexpr const char* kGarminProductDataCheckCaption = "Read GPS product data";

// A Trk_Data packet in work.receive to a TrackPoint, by the unit's track
// data type. 0; -1 when a D300 packet is too short; -2 when another type's
// packet is too short (or the type is unknown).
int garmin_decode_track_point(const GarminWork& work, TrackPoint& out);

// A Wpt_Data packet in work.receive to a Waypoint, by the unit's waypoint
// data type. 0; -1 for another packet id or a packet shorter than the type;
// -2 for a D109/D110 packet whose type bytes are wrong.
int garmin_decode_waypoint(const GarminWork& work, Waypoint& out);

// Fills work.send with a Wpt_Data packet of the unit's waypoint data type. 0.
int garmin_encode_waypoint(GarminWork& work, const Waypoint& waypoint);

// The data size of a track data type (D300..D304), 0 for others.
uint32_t garmin_track_data_size(uint16_t track_data_type);
// The fixed size of a waypoint data type, 0 for others.
uint32_t garmin_waypoint_data_size(uint16_t waypoint_data_type);
bool garmin_waypoint_type_known(uint16_t waypoint_data_type);

// Little-endian access to packet data.
uint16_t garmin_u16(const GarminPacket& packet, size_t offset);
uint32_t garmin_u32(const GarminPacket& packet, size_t offset);
void garmin_put_u16(GarminPacket& packet, size_t offset, uint16_t value);
void garmin_put_u32(GarminPacket& packet, size_t offset, uint32_t value);

}  // namespace kestrix
