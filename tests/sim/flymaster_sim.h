// A simulated Flymaster instrument on a pseudo-terminal, written from the
// protocol's description: it answers the identity requests of both
// variants, serves a track list, tracks in the generation its firmware
// implies (packets acknowledged one by one, or a format-2 or format-4 flight
// memory), its waypoints, acknowledges uploaded waypoints as firmware 1.14
// or a later one does, records the settings sentences and the power-off,
// and can misbehave on purpose.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "sim/pty_instrument.h"

namespace kestrix::sim {

struct FlymasterSimTrack {
  uint32_t start = 0;     // TimeStamp seconds of the track's start
  uint32_t duration = 0;  // seconds
  int index = -1;         // the instrument's track index; -1: the position in the list
  // Generation 0: the packets in order, without the end packet (the
  // simulator sends A3 A3 after the last is acknowledged). Generations 1
  // and 2: the whole log as the instrument sends it.
  std::vector<Bytes> packets;
  Bytes log;
};

struct FlymasterSimScript {
  bool new_protocol = true;  // answers "$PFMSNP" too (else only "$PBRSNP")
  std::string model = "GpsSD";
  std::string serial = "12345";
  std::string firmware = "2.03h";
  std::vector<FlymasterSimTrack> tracks;
  std::vector<std::string> waypoint_bodies;  // "PFMWPL,..." without '$' and checksum
  bool ack_uploads = true;
  int byte_delay_us = 0;  // a slow instrument: the pause per byte sent
};

// Where a fault strikes.
enum class FlymasterSimStage {
  kIdentity,
  kTrackList,
  kTrackDownload,
  kWaypoints,
  kUploadAck,
};

enum class FlymasterSimFault {
  kNone,
  kSilence,          // nothing is answered at that stage
  kGarbage,          // bytes of no protocol in place of the answer
  kCutPacket,        // the first half of the answer (the fault's packet), then nothing
  kBadChecksum,      // the answer with a wrong checksum
  kNoAck,            // an uploaded waypoint is not acknowledged
  kAnswerOnlyRetry,  // the first request of the stage is ignored, repeats are answered
  kWrongName,        // an upload acknowledgement names another waypoint
};

class FlymasterSim {
 public:
  explicit FlymasterSim(FlymasterSimScript script = {});

  const std::string& port_path() const { return pty_.port_path(); }
  PtyInstrument& pty() { return pty_; }

  void set_script(FlymasterSimScript script);
  // `index` counts packets of a generation-0 track (1 = the first) for
  // kCutPacket and kBadChecksum there; elsewhere it is not used.
  void set_fault(FlymasterSimStage stage, FlymasterSimFault fault, int index = 1);
  // Stops sending after `bytes` bytes of track data (-1: never).
  void set_cut_after(long bytes);

  // Every line the host sent (CR LF and LF removed), in order.
  std::vector<std::string> lines() const;
  // The generation-0 answers of the host (0xB1, 0xB2, 0xB3), in order.
  Bytes answers() const;
  bool wait_line(const std::string& prefix, int timeout_ms = 3000) const;
  void clear_record();

  // The identity reply and a waypoint sentence as sent (with checksum, CR LF).
  static std::string sentence(const std::string& body);

 private:
  void on_input(Bytes& input);
  void on_line(const std::string& line);
  void send_bytes(const Bytes& bytes);
  void send_text(const std::string& text) { send_bytes(bytes_of(text)); }
  bool fault_here(FlymasterSimStage stage) const {
    return fault_ != FlymasterSimFault::kNone && stage_ == stage;
  }
  void answer(FlymasterSimStage stage, const Bytes& reply);
  void send_track_data(const Bytes& data);
  void send_next_packet();

  mutable std::mutex mutex_;
  FlymasterSimScript script_;
  FlymasterSimStage stage_ = FlymasterSimStage::kIdentity;
  FlymasterSimFault fault_ = FlymasterSimFault::kNone;
  int fault_index_ = 1;
  int stage_requests_ = 0;
  long cut_after_ = -1;
  long track_bytes_sent_ = 0;
  std::string line_;
  std::vector<std::string> lines_;
  Bytes answers_;
  // The generation-0 transfer in progress.
  const FlymasterSimTrack* transfer_ = nullptr;
  size_t next_packet_ = 0;
  bool stopped_ = false;
  PtyInstrument pty_;  // last: its thread ends before the state above goes
};

}  // namespace kestrix::sim
