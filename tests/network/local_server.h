// Servers on 127.0.0.1 for the network tests: a throw-away certificate
// authority with a certificate for 127.0.0.1, made by the openssl command,
// and a Python server process that writes its port to a file once it listens.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kestrix::testing {

// Makes ca.pem, server.pem and server.key in `folder`, and other-ca.pem, an
// authority that signed nothing. False when openssl failed.
bool make_test_certificates(const std::string& folder);

class LocalServer {
 public:
  // Runs /usr/bin/python3 with the script (in tests/network/servers) and
  // its arguments; waits at most 15 s for the port file.
  LocalServer(const std::string& script, const std::vector<std::string>& arguments,
              const std::string& port_file);
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// The lines of a file.
std::vector<std::string> read_lines(const std::string& path);

}  // namespace kestrix::testing
