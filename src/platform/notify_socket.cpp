#include "platform/notify_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kestrix {
namespace {

bool owned_by_me(const struct stat& st) {
  return st.st_uid == geteuid();
}

// The folder must be ours and closed to group and others, so that no other
// user can put a socket of their own in a caller's place.
bool folder_is_private(const std::string& folder) {
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && owned_by_me(st) && (st.st_mode & 077) == 0;
}

bool socket_is_ours(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return false;
  return S_ISSOCK(st.st_mode) && owned_by_me(st);
}

}  // namespace

std::string notify_socket_folder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
    return std::string(runtime) + "/kestrix-notify";
  }
  return "/tmp/kestrix-notify-" + std::to_string(geteuid());
}

std::string notify_socket_path(std::string_view window_class) {
  if (window_class.empty() || window_class.front() == '.') return {};
  for (char c : window_class) {
    if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return {};
  }
  std::string path = notify_socket_folder() + "/" + std::string(window_class);
  if (path.size() >= sizeof(sockaddr_un{}.sun_path)) return {};
  return path;
}

bool notify_window_exists(std::string_view window_class) {
  const std::string path = notify_socket_path(window_class);
  return !path.empty() && folder_is_private(notify_socket_folder()) && socket_is_ours(path);
}

int notify_socket_send(std::string_view window_class, uint32_t tag, std::string_view bytes) {
  const std::string path = notify_socket_path(window_class);
  if (path.empty() || !folder_is_private(notify_socket_folder()) || !socket_is_ours(path)) {
    return -1;
  }
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

  std::vector<char> message(4 + bytes.size());
  message[0] = static_cast<char>(tag & 0xff);
  message[1] = static_cast<char>((tag >> 8) & 0xff);
  message[2] = static_cast<char>((tag >> 16) & 0xff);
  message[3] = static_cast<char>((tag >> 24) & 0xff);
  if (!bytes.empty()) std::memcpy(message.data() + 4, bytes.data(), bytes.size());

  // Non-blocking and never retried: a receiver whose queue is full loses
  // this message at once, so a stuck receiver never slows a download.
  const ssize_t sent = sendto(fd, message.data(), message.size(), MSG_NOSIGNAL,
                              reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  close(fd);
  return sent == static_cast<ssize_t>(message.size()) ? 0 : -1;
}

}  // namespace kestrix
