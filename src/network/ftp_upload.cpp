/*
 * Sends one local file to an FTP server through libcurl and tells the user the outcome in a
 * message box. ftp_send_file works in a fixed order: it parses and checks the server address,
 * loads libcurl, opens and measures the file, performs the upload, and compares the bytes sent
 * with the size measured. While the transfer runs, a header callback keeps the server's latest
 * reply, which wininet_error_text adds to some of the failure texts.
 */
#include "network/ftp_upload.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "core/encoding.h"
#include "core/number_format.h"
#include "core/settings.h"
#include "core/text_parse.h"
#include "network/curl_library.h"

namespace kestrix {

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The server's last reply line (the library hands the control connection's
// replies to the header callback; what the program sends, such as the PASS
// line, never comes through it).
size_t keep_last_reply(char* data, size_t size, size_t count, void* user) {
  auto* last = static_cast<std::string*>(user);
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  // A blank line leaves the earlier reply in place, and a long one is cut to 200 bytes before it
  // can reach a message box.
  if (!line.empty()) *last = line.substr(0, 200);
  // libcurl takes a count other than the one it passed as an error and ends the transfer, so the
  // full count goes back even when the line was cut or blank.
  return size * count;
}

// "ftp://host[:port]/" and the remote name, each path segment encoded so that
// a blank, '#', '?' or '%' in a name stays part of it.
std::string upload_url(const std::string& host, const std::string& remote_name) {
  std::string url = "ftp://" + host + "/";
  size_t begin = 0;
  for (;;) {
    const size_t slash = remote_name.find('/', begin);
    // At the last segment `slash` is npos, and substr clamps the huge count to the end of the
    // name. For example, "logs/my day.igc" adds "logs", then "/", then "my%20day.igc".
    url += url_path_segment_encode(remote_name.substr(begin, slash - begin));
    if (slash == std::string::npos) break;
    url += '/';
    begin = slash + 1;
  }
  return url;
}

// The host part may carry ":port"; the host itself holds neither '/', '@'
// nor blanks, so nothing typed can change what the address means.
bool host_is_plain(const std::string& host) {
  if (host.empty()) return false;
  for (unsigned char c : host)
    if (c <= ' ' || c == '/' || c == '@' || c == '?' || c == '#' || c == '\\' || c >= 0x7f)
      return false;
  return true;
}

}  // namespace

int ftp_split_server_address(std::string_view field, std::string& host) {
  std::string text(field.substr(0, field.find_first_of("\r\n")));
  collapse_blanks(text);
  text = std::string(utf8_prefix_characters(text, kFtpServerAddressChars));
  for (const char* scheme : {"ftp://", "http://"}) {
    const std::string_view prefix(scheme);
    if (text.compare(0, prefix.size(), prefix) == 0) {
      text.erase(0, prefix.size());
      break;
    }
  }
  while (!text.empty() && text.back() == '/') text.pop_back();
  if (text.empty()) return 0;
  host = text;
  FtpAddress = host;
  return 1;
}

// Starts from the upload step without an error name, and each case sets what differs. A code that
// has no case gives "FtpPutFile(): Unknown error code".
std::string wininet_error_text(int curl_code, std::string_view last_reply) {
  const char* call = "FtpPutFile";
  const char* name = nullptr;
  bool with_reply = false;
  switch (curl_code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      call = "InternetConnect";
      name = "NAME_NOT_RESOLVED";
      break;
    case CURLE_COULDNT_CONNECT:
      call = "InternetConnect";
      name = "CANNOT_CONNECT";
      break;
    case CURLE_LOGIN_DENIED:
      call = "InternetConnect";
      name = "LOGIN_FAILURE";
      with_reply = true;
      break;
    case CURLE_OPERATION_TIMEDOUT:
      name = "TIMEOUT";
      break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
      call = "InternetConnect";
      name = "INVALID_CA";
      break;
    case CURLE_SSL_CONNECT_ERROR:
      call = "InternetConnect";
      name = "SECURITY_CHANNEL_ERROR";
      break;
    case CURLE_URL_MALFORMAT:
      call = "InternetConnect";
      name = "INVALID_URL";
      break;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_WEIRD_227_FORMAT:
      name = "ERROR_FTP_DROPPED";
      break;
    case CURLE_FTP_PORT_FAILED:
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_FTP_ACCEPT_TIMEOUT:
    case CURLE_FTP_CANT_GET_HOST:
    case CURLE_UPLOAD_FAILED:
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_QUOTE_ERROR:
    case CURLE_FTP_COULDNT_SET_TYPE:
    case CURLE_REMOTE_DISK_FULL:
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      name = "EXTENDED_ERROR";
      with_reply = true;
      break;
    case CURLE_READ_ERROR:
      name = "ERROR_FTP_TRANSFER_IN_PROGRESS";
      break;
    default:
      break;
  }
  std::string text = format_text("%s(): %s", call, name ? name : "Unknown error code");
  if (with_reply && !last_reply.empty()) text += " " + std::string(last_reply);
  return text;
}

int ftp_send_file(WindowHandle owner, const FtpSendFields& fields) {
  FtpPassiveMode = fields.passive ? 1 : 0;
  std::string host;
  if (ftp_split_server_address(fields.server_address, host) == 0) {
    msg_error(owner, "Missing server name", kFtpSendCaption);
    return -1;
  }
  if (!host_is_plain(host)) {
    msg_error(owner, "InternetConnect(): INVALID_URL", kFtpSendCaption);
    return -1;
  }
  std::string missing;
  std::string load_error;
  const CurlApi* api = curl_library_load(missing, load_error);
  if (api == nullptr) {
    msg_error(
        owner,
        "InternetOpen(): " + (missing.empty() ? load_error : curl_missing_entry_text(missing)),
        kFtpSendCaption);
    return -1;
  }
  // The user ID is reduced to its first line with blanks collapsed, while the password below is
  // just cut to length, since a blank may belong to it. An empty ID leaves the remembered one
  // alone.
  std::string user = fields.user_id.substr(0, fields.user_id.find_first_of("\r\n"));
  collapse_blanks(user);
  if (!user.empty()) FtpUserId = user;
  const std::string password(utf8_prefix_characters(fields.password, kFtpPasswordChars));
  FtpRemoteName = fields.remote_name;

  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(fields.local_path.c_str(), "rb"));
  if (!file) {
    msg_system_error(owner, kFtpSendCaption, errno);
    return -1;
  }
  curl_off_t size = -1;
  // The position at the end of the file is its size. The second seek goes back to the start;
  // without it the upload would begin at the end and read nothing.
  if (std::fseek(file.get(), 0, SEEK_END) != 0 || (size = std::ftell(file.get())) < 0 ||
      std::fseek(file.get(), 0, SEEK_SET) != 0) {
    msg_system_error(owner, kFtpSendCaption, errno);
    return -1;
  }
  if (api->global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
    msg_error(owner, "InternetOpen(): Unknown error code", kFtpSendCaption);
    return -1;
  }
  CURL* handle = api->easy_init();
  if (handle == nullptr) {
    api->global_cleanup();
    msg_error(owner, "InternetOpen(): Unknown error code", kFtpSendCaption);
    return -1;
  }
  const std::string url = upload_url(host, fields.remote_name);
  std::string last_reply;
  curl_apply_limits(*api, handle, curl_limits_from_settings(), "ftp");
  api->easy_setopt(handle, CURLOPT_URL, url.c_str());
  // The account goes in options of its own, never into the address.
  api->easy_setopt(handle, CURLOPT_USERNAME, user.c_str());
  api->easy_setopt(handle, CURLOPT_PASSWORD, password.c_str());
  api->easy_setopt(handle, CURLOPT_UPLOAD, 1L);
  api->easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, size);
  // No read callback is set here, so libcurl reads this FILE with fread; it must stay open until
  // the transfer is over.
  api->easy_setopt(handle, CURLOPT_READDATA, file.get());
  api->easy_setopt(handle, CURLOPT_TRANSFERTEXT, 0L);
  api->easy_setopt(handle, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
  api->easy_setopt(handle, CURLOPT_FTP_RESPONSE_TIMEOUT,
                   curl_limits_from_settings().connect_timeout_seconds);
  // Active mode: "-" lets libcurl pick the machine's default address for the server to connect
  // back to. Without this option libcurl uses passive mode.
  if (!fields.passive) api->easy_setopt(handle, CURLOPT_FTPPORT, "-");
  api->easy_setopt(handle, CURLOPT_HEADERFUNCTION, &keep_last_reply);
  api->easy_setopt(handle, CURLOPT_HEADERDATA, &last_reply);
  CURLcode code = curl_perform(*api, handle);
  // A transfer that ended early is no success, whatever the library says.
  curl_off_t sent = -1;
  // For a 5000-byte file, CURLE_OK with 4096 bytes sent becomes CURLE_PARTIAL_FILE, which the box
  // shows as EXTENDED_ERROR.
  if (code == CURLE_OK &&
      (api->easy_getinfo(handle, CURLINFO_SIZE_UPLOAD_T, &sent) != CURLE_OK || sent != size)) {
    code = CURLE_PARTIAL_FILE;
  }
  api->easy_cleanup(handle);
  api->global_cleanup();
  if (code != CURLE_OK) {
    msg_error(owner, wininet_error_text(code, last_reply), kFtpSendCaption);
    return -1;
  }
  msg_info(owner, "File sent", kFtpSendCaption);
  return 0;
}

}  // namespace kestrix
