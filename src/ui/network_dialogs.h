// The dialogs of the network transfers (the web-service upload 1482 with its
// competitions 1489, the FTP send 171), the desktop keyring that keeps the
// web-service password, and the run of a transfer on a worker thread while
// the window stays responsive.
#pragma once

#include <functional>

class QWidget;

namespace kestrix {

// Installs the dialogs' and the keyring's handlers (done once at start-up).
void network_dialogs_install();

// Runs `work` on a worker thread and returns when it has ended, serving the
// window's events meanwhile (the worker's boxes and status lines among them).
void run_with_events(const std::function<void()>& work);

// The menu commands.
void menu_ftp_send_track(QWidget* window);
void menu_igc_validate_online(QWidget* window);

}  // namespace kestrix
