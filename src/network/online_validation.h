// The online IGC validation: the file goes to a validation service in one
// multipart POST, and the service's JSON reply says whether its security
// record holds. The service's address is the named value
// "OnlineValidationAddress" of the settings file (HTTPS).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "network/curl_library.h"

namespace kestrix {

inline constexpr const char* kOnlineValidationDefaultAddress = "https://igc-validation.example";
// The reply kept, with its terminator: a longer reply is refused.
inline constexpr size_t kOnlineValidationReplyCapacity = 16384;
inline constexpr size_t kOnlineValidationMessageChars = 500;

// The service's page: "<address>/api/vali/json".
std::string online_validation_url();

// The verdict of a reply: 1 with "Response is IGC_PASSED", or 0 with
// "Result is %s, status is %s", "Result is PASSED, but status is %s" or
// "Response does not conform to the JSON format". The message is cut to 500
// characters.
int online_validation_check_reply(std::string_view reply, std::string& message);

// The file's name as it is sent: what cannot be written in the Windows-1252
// code page, and '"', CR and LF, become '?'.
std::string online_validation_file_name(std::string_view name);

// Loads libcurl: the library, or nullptr after "Could not load
// libcurl.so.4" or "Could nor get pointer to NAME()" (caption "Load curl DLL").
const CurlApi* online_validation_load_curl(void* owner);

// The request, with the file's bytes and its name. 0 with the reply, or the
// libcurl error code (> 0) with its text in `error`; -1 when the library
// could not be loaded (its box was shown).
int online_validation_post(void* owner, std::string_view bytes, std::string_view file_name,
                           std::string& reply, std::string& error);

}  // namespace kestrix
