/*
 * Drives a running service from outside, over framed SSL requests and plain HTTP, and runs the
 * service program as a child process. A Client connects in its constructor, then Call sends one
 * packet and reads packets through Read until an answer comes; the sign-ins are built on Call.
 * Both the handshake and the reads poll the SSL client with ProtoSSLUpdate, as nothing here moves
 * it along in the background. Failures come back as false, zero or an unanswered Answer, so
 * callers must check the result.
 */
#include "service_client_testutil.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "net/platform/net_platform.h"
#include "net/socket/net_socket.h"
#include "service/authentication/authentication_component.h"
#include "service/errors/service_errors.h"
#include "service/redirector/redirector_component.h"
#include "service/server/server.h"

namespace service_client {

namespace A = Vexil::Authentication;
using service_server::EncodeBody;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

namespace {
// The pause between two looks at a connection that has nothing yet: a
// millisecond at first, longer the longer the wait (to 16 ms after about a
// tenth of a second). Hundreds of clients each looking every millisecond
// while a crowd waits for its sign-ins took more of the machine than the
// service they waited on.
void Nap(int* polls) {
  // Polls 0 to 7 sleep 1 ms, 8 to 15 sleep 2 ms, then 4 and 8 ms, and from poll 32 on 16 ms. The
  // first 32 sleeps add up to 8 * (1 + 2 + 4 + 8) = 120 ms.
  const int step = std::min(*polls / 8, 4);
  ++*polls;
  std::this_thread::sleep_for(std::chrono::milliseconds(1 << step));
}
}  // namespace

Client::Client(uint16_t port, int wait_ms, const char* source)
    : ref_(ProtoSSLCreate()), read_wait_ms_(std::max(wait_ms, 20000)) {
  ProtoSSLConnect(ref_, 1, "127.0.0.1", 0x7F000001, port);
  // The socket is open and not yet connected: bound here, it connects from there.
  VormNetSocket* sock = nullptr;
  in_addr from{};
  // A null or unreadable source leaves the socket unbound, and the system picks the address. Port
  // 0 in the bind lets it pick a free port too.
  if (source != nullptr && inet_pton(AF_INET, source, &from) == 1 &&
      ProtoSSLStatus(ref_, VormCode("sock"), &sock, sizeof(sock)) == 0 && sock != nullptr) {
    VormSockAddr local;
    VormSockAddrSet(&local, ntohl(from.s_addr), 0);
    VormNetSocketBind(sock, &local, sizeof(local));
  }
  // A status of 0 means the handshake is still under way, 1 that it is up, and a negative one that
  // it failed or closed. Running out of time reports nothing, so the caller has to ask up().
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (int polls = 0; ProtoSSLStatus(ref_, VormCode("stat"), nullptr, 0) == 0 &&
                      std::chrono::steady_clock::now() < until;) {
    ProtoSSLUpdate(ref_);
    Nap(&polls);
  }
}

bool Client::closed() { return ProtoSSLStatus(ref_, VormCode("stat"), nullptr, 0) < 0; }

Client::~Client() { ProtoSSLDestroy(ref_); }

bool Client::up() { return ProtoSSLStatus(ref_, VormCode("stat"), nullptr, 0) == 1; }

// Sends one request and waits for its answer. The first packet that is not a notification is taken
// without comparing its message number, so requests must go one at a time.
Answer Client::Call(uint16_t component, uint16_t command, const std::string& body) {
  Answer answer;
  const uint32_t number = ++message_;
  const std::string packet = service_server::FramePacket(0, 0, component, command, 0, number, body);
  // A send takes what fits (a record at a time).
  for (size_t sent = 0, tries = 0; sent < packet.size(); ++tries) {
    const int32_t n = ProtoSSLSend(ref_, packet.data() + sent, static_cast<int32_t>(packet.size() - sent));
    // With a pause of at least 1 ms after each send that takes nothing, 20000 tries give a stalled
    // connection some 20 seconds or more.
    if (n < 0 || tries > 20000) return answer;
    sent += static_cast<size_t>(n);
    if (n == 0) {
      ProtoSSLUpdate(ref_);
      // A service that closed on the packet reads no more of it.
      if (closed()) return answer;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  for (;;) {
    std::string header;
    // The fixed header: bytes 0 and 1 hold the low half of the payload's length, 6 and 7 the
    // error, and the high halves of bytes 8 and 9 the type and the flags.
    if (!Read(12, &header)) return answer;
    const uint8_t* h = reinterpret_cast<const uint8_t*>(header.data());
    uint32_t length = (static_cast<uint32_t>(h[0]) << 8) | h[1];
    const uint8_t type = h[8] >> 4, flags = h[9] >> 4;
    std::string extra;
    // Flag 1 adds two bytes with the length's high half; flag 2 adds four that are read only to
    // get past them. Length bytes 01 00 with extra bytes 00 01 give 256 + 65536 = 65792.
    if ((flags & 3) && !Read(((flags & 1) ? 2 : 0) + ((flags & 2) ? 4 : 0), &extra)) return answer;
    if (flags & 1)
      length |=
          ((static_cast<uint32_t>(static_cast<uint8_t>(extra[0])) << 8) | static_cast<uint8_t>(extra[1]))
          << 16;
    std::string payload;
    if (length > 0 && !Read(length, &payload)) return answer;
    // Skipped only after its payload was read, so that the buffer starts at the next header.
    if (type == 2) continue;  // a notification
    answer.answered = true;
    answer.error = type == 3;
    answer.error_field = static_cast<uint16_t>((h[6] << 8) | h[7]);
    answer.body = payload;
    return answer;
  }
}

Answer Client::Call(uint16_t component, uint16_t command, Vexil::Tdf& request) {
  return Call(component, command, EncodeBody(request));
}

// The second message carries the seconds as text, as in BusyAnswer, whose "60" gives 60; the first
// is the line for the player. Text that is no number gives 0.
int RetryAfter(const Answer& answer) {
  Vexil::Redirector::ServerInstanceError busy;
  if (!answer.answered || answer.error_field != (Vexil::ERR_TIMEOUT >> 16) ||
      !DecodeInto(answer.body, &busy) || busy.mMessages.size() < 2)
    return 0;
  return std::atoi(busy.mMessages.at(1).c_str());
}

// Two requests: the login, then the choice of the first persona it lists. *retry_s is set before
// the login is judged, so a refused caller gets it, and *token may be set even when the persona
// step then fails.
bool Client::SignIn(const std::string& email, const std::string& password, std::string* token, int* retry_s) {
  A::LoginRequest login;
  login.email.set(email.c_str());
  login.password.set(password.c_str());
  Answer reply = Call(1, 40, login);
  if (retry_s) *retry_s = RetryAfter(reply);
  A::LoginResponse response;
  if (!reply.answered || reply.error || !DecodeInto(reply.body, &response) ||
      response.mPersonaDetailsList.size() == 0)
    return false;
  if (token) *token = response.authToken.c_str();
  A::LoginPersonaRequest persona;
  persona.personaName.set(response.mPersonaDetailsList.at(0)->displayName.c_str());
  Answer chosen = Call(1, 110, persona);
  return chosen.answered && !chosen.error;
}

bool Client::SignInAsGuest(uint64_t device) {
  A::DeviceLoginGuestRequest request;
  request.deviceId = device;
  Answer reply = Call(1, 300, request);
  return reply.answered && !reply.error;
}

// Takes exactly n bytes off the stream and keeps any surplus for the next read. The wait starts
// afresh with each chunk, so it limits silence rather than the whole read. On failure *out is
// untouched and what had arrived stays buffered.
bool Client::Read(size_t n, std::string* out) {
  while (buffer_.size() < n) {
    char chunk[4096];
    int32_t got = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(read_wait_ms_);
    for (int polls = 0; std::chrono::steady_clock::now() < until;) {
      ProtoSSLUpdate(ref_);
      got = ProtoSSLRecv(ref_, chunk, sizeof(chunk));
      // Zero means nothing yet; a negative result means the connection is over and fails the read
      // below.
      if (got != 0) break;
      Nap(&polls);
    }
    if (got <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(got));
  }
  *out = buffer_.substr(0, n);
  buffer_.erase(0, n);
  return true;
}

int Http(uint16_t port, const std::string& method, const std::string& path, const std::string& body,
         std::string* reply_body, bool over_ipv6) {
  int conn = socket(over_ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  sockaddr_storage storage{};
  socklen_t size = sizeof(sockaddr_in);
  if (over_ipv6) {
    auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
    address->sin6_family = AF_INET6;
    address->sin6_addr = in6addr_loopback;
    address->sin6_port = htons(port);
    size = sizeof(sockaddr_in6);
  } else {
    auto* address = reinterpret_cast<sockaddr_in*>(&storage);
    address->sin_family = AF_INET;
    address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address->sin_port = htons(port);
  }
  if (conn < 0 || connect(conn, reinterpret_cast<sockaddr*>(&storage), size) != 0) {
    if (conn >= 0) close(conn);
    return 0;
  }
  std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (method == "PUT") request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  request += "\r\n" + body;
  // MSG_NOSIGNAL keeps a connection the service has already closed from ending the test with
  // SIGPIPE.
  send(conn, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply;
  char chunk[4096];
  // The reply ends where the service closes the connection; its Content-Length is not looked at.
  for (ssize_t got; (got = recv(conn, chunk, sizeof(chunk), 0)) > 0;)
    reply.append(chunk, static_cast<size_t>(got));
  close(conn);
  if (reply.compare(0, 9, "HTTP/1.1 ") != 0) return 0;
  if (reply_body) {
    size_t end = reply.find("\r\n\r\n");
    *reply_body = end == std::string::npos ? std::string() : reply.substr(end + 4);
  }
  // The status follows the nine characters checked above: "HTTP/1.1 404 Not Found" gives 404.
  return std::atoi(reply.c_str() + 9);
}

std::string PathOf(const std::string& url) {
  size_t slash = url.find('/', std::string("http://").size());
  return slash == std::string::npos ? url : url.substr(slash);
}

bool ServiceProcess::Start(const std::string& program, std::vector<std::string> args,
                           const std::string& port_file, const std::string& log_file, std::string* why) {
  log = log_file;
  // A port file left by an earlier run would otherwise be read as this one's.
  std::remove(port_file.c_str());
  pid = fork();
  if (pid == 0) {
    // The service goes with its parent, however that ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (!freopen(log_file.c_str(), "w", stdout) || !freopen(log_file.c_str(), "a", stderr)) _exit(126);
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which must not change between here and execv.
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // _exit leaves the exit handlers and stdio buffers copied from the parent alone.
    _exit(127);
  }
  if (pid < 0) {
    *why = "no child process";
    return false;
  }
  // Waits up to 1200 * 50 ms, a minute, for the port. A child that exits early is reaped here, and
  // pid goes back to -1 so that Stop and Kill cannot signal a process that later gets the same
  // number.
  for (int i = 0; i < 1200 && ReadFile(port_file).empty(); ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      pid = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  port = static_cast<uint16_t>(std::atoi(ReadFile(port_file).c_str()));
  const std::string text = ReadFile(log_file);
  const std::string marker = ", bodies over HTTP on ";
  const size_t at = text.find(marker);
  const size_t colon = at == std::string::npos ? std::string::npos : text.find(':', at + marker.size());
  // A child that is still running keeps its pid here, so the caller can still end it with Stop or
  // Kill.
  if (port == 0 || colon == std::string::npos) {
    *why = "the service did not start: " + text;
    return false;
  }
  content_port = static_cast<uint16_t>(std::atoi(text.c_str() + colon + 1));
  return true;
}

int ServiceProcess::Stop() {
  if (pid <= 0) return -1;
  kill(pid, SIGTERM);
  int status = 0;
  // Waits without a limit for the service to finish its shutdown.
  waitpid(pid, &status, 0);
  pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// SIGKILL cannot be caught, so the service gets no chance to tidy up; waitpid only collects the
// dead child.
void ServiceProcess::Kill() {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

}  // namespace service_client
