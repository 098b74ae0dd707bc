// Choosing the port: the typed port and the automatic switch, as a state
// machine over ticks and through the real listing code on a fake sysfs tree.
#include "commands/com_port_commands.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/program_state.h"
#include "core/settings.h"
#include "platform/serial_ports.h"
#include "support/settings_env.h"

namespace kestrix {
namespace {

namespace fs = std::filesystem;
using Ports = std::vector<std::string>;

TEST(TypedComPort, NumbersPathsAndErrors) {
  Ports ports;
  for (int i = 0; i < 13; ++i) ports.push_back("/dev/ttyUSB" + std::to_string(i));
  struct Case {
    std::string text;
    std::string port;
    std::string error;
  };
  const Case cases[] = {
      {"12", "/dev/ttyUSB11", ""},
      {"1", "/dev/ttyUSB0", ""},
      {"007", "/dev/ttyUSB6", ""},
      {"14", "COM14", ""},  // not listed now: found when it is opened
      {"50", "COM50", ""},
      {"0", "", "User port out of range (1-50)"},
      {"51", "", "User port out of range (1-50)"},
      {"99999999999999999999", "", "User port out of range (1-50)"},
      {"-3", "", "User port input error"},
      {"12a", "", "User port input error"},
      {"COM3", "", "User port input error"},
      {"/dev/serial/by-id/usb-Some_Cable-if00-port0", "/dev/serial/by-id/usb-Some_Cable-if00-port0",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TypedComPort typed = com_port_from_typed(c.text, ports);
    EXPECT_EQ(typed.port_name, c.port);
    EXPECT_EQ(typed.error, c.error);
  }
}

// One tick of the table: whether the switch may act, the system's list,
// and the port it switches to ("" for none).
struct Tick {
  bool may_switch;
  Ports list;
  std::string chosen;
};

void run_ticks(const std::vector<Tick>& ticks) {
  ComPortAutoSwitchState state;
  int index = 0;
  for (const Tick& tick : ticks) {
    SCOPED_TRACE("tick " + std::to_string(index++));
    bool read = false;
    EXPECT_EQ(com_port_auto_switch_step(state, tick.may_switch,
                                        [&] {
                                          read = true;
                                          return tick.list;
                                        }),
              tick.chosen);
    // A tick that may not act does not even look at the list.
    EXPECT_EQ(read, tick.may_switch);
  }
}

TEST(ComPortAutoSwitch, Ticks) {
  const std::string a = "/dev/ttyS0", b = "/dev/ttyS2", c = "/dev/ttyUSB0", d = "/dev/ttyUSB1";
  struct Story {
    const char* name;
    std::vector<Tick> ticks;
  };
  const Story stories[] = {
      {"the first tick only keeps the list", {{true, {a, b}, ""}, {true, {a, b}, ""}}},
      {"a new port is taken wherever it stands in the list",
       {{true, {a, b}, ""}, {true, {b, a, c}, c}, {true, {b, a, c}, ""}}},
      {"from no port at all the last of the list is taken",
       {{true, {}, ""}, {true, {}, ""}, {true, {a, c}, c}}},
      {"a port pulled out and plugged in again is new",
       {{true, {a, c}, ""}, {true, {a}, ""}, {true, {a, c}, c}}},
      {"all ports gone, then one back", {{true, {a, c}, ""}, {true, {}, ""}, {true, {a}, a}}},
      {"two new ports: the first of the new list", {{true, {a}, ""}, {true, {a, d, c}, d}}},
      {"busy or unsaved ticks do nothing, not even the first",
       {{false, {a}, ""}, {true, {a}, ""}, {false, {a, c}, ""}, {true, {a, c, d}, c}}},
      // A port plugged in during a download is taken at the first tick after
      // it: the kept list is the one read before the download.
      {"plugged in during a download",
       {{true, {a}, ""},
        {false, {a, c}, ""},
        {false, {a, c}, ""},
        {true, {a, c}, c},
        {true, {a, c}, ""}}},
  };
  for (const Story& story : stories) {
    SCOPED_TRACE(story.name);
    run_ticks(story.ticks);
  }
}

class ComPortAutoSwitchProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    program_state_reset();
    com_port_auto_switch_state() = {};
    AutoSetPort = 1;
    PortName = "/dev/ttyS1";
  }
  void TearDown() override {
    com_port_auto_switch_state() = {};
    AutoSetPort = 0;
    program_state_reset();
  }
};

TEST_F(ComPortAutoSwitchProgram, FlagsThatHoldTheSwitch) {
  EXPECT_TRUE(com_port_auto_switch_allowed());
  AutoSetPort = 0;
  EXPECT_FALSE(com_port_auto_switch_allowed());
  AutoSetPort = 1;
  GpsDriverBusy = true;
  EXPECT_FALSE(com_port_auto_switch_allowed());
  GpsDriverBusy = false;
  CurrentTrack.resize(3);
  TrackSaved = 0;
  EXPECT_FALSE(com_port_auto_switch_allowed());
  TrackSaved = 1;
  EXPECT_TRUE(com_port_auto_switch_allowed());
}

TEST_F(ComPortAutoSwitchProgram, FakeSysfsTreeThroughTheListing) {
  testing::ScopedTempFolder sys;
  fs::create_directories(sys.path() + "/devices/x");
  auto add = [&](const std::string& name, bool device, const char* type) {
    fs::create_directories(sys.path() + "/" + name);
    if (device) fs::create_symlink(sys.path() + "/devices/x", sys.path() + "/" + name + "/device");
    if (type) testing::write_whole_file(sys.path() + "/" + name + "/type", type);
  };
  add("ttyS0", true, "0\n");  // no UART
  add("tty1", false, nullptr);
  auto list = [&] { return serial_port_list(sys.path(), "/dev"); };
  ComPortAutoSwitchState& state = com_port_auto_switch_state();
  EXPECT_EQ(com_port_auto_switch_step(state, true, list), "");
  EXPECT_TRUE(state.kept.empty());
  add("ttyUSB0", true, nullptr);  // the cable is plugged in
  EXPECT_EQ(com_port_auto_switch_step(state, true, list), "/dev/ttyUSB0");
  EXPECT_EQ(com_port_auto_switch_step(state, true, list), "");
}

}  // namespace
}  // namespace kestrix
