#include "support/settings_env.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "core/program_state.h"
#include "core/settings.h"

namespace kestrix::testing {

ScopedSettingsFolder::ScopedSettingsFolder() : root_(folder_.path()) {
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
