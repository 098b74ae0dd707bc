// The transport of the notify protocol: a caller that wants to follow a run
// creates a Unix datagram socket named after its "window class" in a private
// folder of its user; we send each text as one datagram to it.
//
//   folder:   $XDG_RUNTIME_DIR/kestrix-notify/   (else /tmp/kestrix-notify-UID/), mode 0700
//   socket:   <folder>/<class>
//   datagram: 32-bit tag, little-endian (the SESSION number or a tick count),
//             then the text bytes without a NUL
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrix {

// The folder that holds the receivers' sockets.
std::string notify_socket_folder();

// The socket path for a class name, or an empty text when the name cannot be
// a file name in that folder (empty, too long, '/', a leading '.', a control
// character): such a class has no window.
std::string notify_socket_path(std::string_view window_class);

// True when a receiver socket of that class exists, owned by this user, in a
// folder owned by this user and closed to others.
bool notify_window_exists(std::string_view window_class);

// Sends one message. Never blocks for long: a receiver that does not read
// loses the message instead of stalling the sender. Returns 0 when sent.
int notify_socket_send(std::string_view window_class, uint32_t tag, std::string_view bytes);

}  // namespace kestrix
