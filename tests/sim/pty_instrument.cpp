/*
 * Runs one thread that reads the master side of a pseudo-terminal and reacts to what arrives. Each
 * read is added to a lasting record for the tests and to a queue of unhandled bytes, which goes to
 * the handler if one is set and otherwise to the rules. mutex_ guards the buffers, rules and
 * counters, but is released for handler calls, delays and writes, so these can take their time.
 * The thread starts in the constructor and is joined before the master side is closed.
 */
#include "sim/pty_instrument.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "platform/serial_line.h"

namespace kestrix::sim {

Bytes bytes_of(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

PtyInstrument::PtyInstrument() {
  char name[256] = {};
  termios raw{};
  ::cfmakeraw(&raw);
  if (::openpty(&master_, &slave_, name, &raw, nullptr) != 0) {
    throw std::runtime_error("openpty failed");
  }
  slave_path_ = name;
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
  // Started last, because run() uses the master descriptor at once.
  thread_ = std::thread([this] { run(); });
}

// The thread looks at stop_ between short waits, so the join normally takes milliseconds. After
// hang_up() there is no thread to join and master_ is -1, so neither step is repeated.
PtyInstrument::~PtyInstrument() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (master_ >= 0) ::close(master_);
  ::close(slave_);
}

// The three vectors grow together: one index names a rule and both of its counters.
void PtyInstrument::add_rule(Rule rule) {
  std::lock_guard<std::mutex> lock(mutex_);
  rules_.push_back(std::move(rule));
  fired_.push_back(0);
  seen_.push_back(0);
}

void PtyInstrument::set_handler(Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handler_ = std::move(handler);
}

// The master side does not block, so a write may take only part of the bytes or none. The loop
// resumes at the first unsent byte and gives up after two seconds, dropping the rest, so a driver
// that never reads cannot hang the test.
void PtyInstrument::write_now(const Bytes& bytes) {
  size_t written = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (written < bytes.size() && std::chrono::steady_clock::now() < deadline) {
    ssize_t count = ::write(master_, bytes.data() + written, bytes.size() - written);
    if (count > 0) {
      written += static_cast<size_t>(count);
    } else if (count < 0 && errno != EAGAIN && errno != EINTR) {
      return;
    } else {
      pollfd entry{master_, POLLOUT, 0};
      ::poll(&entry, 1, 10);
    }
  }
}

// Edits the reply in place. Under kSilence and an ignored first request it stays unchanged, and
// only the result tells the caller not to send it.
bool apply_misbehaviour(Misbehaviour fault, bool nth_request, Bytes& reply,
                        const std::function<void(Bytes&)>& garbage,
                        const std::function<void(Bytes&)>& bad_checksum) {
  switch (fault) {
    case Misbehaviour::kNone:
      return true;
    case Misbehaviour::kSilence:
      return false;
    case Misbehaviour::kGarbage:
      garbage(reply);
      return true;
    case Misbehaviour::kCutLine:
      // Rounds down: 7 bytes become 3.
      reply.resize(reply.size() / 2);
      return true;
    case Misbehaviour::kBadChecksum:
      bad_checksum(reply);
      return true;
    case Misbehaviour::kAnswerOnlyRetry:
      return !nth_request;
  }
  return true;
}

// Blocks the caller for the whole transfer, with a pause after the last byte too. Without a
// positive delay the bytes go out in one send.
void PtyInstrument::send_paced(const Bytes& bytes, int byte_delay_us) {
  if (byte_delay_us <= 0) {
    send(bytes);
    return;
  }
  for (uint8_t byte : bytes) {
    send(Bytes{byte});
    std::this_thread::sleep_for(std::chrono::microseconds(byte_delay_us));
  }
}

void PtyInstrument::send(const Bytes& bytes) {
  if (!hung_up_) write_now(bytes);
}

void PtyInstrument::hold_xoff() {
  // Set before XOFF goes out, so that passes of the read loop begun after it leave the driver's
  // bytes in the terminal.
  reading_stopped_ = true;
  write_now(Bytes{0x13});
}

void PtyInstrument::release_xoff() {
  write_now(Bytes{0x11});
  reading_stopped_ = false;
}

void PtyInstrument::stop_reading(bool stopped) {
  reading_stopped_ = stopped;
}

// Must not be called from a handler, which runs on the very thread joined here. The join comes
// before the close so that the loop never polls a closed descriptor.
void PtyInstrument::hang_up() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  hung_up_ = true;
  ::close(master_);
  master_ = -1;
}

Bytes PtyInstrument::received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

// The count is a total since construction: after 10 bytes, waiting for 5 more means asking for 15.
// Returns false on timeout.
bool PtyInstrument::wait_received(size_t count, int timeout_ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return received_changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                    [&] { return received_.size() >= count; });
}

// An index without a rule gives 0. The first request that kAnswerOnlyRetry ignores is not counted.
int PtyInstrument::fired(size_t rule_index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rule_index < fired_.size() ? fired_[rule_index] : 0;
}

// Asks the slave side, which stays open after hang_up(). If the settings cannot be read, the
// defaults are returned.
LineSettings PtyInstrument::line_settings() const {
  LineSettings line;
  termios settings{};
  if (::tcgetattr(slave_, &settings) != 0) return line;
  line.baud_rate = serial_line_baud_rate(slave_);
  line.raw = !(settings.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) && !(settings.c_oflag & OPOST);
  // The character size is a field of several bits, so it is masked and compared rather than tested
  // as a flag.
  line.eight_bits = (settings.c_cflag & CSIZE) == CS8;
  line.parity = settings.c_cflag & PARENB;
  line.two_stop_bits = settings.c_cflag & CSTOPB;
  line.ixon = settings.c_iflag & IXON;
  line.ixoff = settings.c_iflag & IXOFF;
  line.crtscts = settings.c_cflag & CRTSCTS;
  line.clocal = settings.c_cflag & CLOCAL;
  line.cread = settings.c_cflag & CREAD;
  return line;
}

void PtyInstrument::run() {
  uint8_t buffer[512];
  while (!stop_) {
    if (reading_stopped_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    pollfd entry{master_, POLLIN, 0};
    // The short timeout lets the loop notice stop_ and reading_stopped_ while the line is idle.
    int ready = ::poll(&entry, 1, 10);
    if (ready <= 0) continue;
    if (!(entry.revents & POLLIN)) {
      // No driver has the port open: nothing to read until one does.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    ssize_t count = ::read(master_, buffer, sizeof buffer);
    if (count <= 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      received_.insert(received_.end(), buffer, buffer + count);
      pending_.insert(pending_.end(), buffer, buffer + count);
    }
    // Waiters wake before the input is handled, so a finished wait_received() does not mean that
    // the reply has been sent.
    received_changed_.notify_all();
    handle_input();
  }
}

void PtyInstrument::handle_input() {
  Handler handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copied so that it can be called without the lock; it may then use methods that take the
    // lock, such as received().
    handler = handler_;
  }
  if (handler) {
    Bytes input;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      input.swap(pending_);
    }
    handler(*this, input);
    std::lock_guard<std::mutex> lock(mutex_);
    // What the handler left goes back to the front, so the next read continues it in order.
    pending_.insert(pending_.begin(), input.begin(), input.end());
    return;
  }
  // One read may hold several requests, so matching repeats until no rule applies.
  for (;;) {
    Rule rule;
    int seen = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      bool matched = false;
      for (size_t i = 0; i < rules_.size() && !matched; ++i) {
        Rule& candidate = rules_[i];
        // A used-up rule is passed over, so a later rule with the same request can take its place.
        if (candidate.times >= 0 && fired_[i] >= candidate.times) continue;
        auto at = std::search(pending_.begin(), pending_.end(), candidate.request.begin(),
                              candidate.request.end());
        // An empty request would match without consuming anything, and the loop would not end.
        if (at == pending_.end() || candidate.request.empty()) continue;
        // Bytes before the request go too: with the request "AB", "xxABCD" leaves "CD". Rules are
        // tried in the order they were added, not by where their requests stand.
        pending_.erase(pending_.begin(), at + static_cast<long>(candidate.request.size()));
        seen = ++seen_[i];
        rule = candidate;
        if (rule.misbehaviour != Misbehaviour::kAnswerOnlyRetry || seen > 1) ++fired_[i];
        matched = true;
      }
      if (!matched) return;
    }
    // Nothing is read during the delay, since it runs on the reading thread.
    if (rule.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(rule.delay_ms));
    Bytes reply = rule.reply;
    switch (rule.misbehaviour) {
      case Misbehaviour::kNone:
        break;
      case Misbehaviour::kSilence:
        reply.clear();
        break;
      case Misbehaviour::kGarbage: {
        // At least 16 bytes, even for an empty reply. The fixed start value makes the sequence the
        // same each time, beginning with 0xE4.
        reply.assign(std::max<size_t>(rule.reply.size(), 16), 0);
        uint8_t value = 0xA5;
        for (uint8_t& byte : reply) {
          value = static_cast<uint8_t>(value * 37 + 11);
          // never a flow-control byte, so the line stays usable
          byte = (value == 0x11 || value == 0x13) ? 0xFE : value;
        }
        break;
      }
      case Misbehaviour::kCutLine:
        reply.resize(reply.size() / 2);
        break;
      case Misbehaviour::kBadChecksum:
        if (!reply.empty()) {
          // An index outside the reply falls back to the last byte: for 8 bytes, both -1 and 8
          // select byte 7.
          size_t index =
              rule.corrupt_index >= 0 && static_cast<size_t>(rule.corrupt_index) < reply.size()
                  ? static_cast<size_t>(rule.corrupt_index)
                  : reply.size() - 1;
          reply[index] ^= 0x01;
        }
        break;
      case Misbehaviour::kAnswerOnlyRetry:
        if (seen == 1) reply.clear();
        break;
    }
    if (!reply.empty()) write_now(reply);
  }
}

}  // namespace kestrix::sim
