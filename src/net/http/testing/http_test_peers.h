// Test-only peers for the HTTP client: nginx started on a loopback port with
// a generated configuration and document root, and a scripted peer for the
// replies nginx never sends. Never linked into the game.
#ifndef ZANVIL_NET_HTTP_TESTING_HTTP_TEST_PEERS_H_
#define ZANVIL_NET_HTTP_TESTING_HTTP_TEST_PEERS_H_

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <thread>

namespace http_testkit {

// The bytes of the large test file (373,824 bytes, a fixed pseudo-random run).
std::string LargeBody();

// nginx serving /hello.txt, /large.bin and /moved (301 to /hello.txt), and
// accepting bodies at /upload (201), plus the extra files given (path below
// the root, bytes). Skipped when nginx is not installed.
class Nginx {
 public:
  explicit Nginx(const std::map<std::string, std::string>& extra_files = {});
  ~Nginx();
  // Empty when running; otherwise why not.
  const std::string& error() const { return error_; }
  bool missing() const { return missing_; }
  uint16_t port() const { return port_; }
  std::string Url(const std::string& path) const;

 private:
  // False when nginx did not come up (error_ is set only when trying again is useless).
  bool StartOnFreePort();
  std::string dir_;
  std::string error_;
  bool missing_ = false;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

// One loopback listener whose connections a test script serves on a thread.
class ScriptedPeer {
 public:
  using Script = std::function<void(int listener)>;
  explicit ScriptedPeer(Script script);
  ~ScriptedPeer();
  uint16_t port() const { return port_; }
  std::string Url(const std::string& path) const;
  // Waits for the script to end.
  void Join();

 private:
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

// Reads one request (header and a Content-Length or chunked body); empty when
// the connection ended first.
std::string ReadRequest(int conn, int timeout_ms = 5000);
void Send(int conn, const std::string& bytes);

}  // namespace http_testkit

#endif  // ZANVIL_NET_HTTP_TESTING_HTTP_TEST_PEERS_H_
