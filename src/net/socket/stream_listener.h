// Listening stream sockets for the programs that serve clients (the online
// service and its content endpoint): listen on a numeric IPv4 or IPv6
// address, accept with the client's address as text, blocking sends and
// receives with a time-out. Several processes may share one port (the
// kernel spreads the new connections over them) when each asks for it.
//
// Threads: any; each call works on the descriptor it is given.
// Units: ports in host order, time-outs in milliseconds.
// Bad input: an address that is no numeric IPv4 or IPv6 address, or a port
// that cannot be had, fails Listen with the reason; a receive on a broken
// or silent connection returns -1.
#ifndef ZANVIL_NET_SOCKET_STREAM_LISTENER_H_
#define ZANVIL_NET_SOCKET_STREAM_LISTENER_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace net_stream {

struct ListenOptions {
  // "127.0.0.1", "0.0.0.0", "::1", "::" (an IPv6 wildcard also takes IPv4
  // clients, as mapped addresses).
  std::string address = "127.0.0.1";
  int backlog = 128;
  // Lets other processes that ask for it too listen on the same port.
  bool share_port = false;
};

// The listening descriptor, or -1 with the reason; *port 0 takes any free
// port and is set to the one had.
int Listen(const ListenOptions& options, uint16_t* port, std::string* error);
// Waits up to timeout_ms for a client: its descriptor and its address as
// text ("127.0.0.1", "::1"; an IPv4 client of an IPv6 socket in its IPv4
// form), or -1.
int Accept(int listener, int timeout_ms, std::string* address);
bool SendAll(int conn, const void* data, size_t length);
// Bytes read (0: the client closed), or -1 on a time-out or an error.
int Receive(int conn, void* buffer, size_t size, int timeout_ms);
void Close(int handle);
// True for a numeric IPv6 address (which a URL puts in brackets).
bool IsIpv6(const std::string& address);
bool IsNumericAddress(const std::string& address);

}  // namespace net_stream

#endif  // ZANVIL_NET_SOCKET_STREAM_LISTENER_H_
