/*
 * Gives HTTP client tests two kinds of server: a real nginx process with generated files, and a
 * thread that runs a test's own script on a raw listener. The Nginx constructor fills a temporary
 * folder, then StartOnFreePort writes a configuration, forks and polls until the port answers.
 * Failures end up in error_, so a test checks error() before it uses Url. A ScriptedPeer script
 * accepts connections itself and can use ReadRequest and Send on them. Both destructors wait for
 * their server to end before they release what it uses.
 */
#include "net/http/testing/http_test_peers.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "net/socket/testing/loopback_peer.h"

namespace http_testkit {
namespace {

constexpr const char* kNginx = "/usr/sbin/nginx";

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  return static_cast<bool>(out);
}

// Lets the listener pick a port, then gives it up so that nginx can bind the same number.
uint16_t FreePort() {
  uint16_t port = 0;
  int fd = net_testkit::Listen(&port);
  net_testkit::Close(fd);
  return port;
}

bool Accepts(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0;
  close(fd);
  return ok;
}

}  // namespace

std::string LargeBody() {
  std::string body(373824, '\0');
  uint32_t x = 0x12345678u;
  for (char& c : body) {
    // Unsigned overflow wraps modulo 2^32 by definition, so the run is the same on each platform.
    // The top byte is taken because the low bits of such a generator repeat after short cycles.
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return body;
}

Nginx::Nginx(const std::map<std::string, std::string>& extra_files) {
  // missing_ lets a test tell "skip" from "failed"; error_ is set in both cases.
  if (access(kNginx, X_OK) != 0) {
    missing_ = true;
    error_ = "nginx is not installed (scripts/deps installs it)";
    return;
  }
  char pattern[] = "/tmp/zanvil-nginx-XXXXXX";
  if (!mkdtemp(pattern)) {
    error_ = "no temporary folder";
    return;
  }
  // Set before anything is written, so the destructor removes the folder after any later failure.
  dir_ = pattern;
  mkdir((dir_ + "/html").c_str(), 0755);
  if (!WriteFile(dir_ + "/html/hello.txt", "hello, world\n") ||
      !WriteFile(dir_ + "/html/large.bin", LargeBody())) {
    error_ = "cannot write the nginx fixture";
    return;
  }
  // WriteFile creates no folders, so a name with a subfolder in it fails here. A file named
  // hello.txt replaces the one written above.
  for (const auto& file : extra_files) {
    if (!WriteFile(dir_ + "/html/" + file.first, file.second)) {
      error_ = "cannot write the nginx fixture " + file.first;
      return;
    }
  }
  // The free port is only free when it is picked: a test running beside this
  // one can take it before nginx binds it, so a server that cannot bind is
  // started again on another port.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (StartOnFreePort()) return;
    if (!error_.empty()) return;
  }
  std::ifstream log(dir_ + "/error.log");
  std::stringstream text;
  text << log.rdbuf();
  error_ = "nginx did not start: " + text.str();
}

bool Nginx::StartOnFreePort() {
  port_ = FreePort();
  std::ostringstream conf;
  // Without a daemon or a master process the forked pid is the server itself, so one signal to
  // pid_ stops it. The temp paths point into dir_ because the built-in ones may not be writable
  // for an ordinary user.
  conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
       << "error_log " << dir_ << "/error.log;\npid " << dir_ << "/nginx.pid;\n"
       << "events { worker_connections 64; }\n"
       << "http {\n  access_log off;\n  default_type application/octet-stream;\n"
       << "  client_body_temp_path " << dir_ << "/body;\n  proxy_temp_path " << dir_ << "/proxy;\n"
       << "  fastcgi_temp_path " << dir_ << "/fastcgi;\n  uwsgi_temp_path " << dir_ << "/uwsgi;\n"
       << "  scgi_temp_path " << dir_ << "/scgi;\n"
       << "  server {\n    listen 127.0.0.1:" << port_ << ";\n    root " << dir_ << "/html;\n"
       << "    location = /moved { return 301 /hello.txt; }\n"
       << "    location = /upload { return 201 \"stored\\n\"; }\n  }\n}\n";
  if (!WriteFile(dir_ + "/nginx.conf", conf.str())) {
    error_ = "cannot write the nginx fixture";
    return false;
  }
  pid_ = fork();
  if (pid_ == 0) {
    execl(kNginx, kNginx, "-p", dir_.c_str(), "-c", (dir_ + "/nginx.conf").c_str(), "-e",
          (dir_ + "/error.log").c_str(), static_cast<char*>(nullptr));
    // Reached when execl fails. _exit skips the exit handlers and stdio buffers copied from the
    // test process; the parent sees the exit in its waitpid below.
    _exit(127);
  }
  // Up to 500 polls with 10 ms between them, so about five seconds. An nginx that exits early, for
  // example because the port was taken, ends the wait at once.
  for (int i = 0; i < 500; ++i) {
    if (Accepts(port_)) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child is reaped, and its pid may be reused, so the destructor must not signal it.
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
  return false;
}

Nginx::~Nginx() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  if (!dir_.empty()) {
    std::string command = "rm -rf '" + dir_ + "'";
    int ignored = std::system(command.c_str());
    (void)ignored;
  }
}

std::string Nginx::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

ScriptedPeer::ScriptedPeer(Script script) {
  // Listening starts before the thread does, so port() and Url are valid when the constructor
  // returns, and early connections queue until the script accepts them.
  listener_ = net_testkit::Listen(&port_);
  thread_ = std::thread([this, script] { script(listener_); });
}

ScriptedPeer::~ScriptedPeer() {
  // The script uses the listener until it returns, so it is joined before the close. A script that
  // never returns blocks here.
  Join();
  net_testkit::Close(listener_);
}

void ScriptedPeer::Join() {
  if (thread_.joinable()) thread_.join();
}

std::string ScriptedPeer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string ReadRequest(int conn, int timeout_ms) {
  std::string text;
  char buffer[4096];
  size_t header_end;
  // Searches the whole text again after each read, so an end marker split over two reads is still
  // found.
  while ((header_end = text.find("\r\n\r\n")) == std::string::npos) {
    int got = net_testkit::Recv(conn, buffer, sizeof(buffer), timeout_ms);
    if (got <= 0) return std::string();
    text.append(buffer, static_cast<size_t>(got));
  }
  header_end += 4;
  // The lower-case copy stops at the header's end, so body bytes cannot pass for header fields.
  std::string lower = text.substr(0, header_end);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t at = lower.find("content-length:");
  bool chunked = lower.find("transfer-encoding: chunked") != std::string::npos;
  for (;;) {
    // Starting two bytes back lets the header's last line break count as the one before the zero
    // chunk, so an empty chunked body is recognised.
    if (chunked && text.find("\r\n0\r\n\r\n", header_end - 2) != std::string::npos) break;
    if (!chunked && at == std::string::npos) break;
    // "content-length:" is 15 characters long, and stoul skips the space after it. With a 60-byte
    // header and a length of 5, reading stops once 65 bytes are there.
    if (!chunked && text.size() >= header_end + std::stoul(lower.substr(at + 15))) break;
    int got = net_testkit::Recv(conn, buffer, sizeof(buffer), timeout_ms);
    // A body cut short is returned as far as it came, unlike a cut header, which gives an empty
    // string.
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  return text;
}

void Send(int conn, const std::string& bytes) {
  net_testkit::SendAll(conn, bytes.data(), static_cast<int>(bytes.size()));
}

}  // namespace http_testkit
