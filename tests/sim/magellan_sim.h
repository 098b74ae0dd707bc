// A simulated Magellan receiver on a pseudo-terminal, written from the
// protocol's description: it answers the version request, sends its track
// log and its waypoints as "$PMGN" sentences closed by "$PMGNCMD,END",
// records every sentence the host sends (commands and uploaded waypoints),
// can be left in handshake mode and can misbehave on purpose.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "sim/pty_instrument.h"

namespace kestrix::sim {

struct MagellanSimScript {
  std::string version_body = "PMGNVER,24,3.14,GPS 315";
  std::vector<std::string> track_bodies;     // "PMGNTRK,..." without '$' and checksum
  std::vector<std::string> waypoint_bodies;  // "PMGNWPL,..."
  bool send_end = true;                      // "$PMGNCMD,END" after the data
  // Handshake mode: every host sentence is acknowledged with "$PMGNCSM",
  // and the receiver waits for the host's before it sends data.
  bool handshake = false;
  int byte_delay_us = 0;  // a slow receiver
};

enum class MagellanSimStage { kVersion, kTrack, kWaypoints };

enum class MagellanSimFault {
  kNone,
  kSilence,      // nothing is answered at that stage
  kGarbage,      // bytes of no protocol in place of the answer
  kCutLine,      // the answer stops in the middle of sentence `index`
  kBadChecksum,  // sentence `index` (1 = the first) with a wrong checksum
};

class MagellanSim {
 public:
  explicit MagellanSim(MagellanSimScript script = {});

  const std::string& port_path() const { return pty_.port_path(); }
  PtyInstrument& pty() { return pty_; }

  void set_script(MagellanSimScript script);
  void set_fault(MagellanSimStage stage, MagellanSimFault fault, int index = 1);

  // Every sentence the host sent (CR LF removed), in order.
  std::vector<std::string> lines() const;
  bool wait_line(const std::string& prefix, int timeout_ms = 3000) const;
  void clear_record();

  // "$" + body + "*hh\r\n".
  static std::string sentence(const std::string& body);

 private:
  void on_input(Bytes& input);
  void on_line(const std::string& line);
  void answer(MagellanSimStage stage, const std::vector<std::string>& bodies, bool end);
  void send_text(const std::string& text);

  mutable std::mutex mutex_;
  MagellanSimScript script_;
  MagellanSimStage fault_stage_ = MagellanSimStage::kVersion;
  MagellanSimFault fault_ = MagellanSimFault::kNone;
  int fault_index_ = 1;
  std::string line_;
  std::vector<std::string> lines_;
  PtyInstrument pty_;  // last: its thread ends before the state above goes
};

}  // namespace kestrix::sim
