// A simulated Garmin receiver on a pseudo-terminal: it speaks the L001 link
// layer (DLE framing with doubled 0x10, the checksum, Acks) on the master
// side, written from the published link and application protocols and not
// from the driver's code. It serves a scripted product record, an optional
// Protocol_Array, a track log and waypoints, records uploads, and can
// misbehave on purpose.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "sim/pty_instrument.h"

namespace kestrix::sim {

struct GarminSimPacket {
  uint8_t id = 0;
  Bytes data;
  friend bool operator==(const GarminSimPacket&, const GarminSimPacket&) = default;
};
// For test failure messages: "id: hex bytes".
void PrintTo(const GarminSimPacket& packet, std::ostream* out);

// The frame of a packet as a unit sends it.
// A checksum_delta other than 0 makes the checksum wrong.
Bytes garmin_sim_frame(const GarminSimPacket& packet, int checksum_delta = 0);

// One track point as a unit serves it, and its Trk_Data packet (id 34) in one
// of the published layouts D300 to D304; a Trk_Hdr packet (id 99) names a track.
struct GarminSimTrackPoint {
  int32_t latitude = 0;
  int32_t longitude = 0;
  uint32_t time = 0;  // seconds since 1989-12-31
  float altitude = 0;
  float depth = 0;
  uint8_t new_track = 0;
};
GarminSimPacket garmin_sim_trk_data(const GarminSimTrackPoint& point, uint16_t type);
GarminSimPacket garmin_sim_trk_header(const std::string& name);

enum class GarminSimFault {
  kNone,
  // Counted over the packets the receiver sends (1 = the first):
  kSilence,      // from the fault's packet on, nothing more is sent
  kBadChecksum,  // that packet goes out with a wrong checksum (then again, good, if resend_ms >= 0)
  kShortPacket,  // that packet goes out with half its data, in a valid frame
  kBadChecksumUntilNak,  // that packet goes out with a wrong checksum, and again only after a Nak
  // Counted over the packets the host sends (1 = the first):
  kNoAck,    // that packet is never acknowledged
  kNakOnce,  // that packet is answered with a Nak in place of its Ack
  kAckLost,  // that Ack of the host never arrives: the record it answers is sent again
};

struct GarminSimScript {
  uint16_t product_id = 190;
  uint16_t software_version = 310;
  std::string description = "eTrex Vista Software Version 3.10";
  bool ack_product_request = true;  // an Ack of Product_Rqst before Product_Data
  bool send_protocol_array = true;
  std::vector<std::pair<char, uint16_t>> protocol_array = {
      {'P', 0},   {'L', 1},   {'A', 10},  {'A', 100}, {'D', 108}, {'A', 200}, {'D', 202},
      {'D', 108}, {'D', 210}, {'A', 301}, {'D', 310}, {'D', 301}, {'A', 500}, {'D', 501}};
  std::vector<GarminSimPacket> before_protocol_array;  // e.g. Ext_Product_Data
  std::vector<GarminSimPacket> track;                  // Trk_Hdr (99) and Trk_Data (34) packets
  std::vector<GarminSimPacket> waypoints;              // Wpt_Data (35) packets
  int packet_delay_ms = 0;                             // before each record of a download
};

class GarminSim {
 public:
  explicit GarminSim(GarminSimScript script = {});
  ~GarminSim() = default;

  const std::string& port_path() const { return pty_.port_path(); }
  PtyInstrument& pty() { return pty_; }

  void set_script(GarminSimScript script);
  // resend_ms: for kBadChecksum the pause before the good copy (none when
  // negative); for kAckLost the pause before the record goes again (50 ms
  // when negative).
  void set_fault(GarminSimFault fault, int index, int resend_ms = -1);

  // Every packet the host sent (Acks included), in order.
  std::vector<GarminSimPacket> host_packets() const;
  // The host's packets other than Acks (an upload as the unit received it).
  std::vector<GarminSimPacket> host_data_packets() const;
  // The Command_Data values received.
  std::vector<uint16_t> commands() const;
  int sent_count() const;
  // Waits until the host's packets satisfy `done` (true) or the time passed.
  bool wait_host(const std::function<bool(const std::vector<GarminSimPacket>&)>& done,
                 int timeout_ms = 2000) const;
  // Waits for an Ack of `id` or a Command_Data `value` from the host.
  bool wait_ack(uint16_t id, int timeout_ms = 2000) const;
  bool wait_command(uint16_t value, int timeout_ms = 2000) const;
  int product_requests() const;
  void clear_record();

 private:
  void on_input(Bytes& input);
  void on_packet(const GarminSimPacket& packet);
  void handle_packet(const GarminSimPacket& packet, GarminSimFault fault,
                     const GarminSimScript& script);
  void send_packet(const GarminSimPacket& packet);
  void acknowledge(uint8_t id);
  void start_download(std::vector<GarminSimPacket> records, uint16_t command);
  void send_next_record();

  mutable std::mutex mutex_;
  GarminSimScript script_;
  GarminSimFault fault_ = GarminSimFault::kNone;
  int fault_index_ = 0;
  int resend_ms_ = -1;
  int sent_ = 0;
  int host_count_ = 0;
  bool silent_ = false;
  int product_requests_ = 0;
  std::vector<GarminSimPacket> host_packets_;
  // The download in progress: records to send, the next one, and the id of
  // the last one sent (its Ack moves on).
  std::vector<GarminSimPacket> queue_;
  size_t next_ = 0;
  int awaiting_ack_ = -1;
  bool awaiting_product_ack_ = false;
  // The packet of kBadChecksumUntilNak that waits for the host's Nak.
  std::optional<GarminSimPacket> nak_pending_;
  // Last, so that its thread (which runs the handler) ends before the state above goes.
  PtyInstrument pty_;
};

}  // namespace kestrix::sim
