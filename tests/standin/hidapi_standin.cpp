// A stand-in for the system's HID library, for end-to-end runs of the
// program: built as libhidapi-hidraw.so.0 and found through the library
// path, it serves the simulated Syride instrument whose state file the
// environment value KESTRIX_SYRIDE_SIM_STATE names. The state (memory and
// the requests received) is written back when the device is closed, so the
// test reads what the program did.
#include <hidapi/hidapi.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "sim/syride_sim.h"

struct hid_device_ {
  std::unique_ptr<kestrix::HidDevice> device;
};

namespace {

std::mutex mutex;
std::unique_ptr<kestrix::sim::SyrideSim> instrument;
std::string state_path;

kestrix::sim::SyrideSim* sim() {
  std::lock_guard<std::mutex> lock(mutex);
  if (!instrument) {
    const char* path = std::getenv("KESTRIX_SYRIDE_SIM_STATE");
    if (path == nullptr) return nullptr;
    auto loaded = std::make_unique<kestrix::sim::SyrideSim>(kestrix::SYRIDE_SYS_NAV);
    if (!loaded->load_state(path)) return nullptr;
    state_path = path;
    instrument = std::move(loaded);
  }
  return instrument.get();
}

wchar_t* wide_copy(const std::string& text) {
  auto* out = static_cast<wchar_t*>(std::calloc(text.size() + 1, sizeof(wchar_t)));
  for (size_t i = 0; out && i < text.size(); ++i) out[i] = static_cast<unsigned char>(text[i]);
  return out;
}

}  // namespace

extern "C" {

int hid_init(void) {
  return sim() ? 0 : -1;
}

int hid_exit(void) {
  return 0;
}

struct hid_device_info* hid_enumerate(unsigned short vendor_id, unsigned short /*product_id*/) {
  kestrix::sim::SyrideSim* s = sim();
  if (!s) return nullptr;
  hid_device_info* first = nullptr;
  hid_device_info** next = &first;
  for (const kestrix::HidDeviceInfo& info : s->enumerate(vendor_id)) {
    auto* item = static_cast<hid_device_info*>(std::calloc(1, sizeof(hid_device_info)));
    item->path = strdup(info.path.c_str());
    item->vendor_id = info.vendor_id;
    item->product_id = info.product_id;
    item->product_string = wide_copy(s->product);
    *next = item;
    next = &item->next;
  }
  return first;
}

void hid_free_enumeration(struct hid_device_info* devices) {
  while (devices) {
    hid_device_info* next = devices->next;
    std::free(devices->path);
    std::free(devices->product_string);
    std::free(devices);
    devices = next;
  }
}

hid_device* hid_open_path(const char* path) {
  kestrix::sim::SyrideSim* s = sim();
  if (!s || !path) return nullptr;
  auto device = s->open(path);
  if (!device) return nullptr;
  return new hid_device_{std::move(device)};
}

int hid_write(hid_device* device, const unsigned char* data, size_t length) {
  return device ? device->device->write(data, length) : -1;
}

int hid_read_timeout(hid_device* device, unsigned char* data, size_t length, int milliseconds) {
  return device ? device->device->read(data, length, milliseconds) : -1;
}

int hid_get_product_string(hid_device* device, wchar_t* text, size_t max_length) {
  if (!device || max_length == 0) return -1;
  const std::string product = device->device->product_string();
  size_t i = 0;
  for (; i + 1 < max_length && i < product.size(); ++i)
    text[i] = static_cast<unsigned char>(product[i]);
  text[i] = 0;
  return 0;
}

void hid_close(hid_device* device) {
  delete device;
  kestrix::sim::SyrideSim* s = sim();
  if (s) s->save_state(state_path);
}

}  // extern "C"
