#include "platform/user_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

namespace kestrix {

namespace {

std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

bool is_folder(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_directory(path, ec);
}

// The XDG_DOCUMENTS_DIR line of user-dirs.dirs: XDG_DOCUMENTS_DIR="$HOME/Documents".
std::string documents_from_user_dirs(const std::string& config, const std::string& home) {
  std::ifstream in(config + "/user-dirs.dirs");
  std::string line;
  const std::string_view key = "XDG_DOCUMENTS_DIR=";
  while (std::getline(in, line)) {
    if (line.compare(0, key.size(), key) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    if (value.compare(0, 5, "$HOME") == 0) value = home + value.substr(5);
    if (!value.empty() && value.front() == '/') return value;
  }
  return {};
}

}  // namespace

std::string user_home_folder() {
  std::string home = env_text("HOME");
  if (!home.empty()) return home;
  struct passwd pw;
  struct passwd* result = nullptr;
  char buffer[4096];
  if (getpwuid_r(getuid(), &pw, buffer, sizeof buffer, &result) == 0 && result && pw.pw_dir)
    return pw.pw_dir;
  return "/";
}

std::string user_config_folder() {
  std::string config = env_text("XDG_CONFIG_HOME");
  if (!config.empty() && config.front() == '/') return config;
  return user_home_folder() + "/.config";
}

std::string user_documents_folder() {
  std::string home = user_home_folder();
  std::string documents = env_text("XDG_DOCUMENTS_DIR");
  if (!documents.empty() && documents.front() == '/') return documents;
  documents = documents_from_user_dirs(user_config_folder(), home);
  if (!documents.empty()) return documents;
  if (is_folder(home + "/Documents")) return home + "/Documents";
  return home;
}

}  // namespace kestrix
