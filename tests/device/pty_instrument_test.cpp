// The simulated instrument itself: what later driver tests rely on.
#include "sim/pty_instrument.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/program_state.h"
#include "device/serial_port.h"
#include "support/ui_recorder.h"

namespace kestrix {
namespace {

using sim::Bytes;
using sim::PtyInstrument;

std::string read_until(GpsJob& job, size_t count, int tries = 40) {
  std::string text;
  uint8_t buffer[256];
  for (int i = 0; i < tries && text.size() < count; ++i) {
    int got = port_read(job, buffer, sizeof buffer);
    if (got > 0) text.append(buffer, buffer + got);
  }
  return text;
}

class PtyInstrumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_state_reset();
    job.port_name = instrument.port_path();
    ASSERT_EQ(serial_port_open(job, 9600, false), 0);
  }
  test::UiRecorder ui;
  PtyInstrument instrument;
  GpsJob job;
};

TEST_F(PtyInstrumentTest, HandlerSeesEveryByteAndKeepsWhatItLeaves) {
  // Answers each complete line; a partial line waits for its end.
  instrument.set_handler([](PtyInstrument& peer, Bytes& input) {
    for (;;) {
      auto end = std::find(input.begin(), input.end(), '\n');
      if (end == input.end()) return;
      std::string line(input.begin(), end);
      input.erase(input.begin(), end + 1);
      peer.send("ACK " + line + "\n");
    }
  });
  ASSERT_EQ(port_write_text(job, "ONE\nTW"), 0);
  EXPECT_EQ(read_until(job, 8), "ACK ONE\n");
  ASSERT_EQ(port_write_text(job, "O\n"), 0);
  EXPECT_EQ(read_until(job, 8), "ACK TWO\n");
  EXPECT_EQ(instrument.received(), sim::bytes_of("ONE\nTWO\n"));
}

TEST_F(PtyInstrumentTest, RulesFireAsOftenAsAllowed) {
  sim::Rule once;
  once.request = sim::bytes_of("HELLO");
  once.reply = sim::bytes_of("WORLD");
  once.times = 1;
  instrument.add_rule(once);
  ASSERT_EQ(port_write_text(job, "HELLO"), 0);
  EXPECT_EQ(read_until(job, 5), "WORLD");
  ASSERT_EQ(port_write_text(job, "HELLO"), 0);
  ASSERT_TRUE(instrument.wait_received(10, 1000));
  EXPECT_EQ(read_until(job, 1, 4), "") << "the rule was used up";
  EXPECT_EQ(instrument.fired(0), 1);
}

TEST_F(PtyInstrumentTest, GarbageNeverHoldsTheLine) {
  sim::Rule rule;
  rule.request = sim::bytes_of("Q");
  rule.reply = sim::bytes_of("A REPLY OF SOME LENGTH");
  rule.misbehaviour = sim::Misbehaviour::kGarbage;
  instrument.add_rule(rule);
  ASSERT_EQ(port_write_text(job, "Q"), 0);
  std::string garbage = read_until(job, rule.reply.size());
  ASSERT_EQ(garbage.size(), rule.reply.size());
  EXPECT_NE(garbage, "A REPLY OF SOME LENGTH");
  EXPECT_EQ(garbage.find('\x11'), std::string::npos);
  EXPECT_EQ(garbage.find('\x13'), std::string::npos);
}

}  // namespace
}  // namespace kestrix
