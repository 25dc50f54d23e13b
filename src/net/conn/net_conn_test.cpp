/*
 * Checks the connection manager against a fake clock, a fake adapter list and, in one test, an
 * allocator that can fail. The fixture installs the clock and adapter fakes before each test and
 * shuts the manager down after it, so each test starts from a closed manager. The tests cover
 * status selectors, the peer port reaching the shared UPnP client, the periodic slots with their 5
 * ms gate, and the error codes of the MAC address lookup. No test polls the UPnP client, so
 * discovery is started but no search is sent.
 */
#include "net/conn/net_conn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "net/conn/proto_upnp.h"
#include "net/platform/net_adapters.h"
#include "net/platform/net_platform.h"

namespace {

// The clock moves only when a test adds to it, which makes the 5 ms gate exact; its value carries
// over from one test to the next.
std::atomic<uint32_t> g_tick{5000};
uint32_t FakeTick() { return g_tick.load(); }

std::vector<VormNetAdapter> g_adapters;
// What the fake returns when the list does not fit; a value other than the overflow code plays a
// failed size query.
int32_t g_size_answer = kVormAdapterOverflow;
int32_t g_reported_size = -1;  // -1: the true size
int32_t FakeAdapters(VormNetAdapter* list, int32_t* size) {
  int32_t needed = g_reported_size >= 0 ? g_reported_size
                                        : static_cast<int32_t>(g_adapters.size() * sizeof(VormNetAdapter));
  // A buffer that is too small gets the needed size back, as the lookup's one-byte probe expects.
  if (*size < needed) {
    *size = needed;
    return g_size_answer;
  }
  if (!g_adapters.empty()) std::memcpy(list, g_adapters.data(), g_adapters.size() * sizeof(VormNetAdapter));
  *size = static_cast<int32_t>(g_adapters.size() * sizeof(VormNetAdapter));
  return 0;
}

bool g_fail_conn_alloc = false;
void* FailingAlloc(int32_t size, int32_t tag, int32_t, void*) {
  // Only blocks with the manager's own tag fail, so other allocations still work.
  if (g_fail_conn_alloc && tag == VormCode("ncon")) return nullptr;
  return std::malloc(static_cast<size_t>(size));
}
void PlainFree(void* block, int32_t, int32_t, void*) { std::free(block); }

class NetConnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VormSetTickSource(FakeTick);
    VormNetSetAdapterQuery(FakeAdapters);
    g_adapters.clear();
    g_size_answer = kVormAdapterOverflow;
    g_reported_size = -1;
  }
  void TearDown() override {
    // Shutdown comes first, while the fake clock is still installed, because releasing a mapping
    // reads the tick.
    NetConnShutdown();
    VormNetSetAdapterQuery(nullptr);
    VormSetTickSource(nullptr);
    VormMemSetHooks(nullptr, nullptr);
  }
};

TEST_F(NetConnTest, SelectorsBeforeAndAfterStartup) {
  EXPECT_EQ(NetConnStatus(VormCode("vers"), 0, nullptr, 0), 0x08050300);
  EXPECT_EQ(NetConnStatus(VormCode("open"), 0, nullptr, 0), 0);
  EXPECT_EQ(NetConnStatus(VormCode("conn"), 0, nullptr, 0), -1);
  EXPECT_EQ(NetConnShutdown(), -1);
  ASSERT_EQ(NetConnStartup("-noupnp peerport=3659"), 0);
  EXPECT_EQ(NetConnStartup(nullptr), -1);
  // A fixed local address makes the "addr" answer independent of the machine running the test.
  NetConnControl(VormCode("ladr"), 0x0a000002, 0, nullptr, nullptr);
  const struct {
    int32_t selector;
    int32_t value;
  } cases[] = {{VormCode("open"), 1},
               {VormCode("vers"), 0x08050300},
               {VormCode("addr"), 0x0a000002},
               {VormCode("bbnd"), 1},
               {VormCode("type"), 4},
               {VormCode("onln"), 0},
               {VormCode("conn"), VormCode("-dsc")},
               {VormCode("upnp"), -1},
               {VormCode("what"), -1}};
  // "upnp" gives -1 because "-noupnp" left no client, so it ends in the socket query like the
  // unknown "what".
  for (const auto& c : cases)
    EXPECT_EQ(NetConnStatus(c.selector, 0, nullptr, 0), c.value) << std::hex << c.selector;
  EXPECT_EQ(NetConnConnect(0, "peerport=3659", 0), 0);
  EXPECT_EQ(NetConnStatus(VormCode("conn"), 0, nullptr, 0), VormCode("+onl"));
  EXPECT_EQ(NetConnStatus(VormCode("onln"), 0, nullptr, 0), 1);
  EXPECT_EQ(NetConnDisconnect(), 0);
  EXPECT_EQ(NetConnStatus(VormCode("conn"), 0, nullptr, 0), VormCode("-dsc"));
}

TEST_F(NetConnTest, ConnectMapsThePeerPortOnceWhileOnline) {
  ASSERT_EQ(NetConnStartup(""), 0);
  ProtoUpnpRef* upnp = ProtoUpnpCreate();  // the manager's own client, one reference more
  ASSERT_NE(upnp, nullptr);
  // 3658 is the client's default port, in force until a connect names another.
  EXPECT_EQ(ProtoUpnpStatus(upnp, VormCode("extp"), nullptr, 0), 3658);
  ASSERT_EQ(NetConnConnect(0, "peerport=3659", 0), 0);
  EXPECT_EQ(ProtoUpnpStatus(upnp, VormCode("extp"), nullptr, 0), 3659);
  EXPECT_EQ(ProtoUpnpStatus(upnp, VormCode("intp"), nullptr, 0), 3659);
  // Connecting issues the macro's first step at once, so discovery is the current command before
  // any update runs.
  EXPECT_EQ(ProtoUpnpStatus(upnp, VormCode("ctrl"), nullptr, 0), VormCode("disc"));
  EXPECT_EQ(ProtoUpnpStatus(upnp, VormCode("macr"), nullptr, 0), VormCode("disc"));
  ASSERT_EQ(NetConnConnect(0, "peerport=4000", 0), 0);  // already online: nothing changes
  EXPECT_EQ(ProtoUpnpStatus(upnp, VormCode("extp"), nullptr, 0), 3659);
  // One reference remains, the manager's. Shutdown then returns without waiting, since no add is
  // running and nothing is mapped.
  EXPECT_EQ(ProtoUpnpDestroy(upnp), 1);
}

TEST_F(NetConnTest, PeriodicListSlotsAndGate) {
  // The list is static because a lambda without captures is needed to convert to the plain
  // function pointer.
  static std::vector<int> calls;
  calls.clear();
  auto record = [](void* user, uint32_t) {
    calls.push_back(static_cast<int>(reinterpret_cast<intptr_t>(user)));
  };
  NetConnPeriodicRun();  // not started: nothing runs
  // Without the UPnP client, which would take a slot for its update, all 32 slots are free.
  ASSERT_EQ(NetConnStartup("-noupnp"), 0);
  for (intptr_t i = 0; i < kNetConnPeriodicSlots; ++i) {
    // The first user data is a null pointer, which is allowed: a slot counts as empty by its
    // callback, not by its data.
    ASSERT_EQ(NetConnPeriodicAdd(record, reinterpret_cast<void*>(i)), 0);
  }
  EXPECT_EQ(NetConnPeriodicAdd(record, reinterpret_cast<void*>(99)), -2);
  EXPECT_EQ(NetConnPeriodicAdd(record, reinterpret_cast<void*>(0)), -1);
  EXPECT_EQ(NetConnPeriodicDel(record, reinterpret_cast<void*>(3)), 0);
  EXPECT_EQ(NetConnPeriodicDel(record, reinterpret_cast<void*>(3)), -1);
  EXPECT_EQ(NetConnPeriodicAdd(record, reinterpret_cast<void*>(77)), 0);  // takes the freed slot 3
  NetConnPeriodicRun();
  ASSERT_EQ(calls.size(), 32u);
  EXPECT_EQ(calls[3], 77);
  g_tick += 4;
  NetConnPeriodicRun();  // within 5 ms of the last run
  EXPECT_EQ(calls.size(), 32u);
  g_tick += 1;
  NetConnPeriodicRun();
  // 4 + 1 ms reach the 5 ms gate, so a second pass adds 32 more calls.
  EXPECT_EQ(calls.size(), 64u);
  NetConnPeriodicClear();
  g_tick += 10;
  NetConnPeriodicRun();
  EXPECT_EQ(calls.size(), 64u);
}

TEST_F(NetConnTest, MacAddressPathsAndText) {
  ASSERT_EQ(NetConnStartup("-noupnp"), 0);
  uint8_t mac[6] = {1, 1, 1, 1, 1, 1};
  const uint8_t untouched[6] = {1, 1, 1, 1, 1, 1};
  EXPECT_EQ(NetConnGetMacAddress(mac), -2);           // no adapters: the size query says nothing is needed
  g_adapters.push_back({24, 6, {9, 9, 9, 9, 9, 9}});  // not Ethernet
  g_adapters.push_back({kVormAdapterEthernet, 8, {8, 8, 8, 8, 8, 8}});  // not 6 bytes
  EXPECT_EQ(NetConnGetMacAddress(mac), -1);
  EXPECT_EQ(std::memcmp(mac, untouched, 6), 0);
  // The text is kept for the whole process, so this must be the first call that builds it.
  EXPECT_STREQ(VormNetGetMacText(), "$000000000000");  // built once, with no address
  g_adapters.push_back({kVormAdapterWireless, 6, {0x00, 0x1b, 0x2c, 0xaa, 0xf0, 0x0f}});
  EXPECT_EQ(NetConnGetMacAddress(mac), 0);
  // The address starts with a zero byte, so it is compared by length and not as a string.
  EXPECT_EQ(std::memcmp(mac, "\x00\x1b\x2c\xaa\xf0\x0f", 6), 0);
  uint8_t buffer[6] = {};
  EXPECT_EQ(NetConnStatus(VormCode("macx"), 0, buffer, sizeof(buffer)), 0);
  EXPECT_EQ(std::memcmp(buffer, mac, 6), 0);
  g_size_answer = 5;
  EXPECT_EQ(NetConnGetMacAddress(mac), -2);
  g_size_answer = kVormAdapterOverflow;
  // One byte over the limit of 3600 is refused before anything is allocated.
  g_reported_size = 3601;
  EXPECT_EQ(NetConnGetMacAddress(mac), -3);
  // Exactly 3600 passes the limit but exceeds the list already held, which forces the allocation
  // that then fails.
  g_reported_size = 3600;
  VormMemSetHooks(FailingAlloc, PlainFree);
  g_fail_conn_alloc = true;
  EXPECT_EQ(NetConnGetMacAddress(mac), -4);
  g_fail_conn_alloc = false;
}

}  // namespace
