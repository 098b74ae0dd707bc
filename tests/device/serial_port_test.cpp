#include "device/serial_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/debug_buffer.h"
#include "core/program_state.h"
#include "platform/serial_line.h"
#include "sim/pty_instrument.h"
#include "support/temp_folder.h"
#include "support/ui_recorder.h"

namespace kestrix {
namespace {

using sim::Bytes;
using sim::PtyInstrument;
using test::UiRecorder;

using Clock = std::chrono::steady_clock;

long long ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class SerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_state_reset();
    debug_buffer_clear();
  }
  void set_timeout(int attempts) {
    CommandLine = std::make_unique<CommandLineSession>();
    CommandLine->open_timeout_s = attempts;
    CommandLine->show_mode = 5;
  }
  UiRecorder ui;
};

TEST_F(SerialPortTest, OpenSetsTheLine) {
  struct Case {
    uint32_t baud;
    bool xon_xoff;
  };
  const Case cases[] = {{4800, false}, {9600, false},   {38400, false},
                        {57600, true}, {115200, false}, {128000, false}};
  for (const Case& c : cases) {
    PtyInstrument instrument;
    GpsJob job;
    job.port_name = instrument.port_path();
    ASSERT_EQ(serial_port_open(job, c.baud, c.xon_xoff), 0) << c.baud;
    sim::LineSettings line = instrument.line_settings();
    EXPECT_EQ(line.baud_rate, c.baud);
    EXPECT_TRUE(line.raw);
    EXPECT_TRUE(line.eight_bits);
    EXPECT_FALSE(line.parity);
    EXPECT_FALSE(line.two_stop_bits);
    EXPECT_FALSE(line.crtscts);
    EXPECT_TRUE(line.clocal);
    EXPECT_TRUE(line.cread);
    EXPECT_EQ(line.ixon, c.xon_xoff) << c.baud;
    EXPECT_EQ(line.ixoff, c.xon_xoff) << c.baud;
  }
  EXPECT_TRUE(ui.boxes().empty());
}

TEST_F(SerialPortTest, ReconfigureChoosesXonXoffByProtocol) {
  struct Case {
    ProtocolType protocol;
    bool opened_with;
    bool expected;
  };
  const Case cases[] = {
      {PROTOCOL_MAGELLAN, true, false},
      {PROTOCOL_BRAUNIGER, false, true},
      {PROTOCOL_XC_TRAINER, false, true},
      {PROTOCOL_XC_TRAINER_MXP, false, true},
      {PROTOCOL_BRAUNIGER_ALL_TRACKS, false, true},
      {PROTOCOL_DSX, true, false},
  };
  for (const Case& c : cases) {
    PtyInstrument instrument;
    GpsJob job;
    job.port_name = instrument.port_path();
    job.protocol_type = c.protocol;
    ASSERT_EQ(serial_port_open(job, 9600, c.opened_with), 0);
    ASSERT_EQ(serial_port_reconfigure(job, 38400), 0);
    sim::LineSettings line = instrument.line_settings();
    EXPECT_EQ(line.baud_rate, 38400u);
    EXPECT_EQ(line.ixon, c.expected) << c.protocol;
    EXPECT_EQ(line.ixoff, c.expected) << c.protocol;
  }
}

TEST_F(SerialPortTest, MissingPortCountsDownItsAttempts) {
  set_timeout(5);
  GpsJob job;
  job.port_name = "/dev/kestrix-no-such-port";
  auto start = Clock::now();
  EXPECT_EQ(serial_port_open(job, 9600, false), -1);
  long long took = ms_since(start);
  EXPECT_GE(took, 4900);
  EXPECT_LT(took, 7000);
  std::vector<std::string> expected = {"Connecting to GPS (5)", "Connecting to GPS (4)",
                                       "Connecting to GPS (3)", "Connecting to GPS (2)",
                                       "Connecting to GPS (1)"};
  EXPECT_EQ(ui.status_lines(), expected);
  ASSERT_EQ(ui.boxes().size(), 1u);
  EXPECT_EQ(ui.boxes()[0].text, "Could not open serial port (sure it's the right one ?)");
  EXPECT_EQ(ui.boxes()[0].caption, "Connecting to GPS on /dev/kestrix-no-such-port");
  EXPECT_EQ(job.port, nullptr);
}

TEST_F(SerialPortTest, AbortDuringTheOpenLoop) {
  GpsJob job;
  job.port_name = "/dev/kestrix-no-such-port";
  std::thread aborter([&] {
    ui.wait_status("Connecting to GPS (30)", 2000);
    job.abort_requested = true;
  });
  auto start = Clock::now();
  EXPECT_EQ(serial_port_open(job, 9600, false), -1);
  aborter.join();
  EXPECT_LT(ms_since(start), 1500);
  std::vector<std::string> expected = {"Connecting to GPS (30)", "Transfer aborted"};
  EXPECT_EQ(ui.status_lines(), expected);
  EXPECT_TRUE(ui.boxes().empty());
}

TEST_F(SerialPortTest, RegularFileIsRefusedAtOnce) {
  const kestrix::testing::ScopedTempFolder temp;
  const std::filesystem::path file = temp.file("not-a-port");
  std::ofstream(file) << "x";
  GpsJob job;
  job.port_name = file.string();
  EXPECT_EQ(serial_port_open(job, 9600, false), -1);
  ASSERT_EQ(ui.boxes().size(), 1u);
  EXPECT_EQ(ui.boxes()[0].text, "Error while initialising port");
  EXPECT_EQ(ui.boxes()[0].caption, "Connecting to GPS on " + file.string());
  EXPECT_TRUE(ui.status_lines().empty()) << "no further attempts";
  EXPECT_EQ(job.port, nullptr);
}

TEST_F(SerialPortTest, PortHeldByAnotherIsNotShared) {
  set_timeout(1);
  PtyInstrument instrument;
  int error = 0;
  std::unique_ptr<SerialLine> holder = SerialLine::open(instrument.port_path(), &error);
  ASSERT_NE(holder, nullptr) << error;
  GpsJob job;
  job.port_name = instrument.port_path();
  EXPECT_EQ(serial_port_open(job, 9600, false), -1);
  ASSERT_EQ(ui.boxes().size(), 1u);
  EXPECT_EQ(ui.boxes()[0].text, "Could not open serial port (sure it's the right one ?)");
  holder.reset();
  EXPECT_EQ(serial_port_open(job, 9600, false), 0) << "free again once the holder lets go";
}

TEST_F(SerialPortTest, WritesReachTheInstrumentAndTheDebugBuffer) {
  PtyInstrument instrument;
  GpsJob job;
  job.port_name = instrument.port_path();
  ASSERT_EQ(serial_port_open(job, 57600, false), 0);
  debug_buffer_clear();
  ASSERT_EQ(port_write_text(job, "$PBRSNP,*21\r\n"), 0);
  const uint8_t packet[] = {0x10, 0xFE, 0x00, 0x02, 0x10, 0x03};
  ASSERT_EQ(port_write_bytes(job, packet, sizeof packet), 0);
  ASSERT_TRUE(instrument.wait_received(13 + 6, 2000));
  Bytes expected = sim::bytes_of("$PBRSNP,*21\r\n");
  expected.insert(expected.end(), packet, packet + sizeof packet);
  EXPECT_EQ(instrument.received(), expected);
  EXPECT_EQ(debug_buffer_contents(), "$PBRSNP,*21\r\n 10 FE 00 02 10 03\r\n");
}

TEST_F(SerialPortTest, HeldXoffEndsTheWriteAtItsDeadline) {
  PtyInstrument instrument;
  GpsJob job;
  job.port_name = instrument.port_path();
  job.protocol_type = PROTOCOL_BRAUNIGER;
  ASSERT_EQ(serial_port_open(job, 57600, true), 0);
  instrument.hold_xoff();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::vector<uint8_t> waypoint(300, 'W');
  auto start = Clock::now();
  EXPECT_EQ(port_write_bytes(job, waypoint.data(), waypoint.size()), -1);
  long long took = ms_since(start);
  EXPECT_GE(took, 550);  // 2 ms per byte
  EXPECT_LT(took, 2000);
  // The line is usable again once the instrument lets go.
  instrument.release_xoff();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(port_write_text(job, "$PBRWPS\r\n"), 0);
}

TEST_F(SerialPortTest, WriteDeadlineFollowsTheRate) {
  EXPECT_EQ(serial_write_deadline_ms(4800, 100), 300);
  EXPECT_EQ(serial_write_deadline_ms(9600, 100), 200);
  EXPECT_EQ(serial_write_deadline_ms(57600, 100), 200);
}

TEST_F(SerialPortTest, ReadWaitsItsTimeOutAndReturnsWhatCame) {
  PtyInstrument instrument;
  GpsJob job;
  job.port_name = instrument.port_path();
  ASSERT_EQ(serial_port_open(job, 9600, false), 0);
  uint8_t buffer[200];
  auto start = Clock::now();
  EXPECT_EQ(port_read(job, buffer, sizeof buffer), 0);
  long long took = ms_since(start);
  EXPECT_GE(took, 45);
  EXPECT_LT(took, 500);
  instrument.send("$PMGNVER,\r\n");
  int got = 0;
  for (int i = 0; i < 20 && got == 0; ++i) got = port_read(job, buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, buffer + got), "$PMGNVER,\r\n");
}

TEST_F(SerialPortTest, PortNames) {
  EXPECT_EQ(serial_port_path_from_name("/dev/ttyUSB0"), "/dev/ttyUSB0");
  EXPECT_EQ(serial_port_path_from_name("COM9999"), "") << "no such port: never a file COM9999";
  EXPECT_EQ(serial_port_path_from_name("com9999"), "");
  EXPECT_EQ(serial_port_path_from_name("COMx"), "COMx");
}

TEST_F(SerialPortTest, OpenAttemptsFollowTheCommandLine) {
  EXPECT_EQ(serial_port_open_attempts(), 30);
  set_timeout(0);
  EXPECT_EQ(serial_port_open_attempts(), 30);
  set_timeout(5);
  EXPECT_EQ(serial_port_open_attempts(), 5);
}

}  // namespace
}  // namespace kestrix
