// The settings file is edited by hand: whatever it holds, reading it must
// leave every live variable with a value that fits its row.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/settings.h"

using namespace kestrix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SettingsFileValues values;
  settings_parse_text(std::string_view(reinterpret_cast<const char*>(data), size), values);
  settings_read_from_key(values, SettingsTable, kSettingsCount);
  for (const RegistrySetting& row : SettingsTable) {
    switch (row.type) {
      case REG_SZ: {
        const std::string& text = *static_cast<std::string*>(row.variable);
        if (text.size() + 1 > row.size) std::abort();
        std::string stored = settings_escape_text(text);
        if (stored.find('\n') != std::string::npos || settings_unescape_text(stored) != text)
          std::abort();
        break;
      }
      case REG_DWORD: {
        uint32_t number = *static_cast<uint32_t*>(row.variable);
        if (number < row.min_value || number > row.max_value) std::abort();
        break;
      }
      case REG_BINARY:
        if (static_cast<std::vector<uint8_t>*>(row.variable)->size() != row.size) std::abort();
        break;
    }
  }
  return 0;
}
