/*
 * These tests run the user manager inside a real hub, built anew for each test. Users come in two
 * ways: as encoded notification bodies handed to local user 0's sessions component, or by direct
 * acquire calls. The checks then read reference counts, the table size and the events a listener
 * recorded. Start has to run before Notify or Acquire, because it fills the hub and user manager
 * pointers they use.
 */
#include "service/hub/user_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/conn/net_conn.h"
#include "service/hub/hub_testutil.h"
#include "service/hub/vexil_hub.h"
#include "service/testing/service_peer.h"
#include "service/testing/session_script.h"

namespace Vexil {
namespace {

// Writes each callback down as text, in order, so a test can compare the whole sequence at once.
// The name is copied when the event fires: "added Bertha" stays so even after that user is
// renamed.
struct Seen : UserManagerListener {
  void onExtendedDataUpdated(int64_t id) override { events.push_back("data " + std::to_string(id)); }
  void onUserAdded(User* u) override { events.push_back("added " + std::string(u->getName())); }
  void onUserUpdated(User* u) override { events.push_back("updated " + std::string(u->getName())); }
  void onUserRemoved(User* u) override { events.push_back("removed " + std::string(u->getName())); }
  std::vector<std::string> events;
};

// Gives the same id, 77, for whatever user index is asked. The name points at a string literal, so
// it stays valid after the call.
struct Identity : LocalUserIdentity {
  bool getLocalUser(uint32_t, int64_t* id, const char** name) const override {
    *id = 77;
    *name = "Me";
    return true;
  }
};

// The error starts at a value other than 0, so a result of 0 proves that the callback ran and
// reported success.
struct Answer {
  void On(uint32_t e, uint32_t, User* u) {
    ++calls;
    error = e;
    user = u;
  }
  int calls = 0;
  uint32_t error = 0xFFFFFFFF;
  User* user = nullptr;
};

class UserManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(NetConnStartup("-noupnp"), 0); }
  // The hub goes first because its destructor still calls into the network layer. The listener is
  // a fixture member and so outlives both.
  void TearDown() override {
    if (hub_) VexilHub::shutdown(hub_);
    NetConnShutdown();
  }
  void Start(uint32_t cached_users) {
    VexilHub::InitParameters p = hub_testkit::GameParameters();
    p.cachedUsers = cached_users;
    ASSERT_EQ(VexilHub::initialize(&hub_, p, nullptr, nullptr, nullptr), 0u);
    users_ = hub_->getUserManager();
    users_->addListener(&seen_);
  }
  // The length is passed separately because an encoded body may contain zero bytes.
  void Notify(uint16_t id, const std::string& body) {
    UserSessionsComponent::find(hub_->getComponentManager(0))
        ->onNotification(id, reinterpret_cast<const uint8_t*>(body.data()),
                         static_cast<uint32_t>(body.size()));
  }
  // Each call takes one reference, which lasts until releaseUser.
  User* Acquire(int64_t id, const char* name) {
    UserIdentification who;
    who.mUserId = id;
    who.mName.set(name);
    who.mAccountLocale = 1;
    return users_->acquireUser(who, nullptr, false);
  }

  VexilHub* hub_ = nullptr;
  UserManager* users_ = nullptr;
  Seen seen_;
};

TEST_F(UserManagerTest, AnnouncedUsersAreCountedOnceAndCachedWhenRemoved) {
  Start(0);
  // Zero cached users selects the default size of 32, not an empty cache.
  EXPECT_EQ(users_->getCacheSize(), 32u);
  Notify(UserSessionsComponent::kUserAdded, service_testkit::UserAddedBody(5, "Ann"));
  Notify(UserSessionsComponent::kUserAdded, service_testkit::UserAddedBody(5, "Ann"));
  User* ann = users_->findById(5);
  ASSERT_NE(ann, nullptr);
  // Two announcements of the same user leave one reference, and the second raises no event.
  EXPECT_EQ(ann->getReferenceCount(), 1);
  EXPECT_STREQ(ann->getIdText(), "5");
  EXPECT_EQ(ann->getObjectId().type.component, 30722);
  EXPECT_EQ(seen_.events, (std::vector<std::string>{"added Ann", "data 5"}));

  UserStatus status;
  status.mUserId = 5;
  status.mStatusFlags.bits = 6;
  Notify(UserSessionsComponent::kUserUpdated, service_testkit::EncodeBody(status));
  EXPECT_EQ(ann->getStatusFlags(), 6u);

  Notify(UserSessionsComponent::kUserRemoved, service_testkit::UserRemovedBody(5));
  Notify(UserSessionsComponent::kUserRemoved, service_testkit::UserRemovedBody(5));   // no second release
  Notify(UserSessionsComponent::kUserRemoved, service_testkit::UserRemovedBody(99));  // unknown: ignored
  EXPECT_EQ(users_->findById(5), ann);                                                // kept in the cache
  EXPECT_EQ(ann->getReferenceCount(), 0);
  EXPECT_EQ(seen_.events.back(), "removed Ann");
  // The count includes cached users that hold no reference.
  EXPECT_EQ(users_->getUserCount(), 1u);
}

TEST_F(UserManagerTest, FindsUsersByNameIgnoringCaseAndFillsInTheirId) {
  Start(0);
  // With id 0 only the name can identify this user. The next call matches it despite the different
  // case, stores id 42 and takes over the newer spelling.
  User* first = Acquire(0, "Bertha");
  User* again = Acquire(42, "bERTHA");
  EXPECT_EQ(again, first);
  EXPECT_EQ(first->getReferenceCount(), 2);
  EXPECT_EQ(users_->findById(42), first);
  EXPECT_STREQ(first->getName(), "bERTHA");
  EXPECT_EQ(seen_.events, std::vector<std::string>{"added Bertha"});
}

TEST_F(UserManagerTest, FullCacheEvictsTheOldestReleasedUserAndGrowsOnlyWhileUsersAreHeld) {
  Start(2);
  // One and Two fill both places at zero references, so Three has to push out One.
  users_->releaseUser(Acquire(1, "One"));
  users_->releaseUser(Acquire(2, "Two"));
  User* three = Acquire(3, "Three");
  EXPECT_EQ(users_->findById(1), nullptr);  // the oldest released one made room
  EXPECT_NE(users_->findById(2), nullptr);
  EXPECT_EQ(users_->getUserCount(), 2u);
  EXPECT_EQ(users_->getAllocatedCount(), 2u);

  // Nothing released to evict: the table grows, and shrinks back as users go.
  User* four = Acquire(4, "Four");
  User* five = Acquire(5, "Five");
  EXPECT_EQ(users_->getAllocatedCount(), 3u);
  // The table stands at 3, above its size of 2, so Five is dropped at once instead of cached, and
  // its pointer is dead from here.
  users_->releaseUser(five);
  EXPECT_EQ(users_->findById(5), nullptr);
  EXPECT_EQ(users_->getAllocatedCount(), 2u);
  users_->releaseUser(four);
  users_->releaseUser(three);
  EXPECT_NE(users_->findById(4), nullptr);
}

TEST_F(UserManagerTest, LocalUserIsHeldFromLoggedInUntilTheStateFalls) {
  Start(0);
  Identity identity;
  users_->setIdentitySource(&identity);
  UserStateDispatcher* state = hub_->getUserState(0);
  state->setState(9, 0, 0);
  state->setState(10, 0, 0);
  state->setState(11, 0, 0);
  User* me = users_->getLocalUser(0);
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(me->getId(), 77);
  EXPECT_EQ(me->getReferenceCount(), 1);
  // Falling from 11 gives back the hold. The user stays in the cache at zero references, so the
  // old pointer can still be read.
  state->setState(9, 0, 0);
  EXPECT_EQ(users_->getLocalUser(0), nullptr);
  EXPECT_EQ(me->getReferenceCount(), 0);
}

TEST_F(UserManagerTest, LookupOfAReferencedUserAnswersNextPassWithoutARequest) {
  Start(0);
  User* held = Acquire(8, "Held");
  Answer answer;
  uint32_t job = users_->lookupUserById(nullptr, 8, UserManager::LookupCallback::Bind(&answer, &Answer::On));
  EXPECT_NE(job, 0u);
  // Even a known user is answered from idle(), never inside the lookup, so the caller has the job
  // id before its callback runs.
  EXPECT_EQ(answer.calls, 0);
  hub_->idle();
  EXPECT_EQ(answer.calls, 1);
  EXPECT_EQ(answer.error, 0u);
  EXPECT_EQ(answer.user, held);

  // Not known: asks the service, which is not there.
  Answer unknown;
  users_->lookupUserById(nullptr, 9, UserManager::LookupCallback::Bind(&unknown, &Answer::On));
  hub_->idle();
  EXPECT_EQ(unknown.calls, 1);
  EXPECT_EQ(unknown.error, SDK_ERR_NOT_CONNECTED);
  EXPECT_EQ(unknown.user, nullptr);
}

TEST_F(UserManagerTest, MalformedNotificationsAreDropped) {
  Start(0);
  std::string whole = service_testkit::UserAddedBody(5, "A name long enough to cut");
  // The body ends early, and no half-read user may be left in the table.
  Notify(UserSessionsComponent::kUserAdded, whole.substr(0, whole.size() - 6));  // cut inside the name
  Notify(77, service_testkit::UserAddedBody(5, "Ann"));                          // unknown notification
  EXPECT_EQ(users_->getUserCount(), 0u);
  EXPECT_TRUE(seen_.events.empty());
}

}  // namespace
}  // namespace Vexil
