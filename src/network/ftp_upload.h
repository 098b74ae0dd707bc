// Sending one local file to an FTP server with one binary upload: passive
// mode unless active mode is asked for, TLS whenever the server offers it,
// a connect and a total time-out. The password is used once and never kept.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/messages.h"

namespace kestrix {

inline constexpr const char* kFtpSendCaption = "Send track with FTP";
inline constexpr size_t kFtpServerAddressChars = 192;
inline constexpr size_t kFtpPasswordChars = 199;

// The server address field as typed: first line, blanks collapsed, at most
// 192 characters, without an "ftp://" or "http://" in front. 1 with the host
// (which may carry ":port"), 0 when empty.
int ftp_split_server_address(std::string_view field, std::string& host);

// What dialog 171 "Send track with FTP" holds at "&Send": 1472 "Server
// &address", 1475 "&Remote file name", 1473 "&User ID", 1474 "&Password",
// 1478 "Passive &mode", 1476 "&Local file name".
struct FtpSendFields {
  std::string server_address;
  std::string remote_name;
  std::string user_id;
  std::string password;
  bool passive = true;
  std::string local_path;
};

// The upload with the dialog's values; the settings FtpPassiveMode,
// FtpAddress, FtpUserId and the remote name are kept. One box tells the
// result ("File sent", or "%s(): %s" naming the failed step and the error,
// with the server's last reply where it has one). 0 / -1.
int ftp_send_file(WindowHandle owner, const FtpSendFields& fields);

// The failure text of a libcurl result, in the words the FTP boxes have
// always used: the failed step ("InternetConnect", "FtpPutFile") and the
// error's name ("NAME_NOT_RESOLVED", "LOGIN_FAILURE", "CANNOT_CONNECT",
// "EXTENDED_ERROR", ...), with the server's last reply where it explains the
// failure: "InternetConnect(): LOGIN_FAILURE 530 Login incorrect.".
std::string wininet_error_text(int curl_code, std::string_view last_reply);

}  // namespace kestrix
