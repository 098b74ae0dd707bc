#include "device/usb_device.h"

#include <gtest/gtest.h>

#include <map>

#include "core/debug_buffer.h"
#include "core/program_state.h"
#include "support/ui_recorder.h"

namespace kestrix {
namespace {

using test::UiRecorder;

class FakeDevice : public UsbDevice {
 public:
  int interrupt_in(uint8_t*, size_t, int) override { return 0; }
  int bulk_in(uint8_t*, size_t, int) override { return 0; }
  int bulk_out(const uint8_t*, size_t size, int) override { return static_cast<int>(size); }
  size_t max_packet_size() const override { return 64; }
};

// A bus with receivers that may refuse to open.
class FakeBackend : public UsbBackend {
 public:
  int find(std::string_view guid, std::vector<std::string>& paths, std::string* error) override {
    ++searches;
    if (fail_search) {
      *error = "USB start failed: LIBUSB_ERROR_ACCESS";
      return -1;
    }
    if (guid != kGarminUsbClassGuid) return 0;
    for (auto& [path, opens] : devices) paths.push_back(path);
    return static_cast<int>(paths.size());
  }
  std::unique_ptr<UsbDevice> open(const std::string& path) override {
    opened.push_back(path);
    auto it = devices.find(path);
    if (it == devices.end() || !it->second) return nullptr;
    return std::make_unique<FakeDevice>();
  }
  std::map<std::string, bool> devices;
  std::vector<std::string> opened;
  bool fail_search = false;
  int searches = 0;
};

class UsbDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_state_reset();
    debug_buffer_clear();
    usb_backend_install(&backend);
    CommandLine = std::make_unique<CommandLineSession>();
    CommandLine->open_timeout_s = 2;
  }
  void TearDown() override { usb_backend_install(nullptr); }
  FakeBackend backend;
  UiRecorder ui;
};

TEST_F(UsbDeviceTest, FirstDeviceThatOpensIsUsed) {
  backend.devices = {{"usb:001:004", false}, {"usb:001:007", true}};
  GpsJob job;
  ASSERT_EQ(usb_device_open(job, kGarminUsbClassGuid), 0);
  EXPECT_NE(job.usb_device, nullptr);
  EXPECT_EQ(backend.opened, (std::vector<std::string>{"usb:001:004", "usb:001:007"}));
  EXPECT_TRUE(job.usb_paths.empty());
  EXPECT_EQ(debug_buffer_contents(),
            "USB device name:\r\nusb:001:004\r\nUSB device name:\r\nusb:001:007\r\n");
  EXPECT_EQ(ui.status_lines(), std::vector<std::string>{"Connecting to GPS (2)"});
  EXPECT_TRUE(ui.boxes().empty());
}

TEST_F(UsbDeviceTest, NoDeviceOfTheClassFailsWithoutRetrying) {
  GpsJob job;
  EXPECT_EQ(usb_device_open(job, kGarminUsbClassGuid), -1);
  EXPECT_EQ(backend.searches, 1);
  ASSERT_EQ(ui.boxes().size(), 1u);
  EXPECT_EQ(ui.boxes()[0].text, "No device interface GUID match");
  EXPECT_EQ(ui.boxes()[0].caption, "Searching for USB device names");
}

TEST_F(UsbDeviceTest, SearchFailureIsShownOnce) {
  backend.fail_search = true;
  std::vector<std::string> paths;
  EXPECT_EQ(usb_device_paths_find(nullptr, kGarminUsbClassGuid, paths), -1);
  ASSERT_EQ(ui.boxes().size(), 1u);
  EXPECT_EQ(ui.boxes()[0].text, "USB start failed: LIBUSB_ERROR_ACCESS");
  EXPECT_EQ(ui.boxes()[0].caption, "Searching for USB device names");
}

TEST_F(UsbDeviceTest, DeviceThatNeverOpensUsesUpTheAttempts) {
  backend.devices = {{"usb:002:003", false}};
  GpsJob job;
  EXPECT_EQ(usb_device_open(job, kGarminUsbClassGuid), -1);
  EXPECT_EQ(backend.opened.size(), 2u);
  EXPECT_EQ(ui.status_lines(),
            (std::vector<std::string>{"Connecting to GPS (2)", "Connecting to GPS (1)"}));
  ASSERT_EQ(ui.boxes().size(), 1u);
  EXPECT_EQ(ui.boxes()[0].text, "Could not open USB port");
  EXPECT_EQ(ui.boxes()[0].caption, "Connecting to GPS");
}

TEST_F(UsbDeviceTest, AbortBeforeTheSearch) {
  backend.devices = {{"usb:001:004", true}};
  GpsJob job;
  job.abort_requested = true;
  EXPECT_EQ(usb_device_open(job, kGarminUsbClassGuid), -1);
  EXPECT_EQ(backend.searches, 0);
  EXPECT_EQ(ui.status_lines(),
            (std::vector<std::string>{"Connecting to GPS (2)", "Transfer aborted"}));
  EXPECT_TRUE(ui.boxes().empty());
}

// The real bus: whatever it holds, a class nobody has gives one box and -1,
// without touching libusb's devices.
TEST(UsbDeviceRealBus, UnknownClassHasNoDevice) {
  program_state_reset();
  UiRecorder ui;
  std::vector<std::string> paths;
  EXPECT_EQ(usb_device_paths_find(nullptr, "{00000000-0000-0000-0000-000000000000}", paths), -1);
  ASSERT_EQ(ui.boxes().size(), 1u);
  EXPECT_EQ(ui.boxes()[0].text, "No device interface GUID match");
}

// The receiver's class on this machine's bus: a machine without one (or
// without USB) gets one box and -1, never a crash.
TEST(UsbDeviceRealBus, ReceiverSearchEndsWithOneBoxWhenNoneIsPresent) {
  program_state_reset();
  UiRecorder ui;
  std::vector<std::string> paths;
  int found = usb_device_paths_find(nullptr, kGarminUsbClassGuid, paths);
  if (found > 0) GTEST_SKIP() << "a receiver is plugged in";
  EXPECT_EQ(found, -1);
  ASSERT_EQ(ui.boxes().size(), 1u);
  EXPECT_EQ(ui.boxes()[0].caption, "Searching for USB device names");
}

}  // namespace
}  // namespace kestrix
