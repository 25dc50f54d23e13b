// The hub: the one object through which the game uses the online service
// client. The game fills InitParameters, calls VexilHub::initialize once,
// runs idle() every frame on its main thread and reaches each component
// through a user's component manager. The hub owns the job scheduler, the
// server instance look-up, the connection manager (which owns the
// connection and each user's component manager), the user manager and one
// state object per local user (tells the game how far that user has come:
// 3 not connected ... 9 connected ... 11 logged in).
//
// Threads: the game's main thread only; idle() holds the recursive critical
// section "VexilSDK" and is not re-entered from a callback.
// Failures: initialize returns the first failing check's code (the
// SDK_ERR_ values of service_errors.h) and builds nothing then; user indices
// at or above the user count are ignored.
#ifndef ZANVIL_SERVICE_HUB_VEXIL_HUB_H_
#define ZANVIL_SERVICE_HUB_VEXIL_HUB_H_

#include <cstdint>

#include "service/component/component.h"
#include "service/rpc/rpc_jobs.h"
#include "service/tdf/tdf.h"
#include "service/wire/connection.h"

struct VormCrit;
struct VormPlss;

namespace Vexil {

class ServerInstanceLookup;
class LoginManager;
class ConnectionManager;
class UserManager;

constexpr uint32_t kClientTypeGameplayUser = 0;  // CLIENT_TYPE_GAMEPLAY_USER
constexpr uint16_t kDefaultRedirectorPort = 42127;
constexpr int kMaxUsers = 16;

// One local user's state as the game sees it; also told by the user's login
// manager when a connect attempt starts and ends.
class UserStateDispatcher : public StateDispatcher {
 public:
  void bind(uint32_t user_index, void* connection_manager, LoginManager* login_manager) {
    user_index_ = user_index;
    connection_manager_ = connection_manager;
    login_manager_ = login_manager;
  }
  uint32_t getUserIndex() const { return user_index_; }
  // Login-listener calls: a connect attempt ended (state 4 to 3 or 5), the
  // login was lost (back to 3).
  void reservedC(uint32_t error);
  void reservedD(uint32_t error);

 private:
  uint32_t user_index_ = 0;
  void* connection_manager_ = nullptr;
  LoginManager* login_manager_ = nullptr;
};

class VexilHub : public StateHandler, public IdlerHost {
 public:
  struct InitParameters {
    InitParameters();
    char clientName[64];
    char clientVersion[64];
    char clientSkuId[64];
    char serviceName[64];
    char furtherText[256];
    char extraNetworkText[128];
    uint32_t userCount;
    uint32_t cachedUsers;
    uint32_t furtherCount;
    uint32_t sendBufferSize;
    uint32_t overflowSendBufferSize;
    uint32_t receiveBufferSize;
    uint32_t maxBodyLength;
    uint32_t locale;
    uint32_t networkRecordValue;
    uint32_t socketControlValue;
    uint32_t clientType;
    uint8_t clientFlag;
    uint8_t secure;
    uint32_t environment;
    uint8_t textTosContentType;
    uint8_t qosEnabled;
    uint8_t unusedFlag;
    uint32_t connectionTimeout;
    uint32_t secondTimeout;
    char redirectorHostOverride[256];
    uint16_t redirectorPortOverride;
  };
  using LogFunction = void (*)(const char* text, void* value);

  static uint32_t initialize(VexilHub** out, const InitParameters& parameters, IAllocator* allocator,
                             LogFunction log, void* log_value);
  static void shutdown(VexilHub* hub);
  // The hub initialize made, or null when there is none.
  static VexilHub* current();

  ~VexilHub() override;
  VexilHub(const VexilHub&) = delete;
  VexilHub& operator=(const VexilHub&) = delete;

  void onStateChange(StateDispatcher* dispatcher, uint32_t user_index, uint32_t old_state, uint32_t new_state,
                     uint32_t error) override;
  uint32_t getLocale() const { return params_.locale; }
  // The player chose another language: what the hub tells the service from now on.
  void setLocale(uint32_t locale) { params_.locale = locale; }
  virtual uint32_t reserved() const { return 0; }

  void idle();
  ComponentManager* getComponentManager(uint32_t user_index) const;
  LoginManager* getLoginManager(uint32_t user_index) const;
  // The login managers come from the sign-in library above the hub, which
  // installs one per user after initialize; the hub destroys them through
  // the function given, before any of its own parts. False for an index at
  // or above the user count or one that has a manager already.
  using LoginManagerDestroy = void (*)(LoginManager* manager);
  bool setLoginManager(uint32_t user_index, LoginManager* manager, LoginManagerDestroy destroy);
  void addUserStateHandler(StateHandler* handler, uint32_t user_index);
  void removeUserStateHandler(StateHandler* handler, uint32_t user_index);
  void addClientStateHandlerB(StateHandler* handler, uint32_t user_index);
  void addClientStateHandlerC(StateHandler* handler, uint32_t user_index);
  void removeClientStateHandlerC(StateHandler* handler, uint32_t user_index);
  // Null for an index at or above the user count.
  UserStateDispatcher* getUserState(uint32_t user_index) const;
  uint32_t getUserCount() const { return user_count_; }

  void addIdler(Idler* idler) override { idlers_.add(idler); }
  void removeIdler(Idler* idler) override { idlers_.remove(idler); }

  const InitParameters& getInitParameters() const { return params_; }
  InitParameters& editInitParameters() { return params_; }
  JobScheduler& getScheduler() { return scheduler_; }
  ServerInstanceLookup* getServerInstanceLookup() const { return lookup_; }
  ConnectionManager* getConnectionManager() const { return connection_manager_; }
  UserManager* getUserManager() const { return user_manager_; }
  // The SDK version text, "3.5.1.1".
  static const char* getSdkVersion();

 private:
  explicit VexilHub(const InitParameters& parameters);
  uint32_t initializeComponents();

  VormPlss* network_record_ = nullptr;
  VormCrit* crit_ = nullptr;
  uint32_t user_count_;
  InitParameters params_;
  UserStateDispatcher* user_states_ = nullptr;
  ConnectionManager* connection_manager_ = nullptr;
  UserManager* user_manager_ = nullptr;
  LoginManager** login_managers_ = nullptr;
  LoginManagerDestroy login_manager_destroy_ = nullptr;
  uint32_t last_idle_ = 0;
  bool in_idle_ = false;
  // The scheduler takes part in the idle pass through this, ahead of every
  // other idler.
  class SchedulerIdler : public Idler {
   public:
    explicit SchedulerIdler(JobScheduler& scheduler) : scheduler_(scheduler) {}
    void idle(uint32_t now, uint32_t elapsed) override { scheduler_.idle(now, elapsed); }

   private:
    JobScheduler& scheduler_;
  };
  HandlerList<Idler> idlers_;
  JobScheduler scheduler_;
  SchedulerIdler scheduler_idler_{scheduler_};
  ServerInstanceLookup* lookup_ = nullptr;
  IAllocator* previous_allocators_[kAllocatorCount] = {};
};

}  // namespace Vexil

#endif  // ZANVIL_SERVICE_HUB_VEXIL_HUB_H_
