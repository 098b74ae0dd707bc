// A stand-in for the system's libusb-1.0, for end-to-end runs of the
// program: built as libusb-1.0.so.0 and found through the library path, it
// implements the libusb calls the program makes with the simulated Garmin
// USB receiver behind them, whose script file the environment value
// KESTRIX_GARMIN_USB_SIM names. What the host wrote is saved next to it
// (".record") each time the device is closed, so the test reads what the
// program did.
#include <libusb-1.0/libusb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "sim/garmin_usb_sim.h"

struct libusb_device {
  int unused = 0;
};

struct libusb_device_handle {
  std::unique_ptr<kestrix::UsbDevice> device;
};

namespace {

std::mutex mutex;
std::unique_ptr<kestrix::sim::GarminUsbSim> receiver;
std::string script_path;
libusb_device the_device;

constexpr uint8_t kInterruptIn = 0x83;
constexpr uint8_t kBulkIn = 0x81;
constexpr uint8_t kBulkOut = 0x02;

kestrix::sim::GarminUsbSim* sim() {
  std::lock_guard<std::mutex> lock(mutex);
  if (!receiver) {
    const char* path = std::getenv("KESTRIX_GARMIN_USB_SIM");
    if (path == nullptr) return nullptr;
    auto loaded = std::make_unique<kestrix::sim::GarminUsbSim>();
    if (!loaded->load_script(path)) return nullptr;
    script_path = path;
    receiver = std::move(loaded);
  }
  return receiver.get();
}

int transfer(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data, int length,
             int* transferred, unsigned int timeout, bool interrupt) {
  if (handle == nullptr || transferred == nullptr) return LIBUSB_ERROR_INVALID_PARAM;
  kestrix::UsbDevice& device = *handle->device;
  int n = 0;
  if (endpoint == kBulkOut) {
    n = device.bulk_out(data, static_cast<size_t>(length), static_cast<int>(timeout));
  } else if (endpoint == (interrupt ? kInterruptIn : kBulkIn)) {
    n = interrupt
            ? device.interrupt_in(data, static_cast<size_t>(length), static_cast<int>(timeout))
            : device.bulk_in(data, static_cast<size_t>(length), static_cast<int>(timeout));
  } else {
    return LIBUSB_ERROR_INVALID_PARAM;
  }
  *transferred = n > 0 ? n : 0;
  if (n < 0) return LIBUSB_ERROR_PIPE;
  // An empty read is a time-out, as the real library reports one.
  if (n == 0 && endpoint != kBulkOut) return LIBUSB_ERROR_TIMEOUT;
  return 0;
}

}  // namespace

extern "C" {

int libusb_init(libusb_context** context) {
  if (context) *context = nullptr;
  return sim() ? 0 : LIBUSB_ERROR_OTHER;
}

ssize_t libusb_get_device_list(libusb_context*, libusb_device*** list) {
  auto** out = static_cast<libusb_device**>(std::calloc(2, sizeof(libusb_device*)));
  out[0] = &the_device;
  *list = out;
  return 1;
}

void libusb_free_device_list(libusb_device** list, int) {
  std::free(list);
}

int libusb_get_device_descriptor(libusb_device*, libusb_device_descriptor* descriptor) {
  std::memset(descriptor, 0, sizeof *descriptor);
  descriptor->bLength = LIBUSB_DT_DEVICE_SIZE;
  descriptor->idVendor = 0x091e;
  descriptor->idProduct = 0x0003;
  descriptor->bNumConfigurations = 1;
  return 0;
}

int libusb_get_active_config_descriptor(libusb_device*, libusb_config_descriptor** config) {
  auto* endpoints =
      static_cast<libusb_endpoint_descriptor*>(std::calloc(3, sizeof(libusb_endpoint_descriptor)));
  endpoints[0].bEndpointAddress = kBulkIn;
  endpoints[0].bmAttributes = LIBUSB_TRANSFER_TYPE_BULK;
  endpoints[0].wMaxPacketSize = 64;
  endpoints[1].bEndpointAddress = kBulkOut;
  endpoints[1].bmAttributes = LIBUSB_TRANSFER_TYPE_BULK;
  endpoints[1].wMaxPacketSize = 64;
  endpoints[2].bEndpointAddress = kInterruptIn;
  endpoints[2].bmAttributes = LIBUSB_TRANSFER_TYPE_INTERRUPT;
  endpoints[2].wMaxPacketSize = 64;
  auto* setting = static_cast<libusb_interface_descriptor*>(
      std::calloc(1, sizeof(libusb_interface_descriptor)));
  setting->bInterfaceClass = LIBUSB_CLASS_VENDOR_SPEC;
  setting->bNumEndpoints = 3;
  setting->endpoint = endpoints;
  auto* interface = static_cast<libusb_interface*>(std::calloc(1, sizeof(libusb_interface)));
  interface->altsetting = setting;
  interface->num_altsetting = 1;
  auto* made =
      static_cast<libusb_config_descriptor*>(std::calloc(1, sizeof(libusb_config_descriptor)));
  made->bNumInterfaces = 1;
  made->interface = interface;
  *config = made;
  return 0;
}

int libusb_get_config_descriptor(libusb_device* device, uint8_t,
                                 libusb_config_descriptor** config) {
  return libusb_get_active_config_descriptor(device, config);
}

void libusb_free_config_descriptor(libusb_config_descriptor* config) {
  if (config == nullptr) return;
  std::free(const_cast<libusb_endpoint_descriptor*>(config->interface->altsetting->endpoint));
  std::free(const_cast<libusb_interface_descriptor*>(config->interface->altsetting));
  std::free(const_cast<libusb_interface*>(config->interface));
  std::free(config);
}

uint8_t libusb_get_bus_number(libusb_device*) {
  return 1;
}

uint8_t libusb_get_device_address(libusb_device*) {
  return 4;
}

int libusb_open(libusb_device*, libusb_device_handle** handle) {
  kestrix::sim::GarminUsbSim* s = sim();
  if (s == nullptr) return LIBUSB_ERROR_NO_DEVICE;
  auto device = s->open("usb:001:004");
  if (!device) return LIBUSB_ERROR_BUSY;
  *handle = new libusb_device_handle{std::move(device)};
  return 0;
}

void libusb_close(libusb_device_handle* handle) {
  delete handle;
  if (kestrix::sim::GarminUsbSim* s = sim()) s->save_record(script_path + ".record");
}

int libusb_set_auto_detach_kernel_driver(libusb_device_handle*, int) {
  return 0;
}

int libusb_claim_interface(libusb_device_handle*, int) {
  return 0;
}

int libusb_release_interface(libusb_device_handle*, int) {
  return 0;
}

int libusb_interrupt_transfer(libusb_device_handle* handle, unsigned char endpoint,
                              unsigned char* data, int length, int* transferred,
                              unsigned int timeout) {
  return transfer(handle, endpoint, data, length, transferred, timeout, true);
}

int libusb_bulk_transfer(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data,
                         int length, int* transferred, unsigned int timeout) {
  return transfer(handle, endpoint, data, length, transferred, timeout, false);
}

const char* libusb_error_name(int code) {
  return code == 0 ? "LIBUSB_SUCCESS" : "LIBUSB_ERROR";
}

}  // extern "C"
