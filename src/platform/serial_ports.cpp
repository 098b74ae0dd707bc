#include "platform/serial_ports.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace kestrix {

namespace {
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// A serial driver lists every port it could have (ttyS0..ttyS31) whether a
// UART is there or not; the missing ones say so with the type 0.
bool uart_missing(const std::filesystem::path& entry) {
  std::ifstream in(entry / "type");
  std::string type;
  if (!in || !std::getline(in, type)) return false;
  return type == "0";
}
}  // namespace

bool natural_less(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (is_digit(a[i]) && is_digit(b[j])) {
      size_t i_end = i, j_end = j;
      while (i_end < a.size() && is_digit(a[i_end])) ++i_end;
      while (j_end < b.size() && is_digit(b[j_end])) ++j_end;
      // Compare the runs as numbers without converting (no overflow): skip
      // leading zeros, then a longer run is larger.
      size_t i_nz = i, j_nz = j;
      while (i_nz + 1 < i_end && a[i_nz] == '0') ++i_nz;
      while (j_nz + 1 < j_end && b[j_nz] == '0') ++j_nz;
      size_t i_len = i_end - i_nz, j_len = j_end - j_nz;
      if (i_len != j_len) return i_len < j_len;
      int c = a.compare(i_nz, i_len, b, j_nz, j_len);
      if (c != 0) return c < 0;
      if (i_end - i != j_end - j) return i_end - i < j_end - j;
      i = i_end;
      j = j_end;
    } else {
      if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
      ++i;
      ++j;
    }
  }
  return a.size() - i < b.size() - j;
}

std::vector<std::string> serial_port_list(const std::string& sys_class_tty,
                                          const std::string& dev_dir) {
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(sys_class_tty, ec);
  if (ec) return {};
  for (const fs::directory_entry& entry : it) {
    std::error_code link_ec;
    // Virtual terminals and pseudo-terminals have no device link.
    if (!fs::is_symlink(fs::symlink_status(entry.path() / "device", link_ec))) continue;
    if (uart_missing(entry.path())) continue;
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end(), natural_less);
  std::vector<std::string> ports;
  ports.reserve(names.size());
  std::string prefix = dev_dir;
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  for (const std::string& name : names) ports.push_back(prefix + name);
  return ports;
}

std::string serial_port_by_id_name(const std::string& device_path, const std::string& by_id_dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path device = fs::weakly_canonical(device_path, ec);
  if (ec) return {};
  std::vector<std::string> names;
  fs::directory_iterator it(by_id_dir, ec);
  if (ec) return {};
  for (const fs::directory_entry& entry : it) {
    std::error_code link_ec;
    if (!entry.is_symlink(link_ec)) continue;
    // The link is followed by hand: weakly_canonical stops at a link whose
    // target it cannot see.
    fs::path target = fs::read_symlink(entry.path(), link_ec);
    if (link_ec) continue;
    if (target.is_relative()) target = entry.path().parent_path() / target;
    target = fs::weakly_canonical(target.lexically_normal(), link_ec);
    if (!link_ec && target == device) names.push_back(entry.path().filename().string());
  }
  if (names.empty()) return {};
  // Several names for one device (the interfaces of one cable) give the same
  // answer every time.
  std::sort(names.begin(), names.end(), natural_less);
  return names.front();
}

}  // namespace kestrix
