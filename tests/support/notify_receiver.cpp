#include "support/notify_receiver.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "platform/notify_socket.h"

namespace kestrix::test {

NotifyReceiver::NotifyReceiver(std::string window_class) {
  const std::string folder = notify_socket_folder();
  mkdir(folder.c_str(), 0700);
  chmod(folder.c_str(), 0700);
  path_ = folder + "/" + window_class;
  unlink(path_.c_str());
  fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path_.c_str(), sizeof(address.sun_path) - 1);
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    throw std::runtime_error("cannot bind " + path_);
  }
}

NotifyReceiver::~NotifyReceiver() {
  if (fd_ >= 0) close(fd_);
  unlink(path_.c_str());
}

std::optional<NotifyMessage> NotifyReceiver::receive(int timeout_ms) {
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return std::nullopt;
  char buffer[65536];
  const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
  if (n < 4) return std::nullopt;
  NotifyMessage message;
  const auto* b = reinterpret_cast<const unsigned char*>(buffer);
  message.tag = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  message.text.assign(buffer + 4, static_cast<size_t>(n - 4));
  return message;
}

std::vector<NotifyMessage> NotifyReceiver::drain(int quiet_ms) {
  std::vector<NotifyMessage> messages;
  while (auto message = receive(quiet_ms)) messages.push_back(*message);
  return messages;
}

ScopedNotifyFolder::ScopedNotifyFolder() {
  if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved_ = old;
  setenv("XDG_RUNTIME_DIR", runtime_dir_.c_str(), 1);
}

ScopedNotifyFolder::~ScopedNotifyFolder() {
  if (saved_) {
    setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
  } else {
    unsetenv("XDG_RUNTIME_DIR");
  }
}

}  // namespace kestrix::test
