// The CTR menu's Brauniger/Flytec transfers against the simulated
// instrument: the selected airspaces of the list sent, read back into the
// list, and the same outline within a thousandth of a minute.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "commands/airspace_commands.h"
#include "core/airspace.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "device/job_runner.h"
#include "formats/openair_reader.h"
#include "sim/brauniger_sim.h"
#include "support/settings_env.h"
#include "support/ui_fakes.h"

namespace kestrix {
namespace {

using sim::BraunigerSim;
using sim::BraunigerSimScript;

constexpr const char* kOpenAir =
    "AC D\nAN POLYGON\nAL GND\nAH 2000 MSL\n"
    "DP 47:06:00 N 008:12:00 W\nDP 47:07:00 N 008:13:00 W\nDP 47:08:00 N 008:12:00 W\n"
    "AC C\nAN CIRCLE\nAL FL95\nAH FL195\nV X=33:30:00 S 151:15:00 E\nDC 2.7\n"
    "AC D\nAN ARC\nAL 2000 MSL\nAH FL100\nV D=+\n"
    "V X=46:00:00 N 007:00:00 E\nDB 46:03:00 N 007:00:00 E, 46:00:00 N 007:04:12 E\n";

class BraunigerCtrCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_state_reset();
    gps_job_runner_init();
    AirspaceList.clear();
    CommandLine = std::make_unique<CommandLineSession>();
    CommandLine->open_timeout_s = 2;
    OpenAirParse parse;
    ASSERT_GE(openair_parse_text(kOpenAir, parse), 0) << parse.error_text;
    AirspaceList = parse.airspaces;
  }
  void TearDown() override {
    EXPECT_TRUE(gps_job_wait_idle(5000));
    AirspaceList.clear();
    program_state_reset();
  }
  // Waits until the job has ended and its result is installed.
  void wait_for_job() {
    for (int i = 0; i < 3000 && GpsDriverBusy; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(GpsDriverBusy);
    EXPECT_TRUE(gps_job_wait_idle(5000));
  }

  testing::ScopedSettingsFolder settings_;
  testing::RecordingMessageBoxes boxes_;
};

TEST_F(BraunigerCtrCommandsTest, SelectedAirspacesSentAndReadBack) {
  BraunigerSim instrument;
  PortName = instrument.port_path();
  const AirspaceArray sent = AirspaceList;
  ASSERT_EQ(cmd_ctr_upload(nullptr, PROTOCOL_BRAUNIGER, {0, 1, 2}), 0);
  wait_for_job();
  const std::vector<std::string> lines = instrument.ctr_uploads();
  ASSERT_EQ(lines.size(), 5u + 3u + 5u);

  // What the instrument stored is its download.
  BraunigerSimScript script;
  for (std::string line : lines) {
    line.replace(0, 8, "$PBRCTR");
    script.ctr_sentences.push_back(sim::brauniger_sim_sentence(line.substr(1, line.find('*') - 1)));
  }
  BraunigerSim stored(script);
  PortName = stored.port_path();
  ASSERT_EQ(cmd_ctr_download(nullptr, PROTOCOL_BRAUNIGER), 0);
  wait_for_job();
  ASSERT_EQ(AirspaceList.size(), 3u);
  const double thousandth = 1.0 / 60000;
  for (size_t a = 0; a < 3; ++a) {
    const AirspaceRecord& got = AirspaceList[a];
    EXPECT_EQ(got.name, sent[a].name);
    EXPECT_EQ(got.floor_text, sent[a].floor_text);
    EXPECT_EQ(got.warning_distance, 200);
    ASSERT_EQ(got.elements.size(), sent[a].elements.size()) << got.name;
    for (size_t e = 0; e < got.elements.size(); ++e) {
      const AirspaceElement& g = got.elements[e];
      const AirspaceElement& s = sent[a].elements[e];
      EXPECT_EQ(g.kind, s.kind);
      EXPECT_NEAR(g.latitude, s.latitude, thousandth);
      EXPECT_NEAR(g.longitude, s.longitude, thousandth);
      EXPECT_NEAR(g.arc_start_latitude, s.arc_start_latitude, thousandth);
      EXPECT_NEAR(g.arc_end_longitude, s.arc_end_longitude, thousandth);
      EXPECT_EQ(g.radius, s.radius);
      EXPECT_EQ(g.direction, s.direction);
    }
  }
}

}  // namespace
}  // namespace kestrix
