#include "drivers/driver_frame.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <limits>
#include <mutex>
#include <thread>

#include "core/debug_buffer.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "device/serial_port.h"
#include "sim/pty_instrument.h"
#include "support/scoped_access_function.h"
#include "support/ui_recorder.h"

namespace kestrix {
namespace {

using sim::Misbehaviour;
using sim::PtyInstrument;
using sim::Rule;
using test::ScopedAccessFunction;
using test::UiRecorder;
using Clock = std::chrono::steady_clock;

long long ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TrackPoint point(uint32_t seconds, uint32_t flags = 0) {
  TrackPoint p;
  p.time.seconds = seconds;
  p.flags = flags;
  return p;
}

TrackLog track(uint32_t first, uint32_t last) {
  TrackLog log{point(first, TRACK_POINT_SEGMENT_START)};
  if (last != first) log.push_back(point(last));
  return log;
}

// ---- Pure pieces ------------------------------------------------------------

TEST(ProductDataAttempts, CountAndShownNumbers) {
  struct Case {
    int limit;
    std::vector<int> shown;
  };
  std::vector<int> thirty;
  for (int n = 15; n >= 1; --n) thirty.push_back(n);
  const Case cases[] = {
      {1, {0}}, {2, {1}}, {3, {1, 0}}, {5, {2, 1, 0}}, {10, {5, 4, 3, 2, 1}}, {30, thirty},
  };
  for (const Case& c : cases) {
    ProductDataAttempts attempts = product_data_attempts(c.limit);
    EXPECT_EQ(attempts.attempts, static_cast<int>(c.shown.size())) << c.limit;
    EXPECT_EQ(attempts.shown, c.shown) << c.limit;
  }
}

TEST(ProductDataAttempts, LimitFollowsTheCommandLine) {
  program_state_reset();
  EXPECT_EQ(product_data_attempt_limit(), 30);
  EXPECT_EQ(product_data_attempt_limit(10), 10);
  CommandLine = std::make_unique<CommandLineSession>();
  EXPECT_EQ(product_data_attempt_limit(), 30) << "TIMEOUT not given";
  CommandLine->open_timeout_s = 5;
  EXPECT_EQ(product_data_attempt_limit(), 5);
  EXPECT_EQ(product_data_attempt_limit(10), 5);
  program_state_reset();
}

TEST(TrackJoiner, Cases) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, uint32_t>> tracks;  // first and last point time
    int result;
    std::string error;
    std::vector<uint32_t> times;  // joined point times on success
  };
  const Case cases[] = {
      {"after, gap 3600", {{1000, 2000}, {5600, 6000}}, 0, "", {1000, 2000, 5600, 6000}},
      {"after, gap 3601",
       {{1000, 2000}, {5601, 6000}},
       -1,
       "Time gap between tracks greater than 3600 s",
       {}},
      {"before, gap 3600", {{5600, 6000}, {1000, 2000}}, 0, "", {1000, 2000, 5600, 6000}},
      {"before, gap 3601",
       {{5601, 6000}, {1000, 2000}},
       -1,
       "Time gap between tracks greater than 3600 s",
       {}},
      {"same second",
       {{1000, 2000}, {2000, 3000}},
       -1,
       "Overlapping tracks (000003E8,000007D0)(000007D0,00000BB8)",
       {}},
      {"inside",
       {{1000, 5000}, {2000, 3000}},
       -1,
       "Overlapping tracks (000003E8,00001388)(000007D0,00000BB8)",
       {}},
      {"touching from before",
       {{2000, 3000}, {1000, 2000}},
       -1,
       "Overlapping tracks (000007D0,00000BB8)(000003E8,000007D0)",
       {}},
      {"one point tracks", {{100, 100}, {200, 200}}, 0, "", {100, 200}},
  };
  for (const Case& c : cases) {
    TrackJoiner joiner;
    int result = 0;
    for (auto [first, last] : c.tracks) {
      result = joiner.add(track(first, last));
      if (result != 0) break;
    }
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(joiner.error(), c.error) << c.name;
    if (result == 0) {
      std::vector<uint32_t> times;
      for (const TrackPoint& p : joiner.joined()) times.push_back(p.time.seconds);
      EXPECT_EQ(times, c.times) << c.name;
    } else {
      EXPECT_TRUE(joiner.joined().empty()) << "a failed join keeps no points: " << c.name;
    }
  }
}

TEST(TrackJoiner, OutOfOrderTracksKeepOnlyTheEarliestSegmentStart) {
  TrackJoiner joiner;
  // Chosen in list order; the second holds the earliest flight.
  ASSERT_EQ(joiner.add(track(5000, 6000)), 0);
  ASSERT_EQ(joiner.add(track(1000, 2000)), 0);
  ASSERT_EQ(joiner.add(track(8000, 9000)), 0);
  TrackLog joined = joiner.take();
  ASSERT_EQ(joined.size(), 6u);
  std::vector<uint32_t> times, flags;
  for (const TrackPoint& p : joined) {
    times.push_back(p.time.seconds);
    flags.push_back(p.flags);
  }
  EXPECT_EQ(times, (std::vector<uint32_t>{1000, 2000, 5000, 6000, 8000, 9000}));
  EXPECT_EQ(flags, (std::vector<uint32_t>{TRACK_POINT_SEGMENT_START, 0, 0, 0, 0, 0}));
  EXPECT_EQ(joiner.parts(), 3u);
}

TEST(TrackJoiner, StartStopOverlapTextAndEmptyTracks) {
  TrackJoiner joiner(OverlapText::kStartStop);
  ASSERT_EQ(joiner.add(TrackLog{}), 0) << "an empty track adds nothing";
  ASSERT_EQ(joiner.add(track(1000, 2000)), 0);
  ASSERT_EQ(joiner.add(TrackLog{}), 0);
  EXPECT_EQ(joiner.add(track(1500, 2500)), -1);
  EXPECT_EQ(joiner.error(), "Overlapping track start/stop times");
}

TEST(RawIgcBuffer, KeptOnlyForOneChosenTrackThatSucceeded) {
  const std::string text =
      "AFLY05094\r\nHFDTE250719\r\nHFPLTPILOT:Test\r\n"
      "B1101355206343N00006198WA0058700558\r\nB1101455206367N00006206WA0058800559\r\n";
  struct Case {
    int chosen;
    bool succeeded;
    bool kept;
  };
  for (Case c : {Case{1, true, true}, Case{2, true, false}, Case{1, false, false}}) {
    GpsJob job;
    RawIgcBuffer buffer;
    buffer.append(text);
    buffer.keep_in_job(job, c.chosen, c.succeeded);
    EXPECT_EQ(job.instrument_igc.valid, c.kept);
    EXPECT_TRUE(buffer.text().empty());
    if (!c.kept) continue;
    EXPECT_EQ(job.instrument_igc.text, text);
    EXPECT_EQ(job.instrument_igc.maker, "FLY");
    EXPECT_EQ(job.instrument_igc.serial, "050");
    // 2019-07-25 11:01:35 on the time base.
    EXPECT_EQ(job.instrument_igc.first_time,
              static_cast<uint32_t>(calendar_to_seconds(2019, 7, 25, 11, 1, 35)));
  }
}

TEST(ProgressTexts, TrackPositions) {
  program_state_reset();
  UiRecorder ui;
  GpsJob job;
  for (int count = 1; count <= 202; ++count) driver_track_progress(job, count);
  driver_install_download_time_remaining([](const GpsJob&) { return 192; });
  job.progress_duration = 3600;
  driver_track_progress(job, 301);
  job.progress_duration = 0;  // no track list: no estimate
  driver_track_progress(job, 401);
  driver_install_download_time_remaining(nullptr);
  driver_points_received(job, 402);
  driver_waypoints_received(job, 17);
  EXPECT_EQ(
      ui.status_lines(),
      (std::vector<std::string>{"Receiving track log", "Track position 101", "Track position 201",
                                "Track position 301 (3m 12s)", "Track position 401",
                                "402 points received", "17 waypoints received"}));
}

TEST(ErrorTexts, FormatErrorCarriesThePositiveCode) {
  EXPECT_EQ(driver_format_error_text("E206", -3), "E206 Format error 3");
  EXPECT_EQ(driver_format_error_text("E306", -12), "E306 Format error 12");
  EXPECT_EQ(driver_format_error_text("E206", std::numeric_limits<int>::min()),
            "E206 Format error 2147483648");
}

TEST(TrackSelection, Bits) {
  GpsJob job;
  track_select(job, 0);
  track_select(job, 33);
  track_select(job, 254);
  track_select(job, 255);  // outside the list: ignored
  EXPECT_EQ(job.track_selection[0], 1u);
  EXPECT_EQ(job.track_selection[1], 2u);
  EXPECT_EQ(job.track_selection[7], 1u << 30);
  EXPECT_EQ(track_selected_count(job), 3);
  track_select(job, 33, false);
  EXPECT_FALSE(track_selected(job, 33));
  EXPECT_EQ(track_selected_count(job), 2);
}

TEST(CompetitionCheck, Dispatch) {
  program_state_reset();
  int reads = 0;
  auto reader = [&](int comp, int civl, int result) {
    return [&reads, comp, civl, result](GpsJob& job) {
      ++reads;
      job.comp_id = comp;
      job.civl_id = civl;
      return result;
    };
  };
  {
    GpsJob job;
    EXPECT_EQ(driver_competition_check(job, CompetitionCheck::kReadWaypoints, reader(7, 8, 0)), 0);
    EXPECT_EQ(reads, 0) << "nothing is read outside competition mode";
    EXPECT_FALSE(job.pilot_ids_checked);
  }
  CompetitionMode = 1;
  {
    GpsJob job;
    EXPECT_EQ(driver_competition_check(job, CompetitionCheck::kNone, reader(7, 8, 0)), 0);
    EXPECT_EQ(reads, 0);
    EXPECT_TRUE(job.pilot_ids_checked);
    EXPECT_EQ(job.comp_id, -1);
    EXPECT_EQ(job.civl_id, -1);
  }
  {
    GpsJob job;
    EXPECT_EQ(driver_competition_check(job, CompetitionCheck::kReadWaypoints, reader(12, -5, 0)),
              0);
    EXPECT_EQ(job.comp_id, 12);
    EXPECT_EQ(job.civl_id, -1);
    EXPECT_TRUE(job.pilot_ids_checked);
  }
  {
    GpsJob job;
    EXPECT_EQ(driver_competition_check(job, CompetitionCheck::kReadWaypoints, reader(1, 2, -3)),
              -3);
    EXPECT_FALSE(job.pilot_ids_checked);
  }
  // The program's own IDs are the GUI thread's to set.
  EXPECT_EQ(CurrentCompId, -1);
  program_state_reset();
}

// ---- A tiny instrument through the real serial layer -----------------------------

// Its request and reply: "$PKXQ*\r\n" -> "$PKXR,<model>,<serial>*<xor>\r\n".
std::string nmea(const std::string& body) {
  unsigned sum = 0;
  for (char ch : body) sum ^= static_cast<unsigned char>(ch);
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
  return "$" + body + tail;
}

bool valid_reply(const std::string& line, std::string* model, std::string* serial) {
  size_t star = line.find('*');
  if (line.size() < 8 || line[0] != '$' || star == std::string::npos) return false;
  std::string body = line.substr(1, star - 1);
  if (nmea(body) != line) return false;
  if (body.rfind("PKXR,", 0) != 0) return false;
  size_t comma = body.find(',', 5);
  if (comma == std::string::npos) return false;
  *model = body.substr(5, comma - 5);
  *serial = body.substr(comma + 1);
  return true;
}

struct ProbeSettings {
  int window_ms = 2000;
  int silence_ms = 300;
};
ProbeSettings probe;

struct Outcome {
  std::mutex mutex;
  bool called = false;
  int result = 99;
  int32_t track_source = -1;
  int32_t signature_state = -1;
  std::string product_line;
  size_t points = 0;
};
Outcome outcome;

void probe_track_thread(GpsJob& job) {
  ProductDataLoop loop;
  loop.baud_rate = 9600;
  loop.window_ms = probe.window_ms;
  loop.pause_after_ms = 50;
  loop.send_request = [](GpsJob& j) {
    if (port_write_text(j, "$PKXQ*\r\n") == 0) return 0;
    return driver_fail(j, kComPortWriteError, kRequestingProductDataCaption);
  };
  std::string model, serial;
  loop.read_reply = [&](GpsJob& j, int window) {
    std::string line;
    bool valid = false;
    ReadEnd end = driver_read_loop(j, {WindowKind::kAnswer, window}, [&](uint8_t byte) {
      line.push_back(static_cast<char>(byte));
      if (byte != '\n') return false;
      valid = valid_reply(line, &model, &serial);
      line.clear();
      return valid;
    });
    if (end == ReadEnd::kAborted) return ReplyState::kAborted;
    if (end == ReadEnd::kPortError) {
      driver_fail(j, "E102 COM port read error", kReadingProductDataCaption);
      return ReplyState::kPortError;
    }
    return valid ? ReplyState::kValid : ReplyState::kNone;
  };
  loop.on_success = [&](GpsJob& j) {
    driver_set_instrument(j, model, model + " " + serial, model + ": " + serial);
    gps_job_show_product(j, j.instrument_product_line);
  };
  int result = driver_product_data_loop(job, loop);
  if (result == 0) {
    // The track: "B<seconds>\n" lines until a silence.
    TrackLog log;
    std::string line;
    ReadEnd end = driver_read_loop(job, {WindowKind::kSilence, probe.silence_ms}, [&](uint8_t b) {
      if (b != '\n') {
        line.push_back(static_cast<char>(b));
        return false;
      }
      if (line.size() > 1 && line[0] == 'B') log.push_back(point(std::stoul(line.substr(1))));
      line.clear();
      return false;
    });
    if (end == ReadEnd::kAborted) {
      result = -1;
    } else if (end == ReadEnd::kPortError) {
      result = driver_fail(job, "E203 COM port read error", kReadTrackLogCaption);
    } else {
      job.count = static_cast<int32_t>(log.size());
      job.data = std::move(log);
    }
  }
  driver_finish(job, result, TrackResultWords{TRACK_SOURCE_MAGELLAN, 0, 1, 0});
}

void record_outcome(GpsJob& job) {
  std::lock_guard<std::mutex> lock(outcome.mutex);
  outcome.called = true;
  outcome.result = job.result;
  outcome.track_source = job.track_source;
  outcome.signature_state = job.signature_state;
  outcome.product_line = job.instrument_product_line;
  if (auto* log = std::any_cast<TrackLog>(&job.data)) outcome.points = log->size();
  GpsDriverBusy = false;
}

class DriverFrameJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_state_reset();
    gps_job_runner_init();
    probe = ProbeSettings{};
    {
      std::lock_guard<std::mutex> lock(outcome.mutex);
      outcome.called = false;
      outcome.result = 99;
      outcome.track_source = -1;
      outcome.signature_state = -1;
      outcome.product_line.clear();
      outcome.points = 0;
    }
    PortName = instrument.port_path();
  }
  void TearDown() override { EXPECT_TRUE(gps_job_wait_idle(3000)); }
  void set_timeout(int attempts) {
    CommandLine = std::make_unique<CommandLineSession>();
    CommandLine->open_timeout_s = attempts;
  }
  int start(GpsJobCallback callback = record_outcome) {
    GpsDriverBusy = true;
    return gps_job_start(nullptr, JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_MAGELLAN, 0, std::move(callback),
                         std::any(), 0);
  }
  Rule reply_rule(Misbehaviour misbehaviour = Misbehaviour::kNone) {
    Rule rule;
    rule.request = sim::bytes_of("$PKXQ*\r\n");
    rule.reply = sim::bytes_of(nmea("PKXR,KX-1,00417") + "B1000\nB1001\nB1002\n");
    rule.misbehaviour = misbehaviour;
    return rule;
  }
  PtyInstrument instrument;
  UiRecorder ui;
  ScopedAccessFunction cell{JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_MAGELLAN, &probe_track_thread};
};

TEST_F(DriverFrameJobTest, AnsweringInstrumentDeliversItsTrack) {
  instrument.add_rule(reply_rule());
  ASSERT_EQ(start(), 0);
  ASSERT_TRUE(gps_job_wait_idle(3000));
  std::lock_guard<std::mutex> lock(outcome.mutex);
  EXPECT_TRUE(outcome.called);
  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(outcome.points, 3u);
  EXPECT_EQ(outcome.product_line, "KX-1: 00417");
  EXPECT_EQ(outcome.track_source, TRACK_SOURCE_MAGELLAN);
  EXPECT_EQ(ui.status_lines(),
            (std::vector<std::string>{"Requesting product info (15)", "Product data read"}));
  EXPECT_EQ(ui.product_lines(), std::vector<std::string>{"KX-1: 00417"});
  EXPECT_TRUE(ui.boxes().empty());
  // Every received byte is in the debug buffer after what was sent.
  EXPECT_EQ(debug_buffer_contents(),
            "$PKXQ*\r\n" + nmea("PKXR,KX-1,00417") + "B1000\nB1001\nB1002\n");
}

TEST_F(DriverFrameJobTest, SilentInstrumentGivesNoValidResponse) {
  set_timeout(2);  // one attempt of 2000 ms
  auto begun = Clock::now();
  ASSERT_EQ(start(), 0);
  ASSERT_TRUE(gps_job_wait_idle(4000));
  EXPECT_GE(ms_since(begun), 1900);
  std::lock_guard<std::mutex> lock(outcome.mutex);
  EXPECT_EQ(outcome.result, -1);
  EXPECT_EQ(outcome.track_source, TRACK_SOURCE_MAGELLAN) << "result words are written on failure";
  ASSERT_EQ(ui.boxes().size(), 1u);
  EXPECT_EQ(ui.boxes()[0].text, "No valid response from GPS");
  EXPECT_EQ(ui.boxes()[0].caption, "Get GPS product data");
  EXPECT_EQ(ui.status_lines(), std::vector<std::string>{"Requesting product info (1)"});
  EXPECT_EQ(instrument.received(), sim::bytes_of("$PKXQ*\r\n"));
}

TEST_F(DriverFrameJobTest, Misbehaviours) {
  struct Case {
    Misbehaviour misbehaviour;
    int result;
    std::vector<std::string> status;
  };
  const Case cases[] = {
      {Misbehaviour::kAnswerOnlyRetry,
       0,
       {"Requesting product info (2)", "Requesting product info (1)", "Product data read"}},
      {Misbehaviour::kGarbage, -1, {"Requesting product info (2)", "Requesting product info (1)"}},
      {Misbehaviour::kBadChecksum,
       -1,
       {"Requesting product info (2)", "Requesting product info (1)"}},
      {Misbehaviour::kCutLine, -1, {"Requesting product info (2)", "Requesting product info (1)"}},
  };
  set_timeout(4);  // two attempts
  for (const Case& c : cases) {
    PtyInstrument peer;
    Rule rule = reply_rule(c.misbehaviour);
    // The bad checksum hits the checksum's last digit.
    rule.corrupt_index = static_cast<int>(nmea("PKXR,KX-1,00417").size()) - 3;
    peer.add_rule(rule);
    PortName = peer.port_path();
    probe.window_ms = 300;
    UiRecorder recorder;
    ASSERT_EQ(start(), 0);
    ASSERT_TRUE(gps_job_wait_idle(3000));
    std::lock_guard<std::mutex> lock(outcome.mutex);
    EXPECT_EQ(outcome.result, c.result) << static_cast<int>(c.misbehaviour);
    EXPECT_EQ(recorder.status_lines(), c.status) << static_cast<int>(c.misbehaviour);
    EXPECT_EQ(recorder.boxes().size(), c.result == 0 ? 0u : 1u);
    EXPECT_EQ(peer.received().size(), 2 * std::string("$PKXQ*\r\n").size());
  }
}

TEST_F(DriverFrameJobTest, AbortDuringAWindowEndsWithinIt) {
  Rule rule = reply_rule();
  rule.reply = sim::bytes_of(nmea("PKXR,KX-1,00417"));  // then silence
  instrument.add_rule(rule);
  probe.silence_ms = 10000;
  ASSERT_EQ(start(), 0);
  ASSERT_TRUE(ui.wait_status("Product data read", 3000));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto aborted = Clock::now();
  ASSERT_EQ(gps_job_abort(nullptr), 0);
  ASSERT_TRUE(gps_job_wait_idle(2000));
  EXPECT_LT(ms_since(aborted), 500);
  std::lock_guard<std::mutex> lock(outcome.mutex);
  EXPECT_EQ(outcome.result, -1);
  EXPECT_TRUE(ui.has_status("Transfer aborted"));
  EXPECT_TRUE(ui.boxes().empty());
}

TEST_F(DriverFrameJobTest, JobWithoutCallbackClearsTheBusyFlag) {
  instrument.add_rule(reply_rule());
  ASSERT_EQ(start(nullptr), 0);
  ASSERT_TRUE(gps_job_wait_idle(3000));
  EXPECT_FALSE(GpsDriverBusy);
  std::lock_guard<std::mutex> lock(outcome.mutex);
  EXPECT_FALSE(outcome.called);
}

// ---- The read loop on a port of its own -----------------------------------------

class ReadLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_state_reset();
    debug_buffer_clear();
    job.port_name = instrument.port_path();
    ASSERT_EQ(serial_port_open(job, 57600, false), 0);
  }
  std::string read_line(const ReadWindow& window, ReadEnd* end = nullptr) {
    std::string line;
    ReadEnd result = driver_read_loop(job, window, [&](uint8_t b) {
      line.push_back(static_cast<char>(b));
      return b == '\n';
    });
    if (end) *end = result;
    return line;
  }
  PtyInstrument instrument;
  UiRecorder ui;
  GpsJob job;
};

TEST_F(ReadLoopTest, BytesAfterACompleteReplyWaitForTheNextLoop) {
  instrument.send("first\nsecond\n");
  EXPECT_EQ(read_line({WindowKind::kAnswer, 1000}), "first\n");
  ReadEnd end;
  auto begun = Clock::now();
  EXPECT_EQ(read_line({WindowKind::kAnswer, 1000}, &end), "second\n");
  EXPECT_EQ(end, ReadEnd::kStopped);
  EXPECT_LT(ms_since(begun), 200) << "already received: no wait";
  EXPECT_EQ(debug_buffer_contents(), "first\nsecond\n");
}

TEST_F(ReadLoopTest, FlowControlBytesAreDroppedFromParsingOnly) {
  instrument.send(
      std::string("A\x11"
                  "B\x13"
                  "C\n"));
  ReadWindow window{WindowKind::kAnswer, 1000};
  window.drop_flow_control_bytes = true;
  EXPECT_EQ(read_line(window), "ABC\n");
  EXPECT_EQ(debug_buffer_contents(), std::string("A\x11"
                                                 "B\x13"
                                                 "C\n"));
}

TEST_F(ReadLoopTest, WindowKinds) {
  // Answer window: bytes do not extend it.
  std::thread talker([&] {
    for (int i = 0; i < 6; ++i) {
      instrument.send("x");
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
  });
  ReadEnd end;
  auto begun = Clock::now();
  read_line({WindowKind::kAnswer, 200}, &end);
  EXPECT_EQ(end, ReadEnd::kWindowEnded);
  EXPECT_LT(ms_since(begun), 450);
  talker.join();
  // Silence window: restarts with bytes, so it outlives a talking instrument.
  std::thread talker2([&] {
    for (int i = 0; i < 6; ++i) {
      instrument.send("y");
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
  });
  begun = Clock::now();
  read_line({WindowKind::kSilence, 200}, &end);
  EXPECT_EQ(end, ReadEnd::kWindowEnded);
  EXPECT_GE(ms_since(begun), 500);
  talker2.join();
  // First-byte window: waits longer for the first byte only.
  begun = Clock::now();
  ReadWindow first{WindowKind::kFirstByte, 100};
  first.first_byte_ms = 400;
  read_line(first, &end);
  EXPECT_EQ(end, ReadEnd::kWindowEnded);
  EXPECT_GE(ms_since(begun), 390);
  EXPECT_LT(ms_since(begun), 900);
}

TEST_F(ReadLoopTest, AbortDuringAPauseTakesEffectAtTheNextPoll) {
  std::thread aborter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    job.abort_requested = true;
  });
  auto begun = Clock::now();
  gps_job_pause(job, 300);
  EXPECT_GE(ms_since(begun), 295) << "a pause is not cut short";
  aborter.join();
  EXPECT_TRUE(driver_abort_poll(job));
  EXPECT_EQ(ui.status_lines(), std::vector<std::string>{"Transfer aborted"});
}

TEST_F(ReadLoopTest, PulledCableIsAPortErrorNotAWait) {
  instrument.send("half a li");
  std::thread puller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    instrument.hang_up();
  });
  auto begun = Clock::now();
  ReadEnd end;
  EXPECT_EQ(read_line({WindowKind::kSilence, 10000}, &end), "half a li");
  puller.join();
  EXPECT_EQ(end, ReadEnd::kPortError);
  EXPECT_LT(ms_since(begun), 1000);
}

TEST_F(ReadLoopTest, AbortDuringALongWindow) {
  std::thread aborter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    job.abort_requested = true;
  });
  auto begun = Clock::now();
  ReadEnd end;
  read_line({WindowKind::kSilence, 10000}, &end);
  aborter.join();
  EXPECT_EQ(end, ReadEnd::kAborted);
  EXPECT_LT(ms_since(begun), 600);
  EXPECT_EQ(ui.status_lines(), std::vector<std::string>{"Transfer aborted"});
}

// The caller's progress, the same for every driver: each point's position
// (the receiver keeps the SENDLOG rate) and "Progress n/m" every fifth point.
std::vector<std::string> notified_texts;
int notified_positions = 0;

TEST(DriverNotify, TrackProgressReachesTheInstalledReceiver) {
  notified_texts.clear();
  notified_positions = 0;
  DriverNotifyHooks hooks;
  hooks.text = [](std::string_view text) { notified_texts.emplace_back(text); };
  hooks.position = [](const TrackPoint&) { ++notified_positions; };
  driver_install_notify_hooks(hooks);
  for (int n = 1; n <= 12; ++n) {
    driver_notify_position(TrackPoint{});
    driver_notify_track_progress(n, 12);
  }
  driver_install_notify_hooks({});
  EXPECT_EQ(notified_positions, 12);
  EXPECT_EQ(notified_texts, (std::vector<std::string>{"Progress 5/12", "Progress 10/12"}));
  // Without a receiver nothing happens.
  driver_notify_track_progress(5, 5);
  driver_notify_waypoint_count(3);
  EXPECT_EQ(notified_texts.size(), 2u);
}

}  // namespace
}  // namespace kestrix
