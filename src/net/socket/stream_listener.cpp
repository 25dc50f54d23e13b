/*
 * Opens listening TCP sockets on numeric addresses, takes connections from them and moves bytes
 * over those connections with plain blocking calls. Listen gives a descriptor for Accept, whose
 * result goes to SendAll and Receive; the caller owns both descriptors and ends each with Close.
 * No state is kept between calls. Accept and Receive first wait in a shared poll helper, so their
 * time-out bounds the wait for the first event, while SendAll has no time-out.
 */
#include "net/socket/stream_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace net_stream {
namespace {

// True when poll reports an event, which includes a hang-up or an error, so the accept or recv
// that follows meets the actual outcome. An interrupted wait starts again with the full time-out,
// and a negative time-out waits without end.
bool WaitReadable(int fd, int timeout_ms) {
  pollfd p = {fd, POLLIN, 0};
  int rc;
  do {
    rc = poll(&p, 1, timeout_ms);
  } while (rc < 0 && errno == EINTR);
  return rc > 0;
}

}  // namespace

bool IsIpv6(const std::string& address) {
  in6_addr parsed{};
  return inet_pton(AF_INET6, address.c_str(), &parsed) == 1;
}

bool IsNumericAddress(const std::string& address) {
  in_addr parsed{};
  return IsIpv6(address) || inet_pton(AF_INET, address.c_str(), &parsed) == 1;
}

int Listen(const ListenOptions& options, uint16_t* port, std::string* error) {
  sockaddr_storage storage{};
  socklen_t size = 0;
  const bool v6 = IsIpv6(options.address);
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(*port);
    inet_pton(AF_INET6, options.address.c_str(), &a->sin6_addr);
    size = sizeof(*a);
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    a->sin_port = htons(*port);
    if (inet_pton(AF_INET, options.address.c_str(), &a->sin_addr) != 1) {
      if (error) *error = "\"" + options.address + "\" is no numeric IPv4 or IPv6 address";
      return -1;
    }
    size = sizeof(*a);
  }
  int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (error) *error = std::string("no socket: ") + std::strerror(errno);
    return -1;
  }
  int on = 1, off = 0;
  // Options must be set before bind to count. This one lets a restarted server bind while old
  // connections on the port are still in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  if (options.share_port) setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof(on));
  // The IPv6 wildcard serves IPv4 clients too, whatever the system's default.
  if (v6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
  if (bind(fd, reinterpret_cast<sockaddr*>(&storage), size) != 0 || listen(fd, options.backlog) != 0) {
    if (error)
      *error = "cannot listen on port " + std::to_string(*port) + " of " + options.address + ": " +
               std::strerror(errno);
    close(fd);
    return -1;
  }
  // Port 0 lets bind choose, so the real port is known only now.
  sockaddr_storage bound{};
  socklen_t length = sizeof(bound);
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  *port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                   : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  return fd;
}

int Accept(int listener, int timeout_ms, std::string* address) {
  if (!WaitReadable(listener, timeout_ms)) return -1;
  sockaddr_storage from{};
  socklen_t length = sizeof(from);
  int conn = accept4(listener, reinterpret_cast<sockaddr*>(&from), &length, SOCK_CLOEXEC);
  if (conn < 0 || !address) return conn;
  // Sized for the longest IPv6 text, so IPv4 fits too; it stays empty for another family.
  char text[INET6_ADDRSTRLEN] = "";
  if (from.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&from)->sin_addr, text, sizeof(text));
  } else if (from.ss_family == AF_INET6) {
    const in6_addr& a = reinterpret_cast<sockaddr_in6*>(&from)->sin6_addr;
    // One client is one address whichever socket family it came in by.
    if (IN6_IS_ADDR_V4MAPPED(&a))
      inet_ntop(AF_INET, a.s6_addr + 12, text, sizeof(text));
    else
      inet_ntop(AF_INET6, &a, text, sizeof(text));
  }
  *address = text;
  return conn;
}

bool SendAll(int conn, const void* data, size_t length) {
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
    // would end the process.
    ssize_t sent = send(conn, p, length, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // send may take part of the data, so the rest goes out in the next round.
    p += sent;
    length -= static_cast<size_t>(sent);
  }
  return true;
}

int Receive(int conn, void* buffer, size_t size, int timeout_ms) {
  if (!WaitReadable(conn, timeout_ms)) return -1;
  ssize_t got;
  do {
    got = recv(conn, buffer, size, 0);
  } while (got < 0 && errno == EINTR);
  return got < 0 ? -1 : static_cast<int>(got);
}

void Close(int handle) {
  if (handle >= 0) close(handle);
}

}  // namespace net_stream
