// libcurl, loaded at run time (libcurl.so.4): a machine without it runs every
// feature but the network transfers. The transfers share one loaded copy and
// one set of safety settings: every call has a connect and a total time-out,
// TLS peers are always verified, the reply kept is capped, and no address
// that may carry credentials is ever logged (the library's verbose trace is
// never switched on).
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace kestrix {

// The entry points the transfers use.
struct CurlApi {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_reset) easy_reset = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_escape) easy_escape = nullptr;
  decltype(&curl_free) free = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_global_cleanup) global_cleanup = nullptr;
  decltype(&curl_mime_init) mime_init = nullptr;
  decltype(&curl_mime_addpart) mime_addpart = nullptr;
  decltype(&curl_mime_name) mime_name = nullptr;
  decltype(&curl_mime_data) mime_data = nullptr;
  decltype(&curl_mime_filename) mime_filename = nullptr;
  decltype(&curl_mime_type) mime_type = nullptr;
  decltype(&curl_mime_free) mime_free = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
};

// The library file.
inline constexpr const char* kCurlLibraryFile = "libcurl.so.4";

// Loads the library once and resolves every entry point, in the order of
// CurlApi. nullptr when the library is missing (`missing` is then empty and
// `load_error` holds the loader's text) or an entry point is missing
// (`missing` names it, as "curl_mime_init"). The library stays loaded.
const CurlApi* curl_library_load(std::string& missing, std::string& load_error);

// The box text for a missing entry point: "Could nor get pointer to NAME()".
std::string curl_missing_entry_text(const std::string& name);

// Settings that every transfer takes (named values of the settings file):
// "NetworkConnectTimeout" (s, default 20), "NetworkTimeout" (s, default 120)
// and "NetworkCaFile" (a file of trusted certificate authorities in PEM
// form; empty: the system's).
struct CurlLimits {
  long connect_timeout_seconds = 20;
  long total_timeout_seconds = 120;
  std::string ca_file;
};
CurlLimits curl_limits_from_settings();

// Applies the shared safety settings to a handle: the time-outs, peer and
// host verification, no signals, the CA file, the allowed protocols
// ("https", "ftp,ftps"), and an abort as soon as the program exits.
void curl_apply_limits(const CurlApi& api, CURL* handle, const CurlLimits& limits,
                       const char* protocols);

// A reply kept in memory, at most `capacity` - 1 bytes. A block that does not
// fit is refused, which ends the transfer with a write error.
struct CurlReply {
  explicit CurlReply(size_t capacity) : capacity(capacity) {}
  std::string text;
  size_t capacity;
  bool overflowed = false;
  void clear() {
    text.clear();
    overflowed = false;
  }
};
// The write callback for a CurlReply (its user pointer).
size_t curl_reply_write(char* data, size_t size, size_t count, void* user);

// Runs one transfer (curl_easy_perform). The user interface installs a
// runner that performs it on a worker thread while the window keeps serving
// its events; without one the transfer runs on the calling thread.
using NetworkTransferRunner = std::function<void(const std::function<void()>&)>;
void network_transfer_runner_install(NetworkTransferRunner runner);
CURLcode curl_perform(const CurlApi& api, CURL* handle);

// Owners of a header list and a multipart form.
struct CurlSlistDeleter {
  const CurlApi* api;
  void operator()(curl_slist* list) const { api->slist_free_all(list); }
};
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;
struct CurlMimeDeleter {
  const CurlApi* api;
  void operator()(curl_mime* mime) const { api->mime_free(mime); }
};
using CurlMime = std::unique_ptr<curl_mime, CurlMimeDeleter>;

// The program's name and version as it introduces itself to a service:
// "Kestrix 5.35 (Linux)".
std::string curl_user_agent();

// A text as a form value (application/x-www-form-urlencoded): letters, digits
// and "-._~" stay, a blank becomes '+', every other byte "%XX".
std::string form_url_encode(std::string_view text);
// A text as one segment of a URL path: the same, but a blank is "%20".
std::string url_path_segment_encode(std::string_view text);

}  // namespace kestrix
