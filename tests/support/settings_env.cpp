#include "support/settings_env.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/program_state.h"
#include "core/settings.h"

namespace kestrix::testing {

namespace {
std::string make_temp_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kestrix-test-XXXXXX").string();
  char* made = ::mkdtemp(pattern.data());
  EXPECT_NE(made, nullptr) << "mkdtemp failed";
  return pattern;
}
}  // namespace

std::string read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_whole_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

ScopedTempFolder::ScopedTempFolder() : path_(make_temp_folder()) {}

ScopedTempFolder::~ScopedTempFolder() {
  std::error_code ec;
  // Make every folder writable again so that removal succeeds.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
  }
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

ScopedSettingsFolder::ScopedSettingsFolder() : root_(make_temp_folder()) {
  config_dir_ = root_ + "/config";
  if (const char* old = std::getenv("KESTRIX_CONFIG_DIR")) {
    had_config_dir_ = true;
    old_config_dir_ = old;
  }
  ::setenv("KESTRIX_CONFIG_DIR", config_dir_.c_str(), 1);
  settings_set_defaults_file_path(machine_defaults_file());
  program_state_reset();
  settings_reset_to_defaults();
}

ScopedSettingsFolder::~ScopedSettingsFolder() {
  settings_reset_to_defaults();
  program_state_reset();
  settings_set_defaults_file_path("");
  if (had_config_dir_)
    ::setenv("KESTRIX_CONFIG_DIR", old_config_dir_.c_str(), 1);
  else
    ::unsetenv("KESTRIX_CONFIG_DIR");
  std::error_code ec;
  std::filesystem::permissions(config_dir_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(root_, ec);
}

std::string ScopedSettingsFolder::settings_file() const {
  return config_dir_ + "/settings.ini";
}
std::string ScopedSettingsFolder::machine_defaults_file() const {
  return root_ + "/machine-settings.ini";
}

void ScopedSettingsFolder::write_settings_file(const std::string& text) const {
  std::filesystem::create_directories(config_dir_);
  write_whole_file(settings_file(), text);
}

void ScopedSettingsFolder::write_machine_defaults(const std::string& text) const {
  write_whole_file(machine_defaults_file(), text);
}

std::string ScopedSettingsFolder::read_settings_file() const {
  return read_whole_file(settings_file());
}

}  // namespace kestrix::testing
