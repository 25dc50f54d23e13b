/*
 * Exercises the hub without any server: start-up checks, state dispatch, handler lists, the idle
 * pass, component routing, request failure and the text helpers. The HubTest fixture starts the
 * network library before each test, and Start() puts the hub in hub_, which TearDown shuts down
 * before the library. Events are injected by calling the hub's and the user's handler methods
 * directly, and small local recorders log what comes out. Those recorders live on the test's stack
 * while the hub lasts until TearDown, so registration and shutdown order matter in several tests.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/conn/net_conn.h"
#include "service/hub/hub_testutil.h"
#include "service/hub/server_instance_lookup.h"
#include "service/hub/vexil_hub.h"

namespace Vexil {
namespace {

using hub_testkit::GameParameters;

class HubTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(NetConnStartup("-noupnp"), 0); }
  void TearDown() override {
    // The hub needs a started network library, so it goes first. Tests that never call Start()
    // pass null here.
    VexilHub::shutdown(hub_);
    NetConnShutdown();
  }
  // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
  // void. On failure the caller therefore still gets whatever hub_ holds.
  VexilHub* Start(const VexilHub::InitParameters& p = GameParameters()) {
    EXPECT_EQ(VexilHub::initialize(&hub_, p, nullptr, nullptr, nullptr), 0u);
    return hub_;
  }
  VexilHub* hub_ = nullptr;
};

TEST_F(HubTest, InitializeChecksTheParametersInOrder) {
  struct Case {
    const char* what;
    bool client, version, sku, service;
    uint32_t expected;
  } cases[] = {
      {"no client name (service missing too)", false, true, true, false, SDK_ERR_NO_CLIENT_NAME_PROVIDED},
      {"no client version", true, false, true, true, SDK_ERR_NO_CLIENT_VERSION_PROVIDED},
      {"no SKU id", true, true, false, true, SDK_ERR_NO_CLIENT_SKU_ID_PROVIDED},
      {"no service name", true, true, true, false, SDK_ERR_NO_SERVICE_NAME_PROVIDED},
  };
  // Each row blanks the fields marked false. The first row lacks both client name and service name
  // and expects the client name error, which pins the order of those two checks.
  for (const Case& c : cases) {
    VexilHub::InitParameters p = GameParameters();
    if (!c.client) p.clientName[0] = '\0';
    if (!c.version) p.clientVersion[0] = '\0';
    if (!c.sku) p.clientSkuId[0] = '\0';
    if (!c.service) p.serviceName[0] = '\0';
    VexilHub* hub = nullptr;
    EXPECT_EQ(VexilHub::initialize(&hub, p, nullptr, nullptr, nullptr), c.expected) << c.what;
    // A refused start must leave the caller's pointer untouched at null.
    EXPECT_EQ(hub, nullptr) << c.what;
  }
}

TEST_F(HubTest, NeedsTheNetworkLibraryStarted) {
  // Undoes the fixture's start-up so that the hub meets a stopped library.
  NetConnShutdown();
  VexilHub* hub = nullptr;
  EXPECT_EQ(VexilHub::initialize(&hub, GameParameters(), nullptr, nullptr, nullptr),
            SDK_ERR_VORMLINK_UNINITIALIZED);
  EXPECT_EQ(hub, nullptr);
  // Started again so that the shutdown in TearDown has a matching start-up.
  ASSERT_EQ(NetConnStartup("-noupnp"), 0);
}

TEST_F(HubTest, StartsUsersNotConnectedAndRefusesASecondHub) {
  VexilHub* first = Start();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->getUserState(0)->getState(), 3u);
  // The parameters provide for one user, so index 1 is just past the end and yields null from each
  // of the three getters.
  EXPECT_EQ(first->getUserState(1), nullptr);
  EXPECT_EQ(first->getLoginManager(1), nullptr);
  EXPECT_EQ(first->getComponentManager(1), nullptr);
  EXPECT_EQ(first->getLocale(), 0x656E5553u);
  EXPECT_STREQ(VexilHub::getSdkVersion(), "3.5.1.1");

  VexilHub* second = nullptr;
  EXPECT_EQ(VexilHub::initialize(&second, GameParameters(), nullptr, nullptr, nullptr),
            SDK_ERR_VEXIL_HUB_ALREADY_INITIALIZED);
  EXPECT_EQ(second, nullptr);
  // The refused start must not have disturbed the running hub.
  EXPECT_EQ(first->getUserState(0)->getState(), 3u);
  // After a shutdown a new hub may start.
  VexilHub::shutdown(hub_);
  // Cleared so that TearDown cannot shut down the same hub twice, and so that a non-null result
  // below can only come from the new start.
  hub_ = nullptr;
  EXPECT_NE(Start(), nullptr);
}

// Every allocation of the client goes through the game's allocator while the
// hub lives, and the table is handed back at shutdown.
TEST_F(HubTest, RunsOnTheGamesAllocator) {
  // Keeps a balance of blocks handed out minus blocks returned; zero after shutdown means that as
  // many were freed as allocated.
  struct Counting : IAllocator {
    void* Alloc(size_t size, const char*, uint32_t) override {
      ++live;
      // malloc(0) may return null, which a caller would take for a failed allocation, so one byte
      // is the minimum.
      return std::malloc(size ? size : 1);
    }
    void Free(void* block, size_t) override {
      --live;
      std::free(block);
    }
    int live = 0;
  } counting;
  ASSERT_EQ(VexilHub::initialize(&hub_, GameParameters(), &counting, nullptr, nullptr), 0u);
  EXPECT_GT(counting.live, 0);
  EXPECT_EQ(GetGroupAllocator(kGroupDefault), &counting);
  // Shut down inside the test, not in TearDown: the allocator is a local and would be gone by then
  // while the hub still had blocks to free.
  VexilHub::shutdown(hub_);
  hub_ = nullptr;
  EXPECT_EQ(counting.live, 0);
  EXPECT_NE(GetGroupAllocator(kGroupDefault), &counting);
}

// Logs one line per call as name:old>new/user, with "!" added on an error. A fall from 5 to 3 of
// user 0 with an error, heard by A, gives "A:5>3/0!". Several recorders share one log, so the log
// also shows the order between them.
struct Recorder : StateHandler {
  Recorder(std::vector<std::string>* log, const char* name) : log(log), name(name) {}
  void onStateChange(StateDispatcher*, uint32_t user, uint32_t old_state, uint32_t new_state,
                     uint32_t error) override {
    log->push_back(name + ":" + std::to_string(old_state) + ">" + std::to_string(new_state) + "/" +
                   std::to_string(user) + (error ? "!" : ""));
  }
  std::vector<std::string>* log;
  std::string name;
};

TEST_F(HubTest, GameHandlersHearARiseLastAndAFallFirst) {
  Start();
  std::vector<std::string> log;
  Recorder a(&log, "A"), b(&log, "B"), c(&log, "C");
  hub_->addUserStateHandler(&a, 0);
  hub_->addClientStateHandlerB(&b, 0);
  hub_->addClientStateHandlerC(&c, 0);
  hub_->addUserStateHandler(&a, 5);  // no such user: nothing
  // Calls the hub as a dispatcher would. On the rise from 3 to 5 the order is C, B, A; on the fall
  // back to 3 it is reversed.
  hub_->onStateChange(nullptr, 0, 3, 5, 0);
  hub_->onStateChange(nullptr, 0, 5, 3, SDK_ERR_CONN_FAILED);
  hub_->onStateChange(nullptr, 0, 3, 3, 0);  // no change: nobody hears
  EXPECT_EQ(log,
            (std::vector<std::string>{"C:3>5/0", "B:3>5/0", "A:3>5/0", "A:5>3/0!", "B:5>3/0!", "C:5>3/0!"}));
}

TEST_F(HubTest, LoginListenerCallsMoveTheUserState) {
  Start();
  UserStateDispatcher* user = hub_->getUserState(0);
  user->reservedC(0);  // not connecting: nothing
  EXPECT_EQ(user->getState(), 3u);
  // State 4 is the one in which reservedC acts: without an error it moves the user on to 5, with
  // an error back to 3.
  user->setState(4, 0, 0);
  user->reservedC(0);
  EXPECT_EQ(user->getState(), 5u);
  user->setState(4, 0, 0);
  user->reservedC(SDK_ERR_CONN_FAILED);
  EXPECT_EQ(user->getState(), 3u);
  // reservedD with an error drops the user from 9 straight to 3.
  user->setState(9, 0, 0);
  user->reservedD(SDK_ERR_SERVER_DISCONNECT);
  EXPECT_EQ(user->getState(), 3u);
}

// A handler added during a dispatch is first called by the next one; one
// removed during a dispatch is not called again, even later in that dispatch.
TEST(HandlerListTest, ChangesDuringADispatchAreSafe) {
  struct Item {
    int calls = 0;
  };
  HandlerList<Item> list;
  Item first, second, added;
  list.add(&first);
  list.add(&second);
  list.add(&first);  // already there
  // Stays 0 through the first dispatch only, which limits the list changes to that pass.
  int dispatches = 0;
  list.dispatch([&](Item* item) {
    ++item->calls;
    if (item == &first && dispatches == 0) {
      // second has not been reached yet in this pass, so its count must stay 0.
      list.remove(&second);
      list.add(&added);
      // The repeat checks that duplicates are also caught among additions made during a dispatch:
      // the next pass must call added once, not twice.
      list.add(&added);
    }
  });
  ++dispatches;
  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(second.calls, 0);
  EXPECT_EQ(added.calls, 0);
  list.dispatch([&](Item* item) { ++item->calls; });
  EXPECT_EQ(first.calls, 2);
  EXPECT_EQ(second.calls, 0);
  EXPECT_EQ(added.calls, 1);
  // Added and removed again within one dispatch: never called.
  Item fleeting;
  list.dispatch([&](Item* item) {
    if (item == &first) {
      // The removal must also find a handler that the running dispatch does not yet show.
      list.add(&fleeting);
      list.remove(&fleeting);
    }
  });
  list.dispatch([&](Item* item) { ++item->calls; });
  EXPECT_EQ(fleeting.calls, 0);
}

TEST_F(HubTest, IdleRunsTheSchedulerFirstAndIsNotReentered) {
  Start();
  // Calls back into the hub from inside a pass. Without the re-entry guard this would recurse
  // without end; with it, calls stays at 1.
  struct Nested : Idler {
    void idle(uint32_t, uint32_t) override {
      ++calls;
      hub->idle();  // from inside a pass: returns at once
    }
    VexilHub* hub = nullptr;
    int calls = 0;
  } nested;
  nested.hub = hub_;
  std::vector<std::string> order;
  // With no delay the job is due in the very first pass, so the log can show that it ran ahead of
  // the idler.
  hub_->getScheduler().scheduleCall([&] { order.push_back("job"); }, nullptr, 0);
  struct Marker : Idler {
    void idle(uint32_t, uint32_t) override { order->push_back("idler"); }
    std::vector<std::string>* order;
  } marker;
  marker.order = &order;
  hub_->addIdler(&marker);
  hub_->addIdler(&nested);
  hub_->idle();
  EXPECT_EQ(nested.calls, 1);
  EXPECT_EQ(order, (std::vector<std::string>{"job", "idler"}));
  // Both idlers are locals, while the hub lives on until TearDown, so they are taken off the list
  // first.
  hub_->removeIdler(&nested);
  hub_->removeIdler(&marker);
}

// A component that logs each notification as id:body and knows one error code. 0x00030014 ends in
// 0x0014, which is 20, the probe's default id.
struct Probe : Component {
  explicit Probe(ComponentManager* m, uint16_t id = 20) : Component(m, id) {}
  const char* getComponentName() const override { return "Probe"; }
  const char* getErrorName(uint32_t code) const override { return code == 0x00030014 ? "PROBE_ERR" : ""; }
  void onNotification(uint16_t id, const uint8_t* body, uint32_t length) override {
    // Built from the length given, so the body needs no terminating zero.
    seen.push_back(std::to_string(id) + ":" + std::string(reinterpret_cast<const char*>(body), length));
  }
  std::vector<std::string> seen;
};
// The factories are plain functions and cannot capture a local, so the count sits at namespace
// scope and the test resets it before use.
int g_factory_calls = 0;
Component* MakeProbe(ComponentManager* m) {
  ++g_factory_calls;
  return GroupNew<Probe>(kGroupLongLived, m);
}
Component* MakeOther(ComponentManager* m) {
  return GroupNew<Probe>(kGroupLongLived, m, static_cast<uint16_t>(9));
}

TEST_F(HubTest, ComponentManagerKeepsTheFirstComponentAndRoutesNotifications) {
  Start();
  ComponentManager* manager = hub_->getComponentManager(0);
  ASSERT_NE(manager, nullptr);
  g_factory_calls = 0;
  ASSERT_TRUE(manager->addComponent(20, &MakeProbe));
  Component* first = manager->getComponent(20);
  // A second registration under the same id succeeds without running the factory, and the first
  // object stays in place.
  EXPECT_TRUE(manager->addComponent(20, &MakeProbe));
  EXPECT_EQ(g_factory_calls, 1);
  EXPECT_EQ(manager->getComponent(20), first);
  // Added after 20 although it is lower, so the look-ups below do not depend on ids arriving in
  // ascending order.
  ASSERT_TRUE(manager->addComponent(9, &MakeOther));
  EXPECT_EQ(manager->getComponent(1), nullptr);
  // The game's look-up: an id between two stored ones, or no manager, finds nothing.
  EXPECT_EQ(ComponentManager::FindComponent(manager, 20), first);
  EXPECT_EQ(ComponentManager::FindComponent(manager, 15), nullptr);
  EXPECT_EQ(ComponentManager::FindComponent(nullptr, 20), nullptr);
  EXPECT_EQ(ComponentManager::FindZanvilChallengesComponent(manager), nullptr);

  manager->onNotification(20, 3, reinterpret_cast<const uint8_t*>("hi"), 2);
  manager->onNotification(21, 3, reinterpret_cast<const uint8_t*>("lost"), 4);  // nobody: dropped
  EXPECT_EQ(static_cast<Probe*>(first)->seen, (std::vector<std::string>{"3:hi"}));

  EXPECT_STREQ(manager->getErrorName(0x00030014), "PROBE_ERR");
  // The low half, 0x0015, is 21, an id that no component here holds, so the name is empty.
  EXPECT_STREQ(manager->getErrorName(0x00030015), "");
  EXPECT_STREQ(manager->getErrorName(SDK_ERR_RPC_TIMEOUT), "SDK_ERR_RPC_TIMEOUT");
}

TEST_F(HubTest, RequestsWithoutAConnectionFailNotConnected) {
  Start();
  ComponentManager* manager = hub_->getComponentManager(0);
  uint32_t error = 0;
  int calls = 0;
  struct Sink {
    uint32_t* error;
    int* calls;
    void On(Redirector::ServerInstanceError*, uint32_t e, uint32_t) {
      *error = e;
      ++*calls;
    }
  } sink{&error, &calls};
  using Job = RpcJob<Redirector::ServerInstanceError>;
  auto* job = NewJob<Job>(20, 1, Job::Callback::Bind(&sink, &Sink::On));
  uint32_t id = 0;
  manager->sendRequest(&id, 20, 1, nullptr, job, 0, 10000);
  // The request gets an id even though there is no connection; the failure reaches the caller
  // through the job's callback, which must have run exactly once after the idle pass.
  EXPECT_NE(id, 0u);
  hub_->idle();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(error, SDK_ERR_NOT_CONNECTED);
}

TEST(TextHelpersTest, BoundedAndFolded) {
  char small[4];
  // Room for three characters and the terminator. FormatText does not cut: seven characters return
  // 0 and leave the buffer empty, while "123" just fits. CopyText does cut, so "abcdef" becomes
  // "abc".
  EXPECT_EQ(FormatText(small, sizeof(small), "%s", "toolong"), 0);
  EXPECT_STREQ(small, "");
  EXPECT_EQ(FormatText(small, sizeof(small), "%d", 123), 3);
  CopyText(small, "abcdef", sizeof(small));
  EXPECT_STREQ(small, "abc");
  CopyText(small, nullptr, sizeof(small));
  EXPECT_STREQ(small, "");
  EXPECT_EQ(CompareTextFolded("NA-East", "na-east"), 0);
  // Plain comparison goes by byte value: 'B' is 0x42 and 'a' is 0x61. Folding the case would
  // reverse the result.
  EXPECT_LT(CompareText("B", "a"), 0);
  char ip[16];
  FormatIpAddress(0x0A000001, ip, sizeof(ip));
  EXPECT_STREQ(ip, "10.0.0.1");
}

}  // namespace
}  // namespace Vexil
