#include "device/usb_device.h"

#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <mutex>

#include "core/debug_buffer.h"
#include "core/messages.h"
#include "device/serial_port.h"
#include "platform/system_library.h"

namespace kestrix {
namespace {

constexpr uint16_t kGarminVendorId = 0x091e;
constexpr const char* kSearchCaption = "Searching for USB device names";

bool same_text_any_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// libusb-1.0 is loaded when the first USB job runs, so that every other
// feature works on a system without it.
struct Libusb {
  bool loaded = false;
  std::string load_error;
  libusb_context* context = nullptr;
  decltype(&libusb_init) init = nullptr;
  decltype(&libusb_get_device_list) get_device_list = nullptr;
  decltype(&libusb_free_device_list) free_device_list = nullptr;
  decltype(&libusb_get_device_descriptor) get_device_descriptor = nullptr;
  decltype(&libusb_get_active_config_descriptor) get_active_config_descriptor = nullptr;
  decltype(&libusb_get_config_descriptor) get_config_descriptor = nullptr;
  decltype(&libusb_free_config_descriptor) free_config_descriptor = nullptr;
  decltype(&libusb_get_bus_number) get_bus_number = nullptr;
  decltype(&libusb_get_device_address) get_device_address = nullptr;
  decltype(&libusb_open) open = nullptr;
  decltype(&libusb_close) close = nullptr;
  decltype(&libusb_set_auto_detach_kernel_driver) set_auto_detach_kernel_driver = nullptr;
  decltype(&libusb_claim_interface) claim_interface = nullptr;
  decltype(&libusb_release_interface) release_interface = nullptr;
  decltype(&libusb_interrupt_transfer) interrupt_transfer = nullptr;
  decltype(&libusb_bulk_transfer) bulk_transfer = nullptr;
  decltype(&libusb_error_name) error_name = nullptr;
};

Libusb& libusb() {
  static Libusb library;
  static std::once_flag once;
  std::call_once(once, [] {
    static SystemLibrary system("libusb-1.0.so.0", "libusb-1.0");
    auto bind = [](auto& slot, const char* name) { system.bind(slot, name); };
    bind(library.init, "libusb_init");
    bind(library.get_device_list, "libusb_get_device_list");
    bind(library.free_device_list, "libusb_free_device_list");
    bind(library.get_device_descriptor, "libusb_get_device_descriptor");
    bind(library.get_active_config_descriptor, "libusb_get_active_config_descriptor");
    bind(library.get_config_descriptor, "libusb_get_config_descriptor");
    bind(library.free_config_descriptor, "libusb_free_config_descriptor");
    bind(library.get_bus_number, "libusb_get_bus_number");
    bind(library.get_device_address, "libusb_get_device_address");
    bind(library.open, "libusb_open");
    bind(library.close, "libusb_close");
    bind(library.set_auto_detach_kernel_driver, "libusb_set_auto_detach_kernel_driver");
    bind(library.claim_interface, "libusb_claim_interface");
    bind(library.release_interface, "libusb_release_interface");
    bind(library.interrupt_transfer, "libusb_interrupt_transfer");
    bind(library.bulk_transfer, "libusb_bulk_transfer");
    bind(library.error_name, "libusb_error_name");
    if (!system.complete()) {
      library.load_error = system.error();
      return;
    }
    int status = library.init(&library.context);
    if (status != 0) {
      library.load_error = std::string("USB start failed: ") + library.error_name(status);
      return;
    }
    library.loaded = true;
  });
  return library;
}

// The receiver's interface: vendor specific, with an interrupt-in, a bulk-in
// and a bulk-out endpoint.
struct InterfaceChoice {
  int number = -1;
  uint8_t interrupt_in = 0;
  uint8_t bulk_in = 0;
  uint8_t bulk_out = 0;
  size_t bulk_in_packet = 64;
  size_t interrupt_packet = 64;
  size_t bulk_out_packet = 64;
};

InterfaceChoice choose_interface(Libusb& usb, libusb_device* device) {
  InterfaceChoice choice;
  libusb_config_descriptor* config = nullptr;
  if (usb.get_active_config_descriptor(device, &config) != 0 &&
      usb.get_config_descriptor(device, 0, &config) != 0) {
    return choice;
  }
  for (int i = 0; i < config->bNumInterfaces && choice.number < 0; ++i) {
    const libusb_interface& interface = config->interface[i];
    for (int a = 0; a < interface.num_altsetting && choice.number < 0; ++a) {
      const libusb_interface_descriptor& setting = interface.altsetting[a];
      if (setting.bInterfaceClass != LIBUSB_CLASS_VENDOR_SPEC) continue;
      InterfaceChoice candidate;
      for (int e = 0; e < setting.bNumEndpoints; ++e) {
        const libusb_endpoint_descriptor& endpoint = setting.endpoint[e];
        bool in = (endpoint.bEndpointAddress & LIBUSB_ENDPOINT_IN) != 0;
        int type = endpoint.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK;
        if (type == LIBUSB_TRANSFER_TYPE_INTERRUPT && in) {
          candidate.interrupt_in = endpoint.bEndpointAddress;
          candidate.interrupt_packet = endpoint.wMaxPacketSize & 0x7FF;
        } else if (type == LIBUSB_TRANSFER_TYPE_BULK && in) {
          candidate.bulk_in = endpoint.bEndpointAddress;
          candidate.bulk_in_packet = endpoint.wMaxPacketSize;
        } else if (type == LIBUSB_TRANSFER_TYPE_BULK) {
          candidate.bulk_out = endpoint.bEndpointAddress;
          candidate.bulk_out_packet = endpoint.wMaxPacketSize & 0x7FF;
        }
      }
      if (candidate.interrupt_in && candidate.bulk_in && candidate.bulk_out) {
        candidate.number = setting.bInterfaceNumber;
        choice = candidate;
      }
    }
  }
  usb.free_config_descriptor(config);
  return choice;
}

std::string device_path(Libusb& usb, libusb_device* device) {
  char path[32];
  std::snprintf(path, sizeof path, "usb:%03u:%03u", usb.get_bus_number(device),
                usb.get_device_address(device));
  return path;
}

class LibusbDevice : public UsbDevice {
 public:
  LibusbDevice(libusb_device_handle* handle, InterfaceChoice choice)
      : handle_(handle), choice_(choice) {}
  ~LibusbDevice() override {
    Libusb& usb = libusb();
    usb.release_interface(handle_, choice_.number);
    usb.close(handle_);
  }
  int interrupt_in(uint8_t* buffer, size_t size, int timeout_ms) override {
    return transfer(true, choice_.interrupt_in, buffer, size, timeout_ms);
  }
  int bulk_in(uint8_t* buffer, size_t size, int timeout_ms) override {
    return transfer(false, choice_.bulk_in, buffer, size, timeout_ms);
  }
  int bulk_out(const uint8_t* data, size_t size, int timeout_ms) override {
    int moved = transfer(false, choice_.bulk_out, const_cast<uint8_t*>(data), size, timeout_ms);
    // A short write is a failed write.
    return moved == static_cast<int>(size) ? moved : -1;
  }
  size_t max_packet_size() const override { return choice_.bulk_in_packet; }
  size_t interrupt_packet_size() const override { return choice_.interrupt_packet; }
  size_t bulk_out_packet_size() const override { return choice_.bulk_out_packet; }

 private:
  int transfer(bool interrupt, uint8_t endpoint, uint8_t* data, size_t size, int timeout_ms) {
    Libusb& usb = libusb();
    int moved = 0;
    int status = interrupt ? usb.interrupt_transfer(handle_, endpoint, data, static_cast<int>(size),
                                                    &moved, timeout_ms)
                           : usb.bulk_transfer(handle_, endpoint, data, static_cast<int>(size),
                                               &moved, timeout_ms);
    if (status == 0 || status == LIBUSB_ERROR_TIMEOUT) return moved;
    return -1;
  }
  libusb_device_handle* handle_;
  InterfaceChoice choice_;
};

class LibusbBackend : public UsbBackend {
 public:
  int find(std::string_view class_guid, std::vector<std::string>& paths,
           std::string* error) override {
    // Only the receiver's class is known here; any other class has no device.
    if (!same_text_any_case(class_guid, kGarminUsbClassGuid)) return 0;
    Libusb& usb = libusb();
    if (!usb.loaded) {
      if (error) *error = usb.load_error;
      return -1;
    }
    libusb_device** list = nullptr;
    ssize_t count = usb.get_device_list(usb.context, &list);
    if (count < 0) {
      if (error) *error = usb.error_name(static_cast<int>(count));
      return -1;
    }
    for (ssize_t i = 0; i < count; ++i) {
      libusb_device_descriptor descriptor{};
      if (usb.get_device_descriptor(list[i], &descriptor) != 0) continue;
      if (descriptor.idVendor != kGarminVendorId) continue;
      if (choose_interface(usb, list[i]).number < 0) continue;
      paths.push_back(device_path(usb, list[i]));
    }
    usb.free_device_list(list, 1);
    return static_cast<int>(paths.size());
  }

  std::unique_ptr<UsbDevice> open(const std::string& path) override {
    Libusb& usb = libusb();
    if (!usb.loaded) return nullptr;
    libusb_device** list = nullptr;
    ssize_t count = usb.get_device_list(usb.context, &list);
    if (count < 0) return nullptr;
    std::unique_ptr<UsbDevice> opened;
    for (ssize_t i = 0; i < count && !opened; ++i) {
      if (device_path(usb, list[i]) != path) continue;
      InterfaceChoice choice = choose_interface(usb, list[i]);
      libusb_device_handle* handle = nullptr;
      if (choice.number < 0 || usb.open(list[i], &handle) != 0) break;
      // The kernel's own driver for the receiver may hold it.
      usb.set_auto_detach_kernel_driver(handle, 1);
      // Claimed for this process alone.
      if (usb.claim_interface(handle, choice.number) != 0) {
        usb.close(handle);
        break;
      }
      opened = std::make_unique<LibusbDevice>(handle, choice);
    }
    usb.free_device_list(list, 1);
    return opened;
  }
};

std::mutex backend_mutex;
UsbBackend* installed_backend = nullptr;

UsbBackend& backend() {
  static LibusbBackend real;
  std::lock_guard<std::mutex> lock(backend_mutex);
  return installed_backend ? *installed_backend : real;
}

}  // namespace

void usb_backend_install(UsbBackend* new_backend) {
  std::lock_guard<std::mutex> lock(backend_mutex);
  installed_backend = new_backend;
}

int usb_device_paths_find(void* owner_window, std::string_view class_guid,
                          std::vector<std::string>& paths) {
  std::vector<std::string> found;
  std::string error;
  int count = backend().find(class_guid, found, &error);
  if (count < 0) {
    msg_error(owner_window, error, kSearchCaption);
    return -1;
  }
  if (found.empty()) {
    msg_error(owner_window, "No device interface GUID match", kSearchCaption);
    return -1;
  }
  paths = std::move(found);
  return static_cast<int>(paths.size());
}

int usb_device_open(GpsJob& job, std::string_view class_guid) {
  int attempts = serial_port_open_attempts();
  for (int left = attempts; left >= 1; --left) {
    std::string status = kConnectingToGps;
    status.replace(status.find('%'), 1, std::to_string(left));
    gps_job_show_status(job, status);
    if (job.abort_requested) {
      gps_job_show_status(job, kTransferAborted);
      return -1;
    }
    job.usb_paths.clear();
    if (usb_device_paths_find(job.owner_window, class_guid, job.usb_paths) <= 0) return -1;
    for (const std::string& path : job.usb_paths) {
      debug_buffer_append_text("USB device name:\r\n");
      debug_buffer_append_text(path.c_str());
      debug_buffer_append_text("\r\n");
      std::unique_ptr<UsbDevice> device = backend().open(path);
      if (device) {
        job.usb_paths.clear();
        job.usb_device = std::move(device);
        gps_job_pause(job, 100);
        return 0;
      }
    }
    job.usb_paths.clear();
    gps_job_pause(job, 1000);
  }
  msg_error(job.owner_window, "Could not open USB port", "Connecting to GPS");
  return -1;
}

}  // namespace kestrix
