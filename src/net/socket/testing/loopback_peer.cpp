/*
 * Plays the remote end of TCP and UDP exchanges on the local machine. A listener hands its port
 * back to the caller, who points the code under test at it; the connection then comes from Accept
 * or AcceptFrom and goes to the send, receive and shutdown helpers. Functions that wait do so in
 * one poll helper before the blocking call. Nothing is shared between calls, and the caller closes
 * each handle once, with Close or with Reset.
 */
#include "net/socket/testing/loopback_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace net_testkit {
namespace {

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return sa;
}

// Reads the port from the socket itself, which is how a bind to port 0 learns what the system
// picked. It expects an IPv4 socket; ListenIpv6 makes its own query.
uint16_t BoundPort(int fd) {
  sockaddr_in sa = {};
  socklen_t len = sizeof(sa);
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  return ntohs(sa.sin_port);
}

bool WaitReadable(int fd, int timeout_ms) {
  pollfd p = {fd, POLLIN, 0};
  int rc;
  do {
    rc = poll(&p, 1, timeout_ms);
  } while (rc < 0 && errno == EINTR);
  return rc > 0;
}

}  // namespace

int Listen(uint16_t* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in sa = Loopback(0);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 || listen(fd, 8) != 0) {
    close(fd);
    return -1;
  }
  *port = BoundPort(fd);
  return fd;
}

// The port is read before it is written, so the caller must set it, to 0 for a free one.
int ListenOn(uint32_t address, uint16_t* port, int backlog) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in sa = Loopback(*port);
  sa.sin_addr.s_addr = htonl(address);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 || listen(fd, backlog) != 0) {
    close(fd);
    return -1;
  }
  *port = BoundPort(fd);
  return fd;
}

int ListenIpv6(uint16_t* port) {
  int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int on = 1;
  // Without this an IPv6 socket may also take IPv4 traffic, depending on the system's default.
  setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on));
  sockaddr_in6 sa = {};
  sa.sin6_family = AF_INET6;
  sa.sin6_addr = in6addr_loopback;
  sa.sin6_port = htons(*port);
  socklen_t len = sizeof(sa);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 || listen(fd, 8) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(sa.sin6_port);
  return fd;
}

int Accept(int listener, int timeout_ms) {
  if (!WaitReadable(listener, timeout_ms)) return -1;
  return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

int AcceptFrom(int listener, int timeout_ms, uint32_t* address) {
  if (!WaitReadable(listener, timeout_ms)) return -1;
  sockaddr_in from = {};
  socklen_t length = sizeof(from);
  int conn = accept4(listener, reinterpret_cast<sockaddr*>(&from), &length, SOCK_CLOEXEC);
  *address = conn >= 0 && from.sin_family == AF_INET ? ntohl(from.sin_addr.s_addr) : 0;
  return conn;
}

bool SendAll(int conn, const void* data, int length) {
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    ssize_t sent = send(conn, p, static_cast<size_t>(length), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += sent;
    length -= static_cast<int>(sent);
  }
  return true;
}

int Recv(int conn, void* buffer, int size, int timeout_ms) {
  if (!WaitReadable(conn, timeout_ms)) return -1;
  ssize_t got = recv(conn, buffer, static_cast<size_t>(size), 0);
  return got < 0 ? -1 : static_cast<int>(got);
}

// The time-out applies to each piece, not to the whole: three pieces at 1000 ms each may take
// almost three seconds. On failure the pieces already read stay in the buffer.
bool RecvAll(int conn, void* buffer, int size, int timeout_ms) {
  char* p = static_cast<char*>(buffer);
  while (size > 0) {
    int got = Recv(conn, p, size, timeout_ms);
    if (got <= 0) return false;
    p += got;
    size -= got;
  }
  return true;
}

void ShutdownWrite(int conn) { shutdown(conn, SHUT_WR); }

void Reset(int conn) {
  // Lingering switched on with zero seconds makes close drop unsent data and send a reset, so the
  // peer sees an error rather than an end of stream.
  linger l = {1, 0};
  setsockopt(conn, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
  close(conn);
}

void Close(int handle) {
  if (handle >= 0) close(handle);
}

int UdpOpen(uint16_t* port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in sa = Loopback(0);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
    close(fd);
    return -1;
  }
  *port = BoundPort(fd);
  return fd;
}

bool UdpSendTo(int handle, const void* data, int length, uint16_t port) {
  sockaddr_in sa = Loopback(port);
  return sendto(handle, data, static_cast<size_t>(length), 0, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) ==
         length;
}

// Takes one datagram; what does not fit in size is lost. A return of 0 is an empty datagram, not a
// closed peer, and a time-out leaves from_port unwritten.
int UdpRecv(int handle, void* buffer, int size, int timeout_ms, uint16_t* from_port) {
  if (!WaitReadable(handle, timeout_ms)) return -1;
  sockaddr_in sa = {};
  socklen_t len = sizeof(sa);
  ssize_t got =
      recvfrom(handle, buffer, static_cast<size_t>(size), 0, reinterpret_cast<sockaddr*>(&sa), &len);
  if (from_port) *from_port = ntohs(sa.sin_port);
  return got < 0 ? -1 : static_cast<int>(got);
}

}  // namespace net_testkit
