// A simulated instrument on a pseudo-terminal. The job gets port_path() as
// its port and talks through the real serial layer; the instrument answers
// on the master side from a script of rules, or from a handler that sees
// every received byte, and can misbehave on purpose.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kestrix::sim {

using Bytes = std::vector<uint8_t>;
Bytes bytes_of(std::string_view text);

// What a rule does when its request arrives.
enum class Misbehaviour {
  kNone,             // sends the reply (after the delay)
  kSilence,          // sends nothing
  kGarbage,          // sends bytes that belong to no protocol in place of the reply
  kCutLine,          // sends the first half of the reply and then nothing more
  kBadChecksum,      // sends the reply with one byte changed (corrupt_index; -1: the last)
  kAnswerOnlyRetry,  // ignores the first request, answers the repeats
};

struct Rule {
  Bytes request;  // the bytes that trigger the rule (found anywhere in what came in)
  Bytes reply;
  int delay_ms = 0;
  Misbehaviour misbehaviour = Misbehaviour::kNone;
  int corrupt_index = -1;
  int times = -1;  // how often the rule fires; -1 without limit
};

// The line as the driver set it, read back from the terminal.
struct LineSettings {
  uint32_t baud_rate = 0;
  bool raw = false;         // no canonical mode, echo, signals or output processing
  bool eight_bits = false;  // CS8
  bool parity = false;      // PARENB
  bool two_stop_bits = false;
  bool ixon = false;
  bool ixoff = false;
  bool crtscts = false;
  bool clocal = false;
  bool cread = false;
};

// A family simulator's reply under a stage's misbehaviour: false when
// nothing is to be sent. `nth_request` says whether this request is the one
// the fault strikes first (kAnswerOnlyRetry ignores only that one);
// `garbage` and `bad_checksum` make the family's own forms of the reply.
bool apply_misbehaviour(Misbehaviour fault, bool nth_request, Bytes& reply,
                        const std::function<void(Bytes&)>& garbage,
                        const std::function<void(Bytes&)>& bad_checksum);

class PtyInstrument {
 public:
  // Called on the instrument's thread whenever bytes came in; `input` holds
  // what has not been consumed yet (erase what you have handled).
  using Handler = std::function<void(PtyInstrument& instrument, Bytes& input)>;

  PtyInstrument();
  ~PtyInstrument();
  PtyInstrument(const PtyInstrument&) = delete;
  PtyInstrument& operator=(const PtyInstrument&) = delete;

  const std::string& port_path() const { return slave_path_; }

  void add_rule(Rule rule);
  void set_handler(Handler handler);

  // Sends bytes to the driver now (the instrument talking by itself).
  void send(const Bytes& bytes);
  void send(std::string_view text) { send(bytes_of(text)); }
  // A slow instrument: the bytes one by one, `byte_delay_us` apart.
  void send_paced(const Bytes& bytes, int byte_delay_us);

  // Flow control: sends XOFF (0x13) and stops reading, so the driver's
  // writes meet a full line; release_xoff sends XON (0x11) and reads again.
  void hold_xoff();
  void release_xoff();
  // Stops reading without sending anything (a peer that stalls).
  void stop_reading(bool stopped);
  // The cable is pulled: the instrument's side closes, and the driver's
  // reads and writes fail from now on.
  void hang_up();

  // Everything received so far, and a wait for a number of bytes.
  Bytes received() const;
  bool wait_received(size_t count, int timeout_ms) const;
  // How often a rule fired (index of add_rule).
  int fired(size_t rule_index) const;

  LineSettings line_settings() const;

 private:
  void run();
  void handle_input();
  void write_now(const Bytes& bytes);

  int master_ = -1;
  int slave_ = -1;  // kept open so the master never sees a hang-up between jobs
  std::string slave_path_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> reading_stopped_{false};
  std::atomic<bool> hung_up_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable received_changed_;
  Bytes received_;
  Bytes pending_;
  std::vector<Rule> rules_;
  std::vector<int> fired_;
  std::vector<int> seen_;
  Handler handler_;
  std::thread thread_;
};

}  // namespace kestrix::sim
