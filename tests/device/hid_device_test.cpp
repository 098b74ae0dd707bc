#include "device/hid_device.h"

#include <gtest/gtest.h>

#include "platform/system_library.h"
#include "sim/syride_sim.h"

namespace kestrix {
namespace {

TEST(HidBackend, TheSystemLibraryLoadsAndListsWithoutADevice) {
  HidBackend& real = hid_backend();
  std::string error;
  // The build installs the library (libhidapi-dev brings libhidapi-hidraw0).
  ASSERT_EQ(real.load(&error), 0) << error;
  for (const HidDeviceInfo& info : real.enumerate(0x0483)) {
    EXPECT_EQ(info.vendor_id, 0x0483);
    EXPECT_FALSE(info.path.empty());
  }
  EXPECT_EQ(real.open("/dev/no-such-hid-device"), nullptr);
}

TEST(HidBackend, ATestBackendTakesItsPlaceUntilRemoved) {
  sim::SyrideSim instrument(SYRIDE_SYS_NAV_V3);
  HidBackend& real = hid_backend();
  hid_backend_install(&instrument);
  EXPECT_EQ(&hid_backend(), &instrument);
  hid_backend_install(nullptr);
  EXPECT_EQ(&hid_backend(), &real);
}

TEST(SystemLibrary, AMissingLibraryOrEntryPointIsNamed) {
  SystemLibrary absent("libkestrix-absent.so.9", "libabsent");
  void (*slot)() = nullptr;
  absent.bind(slot, "anything");
  EXPECT_FALSE(absent.complete());
  EXPECT_EQ(absent.error(), "libabsent not found");

  SystemLibrary c("libc.so.6", "libc");
  int (*to_upper)(int) = nullptr;
  c.bind(to_upper, "toupper");
  ASSERT_TRUE(c.complete());
  EXPECT_EQ(to_upper('a'), 'A');
  void (*missing)() = nullptr;
  c.bind(missing, "no_such_entry_point_here");
  EXPECT_EQ(missing, nullptr);
  EXPECT_FALSE(c.complete());
  EXPECT_EQ(c.error(), "libc lacks no_such_entry_point_here");
}

}  // namespace
}  // namespace kestrix
