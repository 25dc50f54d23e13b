/*
 * Wraps Linux sockets in a non-blocking API with numeric result codes, address rewriting,
 * background reception and host look-ups. Stream calls go straight to the descriptor, while one
 * receive thread reads datagram and raw sockets into a one-packet buffer per socket, which
 * VormNetSocketRecvFrom empties. VormNetStartup must come first, since the socket calls work on
 * the shared g_state. Three locks divide the work: the global one (a null VormCrit) covers the
 * socket list, `record` covers a socket's buffer, and recv_event_crit is held while the receive
 * thread polls. Where locks are nested, the global one is taken first. Look-ups run on detached
 * threads and share a record with their owner, freed by whichever releases it last.
 */
#include "net/socket/net_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <thread>

// One socket as callers hold it. It is linked through `next` while open; VormNetSocketClose moves
// it to the `next_closed` list, and the memory goes only in a later IdleCallback pass.
struct VormNetSocket {
  VormNetSocket* next = nullptr;
  VormNetSocket* next_closed = nullptr;
  int32_t family = 0;
  int32_t type = 0;
  int32_t protocol = 0;
  // 0 = outcome not known yet, 1 = connected, -1 = failed or lost. The connect calls set it to 0,
  // and the "stat" selector of VormNetSocketInfo moves it on.
  std::atomic<int8_t> conn_state{0};
  // Set by a bind to a port in the vports table. Such a socket has no descriptor: packets reach it
  // through the "push" control and leave it through the send hook.
  bool is_virtual = false;
  bool closed = false;
  uint16_t vport = 0;
  int fd = -1;
  // A stream's descriptor family, whether it has tried to connect, and the
  // options a fresh descriptor takes over.
  int os_family = AF_INET;
  bool tried = false;
  bool nodelay = false;
  // Destination of the last connect as it stood after translation, so it can differ from the
  // address the caller passed.
  VormSockAddr peer = {};
  // Callback.
  int32_t cb_flags = 0;
  int64_t cb_last = 0;  // -1 while the callback runs
  // Ticks without a callback before IdleCallback makes one; 0 or less turns these idle calls off.
  int32_t cb_idle_ms = 0;
  void* cb_user = nullptr;
  VormNetSocketFn cb_fn = nullptr;
  // Receive side of datagram and raw sockets, under `record`.
  VormCrit record;
  // An errno value kept until a receive finds no packet waiting, reports it once and clears it.
  int32_t recv_error = 0;
  VormSockAddr from = {};
  int32_t from_len = 0;
  // State of `buffer`: 0 = empty, above 0 = bytes held, -2 = holds a datagram of zero length. The
  // receive thread reads no further packet while this is not 0.
  int32_t pending = 0;
  uint8_t buffer[kVormNetPacketMax];
};

namespace {

// Blocks are allocated and freed under this same tag, together with the memory group that was
// current at allocation.
constexpr int32_t kTag = VormCode("dsoc");
// The poll array has one slot more than this, 63 + 1 = 64, because slot 0 belongs to the wake
// descriptor.
constexpr int kServedMax = 63;

// State shared by the whole module, alive from VormNetStartup to VormNetShutdown. The tables have
// a fixed size and mark a free slot by a zero field: repl_addr in remap, the first pattern
// character in names, the port itself in vports.
struct NetState {
  VormNetSocket* sockets = nullptr;
  VormNetSocket* closed = nullptr;
  VormNetRemap remap[kVormNetTableEntries] = {};
  VormNetName names[kVormNetTableEntries] = {};
  uint16_t vports[kVormNetTableEntries] = {};
  // In host byte order; 0 means no override. It replaces a wildcard address in VormNetSocketBind
  // and is the first choice of VormNetLocalAddr.
  uint32_t local_override = 0;
  int32_t max_packet = kVormNetPacketMax;
  // Memory group taken at startup. Sockets are allocated and freed with it too, whichever group is
  // current when they are opened.
  int32_t group = 0;
  void* group_data = nullptr;
  int32_t version = 0x0200;
  std::atomic<bool> run{false};
  std::thread recv_thread;
  // An eventfd that sits in the receive thread's poll set, so that Wake can end a poll that has no
  // time limit.
  int wake_fd = -1;
  VormCrit recv_event_crit;
  VormNetSendHook send_hook = nullptr;
  void* send_hook_user = nullptr;
  int32_t xdns = 0;
};

// Null before startup and after shutdown; the public calls that need the state test it first.
NetState* g_state = nullptr;

// Gives the first IPv4 address of a name in host byte order, or -1 when there is none. It is also
// the default of g_resolver, and LookupThread compares against it to learn whether a caller has
// installed a resolver.
int32_t SystemResolve(const char* name, uint32_t* addr) {
  addrinfo hints = {};
  hints.ai_family = AF_INET;
  addrinfo* result = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &result) != 0 || !result) return -1;
  int32_t rc = -1;
  for (addrinfo* ai = result; ai; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET) {
      *addr = ntohl(reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr);
      rc = 0;
      break;
    }
  }
  freeaddrinfo(result);
  return rc;
}
std::atomic<VormNetResolver> g_resolver{SystemResolve};
std::atomic<VormNetHostResolver> g_host_resolver{nullptr};

// The caller must pass an AF_INET or AF_INET6 address, as anything but AF_INET6 is read as IPv4.
// An IPv4 address fills the first 4 bytes and leaves the rest zero, which the whole-struct
// comparison in SystemResolveAll relies on.
VormNetHostAddr HostAddr(const sockaddr* sa) {
  VormNetHostAddr out = {};
  if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    out.family = kVormFamilyInet6;
    std::memcpy(out.addr, &in6->sin6_addr, 16);
    out.scope = in6->sin6_scope_id;
  } else {
    out.family = kVormFamilyInet;
    std::memcpy(out.addr, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, 4);
  }
  return out;
}

// Splits from the top byte down, so 0x7F000001 becomes 127, 0, 0, 1.
VormNetHostAddr HostAddrV4(uint32_t addr) {  // host order
  VormNetHostAddr out = {};
  out.family = kVormFamilyInet;
  for (int i = 0; i < 4; ++i) out.addr[i] = static_cast<uint8_t>(addr >> (24 - 8 * i));
  return out;
}

// Every stream address of the name, both families, in the order the
// system prefers them (RFC 6724 as the resolver sorts), without repeats.
int32_t SystemResolveAll(const char* name, VormNetHostAddr* out, int32_t max) {
  addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type the resolver would return an address once per type; asking for streams
  // keeps the repeats down.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &result) != 0 || !result) return 0;
  int32_t count = 0;
  for (addrinfo* ai = result; ai && count < max; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
    const VormNetHostAddr found = HostAddr(ai->ai_addr);
    bool seen = false;
    // Compares family, address and scope together, so the same link-local address on two
    // interfaces counts as two.
    for (int32_t i = 0; i < count && !seen; ++i) seen = std::memcmp(&out[i], &found, sizeof(found)) == 0;
    if (!seen) out[count++] = found;
  }
  freeaddrinfo(result);
  return count;
}

// An IPv6 literal, with an interface after "%" for a link-local one.
bool ParseIpv6(const char* name, VormNetHostAddr* out) {
  addrinfo hints = {};
  hints.ai_family = AF_INET6;
  // Restricts getaddrinfo to numeric text. No name query is sent, so VormNetLookup can call this
  // on the caller's thread.
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* result = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &result) != 0 || !result) return false;
  *out = HostAddr(result->ai_addr);
  freeaddrinfo(result);
  return true;
}

// Publishes what a look-up found; the state goes last, so that an owner
// who sees it resolved sees the addresses too.
void LookupAnswer(VormNetLookupRec* rec, const VormNetHostAddr* found, int32_t count) {
  // An installed host resolver may return any number, and the callers' arrays hold at most
  // kVormNetLookupAddrs entries, so the count is clamped before anything is copied.
  if (count < 0) count = 0;
  if (count > kVormNetLookupAddrs) count = kVormNetLookupAddrs;
  uint32_t first_v4 = 0;
  for (int32_t i = 0; i < count; ++i) {
    rec->addrs[i] = found[i];
    if (first_v4 == 0 && found[i].family == kVormFamilyInet) {
      first_v4 = (static_cast<uint32_t>(found[i].addr[0]) << 24) |
                 (static_cast<uint32_t>(found[i].addr[1]) << 16) |
                 (static_cast<uint32_t>(found[i].addr[2]) << 8) | found[i].addr[3];
    }
  }
  rec->count = count;
  rec->addr = first_v4;
  rec->state = count > 0 ? 1 : -1;
}

// A stream socket starts afresh on a new descriptor of the family, under
// the same descriptor number (nobody holding the number sees it change
// hands).
bool FreshStream(VormNetSocket* s, int family) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, s->protocol);
  if (fd < 0) return false;
  // dup3 closes the old descriptor and puts the new one in its place in a single step, so no other
  // thread can be given the number in between. If it fails, the old descriptor is still there and
  // the socket's fields are unchanged.
  const bool ok = dup3(fd, s->fd, O_CLOEXEC) >= 0;
  close(fd);
  if (!ok) return false;
  s->os_family = family;
  s->tried = false;
  s->conn_state = 0;
  // Options belong to the old descriptor and are lost with it, so no-delay is set again from the
  // remembered flag.
  if (s->nodelay) {
    int one = 1;
    setsockopt(s->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  }
  return true;
}

// Turns an errno value into this API's result codes. Waiting conditions become 0, so callers see
// "nothing yet" as success with no bytes, or as a connect still under way, while real errors are
// negative. Errors without a code of their own become -7.
int32_t MapError(int error) {
  switch (error) {
    case EWOULDBLOCK:
#if EAGAIN != EWOULDBLOCK
    case EAGAIN:
#endif
    case EINPROGRESS:
    case EALREADY:
      return 0;
    case EINVAL:
      return -11;
    case ENETUNREACH:
    case EHOSTUNREACH:
      return -5;
    case ENOTCONN:
      return -2;
    case ECONNREFUSED:
      return -6;
    case ECONNRESET:
    case EPIPE:
      return -13;
    default:
      return -7;
  }
}

// Port and address bytes in a VormSockAddr are already in network order, so they are copied
// without swapping. FromOs is the reverse.
sockaddr_in ToOs(const VormSockAddr& sa) {
  sockaddr_in out = {};
  out.sin_family = AF_INET;
  std::memcpy(&out.sin_port, sa.port, 2);
  std::memcpy(&out.sin_addr, sa.addr, 4);
  return out;
}

VormSockAddr FromOs(const sockaddr_in& in) {
  VormSockAddr out = {};
  out.family = kVormFamilyInet;
  std::memcpy(out.port, &in.sin_port, 2);
  std::memcpy(out.addr, &in.sin_addr, 4);
  return out;
}

// Stores the arrival tick in `extra`, high byte first: tick 0x01020304 becomes the bytes 1, 2, 3,
// 4.
void StampTick(VormSockAddr* sa) {
  uint32_t tick = VormTick();
  for (int i = 0; i < 4; ++i) sa->extra[i] = static_cast<uint8_t>(tick >> (24 - 8 * i));
}

// Ends the receive thread's current or next poll, after which it rebuilds its descriptor list. The
// eventfd adds up writes, so several wakes before the thread reads it count as one.
void Wake() {
  if (g_state && g_state->wake_fd >= 0) {
    uint64_t one = 1;
    ssize_t ignored = write(g_state->wake_fd, &one, sizeof(one));
    (void)ignored;
  }
}

// A star is special only as the first or last character, and a leading one is checked first.
// "10.0.*" compares the 5 characters "10.0." with the start of the text, "*.5" compares ".5" with
// its end, and "*" alone matches any text. An empty pattern marks a free slot and matches nothing.
bool PatternMatches(const char* pattern, const char* text) {
  size_t plen = strnlen(pattern, sizeof(VormNetName::pattern));
  size_t tlen = std::strlen(text);
  if (plen == 0) return false;
  if (pattern[0] == '*') {
    size_t rest = plen - 1;
    return tlen >= rest && std::memcmp(text + tlen - rest, pattern + 1, rest) == 0;
  }
  if (pattern[plen - 1] == '*') {
    size_t rest = plen - 1;
    return tlen >= rest && std::memcmp(text, pattern, rest) == 0;
  }
  return plen == tlen && std::memcmp(text, pattern, plen) == 0;
}

// Applies the name table, then the remap table, to a destination.
void Translate(VormSockAddr* sa) {
  if (!g_state) return;
  char text[16];
  VormSockaddrToText(sa, text, sizeof(text));
  // The first matching name ends the search even if its address is still 0, in which case the
  // destination is left as it is.
  for (const VormNetName& entry : g_state->names) {
    if (PatternMatches(entry.pattern, text)) {
      if (entry.addr != 0) VormSockAddrSet(sa, entry.addr, VormSockAddrGetPort(sa));
      break;
    }
  }
  // Read again after the name step, so the remap table works on the address that step may have put
  // in.
  uint32_t addr = VormSockAddrGetAddr(sa);
  uint16_t port = VormSockAddrGetPort(sa);
  for (const VormNetRemap& entry : g_state->remap) {
    // Only the destination is masked, so match_addr must be stored with its masked-out bits
    // already zero or the entry can never match.
    if (entry.repl_addr == 0 || (addr & entry.mask) != entry.match_addr) continue;
    // `ports` holds the port to match in its low half and the replacement in its high half.
    // 0x1F900050 turns port 80 into 8080. A zero low half matches any port, a zero high half keeps
    // the port, and a destination port of 0 passes the test too.
    uint16_t match_port = static_cast<uint16_t>(entry.ports & 0xffff);
    if (match_port != 0 && port != 0 && match_port != port) continue;
    uint16_t repl_port = static_cast<uint16_t>(entry.ports >> 16);
    VormSockAddrSet(sa, entry.repl_addr, repl_port ? repl_port : port);
    for (int i = 0; i < 4; ++i) sa->extra[i] = static_cast<uint8_t>(entry.extra >> (24 - 8 * i));
    // Only the first matching entry applies; its result is not run through the table again.
    break;
  }
}

// Calls a socket's callback unless it is already running (last tick -1).
void RunCallback(VormNetSocket* s) {
  // The -1 mark stops a callback from being entered again when it causes another packet or idle
  // event itself. Callers hold the global lock, so the callback runs under it, and on the receive
  // paths under the socket's record as well.
  if (!s->cb_fn || s->cb_last == -1) return;
  s->cb_last = -1;
  s->cb_fn(s, 0, s->cb_user);
  s->cb_last = VormTick();
}

// A packet arrived in the socket's buffer (called under its record).
void NotifyReceived(VormNetSocket* s) {
  if (s->type != kVormSockStream) StampTick(&s->from);
  // The bit of value 2 in the flags asks for a callback when a packet arrives.
  if (s->cb_flags & 2) RunCallback(s);
}

// Reads one datagram without waiting; returns true when the buffer filled.
bool TryReceive(VormNetSocket* s) {
  sockaddr_in from = {};
  socklen_t from_len = sizeof(from);
  // MSG_TRUNC makes recvfrom return the datagram's real length even if it was cut to fit, which is
  // what lets the length test below notice an oversized one.
  ssize_t got = recvfrom(s->fd, s->buffer, sizeof(s->buffer), MSG_DONTWAIT | MSG_TRUNC,
                         reinterpret_cast<sockaddr*>(&from), &from_len);
  if (got < 0) {
    // An empty queue is the normal end of a non-blocking read and is not recorded as an error.
    if (errno != EAGAIN && errno != EWOULDBLOCK) s->recv_error = errno;
    return false;
  }
  if (got > kVormNetPacketMax) {
    // Too long for the buffer: dropped, and the next receive says so.
    s->recv_error = EMSGSIZE;
    return false;
  }
  s->from = FromOs(from);
  s->from_len = sizeof(VormSockAddr);
  s->pending = static_cast<int32_t>(got);
  if (s->pending == 0) s->pending = -2;  // an empty datagram is still a packet
  return true;
}

// Loops over two steps: under the global lock it fills empty socket buffers and lists the sockets
// still waiting, then it polls that list. The poll has no timeout, so whatever changes the list or
// empties a buffer must call Wake to be noticed.
void ReceiveThreadMain() {
  while (g_state->run.load()) {
    pollfd fds[kServedMax + 1];
    int count = 1;
    fds[0] = {g_state->wake_fd, POLLIN, 0};
    VormCritEnter(nullptr);
    for (VormNetSocket* s = g_state->sockets; s && count <= kServedMax; s = s->next) {
      // Streams are read by their callers directly, and virtual sockets have no descriptor to
      // poll.
      if (s->closed || s->is_virtual || s->fd < 0 || s->type == kVormSockStream) continue;
      VormCritEnter(&s->record);
      if (s->pending == 0 && TryReceive(s)) NotifyReceived(s);
      // A socket whose buffer is full is left out of the poll. Its next packet waits in the
      // system's queue, and listing it would make poll return at once over and over until the
      // caller reads.
      if (s->pending == 0) fds[count++] = {s->fd, POLLIN, 0};
      VormCritLeave(&s->record);
    }
    // Taken before the global lock is let go, so there is no gap between building the list and
    // polling it. A thread that holds the global lock, calls Wake and then gets this lock knows
    // that the poll is over and that no new list can be built meanwhile.
    VormCritEnter(&g_state->recv_event_crit);
    VormCritLeave(nullptr);
    int ready = poll(fds, static_cast<nfds_t>(count), -1);
    if (ready > 0 && (fds[0].revents & POLLIN)) {
      uint64_t value;
      // Resets the eventfd counter to zero; otherwise the next poll would return immediately.
      ssize_t ignored = read(g_state->wake_fd, &value, sizeof(value));
      (void)ignored;
    }
    VormCritLeave(&g_state->recv_event_crit);
  }
}

// Makes the overdue idle callbacks, then frees the sockets that were closed since the last pass.
// VormNetShutdown calls it directly for the final clean-up.
void IdleCallback(void*) {
  if (!g_state) return;
  VormCritEnter(nullptr);
  uint32_t now = VormTick();
  for (VormNetSocket* s = g_state->sockets; s; s = s->next) {
    if (s->closed || s->cb_idle_ms <= 0 || !s->cb_fn || s->cb_last == -1) continue;
    // The unsigned subtraction survives the tick counter wrapping: from 0xFFFFFFF0 to 0x10 gives
    // 32.
    if (static_cast<int32_t>(now - static_cast<uint32_t>(s->cb_last)) > s->cb_idle_ms) RunCallback(s);
  }
  while (g_state->closed) {
    VormNetSocket* s = g_state->closed;
    // The list head moves on before the socket is destroyed, because the link lives inside the
    // memory being freed.
    g_state->closed = s->next_closed;
    VormCritKill(&s->record);
    s->~VormNetSocket();
    VormMemFree(s, kTag, g_state->group, g_state->group_data);
  }
  VormCritLeave(nullptr);
}

// Polled by the owner: 0 = still running, 1 = resolved, negative = failed. A time-out is only
// reported, not stored, so the look-up thread carries on and may still publish an answer in the
// record.
int32_t LookupDone(VormNetLookupRec* rec) {
  int32_t state = rec->state.load();
  if (state == 0 && rec->timeout_ms >= 0 &&
      static_cast<int32_t>(VormTick() - rec->start_tick) > rec->timeout_ms) {
    return -1;
  }
  return state;
}

void LookupFree(VormNetLookupRec* rec) {
  // Copied out first, since the record's fields are gone once its destructor has run.
  int32_t group = rec->group;
  void* data = rec->group_data;
  rec->~VormNetLookupRec();
  VormMemFree(rec, kTag, group, data);
}

// Whichever of the owner and the look-up thread lets go last frees the record.
void LookupRelease(VormNetLookupRec* rec) {
  // The first caller swaps in 1 and gets 0 back; the second gets 1 and frees. Each side may
  // therefore release once only and must not touch the record afterwards.
  if (rec->release_word.exchange(1) == 1) LookupFree(rec);
}

// Picks one source: an installed host resolver first, then an installed IPv4 resolver, else the
// system with both address families. The answer is built in a local array and published before
// this thread releases its hold on the record.
void LookupThread(VormNetLookupRec* rec) {
  VormNetHostAddr found[kVormNetLookupAddrs];
  int32_t count = 0;
  const VormNetHostResolver host_resolver = g_host_resolver.load();
  const VormNetResolver resolver = g_resolver.load();
  if (host_resolver) {
    count = host_resolver(rec->name, found, kVormNetLookupAddrs);
  } else if (resolver != SystemResolve) {
    uint32_t addr = 0;
    // An address of 0 from an installed resolver counts as not found, even if it reports success.
    if (resolver(rec->name, &addr) == 0 && addr != 0) {
      found[0] = HostAddrV4(addr);
      count = 1;
    }
  } else {
    count = SystemResolveAll(rec->name, found, kVormNetLookupAddrs);
  }
  LookupAnswer(rec, found, count);
  LookupRelease(rec);
}

// Dotted text only: four decimal parts of at most 255. 1 = parsed, -2 = dotted
// but malformed, 0 = not dotted text at all.
int32_t ParseDotted(const char* name, uint32_t* addr) {
  // Any character other than a digit or dot means a host name, so "host1" gives 0, while "1.2.3"
  // passes this loop and ends as -2 for want of a fourth part. An empty name also ends as -2.
  for (const char* p = name; *p; ++p) {
    if (!((*p >= '0' && *p <= '9') || *p == '.')) return 0;
  }
  const char* p = name;
  uint32_t result = 0;
  for (int part = 0; part < 4; ++part) {
    if (*p < '0' || *p > '9') return -2;
    uint32_t value = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
      value = value * 10 + static_cast<uint32_t>(*p++ - '0');
      // Stopping at the fourth digit keeps `value` far from overflow, whatever the length of the
      // text.
      if (++digits > 3) return -2;
    }
    if (value > 255) return -2;
    result = (result << 8) | value;
    if (part < 3) {
      if (*p != '.') return -2;
      ++p;
    }
  }
  if (*p != '\0') return -2;
  *addr = result;
  return 1;
}

}  // namespace

// A null resolver restores the system one, so LookupThread always has a function to call.
void VormNetSetResolver(VormNetResolver resolver) { g_resolver = resolver ? resolver : SystemResolve; }
void VormNetSetHostResolver(VormNetHostResolver resolver) { g_host_resolver = resolver; }

// Returns -1 if already started and -2 if memory or the eventfd cannot be had. In the second case
// nothing is left behind, since g_state is set only after both have succeeded.
int32_t VormNetStartup(int32_t priority) {
  if (g_state) return -1;
  int32_t group;
  void* data;
  VormMemGroupQuery(&group, &data);
  void* block = VormMemAlloc(sizeof(NetState), kTag, group, data);
  if (!block) return -2;
  NetState* state = new (block) NetState();
  state->group = group;
  state->group_data = data;
  state->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (state->wake_fd < 0) {
    state->~NetState();
    VormMemFree(block, kTag, group, data);
    return -2;
  }
  VormCritInit(&state->recv_event_crit, "recv-event-crit");
  // Must be set before the idle callback and the receive thread exist, as both work through
  // g_state.
  g_state = state;
  VormPlatformStartup(priority);
  VormIdleAdd(IdleCallback, nullptr);
  // Set before the thread starts, which would otherwise find it false and leave its loop at once.
  state->run = true;
  state->recv_thread = std::thread(ReceiveThreadMain);
  return 0;
}

// Takes things down in dependency order. The idle callback is unregistered first, then the thread
// is woken and joined, then the sockets are closed, which still needs g_state and the wake
// descriptor. IdleCallback then runs by hand to free the closed sockets, and only after that does
// the state itself go.
int32_t VormNetShutdown(int32_t) {
  if (!g_state) return -1;
  VormIdleDel(IdleCallback, nullptr);
  VormIdleSync();
  g_state->run = false;
  Wake();
  if (g_state->recv_thread.joinable()) g_state->recv_thread.join();
  while (g_state->sockets) VormNetSocketClose(g_state->sockets);
  IdleCallback(nullptr);
  close(g_state->wake_fd);
  VormCritKill(&g_state->recv_event_crit);
  NetState* state = g_state;
  g_state = nullptr;
  int32_t group = state->group;
  void* data = state->group_data;
  state->~NetState();
  VormMemFree(state, kTag, group, data);
  VormPlatformShutdown();
  return 0;
}

// Returns null for an unsupported family or type, or when the system or the allocator refuses.
// `type` goes to the system as it is, so the API's type numbers have to equal the system's.
VormNetSocket* VormNetSocketOpen(int32_t family, int32_t type, int32_t protocol) {
  if (!g_state) return nullptr;
  if (family != kVormFamilyInet || type < kVormSockStream || type > kVormSockRaw) return nullptr;
  // The descriptor is non-blocking, so sends, receives and connects on it return at once and
  // MapError turns "would block" into 0.
  int fd = ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
  if (fd < 0) return nullptr;
  void* block = VormMemAlloc(sizeof(VormNetSocket), kTag, g_state->group, g_state->group_data);
  if (!block) {
    close(fd);
    return nullptr;
  }
  auto* s = new (block) VormNetSocket();
  s->family = family;
  s->type = type;
  s->protocol = protocol;
  s->fd = fd;
  if (type == kVormSockDgram) {
    int one = 1;
    // Without this option the system refuses datagrams sent to a broadcast address.
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof(one));
  }
  // The receive thread may lock `record` as soon as the socket is in the list, so it must be ready
  // before the linking below.
  VormCritInit(&s->record, "recvthread");
  VormCritEnter(nullptr);
  s->next = g_state->sockets;
  g_state->sockets = s;
  VormCritLeave(nullptr);
  return s;
}

// Unlinks the socket, waits for the receive thread to leave its poll, closes the descriptor and
// queues the object for IdleCallback to free. The pointer is only compared with the list before it
// is used, so one that is not listed gives -1 without being read.
int32_t VormNetSocketClose(VormNetSocket* socket) {
  if (!g_state || !socket) return -1;
  VormCritEnter(nullptr);
  VormNetSocket** link = &g_state->sockets;
  while (*link && *link != socket) link = &(*link)->next;
  if (!*link) {
    VormCritLeave(nullptr);
    return -1;
  }
  *link = socket->next;
  VormCritLeave(nullptr);
  // Called with the global lock released, because IdleCallback takes that lock itself.
  VormIdleSync();
  VormCritEnter(nullptr);
  // Wake the receive thread and wait until it is outside its poll, so the
  // descriptor is never closed under a waiting thread.
  Wake();
  VormCritEnter(&g_state->recv_event_crit);
  if (socket->fd >= 0) {
    shutdown(socket->fd, SHUT_RDWR);
    close(socket->fd);
    socket->fd = -1;
  }
  // The object is still readable until the next idle pass, and calls that test this flag refuse it
  // in the meantime.
  socket->closed = true;
  socket->next_closed = g_state->closed;
  g_state->closed = socket;
  VormCritLeave(&g_state->recv_event_crit);
  VormCritLeave(nullptr);
  return 0;
}

// Binds to a local address, or turns a datagram socket virtual when its port is in the vports
// table. Bad arguments and sockets without a descriptor give -11.
int32_t VormNetSocketBind(VormNetSocket* socket, const VormSockAddr* addr, int32_t length) {
  if (!g_state || !socket || !addr || length < static_cast<int32_t>(sizeof(VormSockAddr))) return -11;
  if (socket->closed) return -11;
  VormSockAddr local = *addr;
  if (VormSockAddrGetAddr(&local) == 0 && g_state->local_override != 0) {
    VormSockAddrSet(&local, g_state->local_override, VormSockAddrGetPort(&local));
  }
  uint16_t port = VormSockAddrGetPort(&local);
  if (socket->type == kVormSockDgram && port != 0) {
    for (uint16_t vport : g_state->vports) {
      if (vport != port) continue;
      // Same sequence as in VormNetSocketClose: with the global lock held, wake the receive thread
      // and wait for its poll to end before the descriptor is closed.
      VormCritEnter(nullptr);
      Wake();
      VormCritEnter(&g_state->recv_event_crit);
      close(socket->fd);
      socket->fd = -1;
      socket->is_virtual = true;
      socket->vport = port;
      VormCritLeave(&g_state->recv_event_crit);
      VormCritLeave(nullptr);
      return 0;
    }
  }
  if (socket->fd < 0) return -11;
  sockaddr_in os = ToOs(local);
  if (bind(socket->fd, reinterpret_cast<sockaddr*>(&os), sizeof(os)) != 0) return MapError(errno);
  // Has the receive thread rebuild its list with the socket in its bound state.
  if (socket->type != kVormSockStream) Wake();
  return 0;
}

// Starts a connect to an IPv4 address after translating it. A result of 0 also covers a connect
// still in progress; the "stat" selector tells how it ended.
int32_t VormNetSocketConnect(VormNetSocket* socket, const VormSockAddr* addr, int32_t length) {
  if (!g_state || !socket || !addr || length < static_cast<int32_t>(sizeof(VormSockAddr))) return -11;
  if (socket->closed || socket->fd < 0) return -11;
  // A stream last used for IPv6 needs a new descriptor before it can take an IPv4 address.
  if (socket->type == kVormSockStream && socket->os_family != AF_INET && !FreshStream(socket, AF_INET))
    return -7;
  socket->conn_state = 0;
  socket->tried = true;
  VormSockAddr any;
  VormSockAddrSet(&any, 0, 0);
  // The wildcard bind lets local_override choose the source address. On a socket that is bound
  // already the system answers EINVAL, which arrives here as -11 and is let through.
  int32_t rc = VormNetSocketBind(socket, &any, sizeof(any));
  if (rc != 0 && rc != -11) return rc;
  VormSockAddr dest = *addr;
  Translate(&dest);
  sockaddr_in os = ToOs(dest);
  if (connect(socket->fd, reinterpret_cast<sockaddr*>(&os), sizeof(os)) != 0) {
    rc = MapError(errno);
    if (rc != 0) return rc;
  }
  socket->peer = dest;
  if (socket->type != kVormSockStream) Wake();
  return 0;
}

// Connects to an address of either family. IPv4 goes through VormNetSocketConnect and so through
// translation and the local override, while IPv6 is connected directly and bypasses both. Only
// streams can use IPv6; other types get -11.
int32_t VormNetSocketConnectHost(VormNetSocket* socket, const VormNetHostAddr* addr, uint16_t port) {
  if (!g_state || !socket || !addr || socket->closed || socket->fd < 0) return -11;
  const bool v6 = addr->family == kVormFamilyInet6;
  if (!v6 && addr->family != kVormFamilyInet) return -11;
  if (socket->type == kVormSockStream) {
    // A descriptor whose connect failed cannot be connected again.
    const int family = v6 ? AF_INET6 : AF_INET;
    // Also taken when the last attempt had the same family, so a caller can try the addresses of a
    // look-up one after another on one socket.
    if ((socket->tried || socket->os_family != family) && !FreshStream(socket, family)) return -7;
  } else if (v6) {
    return -11;
  }
  if (!v6) {
    VormSockAddr dest = {};
    dest.family = kVormFamilyInet;
    std::memcpy(dest.addr, addr->addr, 4);
    const uint16_t be_port = htons(port);
    std::memcpy(dest.port, &be_port, 2);
    return VormNetSocketConnect(socket, &dest, sizeof(dest));
  }
  sockaddr_in6 os = {};
  os.sin6_family = AF_INET6;
  os.sin6_port = htons(port);
  std::memcpy(&os.sin6_addr, addr->addr, 16);
  os.sin6_scope_id = addr->scope;
  socket->conn_state = 0;
  socket->tried = true;
  if (connect(socket->fd, reinterpret_cast<sockaddr*>(&os), sizeof(os)) != 0) {
    const int32_t rc = MapError(errno);
    if (rc != 0) return rc;
  }
  // The peer's IPv6 address does not fit a VormSockAddr: its family and
  // port do.
  VormSockAddr peer = {};
  peer.family = kVormFamilyInet6;
  std::memcpy(peer.port, &os.sin6_port, 2);
  socket->peer = peer;
  return 0;
}

// Offers the data to the send hook, then sends it through the descriptor. Returns the bytes sent,
// 0 if the system cannot take them now, or a negative code.
int32_t VormNetSocketSendTo(VormNetSocket* socket, const void* data, int32_t length, int32_t,
                            const VormSockAddr* to, int32_t to_length) {
  if (!g_state || !socket) return -11;
  if (g_state->send_hook) {
    // The hook runs before the descriptor is checked, so virtual sockets can send through it. It
    // sees the destination before translation; a result above 0 means it took the packet, and
    // anything else lets the normal send go on.
    int32_t sent = g_state->send_hook(socket, socket->type, data, length, to, g_state->send_hook_user);
    if (sent > 0) return sent;
  }
  if (socket->closed || socket->fd < 0 || length < 0) return -11;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  if (socket->type == kVormSockRaw) {
    // A whole IPv4 packet: its TTL goes to the socket, its payload goes out.
    if (length < 20) return -11;
    // The low 4 bits of the first byte give the header length in 32-bit words: 0x45 means 5 * 4 =
    // 20 bytes. A 60-byte packet with that header sends 40 bytes, and the result counts only
    // those.
    int header = (bytes[0] & 0x0f) * 4;
    if (header < 20 || header > length) return -11;
    int ttl = bytes[8];
    setsockopt(socket->fd, IPPROTO_IP, IP_TTL, &ttl, sizeof(ttl));
    bytes += header;
    length -= header;
  }
  ssize_t sent;
  if (to) {
    if (to_length < static_cast<int32_t>(sizeof(VormSockAddr))) return -11;
    // Translation works on a copy, so the caller's address stays as it was.
    VormSockAddr dest = *to;
    Translate(&dest);
    sockaddr_in os = ToOs(dest);
    // MSG_NOSIGNAL turns a send on a broken connection into EPIPE, hence -13, instead of a signal
    // that would end the process.
    sent = sendto(socket->fd, bytes, static_cast<size_t>(length), MSG_NOSIGNAL,
                  reinterpret_cast<sockaddr*>(&os), sizeof(os));
  } else {
    sent = send(socket->fd, bytes, static_cast<size_t>(length), MSG_NOSIGNAL);
  }
  if (sent < 0) return MapError(errno);
  return static_cast<int32_t>(sent);
}

// Datagram and raw sockets are served from the buffer that the receive thread or "push" filled, so
// virtual sockets can receive too; streams read their descriptor. In both cases 0 means there are
// no bytes to hand over now.
int32_t VormNetSocketRecvFrom(VormNetSocket* socket, void* buffer, int32_t size, int32_t, VormSockAddr* from,
                              int32_t* from_length) {
  if (!g_state || !socket || socket->closed || size < 0) return -11;
  if (socket->type != kVormSockStream) {
    int32_t result = 0;
    VormCritEnter(&socket->record);
    if (socket->pending != 0) {
      // An empty datagram (-2) gives 0 bytes but still fills in the sender.
      int32_t have = socket->pending > 0 ? socket->pending : 0;
      if (from && from_length && *from_length >= static_cast<int32_t>(sizeof(VormSockAddr))) {
        *from = socket->from;
        *from_length = sizeof(VormSockAddr);
      }
      // One call takes one packet, and whatever does not fit is dropped: with 100 bytes held and a
      // size of 40, 40 are copied and 60 are lost.
      result = have < size ? have : size;
      if (result > 0) std::memcpy(buffer, socket->buffer, static_cast<size_t>(result));
      socket->pending = 0;
      // The buffer is free again, but the receive thread left this socket out of its poll, so it
      // has to be woken to list it.
      Wake();
    } else if (socket->recv_error != 0) {
      result = -7;
      socket->recv_error = 0;
      Wake();
    }
    VormCritLeave(&socket->record);
    return result;
  }
  if (socket->fd < 0) return -11;
  ssize_t got;
  if (from) {
    sockaddr_in os = {};
    socklen_t os_len = sizeof(os);
    got =
        recvfrom(socket->fd, buffer, static_cast<size_t>(size), 0, reinterpret_cast<sockaddr*>(&os), &os_len);
    if (got > 0) {
      *from = FromOs(os);
      StampTick(from);
      if (from_length) *from_length = sizeof(VormSockAddr);
    }
  } else {
    got = recv(socket->fd, buffer, static_cast<size_t>(size), 0);
  }
  // Zero bytes on a stream mean that the peer has closed its side, unless the caller asked for
  // zero bytes.
  if (got == 0 && size > 0) return -1;
  if (got < 0) return MapError(errno);
  return static_cast<int32_t>(got);
}

// Answers queries by four-character selector. A null socket asks about the module or searches for
// a socket by port; otherwise the query is about that socket. Some answers are the return value
// and others go into `buffer`.
int32_t VormNetSocketInfo(VormNetSocket* socket, int32_t selector, int32_t value, void* buffer,
                          int32_t size) {
  if (!g_state) return -1;
  // "ladr" is left out because it writes only the 4 address bytes and keeps the rest of the
  // caller's struct.
  if (buffer && size > 0 && selector != VormCode("ladr")) std::memset(buffer, 0, static_cast<size_t>(size));
  if (!socket) {
    // Finds the open socket bound to port `value` (host order) and stores its pointer in the
    // buffer; "bndu" looks at datagram sockets only. Virtual sockets are matched by vport, having
    // no descriptor to ask.
    if (selector == VormCode("bind") || selector == VormCode("bndu")) {
      bool datagram_only = selector == VormCode("bndu");
      if (!buffer || size != sizeof(VormNetSocket*)) return -1;
      VormCritEnter(nullptr);
      VormNetSocket* found = nullptr;
      for (VormNetSocket* s = g_state->sockets; s && !found; s = s->next) {
        if (s->closed || (datagram_only && s->type != kVormSockDgram)) continue;
        if (s->is_virtual) {
          if (s->vport == value) found = s;
          continue;
        }
        sockaddr_in os = {};
        socklen_t len = sizeof(os);
        if (getsockname(s->fd, reinterpret_cast<sockaddr*>(&os), &len) == 0 && ntohs(os.sin_port) == value) {
          found = s;
        }
      }
      VormCritLeave(nullptr);
      if (!found) return -1;
      std::memcpy(buffer, &found, sizeof(found));
      return 0;
    }
    if (selector == VormCode("ladr")) {
      if (!buffer || size < static_cast<int32_t>(sizeof(VormSockAddr))) return -1;
      auto* sa = static_cast<VormSockAddr*>(buffer);
      for (int i = 0; i < 4; ++i) sa->addr[i] = static_cast<uint8_t>(g_state->local_override >> (24 - 8 * i));
      return 0;
    }
    if (selector == VormCode("maxp")) return g_state->max_packet;
    if (selector == VormCode("sdcf") || selector == VormCode("sdcu")) {
      if (!buffer || size != sizeof(void*)) return -1;
      if (selector == VormCode("sdcf")) {
        std::memcpy(buffer, &g_state->send_hook, sizeof(void*));
      } else {
        std::memcpy(buffer, &g_state->send_hook_user, sizeof(void*));
      }
      return 0;
    }
    if (selector == VormCode("xmap") || selector == VormCode("xnam")) {
      if (!buffer || size <= 0) return 0;
      bool remap = selector == VormCode("xmap");
      size_t total = remap ? sizeof(g_state->remap) : sizeof(g_state->names);
      // Copies whichever is smaller, the buffer or the table, so a short buffer gets only the
      // first entries.
      size_t take = static_cast<size_t>(size) < total ? static_cast<size_t>(size) : total;
      VormCritEnter(nullptr);
      std::memcpy(buffer,
                  remap ? static_cast<const void*>(g_state->remap) : static_cast<const void*>(g_state->names),
                  take);
      VormCritLeave(nullptr);
      return 0;
    }
    return -1;
  }
  // These two are answered for a closed socket as well, as they need no descriptor.
  if (selector == VormCode("prot")) return socket->protocol;
  if (selector == VormCode("virt")) return socket->is_virtual ? 1 : 0;
  if (socket->closed) return -7;
  if (selector == VormCode("bind")) {
    if (!buffer || size < static_cast<int32_t>(sizeof(VormSockAddr))) return -1;
    VormSockAddr out;
    if (socket->is_virtual) {
      VormSockAddrSet(&out, 0, socket->vport);
    } else {
      sockaddr_storage os = {};
      socklen_t len = sizeof(os);
      if (getsockname(socket->fd, reinterpret_cast<sockaddr*>(&os), &len) != 0) return MapError(errno);
      if (os.ss_family == AF_INET6) {
        out = {};
        out.family = kVormFamilyInet6;  // the port only: the address does not fit
        std::memcpy(out.port, &reinterpret_cast<sockaddr_in6*>(&os)->sin6_port, 2);
      } else {
        out = FromOs(*reinterpret_cast<sockaddr_in*>(&os));
      }
    }
    std::memcpy(buffer, &out, sizeof(out));
    return 0;
  }
  if (selector == VormCode("conn") || selector == VormCode("peer")) {
    if (!buffer || size < static_cast<int32_t>(sizeof(VormSockAddr))) return -1;
    std::memcpy(buffer, &socket->peer, sizeof(VormSockAddr));
    return 0;
  }
  // Reports conn_state after bringing it up to date. A failure stays until the next connect resets
  // the state.
  if (selector == VormCode("stat")) {
    if (socket->fd < 0) return -1;
    if (socket->conn_state.load() == 0) {
      // A finished connect makes the descriptor writable whether it worked or not, so SO_ERROR has
      // to be read to tell the two apart. The zero timeout leaves the state at 0 while the connect
      // is still running.
      pollfd p = {socket->fd, POLLOUT, 0};
      if (poll(&p, 1, 0) > 0) {
        int error = 0;
        socklen_t len = sizeof(error);
        getsockopt(socket->fd, SOL_SOCKET, SO_ERROR, &error, &len);
        if (error != 0 || (p.revents & (POLLERR | POLLNVAL))) {
          socket->conn_state = -1;
        } else if (p.revents & POLLOUT) {
          socket->conn_state = 1;
        }
      }
    }
    // Runs for a state set just above as well as for an older one. A socket without a peer gives
    // ENOTCONN, which turns the 1 into -1.
    if (socket->conn_state.load() == 1) {
      sockaddr_in os = {};
      socklen_t len = sizeof(os);
      if (getpeername(socket->fd, reinterpret_cast<sockaddr*>(&os), &len) != 0 && errno == ENOTCONN) {
        socket->conn_state = -1;
      }
    }
    return socket->conn_state.load();
  }
  return -1;
}

int32_t VormNetSocketCallback(VormNetSocket* socket, int32_t flags, int32_t idle_ms, void* user_data,
                              VormNetSocketFn callback) {
  if (!socket) return -1;
  VormCritEnter(nullptr);
  socket->cb_flags = flags;
  socket->cb_idle_ms = idle_ms;
  socket->cb_user = user_data;
  socket->cb_fn = callback;
  // Starts the idle count now, so the first idle call comes no sooner than idle_ms from here.
  socket->cb_last = VormTick();
  VormCritLeave(nullptr);
  return 0;
}

// Changes settings by selector; what value, pointer and pointer2 mean depends on it. Unknown
// selectors give -1.
int32_t VormNetControl(VormNetSocket* socket, int32_t selector, int32_t value, void* pointer,
                       void* pointer2) {
  if (!g_state) return -1;
  NetState& st = *g_state;
  // Adds or removes a remap entry and returns its index, or -1 if the table is full or nothing
  // matched. Removal goes by an entry equal in every byte if `pointer` is given, else by the index
  // in `value`.
  if (selector == VormCode("+xam") || selector == VormCode("-xam")) {
    if (selector == VormCode("+xam") && !pointer) return -1;
    VormCritEnter(nullptr);
    int32_t result = -1;
    if (selector == VormCode("+xam")) {
      for (int i = 0; i < kVormNetTableEntries && result < 0; ++i) {
        if (st.remap[i].repl_addr == 0) {
          std::memcpy(&st.remap[i], pointer, sizeof(VormNetRemap));
          result = i;
        }
      }
    } else if (pointer) {
      for (int i = 0; i < kVormNetTableEntries && result < 0; ++i) {
        if (std::memcmp(&st.remap[i], pointer, sizeof(VormNetRemap)) == 0) {
          st.remap[i] = {};
          result = i;
        }
      }
    } else if (value >= 0 && value < kVormNetTableEntries && st.remap[value].repl_addr != 0) {
      st.remap[value] = {};
      result = value;
    }
    VormCritLeave(nullptr);
    return result;
  }
  // The same for the name table. Both strings are terminated after the copy, and an entry with an
  // empty pattern is refused with -1, since an empty pattern marks a free slot.
  if (selector == VormCode("+xnm") || selector == VormCode("-xnm")) {
    if (selector == VormCode("+xnm") && !pointer) return -1;
    VormCritEnter(nullptr);
    int32_t result = -1;
    if (selector == VormCode("+xnm")) {
      for (int i = 0; i < kVormNetTableEntries && result < 0; ++i) {
        if (st.names[i].pattern[0] == '\0') {
          std::memcpy(&st.names[i], pointer, sizeof(VormNetName));
          st.names[i].pattern[sizeof(st.names[i].pattern) - 1] = '\0';
          st.names[i].selector[sizeof(st.names[i].selector) - 1] = '\0';
          result = st.names[i].pattern[0] ? i : -1;
        }
      }
    } else if (pointer) {
      for (int i = 0; i < kVormNetTableEntries && result < 0; ++i) {
        if (st.names[i].pattern[0] && std::memcmp(&st.names[i], pointer, sizeof(VormNetName)) == 0) {
          st.names[i] = {};
          result = i;
        }
      }
    } else if (value >= 0 && value < kVormNetTableEntries && st.names[value].pattern[0]) {
      st.names[value] = {};
      result = value;
    }
    VormCritLeave(nullptr);
    return result;
  }
  // Gives the address in `value` to every name entry with this selector. Until an entry has a
  // non-zero address, Translate matches it without changing the destination.
  if (selector == VormCode("*xnm")) {
    if (!pointer) return -1;
    const char* sel = static_cast<const char*>(pointer);
    VormCritEnter(nullptr);
    for (VormNetName& entry : st.names) {
      if (entry.pattern[0] && strncmp(entry.selector, sel, sizeof(entry.selector)) == 0) {
        entry.addr = static_cast<uint32_t>(value);
      }
    }
    VormCritLeave(nullptr);
    return 0;
  }
  // Replaces a whole table with the first `value` entries at `pointer`. The count is clamped to
  // the table size, and 0 just clears the table.
  if (selector == VormCode("xmap") || selector == VormCode("xnam")) {
    bool remap = selector == VormCode("xmap");
    int32_t count = value < 0 ? 0 : value > kVormNetTableEntries ? kVormNetTableEntries : value;
    if (count && !pointer) return -1;
    VormCritEnter(nullptr);
    if (remap) {
      std::memset(st.remap, 0, sizeof(st.remap));
      if (count) std::memcpy(st.remap, pointer, sizeof(VormNetRemap) * static_cast<size_t>(count));
    } else {
      std::memset(st.names, 0, sizeof(st.names));
      if (count) std::memcpy(st.names, pointer, sizeof(VormNetName) * static_cast<size_t>(count));
      for (VormNetName& entry : st.names) {
        entry.pattern[sizeof(entry.pattern) - 1] = '\0';
        entry.selector[sizeof(entry.selector) - 1] = '\0';
      }
    }
    VormCritLeave(nullptr);
    return 0;
  }
  if (selector == VormCode("conn")) {
    VormCritEnter(nullptr);
    std::memset(st.remap, 0, sizeof(st.remap));
    std::memset(st.names, 0, sizeof(st.names));
    VormCritLeave(nullptr);
    return 0;
  }
  if (selector == VormCode("ladr")) {
    st.local_override = static_cast<uint32_t>(value);
    return 0;
  }
  // Shows what Translate would make of an address without sending anything. The work is done on a
  // copy, so both pointers may be the same.
  if (selector == VormCode("madr")) {
    if (!pointer || !pointer2) return -1;
    VormSockAddr sa;
    std::memcpy(&sa, pointer, sizeof(sa));
    VormCritEnter(nullptr);
    Translate(&sa);
    VormCritLeave(nullptr);
    std::memcpy(pointer2, &sa, sizeof(sa));
    return 0;
  }
  if (selector == VormCode("maxp")) {
    st.max_packet = value;
    return 0;
  }
  if (selector == VormCode("ndly") || selector == VormCode("radr")) {
    if (!socket || socket->closed || socket->fd < 0) return -1;
    bool nodelay = selector == VormCode("ndly");
    if (nodelay && socket->type != kVormSockStream) return -1;
    int flag = value;
    // Remembered so that FreshStream can repeat it on a later descriptor.
    if (nodelay) socket->nodelay = value != 0;
    int rc = nodelay ? setsockopt(socket->fd, IPPROTO_TCP, TCP_NODELAY, &flag, sizeof(flag))
                     : setsockopt(socket->fd, SOL_SOCKET, SO_REUSEADDR, &flag, sizeof(flag));
    return rc == 0 ? 0 : MapError(errno);
  }
  // Waits until one of up to 64 sockets is readable, taken from a null-terminated list or else
  // from the open sockets. Descriptors of -1, as virtual sockets have, are ignored by poll. A
  // negative time means no wait here, not an endless one.
  if (selector == VormCode("poll")) {
    pollfd fds[64];
    int count = 0;
    VormCritEnter(nullptr);
    if (pointer) {
      auto* list = static_cast<VormNetSocket* const*>(pointer);
      for (; list[count] && count < 64; ++count) {
        fds[count] = {list[count]->closed ? -1 : list[count]->fd, POLLIN, 0};
      }
    } else {
      for (VormNetSocket* s = st.sockets; s && count < 64; s = s->next) fds[count++] = {s->fd, POLLIN, 0};
    }
    // Let go before the wait, so other threads can use the module while this one sleeps.
    VormCritLeave(nullptr);
    int rc = poll(fds, static_cast<nfds_t>(count), value < 0 ? 0 : value);
    return rc < 0 ? MapError(errno) : rc;
  }
  // Delivers a packet as if it had come from the network, replacing one still unread. The locks
  // are taken in the receive thread's order, global and then record, since the opposite order
  // could deadlock with it.
  if (selector == VormCode("push")) {
    if (!socket || socket->closed || !pointer || value < 0 || value > kVormNetPacketMax) return -1;
    VormCritEnter(nullptr);
    VormCritEnter(&socket->record);
    std::memcpy(socket->buffer, pointer, static_cast<size_t>(value));
    socket->pending = value > 0 ? value : -2;
    if (pointer2) {
      std::memcpy(&socket->from, pointer2, sizeof(VormSockAddr));
    } else {
      socket->from = {};
    }
    socket->from_len = sizeof(VormSockAddr);
    StampTick(&socket->from);
    if (socket->cb_flags & 2) RunCallback(socket);
    VormCritLeave(&socket->record);
    VormCritLeave(nullptr);
    return 0;
  }
  if (selector == VormCode("disc")) return 0;
  if (selector == VormCode("sdcb")) {
    st.send_hook = reinterpret_cast<VormNetSendHook>(pointer);
    st.send_hook_user = pointer2;
    return 0;
  }
  // Adds or removes a virtual port. The table is read only when a socket is bound, so sockets
  // bound earlier keep the kind they have.
  if (selector == VormCode("vadd") || selector == VormCode("vdel")) {
    bool add = selector == VormCode("vadd");
    VormCritEnter(nullptr);
    int32_t result = -1;
    for (uint16_t& port : st.vports) {
      if (add ? port == 0 : (port != 0 && port == value)) {
        port = add ? static_cast<uint16_t>(value) : 0;
        result = 0;
        break;
      }
    }
    VormCritLeave(nullptr);
    return result;
  }
  if (selector == VormCode("xdns")) {
    st.xdns = value;
    return 0;
  }
  if (selector == VormCode("xins")) return -1;  // no such option here; callers ignore it
  return -1;
}

// Starts a look-up and returns its record, which the caller polls through Done and gives up
// through Release. Literal addresses and unusable names are answered before it returns, without a
// thread. Null means a negative timeout, a missing name or no memory.
VormNetLookupRec* VormNetLookup(const char* name, int32_t timeout_ms) {
  if (timeout_ms < 0 || !name) return nullptr;
  int32_t group;
  void* data;
  VormMemGroupQuery(&group, &data);
  void* block = VormMemAlloc(sizeof(VormNetLookupRec), kTag, group, data);
  if (!block) return nullptr;
  auto* rec = new (block) VormNetLookupRec();
  rec->state = 0;
  rec->addr = 0;
  rec->count = 0;
  rec->Done = LookupDone;
  rec->Release = LookupRelease;
  rec->release_word = 0;
  rec->start_tick = VormTick();
  rec->timeout_ms = timeout_ms;
  rec->group = group;
  rec->group_data = data;
  size_t length = std::strlen(name);
  uint32_t addr = 0;
  int32_t dotted = ParseDotted(name, &addr);
  // No host name has a colon: it is an IPv6 literal or nothing.
  VormNetHostAddr literal = {};
  if (dotted == 0 && std::strchr(name, ':')) dotted = ParseIpv6(name, &literal) ? 1 : -2;
  if (dotted == 1 && literal.family == 0) literal = HostAddrV4(addr);
  if (dotted != 0 || length >= sizeof(rec->name)) {
    // Answered at once. A name too long for the record is refused rather than
    // cut, since the cut name could be another host.
    if (dotted == 1) {
      LookupAnswer(rec, &literal, 1);
    } else {
      rec->state = dotted == -2 ? -2 : -1;
    }
    // Stands in for the release a look-up thread would have made, so the owner's single release
    // frees the record.
    rec->release_word = 1;
    VormStrnCpy(rec->name, length < sizeof(rec->name) ? name : "", sizeof(rec->name));
    return rec;
  }
  VormStrnCpy(rec->name, name, sizeof(rec->name));
  // The std::thread constructor throws if the system cannot start a thread. The record then
  // reports failure, and its release word is set as there is no second holder.
  try {
    std::thread(LookupThread, rec).detach();
  } catch (...) {
    rec->state = -1;
    rec->release_word = 1;
  }
  return rec;
}

// Finds the local IPv4 address that would be used to reach `dest`. It tries the override, then the
// system's routing, then the machine's own host name. It returns 0 even if none of them gave an
// address, and it also works before startup.
int32_t VormNetLocalAddr(VormSockAddr* out, int32_t out_length, const VormSockAddr* dest,
                         int32_t dest_length) {
  if (out_length != dest_length) return -1;
  std::memset(out, 0, static_cast<size_t>(out_length > 0 ? out_length : 0));
  if (dest->family != kVormFamilyInet) return -3;
  uint32_t addr = g_state ? g_state->local_override : 0;
  if (addr == 0) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
      sockaddr_in os = ToOs(*dest);
      if (os.sin_port == 0) os.sin_port = htons(9);
      // Connecting a datagram socket sends nothing; it only makes the system choose a route and a
      // source address, which getsockname then reads.
      if (connect(fd, reinterpret_cast<sockaddr*>(&os), sizeof(os)) == 0) {
        sockaddr_in local = {};
        socklen_t len = sizeof(local);
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0) {
          addr = ntohl(local.sin_addr.s_addr);
          if (addr == 0x7f000001u) addr = VormSockAddrGetAddr(dest);
        }
      }
      close(fd);
    }
  }
  if (addr == 0) {
    char host[256];
    if (gethostname(host, sizeof(host)) == 0) {
      // gethostname need not terminate a name that it had to cut.
      host[sizeof(host) - 1] = '\0';
      uint32_t resolved = 0;
      if (SystemResolve(host, &resolved) == 0) addr = resolved;
    }
  }
  VormSockAddrSet(out, addr, 0);
  return 0;
}
