// Sending an analysed flight to the Skybook flight-log web service: log in
// with the pilot's account, upload the trip document with the flight's class,
// glider, country and start place, optionally enter the flight in the
// competitions the service offers, and log out.
//
// Every request goes to the page "fl.html" of the service's address, the
// named value "SkybookAddress" of the settings file (HTTPS). The password is
// kept in the desktop keyring when one runs and is otherwise asked each
// time; it never goes into the settings file and is never logged.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/messages.h"
#include "network/curl_library.h"

namespace kestrix {

inline constexpr const char* kWebUploadCaption = "Send track to Skybook";
inline constexpr const char* kWebUploadDefaultAddress = "https://www.skybook.example";
// A user ID, password or model holds at most this many characters.
inline constexpr size_t kWebUploadFieldChars = 39;
// The most bytes of a reply the upload keeps.
inline constexpr size_t kWebUploadReplyCapacity = size_t{1} << 20;

struct WebUploadClass {
  uint32_t number;
  const char* text;
};
// The classes in the combo's order.
std::span<const WebUploadClass> web_upload_classes();

struct WebUploadCountry {
  uint32_t number;
  const char* name;
};
// The 241 countries in the combo's order (alphabetical; the first is empty).
std::span<const WebUploadCountry> web_upload_countries();

enum WebUploadCompsChoice : uint32_t {
  WEB_UPLOAD_COMPS_ALL = 0,
  WEB_UPLOAD_COMPS_NONE = 1,
  WEB_UPLOAD_COMPS_SELECT = 2,
};

// The request values the upload dialog fills.
struct WebUploadRequest {
  std::string user_id;
  std::string password;
  std::string model;
  std::string start;
  uint32_t class_number = 1;
  uint32_t country_number = 0;
  bool tandem = false;
  uint32_t comps_choice = WEB_UPLOAD_COMPS_ALL;
};

// What dialog 1482 "Send track to Skybook" shows and edits: 1483 "&User ID",
// 1484 "&Password" (masked), 1485 "&Model", 1486 "C&lass" (combo index),
// 1487 "&Tandem", 1517 "Co&untry" (combo index), 1516 "C&omps" (index of
// "All", "None", "Select"), 1518 "&Start", 1488 "S&ave parameters".
struct WebUploadFields {
  std::string user_id;
  std::string password;
  std::string model;
  std::string start;
  int class_index = 0;
  int country_index = 0;
  int comps_index = 0;
  bool tandem = false;
  bool save = true;
};

// The dialog for the bridge: the user interface shows it with the fields of
// web_upload_dialog_open and calls web_upload_dialog_send at "&Send" (the
// dialog stays open while it returns -1). The answer is the request after
// Send; nothing after Cancel or closing.
struct WebUploadDialog {
  using Answer = std::optional<WebUploadRequest>;
  WindowHandle owner = nullptr;
  Answer cancelled() const { return std::nullopt; }
};

// Dialog 1489 "Skybook competitions": the check boxes 1490 and 1491 with the
// values of the page's check boxes (one or two), both ticked at first;
// "&Select" answers the tick states, Cancel or closing nothing (the entry is
// then skipped).
struct WebUploadCompsDialog {
  using Answer = std::optional<std::array<bool, 2>>;
  WindowHandle owner = nullptr;
  std::vector<std::string> values;
  Answer cancelled() const { return std::nullopt; }
};

// The status line of the flight statistics dialog.
struct WebUploadStatusNotice {
  std::string text;
};

// The desktop keyring (the user interface answers these; without a keyring
// the load finds nothing and the store fails).
struct SecretLoadRequest {
  using Answer = std::optional<std::string>;
  std::string key;
  Answer cancelled() const { return std::nullopt; }
};
struct SecretStoreRequest {
  using Answer = bool;
  std::string key;
  std::string value;
  Answer cancelled() const { return false; }
};
inline constexpr const char* kWebUploadSecretKey = "SkybookPassword";

// Dialog 1482's opening values: the stored user ID, model, tandem, the
// class and country whose numbers are stored (the first entry when none
// matches), the competitions choice, the password from the keyring (empty
// when there is none) and "S&ave parameters" ticked.
WebUploadFields web_upload_dialog_open();
// "&Send": 0 with the request filled (and, when "S&ave parameters" is ticked,
// the settings set and the password given to the keyring), or -1 after
// "Missing user ID", "Missing password" or "Missing model".
int web_upload_dialog_send(WindowHandle dialog, const WebUploadFields& fields,
                           WebUploadRequest& request);

// The service's address without a trailing '/', and its page prefix
// "<address>/fl.html?".
std::string web_upload_service_address();
std::string web_upload_page_prefix(std::string_view address);

// The values of a redirect address; -1 where a key is missing.
struct WebUploadRedirect {
  int32_t l = -1;
  int32_t user_id = -1;
  int32_t a = -1;
  int32_t trip_id = -1;
  int32_t enter_comps = -1;
};
// 0, or -1 when the address does not start with `page_prefix` (another host
// is refused too) or its query is malformed.
int web_upload_parse_redirect(std::string_view address, std::string_view page_prefix,
                              WebUploadRedirect& out);

// The competition form of the service's page.
struct WebUploadCompForm {
  struct CheckBox {
    std::string name;
    std::string value;
    bool ticked = true;
  };
  std::vector<CheckBox> boxes;  // at most two
  std::string submit_name;
  std::string submit_value;
};
// 0, or -1 when the page holds no such form.
int web_upload_parse_comp_form(std::string_view page, WebUploadCompForm& form);
// The entry's body: the ticked boxes as name=value joined by '&', then
// "&submit=value", every name and value form-URL-encoded.
std::string web_upload_comp_body(const WebUploadCompForm& form);

// Loads libcurl (once; it stays loaded): the library, or nullptr after
// "<library> not found (2)" or "Could nor get pointer to NAME()" (caption
// "Load libcurl DLL").
const CurlApi* web_upload_load_curl(WindowHandle owner);

// The whole upload: dialog 1482, the library, the session. `file_number`
// names the uploaded file "%u.kml". 0 when the track was sent, -1 otherwise
// (after the box).
int web_upload_track(WindowHandle owner, std::string_view document, uint32_t file_number);
// Steps from the login to the logout on one handle.
int web_upload_session(WindowHandle owner, const CurlApi& api, CURL* handle,
                       const WebUploadRequest& request, std::string_view document,
                       uint32_t file_number);

}  // namespace kestrix
