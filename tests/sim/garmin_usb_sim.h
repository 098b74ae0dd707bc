// A simulated Garmin receiver on USB, written from the published Garmin USB
// protocol: a USB backend (device/usb_device.h) with one receiver behind it.
// It answers Start_Session with Session_Started, Product_Rqst with
// Product_Data, Ext_Product_Data and its Protocol_Array, and serves a track
// log and waypoints, as a unit does: it announces Data_Available on the
// interrupt pipe and sends what follows on the bulk pipe; interrupt packets
// go out in chunks of the endpoint's packet size. It records what the host
// writes and can misbehave on purpose.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "device/usb_device.h"
#include "sim/garmin_sim.h"

namespace kestrix::sim {

struct GarminUsbSimPacket {
  uint8_t type = 20;
  uint16_t id = 0;
  Bytes data;
  friend bool operator==(const GarminUsbSimPacket&, const GarminUsbSimPacket&) = default;
};

// A D108 Wpt_Data packet (id 35) of a waypoint named `id`, at 0/0.
GarminSimPacket garmin_sim_wpt_d108(const std::string& id);

enum class GarminUsbSimFault {
  kNone,
  // Counted over the packets the receiver sends (1 = Session_Started):
  kSilence,      // from the fault's packet on, nothing more is sent
  kShortPacket,  // that packet's header claims 10 bytes more than are sent
  kOversized,    // that packet carries 300 data bytes
  kStall,        // the read that would bring that packet fails, and every one after it
  // Of the unit as a whole:
  kNoDataAvailable,  // never announces Data_Available: everything comes on the interrupt pipe
  kAnswerOnlyRetry,  // the first Start_Session goes unanswered
};

struct GarminUsbSimScript {
  uint32_t unit_id = 3456789;
  uint16_t product_id = 1095;
  uint16_t software_version = 330;
  std::string description = "GPSMAP 76CSx Software Version 3.30";
  std::vector<std::pair<char, uint16_t>> protocol_array = {
      {'P', 0},   {'L', 1},   {'A', 10},  {'A', 100}, {'D', 108}, {'A', 201}, {'D', 202},
      {'D', 108}, {'D', 210}, {'A', 301}, {'D', 310}, {'D', 301}, {'A', 500}, {'D', 501}};
  bool send_protocol_array = true;
  std::vector<GarminSimPacket> before_protocol_array;  // e.g. Ext_Product_Data (248)
  std::vector<GarminSimPacket> track;                  // Trk_Hdr (99) and Trk_Data (34)
  std::vector<GarminSimPacket> waypoints;              // Wpt_Data (35)
  size_t session_started_size = 4;                     // data bytes of Session_Started
  bool data_available_in_session = false;  // Session_Started itself comes on the bulk pipe
  size_t interrupt_packet = 64;
  size_t bulk_packet = 64;
};

class GarminUsbSim : public UsbBackend {
 public:
  explicit GarminUsbSim(GarminUsbSimScript script = {});
  ~GarminUsbSim() override;

  void set_script(GarminUsbSimScript script);
  void set_fault(GarminUsbSimFault fault, int index = 0);

  int find(std::string_view class_guid, std::vector<std::string>& paths,
           std::string* error) override;
  std::unique_ptr<UsbDevice> open(const std::string& path) override;

  // What the host wrote, in order (zero-length packets are not packets).
  std::vector<GarminUsbSimPacket> host_packets() const;
  // The application packets other than Product_Rqst and Command_Data.
  std::vector<GarminUsbSimPacket> host_data_packets() const;
  std::vector<uint16_t> commands() const;
  // The length of every bulk OUT write, zero-length packets included.
  std::vector<size_t> write_sizes() const;
  int sent_count() const;
  bool device_open() const;
  int opens() const;

  // For a run of the program itself: the script and fault as a text file
  // ("fault <n> <at>", "track <lat> <lon> <time>", "header <name>",
  // "waypoint <id>", one a line), and what the host wrote ("<type> <id>
  // <hex data>" a line, then "writes <n>..."). Each returns false when the
  // file cannot be read or written.
  static bool save_script(const std::string& path, const GarminUsbSimScript& script,
                          GarminUsbSimFault fault, int at);
  bool load_script(const std::string& path);
  bool save_record(const std::string& path) const;
  static bool load_record(const std::string& path, std::vector<GarminUsbSimPacket>& packets,
                          std::vector<size_t>& writes);

  // The device's side (called by the device opened from here).
  int interrupt_in(uint8_t* buffer, size_t size, int timeout_ms);
  int bulk_in(uint8_t* buffer, size_t size, int timeout_ms);
  int bulk_out(const uint8_t* data, size_t size);
  void closed();
  size_t interrupt_packet() const;
  size_t bulk_packet() const;

 private:
  struct Outgoing {
    Bytes bytes;
    bool bulk = false;
    int number = 0;  // 0: Data_Available
    size_t offset = 0;
    bool ends_with_zero = false;  // a full last chunk is followed by an empty one
  };
  void send(uint8_t type, uint16_t id, const Bytes& data);
  void send_batch(const std::vector<GarminSimPacket>& packets);
  void handle(const GarminUsbSimPacket& packet);
  bool stalled(const Outgoing& next) const;

  mutable std::mutex mutex_;
  GarminUsbSimScript script_;
  GarminUsbSimFault fault_ = GarminUsbSimFault::kNone;
  int fault_index_ = 0;
  int sent_ = 0;
  int start_sessions_ = 0;
  bool bulk_ = false;
  bool open_ = false;
  int opens_ = 0;
  std::deque<Outgoing> queue_;
  std::vector<GarminUsbSimPacket> host_packets_;
  std::vector<size_t> write_sizes_;
};

}  // namespace kestrix::sim
