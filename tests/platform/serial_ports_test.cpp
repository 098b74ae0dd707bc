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

TEST(SerialPortList, PortsWithoutAUartAndTerminalsWithoutADeviceAreLeftOut) {
  testing::ScopedTempFolder sys;
  fs::create_directories(sys.path() + "/devices/serial");
  auto add = [&](const std::string& name, bool device, const char* type) {
    fs::create_directories(sys.path() + "/" + name);
    if (device)
      fs::create_symlink(sys.path() + "/devices/serial", sys.path() + "/" + name + "/device");
    if (type) testing::write_whole_file(sys.path() + "/" + name + "/type", type);
  };
  add("ttyUSB0", true, nullptr);
  add("ttyS0", true, "0\n");  // listed by the driver, no UART behind it
  add("ttyS1", true, "4\n");  // a 16550A
  add("tty1", false, nullptr);
  EXPECT_EQ(serial_port_list(sys.path(), "/dev"),
            (std::vector<std::string>{"/dev/ttyS1", "/dev/ttyUSB0"}));
}

TEST(SerialPortByIdName, TheLinkThatLeadsToThePort) {
  testing::ScopedTempFolder dev;
  fs::create_directories(dev.path() + "/serial/by-id");
  testing::write_whole_file(dev.path() + "/ttyUSB0", "");
  testing::write_whole_file(dev.path() + "/ttyACM0", "");
  // A stable name far beyond 80 characters is kept whole.
  std::string long_name = "usb-" + std::string(120, 'x') + "-if00-port0";
  fs::create_symlink("../../ttyUSB0", dev.path() + "/serial/by-id/" + long_name);
  fs::create_symlink("../../ttyUSB0", dev.path() + "/serial/by-id/usb-zz-if01");
  EXPECT_EQ(serial_port_by_id_name(dev.path() + "/ttyUSB0", dev.path() + "/serial/by-id"),
            long_name);
  EXPECT_EQ(serial_port_by_id_name(dev.path() + "/ttyACM0", dev.path() + "/serial/by-id"), "");
  EXPECT_EQ(serial_port_by_id_name(dev.path() + "/ttyUSB0", dev.path() + "/none"), "");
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
