#include "platform/serial_ports.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/settings_env.h"

namespace kestrix {
namespace {

namespace fs = std::filesystem;

TEST(SerialPortList, EntriesWithADeviceLinkInNaturalOrder) {
  testing::ScopedTempFolder sys;
  fs::create_directories(sys.path() + "/devices/usb");
  auto add = [&](const std::string& name, bool device) {
    fs::create_directories(sys.path() + "/" + name);
    if (device)
      fs::create_symlink(sys.path() + "/devices/usb", sys.path() + "/" + name + "/device");
  };
  add("ttyUSB10", true);
  add("ttyS1", true);
  add("ttyUSB2", true);
  add("tty0", false);  // a virtual terminal
  add("ttyACM0", true);
  add("ttyS10", true);
  add("ttyS2", true);
  add("ptmx", false);
  // A plain file called "device" is not a link.
  fs::create_directories(sys.path() + "/console");
  testing::write_whole_file(sys.path() + "/console/device", "");
  EXPECT_EQ(serial_port_list(sys.path(), "/dev"),
            (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS10",
                                      "/dev/ttyUSB2", "/dev/ttyUSB10"}));
}

TEST(SerialPortList, NoFolderGivesNoPorts) {
  EXPECT_TRUE(serial_port_list("/nonexistent/sys/class/tty").empty());
}

TEST(NaturalOrder, DigitRunsCompareAsNumbers) {
  std::vector<std::string> names = {
      "ttyS10", "ttyUSB0", "ttyS2",  "ttyACM1", "ttyS0",
      "ttyS02", "ttyACM0", "ttyS1a", "ttyS1",   "ttyS99999999999999999999"};
  std::sort(names.begin(), names.end(), natural_less);
  EXPECT_EQ(names,
            (std::vector<std::string>{"ttyACM0", "ttyACM1", "ttyS0", "ttyS1", "ttyS1a", "ttyS2",
                                      "ttyS02", "ttyS10", "ttyS99999999999999999999", "ttyUSB0"}));
  EXPECT_FALSE(natural_less("ttyS1", "ttyS1"));
}

}  // namespace
}  // namespace kestrix
