// The command line comes from whatever program starts us: any bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "automation/cmdline.h"
#include "core/program_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestrix;
  static const bool hooks_installed = [] {
    // No receiver lookup on the file system, a pilot list that always reads.
    cmdline_hooks().find_notify_window = [](const std::string& name) { return name == "scorer"; };
    cmdline_hooks().read_pilot_list = [](const std::string&) { return 0; };
    cmdline_hooks().pilot_count = [] { return size_t{3}; };
    return true;
  }();
  (void)hooks_installed;

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  cmdline_parse(text);
  cmdline_free();

  // The same bytes as arguments split at NUL bytes, through the rebuild.
  std::vector<std::string> arguments;
  size_t start = 0;
  for (size_t i = 0; i <= size && arguments.size() < 16; ++i) {
    if (i == size || data[i] == 0) {
      arguments.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  const std::string rebuilt = cmdline_text_from_arguments(arguments);
  if (cmdline_parse(rebuilt) == 0 && CommandLine) {
    // What the parse accepted stays within the record's limits.
    if (CommandLine->pilot_name.size() > 4 * kCommandLinePilotChars) __builtin_trap();
    if (CommandLine->file_name.size() > 4 * kCommandLinePathUnits) __builtin_trap();
  }
  program_state_reset();
  SendLogInterval = 0;
  return 0;
}
