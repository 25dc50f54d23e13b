/*
 * Drives the socket layer against a plain peer on the loopback address and checks the results and
 * codes that come back. The fixture starts the library before each test and shuts it down
 * afterwards, so a test body only opens, uses and closes its own sockets. Work done on other
 * threads is awaited by polling through Eventually or on a condition variable, not by fixed
 * sleeps. Resolver, tick and memory hooks are plain function pointers without captures, so the
 * state they share with a test lives in namespace-level variables. A test that changes a tick
 * source, resolver or idle mode relies on the fixture to put it back.
 */
#include "net/socket/net_socket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "net/socket/testing/loopback_peer.h"

namespace {

constexpr uint32_t kLoopback = 0x7f000001u;

// Polls a condition for at most two seconds (the work happens on other threads).
template <typename F>
bool Eventually(F condition) {
  // 400 rounds of 5 ms give the two seconds. The condition is tried before the first sleep, so a
  // result that is already there costs no wait.
  for (int i = 0; i < 400; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last try, so that a change during the final sleep still counts.
  return condition();
}

// The hooks are reset only after the shutdown, so the library stops with the same tick source and
// resolver the test ran with. Memory hooks are not reset here; a test that sets them must remove
// them itself.
class NetSocketTest : public ::testing::Test {
 protected:
  // A fatal failure here makes the test framework skip the test body, so no test runs on a library
  // that did not start.
  void SetUp() override { ASSERT_EQ(VormNetStartup(0), 0); }
  void TearDown() override {
    EXPECT_EQ(VormNetShutdown(0), 0);
    VormSetTickSource(nullptr);
    VormNetSetResolver(nullptr);
    VormIdleTestMode(false);
  }
  VormSockAddr Addr(uint32_t addr, uint16_t port) {
    VormSockAddr sa;
    VormSockAddrSet(&sa, addr, port);
    return sa;
  }
};

TEST_F(NetSocketTest, StartupAndShutdownRefuseRepeats) {
  // The fixture has already started the library, so this is the second start.
  EXPECT_EQ(VormNetStartup(0), -1);
  // The fixture's own address plays a pointer that no open call returned; close has to answer -1
  // for it.
  EXPECT_EQ(VormNetSocketClose(reinterpret_cast<VormNetSocket*>(this)), -1);
  EXPECT_EQ(VormNetControl(nullptr, VormCode("what"), 0, nullptr, nullptr), -1);
  EXPECT_EQ(VormNetSocketInfo(nullptr, VormCode("maxp"), 0, nullptr, 0), kVormNetPacketMax);
}

TEST_F(NetSocketTest, StreamConnectSendReceiveAndPeerClose) {
  uint16_t port = 0;
  int listener = net_testkit::Listen(&port);
  ASSERT_GE(listener, 0);
  VormNetSocket* s = VormNetSocketOpen(kVormFamilyInet, kVormSockStream, 0);
  ASSERT_NE(s, nullptr);
  VormSockAddr to = Addr(kLoopback, port);
  // The descriptor does not block, so 0 means the connect is under way or done. Only the "stat"
  // selector, polled below, tells when the stream is connected (1).
  ASSERT_EQ(VormNetSocketConnect(s, &to, sizeof(to)), 0);
  int conn = net_testkit::Accept(listener, 2000);
  ASSERT_GE(conn, 0);
  ASSERT_TRUE(Eventually([&] { return VormNetSocketInfo(s, VormCode("stat"), 0, nullptr, 0) == 1; }));
  VormSockAddr peer;
  EXPECT_EQ(VormNetSocketInfo(s, VormCode("peer"), 0, &peer, sizeof(peer)), 0);
  EXPECT_EQ(VormSockAddrGetPort(&peer), port);

  char buf[64];
  EXPECT_EQ(VormNetSocketRecvFrom(s, buf, sizeof(buf), 0, nullptr, nullptr), 0);  // nothing yet
  EXPECT_EQ(VormNetSocketSendTo(s, "ping", 4, 0, nullptr, 0), 4);
  ASSERT_TRUE(net_testkit::RecvAll(conn, buf, 4, 2000));
  EXPECT_EQ(std::string(buf, 4), "ping");
  ASSERT_TRUE(net_testkit::SendAll(conn, "pong!", 5));
  // The receive is itself the polled condition and takes the data out of the stream, so its count
  // must be kept in got; a second call would not see those bytes again.
  int got = 0;
  ASSERT_TRUE(Eventually(
      [&] { return (got = VormNetSocketRecvFrom(s, buf, sizeof(buf), 0, nullptr, nullptr)) != 0; }));
  EXPECT_EQ(got, 5);
  net_testkit::Close(conn);
  // An open but silent stream returns 0, as checked earlier, so -1 is what tells the peer's close
  // apart from "nothing yet".
  ASSERT_TRUE(
      Eventually([&] { return VormNetSocketRecvFrom(s, buf, sizeof(buf), 0, nullptr, nullptr) == -1; }));
  EXPECT_EQ(VormNetControl(s, VormCode("ndly"), 1, nullptr, nullptr), 0);
  EXPECT_EQ(VormNetSocketClose(s), 0);
  EXPECT_EQ(VormNetSocketClose(s), -1);  // no longer listed
  net_testkit::Close(listener);
}

TEST_F(NetSocketTest, ConnectToClosedPortFails) {
  uint16_t port = 0;
  // Opened only to obtain a port number that was free a moment ago.
  int listener = net_testkit::Listen(&port);
  net_testkit::Close(listener);  // nothing listens there any more
  VormNetSocket* s = VormNetSocketOpen(kVormFamilyInet, kVormSockStream, 0);
  VormSockAddr to = Addr(kLoopback, port);
  int32_t rc = VormNetSocketConnect(s, &to, sizeof(to));
  // A refusal may show up at either of two moments: in the connect call itself as -6, or later as
  // status -1 once the call has returned 0. Both are accepted, since the timing belongs to the
  // system.
  if (rc == 0) {
    EXPECT_TRUE(Eventually([&] { return VormNetSocketInfo(s, VormCode("stat"), 0, nullptr, 0) == -1; }));
  } else {
    EXPECT_EQ(rc, -6);
  }
  VormNetSocketClose(s);
}

// Written on the receive thread and read on the test thread, hence the atomics.
struct ReceiveLog {
  std::atomic<int> calls{0};
  std::atomic<std::thread::id> thread;
};

TEST_F(NetSocketTest, DatagramsThroughTheReceiveThread) {
  uint16_t peer_port = 0;
  int peer = net_testkit::UdpOpen(&peer_port);
  VormNetSocket* s = VormNetSocketOpen(kVormFamilyInet, kVormSockDgram, 0);
  ASSERT_NE(s, nullptr);
  VormSockAddr local = Addr(kLoopback, 0);
  // Port 0 lets the system choose, so the real port has to be read back with "bind" before the
  // peer can send to it.
  ASSERT_EQ(VormNetSocketBind(s, &local, sizeof(local)), 0);
  ASSERT_EQ(VormNetSocketInfo(s, VormCode("bind"), 0, &local, sizeof(local)), 0);
  uint16_t our_port = VormSockAddrGetPort(&local);
  VormNetSocket* found = nullptr;
  EXPECT_EQ(VormNetSocketInfo(nullptr, VormCode("bndu"), our_port, &found, sizeof(found)), 0);
  EXPECT_EQ(found, s);

  static ReceiveLog log;
  // The log is static and keeps its values if the test runs again in the same process.
  log.calls = 0;
  VormNetSocketCallback(s, 2, 0, &log, [](VormNetSocket*, int32_t, void* user) -> int32_t {
    auto* l = static_cast<ReceiveLog*>(user);
    // The thread id is stored before the count goes up, so a reader that sees a call counted also
    // sees the id.
    l->thread = std::this_thread::get_id();
    ++l->calls;
    return 0;
  });

  ASSERT_TRUE(net_testkit::UdpSendTo(peer, "hello", 5, our_port));
  ASSERT_TRUE(Eventually([&] { return log.calls.load() >= 1; }));
  EXPECT_NE(log.thread.load(), std::this_thread::get_id());
  char buf[2048];
  VormSockAddr from;
  int32_t from_len = sizeof(from);
  EXPECT_EQ(VormNetSocketRecvFrom(s, buf, 3, 0, &from, &from_len), 3);  // the rest of the packet is lost
  EXPECT_EQ(std::string(buf, 3), "hel");
  EXPECT_EQ(VormSockAddrGetPort(&from), peer_port);
  EXPECT_EQ(VormNetSocketRecvFrom(s, buf, sizeof(buf), 0, nullptr, nullptr), 0);

  // A datagram longer than the receive buffer is dropped and reported once.
  std::string big(2000, 'x');
  // 2000 bytes fit the caller's 2048-byte buffer but exceed kVormNetPacketMax (1264), so it is the
  // library's limit that is tested, not the caller's.
  ASSERT_TRUE(net_testkit::UdpSendTo(peer, big.data(), static_cast<int>(big.size()), our_port));
  int32_t rc = 0;
  ASSERT_TRUE(Eventually(
      [&] { return (rc = VormNetSocketRecvFrom(s, buf, sizeof(buf), 0, nullptr, nullptr)) != 0; }));
  EXPECT_EQ(rc, -7);
  ASSERT_TRUE(net_testkit::UdpSendTo(peer, "after", 5, our_port));
  ASSERT_TRUE(Eventually(
      [&] { return (rc = VormNetSocketRecvFrom(s, buf, sizeof(buf), 0, nullptr, nullptr)) != 0; }));
  // Getting 5 and not another -7 shows that the error was handed out once and the socket still
  // receives.
  EXPECT_EQ(rc, 5);

  // Our sends reach the peer.
  VormSockAddr to = Addr(kLoopback, peer_port);
  EXPECT_EQ(VormNetSocketSendTo(s, "back", 4, 0, &to, sizeof(to)), 4);
  EXPECT_EQ(net_testkit::UdpRecv(peer, buf, sizeof(buf), 2000, nullptr), 4);
  VormNetSocketClose(s);
  net_testkit::Close(peer);
}

TEST_F(NetSocketTest, NameAndRemapTablesRewriteDestinations) {
  uint16_t peer_port = 0;
  int peer = net_testkit::UdpOpen(&peer_port);
  VormNetSocket* s = VormNetSocketOpen(kVormFamilyInet, kVormSockDgram, 0);
  char buf[64];

  VormNetName name = {};
  std::strcpy(name.pattern, "10.0.0.*");
  std::strcpy(name.selector, "lab");
  name.addr = 0xc0a80105u;
  EXPECT_EQ(VormNetControl(nullptr, VormCode("+xnm"), 0, &name, nullptr), 0);
  VormSockAddr in = Addr(0x0a000007u, peer_port), out;
  // "madr" shows the rewritten destination without sending anything; the sends below confirm that
  // real traffic takes the same path.
  VormNetControl(nullptr, VormCode("madr"), 0, &in, &out);
  EXPECT_EQ(VormSockAddrGetAddr(&out), 0xc0a80105u);
  EXPECT_EQ(VormNetControl(nullptr, VormCode("*xnm"), static_cast<int32_t>(kLoopback),
                           const_cast<char*>("lab"), nullptr),
            0);
  VormSockAddr to = Addr(0x0a000007u, peer_port);
  EXPECT_EQ(VormNetSocketSendTo(s, "named", 5, 0, &to, sizeof(to)), 5);
  EXPECT_EQ(net_testkit::UdpRecv(peer, buf, sizeof(buf), 2000, nullptr), 5);
  in = Addr(0x0a010007u, 1);  // outside the pattern: unchanged
  VormNetControl(nullptr, VormCode("madr"), 0, &in, &out);
  EXPECT_EQ(VormSockAddrGetAddr(&out), 0x0a010007u);

  // Mask 0 and match 0 catch every destination; the port and extra word follow.
  VormNetRemap all = {0, 0, kLoopback, 0x01020304u, static_cast<uint32_t>(peer_port) << 16};
  // The match port in the low half of the ports word is 0 and the replacement in the high half is
  // peer_port, so even a destination with port 9 ends up at the peer.
  EXPECT_EQ(VormNetControl(nullptr, VormCode("+xam"), 0, &all, nullptr), 0);
  in = Addr(0xc6336401u, 9);
  VormNetControl(nullptr, VormCode("madr"), 0, &in, &out);
  EXPECT_EQ(VormSockAddrGetAddr(&out), kLoopback);
  EXPECT_EQ(VormSockAddrGetPort(&out), peer_port);
  // The extra word goes into the address with its high byte first: 0x01020304 gives 1 in extra[0]
  // and 4 in extra[3].
  EXPECT_EQ(out.extra[0], 1);
  EXPECT_EQ(out.extra[3], 4);
  EXPECT_EQ(VormNetSocketSendTo(s, "remapped", 8, 0, &in, sizeof(in)), 8);
  EXPECT_EQ(net_testkit::UdpRecv(peer, buf, sizeof(buf), 2000, nullptr), 8);

  VormNetRemap table[kVormNetTableEntries];
  EXPECT_EQ(VormNetSocketInfo(nullptr, VormCode("xmap"), 0, table, sizeof(table)), 0);
  EXPECT_EQ(table[0].repl_addr, kLoopback);
  // Slot 0 is taken, so 31 fillers use up slots 1 to 31, and each call returns the slot it filled.
  // The replacement address 1 only has to be non-zero, because zero marks a slot as free.
  for (int i = 1; i < kVormNetTableEntries; ++i) {
    VormNetRemap filler = {static_cast<uint32_t>(i), 0xffffffffu, 1, 0, 0};
    EXPECT_EQ(VormNetControl(nullptr, VormCode("+xam"), 0, &filler, nullptr), i);
  }
  EXPECT_EQ(VormNetControl(nullptr, VormCode("+xam"), 0, &all, nullptr), -1);  // full
  EXPECT_EQ(VormNetControl(nullptr, VormCode("-xam"), 0, &all, nullptr), 0);
  // With no entry given, the value is the slot number, and 40 lies outside the 32 slots.
  EXPECT_EQ(VormNetControl(nullptr, VormCode("-xam"), 40, nullptr, nullptr), -1);
  EXPECT_EQ(VormNetControl(nullptr, VormCode("-xnm"), 0, &name, nullptr), -1);  // address changed by *xnm
  EXPECT_EQ(VormNetControl(nullptr, VormCode("-xnm"), 0, nullptr, nullptr), 0);
  EXPECT_EQ(VormNetControl(nullptr, VormCode("conn"), 0, nullptr, nullptr), 0);
  EXPECT_EQ(VormNetSocketInfo(nullptr, VormCode("xmap"), 0, table, sizeof(table)), 0);
  // The fillers were never removed one by one, so an empty slot 1 shows that the table was cleared
  // as a whole.
  EXPECT_EQ(table[1].repl_addr, 0u);
  VormNetSocketClose(s);
  net_testkit::Close(peer);
}

TEST_F(NetSocketTest, VirtualPortTakesPushedPackets) {
  // Port 3659 is registered before the bind, so the bind below makes the socket a virtual one.
  EXPECT_EQ(VormNetControl(nullptr, VormCode("vadd"), 3659, nullptr, nullptr), 0);
  VormNetSocket* s = VormNetSocketOpen(kVormFamilyInet, kVormSockDgram, 0);
  VormSockAddr local = Addr(0, 3659);
  ASSERT_EQ(VormNetSocketBind(s, &local, sizeof(local)), 0);
  EXPECT_EQ(VormNetSocketInfo(s, VormCode("virt"), 0, nullptr, 0), 1);
  VormNetSocket* found = nullptr;
  EXPECT_EQ(VormNetSocketInfo(nullptr, VormCode("bind"), 3659, &found, sizeof(found)), 0);
  EXPECT_EQ(found, s);
  VormSockAddr sender = Addr(0x0a000001u, 4000);
  char packet[1300] = "injected";
  // 1265 is one byte over kVormNetPacketMax. The array has 1300 bytes, so the length passed stays
  // within it.
  EXPECT_EQ(VormNetControl(s, VormCode("push"), 1265, packet, &sender), -1);  // over the packet size
  EXPECT_EQ(VormNetControl(s, VormCode("push"), 8, packet, &sender), 0);
  char buf[32];
  VormSockAddr from;
  int32_t from_len = sizeof(from);
  // The pushed packet comes out through the ordinary receive call, with the sender given to "push"
  // as its source.
  EXPECT_EQ(VormNetSocketRecvFrom(s, buf, sizeof(buf), 0, &from, &from_len), 8);
  EXPECT_EQ(std::string(buf, 8), "injected");
  EXPECT_EQ(VormSockAddrGetAddr(&from), 0x0a000001u);
  EXPECT_EQ(VormNetControl(nullptr, VormCode("vdel"), 3659, nullptr, nullptr), 0);
  EXPECT_EQ(VormNetControl(nullptr, VormCode("vdel"), 3659, nullptr, nullptr), -1);
  VormNetSocketClose(s);
}

std::mutex g_resolver_lock;
std::condition_variable g_resolver_cv;
bool g_resolver_open = false;
std::atomic<int> g_resolver_done{0};
// A clock that moves only when a test adds to it, so time-outs and idle periods do not depend on
// real time. Atomic because other threads may read the tick.
std::atomic<uint32_t> g_fake_tick{1000};
// Set by the free hook when the watched block goes back, under g_resolver_lock.
std::atomic<void*> g_watched_block{nullptr};
bool g_watched_freed = false;

TEST_F(NetSocketTest, LookupsOfTextNamesAndTimeOuts) {
  const struct {
    const char* name;
    int32_t state;
    uint32_t addr;    // the IPv4 address
    uint16_t family;  // of the one address found
    uint8_t last;     // its last byte
  } immediate[] = {
      {"1.2.3", -2, 0, 0, 0},
      {"300.1.1.1", -2, 0, 0, 0},
      {"10.1.2.3", 1, 0x0a010203u, kVormFamilyInet, 0},
      {"1.2.3.4.5", -2, 0, 0, 0},
      {"::1", 1, 0, kVormFamilyInet6, 1},
      {"fe80::2%lo", 1, 0, kVormFamilyInet6, 2},
      {"1::2::3", -2, 0, 0, 0},
      {"::1]", -2, 0, 0, 0},
  };
  for (const auto& c : immediate) {
    VormNetLookupRec* rec = VormNetLookup(c.name, 1000);
    ASSERT_NE(rec, nullptr);
    // Asked once with no polling: literals and malformed text must have their final state when the
    // look-up returns.
    EXPECT_EQ(rec->Done(rec), c.state) << c.name;
    EXPECT_EQ(rec->addr.load(), c.addr) << c.name;
    EXPECT_EQ(rec->count, c.state == 1 ? 1 : 0) << c.name;
    if (c.state == 1) {
      EXPECT_EQ(rec->addrs[0].family, c.family) << c.name;
      EXPECT_EQ(rec->addrs[0].addr[c.family == kVormFamilyInet6 ? 15 : 3],
                c.family == kVormFamilyInet6 ? c.last : 3)
          << c.name;
    }
    rec->Release(rec);
  }
  // A link-local address keeps its interface.
  VormNetLookupRec* scoped = VormNetLookup("fe80::2%lo", 1000);
  EXPECT_NE(scoped->addrs[0].scope, 0u);
  scoped->Release(scoped);
  EXPECT_EQ(VormNetLookup("localhost", -1), nullptr);
  // 80 characters do not fit the record's 64-byte name.
  VormNetLookupRec* too_long = VormNetLookup(std::string(80, 'a').c_str(), 1000);
  EXPECT_EQ(too_long->Done(too_long), -1);  // refused, not cut to another name
  too_long->Release(too_long);

  VormNetLookupRec* local = VormNetLookup("localhost", 5000);
  ASSERT_TRUE(Eventually([&] { return local->Done(local) != 0; }));
  EXPECT_EQ(local->Done(local), 1);
  EXPECT_EQ(local->addr.load(), kLoopback);
  local->Release(local);

  // A resolver that hangs: the look-up times out by the tick, and the record
  // outlives its owner's release until the thread ends.
  g_resolver_open = false;
  g_resolver_done = 0;
  // Installed before the look-up starts, so that its start and its time-out are measured on the
  // same fake clock.
  VormSetTickSource([] { return g_fake_tick.load(); });
  VormNetSetResolver([](const char*, uint32_t* addr) -> int32_t {
    std::unique_lock<std::mutex> lock(g_resolver_lock);
    // Holds the look-up thread here until the test opens the gate, which imitates a system
    // resolver that hangs.
    g_resolver_cv.wait(lock, [] { return g_resolver_open; });
    *addr = 0x01020304u;
    ++g_resolver_done;
    return 0;
  });
  VormMemSetHooks(nullptr, [](void* block, int32_t, int32_t, void*) {
    if (block == g_watched_block.load()) {
      std::lock_guard<std::mutex> lock(g_resolver_lock);
      g_watched_freed = true;
      g_resolver_cv.notify_all();
    }
    // The hook takes over the freeing, so it has to release each block itself, watched or not.
    std::free(block);
  });
  VormNetLookupRec* slow = VormNetLookup("slow.test", 300);
  g_watched_freed = false;
  // Set before the owner's release. The thread is still held in the resolver, so the record cannot
  // have been freed before the watch is on.
  g_watched_block = slow;
  EXPECT_EQ(slow->Done(slow), 0);
  // Moves the clock 301 ms on, just past the 300 ms time-out, while the resolver is still blocked.
  g_fake_tick += 301;
  EXPECT_EQ(slow->Done(slow), -1);
  slow->Release(slow);
  {
    std::lock_guard<std::mutex> lock(g_resolver_lock);
    // Changed under the lock, so the resolver cannot check the flag, miss the change and then
    // sleep through the notification.
    g_resolver_open = true;
  }
  g_resolver_cv.notify_all();
  {
    // The thread, not the owner's release, frees the record.
    std::unique_lock<std::mutex> lock(g_resolver_lock);
    // The flag is the wait's predicate, so a free that happened before this line is still noticed.
    EXPECT_TRUE(g_resolver_cv.wait_for(lock, std::chrono::seconds(5), [] { return g_watched_freed; }));
  }
  EXPECT_EQ(g_resolver_done.load(), 1);
  VormMemSetHooks(nullptr, nullptr);
}

std::atomic<int> g_idle_calls{0};

TEST_F(NetSocketTest, SocketClosedInsideItsOwnIdleCallback) {
  // Idle passes are now made by the VormIdleStep calls below, which lets the test count them.
  VormIdleTestMode(true);
  VormSetTickSource([] { return g_fake_tick.load(); });
  VormNetSocket* s = VormNetSocketOpen(kVormFamilyInet, kVormSockDgram, 0);
  g_idle_calls = 0;
  // Flags 0 with a period of 1 ms asks for idle calls only, so each step of 2 on the fake clock
  // makes one due.
  VormNetSocketCallback(s, 0, 1, nullptr, [](VormNetSocket* self, int32_t, void*) -> int32_t {
    ++g_idle_calls;
    // The idle pass is still working with this socket when its callback closes it, so the object
    // must stay valid until the callback has returned.
    EXPECT_EQ(VormNetSocketClose(self), 0);
    return 0;
  });
  g_fake_tick += 2;
  VormIdleStep();
  EXPECT_EQ(g_idle_calls.load(), 1);
  // Further passes free it and never call it again.
  for (int pass = 0; pass < 3; ++pass) {
    g_fake_tick += 2;
    VormIdleStep();
  }
  EXPECT_EQ(g_idle_calls.load(), 1);
}

TEST_F(NetSocketTest, LocalAddressTowardADestination) {
  VormSockAddr dest, out;
  VormSockAddrSet(&dest, kLoopback, 80);
  EXPECT_EQ(VormNetLocalAddr(&out, sizeof(out), &dest, sizeof(dest)), 0);
  EXPECT_EQ(VormSockAddrGetAddr(&out), kLoopback);
  // 8 bytes are too few for a VormSockAddr, so the call is refused.
  EXPECT_EQ(VormNetLocalAddr(&out, 8, &dest, sizeof(dest)), -1);
  dest.family = 10;
  EXPECT_EQ(VormNetLocalAddr(&out, sizeof(out), &dest, sizeof(dest)), -3);
  // The earlier loopback result is gone: a failed call leaves a zero address, not a stale one.
  EXPECT_EQ(VormSockAddrGetAddr(&out), 0u);
  VormNetControl(nullptr, VormCode("ladr"), 0x0a000063, nullptr, nullptr);
  VormSockAddrSet(&dest, kLoopback, 80);
  EXPECT_EQ(VormNetLocalAddr(&out, sizeof(out), &dest, sizeof(dest)), 0);
  EXPECT_EQ(VormSockAddrGetAddr(&out), 0x0a000063u);
  // Put back to 0 by the test itself, as the fixture does not touch this setting.
  VormNetControl(nullptr, VormCode("ladr"), 0, nullptr, nullptr);
}

}  // namespace
