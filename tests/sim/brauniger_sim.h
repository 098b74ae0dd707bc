// A simulated Brauniger/Flytec instrument on a pseudo-terminal. It speaks
// the "$PBR" sentences as the instrument does: it answers the product
// request, the flight list, flight downloads (by number or the latest), the
// waypoint and airspace downloads, records the waypoint and airspace
// uploads and acknowledges each uploaded airspace. Every answer is framed
// between XOFF and XON. It can misbehave on purpose.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "sim/pty_instrument.h"

namespace kestrix::sim {

struct BraunigerSimFlight {
  std::string date = "14.07.23";      // dd.mm.yy for the flight list
  std::string start = "10:05:00";     // hh:mm:ss
  std::string duration = "00:10:00";  // hh:mm:ss
  std::string igc;                    // the text served for the flight
};

struct BraunigerSimScript {
  std::string device_name = "COMPEO+";
  std::string pilot_name = "Jane Pilot";
  std::string serial_number = "1234567";
  std::string software_version = "2.34";
  std::vector<BraunigerSimFlight> flights;  // [0]: the latest flight
  // Whole sentences ("$PBRWPS,...*hh\r\n") served for the waypoint request.
  std::vector<std::string> waypoint_sentences;
  // Whole "$PBRCTR" sentences served for the airspace request; the
  // instrument ends them with "$PBRANS,1".
  std::vector<std::string> ctr_sentences;
  // The acknowledgement status of each uploaded airspace in turn ('1' once
  // they run out).
  std::string ack_statuses;
};

// Which answer a fault concerns.
enum class BraunigerSimRequest {
  kProduct,
  kFlightList,
  kFlight,  // a numbered flight or the latest
  kWaypoints,
  kCtrList,
  kCtrAck,
};

enum class BraunigerSimFault {
  kNone,
  kSilence,          // no answer at all
  kGarbage,          // bytes of no protocol in place of the answer
  kCutLine,          // the first half of the answer, then nothing (no closing XON)
  kCutAtLineEnd,     // the answer up to a line end in its middle, then nothing (no XON)
  kBadChecksum,      // the first sentence of the answer with a wrong checksum
  kXoffHeld,         // sends XOFF and stops reading: the host's next write meets a held line
  kAnswerOnlyRetry,  // ignores the first such request, answers the repeats
  kSlow,             // pauses (with XOFF/XON) every 1000 bytes, within the silence windows
};

// A small IGC text: A record, HFDTE line, `points` B records a few seconds
// apart from `first_seconds` (seconds of the day; rolls over midnight),
// optionally G records. CR LF line ends.
std::string brauniger_sim_igc(const std::string& ddmmyy, int first_seconds, int points,
                              bool with_g_record, int step_seconds = 4);
// "$PBRWPS,...*hh\r\n" for a waypoint.
std::string brauniger_sim_waypoint(const std::string& lat, char ns, const std::string& lon, char ew,
                                   const std::string& id, const std::string& name, int altitude);
// "$" + body + "*hh\r\n".
std::string brauniger_sim_sentence(const std::string& body);

class BraunigerSim {
 public:
  explicit BraunigerSim(BraunigerSimScript script = {});

  const std::string& port_path() const { return pty_.port_path(); }
  PtyInstrument& pty() { return pty_; }

  void set_script(BraunigerSimScript script);
  // The fault hits the nth answer (1 = the first) of `request`.
  void set_fault(BraunigerSimFault fault, BraunigerSimRequest request, int nth = 1);
  void set_slow_pause_ms(int ms);
  // With kCutLine: the answer stops after this many bytes (in place of half).
  void set_cut_after(size_t bytes);

  // The host's sentences in order, without XON and line end ("$PBRTR,07*6D").
  std::vector<std::string> host_sentences() const;
  // The uploads as received (whole lines without the line end).
  std::vector<std::string> waypoint_uploads() const;
  std::vector<std::string> ctr_uploads() const;
  // Host lines whose checksum was wrong, and requests not preceded by XON.
  int host_checksum_errors() const;
  int requests_without_xon() const;
  // The line as the driver had set it when its first request came.
  LineSettings settings_at_first_request() const;
  bool saw_request() const;
  // Exactly the bytes served for each flight request (framing bytes removed).
  std::vector<std::string> served_flights() const;

 private:
  void on_input(Bytes& input);
  void on_line(const std::string& line, bool after_xon);
  void answer(BraunigerSimRequest request, std::string text);

  mutable std::mutex mutex_;
  BraunigerSimScript script_;
  BraunigerSimFault fault_ = BraunigerSimFault::kNone;
  BraunigerSimRequest fault_request_ = BraunigerSimRequest::kProduct;
  int fault_nth_ = 1;
  int counts_[6] = {};
  int slow_pause_ms_ = 300;
  size_t cut_after_ = static_cast<size_t>(-1);
  size_t acks_sent_ = 0;
  std::vector<std::string> host_sentences_;
  std::vector<std::string> waypoint_uploads_;
  std::vector<std::string> ctr_uploads_;
  std::vector<std::string> served_flights_;
  int checksum_errors_ = 0;
  int without_xon_ = 0;
  bool saw_request_ = false;
  LineSettings first_settings_;
  // Last, so its thread ends before the state above goes.
  PtyInstrument pty_;
};

}  // namespace kestrix::sim
