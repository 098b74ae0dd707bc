// The commands that send and check files over the network: the flight
// statistics dialog's upload to the web service, "Send track with &FTP" and
// "Open IGC log (online validation)".
#pragma once

#include <string>

#include "analysis/flight_analysis.h"
#include "core/messages.h"
#include "network/ftp_upload.h"

namespace kestrix {

// "&Skybook" of the flight statistics dialog: refused with "Statistics not
// yet finished" until the optimiser is done; otherwise the trip document of
// the flight is built and sent (web_upload_track). 0 when sent, -1 otherwise.
int flight_statistics_upload(WindowHandle owner, FlightAnalysis& analysis,
                             const std::string& description);

// Dialog 171 "Send track with FTP" for the bridge: the user interface shows
// the fields of ftp_send_dialog_open, offers "&Get file"
// (ftp_pick_local_file) and calls ftp_send_dialog_send at "&Send".
struct FtpSendDialog {
  using Answer = int;
  WindowHandle owner = nullptr;
  Answer cancelled() const { return -1; }
};
FtpSendFields ftp_send_dialog_open();
// "&Send": false after "Missing local file name" (the dialog stays);
// otherwise the file is sent (ftp_send_file) and true (the dialog closes).
bool ftp_send_dialog_send(WindowHandle dialog, const FtpSendFields& fields);
// "&Get file": the open dialog "Select track for FTP" with the nine track
// types and the same nine again with "*.*", starting in the FTP folder on the
// type of FtpLocalFileExt. 1 with the chosen path, 0 otherwise.
int ftp_pick_local_file(WindowHandle owner, std::string& path);
// "Send track with &FTP".
int cmd_ftp_send_track(WindowHandle owner);

// "Open IGC log (online validation)". 0 when the file was installed as the
// current track (passed or not), -1 otherwise (the track is unchanged).
int cmd_igc_validate_online(WindowHandle owner);

}  // namespace kestrix
