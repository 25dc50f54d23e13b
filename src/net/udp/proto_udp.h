// UDP endpoint of the network library: drains a datagram socket into a ring
// of fixed-size slots so that a polling owner can take the datagrams one by
// one with their senders. A ring of n slots holds at most n - 1 datagrams;
// further ones wait in the socket until a slot frees.
//
// Threads: ProtoUdpUpdate and ProtoUdpRecvFrom may run on different threads;
// the ring is guarded by the endpoint's record and the update never waits for
// it (it skips its turn when the record is taken).
// Bad input: datagrams longer than the slot payload are cut to it by the
// socket layer's copy; a receive buffer too small for the oldest datagram
// leaves it in place and answers -1.
#ifndef ZANVIL_NET_UDP_PROTO_UDP_H_
#define ZANVIL_NET_UDP_PROTO_UDP_H_

#include <cstdint>

#include "net/platform/net_platform.h"

struct ProtoUdpRef;

ProtoUdpRef* ProtoUdpCreate(int32_t payload_size, int32_t slot_count);
void ProtoUdpDestroy(ProtoUdpRef* udp);
// Opens a fresh datagram socket bound to 0.0.0.0 and the port (0 = any).
int32_t ProtoUdpBind(ProtoUdpRef* udp, int32_t port);
int32_t ProtoUdpSendTo(ProtoUdpRef* udp, const void* data, int32_t length, const VormSockAddr* to);
void ProtoUdpUpdate(ProtoUdpRef* udp);
// Length of the oldest datagram (0 when none); -1 when it does not fit the
// buffer or without a socket.
int32_t ProtoUdpRecvFrom(ProtoUdpRef* udp, void* buffer, int32_t size, VormSockAddr* from);
// The bound local port (host order), or 0.
uint16_t ProtoUdpPort(ProtoUdpRef* udp);

#endif  // ZANVIL_NET_UDP_PROTO_UDP_H_
