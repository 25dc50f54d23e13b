// Test-only peer side of loopback connections: a blocking TCP listener on
// 127.0.0.1 (or ::1) and helpers to accept, send, receive with a time-out, half-close
// and reset. Used by the socket and SSL tests to play the remote end; never
// linked into the game. Handles are plain integers; -1 means none.
#ifndef ZANVIL_NET_SOCKET_TESTING_LOOPBACK_PEER_H_
#define ZANVIL_NET_SOCKET_TESTING_LOOPBACK_PEER_H_

#include <cstdint>

namespace net_testkit {

// Listening socket on 127.0.0.1 with a system-chosen port.
int Listen(uint16_t* port);
// A listening socket on the given IPv4 address (host order) and port (0:
// any free one, written back), with the given queue length.
int ListenOn(uint32_t address, uint16_t* port, int backlog);
// A listening socket on ::1 only (no IPv4) on the port (0: any free one,
// written back).
int ListenIpv6(uint16_t* port);
// Waits up to timeout_ms for a connection.
int Accept(int listener, int timeout_ms);
// The same, telling the peer's IPv4 address (host order).
int AcceptFrom(int listener, int timeout_ms, uint32_t* address);
// Sends everything; false when the connection failed.
bool SendAll(int conn, const void* data, int length);
// Waits up to timeout_ms for at least one byte: the count, 0 when the peer
// closed, -1 on time-out or error.
int Recv(int conn, void* buffer, int size, int timeout_ms);
// Reads exactly size bytes or fails (false).
bool RecvAll(int conn, void* buffer, int size, int timeout_ms);
void ShutdownWrite(int conn);
// Closes with a reset instead of an orderly close.
void Reset(int conn);
void Close(int handle);
// A UDP socket bound to 127.0.0.1 on a system-chosen port, and its helpers.
int UdpOpen(uint16_t* port);
bool UdpSendTo(int handle, const void* data, int length, uint16_t port);
int UdpRecv(int handle, void* buffer, int size, int timeout_ms, uint16_t* from_port);

}  // namespace net_testkit

#endif  // ZANVIL_NET_SOCKET_TESTING_LOOPBACK_PEER_H_
