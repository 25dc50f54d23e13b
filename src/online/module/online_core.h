// The game's one online object: it starts the network library, creates the
// service hub with the game's client parameters, registers the content
// components, follows the first user's connection and login state, fetches
// the client configuration on every connect, owns the content transfer and
// pumps all of it once per frame (Update). It exists while the online module
// runs (OnlineModule::Start to Stop); OnlineCore::sInstance and the three
// record pointers below are set while it does and null otherwise, so every
// user tests them first.
//
// Threads: main thread only. The network library's memory hooks are the one
// exception: they allocate from the online heap from the library's own
// threads, which the heap's lock covers.
// Units: time-outs in milliseconds. Bad input: replies are decoded by the
// service client with its bounds; a configuration value that is not a
// number reads as 0, and out-of-range numbers are clamped.
#ifndef ZANVIL_ONLINE_MODULE_ONLINE_CORE_H_
#define ZANVIL_ONLINE_MODULE_ONLINE_CORE_H_

#include <cstdint>
#include <string>

#include "online/module/http_transfer.h"
#include "online/module/online_delegate.h"
#include "online/module/terms_of_service.h"
#include "service/component/component.h"

class IAllocator;

namespace Vexil {
class VexilHub;
class ConnectionManager;
class LoginManager;
class AuthenticationComponent;
class UtilComponent;
class LockerComponent;
class MoxContentControllerComponent;
class JobScheduler;
namespace Util {
class FetchConfigResponse;
}
namespace Authentication {
class GetTosInfoResponse;
}
namespace MoxContentController {
class FilePetitionResponse;
}
}  // namespace Vexil

// What the start-up may change of the core's connection before the core is
// made: the redirector to ask (the service's own address otherwise) and the
// network library's start text ("-noupnp" keeps UPnP off the loopback).
struct OnlineServiceOverrides {
  std::string redirectorHost;
  uint16_t redirectorPort = 0;
  std::string networkParameters;
};

struct OnlineLoginRequest {
  Vexil::LoginManager* loginManager = nullptr;
  Vexil::AuthenticationComponent* authentication = nullptr;
  Delegate<bool> completion;
  void* listener = nullptr;
  bool loginReached = false;
};

struct OnlineContentComponents {
  Vexil::LockerComponent* locker = nullptr;
  Vexil::JobScheduler* scheduler = nullptr;
};

// The one outstanding petition.
struct OnlinePetitionSlot {
  Vexil::MoxContentControllerComponent* component = nullptr;
  Delegate<uint32_t> completion;  // fn(context, error)
  bool busy = false;
};

struct OnlineConfig {
  bool loaded = false;
  Vexil::UtilComponent* util = nullptr;
  Vexil::Util::FetchConfigResponse* configuration = nullptr;  // owned, keys sorted byte-wise
  Delegate<> completion;

  // The value text of the key, or null (not loaded, or no such key; keys
  // compare byte-wise with case).
  static const char* GetValue(const OnlineConfig* config, const char* key);
  // The key's decimal value, clamped to int32; the default when absent.
  static int32_t GetInt(const OnlineConfig* config, const char* key, int32_t fallback);
};

class OnlineCore : public Vexil::StateHandler {
 public:
  static OnlineCore* sInstance;
  static OnlineContentComponents* sContentComponents;
  static OnlineConfig* sConfig;
  static OnlinePetitionSlot* sPetition;

  // Read by the next core's construction; the start-up sets them before the
  // modules start.
  static void SetServiceOverrides(const OnlineServiceOverrides& overrides);
  // The language the player chose (a tag such as "FR-FR", any case; other
  // tags count as US English): the running hub's locale word, and that of
  // a hub made later in the run.
  static void SetLocale(const char* languageTag);
  // The pad that pressed start at the title (0 until one did). It outlives
  // the core: the title comes before the online module starts. The running
  // hub's first login manager is told at once; the login flow tells a
  // manager made later as it starts a sign-in.
  static void SetControllerIndex(int32_t pad);
  static int32_t ControllerIndex();

  OnlineCore(const char* serviceName, uint32_t environment, uint8_t secure, const char* networkParameters,
             IAllocator* allocator);
  ~OnlineCore() override;
  OnlineCore(const OnlineCore&) = delete;
  OnlineCore& operator=(const OnlineCore&) = delete;

  void Update();

  // Connect attempt; the callback gets (failed, connect message, error) once.
  using ConnectDelegate = Delegate<bool, const char*, uint32_t>;
  void Connect(const ConnectDelegate& callback);
  void SetDisconnectCallback(const Delegate<>& callback) { mDisconnectCallback = callback; }
  void SetDeferredCallback(const Delegate<int>& callback) { mDeferredCallback = callback; }
  // Called once as the core goes, before the hub: what holds service data
  // classes (they live in the online heap) lets them go here.
  void SetGoingCallback(const Delegate<>& callback) { mGoingCallback = callback; }
  // The same for a further holder (the content store client), kept apart
  // from the one above; one per context, at most four.
  bool AddGoingCallback(const Delegate<>& callback);
  void RemoveGoingCallback(void* context);
  void CompleteLoginRequest(bool succeeded);
  void FetchClientConfig(const Delegate<>& completion, OnlineConfig* config);
  // Asks the service where its terms are and fetches both documents into
  // the buffer; the completion gets true only when both arrived. Call while
  // connected (state 9 or more); false (nothing called) while a request runs.
  bool RequestTermsOfService(TermsOfServiceBuffer* buffer, const Delegate<bool>& completion);
  // Files a petition against content (reason 0-12, the content's owner and
  // its object identifier); the completion gets the service's error, 0 on
  // success. 0 sent; 1 busy (a petition is under way: its caller keeps its
  // own answer); 2 refused (no component, a reason outside the table, or the
  // request could not be sent).
  int ReportContent(int reason, int64_t ownerId, const Vexil::VexilObjectId& content,
                    const Delegate<uint32_t>& completion);
  // The object a petition names: content-store items (component 20) are
  // named as component 2863 when "moderateRecursively" is set.
  static Vexil::VexilObjectId PetitionObject(const Vexil::VexilObjectId& content, const OnlineConfig* config);

  // OnHubStateChange.
  void onStateChange(Vexil::StateDispatcher* dispatcher, uint32_t user_index, uint32_t old_state,
                     uint32_t new_state, uint32_t error) override;

  uint32_t state() const { return mState; }
  Vexil::VexilHub* hub() const { return mHub; }
  uint32_t hubError() const { return mHubError; }
  const char* connectMessage() const { return mConnectMessage; }
  // The error the last connect attempt ended with (0: none ended in failure
  // since the last attempt began).
  uint32_t connectError() const { return mConnectError; }
  // Why the last connect failed or the connection was lost, for the player
  // ("Could not connect to the online service: the connection was refused
  // by ..."); empty when the connection layer names no cause.
  std::string ConnectFailureText() const;
  HttpTransfer& contentTransfer() { return mContentTransfer; }
  OnlineLoginRequest& loginRequest() { return mLogin; }
  OnlineConfig& config() { return mConfig; }

 private:
  void OnConnectResult(uint32_t error, const Vexil::TdfPrimitiveVector<Vexil::TdfString>* messages);
  void OnConfigReply(Vexil::Util::FetchConfigResponse* reply, uint32_t error, uint32_t job_id);
  void OnConnectConfigDone();
  void OnPetitionReply(Vexil::MoxContentController::FilePetitionResponse* reply, uint32_t error, uint32_t job_id);
  void OnTosInfo(Vexil::Authentication::GetTosInfoResponse* reply, uint32_t error, uint32_t job_id);

  IAllocator* mAllocator;
  Vexil::ConnectionManager* mConnectionManager = nullptr;
  ConnectDelegate mConnectCallback;
  char mConnectMessage[1024] = {};
  uint32_t mConnectError = 0;
  Delegate<> mDisconnectCallback;
  OnlineLoginRequest mLogin;
  TermsOfServiceRequest mTerms;
  TermsOfServiceBuffer* mTermsBuffer = nullptr;
  OnlineContentComponents mContent;
  OnlinePetitionSlot mPetition;
  OnlineConfig mConfig;
  HttpTransfer mContentTransfer;
  Delegate<int> mDeferredCallback;
  Delegate<> mGoingCallback;
  Delegate<> mMoreGoing[4];
  Vexil::VexilHub* mHub = nullptr;
  uint32_t mState = 0;
  uint32_t mHubError = 0;
  bool mNetStarted = false;
  bool mHooksSet = false;
};

// The hub's language word for a language tag ("ru-ru" gives 'ruRU'); 'enUS'
// for tags without a row. The hub takes it when it is made.
uint32_t OnlineLocaleWord(const char* languageTag);

#endif  // ZANVIL_ONLINE_MODULE_ONLINE_CORE_H_
