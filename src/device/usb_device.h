// The USB receiver: found by its device class and opened for the job. The
// transfers go through a small interface, so tests can put a simulated
// receiver in place of the real one (usb_backend_install).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "device/job_runner.h"

namespace kestrix {

// An open USB device, claimed for this process.
class UsbDevice {
 public:
  virtual ~UsbDevice() = default;
  // Each returns the bytes moved (>= 0; 0 when nothing came in time) or -1
  // when the transfer failed.
  virtual int interrupt_in(uint8_t* buffer, size_t size, int timeout_ms) = 0;
  virtual int bulk_in(uint8_t* buffer, size_t size, int timeout_ms) = 0;
  virtual int bulk_out(const uint8_t* data, size_t size, int timeout_ms) = 0;
  // The bulk-in endpoint's largest packet.
  virtual size_t max_packet_size() const = 0;
  // The interrupt-in and bulk-out endpoints' largest packets.
  virtual size_t interrupt_packet_size() const { return 64; }
  virtual size_t bulk_out_packet_size() const { return max_packet_size(); }
};

// Finds and opens devices. The default one speaks libusb-1.0.
class UsbBackend {
 public:
  virtual ~UsbBackend() = default;
  // Paths of the present devices of the class; 0 or more, or -1 with
  // `error` set to a readable reason when the search itself failed.
  virtual int find(std::string_view class_guid, std::vector<std::string>& paths,
                   std::string* error) = 0;
  virtual std::unique_ptr<UsbDevice> open(const std::string& path) = 0;
};

// Installs a backend (nullptr: the libusb one again). Tests.
void usb_backend_install(UsbBackend* backend);

// The receiver's device class, as its driver names it.
inline constexpr const char* kGarminUsbClassGuid = "{A12A4C5A-E1A3-4151-9927-7F724CA5DC92}";

// Opens the first present device of the class with the open attempts of the
// serial port. 0 with job.usb_device open; -1 after a message.
int usb_device_open(GpsJob& job, std::string_view class_guid);

// Fills `paths` with the device paths of the class; returns their number,
// or -1 after a message ("No device interface GUID match" when none is present).
int usb_device_paths_find(void* owner_window, std::string_view class_guid,
                          std::vector<std::string>& paths);

}  // namespace kestrix
