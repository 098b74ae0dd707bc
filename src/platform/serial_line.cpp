#include "platform/serial_line.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

namespace kestrix {

// Set in serial_line_custom_rate.cpp, which cannot share termios.h.
int serial_line_set_custom_rate(int fd, uint32_t baud_rate);
uint32_t serial_line_get_custom_rate(int fd);

namespace {

struct RateEntry {
  uint32_t rate;
  speed_t constant;
};

constexpr RateEntry kRates[] = {
    {1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},
    {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
    {230400, B230400}, {460800, B460800}, {921600, B921600},
};

bool rate_constant(uint32_t rate, speed_t* out) {
  for (const RateEntry& entry : kRates) {
    if (entry.rate == rate) {
      *out = entry.constant;
      return true;
    }
  }
  return false;
}

int remaining_ms(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

std::unique_ptr<SerialLine> SerialLine::open(const std::string& path, int* error) {
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = errno;
    return nullptr;
  }
  // Another program (or another job) holding the line would see our bytes
  // mixed with its own: take it alone. flock also holds against root, whom
  // TIOCEXCL lets through.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int saved = errno == EWOULDBLOCK ? EBUSY : errno;
    ::close(fd);
    if (error) *error = saved;
    return nullptr;
  }
  if (::isatty(fd)) ::ioctl(fd, TIOCEXCL);
  return std::unique_ptr<SerialLine>(new SerialLine(fd, path));
}

SerialLine::~SerialLine() {
  if (fd_ >= 0) {
    if (::isatty(fd_)) ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
  }
}

int SerialLine::configure(uint32_t baud_rate, bool xon_xoff) {
  failed_step_ = Step::kGetState;
  termios settings{};
  if (::tcgetattr(fd_, &settings) != 0) return last_error_ = errno;
  failed_step_ = Step::kSetState;
  ::cfmakeraw(&settings);
  settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL);
  settings.c_cflag |= CS8 | CLOCAL | CREAD;
  settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | ISTRIP | IGNBRK |
                                             BRKINT | PARMRK | IGNPAR);
  if (xon_xoff) settings.c_iflag |= IXON | IXOFF;
  settings.c_cc[VSTART] = 0x11;
  settings.c_cc[VSTOP] = 0x13;
  // Reads never wait in the driver: poll() gives the time-outs.
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  speed_t constant;
  bool standard = rate_constant(baud_rate, &constant);
  if (standard) {
    ::cfsetispeed(&settings, constant);
    ::cfsetospeed(&settings, constant);
  }
  if (::tcsetattr(fd_, TCSANOW, &settings) != 0) return last_error_ = errno;
  if (!standard) {
    int result = serial_line_set_custom_rate(fd_, baud_rate);
    if (result != 0) return last_error_ = result;
  }
  // DTR and RTS power some instruments' interfaces. A line without modem
  // lines (a pseudo-terminal, some adapters) refuses the call: that is fine.
  int lines = TIOCM_DTR | TIOCM_RTS;
  ::ioctl(fd_, TIOCMBIS, &lines);
  failed_step_ = Step::kNone;
  baud_rate_ = baud_rate;
  return 0;
}

int SerialLine::purge() {
  if (::tcflush(fd_, TCIOFLUSH) != 0) return last_error_ = errno;
  return 0;
}

int SerialLine::read_some(uint8_t* buffer, size_t size, int timeout_ms) {
  if (size == 0) return 0;
  pollfd entry{fd_, POLLIN, 0};
  int ready = ::poll(&entry, 1, timeout_ms < 0 ? 0 : timeout_ms);
  if (ready < 0) {
    if (errno == EINTR) return 0;
    last_error_ = errno;
    return -1;
  }
  if (ready == 0) return 0;
  if (entry.revents & POLLIN) {
    ssize_t count = ::read(fd_, buffer, size);
    if (count > 0) return static_cast<int>(count);
    if (count < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
    last_error_ = count == 0 ? EIO : errno;
    return -1;
  }
  // POLLHUP / POLLERR / POLLNVAL without data: the line is gone.
  last_error_ = (entry.revents & POLLNVAL) ? EBADF : EIO;
  return -1;
}

int SerialLine::write_all(const uint8_t* data, size_t size, int deadline_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline_ms);
  size_t written = 0;
  while (written < size) {
    ssize_t count = ::write(fd_, data + written, size - written);
    if (count > 0) {
      written += static_cast<size_t>(count);
      continue;
    }
    if (count < 0 && errno != EAGAIN && errno != EINTR) {
      last_error_ = errno;
      return -1;
    }
    int left = remaining_ms(deadline);
    if (left == 0) {
      last_error_ = ETIMEDOUT;
      return -1;
    }
    pollfd entry{fd_, POLLOUT, 0};
    int ready = ::poll(&entry, 1, left);
    if (ready < 0 && errno != EINTR) {
      last_error_ = errno;
      return -1;
    }
    if (ready > 0 && (entry.revents & (POLLERR | POLLHUP | POLLNVAL))) {
      last_error_ = EIO;
      return -1;
    }
  }
  return 0;
}

uint32_t serial_line_baud_rate(int fd) {
  termios settings{};
  if (::tcgetattr(fd, &settings) != 0) return 0;
  speed_t speed = ::cfgetospeed(&settings);
  for (const RateEntry& entry : kRates) {
    if (entry.constant == speed) return entry.rate;
  }
  return serial_line_get_custom_rate(fd);
}

}  // namespace kestrix
