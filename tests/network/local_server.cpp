#include "network/local_server.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace kestrix::testing {

bool make_test_certificates(const std::string& folder) {
  const std::string d = "'" + folder + "'";
  const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
  const std::string commands =
      "cd " + d + " && openssl req -x509" + key +
      "-keyout ca.key -out ca.pem -days 2 -subj /CN=KestrixTestCA && openssl req -x509" + key +
      "-keyout other-ca.key -out other-ca.pem -days 2 -subj /CN=OtherCA && openssl req" + key +
      "-keyout server.key -out server.csr -subj /CN=127.0.0.1 && printf "
      "'subjectAltName=IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\n' > ext && openssl x509 -req "
      "-in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
      "-extfile ext";
  return std::system(("(" + commands + ") >/dev/null 2>&1").c_str()) == 0;
}

LocalServer::LocalServer(const std::string& script, const std::vector<std::string>& arguments,
                         const std::string& port_file) {
  const std::string path = std::string(KESTRIX_FIXTURES_DIR) + "/../network/servers/" + script;
  std::vector<std::string> argv_text = {"/usr/bin/python3", path};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    execv(argv[0], argv.data());
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(port_file);
    if (in >> port_) return;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

LocalServer::~LocalServer() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

std::vector<std::string> read_lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace kestrix::testing
