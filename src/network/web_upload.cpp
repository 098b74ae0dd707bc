/*
 * Uploads a track to the Skybook web service and, if wanted, enters it in competitions. The dialog
 * functions turn saved settings into fields and checked fields into a WebUploadRequest.
 * web_upload_track gets a request from the dialog, prepares libcurl and hands one handle to
 * web_upload_session, which logs in, checks the login page, posts the track and may post the
 * competition form. Session sends these requests on that one handle, so cookies carry over and
 * each reply replaces the one before. Login and upload are answered by redirect addresses, which
 * web_upload_parse_redirect takes apart.
 */
#include "network/web_upload.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>

#include "core/encoding.h"
#include "core/number_format.h"
#include "core/settings.h"
#include "core/ui_bridge.h"
#include "core/xml.h"

namespace kestrix {

namespace {

void set_status(const char* text) {
  ui_notify(WebUploadStatusNotice{text});
}

// A number that the table does not hold gives 0, so an unknown setting selects the first entry; a
// result of 0 does not prove a match.
template <class Table>
int index_of_number(const Table& table, uint32_t number) {
  for (size_t i = 0; i < table.size(); ++i)
    if (table[i].number == number) return static_cast<int>(i);
  return 0;
}

// The way back from a list position to its number. An index out of range, such as -1, gives the
// first entry's number, so the table must not be empty.
template <class Table>
uint32_t number_at(const Table& table, int index) {
  if (index < 0 || static_cast<size_t>(index) >= table.size()) return table[0].number;
  return table[static_cast<size_t>(index)].number;
}

// The text after `key` in `attributes` up to the next apostrophe.
bool quoted_after(std::string_view attributes, std::string_view key, std::string& out) {
  const size_t at = attributes.find(key);
  if (at == std::string_view::npos) return false;
  const size_t begin = at + key.size();
  const size_t end = attributes.find('\'', begin);
  if (end == std::string_view::npos) return false;
  out.assign(attributes.substr(begin, end - begin));
  return true;
}

bool name_and_value(std::string_view attributes, std::string& name, std::string& value) {
  return quoted_after(attributes, "name='", name) && quoted_after(attributes, "value='", value);
}

}  // namespace

// ---- Dialog 1482 ---------------------------------------------------------------------

WebUploadFields web_upload_dialog_open() {
  WebUploadFields fields;
  fields.user_id = SkybookUserId;
  fields.model = SkybookModel;
  fields.tandem = SkybookTandem != 0;
  fields.class_index = index_of_number(web_upload_classes(), SkybookClass);
  fields.country_index = index_of_number(web_upload_countries(), SkybookCountry);
  // The list positions are 0 for all, 1 for none and 2 for select; a setting with another value
  // falls to all. web_upload_dialog_send maps them back the same way.
  fields.comps_index = SkybookCompSelect == WEB_UPLOAD_COMPS_NONE     ? 1
                       : SkybookCompSelect == WEB_UPLOAD_COMPS_SELECT ? 2
                                                                      : 0;
  fields.password = ui_ask(SecretLoadRequest{kWebUploadSecretKey}).value_or("");
  fields.save = true;
  return fields;
}

// Checks the fields in turn and stops at the first one missing, with a box and -1; until the
// checks have passed, neither `request` nor the settings are touched. The password is tested after
// the cut, so what is checked is what is sent.
int web_upload_dialog_send(WindowHandle dialog, const WebUploadFields& fields,
                           WebUploadRequest& request) {
  // The password is taken as typed (only cut to its length): blanks in it count.
  const std::string password(utf8_prefix_characters(fields.password, kWebUploadFieldChars));
  if (fields.user_id.empty()) {
    msg_error(dialog, "Missing user ID", kWebUploadCaption);
    return -1;
  }
  if (password.empty()) {
    msg_error(dialog, "Missing password", kWebUploadCaption);
    return -1;
  }
  if (fields.model.empty()) {
    msg_error(dialog, "Missing model", kWebUploadCaption);
    return -1;
  }
  request.user_id = fields.user_id;
  request.password = password;
  request.model = fields.model;
  request.start = fields.start;
  request.class_number = number_at(web_upload_classes(), fields.class_index);
  request.country_number = number_at(web_upload_countries(), fields.country_index);
  request.tandem = fields.tandem;
  request.comps_choice = fields.comps_index == 1   ? WEB_UPLOAD_COMPS_NONE
                         : fields.comps_index == 2 ? WEB_UPLOAD_COMPS_SELECT
                                                   : WEB_UPLOAD_COMPS_ALL;
  if (fields.save) {
    SkybookUserId = request.user_id;
    SkybookModel = request.model;
    SkybookClass = request.class_number;
    SkybookCountry = request.country_number;
    SkybookTandem = request.tandem ? 1 : 0;
    SkybookCompSelect = request.comps_choice;
    // Only the keyring keeps the password; without one it is asked next time.
    ui_ask(SecretStoreRequest{kWebUploadSecretKey, password});
  }
  return 0;
}

// ---- Addresses and pages -------------------------------------------------------------

std::string web_upload_service_address() {
  std::string address = settings_text("SkybookAddress", kWebUploadDefaultAddress);
  while (!address.empty() && address.back() == '/') address.pop_back();
  return address;
}

std::string web_upload_page_prefix(std::string_view address) {
  return std::string(address) + "/fl.html?";
}

// Splits the query into key=value pairs and stores the five known numbers. After the prefix,
// "l=2&a=28&user_id=55" gives l 2, a 28 and user_id 55, and absent keys keep the defaults of
// WebUploadRedirect. When a key comes twice, the later value counts. On -1 `out` may be partly
// filled.
int web_upload_parse_redirect(std::string_view address, std::string_view page_prefix,
                              WebUploadRedirect& out) {
  out = WebUploadRedirect{};
  // The session's prefix ends in "/fl.html?", so a redirect to another host or another page fails
  // here.
  if (page_prefix.empty() || address.substr(0, page_prefix.size()) != page_prefix) return -1;
  std::string_view query = address.substr(page_prefix.size());
  // The loop would end quietly after a last '&', so that case is refused up front; an empty pair
  // in the middle fails the '=' test below.
  if (!query.empty() && query.back() == '&') return -1;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const size_t eq = pair.find('=');
    if (eq == std::string_view::npos || eq == 0 || eq + 1 == pair.size()) return -1;
    const std::string_view key = pair.substr(0, eq);
    const std::string_view value = pair.substr(eq + 1);
    int32_t* slot = key == "l"             ? &out.l
                    : key == "a"           ? &out.a
                    : key == "user_id"     ? &out.user_id
                    : key == "trip_id"     ? &out.trip_id
                    : key == "enter_comps" ? &out.enter_comps
                                           : nullptr;
    if (slot == nullptr) continue;
    // from_chars alone would accept a minus sign; with this test each number stored is zero or
    // more.
    for (char c : value)
      if (c < '0' || c > '9') return -1;
    int32_t number = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
    // Catches numbers too large for 32 bits: 2147483647 passes, 2147483648 does not.
    if (ec != std::errc() || end != value.data() + value.size()) return -1;
    *slot = number;
  }
  return 0;
}

// The first tag of the page must be a post form, with its attributes in single quotes. The result
// is 0 at the closing form tag if at least one checkbox came before it; a page that ends sooner
// gives -1, and `form` may then be partly filled.
int web_upload_parse_comp_form(std::string_view page, WebUploadCompForm& form) {
  form = WebUploadCompForm{};
  if (page.empty()) return -1;
  std::string text(page);
  char* cursor = text.data();
  char* tag = nullptr;
  char* attributes = nullptr;
  int kind = xml_next_tag(cursor, tag, &attributes, nullptr);
  if (kind != 0 || std::strcmp(tag, "form") != 0 || attributes == nullptr) return -1;
  const std::string_view form_attributes(attributes);
  if (form_attributes.find("method='post'") == std::string_view::npos ||
      form_attributes.find("action='") == std::string_view::npos) {
    return -1;
  }
  for (;;) {
    kind = xml_next_tag(cursor, tag, &attributes, nullptr);
    if (kind != 0) return -1;  // the end, an empty-element or an unterminated tag
    const std::string_view name(tag);
    const std::string_view attrs = attributes ? std::string_view(attributes) : std::string_view();
    if (name == "/form") return form.boxes.empty() ? -1 : 0;
    if (name != "input") continue;
    if (attrs.find("type='checkbox'") != std::string_view::npos) {
      WebUploadCompForm::CheckBox box;
      if (!name_and_value(attrs, box.name, box.value)) return -1;
      // Boxes after the second are dropped, but each must still have a name and a value.
      if (form.boxes.size() < 2) form.boxes.push_back(std::move(box));
    } else if (attrs.find("type='submit'") != std::string_view::npos) {
      if (!name_and_value(attrs, form.submit_name, form.submit_value)) return -1;
    }
  }
}

// Ticked boxes come first, then the submit button: box c1=7 ticked, box c2=9 not ticked and button
// ok=Enter give "c1=7&ok=Enter". The '&' before the button counts on at least one ticked box.
std::string web_upload_comp_body(const WebUploadCompForm& form) {
  std::string body;
  for (const WebUploadCompForm::CheckBox& box : form.boxes) {
    if (!box.ticked) continue;
    if (!body.empty()) body += '&';
    body += form_url_encode(box.name) + '=' + form_url_encode(box.value);
  }
  body += '&' + form_url_encode(form.submit_name) + '=' + form_url_encode(form.submit_value);
  return body;
}

// ---- The session ---------------------------------------------------------------------

namespace {

CurlSlist make_headers(const CurlApi& api, std::initializer_list<const char*> lines) {
  curl_slist* list = nullptr;
  for (const char* line : lines) {
    // A null result leaves the old list as it was, so `list` is replaced only after the test, and
    // the headers gathered so far still get an owner that frees them.
    curl_slist* longer = api.slist_append(list, line);
    if (longer == nullptr) break;
    list = longer;
  }
  return CurlSlist(list, CurlSlistDeleter{&api});
}

// Sends requests on a handle that the caller owns and cleans up afterwards. libcurl keeps plain
// pointers to reply_ and to the header lists, so the object has to stay in place and alive while
// transfers run. The get and post functions set the method and the header list anew, because the
// handle remembers the options of the request before.
class Session {
 public:
  Session(WindowHandle owner, const CurlApi& api, CURL* handle)
      : owner_(owner),
        api_(api),
        handle_(handle),
        reply_(kWebUploadReplyCapacity),
        headers_a_(make_headers(api, {"Expect:", "Content-Length: 0", "Accept: text/html"})),
        headers_b_(make_headers(api, {"Expect:", "Accept: text/html"})),
        user_agent_(curl_user_agent()) {
    api_.easy_setopt(handle_, CURLOPT_USERAGENT, user_agent_.c_str());
    // Turns on libcurl's cookie engine, so that a cookie set at login goes out with the later
    // requests.
    api_.easy_setopt(handle_, CURLOPT_COOKIEFILE, "");
    // A redirect is not followed, because its address holds the numbers that web_upload_session
    // has to read.
    api_.easy_setopt(handle_, CURLOPT_FOLLOWLOCATION, 0L);
    api_.easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &curl_reply_write);
    api_.easy_setopt(handle_, CURLOPT_WRITEDATA, &reply_);
    curl_apply_limits(api_, handle_, curl_limits_from_settings(), "https");
  }

  const std::string& reply() const { return reply_.text; }

  bool get(const std::string& url) {
    api_.easy_setopt(handle_, CURLOPT_HTTPGET, 1L);
    api_.easy_setopt(handle_, CURLOPT_HTTPHEADER, headers_a_.get());
    return perform(url);
  }
  bool post_empty(const std::string& url) {
    api_.easy_setopt(handle_, CURLOPT_POST, 1L);
    api_.easy_setopt(handle_, CURLOPT_POSTFIELDSIZE, 0L);
    api_.easy_setopt(handle_, CURLOPT_COPYPOSTFIELDS, "");
    api_.easy_setopt(handle_, CURLOPT_HTTPHEADER, headers_a_.get());
    return perform(url);
  }
  bool post_body(const std::string& url, const std::string& body) {
    api_.easy_setopt(handle_, CURLOPT_POST, 1L);
    // The size must be set before COPYPOSTFIELDS, which copies that many bytes at once; `body` is
    // not needed by libcurl afterwards.
    api_.easy_setopt(handle_, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    api_.easy_setopt(handle_, CURLOPT_COPYPOSTFIELDS, body.c_str());
    api_.easy_setopt(handle_, CURLOPT_HTTPHEADER, headers_b_.get());
    return perform(url);
  }
  bool post_mime(const std::string& url, curl_mime* mime) {
    api_.easy_setopt(handle_, CURLOPT_MIMEPOST, mime);
    api_.easy_setopt(handle_, CURLOPT_HTTPHEADER, headers_b_.get());
    const bool done = perform(url);
    // The form belongs to the caller, who frees it, so the handle must not keep pointing to it.
    api_.easy_setopt(handle_, CURLOPT_MIMEPOST, static_cast<curl_mime*>(nullptr));
    return done;
  }

  // The redirect address of the last reply: false when the library cannot
  // say; `address` is empty when there is none.
  bool redirect(std::string& address) {
    char* url = nullptr;
    if (api_.easy_getinfo(handle_, CURLINFO_REDIRECT_URL, &url) != CURLE_OK) return false;
    // The text belongs to libcurl and may change with the next transfer, so it is copied.
    // web_upload_session can therefore go on using the address after another request.
    address = url ? url : "";
    return true;
  }

  void error(const char* text) { msg_error(owner_, text, kWebUploadCaption); }
  void info(const char* text) { msg_info(owner_, text, kWebUploadCaption); }

 private:
  // Clearing first keeps the previous page from being taken for this reply. A failure shows its
  // box here, so callers return without a message of their own.
  bool perform(const std::string& url) {
    reply_.clear();
    api_.easy_setopt(handle_, CURLOPT_URL, url.c_str());
    const CURLcode code = curl_perform(api_, handle_);
    if (code == CURLE_OK) return true;
    const std::string text = std::string("libcurl error:\r\n") + api_.easy_strerror(code);
    msg_error(owner_, text, kWebUploadCaption);
    return false;
  }

  WindowHandle owner_;
  const CurlApi& api_;
  CURL* handle_;
  CurlReply reply_;
  CurlSlist headers_a_;
  CurlSlist headers_b_;
  std::string user_agent_;
};

// Percent-encodes a value so that it stays one value in a query: "a&b" becomes "a%26b". libcurl
// allocated the result, so its own free function must release it. A failed call gives an empty
// text.
std::string escaped(const CurlApi& api, CURL* handle, const std::string& text) {
  char* out = api.easy_escape(handle, text.c_str(), static_cast<int>(text.size()));
  if (out == nullptr) return std::string();
  std::string result(out);
  api.free(out);
  return result;
}

}  // namespace

namespace {

// Ends the login. The result is ignored, as the upload has been made by then; the request also
// replaces the session's reply.
void web_upload_logout(Session& session, const std::string& prefix) {
  session.get(prefix + "l=2&a=38");
}

}  // namespace

// Runs the steps in order, each relying on values from the one before. Up to and including the
// upload request, a failure returns -1. After it the track has been sent, so the result is 0
// whatever follows, except when libcurl cannot tell the upload's redirect.
int web_upload_session(WindowHandle owner, const CurlApi& api, CURL* handle,
                       const WebUploadRequest& request, std::string_view document,
                       uint32_t file_number) {
  Session session(owner, api, handle);
  const std::string prefix = web_upload_page_prefix(web_upload_service_address());

  // 1. Login.
  set_status("Initiating login");
  const std::string login =
      prefix + "l=2&a=37&form=login&url=&login_name=" + escaped(api, handle, request.user_id) +
      "&pw=" + escaped(api, handle, request.password) + "&login=Login&lng=en";
  if (!session.post_empty(login)) return -1;

  // 2. The login's redirect.
  std::string address;
  if (!session.redirect(address)) {
    session.error("Login redirection info error");
    return -1;
  }
  if (address.empty()) {
    session.error("No login redirection, login not registered");
    return -1;
  }
  WebUploadRedirect login_values;
  if (web_upload_parse_redirect(address, prefix, login_values) != 0) {
    session.error("Bad login redirection info format");
    return -1;
  }
  if (login_values.l != 2 || login_values.a != 28 || login_values.user_id < 0) {
    session.error("Bad login redirection info value(s)");
    return -1;
  }
  const int32_t user_id = login_values.user_id;

  // 3. The login page.
  set_status("Getting login page");
  if (!session.get(address)) return -1;
  const std::string& page = session.reply();
  // The login is confirmed when the page holds both the logout link and this user's own upload
  // link, for user 55 the one with "l=2&user_id=55&a=30".
  if (page.empty() || page.find(prefix + "l=2&a=38") == std::string::npos ||
      page.find(prefix + format_text("l=2&user_id=%d&a=30", user_id)) == std::string::npos) {
    session.error("Could not verify login page");
    return -1;
  }

  // 4. The upload.
  set_status("Uploading data");
  CurlMime mime(api.mime_init(handle), CurlMimeDeleter{&api});
  if (!mime) {
    session.error("Failed to initialize libcurl");
    return -1;
  }
  const std::string country = format_text("%u", request.country_number);
  const std::string class_id = format_text("%u", request.class_number);
  const std::string file_name = format_text("%u.kml", file_number);
  auto add_field = [&](const char* name, const std::string& value) {
    curl_mimepart* part = api.mime_addpart(mime.get());
    api.mime_name(part, name);
    api.mime_data(part, value.data(), value.size());
  };
  add_field("form", "trip_form");
  add_field("country_id", country);
  add_field("start", request.start);
  add_field("class_id", class_id);
  add_field("brandmodel", request.model);
  add_field("multiplace", request.tandem ? "y" : "");
  add_field("cnt", "1");
  curl_mimepart* track = api.mime_addpart(mime.get());
  api.mime_name(track, "tracklog");
  api.mime_data(track, document.data(), document.size());
  api.mime_filename(track, file_name.c_str());
  api.mime_type(track, "application/vnd.google-earth.kml+xml");
  if (!session.post_mime(prefix + format_text("l=2&user_id=%d&a=30&no_start=y", user_id),
                         mime.get())) {
    return -1;
  }

  // 5. The upload's redirect.
  if (!session.redirect(address)) {
    session.error("Upload redirection info error");
    return -1;
  }
  // Logs out before the box appears, so the login does not stay open while the box waits for the
  // user. The logout is a transfer of its own, so whatever is needed from the last reply must be
  // taken before finish is called.
  auto finish = [&](const char* text, bool information) {
    web_upload_logout(session, prefix);
    if (information) {
      session.info(text);
    } else {
      session.error(text);
    }
    set_status("Upload complete");
  };
  if (address.empty()) {
    web_upload_logout(session, prefix);
    session.info("Track data sent, but Skybook response indicates something is  missing");
    set_status("Track data sent");
    return 0;
  }
  WebUploadRedirect upload_values;
  if (web_upload_parse_redirect(address, prefix, upload_values) != 0) {
    finish("Bad upload redirection info format", false);
    return 0;
  }
  if (upload_values.l != 2 || upload_values.user_id != user_id || upload_values.a < 0 ||
      upload_values.trip_id < 0) {
    finish("Bad upload redirection info value(s)", false);
    return 0;
  }
  // Any value of `a` other than 30 ends the session here; with 30, enter_comps=1 tells that there
  // are competitions to enter.
  if (upload_values.a != 30) {
    finish("Got trip ID, track saved.", true);
    return 0;
  }
  if (upload_values.enter_comps != 1) {
    finish("Upload complete\nNo competitions to enter", true);
    return 0;
  }

  // 6. The competitions.
  if (request.comps_choice == WEB_UPLOAD_COMPS_NONE) {
    finish("Upload complete\nNo competitions selected", true);
    return 0;
  }
  set_status("Getting competition page");
  // The session has shown the error, and the track has already been sent, so this is 0 and not -1.
  if (!session.get(address)) return 0;
  WebUploadCompForm form;
  if (web_upload_parse_comp_form(session.reply(), form) != 0) {
    finish("Competition parse error\nTrack log likely saved", true);
    return 0;
  }
  // WEB_UPLOAD_COMPS_ALL skips the dialog and sends the boxes in the state the parser left them.
  if (request.comps_choice == WEB_UPLOAD_COMPS_SELECT) {
    WebUploadCompsDialog dialog{owner, {}};
    for (const auto& box : form.boxes) dialog.values.push_back(box.value);
    const auto ticks = ui_ask(dialog);
    bool any = false;
    if (ticks) {
      for (size_t i = 0; i < form.boxes.size(); ++i) {
        // The ticks follow the order of dialog.values, which is that of form.boxes, and must hold
        // one entry for each box.
        form.boxes[i].ticked = (*ticks)[i];
        any = any || (*ticks)[i];
      }
    }
    // Cancel skips the entry.
    if (!any) {
      finish("Upload complete\nNo competitions entered", true);
      return 0;
    }
  }
  if (!session.post_body(prefix + format_text("l=2&user_id=%d&a=30&no_start=y&trip_id=%d"
                                              "&enter_comps=1",
                                              user_id, upload_values.trip_id),
                         web_upload_comp_body(form))) {
    return 0;
  }
  finish("Upload complete", true);
  return 0;
}

const CurlApi* web_upload_load_curl(WindowHandle owner) {
  std::string missing;
  std::string load_error;
  const CurlApi* api = curl_library_load(missing, load_error);
  if (api == nullptr) {
    msg_error(owner,
              missing.empty() ? format_text("%s (%d)", load_error.c_str(), ENOENT)
                              : curl_missing_entry_text(missing),
              "Load libcurl DLL");
  }
  return api;
}

// Asks first and loads libcurl afterwards, so a cancelled dialog gives -1 before anything is set
// up. The handle is cleaned up after web_upload_session has returned, when its Session and form
// are gone, and global_cleanup comes last.
int web_upload_track(WindowHandle owner, std::string_view document, uint32_t file_number) {
  const std::optional<WebUploadRequest> request = ui_ask(WebUploadDialog{owner});
  if (!request) return -1;
  const CurlApi* api = web_upload_load_curl(owner);
  if (api == nullptr) return -1;
  const char* caption = "Initiate track upload to Skybook";
  if (api->global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
    msg_error(owner, "Failed to initialize libcurl", caption);
    return -1;
  }
  int result = -1;
  CURL* handle = api->easy_init();
  if (handle == nullptr) {
    msg_error(owner, "Failed to initialize libcurl", caption);
  } else {
    result = web_upload_session(owner, *api, handle, *request, document, file_number);
    api->easy_cleanup(handle);
  }
  api->global_cleanup();
  return result;
}

}  // namespace kestrix
