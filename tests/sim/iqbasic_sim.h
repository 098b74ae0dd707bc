// A simulated IQ Basic / Flytec 6015 on a pseudo-terminal. It answers the
// product requests in hex pairs, the track list, each track as IGC text
// (then silence), the waypoint list, and stores uploaded waypoints with a
// reply line each. It records what the host sent and the line settings of
// the first request, and can misbehave on purpose.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "sim/pty_instrument.h"

namespace kestrix::sim {

struct IqBasicSimTrack {
  uint32_t reference = 0;
  std::string list_line;  // "3;12.06.21;10:15:00;x;01:30:00" (without the line end)
  std::string igc;        // the text served for "ACT_21_xx"
};

struct IqBasicSimScript {
  uint32_t serial = 1137;
  uint32_t device_type = 1;  // 0: the 6015
  uint32_t software = 1105;
  std::vector<IqBasicSimTrack> tracks;
  std::vector<std::string> waypoint_lines;  // without the line end
  std::string waypoint_end = "No Data";     // empty: the list just stops
  // The reply to each stored waypoint in turn (" Done" once they run out).
  std::vector<std::string> store_replies;
};

enum class IqBasicSimRequest { kSerial, kType, kSoftware, kTrackList, kTrack, kWaypoints, kStore };

enum class IqBasicSimFault {
  kNone,
  kSilence,          // no answer
  kGarbage,          // bytes of no protocol in place of the answer
  kCutLine,          // the answer stops in the middle of a line
  kBadHex,           // the product reply with a character that is no hex digit
  kAnswerOnlyRetry,  // ignores the first such request
  kSlow,             // the answer in pieces with pauses within the windows
};

class IqBasicSim {
 public:
  explicit IqBasicSim(IqBasicSimScript script = {});

  const std::string& port_path() const { return pty_.port_path(); }
  PtyInstrument& pty() { return pty_; }

  // The fault hits the nth answer (1 = the first) of `request`.
  void set_fault(IqBasicSimFault fault, IqBasicSimRequest request, int nth = 1);

  // The host's lines in order, without CR LF.
  std::vector<std::string> host_lines() const;
  // The waypoint lines that followed "ACT_32_00", without CR LF.
  std::vector<std::string> stored_waypoints() const;
  LineSettings settings_at_first_request() const;

 private:
  void on_input(Bytes& input);
  void on_line(const std::string& line);
  void answer(IqBasicSimRequest request, std::string text);

  mutable std::mutex mutex_;
  IqBasicSimScript script_;
  IqBasicSimFault fault_ = IqBasicSimFault::kNone;
  IqBasicSimRequest fault_request_ = IqBasicSimRequest::kSerial;
  int fault_nth_ = 1;
  int counts_[7] = {};
  bool next_is_waypoint_ = false;
  size_t replies_sent_ = 0;
  std::vector<std::string> host_lines_;
  std::vector<std::string> stored_;
  bool saw_request_ = false;
  LineSettings first_settings_;
  PtyInstrument pty_;  // last: its thread ends before the state above goes
};

// "RPA_0n_" + the value as little-endian hex pairs (`pairs` of them).
std::string iqbasic_sim_hex_reply(int n, uint32_t value, int pairs);

}  // namespace kestrix::sim
