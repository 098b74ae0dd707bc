// A simulated MLR family instrument on a pseudo-terminal, written from the
// protocol description: it answers "$PMLR" identification with its IDGPS
// reply at the base rate, follows the switch to 38400 baud through the
// terminal's settings before it streams binary packets (start, data, end),
// sends its "$GPWPL" waypoints round and round in listening mode, records
// the "$GPWPL" sentences it receives, and misbehaves on purpose.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/pty_instrument.h"
#include "sim/sender_thread.h"

namespace kestrix::sim {

// ---- Encoders ----------------------------------------------------------------------

// "$PMLR,IDGPS,01,f1,f2,f3,f4,f5*hh\r\n".
std::string mlr_idgps_reply(const std::array<std::string, 5>& fields);
// A packet: start (kind 'D'), data (kind 0, with records) or end (kind 'F').
Bytes mlr_packet(uint8_t sequence, char type, char kind, const std::vector<Bytes>& records = {});
Bytes mlr_track_record(uint16_t number, uint32_t gps_seconds, int32_t latitude, int32_t longitude,
                       int32_t altitude_dm, uint8_t flag = 0);
Bytes mlr_waypoint_record(const std::string& id, int32_t latitude, int32_t longitude,
                          int32_t altitude_dm);
// "$GPWPL,DDMM.mmm,N,DDDMM.mmm,E,<name field>*hh\r\n".
std::string mlr_gpwpl(double latitude, double longitude, const std::string& name_field);

// The complete lines (without CR and LF) of what came in; the rest waits in `partial`.
std::vector<std::string> take_lines(std::string& partial, Bytes& input);

// ---- The instrument ------------------------------------------------------------------

enum class MlrSimFault {
  kNone,
  kSilence,      // no packets after the switch
  kGarbage,      // bytes of no protocol before and between the packets
  kCutLine,      // half the packets, then nothing
  kBadChecksum,  // the second data packet's sum is wrong
  kSkipRecord,   // a record number is left out
  kSecondStart,  // the start packet comes twice
  kSlow,         // a pause between packets
  kNoAnswer,     // never answers the identification
};

struct MlrSimScript {
  std::array<std::string, 5> fields = {"MLR SP24XC", "Pilot", "123456", "2.72", "GPS"};
  // The positions of the track log (record numbers count from 1).
  int track_points = 60;
  uint32_t first_gps_seconds = 1373000000;
  // The waypoint records and the listening list (ID, name).
  std::vector<std::pair<std::string, std::string>> waypoints = {
      {"LAUNCH", "Top of the hill"}, {"LZ", "Landing"}, {"TP1", "Church"}};
  MlrSimFault fault = MlrSimFault::kNone;
};

class MlrSim {
 public:
  explicit MlrSim(MlrSimScript script = {});
  ~MlrSim();
  MlrSim(const MlrSim&) = delete;
  MlrSim& operator=(const MlrSim&) = delete;

  const std::string& port_path() const { return pty_.port_path(); }
  PtyInstrument& pty() { return pty_; }
  // The "$..." lines the host sent.
  std::vector<std::string> lines() const;
  // The baud rate the line ran at when each line arrived.
  std::vector<uint32_t> line_rates() const;
  // Sends $GPWPL sentences by itself after its identification.
  void set_listening(bool listening) { listening_ = listening; }
  // The track and waypoint packet streams as they are sent.
  std::vector<Bytes> track_packets() const;
  std::vector<Bytes> waypoint_packets() const;

 private:
  void on_line(const std::string& line);
  void stream(std::vector<Bytes> packets);
  MlrSimScript script_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<uint32_t> rates_;
  std::string partial_;
  std::atomic<bool> listening_{false};
  std::atomic<bool> sending_{false};
  SenderThread sender_;
  // Last, so that its thread (which calls the handler) ends first.
  PtyInstrument pty_;
};

}  // namespace kestrix::sim
