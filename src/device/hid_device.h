// HID instruments: found by vendor and product id and opened for the job.
// Reports go through a small interface, so tests can put a simulated
// instrument in place of the real one (hid_backend_install).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kestrix {

// An open HID device.
class HidDevice {
 public:
  virtual ~HidDevice() = default;
  // Sends one output report (its report id in byte 0). The bytes sent, or -1.
  virtual int write(const uint8_t* data, size_t size) = 0;
  // Waits up to `timeout_ms` for one input report (its report id in byte 0).
  // The bytes read, 0 when none came in time, -1 when the device failed.
  virtual int read(uint8_t* buffer, size_t size, int timeout_ms) = 0;
  // The device's product string as UTF-8; empty when it has none.
  virtual std::string product_string() = 0;
};

struct HidDeviceInfo {
  std::string path;
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
};

// Finds and opens devices. The default one speaks the system's hidapi
// library (hidraw), loaded when the first HID job runs.
class HidBackend {
 public:
  virtual ~HidBackend() = default;
  // 0 when the library is there, -1 with a readable reason.
  virtual int load(std::string* error) = 0;
  // The present devices of the vendor (every product), in the system's order.
  virtual std::vector<HidDeviceInfo> enumerate(uint16_t vendor_id) = 0;
  virtual std::unique_ptr<HidDevice> open(const std::string& path) = 0;
};

// Installs a backend (nullptr: the hidapi one again). Tests.
void hid_backend_install(HidBackend* backend);
// The installed backend.
HidBackend& hid_backend();

}  // namespace kestrix
