// The LogIt / Tracklogger: its sentences and parsers, and its jobs against
// the simulated logger that follows the baud switches (point count, the
// transfer rate of each variant, the resume, erase, name, product data).
#include <gtest/gtest.h>

#include <any>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/program_state.h"
#include "core/settings.h"
#include "device/job_runner.h"
#include "drivers/logit/logit_driver.h"
#include "drivers/mlr/mlr_protocol.h"
#include "sim/logit_sim.h"
#include "sim/mlr_sim.h"
#include "support/job_outcome.h"
#include "support/ui_recorder.h"

namespace kestrix {
namespace {

using sim::LogitSim;
using sim::LogitSimFault;
using sim::LogitSimScript;
using testing::JobOutcome;

// Feeds a sentence parser until it reports a final result: 0 for a complete sentence, negative for
// an error. A text that ends too early returns 1, which matches none of the expected codes.
template <class Parser>
int feed(Parser& parser, const std::string& text) {
  int result = 1;
  for (const char c : text) {
    result = parser.byte(static_cast<uint8_t>(c));
    if (result <= 0) return result;
  }
  return result;
}

TEST(LogitSentences, CommandTable) {
  EXPECT_EQ(mlr_command("$PMLR,99,00,"), kLogitErase);
  EXPECT_EQ(mlr_command("$PMLR,58,00,"), kLogitAskPointCount);
  // The last field is the sum of all characters from the dollar sign through the comma before it,
  // in four hex digits. Here that is 923, or 039B.
  EXPECT_EQ(logit_baud_sentence(115200), "$PMLR,24,02,0103,039B\r\n");
  EXPECT_EQ(logit_baud_sentence(57600), "$PMLR,24,02,0102,039A\r\n");
  EXPECT_EQ(logit_baud_sentence(38400), "$PMLR,24,02,0101,0399\r\n");
  EXPECT_EQ(logit_baud_sentence(19200), "$PMLR,24,02,0100,0398\r\n");
  // Sent as the logger knows it.
  EXPECT_EQ(logit_baud_sentence(9600), "$PMLR,24,02,0110,0388\r\n");
  // The 9600 variant does not transfer at 9600 but stays at 4800.
  EXPECT_EQ(logit_transfer_rate(9600), 4800u);
  EXPECT_EQ(logit_resume_sentence(301), mlr_command("$PMLR,59,301,"));
  // Commas, stars, dollar signs and line ends are removed, since they would split or end the
  // sentence. Nine characters of the remaining "Jo Doe-Smith" are kept.
  EXPECT_EQ(logit_name_sentence("Jo,*$\r\n Doe-Smith"), "$PMLR,IDGPS,01,Jo Doe-Sm,       *00\r\n");
}

TEST(LogitIdgps, ErrorsAndTheUncheckedVersion) {
  // The texts are cut relative to the star of a valid reply, so each one breaks at a known place.
  // For the four fields, an even code means the line ended too early and an odd one that the field
  // was too long: 21 characters for the first three, 41 for the version. Codes -10 to -12 concern
  // the form of the checksum, -13 its value.
  const std::string good = sim::logit_idgps_reply({"LOGIT", "u", "1", "2.0"});
  const size_t star = good.find('*');
  const struct {
    std::string text;
    int code;
  } cases[] = {
      {"$PMLR,IDGPS,01,LOG\r", -2},
      {"$PMLR,IDGPS,01,LOGIT,u\n", -4},
      {"$PMLR,IDGPS,01,LOGIT,u,1\r", -6},
      {"$PMLR,IDGPS,01,LOGIT,u,1,2.0\n", -8},
      {"$PMLR,IDGPS,01," + std::string(21, 'M'), -3},
      {"$PMLR,IDGPS,01,M," + std::string(21, 'u'), -5},
      {"$PMLR,IDGPS,01,M,u," + std::string(21, 's'), -7},
      {"$PMLR,IDGPS,01,M,u,s," + std::string(41, 'v'), -9},
      {good.substr(0, star + 1) + "\r", -10},
      {good.substr(0, star + 1) + "x", -11},
      {good.substr(0, star + 3) + "x", -12},
      {sim::logit_idgps_reply({"LOGIT", "u", "1", "2.0"}, true), -13},
      {sim::logit_idgps_reply({"LOGIT", "u", "1", "1.02"}, true), 0},
  };
  for (const auto& c : cases) {
    // The parser comes from the MLR protocol; the rules passed in make it follow the LogIt,
    // including version "1.02", which is accepted with a wrong checksum.
    MlrIdgpsParser parser(kLogitIdgpsRules);
    EXPECT_EQ(feed(parser, c.text), c.code) << c.text;
  }
  // Blanks in the user name are trimmed and collapsed, and the letter after the version number is
  // dropped.
  const LogitIdentity identity =
      logit_identity({"TRACKLOGGER", "  Sim   Pilot ", "A0042", "2.10b"});
  EXPECT_EQ(identity.product_text, "TRACKLOGGER 2.10 (Sim Pilot)");
  EXPECT_EQ(identity.product_line, "TRACKLOGGER: A0042");
  EXPECT_TRUE(identity.tracklogger);
}

TEST(LogitPointCount, Parser) {
  const std::string good = sim::logit_point_count_reply(1000);
  const size_t star = good.find('*');
  std::string bad_sum = good;
  // The replacement is still a hex digit, so the parser gets as far as comparing the sum and
  // returns -8, not the -6 of a bad digit.
  bad_sum[star + 1] = bad_sum[star + 1] == '0' ? '1' : '0';
  // 2147483630 would still fit a signed 32-bit integer, whose maximum is 2147483647, yet it is
  // refused. Text before the dollar sign is skipped.
  const struct {
    std::string text;
    int code;
  } cases[] = {
      {"$PMLR,NUMTRACKPOINTS,12\r", -2},
      {"$PMLR,NUMTRACKPOINTS,1x", -3},
      {"$PMLR,NUMTRACKPOINTS,2147483630", -4},
      {good.substr(0, star + 1) + "\n", -5},
      {good.substr(0, star + 1) + "g", -6},
      {good.substr(0, star + 3) + "x", -7},
      {bad_sum, -8},
      {"junk" + good, 0},
  };
  for (const auto& c : cases) {
    LogitPointCountParser parser;
    EXPECT_EQ(feed(parser, c.text), c.code) << c.text;
    if (c.code == 0) {
      EXPECT_EQ(parser.count(), 1000);
    }
  }
}

TEST(LogitPackets, FormatErrors) {
  // A valid packet with one point serves as the pattern. Bytes 2, 3 and 4 hold type, version and
  // kind; the last three are the checksum, CR and LF, which is why the damage below counts from
  // the end.
  const sim::Bytes data = sim::logit_packet(1, 0, {sim::mlr_track_record(1, 1373000000, 0, 0, 0)});
  auto changed = [&](size_t at, uint8_t value) {
    sim::Bytes bytes = data;
    bytes[at] = value;
    return bytes;
  };
  // The start, end and resume words are checked letter by letter, so an X inside each gives its
  // own code. A packet with kind 0 carries a point count, and 17 is too many.
  const struct {
    const char* what;
    sim::Bytes bytes;
    int code;
  } cases[] = {
      {"type", changed(2, 'W'), -2},
      {"version", changed(3, 2), -3},
      {"kind", changed(4, 'Q'), -4},
      {"start word", sim::Bytes{0x8B, 1, 'T', 1, 'D', 'E', 'X'}, -5},
      {"end word", sim::Bytes{0x8B, 1, 'T', 1, 'F', 'X'}, -6},
      {"resume word", sim::Bytes{0x8B, 1, 'T', 1, 'R', 'E', 'S', 'X'}, -7},
      {"count 17", sim::Bytes{0x8B, 1, 'T', 1, 0, 17}, -8},
      {"sum", changed(data.size() - 3, static_cast<uint8_t>(data[data.size() - 3] + 1)), -9},
      {"no CR", changed(data.size() - 2, 'x'), -10},
      {"no LF", changed(data.size() - 1, 'x'), -10},
  };
  for (const auto& c : cases) {
    MlrPacketParser parser(kLogitTrackPackets);
    int got = 0;
    for (uint8_t b : c.bytes) {
      got = parser.byte(b);
      // Here 0 means that more bytes are needed, unlike in the sentence parsers, where it means
      // done. That is why this loop does not use feed().
      if (got != 0) break;
    }
    EXPECT_EQ(got, c.code) << c.what;
  }
  // The resume packet.
  MlrPacketParser parser(kLogitTrackPackets);
  std::vector<int> kinds;
  // Collecting every nonzero result shows that the packet is reported exactly once.
  for (uint8_t b : sim::logit_packet(9, 'R')) {
    if (const int r = parser.byte(b)) kinds.push_back(r);
  }
  EXPECT_EQ(kinds, std::vector<int>{MLR_PACKET_RESUME});
}

// The completion callback given to the runner records into this shared object, so run() has to
// reset it before each job.
JobOutcome& outcome = testing::job_outcome();

class LogitJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_state_reset();
    gps_job_runner_init();
    CommandLine = std::make_unique<CommandLineSession>();
    CommandLine->open_timeout_s = 2;
    LogitTiming timing;
    // Short waits, in milliseconds, keep the tests for a silent logger quick.
    timing.answer_ms = 600;
    timing.count_answer_ms = 1000;
    timing.silence_ms = 1000;
    timing.short_pause_ms = 10;
    timing.switch_pause_ms = 30;
    timing.resume_pause_ms = 20;
    timing.command_pause_ms = 10;
    logit_set_timing(timing);
  }
  void TearDown() override {
    if (HasFailure()) {
      for (const auto& box : ui.boxes())
        std::cerr << "box: " << box.text << " / " << box.caption << "\n";
      for (const auto& line : ui.status_lines()) std::cerr << "status: " << line << "\n";
    }
    // The job must have ended before the timing and the program state are reset, as it may still
    // be using them.
    EXPECT_TRUE(gps_job_wait_idle(5000));
    logit_set_timing({});
    program_state_reset();
  }
  // A job with a completion callback.
  int run(LogitSim& logger, JobKind kind, int32_t variant, std::any data = {}) {
    EXPECT_TRUE(gps_job_wait_idle(5000));
    PortName = logger.port_path();
    outcome.reset();
    // The flag is set before the start, as a caller of the runner does; the job clears it when it
    // ends.
    GpsDriverBusy = true;
    if (gps_job_start(nullptr, kind, PROTOCOL_LOGIT, variant, testing::record_job_outcome,
                      std::move(data), 0) != 0) {
      // Without a started job no callback would come, so this returns at once with a code no test
      // expects.
      return -99;
    }
    EXPECT_TRUE(outcome.wait(std::chrono::seconds(60)));
    return outcome.result;
  }
  // A job that ends by itself (no callback).
  void run_plain(LogitSim& logger, JobKind kind, std::any data = {}) {
    // No outcome is recorded without a callback, so waiting for the idle runner is the only sign
    // of the end. The tests then look at the messages and the lines the logger received.
    EXPECT_TRUE(gps_job_wait_idle(5000));
    PortName = logger.port_path();
    GpsDriverBusy = true;
    ASSERT_EQ(gps_job_start(nullptr, kind, PROTOCOL_LOGIT, 0, nullptr, std::move(data), 0), 0);
    EXPECT_TRUE(gps_job_wait_idle(10000));
  }
  // The logger may note the last command only after the job has ended, so this polls for up to 2
  // seconds (200 times 10 ms). It returns what has arrived even if that is fewer lines than asked
  // for.
  std::vector<std::string> lines_after(const LogitSim& logger, size_t count) {
    for (int i = 0; i < 200 && logger.lines().size() < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return logger.lines();
  }
  // The pointer form of any_cast gives null when no track log is held, which is how the tests see
  // that a failed job delivered nothing. The pointer is good only until the next run() resets the
  // outcome.
  const TrackLog* track() const { return std::any_cast<TrackLog>(&outcome.data); }
  bool has_box(const std::string& text) const {
    for (const auto& box : ui.boxes()) {
      if (box.text == text) return true;
    }
    return false;
  }
  test::UiRecorder ui;
};

TEST_F(LogitJobTest, TrackloggerAt115200WithItsPointCount) {
  LogitSimScript script;
  script.points = 1000;
  LogitSim logger(script);
  ASSERT_EQ(run(logger, JOB_DOWNLOAD_TRACK_LOG, 115200), 0);
  const auto lines = lines_after(logger, 6);
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[0], "$PMLR,06,00,02A9");
  EXPECT_EQ(lines[1], "$PMLR,26,01,01,0339");
  // The point count is asked for before the baud switch on the next line; it supplies the total in
  // the progress messages.
  EXPECT_EQ(lines[3], "$PMLR,58,00,02B0");
  EXPECT_EQ(lines[4], "$PMLR,24,02,0103,039B");
  EXPECT_EQ(lines.back(), "$PMLR,06,00,02A9");
  // After a transfer at 115200 the closing command arrives at 4800 again, so the driver has
  // brought both sides back to the starting rate.
  EXPECT_EQ(logger.line_rates().back(), 4800u);
  // One entry per transfer: a single one means that nothing had to be resumed.
  EXPECT_EQ(logger.stream_rates(), std::vector<uint32_t>{115200});
  ASSERT_NE(track(), nullptr);
  ASSERT_EQ(track()->size(), 1000u);
  EXPECT_EQ((*track())[0].flags, 1u);
  EXPECT_EQ((*track())[1].flags, 0u);
  for (int n : {1, 250, 500, 750, 1000}) {
    EXPECT_TRUE(ui.has_status(std::to_string(n) + " points of 1000 received")) << n;
  }
  EXPECT_EQ(outcome.track_source, TRACK_SOURCE_LOGIT);
  EXPECT_EQ(outcome.times_utc, 0);
  EXPECT_EQ(outcome.product_line, "TRACKLOGGER: A0042");
}

TEST_F(LogitJobTest, ADamagedPacketResumesAfterThePointsHeld) {
  LogitSimScript script;
  script.fault = LogitSimFault::kDamageAt300;
  LogitSim logger(script);
  ASSERT_EQ(run(logger, JOB_DOWNLOAD_TRACK_LOG, 57600), 0);
  // With 300 good points held, the transfer goes on at 301.
  EXPECT_TRUE(ui.has_status("RESTART at point 301"));
  bool resumed = false;
  for (const std::string& line : logger.lines()) {
    // The simulator stores its lines without CR LF, so these are added for the comparison.
    resumed |= line + "\r\n" == logit_resume_sentence(301);
  }
  EXPECT_TRUE(resumed);
  ASSERT_NE(track(), nullptr);
  ASSERT_EQ(track()->size(), 600u);
  // No point lost or doubled.
  for (size_t i = 1; i < track()->size(); ++i) {
    // The simulated points are one second apart. A lost point would show as a step of 2 seconds, a
    // doubled one as 0.
    ASSERT_EQ((*track())[i].time.seconds, (*track())[i - 1].time.seconds + 1) << i;
  }
  EXPECT_EQ(logger.stream_rates(), (std::vector<uint32_t>{57600, 57600}));
}

TEST_F(LogitJobTest, TheSameDamageOnAnotherModelEndsTheDownload) {
  LogitSimScript script;
  // Only the model name differs from the test before. Resuming depends on it, so the damaged
  // packet now ends the job, and the points already received are not delivered. Error 9
  // corresponds to the packet parser's checksum code -9.
  script.fields[0] = "LOGIT";
  script.fault = LogitSimFault::kDamageAt300;
  LogitSim logger(script);
  EXPECT_EQ(run(logger, JOB_DOWNLOAD_TRACK_LOG, 38400), -1);
  EXPECT_TRUE(has_box("E204 Format error 9"));
  EXPECT_EQ(track(), nullptr);
  // No point count asked of it.
  for (const std::string& line : logger.lines()) EXPECT_NE(line, "$PMLR,58,00,02B0");
}

TEST_F(LogitJobTest, MisbehavioursEndTheJob) {
  struct Case {
    LogitSimFault fault;
    int32_t variant;
    std::string box;
  };
  const Case cases[] = {
      {LogitSimFault::kSilence, 19200, "E206 Track log data timeout"},
      {LogitSimFault::kCutLine, 19200, "E206 Track log data timeout"},
      {LogitSimFault::kAlwaysDamaged, 19200, "E204 Format error 9"},
      {LogitSimFault::kBadChecksum, 19200, "No valid response from GPS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    LogitSimScript script;
    // Every transfer breaks after 15 points: more breaks than the resume limit allows.
    script.points = c.fault == LogitSimFault::kAlwaysDamaged ? 1000 : 100;
    script.fault = c.fault;
    LogitSim logger(script);
    EXPECT_EQ(run(logger, JOB_DOWNLOAD_TRACK_LOG, c.variant), -1);
    EXPECT_TRUE(has_box(c.box));
    EXPECT_EQ(track(), nullptr);
    if (c.fault == LogitSimFault::kAlwaysDamaged) {
      // The job gives up once the limit is used up, so the number of resume commands must match it
      // exactly.
      int resumes = 0;
      for (const std::string& line : logger.lines()) resumes += line.rfind("$PMLR,59,", 0) == 0;
      EXPECT_EQ(resumes, kLogitResumeLimit);
    }
  }
}

TEST_F(LogitJobTest, Variant9600StaysAt4800AndGarbageIsSkipped) {
  LogitSimScript script;
  script.points = 40;
  script.fault = LogitSimFault::kGarbage;
  LogitSim logger(script);
  ASSERT_EQ(run(logger, JOB_DOWNLOAD_TRACK_LOG, 9600), 0);
  EXPECT_EQ(logger.stream_rates(), std::vector<uint32_t>{4800});
  bool sent = false;
  // The rate sentence is still sent, although the transfer itself stays at 4800.
  for (const std::string& line : logger.lines()) sent |= line == "$PMLR,24,02,0110,0388";
  EXPECT_TRUE(sent);
  ASSERT_NE(track(), nullptr);
  EXPECT_EQ(track()->size(), 40u);
}

TEST_F(LogitJobTest, EraseNameAndProductData) {
  // Each job gets a simulator of its own, so the recorded lines start empty and hold that job's
  // commands only.
  LogitSim logger;
  run_plain(logger, JOB_ERASE_TRACK_LOG);
  EXPECT_EQ(lines_after(logger, 2),
            (std::vector<std::string>{"$PMLR,06,00,02A9", "$PMLR,99,00,02B5"}));
  EXPECT_TRUE(ui.has_status("Command sent (no verification)"));

  LogitSim named;
  run_plain(named, JOB_WRITE_SETTINGS, std::string("Ann*Lee"));
  // The star is taken out of the name, because in the sentence it introduces the checksum.
  EXPECT_EQ(lines_after(named, 2).back(), "$PMLR,IDGPS,01,AnnLee,       *00");
  EXPECT_TRUE(ui.has_status("Name sent (no verification)"));

  LogitSimScript script;
  script.fields[3] = "1.02";
  script.fault = LogitSimFault::kBadChecksum;  // "1.02" is taken without its check
  LogitSim old(script);
  run_plain(old, JOB_READ_PRODUCT_DATA);
  bool shown = false;
  for (const auto& box : ui.boxes()) {
    shown |=
        box.caption == "Product Data" &&
        box.text == "Model: TRACKLOGGER\nUser name: Sim Pilot\nSerial No.: A0042\nSoftware: 1.02";
  }
  EXPECT_TRUE(shown);
  // The flag set by run_plain() is cleared by the job even though no callback was given.
  EXPECT_FALSE(GpsDriverBusy);
}

}  // namespace
}  // namespace kestrix
