/*
 * Drives OnlineCore by hand: the fixture makes a real core with its hub, and the tests feed it
 * state changes straight through onStateChange instead of waiting for a service. The core's
 * answers come back through one-shot delegates that count into a shared Calls record, so a test
 * can tell one call from two. The petition test also pumps Update, because its answer arrives on a
 * later pass. The configuration and petition-naming tests need no core and fill an OnlineConfig
 * themselves.
 */
#include "online/module/online_core.h"

#include <gtest/gtest.h>

#include "service/errors/service_errors.h"
#include "service/hub/vexil_hub.h"
#include "service/util/util_component.h"

namespace {

// The int members count calls, apart from error, which like the two flags keeps what the last call
// brought.
struct Calls {
  int connects = 0;
  bool failed = false;
  uint32_t error = 0;
  int logins = 0;
  bool loginResult = false;
  int drops = 0;
};

// The lambda captures nothing, since a delegate holds only a plain function pointer; the record
// travels as the context word. It must therefore outlive the core that keeps the delegate.
OnlineCore::ConnectDelegate ConnectInto(Calls* calls) {
  OnlineCore::ConnectDelegate d;
  d.context = calls;
  d.fn = [](void* c, bool failed, const char*, uint32_t error) {
    auto* calls = static_cast<Calls*>(c);
    ++calls->connects;
    calls->failed = failed;
    calls->error = error;
  };
  return d;
}

// Gives each test a fresh core with the login and disconnect delegates already set. calls_ is a
// member, so it is still there when TearDown deletes the core.
class OnlineCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The overrides are read while a core is constructed, so they have to be set before the new
    // below.
    OnlineServiceOverrides o;
    o.networkParameters = "-noupnp";
    OnlineCore::SetServiceOverrides(o);
    core_ = new OnlineCore("ruvodidi-2011-vi", 3, 1, "", nullptr);
    Delegate<bool> login;
    login.context = &calls_;
    login.fn = [](void* c, bool ok) {
      ++static_cast<Calls*>(c)->logins;
      static_cast<Calls*>(c)->loginResult = ok;
    };
    core_->loginRequest().completion = login;
    Delegate<> drop;
    drop.context = &calls_;
    drop.fn = [](void* c) { ++static_cast<Calls*>(c)->drops; };
    core_->SetDisconnectCallback(drop);
  }
  void TearDown() override {
    // A test that deleted the core itself leaves null here, which delete accepts. The overrides
    // are static and would reach cores made by later tests, so they go back to their defaults.
    delete core_;
    OnlineCore::SetServiceOverrides(OnlineServiceOverrides());
  }
  // Reports a state change for user 0 as the hub would, with no dispatcher behind it.
  void Change(uint32_t from, uint32_t to, uint32_t error) { core_->onStateChange(nullptr, 0, from, to, error); }

  OnlineCore* core_ = nullptr;
  Calls calls_;
};

TEST_F(OnlineCoreTest, LivesWithItsHubAndPointers) {
  EXPECT_EQ(OnlineCore::sInstance, core_);
  ASSERT_NE(core_->hub(), nullptr);
  // No state change has been fed yet, so 3 is the state a core has straight after construction.
  EXPECT_EQ(core_->state(), 3u);
  ASSERT_NE(OnlineCore::sContentComponents, nullptr);
  EXPECT_NE(OnlineCore::sContentComponents->locker, nullptr);
  delete core_;
  // Keeps TearDown from deleting the same core a second time.
  core_ = nullptr;
  EXPECT_EQ(OnlineCore::sInstance, nullptr);
  EXPECT_EQ(OnlineCore::sConfig, nullptr);
  EXPECT_EQ(OnlineCore::sContentComponents, nullptr);
}

TEST_F(OnlineCoreTest, OnePetitionAtATime) {
  Vexil::VexilObjectId item;
  item.id = 9;
  item.type.component = 20;
  int errors = 0;
  Delegate<uint32_t> done;
  done.context = &errors;
  done.fn = [](void* c, uint32_t) { ++*static_cast<int*>(c); };
  // Reason 13 is one past the table's last, 12. The refusal must not take the slot, or the valid
  // petition on the next line would get 1 instead of 0.
  EXPECT_EQ(core_->ReportContent(13, 1001, item, done), 2);
  EXPECT_EQ(core_->ReportContent(10, 1001, item, done), 0);
  EXPECT_EQ(core_->ReportContent(11, 1001, item, done), 1);
  // Not connected: the job ends with an error on the next pass, once.
  for (int i = 0; i < 5 && errors == 0; ++i) core_->Update();
  // Exactly one call for three requests: the refused and the busy one answer through their return
  // value and leave the completion alone.
  EXPECT_EQ(errors, 1);
  // The slot is free again once the first petition has ended, even though it ended in an error.
  EXPECT_EQ(core_->ReportContent(11, 1001, item, done), 0);
}

// Only component 20 together with the switch changes the name: 20 becomes 2863, while a missing
// configuration leaves 20 and component 7 stays 7 with the switch on.
TEST(OnlinePetition, RecursiveModerationRenamesOnlyStoreItems) {
  OnlineConfig config;
  auto* reply = new Vexil::Util::FetchConfigResponse();
  Vexil::TdfString* key = nullptr;
  Vexil::TdfString* value = nullptr;
  ASSERT_TRUE(reply->mConfig.append(&key, &value));
  key->set("moderateRecursively");
  value->set("1");
  config.configuration = reply;
  config.loaded = true;
  Vexil::VexilObjectId item;
  item.type.component = 20;
  EXPECT_EQ(OnlineCore::PetitionObject(item, &config).type.component, 2863);
  EXPECT_EQ(OnlineCore::PetitionObject(item, nullptr).type.component, 20);
  item.type.component = 7;
  EXPECT_EQ(OnlineCore::PetitionObject(item, &config).type.component, 7);
  // OnlineConfig has no destructor that frees its configuration, so the test deletes the reply
  // itself.
  delete reply;
}

TEST_F(OnlineCoreTest, FailedConnectIsToldOnce) {
  core_->SetDeferredCallback(Delegate<int>());
  core_->Connect(ConnectInto(&calls_));
  // Falling from 8 to 3 with an error ends the attempt. No Update runs in this test, so the
  // callback has to come from within these calls.
  Change(8, 3, Vexil::SDK_ERR_CONN_FAILED);
  EXPECT_EQ(calls_.connects, 1);
  EXPECT_TRUE(calls_.failed);
  EXPECT_EQ(calls_.error, Vexil::SDK_ERR_CONN_FAILED);
}

// Each row goes from 9 to 10 and then leaves 10. Reaching 11 completes the login with true and
// falling back to 9 without an error completes it with false, but falling back to 9 with a
// connection error leaves the completion uncalled.
TEST_F(OnlineCoreTest, LoginEndsFollowTheState) {
  struct Row {
    uint32_t to;
    uint32_t error;
    int logins;
    bool result;
  };
  const Row rows[] = {{11, 0, 1, true}, {9, 0, 1, false}, {9, Vexil::SDK_ERR_CONN_FAILED, 0, false}};
  for (const Row& row : rows) {
    calls_.logins = 0;
    calls_.loginResult = false;
    // The completion is one-shot and an earlier row may have used it up, so every row stores a new
    // one.
    Delegate<bool> login;
    login.context = &calls_;
    login.fn = [](void* c, bool ok) {
      ++static_cast<Calls*>(c)->logins;
      static_cast<Calls*>(c)->loginResult = ok;
    };
    core_->loginRequest().completion = login;
    Change(9, 10, 0);
    EXPECT_TRUE(core_->loginRequest().loginReached);
    Change(10, row.to, row.error);
    EXPECT_EQ(calls_.logins, row.logins) << row.to;
    EXPECT_EQ(calls_.loginResult, row.result) << row.to;
  }
}

TEST_F(OnlineCoreTest, DropCallsDisconnectOnce) {
  Change(10, 11, 0);
  Change(11, 3, 0);
  // A further change that stays in 3 must not report the same loss again.
  Change(3, 3, 0);
  EXPECT_EQ(calls_.drops, 1);
  EXPECT_FALSE(core_->loginRequest().loginReached);
}

TEST(OnlineLocale, TagsGiveTheirWordOrEnglish) {
  // The word packs four characters, the first in the highest byte: 'r' 0x72, 'u' 0x75, 'R' 0x52,
  // 'U' 0x55. The language is in lower case and the region in upper case, whatever the tag used.
  EXPECT_EQ(OnlineLocaleWord("ru-ru"), 0x72755255u);  // 'ruRU'
  EXPECT_EQ(OnlineLocaleWord("pt-BR"), 0x656E5553u);  // 'enUS'
  EXPECT_EQ(OnlineLocaleWord(nullptr), 0x656E5553u);
}

// The language chosen at the boot reaches the hub made afterwards, and a
// later choice the running one.
TEST_F(OnlineCoreTest, ChosenLanguageIsTheHubsLocale) {
  // The fixture's core was made before the language was chosen. It goes first, so that SetLocale
  // runs with no hub and the choice has to be remembered for the next one.
  delete core_;
  OnlineCore::SetLocale("de-de");
  core_ = new OnlineCore("ruvodidi-2011-vi", 3, 1, "", nullptr);
  ASSERT_NE(core_->hub(), nullptr);
  EXPECT_EQ(core_->hub()->getLocale(), 0x64654445u);  // 'deDE'
  OnlineCore::SetLocale("FR-FR");
  EXPECT_EQ(core_->hub()->getLocale(), 0x66724652u);  // 'frFR'
  // An unknown tag switches the running hub to English; it does not keep the French set before.
  OnlineCore::SetLocale("xx-yy");
  EXPECT_EQ(core_->hub()->getLocale(), 0x656E5553u);  // 'enUS'
}

// An absent value is null for GetValue and the caller's fallback for GetInt, which also accepts a
// null configuration.
TEST(OnlineConfigTest, ValuesBeforeTheFirstReplyAreDefaults) {
  OnlineConfig config;
  EXPECT_EQ(OnlineConfig::GetValue(&config, "httpDownloadTimeout"), nullptr);
  EXPECT_EQ(OnlineConfig::GetInt(&config, "httpDownloadTimeout", 15000), 15000);
  EXPECT_EQ(OnlineConfig::GetInt(nullptr, "httpDownloadTimeout", 15000), 15000);
}

}  // namespace

namespace {
// The pairs cover a plain number, a zero, a text that is no number and a number too large for
// int32.
TEST(OnlineConfigTest, LoadedValuesReadByExactKey) {
  OnlineConfig config;
  auto* reply = new Vexil::Util::FetchConfigResponse();
  const char* pairs[][2] = {{"httpUploadTimeout", "2500"}, {"allowGlobalUnmoderatedContent", "0"},
                            {"moderateRecursively", "yes"}, {"httpDownloadTimeout", "99999999999"}};
  for (auto& pair : pairs) {
    Vexil::TdfString* key = nullptr;
    Vexil::TdfString* value = nullptr;
    ASSERT_TRUE(reply->mConfig.append(&key, &value));
    key->set(pair[0]);
    value->set(pair[1]);
  }
  config.configuration = reply;
  config.loaded = true;
  EXPECT_EQ(OnlineConfig::GetInt(&config, "httpUploadTimeout", 15000), 2500);
  // Differs from the stored key only in case, so it counts as absent and gives the fallback.
  EXPECT_EQ(OnlineConfig::GetInt(&config, "httpuploadtimeout", 15000), 15000);
  // A stored "0" is a value of its own: the fallback of 1 must not replace it.
  EXPECT_EQ(OnlineConfig::GetInt(&config, "allowGlobalUnmoderatedContent", 1), 0);
  EXPECT_EQ(OnlineConfig::GetInt(&config, "moderateRecursively", 0), 0);
  // 99999999999 is above 2147483647, so it is clamped and neither wraps nor falls back.
  EXPECT_EQ(OnlineConfig::GetInt(&config, "httpDownloadTimeout", 15000), INT32_MAX);
  delete reply;
}
}  // namespace
