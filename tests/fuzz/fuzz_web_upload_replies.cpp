// What the web service sends back: redirect addresses and the competition
// page, on any bytes.
#include <cstdint>
#include <string>
#include <string_view>

#include "network/web_upload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  constexpr std::string_view kPrefix = "https://host.test/fl.html?";

  kestrix::WebUploadRedirect redirect;
  const std::string address = std::string(kPrefix) + std::string(text);
  const int parsed = kestrix::web_upload_parse_redirect(address, kPrefix, redirect);
  if (parsed != 0 && parsed != -1) __builtin_trap();
  // An address of another host or page is never taken.
  if (text.substr(0, kPrefix.size()) != kPrefix &&
      kestrix::web_upload_parse_redirect(text, kPrefix, redirect) == 0) {
    __builtin_trap();
  }

  kestrix::WebUploadCompForm form;
  const int found = kestrix::web_upload_parse_comp_form(text, form);
  if (found == 0) {
    if (form.boxes.empty() || form.boxes.size() > 2) __builtin_trap();
    const std::string body = kestrix::web_upload_comp_body(form);
    // The encoded body holds exactly the fields the page offered.
    size_t separators = 0;
    for (char c : body) separators += c == '&' ? 1 : 0;
    if (separators != form.boxes.size()) __builtin_trap();
  } else if (found != -1) {
    __builtin_trap();
  }
  return 0;
}
