// Socket layer of the network library: owned non-blocking socket objects over
// the operating system's BSD sockets, one receive thread that serves the
// receive side of datagram and raw sockets, host-name look-ups on short-lived
// threads, errors mapped to a small set of negative codes, and the address
// override tables (name patterns, remap entries), virtual ports, a send hook
// and packet injection used by tests and proxies.
//
// Threads: calls may come from any thread. Receive callbacks (flag 2) run on
// the receive thread, idle callbacks on the platform layer's idle thread. A
// closed socket object stays valid until the next idle pass.
// Units: addresses and ports in host order unless a VormSockAddr (network
// order) carries them; periods and time-outs in milliseconds.
// Results: counts or 0 on success, 0 for "nothing yet", negative codes:
// -2 not connected, -5 unreachable, -6 refused, -7 other error, -11 invalid
// (also send/receive on a closed socket), -13 reset, -1 unknown selector or a
// stream whose peer closed. Bad input (oversized copies, unknown selectors,
// overlong host names) gets -1 or a refused look-up, never a cut copy.
#ifndef ZANVIL_NET_SOCKET_NET_SOCKET_H_
#define ZANVIL_NET_SOCKET_NET_SOCKET_H_

#include <atomic>
#include <cstdint>

#include "net/platform/net_platform.h"

constexpr int32_t kVormSockStream = 1;
constexpr int32_t kVormSockDgram = 2;
constexpr int32_t kVormSockRaw = 3;
constexpr int32_t kVormNetPacketMax = 1264;
constexpr int32_t kVormNetTableEntries = 32;

// Address remap entry; in use when repl_addr is non-zero. The ports word holds
// the match port in its low half and the replacement port in its high half.
struct VormNetRemap {
  uint32_t match_addr;
  uint32_t mask;
  uint32_t repl_addr;
  uint32_t extra;
  uint32_t ports;
};
static_assert(sizeof(VormNetRemap) == 20, "remap entry is five words");

// Name entry; in use when the pattern is not empty. A pattern starting with
// "*" matches by suffix, one ending in "*" by prefix, others exactly.
struct VormNetName {
  char pattern[64];
  char selector[32];
  uint32_t addr;
  uint8_t unused[8];
};
static_assert(sizeof(VormNetName) == 108, "name entry is 108 bytes");

struct VormNetSocket;

// A host's address of either family, as a look-up finds it. VormSockAddr
// holds IPv4 only; a stream reaches an IPv6 host through this.
constexpr uint16_t kVormFamilyInet6 = 23;
struct VormNetHostAddr {
  uint16_t family;   // kVormFamilyInet or kVormFamilyInet6
  uint8_t addr[16];  // network order; IPv4 in the first four bytes
  uint32_t scope;    // the interface of an IPv6 link-local address, else 0
};
// Addresses a look-up keeps of a name, in the order they are to be tried.
constexpr int32_t kVormNetLookupAddrs = 8;

using VormNetSocketFn = int32_t (*)(VormNetSocket* socket, int32_t reason, void* user_data);
using VormNetSendHook = int32_t (*)(VormNetSocket* socket, int32_t type, const void* data, int32_t length,
                                    const VormSockAddr* to, void* user_data);

// Host look-up: poll Done() and call Release() exactly once, finished or not.
struct VormNetLookupRec {
  std::atomic<int32_t> state;  // 0 running, 1 resolved, -1 not found or timed out, -2 malformed
  std::atomic<uint32_t> addr;  // host order; the first IPv4 address, 0 when the name has none
  // Once resolved: every address found (IPv6 and IPv4, in the system's order
  // of preference), for a stream to try one after the other.
  int32_t count;
  VormNetHostAddr addrs[kVormNetLookupAddrs];
  int32_t (*Done)(VormNetLookupRec* rec);
  void (*Release)(VormNetLookupRec* rec);
  char name[64];
  std::atomic<int32_t> release_word;
  uint32_t start_tick;
  int32_t timeout_ms;
  int32_t group;
  void* group_data;
};

int32_t VormNetStartup(int32_t priority);
int32_t VormNetShutdown(int32_t keep_system);

VormNetSocket* VormNetSocketOpen(int32_t family, int32_t type, int32_t protocol);
int32_t VormNetSocketClose(VormNetSocket* socket);
int32_t VormNetSocketBind(VormNetSocket* socket, const VormSockAddr* addr, int32_t length);
int32_t VormNetSocketConnect(VormNetSocket* socket, const VormSockAddr* addr, int32_t length);
// Connects a stream socket to a host's address of either family (a
// datagram or raw socket: IPv4 only). A stream that tried before (another
// address of the host, which refused) starts afresh on a new descriptor
// of the address's family; the socket object stays the same.
int32_t VormNetSocketConnectHost(VormNetSocket* socket, const VormNetHostAddr* addr, uint16_t port);
int32_t VormNetSocketSendTo(VormNetSocket* socket, const void* data, int32_t length, int32_t flags,
                            const VormSockAddr* to, int32_t to_length);
int32_t VormNetSocketRecvFrom(VormNetSocket* socket, void* buffer, int32_t size, int32_t flags,
                              VormSockAddr* from, int32_t* from_length);
int32_t VormNetSocketInfo(VormNetSocket* socket, int32_t selector, int32_t value, void* buffer, int32_t size);
int32_t VormNetSocketCallback(VormNetSocket* socket, int32_t flags, int32_t idle_ms, void* user_data,
                              VormNetSocketFn callback);
int32_t VormNetControl(VormNetSocket* socket, int32_t selector, int32_t value, void* pointer, void* pointer2);

// A negative time-out refuses the look-up (null). A look-up still running
// when the time-out has passed (by VormTick) reports -1. Dotted IPv4 and
// IPv6 literals ("::1", "fe80::1%eth0") are answered at once; other names
// are resolved for both families.
VormNetLookupRec* VormNetLookup(const char* name, int32_t timeout_ms);
int32_t VormNetLocalAddr(VormSockAddr* out, int32_t out_length, const VormSockAddr* dest,
                         int32_t dest_length);

// Test control: replaces the blocking name resolver used by look-up threads
// (null restores the system resolver). Returns 0 and the address (host order)
// on success, -1 when the name is unknown.
using VormNetResolver = int32_t (*)(const char* name, uint32_t* addr);
void VormNetSetResolver(VormNetResolver resolver);
// Test control: a resolver that answers with several addresses of either
// family (the count it filled, 0 when the name is unknown); it takes
// precedence over the one above while set (null removes it).
using VormNetHostResolver = int32_t (*)(const char* name, VormNetHostAddr* out, int32_t max);
void VormNetSetHostResolver(VormNetHostResolver resolver);

#endif  // ZANVIL_NET_SOCKET_NET_SOCKET_H_
