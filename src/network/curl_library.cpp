#include "network/curl_library.h"

#include <mutex>

#include "core/number_format.h"
#include "core/program_version.h"
#include "core/settings.h"
#include "core/ui_bridge.h"
#include "platform/system_library.h"

namespace kestrix {

namespace {

struct LoadedCurl {
  CurlApi api;
  std::string missing;
  bool complete = false;
  std::string load_error;
};

template <typename Function>
bool bind_entry(SystemLibrary& library, Function& slot, const char* symbol, std::string& missing) {
  library.bind(slot, symbol);
  if (slot != nullptr) return true;
  missing = symbol;
  return false;
}

LoadedCurl load_once() {
  LoadedCurl loaded;
  static SystemLibrary library(kCurlLibraryFile, kCurlLibraryFile);
  if (!library.complete()) {
    loaded.load_error = library.error();
    return loaded;
  }
  CurlApi& a = loaded.api;
  std::string& m = loaded.missing;
  loaded.complete = bind_entry(library, a.global_init, "curl_global_init", m) &&
                    bind_entry(library, a.easy_init, "curl_easy_init", m) &&
                    bind_entry(library, a.easy_reset, "curl_easy_reset", m) &&
                    bind_entry(library, a.easy_setopt, "curl_easy_setopt", m) &&
                    bind_entry(library, a.easy_perform, "curl_easy_perform", m) &&
                    bind_entry(library, a.easy_getinfo, "curl_easy_getinfo", m) &&
                    bind_entry(library, a.easy_escape, "curl_easy_escape", m) &&
                    bind_entry(library, a.free, "curl_free", m) &&
                    bind_entry(library, a.easy_cleanup, "curl_easy_cleanup", m) &&
                    bind_entry(library, a.global_cleanup, "curl_global_cleanup", m) &&
                    bind_entry(library, a.mime_init, "curl_mime_init", m) &&
                    bind_entry(library, a.mime_addpart, "curl_mime_addpart", m) &&
                    bind_entry(library, a.mime_name, "curl_mime_name", m) &&
                    bind_entry(library, a.mime_data, "curl_mime_data", m) &&
                    bind_entry(library, a.mime_filename, "curl_mime_filename", m) &&
                    bind_entry(library, a.mime_type, "curl_mime_type", m) &&
                    bind_entry(library, a.mime_free, "curl_mime_free", m) &&
                    bind_entry(library, a.easy_strerror, "curl_easy_strerror", m) &&
                    bind_entry(library, a.slist_append, "curl_slist_append", m) &&
                    bind_entry(library, a.slist_free_all, "curl_slist_free_all", m);
  return loaded;
}

int abort_on_exit(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return ui_exiting() ? 1 : 0;
}

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

std::string percent_encode(std::string_view text, bool blank_as_plus) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ' && blank_as_plus) {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

const CurlApi* curl_library_load(std::string& missing, std::string& load_error) {
  static const LoadedCurl loaded = load_once();
  missing = loaded.missing;
  load_error = loaded.load_error;
  return loaded.complete ? &loaded.api : nullptr;
}

std::string curl_missing_entry_text(const std::string& name) {
  return "Could nor get pointer to " + name + "()";
}

CurlLimits curl_limits_from_settings() {
  CurlLimits limits;
  limits.connect_timeout_seconds = settings_dword("NetworkConnectTimeout", 20);
  limits.total_timeout_seconds = settings_dword("NetworkTimeout", 120);
  limits.ca_file = settings_text("NetworkCaFile", "");
  return limits;
}

void curl_apply_limits(const CurlApi& api, CURL* handle, const CurlLimits& limits,
                       const char* protocols) {
  // A time-out of 0 would mean none at all.
  const long connect = limits.connect_timeout_seconds > 0 ? limits.connect_timeout_seconds : 20;
  const long total = limits.total_timeout_seconds > 0 ? limits.total_timeout_seconds : 120;
  api.easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, connect);
  api.easy_setopt(handle, CURLOPT_TIMEOUT, total);
  api.easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  api.easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  api.easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!limits.ca_file.empty()) api.easy_setopt(handle, CURLOPT_CAINFO, limits.ca_file.c_str());
  api.easy_setopt(handle, CURLOPT_PROTOCOLS_STR, protocols);
  api.easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  api.easy_setopt(handle, CURLOPT_VERBOSE, 0L);
  api.easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &abort_on_exit);
  api.easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
}

size_t curl_reply_write(char* data, size_t size, size_t count, void* user) {
  auto* reply = static_cast<CurlReply*>(user);
  const size_t bytes = size * count;
  if (reply->text.size() + bytes + 1 > reply->capacity) {
    reply->overflowed = true;
    return 0;
  }
  reply->text.append(data, bytes);
  return bytes;
}

namespace {
std::mutex runner_mutex;
NetworkTransferRunner transfer_runner;
}  // namespace

void network_transfer_runner_install(NetworkTransferRunner runner) {
  std::lock_guard<std::mutex> lock(runner_mutex);
  transfer_runner = std::move(runner);
}

CURLcode curl_perform(const CurlApi& api, CURL* handle) {
  NetworkTransferRunner runner;
  {
    std::lock_guard<std::mutex> lock(runner_mutex);
    runner = transfer_runner;
  }
  CURLcode code = CURLE_OK;
  if (runner) {
    runner([&] { code = api.easy_perform(handle); });
  } else {
    code = api.easy_perform(handle);
  }
  return code;
}

std::string curl_user_agent() {
  return format_text("Kestrix %d.%02d (Linux)", ProgramVersion / 100, ProgramVersion % 100);
}

std::string form_url_encode(std::string_view text) {
  return percent_encode(text, true);
}

std::string url_path_segment_encode(std::string_view text) {
  return percent_encode(text, false);
}

}  // namespace kestrix
