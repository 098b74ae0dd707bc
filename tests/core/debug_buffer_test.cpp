#include "core/debug_buffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "commands/debug_buffer_commands.h"
#include "core/program_state.h"
#include "support/settings_env.h"
#include "support/ui_fakes.h"

namespace kestrix {
namespace {

using testing::RecordingMessageBoxes;
using testing::ScopedTempFolder;
using testing::ScriptedFileDialogs;

class DebugBufferTest : public ::testing::Test {
 protected:
  void SetUp() override { debug_buffer_clear(); }
  void TearDown() override { debug_buffer_clear(); }

  // Fills the buffer so that exactly `room` bytes are left.
  static void leave_room(size_t room) {
    debug_buffer_clear();
    std::string fill(kDebugBufferSize - room, '.');
    debug_buffer_append(fill.data(), fill.size());
    ASSERT_EQ(debug_buffer_length(), kDebugBufferSize - room);
  }
  static std::string tail(size_t room) {
    return debug_buffer_contents().substr(kDebugBufferSize - room);
  }
};

TEST_F(DebugBufferTest, AppendsAreCutAtTheEnd) {
  leave_room(5);
  debug_buffer_append("0123456789", 10);
  EXPECT_EQ(debug_buffer_length(), kDebugBufferSize);
  EXPECT_EQ(tail(5), "01234");
  debug_buffer_append("x", 1);
  debug_buffer_append_char('y');
  debug_buffer_append_text("more");
  EXPECT_EQ(debug_buffer_length(), kDebugBufferSize) << "a full buffer takes nothing";
}

TEST_F(DebugBufferTest, TextAndCharacters) {
  debug_buffer_append_text("ID ");
  debug_buffer_append_char(0);
  debug_buffer_append_char(0xFF);
  debug_buffer_append_text("");
  EXPECT_EQ(debug_buffer_contents(), std::string("ID \0\xFF", 5));
  leave_room(3);
  debug_buffer_append_text("abcdef");
  EXPECT_EQ(tail(3), "abc");
  debug_buffer_clear();
  EXPECT_EQ(debug_buffer_length(), 0u);
}

TEST_F(DebugBufferTest, HexListingOfOneCall) {
  const uint8_t three[] = {0x01, 0xAB, 0xF0};
  debug_buffer_append_hex_bytes(three, 3);
  EXPECT_EQ(debug_buffer_contents(), " 01 AB F0\r\n");
  EXPECT_EQ(debug_buffer_length(), 11u);

  debug_buffer_clear();
  uint8_t twenty[20];
  for (int i = 0; i < 20; ++i) twenty[i] = static_cast<uint8_t>(i);
  debug_buffer_append_hex_bytes(twenty, 20);
  EXPECT_EQ(debug_buffer_contents(),
            " 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\r\n 10 11 12 13\r\n");

  debug_buffer_clear();
  debug_buffer_append_hex_bytes(twenty, 16);
  EXPECT_EQ(debug_buffer_length(), 16u * 3 + 2) << "one line end after 16 bytes, not two";

  // The line counting restarts with every call.
  debug_buffer_clear();
  debug_buffer_append_hex_bytes(twenty, 10);
  debug_buffer_append_hex_bytes(twenty, 10);
  EXPECT_EQ(debug_buffer_length(), 2u * (10 * 3 + 2));

  debug_buffer_clear();
  debug_buffer_append_hex_bytes(twenty, 0);
  EXPECT_EQ(debug_buffer_length(), 0u);
}

struct HexRoomCase {
  size_t room;
  size_t count;
  const char* appended;
};
void PrintTo(const HexRoomCase& c, std::ostream* os) {
  *os << c.count << " bytes in " << c.room;
}

class DebugBufferHexRoomTest : public DebugBufferTest,
                               public ::testing::WithParamInterface<HexRoomCase> {};

TEST_P(DebugBufferHexRoomTest, StopsWhenRoomRunsOut) {
  const HexRoomCase& c = GetParam();
  leave_room(c.room);
  const uint8_t bytes[17] = {0xA1, 0xA1, 0xA1, 0xA1, 0xA1, 0xA1, 0xA1, 0xA1, 0xA1,
                             0xA1, 0xA1, 0xA1, 0xA1, 0xA1, 0xA1, 0xA1, 0xB2};
  debug_buffer_append_hex_bytes(bytes, c.count);
  EXPECT_EQ(tail(c.room), c.appended);
}

INSTANTIATE_TEST_SUITE_P(
    Room, DebugBufferHexRoomTest,
    ::testing::Values(
        HexRoomCase{3, 1, ""},            // fewer than 4: nothing
        HexRoomCase{4, 1, " A1"},         // 1 left after it: no line end
        HexRoomCase{5, 1, " A1"},         // 2 left: a line end needs 3
        HexRoomCase{6, 1, " A1\r\n"},     // 3 left: the line end
        HexRoomCase{5, 2, " A1"},         // the second byte finds 2
        HexRoomCase{6, 2, " A1"},         // 3 left: fewer than 4
        HexRoomCase{7, 2, " A1 A1"},      // 1 left: no line end
        HexRoomCase{8, 2, " A1 A1"},      // 2 left: no line end
        HexRoomCase{9, 2, " A1 A1\r\n"},  // 3 left: the line end
        // The 16th byte with 5 of room stops without a line end; with
        // 6 it gets one.
        HexRoomCase{15 * 3 + 5, 17, " A1 A1 A1 A1 A1 A1 A1 A1 A1 A1 A1 A1 A1 A1 A1 A1"},
        HexRoomCase{15 * 3 + 6, 17, " A1 A1 A1 A1 A1 A1 A1 A1 A1 A1 A1 A1 A1 A1 A1 A1\r\n"},
        HexRoomCase{15 * 3 + 9, 17, " A1 A1 A1 A1 A1 A1 A1 A1 A1 A1 A1 A1 A1 A1 A1 A1\r\n B2"}));

TEST_F(DebugBufferTest, Hex32NeedsRoomForAllEightDigits) {
  debug_buffer_append_hex32(0x0123ABCD);
  EXPECT_EQ(debug_buffer_contents(), "0123ABCD");
  leave_room(7);
  debug_buffer_append_hex32(0xFFFFFFFF);
  EXPECT_EQ(debug_buffer_length(), kDebugBufferSize - 7);
  leave_room(8);
  debug_buffer_append_hex32(0xDEADBEEF);
  EXPECT_EQ(tail(8), "DEADBEEF");
}

TEST_F(DebugBufferTest, AWorkerAppendsWhileTheGuiThreadClearsAndReads) {
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    const uint8_t packet[40] = {};
    while (!stop) {
      debug_buffer_append_hex_bytes(packet, sizeof packet);
      debug_buffer_append_text("marker\r\n");
    }
  });
  for (int i = 0; i < 200; ++i) {
    std::string copy = debug_buffer_contents();
    EXPECT_LE(copy.size(), kDebugBufferSize);
    if (i % 10 == 0) debug_buffer_clear();
  }
  stop = true;
  worker.join();
}

class DebugBufferSaveTest : public DebugBufferTest {
 protected:
  void SetUp() override {
    DebugBufferTest::SetUp();
    program_state_reset();
  }
  ScopedTempFolder folder_;
};

TEST_F(DebugBufferSaveTest, AnEmptyBufferShowsNoDialog) {
  RecordingMessageBoxes boxes;
  ScriptedFileDialogs dialogs;
  std::string trace_folder = folder_.path();
  cmd_debug_buffer_save(nullptr, trace_folder);
  EXPECT_TRUE(dialogs.shown().empty());
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_EQ(boxes.last().kind, MSG_KIND_ERROR);
  EXPECT_EQ(boxes.last().text, "Buffer is empty");
  EXPECT_EQ(boxes.last().caption, "Save debug buffer");
}

TEST_F(DebugBufferSaveTest, WritesTheBufferToTheChosenLogFile) {
  RecordingMessageBoxes boxes;
  ScriptedFileDialogs dialogs;
  debug_buffer_append_text("sent:");
  const uint8_t bytes[] = {0x10, 0x0A, 0x02};
  debug_buffer_append_hex_bytes(bytes, 3);
  std::string trace_folder = folder_.path();
  dialogs.choose(folder_.file("trace"));  // no extension typed: ".log" is added
  cmd_debug_buffer_save(nullptr, trace_folder);
  ASSERT_EQ(dialogs.shown().size(), 1u);
  EXPECT_EQ(dialogs.shown()[0].mode, FILE_DIALOG_SAVE);
  EXPECT_EQ(dialogs.shown()[0].title, "Save debug buffer");
  EXPECT_EQ(dialogs.shown()[0].type_description, "Log files");
  EXPECT_EQ(dialogs.shown()[0].extension, ".log");
  EXPECT_EQ(dialogs.shown()[0].folder, folder_.path());
  EXPECT_EQ(testing::read_whole_file(folder_.file("trace.log")), "sent: 10 0A 02\r\n");
  EXPECT_EQ(boxes.last().kind, MSG_KIND_INFO);
  EXPECT_EQ(boxes.last().text, "File written");
  EXPECT_EQ(boxes.last().caption, "Save debug buffer");
  EXPECT_EQ(trace_folder, folder_.path());
}

TEST_F(DebugBufferSaveTest, CancellingWritesNothing) {
  RecordingMessageBoxes boxes;
  ScriptedFileDialogs dialogs;
  debug_buffer_append_text("data");
  std::string trace_folder = folder_.path();
  dialogs.cancel();
  cmd_debug_buffer_save(nullptr, trace_folder);
  EXPECT_EQ(boxes.count(), 0u);
  EXPECT_TRUE(std::filesystem::is_empty(folder_.path()));
}

}  // namespace
}  // namespace kestrix
