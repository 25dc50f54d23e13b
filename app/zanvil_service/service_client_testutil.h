// A client of the service for its tests and its load benchmark: one
// connection over SSL (the game's own SSL client) that signs in and sends
// framed requests, plain HTTP requests to the content endpoint, and the
// service program started as a child process.
//
// Threads: a Client belongs to one thread at a time; many may run at once
// (VormNetStartup first).
#ifndef ZANVIL_APP_ZANVIL_SERVICE_SERVICE_CLIENT_TESTUTIL_H_
#define ZANVIL_APP_ZANVIL_SERVICE_SERVICE_CLIENT_TESTUTIL_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "net/ssl/proto_ssl.h"
#include "service/tdf/tdf.h"
#include "service/zevu2/zevu2.h"

namespace service_client {

std::string ReadFile(const std::string& path);

template <class T>
bool DecodeInto(const std::string& body, T* object) {
  Vexil::Zevu2Decoder decoder(false);
  return decoder.decode(*object, reinterpret_cast<const uint8_t*>(body.data()),
                        static_cast<uint32_t>(body.size()));
}

struct Answer {
  bool answered = false;  // false: the connection closed (or nothing came)
  bool error = false;
  uint16_t error_field = 0;
  std::string body;
};

// The seconds a "busy, come back later" answer asks for; 0 for any other.
int RetryAfter(const Answer& answer);

// One client connection over SSL that sends whatever bytes the test asks.
class Client {
 public:
  // Waits up to wait_ms for the SSL handshake, and for each answer as long
  // (20 s at least). With `source` (a loopback IPv4 address such as
  // "127.0.0.3") the connection comes from that address.
  explicit Client(uint16_t port, int wait_ms = 10000, const char* source = nullptr);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool up();
  // The service closed the connection (or refused it), rather than being
  // slow to answer.
  bool closed();
  Answer Call(uint16_t component, uint16_t command, const std::string& body);
  Answer Call(uint16_t component, uint16_t command, Vexil::Tdf& request);
  // Signs in by e-mail and picks the first persona. A service too busy to
  // check the password sets *retry_s to the seconds it asks the client to
  // wait (0 otherwise).
  bool SignIn(const std::string& email, const std::string& password, std::string* token = nullptr,
              int* retry_s = nullptr);
  bool SignInAsGuest(uint64_t device);

 private:
  bool Read(size_t n, std::string* out);

  ProtoSSLRef* ref_;
  int read_wait_ms_;
  uint32_t message_ = 0;
  std::string buffer_;
};

// One HTTP/1.1 request to the content endpoint: the status (0: no answer).
int Http(uint16_t port, const std::string& method, const std::string& path, const std::string& body = "",
         std::string* reply_body = nullptr, bool over_ipv6 = false);

// The path (and query) of an address the service handed out.
std::string PathOf(const std::string& url);

// The service program as a child: started with the arguments (the port
// and content port are read from its port file and log), ended with SIGTERM
// (its exit status) or SIGKILL. Its output goes to `log`.
struct ServiceProcess {
  pid_t pid = -1;
  uint16_t port = 0;
  uint16_t content_port = 0;
  std::string log;
  // False with the log's text in *why.
  bool Start(const std::string& program, std::vector<std::string> args, const std::string& port_file,
             const std::string& log_file, std::string* why);
  // The exit status of a SIGTERM'd service (-1 when it did not exit itself).
  int Stop();
  void Kill();
};

}  // namespace service_client

#endif  // ZANVIL_APP_ZANVIL_SERVICE_SERVICE_CLIENT_TESTUTIL_H_
