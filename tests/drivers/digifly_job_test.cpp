// The Digifly Air and Leonardo jobs as the program starts them, over the
// real serial code, against the simulated instrument and its memory image.
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/program_state.h"
#include "core/settings.h"
#include "device/job_runner.h"
#include "drivers/digifly/digifly_protocol.h"
#include "drivers/driver_frame.h"
#include "sim/digifly_sim.h"
#include "support/job_outcome.h"
#include "support/ui_recorder.h"

namespace kestrix {
namespace {

using sim::Bytes;
using sim::DigiflySim;
using sim::DigiflySimFlight;
using sim::DigiflySimScript;
using sim::DigiflySimStage;
using sim::Misbehaviour;

constexpr uint32_t kGpsShift = 315100800;
// 2023-07-14 10:30:00 UTC on the program's time base, and in GPS seconds.
constexpr uint32_t kJuly14 = 1058265000;
constexpr uint32_t kJuly14Gps = kJuly14 + kGpsShift;

float radians(double degrees) {
  return static_cast<float>(degrees * M_PI / 180.0);
}

// Writes `count` one-second records from `page`/`offset` into the flight
// memory as the instrument keeps them (never into a page's last 2 bytes)
// and returns the flight's list entry. `nan_at` makes one record erased.
DigiflySimFlight place_flight(DigiflySim& sim, int page, int offset, uint32_t start, int count,
                              int nan_at = -1) {
  DigiflySimFlight flight;
  flight.start = start;
  flight.start_page = page;
  flight.start_offset = offset;
  for (int i = 0; i < count; ++i) {
    if (offset + 23 > 4094) {
      page = (page + 1) % 256;
      offset = 0;
    }
    Bytes record =
        DigiflySim::flight_record(start + static_cast<uint32_t>(i), radians(46.0 + i * 0.0001),
                                  radians(-8.0), 1000 + i, static_cast<int16_t>(1100 + i), i == 0);
    if (i == nan_at) record = Bytes(23, 0xFF);
    sim.poke(2, page, offset, record);
    flight.end = start + static_cast<uint32_t>(i);
    flight.end_page = page;
    flight.end_offset = offset + 22;
    offset += 23;
  }
  return flight;
}

class DigiflyJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_state_reset();
    gps_job_runner_init();
    PortName = sim.port_path();
    CommandLine = std::make_unique<CommandLineSession>();
    CommandLine->open_timeout_s = 2;  // one attempt
    CommandLine->track_list[0] = 0;
  }
  void TearDown() override {
    if (HasFailure()) {
      for (const auto& box : ui.boxes())
        std::cerr << "box: " << box.text << " / " << box.caption << "\n";
      for (const auto& line : ui.status_lines()) std::cerr << "status: " << line << "\n";
      auto lines = sim.lines();
      for (size_t i = 0; i < lines.size() && i < 20; ++i) std::cerr << "host: " << lines[i] << "\n";
    }
    EXPECT_TRUE(gps_job_wait_idle(5000));
    driver_install_notify_hooks({});
    program_state_reset();
  }
  int run(JobKind kind, int variant, std::any data = {}) {
    EXPECT_TRUE(gps_job_wait_idle(5000));
    outcome.reset();
    GpsDriverBusy = true;
    if (gps_job_start(nullptr, kind, PROTOCOL_DIGIFLY, variant, testing::record_job_outcome,
                      std::move(data), 0) != 0) {
      GpsDriverBusy = false;
      return -99;
    }
    EXPECT_TRUE(outcome.wait(std::chrono::seconds(60)));
    return outcome.result;
  }
  const TrackLog* track() const { return std::any_cast<TrackLog>(&outcome.data); }
  const WaypointArray* waypoints() const { return std::any_cast<WaypointArray>(&outcome.data); }
  bool has_box(const std::string& text) const {
    for (const auto& box : ui.boxes()) {
      if (box.text == text) return true;
    }
    return false;
  }
  void two_flights() {
    DigiflySimScript script;
    // The older flight crosses from page 10 to page 11 and has an erased
    // record; the newer one runs from page 255 onto page 0.
    script.flights.push_back(place_flight(sim, 10, 4094 - 5 * 23, kJuly14Gps, 12, 7));
    script.flights.push_back(place_flight(sim, 255, 4094 - 2 * 23, kJuly14Gps + 4000, 5));
    sim.set_script(script);
  }
  std::vector<std::string> written_lines() const {
    std::vector<std::string> out;
    for (const std::string& line : sim.lines()) {
      if (line.rfind("$PDGFWMM", 0) == 0) out.push_back(line);
    }
    return out;
  }

  DigiflySim sim;
  test::UiRecorder ui;
  testing::JobOutcome& outcome = testing::job_outcome();
};

TEST_F(DigiflyJobTest, TrackLogOfTheDigiflyAirAcrossPages) {
  two_flights();
  CommandLine->track_list[0] = 1;  // the older flight (the list is newest first)
  ASSERT_EQ(run(JOB_DOWNLOAD_TRACK_LOG, 1), 0);
  sim::LineSettings line = sim.pty().line_settings();
  EXPECT_EQ(line.baud_rate, 115200u);
  EXPECT_FALSE(line.ixon);
  EXPECT_FALSE(line.ixoff);
  const TrackLog* points = track();
  ASSERT_NE(points, nullptr);
  // Twelve records, one erased.
  ASSERT_EQ(points->size(), 11u);
  EXPECT_EQ(points->front().time.seconds, kJuly14);
  EXPECT_EQ(points->back().time.seconds, kJuly14 + 11);
  EXPECT_EQ(points->front().altitude_pressure, 1000);
  EXPECT_EQ(points->front().altitude_gnss, 11000);
  EXPECT_EQ(points->front().flags & TRACK_POINT_SEGMENT_START, TRACK_POINT_SEGMENT_START);
  // The reads of page 10 stop before its last 2 bytes; page 11 starts at 0.
  EXPECT_EQ(sim.count_lines("$PDGFRMM,2,10,"), 2);
  EXPECT_EQ(sim.count_lines("$PDGFRMM,2,11,0,92*"), 1);
  EXPECT_EQ(sim.count_lines("$PDGFRMM,2,11,92,69*"), 1);
  testing::JobOutcome& o = outcome;
  EXPECT_EQ(o.track_source, TRACK_SOURCE_DIGIFLY);
  EXPECT_EQ(o.times_utc, 1);
  EXPECT_EQ(o.has_pressure_altitude, 1);
  EXPECT_EQ(o.model, "DigiflyAir");
  EXPECT_EQ(o.identity, "digifly air SN4711 SW2.1");
  EXPECT_EQ(o.product_line, "DigiflyAir: 4711");
  EXPECT_TRUE(ui.has_status("11 points received"));
}

TEST_F(DigiflyJobTest, TwoFlightsAreJoinedAcrossTheMemoryEnd) {
  DigiflySimScript script;
  script.flights.push_back(place_flight(sim, 10, 0, kJuly14Gps, 10));
  // Starts 3600 s after the first one ended: joined.
  script.flights.push_back(place_flight(sim, 255, 4094 - 2 * 23, kJuly14Gps + 9 + 3600, 5));
  sim.set_script(script);
  CommandLine->track_list[0] = 0;
  CommandLine->track_list[1] = 1;
  // Leonardo: 38400 baud.
  ASSERT_EQ(run(JOB_DOWNLOAD_TRACK_LOG, 0), 0);
  EXPECT_EQ(sim.pty().line_settings().baud_rate, 38400u);
  ASSERT_NE(track(), nullptr);
  ASSERT_EQ(track()->size(), 15u);
  EXPECT_EQ(track()->front().time.seconds, kJuly14);
  EXPECT_EQ((*track())[10].time.seconds, kJuly14 + 9 + 3600);
  EXPECT_EQ((*track())[10].flags & TRACK_POINT_SEGMENT_START, 0u);
  EXPECT_EQ(outcome.model, "LeonardoPro");
  EXPECT_EQ(sim.count_lines("$PDGFRMM,2,0,0,"), 1);
  EXPECT_TRUE(ui.has_status("15 points received"));

  // 3601 s apart: the join fails.
  script.flights[1] = place_flight(sim, 255, 4094 - 2 * 23, kJuly14Gps + 9 + 3601, 5);
  sim.set_script(script);
  EXPECT_EQ(run(JOB_DOWNLOAD_TRACK_LOG, 0), -1);
  EXPECT_TRUE(has_box("Time gap between tracks greater than 3600 s"));
}

TEST_F(DigiflyJobTest, FlightListNewestFirst) {
  DigiflySimScript script;
  script.flights.push_back(place_flight(sim, 1, 0, kJuly14Gps, 3));
  script.flights.push_back(place_flight(sim, 2, 0, kJuly14Gps + 86400, 4));
  sim.set_script(script);
  ASSERT_EQ(run(JOB_DOWNLOAD_FLIGHT_LIST, 1), 0);
  EXPECT_EQ(outcome.flight_list,
            "Flightlist:\n2023.07.15,10:30:00,0:00:03\n2023.07.14,10:30:00,0:00:02\n");
  EXPECT_EQ(outcome.track_source, TRACK_SOURCE_DIGIFLY);
  EXPECT_TRUE(ui.has_status("2 tracks found"));
}

TEST_F(DigiflyJobTest, MisbehavioursEndWithTheirBox) {
  struct Case {
    DigiflySimStage stage;
    Misbehaviour fault;
    int nth;
    std::string box;
  } cases[] = {
      {DigiflySimStage::kIdentity, Misbehaviour::kSilence, 1, "No valid response from GPS"},
      {DigiflySimStage::kIdentity, Misbehaviour::kGarbage, 1, "No valid response from GPS"},
      {DigiflySimStage::kIdentity, Misbehaviour::kBadChecksum, 1, "No valid response from GPS"},
      {DigiflySimStage::kFlightList, Misbehaviour::kSilence, 1, "Timeout reading flight list data"},
      {DigiflySimStage::kFlightList, Misbehaviour::kCutLine, 1, "Timeout reading flight list data"},
      {DigiflySimStage::kFlightList, Misbehaviour::kBadChecksum, 1, "Bad NMEA checksum"},
      {DigiflySimStage::kFlightList, Misbehaviour::kGarbage, 1, "Bad NMEA sentence"},
      // Silence in the middle of the transfer.
      {DigiflySimStage::kMemoryRead, Misbehaviour::kSilence, 3, "Error 12 reading track log"},
      {DigiflySimStage::kMemoryRead, Misbehaviour::kCutLine, 2, "Error 12 reading track log"},
      {DigiflySimStage::kMemoryRead, Misbehaviour::kGarbage, 2, "Error 15 reading track log"},
      {DigiflySimStage::kMemoryRead, Misbehaviour::kBadChecksum, 1, "Error 20 reading track log"},
  };
  for (const Case& c : cases) {
    DigiflySim faulty;
    DigiflySimScript script;
    script.flights.push_back(place_flight(faulty, 3, 0, kJuly14Gps, 20));
    faulty.set_script(script);
    faulty.set_fault(c.stage, c.fault, c.nth);
    PortName = faulty.port_path();
    const size_t boxes = ui.boxes().size();
    EXPECT_EQ(run(JOB_DOWNLOAD_TRACK_LOG, 1), -1) << c.box;
    ASSERT_GT(ui.boxes().size(), boxes) << c.box;
    EXPECT_EQ(ui.boxes().back().text, c.box);
    EXPECT_EQ(track(), nullptr) << c.box;
  }
}

TEST_F(DigiflyJobTest, ASlowInstrumentAndARepeatedIdentityStillServe) {
  DigiflySimScript script;
  script.flights.push_back(place_flight(sim, 3, 0, kJuly14Gps, 8));
  script.byte_delay_us = 200;
  sim.set_script(script);
  sim.set_fault(DigiflySimStage::kIdentity, Misbehaviour::kAnswerOnlyRetry, 1);
  CommandLine->open_timeout_s = 4;  // two attempts
  ASSERT_EQ(run(JOB_DOWNLOAD_TRACK_LOG, 1), 0);
  ASSERT_NE(track(), nullptr);
  EXPECT_EQ(track()->size(), 8u);
  EXPECT_EQ(sim.count_lines("$PDGFVID"), 2);
}

TEST_F(DigiflyJobTest, EmptyUserNameIsRefused) {
  DigiflySimScript script;
  script.user_name = " ";
  sim.set_script(script);
  EXPECT_EQ(run(JOB_DOWNLOAD_WAYPOINTS, 1), -1);
  EXPECT_TRUE(has_box("Bad/missing user name"));
}

void put_waypoint(DigiflySim& sim, int page, int slot, const std::string& id, uint8_t type) {
  sim.poke(1, page, slot * 44,
           DigiflySim::waypoint_record(id, radians(46.5), radians(7.5), 1200, type, id + " name"));
}

TEST_F(DigiflyJobTest, WaypointSetsByVariantAndCompetitionMode) {
  put_waypoint(sim, 228, 0, "COMP1", 'A');
  put_waypoint(sim, 229, 5, "COMP2", ' ');
  put_waypoint(sim, 230, 0, "USER1", 1);
  put_waypoint(sim, 231, 92, "USER2", 3);
  // A Leonardo's user set.
  ASSERT_EQ(run(JOB_DOWNLOAD_WAYPOINTS, 0), 0);
  ASSERT_NE(waypoints(), nullptr);
  ASSERT_EQ(waypoints()->size(), 2u);
  EXPECT_EQ((*waypoints())[0].id, "USER1");
  EXPECT_EQ((*waypoints())[0].kind, WAYPOINT_AIRFIELD);
  EXPECT_EQ((*waypoints())[1].id, "USER2");
  EXPECT_EQ((*waypoints())[1].kind, WAYPOINT_POINT);
  EXPECT_EQ((*waypoints())[1].altitude, 1200);
  EXPECT_EQ(sim.count_lines("$PDGFRMM,1,230,"), 93);
  EXPECT_EQ(sim.count_lines("$PDGFRMM,1,231,"), 93);
  EXPECT_TRUE(ui.has_status("Reading waypoints (10)"));
  EXPECT_TRUE(ui.has_status("Reading waypoints (1)"));
  // A Digifly Air's competition set.
  ASSERT_EQ(run(JOB_DOWNLOAD_WAYPOINTS, 3), 0);
  ASSERT_EQ(waypoints()->size(), 2u);
  EXPECT_EQ((*waypoints())[0].id, "COMP1");
  EXPECT_EQ((*waypoints())[0].kind, WAYPOINT_AIRFIELD);
  // In competition mode the user-set download of the Digifly Air reads the
  // competition pages.
  CompetitionMode = 1;
  ASSERT_EQ(run(JOB_DOWNLOAD_WAYPOINTS, 1), 0);
  ASSERT_EQ(waypoints()->size(), 2u);
  EXPECT_EQ((*waypoints())[1].id, "COMP2");
}

TEST_F(DigiflyJobTest, AnEmptySetIsAFailure) {
  EXPECT_EQ(run(JOB_DOWNLOAD_WAYPOINTS, 1), -1);
  EXPECT_TRUE(ui.has_status("0 waypoints received"));
}

std::vector<std::pair<std::string, GeoRad>> pilot_ids;
std::mutex pilot_ids_mutex;

TEST_F(DigiflyJobTest, CompetitionCheckHandsOverEachWaypoint) {
  put_waypoint(sim, 228, 3, "COMPID", ' ');
  put_waypoint(sim, 229, 0, "CIVLID", ' ');
  put_waypoint(sim, 230, 0, "USER1", ' ');
  DigiflySimScript script;
  script.flights.push_back(place_flight(sim, 3, 0, kJuly14Gps, 5));
  sim.set_script(script);
  {
    std::lock_guard<std::mutex> lock(pilot_ids_mutex);
    pilot_ids.clear();
  }
  DriverNotifyHooks hooks;
  hooks.pilot_id_from_waypoint = [](GpsJob& job, const std::string& id, const GeoRad& position) {
    std::lock_guard<std::mutex> lock(pilot_ids_mutex);
    pilot_ids.emplace_back(id, position);
    if (id == "COMPID") job.comp_id = 42;
  };
  driver_install_notify_hooks(hooks);
  CompetitionMode = 1;
  ASSERT_EQ(run(JOB_DOWNLOAD_TRACK_LOG, 0), 0);
  {
    std::lock_guard<std::mutex> lock(pilot_ids_mutex);
    ASSERT_EQ(pilot_ids.size(), 2u);
    EXPECT_EQ(pilot_ids[0].first, "COMPID");
    EXPECT_FLOAT_EQ(static_cast<float>(pilot_ids[0].second.latitude), radians(46.5));
    EXPECT_EQ(pilot_ids[1].first, "CIVLID");
  }
  testing::JobOutcome& o = outcome;
  EXPECT_TRUE(o.pilot_ids_checked);
  EXPECT_EQ(o.comp_id, 42);
  EXPECT_EQ(o.civl_id, -1);
  ASSERT_NE(track(), nullptr);
  EXPECT_EQ(track()->size(), 5u);
}

WaypointArray new_waypoints(int count) {
  WaypointArray out;
  for (int i = 0; i < count; ++i) {
    Waypoint w;
    w.id = "NEW" + std::to_string(i);
    w.name = "New point " + std::to_string(i);
    w.altitude = -5;
    w.position = {554050781, 89478485};  // 46.44 N, 7.5 E
    out.push_back(w);
  }
  return out;
}

// The set as the instrument now holds it.
std::vector<std::string> ids_in_set(DigiflySim& sim, int first_page) {
  std::vector<std::string> ids;
  for (int slot = 0; slot < 186; ++slot) {
    Bytes record = sim.peek(1, first_page + slot / 93, slot % 93 * 44, 44);
    Waypoint w;
    if (digifly_decode_waypoint(false, record.data(), w, 0) == 0) ids.push_back(w.id);
  }
  return ids;
}

TEST_F(DigiflyJobTest, UploadPutsTheNewWaypointsFirstAndLeavesNoCopies) {
  // Two old waypoints far back in the Leonardo's user set.
  put_waypoint(sim, 230, 40, "OLD1", 3);
  put_waypoint(sim, 231, 10, "OLD2", 3);
  ASSERT_EQ(run(JOB_UPLOAD_WAYPOINTS, 0, new_waypoints(3)), 0);
  EXPECT_EQ(ids_in_set(sim, 230),
            (std::vector<std::string>{"NEW0", "NEW1", "NEW2", "OLD1", "OLD2"}));
  EXPECT_EQ(sim.refused_writes(), 0);
  for (const std::string& line : written_lines()) {
    EXPECT_TRUE(line.rfind("$PDGFWMM,1,230,", 0) == 0 || line.rfind("$PDGFWMM,1,231,", 0) == 0)
        << line;
  }
  // The encoded altitude -5 m.
  EXPECT_EQ(sim.peek(1, 230, 14, 2), (Bytes{0xFB, 0xFF}));
  EXPECT_EQ(sim.peek(1, 230, 16, 1), (Bytes{3}));
  EXPECT_TRUE(ui.has_status("5 wpts sent (3 new, 0 errors)"));
  EXPECT_EQ(sim.pty().line_settings().baud_rate, 38400u);
  // Slots 0 to 103 were written (OLD2's old slot cleared): 47 writes on the
  // first page, 6 on the second.
  const int user_writes = sim.count_lines("$PDGFWMM,1,230,");
  EXPECT_EQ(user_writes, 47);
  EXPECT_EQ(sim.count_lines("$PDGFWMM,1,231,"), 6);
  // The competition set of the Digifly Air: pages 228 and 229 only.
  ASSERT_EQ(run(JOB_UPLOAD_WAYPOINTS, 3, new_waypoints(1)), 0);
  EXPECT_EQ(ids_in_set(sim, 228), (std::vector<std::string>{"NEW0"}));
  EXPECT_EQ(sim.peek(1, 228, 16, 1), (Bytes{' '}));
  EXPECT_EQ(sim.count_lines("$PDGFWMM,1,230,"), user_writes);
}

TEST_F(DigiflyJobTest, AnUploadThatDoesNotFitOrIsNotAcknowledgedFails) {
  for (int slot = 0; slot < 180; ++slot) {
    put_waypoint(sim, 230 + slot / 93, slot % 93, "W" + std::to_string(slot), 3);
  }
  EXPECT_EQ(run(JOB_UPLOAD_WAYPOINTS, 0, new_waypoints(10)), -1);
  EXPECT_TRUE(ui.has_status("186 wpts sent (6 new, 0 errors)"));
  EXPECT_TRUE(has_box("186 wpts sent (6 new, 0 errors), 6 of 10 waypoints stored"));
  std::vector<std::string> ids = ids_in_set(sim, 230);
  ASSERT_EQ(ids.size(), 186u);
  EXPECT_EQ(ids[5], "NEW5");
  EXPECT_EQ(ids[6], "W0");
  // A full set: nothing is written.
  const size_t writes = written_lines().size();
  EXPECT_EQ(run(JOB_UPLOAD_WAYPOINTS, 0, new_waypoints(1)), -1);
  EXPECT_TRUE(has_box("Waypoint buffer in GPS full"));
  EXPECT_EQ(written_lines().size(), writes);

  // Lost acknowledgements are counted and make the upload a failure.
  DigiflySim quiet;
  quiet.set_fault(DigiflySimStage::kWriteAck, Misbehaviour::kSilence, 2);
  PortName = quiet.port_path();
  EXPECT_EQ(run(JOB_UPLOAD_WAYPOINTS, 0, new_waypoints(4)), -1);
  EXPECT_TRUE(ui.has_status("4 wpts sent (4 new, 1 errors)"));
}

TEST_F(DigiflyJobTest, AbortStopsTheWrites) {
  // Acknowledgements that take their time; the abort comes after the first writes.
  sim.set_fault(DigiflySimStage::kWriteAck, Misbehaviour::kSilence, 3);
  outcome.reset();
  GpsDriverBusy = true;
  ASSERT_EQ(gps_job_start(nullptr, JOB_UPLOAD_WAYPOINTS, PROTOCOL_DIGIFLY, 0,
                          testing::record_job_outcome, new_waypoints(40), 0),
            0);
  for (int i = 0; i < 400 && sim.count_lines("$PDGFWMM") < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  gps_job_abort(nullptr);
  ASSERT_TRUE(outcome.wait(std::chrono::seconds(20)));
  EXPECT_EQ(outcome.result, -1);
  EXPECT_EQ(sim.count_lines("$PDGFWMM"), 3);
}

TEST_F(DigiflyJobTest, AFailedSetReadWritesNothing) {
  put_waypoint(sim, 230, 0, "OLD1", 3);
  sim.set_fault(DigiflySimStage::kMemoryRead, Misbehaviour::kBadChecksum, 100);
  EXPECT_EQ(run(JOB_UPLOAD_WAYPOINTS, 0, new_waypoints(2)), -1);
  EXPECT_TRUE(has_box("Error 20 reading waypoint data"));
  EXPECT_TRUE(written_lines().empty());
}

}  // namespace
}  // namespace kestrix
