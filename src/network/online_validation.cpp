/*
 * Posts an IGC file to the validation service and judges the JSON reply. online_validation_post
 * loads libcurl, builds a three-part form, performs the transfer and hands back either the reply
 * or an error text. online_validation_check_reply turns such a reply into a verdict and a message.
 * The two share no state, so the caller carries the reply from one to the other.
 */
#include "network/online_validation.h"

#include <memory>

#include "core/encoding.h"
#include "core/json.h"
#include "core/messages.h"
#include "core/settings.h"
#include "network/curl_library.h"

namespace kestrix {

namespace {

constexpr const char* kNotJson = "Response does not conform to the JSON format";

}  // namespace

std::string online_validation_url() {
  std::string address = settings_text("OnlineValidationAddress", kOnlineValidationDefaultAddress);
  while (!address.empty() && address.back() == '/') address.pop_back();
  return address + "/api/vali/json";
}

int online_validation_check_reply(std::string_view reply, std::string& message) {
  std::string text(reply);
  char* t = text.data();
  size_t position = 0;
  std::string result;
  std::string status;
  // The longest text built below has 10 + 200 + 12 + 200 = 422 characters, which fits in the 500
  // kept.
  auto verdict = [&](std::string text_out, int passed) {
    message = std::string(utf8_prefix_characters(text_out, kOnlineValidationMessageChars));
    return passed;
  };
  if (json_skip_blanks(t, position) != '{') return verdict(kNotJson, 0);
  for (;;) {
    const std::optional<std::string_view> key = json_read_string(t, position, 1);
    if (!key) return verdict(kNotJson, 0);
    const std::string name(*key);
    if (json_skip_blanks(t, position) != ':') return verdict(kNotJson, 0);
    // These three must be strings, or the reply counts as malformed; msg is read but its text is
    // not used. Members with other names are skipped whatever they hold. When a name comes twice,
    // the later value counts.
    if (name == "result" || name == "status" || name == "msg") {
      const std::optional<std::string_view> value = json_read_string(t, position, 1);
      if (!value) return verdict(kNotJson, 0);
      if (name == "result") result = *value;
      if (name == "status") status = *value;
    } else if (json_skip_value(t, position) == 0) {
      return verdict(kNotJson, 0);
    }
    const char next = json_skip_blanks(t, position);
    if (next == ',') continue;
    if (next != '}') return verdict(kNotJson, 0);
    break;
  }
  // The service's words are shown as they are, but never at any length.
  result = std::string(utf8_prefix_characters(result, 200));
  status = std::string(utf8_prefix_characters(status, 200));
  // Both values must match. A member that was absent is an empty string here, so it fails one of
  // these two tests.
  if (result != "PASSED") return verdict("Result is " + result + ", status is " + status, 0);
  if (status != "IGC_PASSED") return verdict("Result is PASSED, but status is " + status, 0);
  return verdict("Response is IGC_PASSED", 1);
}

std::string online_validation_file_name(std::string_view name) {
  std::string out = utf8_to_latin1(name);
  // One byte replaces one byte, so the length stays: my "day".igc becomes my ?day?.igc. The name
  // stands in quotes on a header line of its form part, where a quote or a line break has a
  // meaning of its own.
  for (char& c : out)
    if (c == '"' || c == '\r' || c == '\n' || (static_cast<unsigned char>(c) < 0x20)) c = '?';
  return out;
}

const CurlApi* online_validation_load_curl(void* owner) {
  std::string missing;
  std::string load_error;
  const CurlApi* api = curl_library_load(missing, load_error);
  if (api == nullptr) {
    msg_error(owner,
              missing.empty() ? std::string("Could not load ") + kCurlLibraryFile
                              : curl_missing_entry_text(missing),
              "Load curl DLL");
  }
  return api;
}

int online_validation_post(void* owner, std::string_view bytes, std::string_view file_name,
                           std::string& reply, std::string& error) {
  const CurlApi* api = online_validation_load_curl(owner);
  if (api == nullptr) return -1;
  if (api->global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
    msg_error(owner, "Failed to initialize curl", "Validate IGC log");
    return -1;
  }
  CURL* handle = api->easy_init();
  if (handle == nullptr) {
    api->global_cleanup();
    msg_error(owner, "Failed to initialize curl", "Validate IGC log");
    return -1;
  }
  int result = 0;
  {
    const std::string name = online_validation_file_name(file_name);
    const std::string url = online_validation_url();
    const std::string referer = curl_user_agent();
    CurlReply kept(kOnlineValidationReplyCapacity);
    CurlMime mime(api->mime_init(handle), CurlMimeDeleter{api});
    curl_mimepart* file_part = api->mime_addpart(mime.get());
    api->mime_name(file_part, "igcfile");
    api->mime_data(file_part, bytes.data(), bytes.size());
    api->mime_filename(file_part, name.c_str());
    api->mime_type(file_part, "application/octet-stream");
    curl_mimepart* out_part = api->mime_addpart(mime.get());
    api->mime_name(out_part, "out");
    api->mime_data(out_part, "vali", CURL_ZERO_TERMINATED);
    curl_mimepart* ref_part = api->mime_addpart(mime.get());
    api->mime_name(ref_part, "ref");
    api->mime_data(ref_part, "1", CURL_ZERO_TERMINATED);
    // A header name with nothing after the colon removes that header, so libcurl does not wait for
    // a "100 Continue" before it sends the form.
    CurlSlist headers(api->slist_append(nullptr, "Expect:"), CurlSlistDeleter{api});
    curl_apply_limits(*api, handle, curl_limits_from_settings(), "https");
    api->easy_setopt(handle, CURLOPT_URL, url.c_str());
    api->easy_setopt(handle, CURLOPT_MIMEPOST, mime.get());
    api->easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    api->easy_setopt(handle, CURLOPT_REFERER, referer.c_str());
    api->easy_setopt(handle, CURLOPT_USERAGENT, referer.c_str());
    api->easy_setopt(handle, CURLOPT_WRITEFUNCTION, &curl_reply_write);
    api->easy_setopt(handle, CURLOPT_WRITEDATA, &kept);
    const CURLcode code = curl_perform(*api, handle);
    // A reply too long for `kept` lands here as well, as a write error. `reply` is set on success
    // and `error` on failure; the other one is left as it was.
    if (code != CURLE_OK) {
      error = api->easy_strerror(code);
      result = static_cast<int>(code);
    } else {
      reply = kept.text;
    }
    // The handle goes while the form, the headers and the buffer it points to still exist; the end
    // of this block then frees them before global_cleanup.
    api->easy_cleanup(handle);
  }
  api->global_cleanup();
  return result;
}

}  // namespace kestrix
