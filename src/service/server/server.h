// The service side that the game's client talks to: a TCP server (with the
// SSL 3.0 server side of our own, or plain) that reads the client's framed
// requests and answers each one through the handler installed for its
// component and command. The online service program serves its components
// with it; client tests script it (service/testing).
//
// Threads: by default the server serves on its own thread, one connection at a
// time, and handlers run on that thread. With Limits that allow more
// connections each one is served on a worker thread of its own (at most
// that many; a newcomer beyond them displaces a bigger holder's connection,
// or is told the service is busy: see Limits::busy), so
// handlers must then be safe to call at once. Scripting calls (Handle, OnClose,
// SetLimits) are made before Start; the request log may be read at any time.
// Bad input: a packet whose header announces more than 16 MB (64 KiB before
// a sign-in), an SSL handshake message of another type than the one due or
// longer than 8 KiB, an SSL record that fails its MAC, or a stream that stalls mid-packet for three seconds
// ends that connection; so do a handshake that takes longer than its limit
// and a connection idle for longer than its limit, when limits are set.
#ifndef ZANVIL_SERVICE_SERVER_SERVER_H_
#define ZANVIL_SERVICE_SERVER_SERVER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/tdf/tdf.h"

namespace service_server {

using Bytes = std::vector<uint8_t>;

// The server certificate, its key, and the authority that signed it when it
// was made for the run.
struct Certificates {
  bool ok = false;
  std::string error;
  Bytes ca_der;
  Bytes server_der;
  Bytes server_modulus;
  Bytes server_private_exponent;
};
// An authority and a server certificate for 127.0.0.1 signed by it, made
// once per process with the openssl command-line tool.
const Certificates& GetRunCertificates();
// The same for another host name or address ("::1", "games.example"): a new
// authority and certificate each call. Not ok for a name with other
// characters than letters, digits, '.', '-' and ':'.
Certificates MakeRunCertificates(const std::string& host);
// A server certificate and its RSA key from PEM files (no authority: the
// one that signed the certificate is the clients' to trust).
Certificates LoadCertificates(const std::string& certificate_pem, const std::string& key_pem);

struct Request {
  // Numbers each accepted connection from 1, so that what a connection
  // signed in as stays with that connection.
  uint64_t connection = 0;
  // The client's address as text ("127.0.0.1", "::1").
  std::string address;
  uint32_t user = 0;
  uint16_t component = 0;
  uint16_t command = 0;
  uint32_t message_number = 0;
  std::string body;
};

// A notification the peer pushes to the client (after an answer).
struct Notification {
  uint16_t component = 0;
  uint16_t notification = 0;
  std::string body;
};

struct Answer {
  enum class Kind { kReply, kErrorReply, kSilence, kClose };
  Kind kind = Kind::kReply;
  uint16_t error_field = 0;  // the reply header's error field
  std::string body;
  // Sent after the answer (also after silence), to the request's user.
  std::vector<Notification> then;
  // What the request made of the connection: a completed sign-in lifts the
  // sign-in deadline and shields it from being displaced; a sign-out sets
  // the deadline going again.
  enum class Standing { kUnchanged, kSignedIn, kSignedOut };
  Standing standing = Standing::kUnchanged;
  // False for keep-alives (pings): they hold a connection open, but do not
  // keep a signed-in session from counting as idle.
  bool activity = true;
  // A sign-in told to come back after this long (a crowded service): the
  // connection's sign-in deadline starts again then, so that a client that
  // keeps to the wait on the same connection finds it still there.
  int come_back_ms = 0;

  static Answer Reply(std::string body);
  static Answer ErrorReply(uint16_t error_field, std::string body);
  static Answer Silence();  // no answer at all
  static Answer Close();    // drop the connection instead of answering
};

using Handler = std::function<Answer(const Request& request)>;

struct Limits {
  // Connections served at once (1: one after the other, on the peer's thread).
  int max_connections = 1;
  // A connection that has not finished its SSL handshake after this long,
  // or that sends nothing for this long between requests, is dropped
  // (0: no limit).
  int handshake_ms = 0;
  int idle_ms = 0;
  // False: requests are answered without being kept (Requests() stays
  // empty), for a peer that runs for long.
  bool keep_requests = true;
  // Connections served at once from one address (0: no cap of its own);
  // one over it is told the service is busy (see busy), else closed at once.
  int per_address = 0;
  // The numeric IPv4 or IPv6 address to listen on, and the listen queue.
  std::string listen_address = "127.0.0.1";
  int backlog = 8;
  // Other service processes may listen on the same port (each takes a
  // share of the new connections).
  bool share_port = false;
  // A request whose header announces a longer body ends its connection.
  uint32_t max_packet_bytes = 16u << 20;
  // A connection that has not signed in this long after its handshake (the
  // service's own time answering it not counted), or a
  // signed-in one that sent nothing but keep-alives this long, is dropped
  // (0: no limit).
  int signin_ms = 0;
  int session_idle_ms = 0;
  // Connections served at once from one address prefix (AddressPrefix).
  int per_prefix = 0;
  // When every slot is taken a newcomer from an address prefix holding
  // fewer connections than the prefix holding the most displaces that
  // holder's oldest connection not signed in, else its signed-in one idle
  // the longest (never one whose request is being answered); otherwise,
  // and when the newcomer is over its address's or prefix's share, its
  // first request is answered by this (an error reply) and the connection
  // closed: at most eight newcomers are being told at once, one a prefix,
  // each newcomer taking the place of the one told from its prefix, else
  // (all eight told) of the one told the longest. Without it the newcomer
  // is closed at once.
  Handler busy;
};

// The part of an address that one party is likely to hold whole: the /24
// of an IPv4 address, the /64 of an IPv6 one (an IPv4-mapped address counts
// as IPv4). Loopback addresses are all this host: each is its own prefix.
// Text that is no numeric address is returned as it is.
std::string AddressPrefix(const std::string& address);

// The zevu2 body of an object, and a whole packet (header and body).
std::string EncodeBody(Vexil::Tdf& object);
std::string FramePacket(uint8_t type, uint32_t user, uint16_t component, uint16_t command,
                        uint16_t error_field, uint32_t message_number, const std::string& body);

class Server {
 public:
  explicit Server(bool secure = true);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Requests without a handler are answered with an empty reply.
  void Handle(uint16_t component, uint16_t command, Handler handler);
  // Told of each connection that ended (its number), on the thread that
  // served it; each call adds a listener.
  void OnClose(std::function<void(uint64_t connection)> closed);
  void SetLimits(const Limits& limits) { limits_ = limits; }
  // Serves with these instead of the per-process ones (kept by the caller).
  void UseCertificates(const Certificates* certificates);
  // Listens on the limits' address, 127.0.0.1 by default (port 0: any free
  // port). False with the reason.
  bool Start(uint16_t port, std::string* error);
  void Stop();
  uint16_t port() const { return port_; }
  bool secure() const { return secure_; }

  std::vector<Request> Requests() const;
  uint64_t RequestCount() const { return request_count_.load(); }
  int Connections() const { return connections_.load(); }
  int Handshakes() const { return handshakes_.load(); }
  // Why the last connection ended early ("" when none did).
  std::string LastFailure() const;

 private:
  class Channel;
  struct Slot;
  void Run();
  void Serve(int conn, uint64_t number, const std::string& address, Slot& slot);
  void ServeBusy(int conn, uint64_t number, const std::string& address, Slot& slot);
  void Fail(const std::string& why);
  const Certificates& ServingCertificates() const;

  bool secure_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> handshakes_{0};
  std::atomic<uint64_t> request_count_{0};
  std::thread thread_;
  Limits limits_;
  const Certificates* certificates_ = nullptr;
  std::vector<std::function<void(uint64_t)>> closed_;
  std::map<uint32_t, Handler> handlers_;
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  std::string failure_;
};

}  // namespace service_server

#endif  // ZANVIL_SERVICE_SERVER_SERVER_H_
