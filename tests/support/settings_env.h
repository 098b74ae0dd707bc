// A private settings folder for a test: KESTRIX_CONFIG_DIR points at a fresh
// temporary folder, the machine's defaults file at a file inside it (absent
// until written), and every setting starts at its built-in default.
#pragma once

#include <string>

#include "support/files.h"
#include "support/temp_folder.h"

namespace kestrix::testing {

class ScopedSettingsFolder {
 public:
  ScopedSettingsFolder();
  ~ScopedSettingsFolder();
  ScopedSettingsFolder(const ScopedSettingsFolder&) = delete;
  ScopedSettingsFolder& operator=(const ScopedSettingsFolder&) = delete;

  // The temporary folder (the config folder is inside it).
  const std::string& root() const { return root_; }
  const std::string& config_dir() const { return config_dir_; }
  std::string settings_file() const;
  std::string machine_defaults_file() const;

  // Whole-file helpers.
  void write_settings_file(const std::string& text) const;
  void write_machine_defaults(const std::string& text) const;
  std::string read_settings_file() const;

 private:
  ScopedTempFolder folder_;
  std::string root_;
  std::string config_dir_;
  std::string old_config_dir_;
  bool had_config_dir_ = false;
};

}  // namespace kestrix::testing
