#include "device/hid_device.h"

#include <hidapi/hidapi.h>

#include <mutex>

#include "core/encoding.h"
#include "platform/system_library.h"

namespace kestrix {
namespace {

// The library is loaded at run time, so that every other feature works on a
// system without it.
struct Hidapi {
  bool loaded = false;
  std::string load_error;
  decltype(&hid_init) init = nullptr;
  decltype(&hid_enumerate) enumerate = nullptr;
  decltype(&hid_free_enumeration) free_enumeration = nullptr;
  decltype(&hid_open_path) open_path = nullptr;
  decltype(&hid_close) close = nullptr;
  decltype(&hid_write) write = nullptr;
  decltype(&hid_read_timeout) read_timeout = nullptr;
  decltype(&hid_get_product_string) get_product_string = nullptr;
};

Hidapi& hidapi() {
  static Hidapi library;
  static std::once_flag once;
  std::call_once(once, [] {
    static SystemLibrary system("libhidapi-hidraw.so.0", "libhidapi-hidraw");
    system.bind(library.init, "hid_init");
    system.bind(library.enumerate, "hid_enumerate");
    system.bind(library.free_enumeration, "hid_free_enumeration");
    system.bind(library.open_path, "hid_open_path");
    system.bind(library.close, "hid_close");
    system.bind(library.write, "hid_write");
    system.bind(library.read_timeout, "hid_read_timeout");
    system.bind(library.get_product_string, "hid_get_product_string");
    if (!system.complete()) {
      library.load_error = system.error();
    } else if (library.init() != 0) {
      library.load_error = "HID start failed";
    } else {
      library.loaded = true;
    }
  });
  return library;
}

std::string wide_to_utf8(const wchar_t* text) {
  std::u16string units;
  for (; text != nullptr && *text != 0; ++text) {
    const auto code = static_cast<uint32_t>(*text);
    if (code >= 0x10000 && code <= 0x10FFFF) {
      units.push_back(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
    } else if (code < 0x10000) {
      units.push_back(static_cast<char16_t>(code));
    } else {
      units.push_back(u'\uFFFD');
    }
  }
  return utf16_to_utf8(units);
}

class HidapiDevice : public HidDevice {
 public:
  explicit HidapiDevice(hid_device* handle) : handle_(handle) {}
  ~HidapiDevice() override { hidapi().close(handle_); }
  int write(const uint8_t* data, size_t size) override {
    const int sent = hidapi().write(handle_, data, size);
    // A short write is a failed write.
    return sent == static_cast<int>(size) ? sent : -1;
  }
  int read(uint8_t* buffer, size_t size, int timeout_ms) override {
    return hidapi().read_timeout(handle_, buffer, size, timeout_ms);
  }
  std::string product_string() override {
    wchar_t text[80] = {};
    if (hidapi().get_product_string(handle_, text, 79) != 0) return {};
    return wide_to_utf8(text);
  }

 private:
  hid_device* handle_;
};

class HidapiBackend : public HidBackend {
 public:
  int load(std::string* error) override {
    Hidapi& library = hidapi();
    if (!library.loaded && error) *error = library.load_error;
    return library.loaded ? 0 : -1;
  }
  std::vector<HidDeviceInfo> enumerate(uint16_t vendor_id) override {
    std::vector<HidDeviceInfo> found;
    Hidapi& library = hidapi();
    if (!library.loaded) return found;
    hid_device_info* list = library.enumerate(vendor_id, 0);
    for (hid_device_info* item = list; item != nullptr; item = item->next) {
      if (item->path == nullptr) continue;
      found.push_back(HidDeviceInfo{item->path, item->vendor_id, item->product_id});
    }
    library.free_enumeration(list);
    return found;
  }
  std::unique_ptr<HidDevice> open(const std::string& path) override {
    Hidapi& library = hidapi();
    if (!library.loaded) return nullptr;
    hid_device* handle = library.open_path(path.c_str());
    if (handle == nullptr) return nullptr;
    return std::make_unique<HidapiDevice>(handle);
  }
};

std::mutex backend_mutex;
HidBackend* installed_backend = nullptr;

}  // namespace

void hid_backend_install(HidBackend* backend) {
  std::lock_guard<std::mutex> lock(backend_mutex);
  installed_backend = backend;
}

HidBackend& hid_backend() {
  static HidapiBackend real;
  std::lock_guard<std::mutex> lock(backend_mutex);
  return installed_backend ? *installed_backend : real;
}

}  // namespace kestrix
