// A system library loaded at run time (dlopen), so that a machine without it
// still runs every feature that does not need it. Entry points are resolved
// one by one into typed slots; the first one missing names itself.
#pragma once

#include <string>
#include <type_traits>

namespace kestrix {

class SystemLibrary {
 public:
  // Opens `file` ("libusb-1.0.so.0"); `name` is how the texts call it.
  SystemLibrary(const char* file, std::string name);
  SystemLibrary(const SystemLibrary&) = delete;
  SystemLibrary& operator=(const SystemLibrary&) = delete;

  // Resolves `symbol` into `slot`; a missing one leaves the library unusable.
  template <typename Function>
  void bind(Function& slot, const char* symbol) {
    static_assert(std::is_pointer_v<Function>);
    slot = reinterpret_cast<Function>(resolve(symbol));
  }

  // True when the library and every entry point asked for so far are there.
  bool complete() const { return handle_ != nullptr && error_.empty(); }
  // "<name> not found", "<name> lacks <symbol>", or empty.
  const std::string& error() const { return error_; }

 private:
  void* resolve(const char* symbol);
  void* handle_ = nullptr;
  std::string name_;
  std::string error_;
};

}  // namespace kestrix
