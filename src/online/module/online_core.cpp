/*
 * Brings the online service up and down and carries the game's requests to it. The constructor
 * installs memory hooks, starts the network library, makes the transfer client and then the
 * service hub; the destructor takes them down again, the hooks after the network library. Update
 * has to be called repeatedly to pump the network, the terms fetch, the file transfer and the hub.
 * State changes arrive in onStateChange and replies in their own handlers, which pass the outcome
 * on to the callback the caller left. The static pointers lead to parts of the one instance and
 * hold only during its life.
 */
#include "online/module/online_core.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "framework/memory/allocator.h"
#include "net/conn/net_conn.h"
#include "net/platform/net_platform.h"
#include "service/authentication/authentication_component.h"
#include "service/contentcontroller/content_controller_component.h"
#include "service/errors/service_errors.h"
#include "service/hub/connection_manager.h"
#include "service/hub/vexil_hub.h"
#include "service/locker/locker_component.h"
#include "service/login/login_manager.h"
#include "service/util/util_component.h"
#include "services/core/print.h"

OnlineCore* OnlineCore::sInstance = nullptr;
OnlineContentComponents* OnlineCore::sContentComponents = nullptr;
OnlineConfig* OnlineCore::sConfig = nullptr;
OnlinePetitionSlot* OnlineCore::sPetition = nullptr;

namespace {

constexpr uint32_t kRpcTimeoutMs = 10000;
constexpr int32_t kReceiveBuffer = 20480;

// Built on first use, so overrides can be set before an OnlineCore exists; the constructor reads
// them once.
OnlineServiceOverrides& Overrides() {
  static OnlineServiceOverrides overrides;
  return overrides;
}

// The hub allocates through the service client's own allocator interface;
// this one hands its blocks to the online heap.
class HubAllocator : public Vexil::IAllocator {
 public:
  explicit HubAllocator(::IAllocator* heap) : heap_(heap) {}
  void* Alloc(size_t size, const char*, uint32_t flags) override { return heap_->Alloc(size, "VexilHub", flags); }
  void Free(void* block, size_t size) override { heap_->Free(block, size); }

 private:
  ::IAllocator* heap_;
};
HubAllocator* g_hubAllocator = nullptr;
// Room for the adapter itself, which is built in place and therefore needs no heap block of its
// own. Its destructor has to be called by hand and nothing is freed.
alignas(HubAllocator) unsigned char g_hubAllocatorRoom[sizeof(HubAllocator)];

void* OnlineNetAlloc(int32_t size, int32_t, int32_t, void*) {
  OnlineCore* core = OnlineCore::sInstance;
  // Answers null for a size of 0 or below and whenever no core is alive, so sInstance must be set
  // before the network library starts to allocate.
  if (core == nullptr || size <= 0 || g_hubAllocator == nullptr) return nullptr;
  return g_hubAllocator->Alloc(static_cast<size_t>(size), "VormMemAlloc", 0);
}

void OnlineNetFree(void* block, int32_t, int32_t, void*) {
  if (block != nullptr && g_hubAllocator != nullptr) g_hubAllocator->Free(block, 0);
}

// Packs four characters with the first in the top byte: "enUS" becomes 0x656E5553. The step
// through uint8_t keeps a character above 127 from spreading its sign bit over the other bytes.
uint32_t Word(const char* four) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(four[0])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(four[1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(four[2])) << 8) | static_cast<uint8_t>(four[3]);
}

}  // namespace

// ---- Configuration ----

const char* OnlineConfig::GetValue(const OnlineConfig* config, const char* key) {
  if (config == nullptr || !config->loaded || config->configuration == nullptr || key == nullptr) return nullptr;
  // A decoded map keeps the wire's order, so it is searched whole.
  return config->configuration->findValue(key);
}

// The fallback serves only a missing key or a configuration that is not loaded. Text is read up to
// its first non-digit and clamped: "12abc" gives 12, "abc" gives 0 and "3000000000" gives
// 2147483647.
int32_t OnlineConfig::GetInt(const OnlineConfig* config, const char* key, int32_t fallback) {
  const char* text = GetValue(config, key);
  if (text == nullptr) return fallback;
  errno = 0;
  char* end = nullptr;
  long long value = std::strtoll(text, &end, 10);
  if (end == text) return 0;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// ---- Locale ----

uint32_t OnlineLocaleWord(const char* tag) {
  static const struct {
    const char* tag;
    const char* word;
  } kRows[] = {{"EN-GB", "enGB"}, {"NL-NL", "nlNL"}, {"EN-US", "enUS"}, {"FR-FR", "frFR"}, {"DE-DE", "deDE"},
               {"IT-IT", "itIT"}, {"PL-PL", "plPL"}, {"ES-ES", "esES"}, {"RU-RU", "ruRU"}};
  if (tag != nullptr) {
    for (const auto& row : kRows) {
      // The match ignores case but needs the whole tag: "en-gb" gives "enGB", while "en" matches
      // no row and ends as "enUS", as null does.
      if (strcasecmp(tag, row.tag) == 0) return Word(row.word);
    }
  }
  return Word("enUS");
}

namespace {
// The language step of the boot runs before the online module starts.
uint32_t& ChosenLocale() {
  static uint32_t word = OnlineLocaleWord("EN-US");
  return word;
}
}  // namespace

// ---- Core ----

void OnlineCore::SetServiceOverrides(const OnlineServiceOverrides& overrides) { Overrides() = overrides; }

void OnlineCore::SetLocale(const char* languageTag) {
  // The choice is kept even without a hub; the constructor reads it into the hub's start
  // parameters later.
  ChosenLocale() = OnlineLocaleWord(languageTag);
  if (sInstance != nullptr && sInstance->mHub != nullptr) sInstance->mHub->setLocale(ChosenLocale());
}

namespace {
int32_t& ChosenPad() {
  static int32_t pad = 0;
  return pad;
}
}  // namespace

void OnlineCore::SetControllerIndex(int32_t pad) {
  // Remembered apart from the core, so an index chosen before the core exists is still what
  // ControllerIndex returns.
  ChosenPad() = pad;
  // A manager past the connected state (a sign-in under way or done) keeps
  // its index; the next sign-in hands it the new one.
  if (sInstance != nullptr && sInstance->mHub != nullptr) {
    if (Vexil::LoginManager* manager = sInstance->mHub->getLoginManager(0)) manager->setControllerIndex(pad);
  }
}

int32_t OnlineCore::ControllerIndex() { return ChosenPad(); }

OnlineCore::OnlineCore(const char* serviceName, uint32_t environment, uint8_t secure, const char* networkParameters,
                       IAllocator* allocator)
    : mAllocator(allocator) {
  // Set before anything can fail: the constructor may return early and the instance is still
  // reachable, with a configuration that answers fallbacks. The allocation hook needs sInstance
  // too.
  sInstance = this;
  sContentComponents = &mContent;
  sConfig = &mConfig;
  sPetition = &mPetition;
  if (mAllocator != nullptr) {
    g_hubAllocator = new (g_hubAllocatorRoom) HubAllocator(mAllocator);
    // The hooks go in before NetConnStartup, so blocks the library takes while starting come from
    // the same heap they are later returned to.
    VormMemSetHooks(&OnlineNetAlloc, &OnlineNetFree);
    mHooksSet = true;
  }
  const OnlineServiceOverrides& o = Overrides();
  // A non-empty override wins over the caller's parameters, and null ends up as an empty string.
  const char* params = o.networkParameters.empty() ? networkParameters : o.networkParameters.c_str();
  if (NetConnStartup(params ? params : "") != 0) {
    Plim::PrintChannel(Plim::kPrintChAlert, "OnlineCore: the network library did not start\n");
    mHubError = Vexil::SDK_ERR_CONN_FAILED;
    // Leaves before mNetStarted is set; Update and the destructor test that flag before they touch
    // the network library.
    return;
  }
  mNetStarted = true;
  // Made ahead of the hub, so file transfers do not depend on the hub starting.
  mContentTransfer.CreateClient(kReceiveBuffer);

  Vexil::VexilHub::InitParameters p;
  Vexil::CopyText(p.serviceName, serviceName, sizeof(p.serviceName));
  Vexil::CopyText(p.clientName, "QV Zanvil", sizeof(p.clientName));
  Vexil::CopyText(p.clientVersion, "0.1", sizeof(p.clientVersion));
  Vexil::CopyText(p.clientSkuId, "WW", sizeof(p.clientSkuId));
  p.environment = environment;
  p.secure = secure;
  p.userCount = 1;
  p.textTosContentType = 1;
  p.qosEnabled = 0;
  p.sendBufferSize = 0x10000;
  p.maxBodyLength = 0x20000;
  p.clientType = Vexil::kClientTypeGameplayUser;
  p.locale = ChosenLocale();
  // Host and port count only as a pair; one without the other is ignored.
  if (!o.redirectorHost.empty() && o.redirectorPort != 0) {
    Vexil::CopyText(p.redirectorHostOverride, o.redirectorHost.c_str(), sizeof(p.redirectorHostOverride));
    p.redirectorPortOverride = o.redirectorPort;
  }
  Vexil::ConnectionManager::SetPeerPort(3659);
  mHubError = Vexil::VexilHub::initialize(&mHub, p, mAllocator != nullptr ? g_hubAllocator : nullptr, nullptr,
                                          nullptr);
  if (mHubError != 0) {
    // Without a hub nothing below has anything to register with; the state
    // stays 0 and the game plays offline.
    if (mHub != nullptr) Vexil::VexilHub::shutdown(mHub);
    mHub = nullptr;
    return;
  }
  // Set by hand because the handler is added only after the hub has started; later changes come
  // through onStateChange.
  mState = 3;
  mHub->addUserStateHandler(this, 0);
  mConnectionManager = mHub->getConnectionManager();
  mLogin.loginManager = mHub->getLoginManager(0);
  Vexil::ComponentManager* components = mHub->getComponentManager(0);
  // The lookup is by component id and may give null here; RequestTermsOfService tries again when
  // it needs the component.
  mLogin.authentication =
      components ? static_cast<Vexil::AuthenticationComponent*>(components->getComponent(1)) : nullptr;
  if (components != nullptr) {
    // The component has to be created before it can be looked up by its id; the same order holds
    // for the two below.
    Vexil::LockerComponent::createComponent(components);
    mContent.locker = static_cast<Vexil::LockerComponent*>(components->getComponent(20));
    mContent.scheduler = &mHub->getScheduler();
    Vexil::MoxContentControllerComponent::createComponent(components);
    mPetition.component = static_cast<Vexil::MoxContentControllerComponent*>(components->getComponent(27));
    Vexil::UtilComponent::createComponent(components);
    mConfig.util = Vexil::UtilComponent::find(components);
  }
  // Until OnConfigReply stores an answer, GetValue returns null for every key.
  mConfig.loaded = false;
}

OnlineCore::~OnlineCore() {
  // The pending transfer is dropped before the going callbacks run, so its completion is not
  // called during the teardown. The callbacks then run while the hub and the static pointers are
  // still in place.
  mContentTransfer.Abort();
  Delegate<> going = mGoingCallback.Take();
  going();
  for (Delegate<>& more : mMoreGoing) {
    Delegate<> taken = more.Take();
    taken();
  }
  mContentTransfer.DestroyClient();
  if (mHub != nullptr) {
    // The handler is removed first, so state changes during the hub's shutdown do not call into an
    // object being destroyed.
    mHub->removeUserStateHandler(this, 0);
    Vexil::VexilHub::shutdown(mHub);
  }
  mHub = nullptr;
  if (mConfig.configuration != nullptr) delete mConfig.configuration;
  mConfig.configuration = nullptr;
  if (mNetStarted) NetConnShutdown();
  // The hooks and the adapter must outlast NetConnShutdown: OnlineNetFree gives blocks back
  // through g_hubAllocator and does nothing once that is null.
  if (mHooksSet) VormMemSetHooks(nullptr, nullptr);
  if (g_hubAllocator != nullptr) g_hubAllocator->~HubAllocator();
  g_hubAllocator = nullptr;
  sConfig = nullptr;
  sPetition = nullptr;
  sContentComponents = nullptr;
  sInstance = nullptr;
}

// The context identifies the owner: registering again with the same context replaces the earlier
// callback, so two callbacks with equal contexts cannot stand side by side. Returns false when no
// slot is free.
bool OnlineCore::AddGoingCallback(const Delegate<>& callback) {
  RemoveGoingCallback(callback.context);
  for (Delegate<>& more : mMoreGoing) {
    if (!more.IsSet()) {
      more = callback;
      return true;
    }
  }
  return false;
}

void OnlineCore::RemoveGoingCallback(void* context) {
  for (Delegate<>& more : mMoreGoing) {
    if (more.IsSet() && more.context == context) more = Delegate<>();
  }
}

void OnlineCore::Update() {
  if (mNetStarted) NetConnPeriodicRun();
  mTerms.Poll();
  LockerHttpPoll(mContentTransfer);
  if (mDeferredCallback.IsSet()) {
    // Taken out before the call, so a callback that defers another leaves it for the next Update.
    Delegate<int> deferred = mDeferredCallback.Take();
    deferred(0);
  }
  if (mHub != nullptr) mHub->idle();
}

// The first argument of the callback is true for a failure. Message and error of an earlier
// attempt are cleared first. Without a connection manager the callback runs before Connect
// returns; otherwise the answer comes later through onStateChange or OnConnectConfigDone.
void OnlineCore::Connect(const ConnectDelegate& callback) {
  mConnectCallback = callback;
  mConnectMessage[0] = '\0';
  mConnectError = 0;
  if (mConnectionManager == nullptr) {
    mConnectError = Vexil::SDK_ERR_CONN_FAILED;
    ConnectDelegate taken = mConnectCallback.Take();
    taken(true, mConnectMessage, Vexil::SDK_ERR_CONN_FAILED);
    return;
  }
  mConnectionManager->connect(Vexil::ConnectionManager::ConnectCallback::Bind(this, &OnlineCore::OnConnectResult),
                              false);
}

std::string OnlineCore::ConnectFailureText() const {
  if (mConnectionManager == nullptr) return std::string();
  const std::string cause = Vexil::DescribeConnectionFault(mConnectionManager->getConnectionFault());
  return cause.empty() ? cause : "Could not connect to the online service: " + cause;
}

// Keeps just the first message. The connect callback is not run here; the text waits in
// mConnectMessage until that callback is called.
void OnlineCore::OnConnectResult(uint32_t, const Vexil::TdfPrimitiveVector<Vexil::TdfString>* messages) {
  if (messages != nullptr && messages->size() > 0)
    Vexil::CopyText(mConnectMessage, messages->at(0).c_str(), sizeof(mConnectMessage));
}

// The request's fields are reset before the completion runs, so the completion can begin another
// sign-in without having it wiped afterwards.
void OnlineCore::CompleteLoginRequest(bool succeeded) {
  mLogin.listener = nullptr;
  mLogin.loginReached = false;
  Delegate<bool> completion = mLogin.completion.Take();
  completion(succeeded);
}

// Turns hub state changes into the callers' callbacks. Leaving 8 decides a connect, leaving 10
// without an error ends a sign-in, and falling from 9 or above to below 9 is a disconnect. One
// change can do two of these: 10 to 3 with error 0 first completes the sign-in with false and then
// runs the disconnect callback.
void OnlineCore::onStateChange(Vexil::StateDispatcher*, uint32_t, uint32_t old_state, uint32_t new_state,
                               uint32_t error) {
  mState = new_state;
  if (old_state == 8) {
    // Reaching 9 is not reported as connected yet: the configuration is fetched first, and
    // OnConnectConfigDone runs the connect callback afterwards.
    if (new_state == 9) {
      Delegate<> done;
      done.fn = [](void* context) { static_cast<OnlineCore*>(context)->OnConnectConfigDone(); };
      done.context = this;
      FetchClientConfig(done, &mConfig);
      return;
    }
    mConnectError = error != 0 ? error : Vexil::SDK_ERR_CONN_FAILED;
    ConnectDelegate taken = mConnectCallback.Take();
    taken(true, mConnectMessage, error);
  } else if (old_state == 10 && error == 0) {
    // Only 11 counts as signed in; another state reached without an error reports false.
    CompleteLoginRequest(new_state == 11);
  }
  if (new_state == 10) mLogin.loginReached = true;
  if (old_state >= 9 && new_state < 9) {
    Delegate<> dropped = mDisconnectCallback.Take();
    dropped();
    mLogin.loginReached = false;
    // Returning here keeps a lost session from also being reported as a failed connect by the
    // check below.
    return;
  }
  // Catches an attempt that fell back to 3 without ever reaching 8, for which the branch above did
  // not run.
  if (new_state == 3 && error == Vexil::SDK_ERR_CONN_FAILED) {
    ConnectDelegate taken = mConnectCallback.Take();
    taken(true, mConnectMessage, Vexil::SDK_ERR_CONN_FAILED);
  }
}

// Also reached when the configuration request failed, so a connect still succeeds then and readers
// get their fallbacks.
void OnlineCore::OnConnectConfigDone() {
  ConnectDelegate taken = mConnectCallback.Take();
  taken(false, mConnectMessage, 0);
}

void OnlineCore::FetchClientConfig(const Delegate<>& completion, OnlineConfig* config) {
  config->completion = completion;
  // Without the component the completion runs before this method returns, so callers must be ready
  // for it at once.
  if (config->util == nullptr) {
    Delegate<> done = config->completion.Take();
    done();
    return;
  }
  Vexil::Util::FetchClientConfigRequest request;
  request.mConfigName.set("duvuvuvuzizivi");
  config->util->fetchClientConfig(
      request, Vexil::UtilComponent::FetchClientConfigJob::Callback::Bind(this, &OnlineCore::OnConfigReply),
      kRpcTimeoutMs);
}

// Only the component number is changed, and only for component 20 with a non-zero
// "moderateRecursively": 20 becomes 2863 while the other fields stay as given.
Vexil::VexilObjectId OnlineCore::PetitionObject(const Vexil::VexilObjectId& content, const OnlineConfig* config) {
  Vexil::VexilObjectId named = content;
  if (content.type.component == 20 && OnlineConfig::GetInt(config, "moderateRecursively", 0) != 0)
    named.type.component = 2863;
  return named;
}

// Returns 0 when the petition was sent, 1 when another is still waiting and 2 when it cannot be
// filed. The completion is kept only for 0, so the other results have to be handled from the
// return value.
int OnlineCore::ReportContent(int reason, int64_t ownerId, const Vexil::VexilObjectId& content,
                              const Delegate<uint32_t>& completion) {
  static const char* const kReasons[] = {"HateSpeech",      "VulgarContent", "VulgarLanguage", "VulgarTitleDesc",
                                         "ChildSolicitation", "TerroristThreat", "ClientHack",   "Harassment",
                                         "Plagiarism",      "BrokenContent", "SPAM",           "BadName",
                                         "Cheating"};
  // The range matches the 13 rows above: 0 is "HateSpeech" and 12 is "Cheating".
  if (mPetition.component == nullptr || reason < 0 || reason > 12) return 2;
  // One slot: a second petition would take the first one's answer.
  if (mPetition.busy) return 1;
  Vexil::MoxContentController::FilePetitionRequest request;
  request.mComplaint.set("Inappropriate content");
  request.mReason.set(kReasons[reason]);
  request.mTimeZone.set("GMT-8");
  // Adds an entry to the request's list and gives back its address for the id; null means there
  // was no room for it.
  int64_t* owner = request.mOwnerIds.pull_back();
  if (owner == nullptr) return 2;
  *owner = ownerId;
  request.mTarget = content;
  if (mPetition.component->filePetition(
          Vexil::MoxContentControllerComponent::FilePetitionJob::Callback::Bind(this, &OnlineCore::OnPetitionReply),
          request) == 0)
    return 2;
  mPetition.completion = completion;
  mPetition.busy = true;
  return 0;
}

void OnlineCore::OnPetitionReply(Vexil::MoxContentController::FilePetitionResponse*, uint32_t error, uint32_t) {
  // The slot is freed before the completion runs, so the completion can file the next petition.
  mPetition.busy = false;
  Delegate<uint32_t> done = mPetition.completion.Take();
  done(error);
}

// False means the request was refused and the completion will not run for it. True means the
// completion reports the outcome, failures included, and it may do so before this method returns.
bool OnlineCore::RequestTermsOfService(TermsOfServiceBuffer* buffer, const Delegate<bool>& completion) {
  if (buffer == nullptr || mTerms.busy() || mTermsBuffer != nullptr) return false;
  mTerms.completion = completion;
  // Doubles as the marker that a request is under way: while the service is asked for the
  // document's location, this pointer makes a second call return false.
  mTermsBuffer = buffer;
  // The sign-in registers the authentication component after the core made
  // the hub, so it is looked up when first wanted.
  if (mLogin.authentication == nullptr && mHub != nullptr) {
    Vexil::ComponentManager* components = mHub->getComponentManager(0);
    mLogin.authentication =
        components ? static_cast<Vexil::AuthenticationComponent*>(components->getComponent(1)) : nullptr;
  }
  if (mLogin.authentication == nullptr) {
    // Cleared before Finish, so a completion that asks again is not turned away by the marker.
    mTermsBuffer = nullptr;
    mTerms.Finish(false);
    return true;
  }
  Vexil::Authentication::GetTosInfoRequest request;
  char country[4];
  UserCountry(country, sizeof(country));
  request.country.set(country);
  request.platform.set("pc");
  // A result of 0 means the request was not sent, so no reply will come and the failure is
  // reported here.
  if (mLogin.authentication->getTosInfo(
          request, Vexil::AuthenticationComponent::GetTosInfoJob::Callback::Bind(this, &OnlineCore::OnTosInfo),
          kRpcTimeoutMs) == 0) {
    mTermsBuffer = nullptr;
    mTerms.Finish(false);
  }
  return true;
}

void OnlineCore::OnTosInfo(Vexil::Authentication::GetTosInfoResponse* reply, uint32_t error, uint32_t) {
  // The buffer moves to a local and the marker is cleared before either outcome, so the failure
  // path can run the completion with the slot free.
  TermsOfServiceBuffer* buffer = mTermsBuffer;
  mTermsBuffer = nullptr;
  if (error != 0 || reply == nullptr) {
    mTerms.Finish(false);
    return;
  }
  // The service names only the host and paths; the text itself is fetched in this second stage,
  // which takes over the buffer and the caller's completion.
  Delegate<bool> done = mTerms.completion.Take();
  mTerms.Fetch(reply->tosHost.c_str(), reply->tosUri.c_str(), reply->privacyPolicyUri.c_str(), buffer, done);
}

// An error leaves an earlier configuration in place, and the completion runs either way. On
// success the core keeps its own copy of the reply, which it deletes when a newer one arrives or
// in the destructor.
void OnlineCore::OnConfigReply(Vexil::Util::FetchConfigResponse* reply, uint32_t error, uint32_t) {
  if (error == 0 && reply != nullptr) {
    auto* copy = new Vexil::Util::FetchConfigResponse();
    reply->copyInto(*copy);
    delete mConfig.configuration;
    mConfig.configuration = copy;
    mConfig.loaded = true;
  }
  Delegate<> done = mConfig.completion.Take();
  done();
}
