// The core's state that worker threads and the GUI thread share: run under
// ThreadSanitizer (scripts/tsan.sh) these find an access without its lock.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/debug_buffer.h"
#include "core/program_state.h"
#include "core/settings.h"

namespace kestrix {
namespace {

// Workers append while the GUI thread reads, saves (a copy) and clears.
TEST(SharedState, TheDebugBufferTakesAppendsFromWorkersWhileTheGuiReadsAndClears) {
  debug_buffer_clear();
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  for (int w = 0; w < 3; ++w) {
    workers.emplace_back([&stop, w] {
      const uint8_t bytes[4] = {0x10, 0x20, static_cast<uint8_t>(w), 0xFF};
      for (int i = 0; i < 2000 && !stop; ++i) {
        debug_buffer_append(bytes, sizeof bytes);
        debug_buffer_append_hex_bytes(bytes, sizeof bytes);
        debug_buffer_append_hex32(0xDEADBEEF);
        debug_buffer_append_text("marker");
        debug_buffer_append_char('\n');
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    const std::string copy = debug_buffer_contents();
    EXPECT_LE(copy.size(), kDebugBufferSize);
    EXPECT_LE(debug_buffer_length(), kDebugBufferSize);
    if (i % 50 == 0) debug_buffer_clear();
  }
  stop = true;
  for (std::thread& worker : workers) worker.join();
  EXPECT_LE(debug_buffer_length(), kDebugBufferSize);
  debug_buffer_clear();
  EXPECT_EQ(debug_buffer_length(), 0u);
}

// The flags a worker and the GUI thread both change, and the settings path
// that tests and the program's start set while others read it.
TEST(SharedState, FlagsAndTheDefaultsPathAreSafeAcrossThreads) {
  const std::string before = settings_defaults_file_path();
  std::thread worker([] {
    for (int i = 0; i < 1000; ++i) {
      GpsDriverBusy = (i % 2) == 0;
      ExitCode = i % 2;
      settings_set_defaults_file_path(i % 2 ? "/tmp/a.ini" : "/tmp/b.ini");
    }
  });
  for (int i = 0; i < 1000; ++i) {
    const std::string path = settings_defaults_file_path();
    EXPECT_FALSE(path.empty());
    (void)GpsDriverBusy.load();
    (void)ExitCode.load();
  }
  worker.join();
  settings_set_defaults_file_path("");
  EXPECT_EQ(settings_defaults_file_path(), before == "" ? "/etc/xdg/kestrix/settings.ini" : before);
  GpsDriverBusy = false;
  ExitCode = 0;
}

}  // namespace
}  // namespace kestrix
