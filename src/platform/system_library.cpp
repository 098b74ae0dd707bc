#include "platform/system_library.h"

#include <dlfcn.h>

namespace kestrix {

SystemLibrary::SystemLibrary(const char* file, std::string name) : name_(std::move(name)) {
  // Never closed: the library's entry points are used until the program ends.
  handle_ = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) error_ = name_ + " not found";
}

void* SystemLibrary::resolve(const char* symbol) {
  if (handle_ == nullptr) return nullptr;
  void* address = dlsym(handle_, symbol);
  if (address == nullptr && error_.empty()) error_ = name_ + " lacks " + symbol;
  return address;
}

}  // namespace kestrix
