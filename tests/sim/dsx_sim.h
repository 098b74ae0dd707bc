// A simulated DSX instrument on a pseudo-terminal. It wakes at 9600 baud on
// "V1\r" (answering after some noise, in pieces), moves to 38400 on "V4\r"
// and back on "V0\r", and only understands commands sent at its current
// rate: a command at the wrong rate is recorded and ignored. It serves the
// track list, each track as IGC text after a '#' and up to "ZZZZ", and the
// pilot-data fields, and records the pilot-data writes.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "sim/pty_instrument.h"

namespace kestrix::sim {

struct DsxSimTrack {
  int number = 1;
  int records = 0;
  std::string list_tail;  // text after the record count (" 23.07.14 ..."), may be empty
  std::string igc;        // the IGC lines; "ZZZZ\r\n" is added
};

struct DsxSimScript {
  std::vector<DsxSimTrack> tracks;
  std::array<std::string, 5> fields = {"Jane Pilot", "42", "12345", "Glider", "Sponsor"};
  std::string list_text;  // when set, served for "FL" in place of the tracks' lines
};

enum class DsxSimRequest { kWake, kTrackList, kTrack, kField };

enum class DsxSimFault {
  kNone,
  kSilence,          // no answer
  kGarbage,          // bytes of no protocol in place of the answer
  kCutLine,          // the answer stops in the middle of a line
  kNoEndLine,        // a track without its "ZZZZ" line
  kAnswerOnlyRetry,  // ignores the first such request
  kSlow,             // the answer in pieces with pauses within the windows
};

class DsxSim {
 public:
  explicit DsxSim(DsxSimScript script = {});

  const std::string& port_path() const { return pty_.port_path(); }
  PtyInstrument& pty() { return pty_; }
  void set_fault(DsxSimFault fault, DsxSimRequest request, int nth = 1);

  // The commands understood, without CR ("V1", "FL", "F007", "H1Jane").
  std::vector<std::string> commands() const;
  // Commands that came at a rate the instrument was not listening on.
  std::vector<std::string> wrong_rate_commands() const;
  // The baud rate each understood command came at.
  std::vector<uint32_t> command_rates() const;
  // The pilot-data writes ("H1...", "C1...") with the milliseconds since the one before.
  struct Write {
    std::string command;
    long long gap_ms = 0;
  };
  std::vector<Write> writes() const;

 private:
  void on_input(Bytes& input);
  void on_command(const std::string& command);
  void answer(DsxSimRequest request, std::string text, bool is_track);

  mutable std::mutex mutex_;
  DsxSimScript script_;
  DsxSimFault fault_ = DsxSimFault::kNone;
  DsxSimRequest fault_request_ = DsxSimRequest::kWake;
  int fault_nth_ = 1;
  int counts_[4] = {};
  uint32_t rate_ = 9600;
  std::vector<std::string> commands_;
  std::vector<std::string> wrong_rate_;
  std::vector<uint32_t> rates_;
  std::vector<Write> writes_;
  long long last_write_ms_ = -1;
  PtyInstrument pty_;  // last: its thread ends before the state above goes
};

}  // namespace kestrix::sim
