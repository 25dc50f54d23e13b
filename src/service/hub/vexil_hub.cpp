/*
 * Builds, runs and ends the single hub. initialize checks the parameters and the network layer,
 * switches the allocator table, constructs the hub and then creates its parts in a fixed order;
 * shutdown undoes this and puts the allocators back last. State changes reported to onStateChange
 * are passed to the state object of the user concerned. Each idle pass hands the same time values
 * to the registered idlers, the job scheduler first.
 */
#include "service/hub/vexil_hub.h"

#include <cstring>
#include <new>

#include "net/conn/net_conn.h"
#include "net/platform/net_platform.h"
#include "service/hub/connection_manager.h"
#include "service/hub/server_instance_lookup.h"
#include "service/hub/user_manager.h"
#include "service/usersessions/user_sessions_component.h"
#include "service/util/util_component.h"

namespace Vexil {
namespace {

constexpr int32_t kNetworkMemoryGroup = 0x6FFFFFFF;
constexpr int32_t kNetworkVersion = 0x08050300;

// Set once the hub is constructed and cleared after its destructor has run, so current() works
// during both component creation and teardown.
VexilHub* g_hub = nullptr;

// A count of 0 still allocates room for one element, so null means out of memory and nothing else.
// The count is not stored: DeleteArray must be given the same one.
template <class T>
T* NewArray(uint32_t count) {
  void* block = GroupAlloc(kGroupLongLived, sizeof(T) * (count ? count : 1));
  if (!block) return nullptr;
  T* items = static_cast<T*>(block);
  for (uint32_t i = 0; i < count; ++i) new (items + i) T();
  return items;
}

template <class T>
void DeleteArray(T* items, uint32_t count) {
  if (!items) return;
  // The test comes before the decrement, so the unsigned index stops cleanly: a count of 2 visits
  // 1, then 0.
  for (uint32_t i = count; i-- > 0;) items[i].~T();
  GroupFree(kGroupLongLived, items);
}

}  // namespace

// ---- User state -----------------------------------------------------------------------

void UserStateDispatcher::reservedC(uint32_t error) {
  // Only a running attempt can end. A repeated call finds state 3 or 5 and changes nothing.
  if (getState() != 4) return;
  if (error != 0) {
    setState(3, user_index_, error);
  } else {
    setState(5, user_index_, 0);
  }
}

void UserStateDispatcher::reservedD(uint32_t error) {
  // A user at 3 or below has no connection to lose, so the state stays and the error is dropped.
  if (getState() > 3) setState(3, user_index_, error);
}

// ---- Parameters ------------------------------------------------------------------------

VexilHub::InitParameters::InitParameters() {
  // Fields not set below stay zero and the texts empty, which is how initialize notices a missing
  // name. The struct must keep to plain data members, since this overwrites their bytes directly.
  std::memset(static_cast<void*>(this), 0, sizeof(*this));
  userCount = 1;
  furtherCount = 100;
  sendBufferSize = 0x10000;
  overflowSendBufferSize = 0x10000;
  receiveBufferSize = 0x8000;
  maxBodyLength = 0x10000;
  locale = 0x656E5553;  // 'enUS'
  clientType = kClientTypeGameplayUser;
  secure = 1;
  environment = 3;
  qosEnabled = 1;
  unusedFlag = 1;
  connectionTimeout = 30000;
  secondTimeout = 30000;
}

const char* VexilHub::getSdkVersion() {
  static char text[32];
  if (text[0] == '\0') FormatText(text, sizeof(text), "%u.%u.%u.%u%s", 3u, 5u, 1u, 1u, "");
  return text;
}

// ---- Start and end -------------------------------------------------------------------------

uint32_t VexilHub::initialize(VexilHub** out, const InitParameters& parameters, IAllocator* allocator,
                              LogFunction log, void* log_value) {
  (void)log;
  (void)log_value;  // the client produces no log text
  if (g_hub) return SDK_ERR_VEXIL_HUB_ALREADY_INITIALIZED;
  if (parameters.clientName[0] == '\0') return SDK_ERR_NO_CLIENT_NAME_PROVIDED;
  if (parameters.clientVersion[0] == '\0') return SDK_ERR_NO_CLIENT_VERSION_PROVIDED;
  if (parameters.clientSkuId[0] == '\0') return SDK_ERR_NO_CLIENT_SKU_ID_PROVIDED;
  if (parameters.serviceName[0] == '\0') return SDK_ERR_NO_SERVICE_NAME_PROVIDED;
  int32_t version = NetConnStatus(VormCode("vers"), 0, nullptr, 0);
  // A result of -1 passes; any other value must match the expected version exactly.
  if (version != -1 && version != kNetworkVersion) return SDK_ERR_VL_VERSION_MISMATCH;
  // NetConnStartup has to come before the hub, or this check fails.
  if (NetConnStatus(VormCode("open"), 0, nullptr, 0) == 0) return SDK_ERR_VORMLINK_UNINITIALIZED;
  NetConnControl(VormCode("scbs"), static_cast<int32_t>(parameters.socketControlValue), 0, nullptr, nullptr);

  // The allocator table is the game's for as long as the hub lives; the
  // entries are given back at shutdown so none points at a dead allocator.
  IAllocator* previous[kAllocatorCount];
  // The old entries are saved even when no allocator is given, so shutdown can restore them the
  // same way in both cases.
  for (int i = 0; i < kAllocatorCount; ++i) {
    previous[i] = GetGroupAllocator(static_cast<uint8_t>(i));
    if (allocator) SetGroupAllocator(i, allocator);
  }
  // Comes after the switch, so the hub's own block is taken from the game's allocator.
  void* block = GroupAlloc(kGroupLongLived, sizeof(VexilHub));
  if (!block) {
    // There is no hub yet to carry the saved table to shutdown, so it is put back here.
    for (int i = 0; i < kAllocatorCount; ++i) SetGroupAllocator(i, previous[i]);
    return SDK_ERR_NO_MEM;
  }
  VexilHub* hub = new (block) VexilHub(parameters);
  std::memcpy(hub->previous_allocators_, previous, sizeof(previous));
  g_hub = hub;
  if (out) *out = hub;
  // If this fails the hub still exists and out is set. shutdown is what frees it, and until then
  // another initialize is refused.
  return hub->initializeComponents();
}

VexilHub::VexilHub(const InitParameters& parameters)
    : user_count_(parameters.userCount), params_(parameters) {
  // Only user_count_ is capped; params_.userCount keeps the number given. Asking for 20 users
  // gives 16, so loops must use user_count_.
  if (user_count_ > kMaxUsers) user_count_ = kMaxUsers;
  // The texts are the game's; keep each one terminated whatever was given.
  params_.clientName[sizeof(params_.clientName) - 1] = '\0';
  params_.clientVersion[sizeof(params_.clientVersion) - 1] = '\0';
  params_.clientSkuId[sizeof(params_.clientSkuId) - 1] = '\0';
  params_.serviceName[sizeof(params_.serviceName) - 1] = '\0';
  params_.furtherText[sizeof(params_.furtherText) - 1] = '\0';
  params_.extraNetworkText[sizeof(params_.extraNetworkText) - 1] = '\0';
  params_.redirectorHostOverride[sizeof(params_.redirectorHostOverride) - 1] = '\0';
  user_states_ = NewArray<UserStateDispatcher>(user_count_);
  // The extra slot keeps the size above zero when there are no users, so null can only mean a
  // failed allocation.
  login_managers_ =
      static_cast<LoginManager**>(GroupAlloc(kGroupLongLived, sizeof(void*) * (user_count_ + 1)));
  if (login_managers_) std::memset(login_managers_, 0, sizeof(void*) * (user_count_ + 1));
  // Makes the first pass measure its elapsed time from construction instead of from tick 0.
  last_idle_ = VormTick();
  crit_ = GroupNew<VormCrit>(kGroupLongLived);
  if (crit_) VormCritInit(crit_, "VexilSDK");
  VormMemGroupPush(kNetworkMemoryGroup, GetGroupAllocator(kGroupLongLived));
  network_record_ = VormPlssCreate(static_cast<int32_t>(params_.networkRecordValue));
  VormMemGroupPop();
}

uint32_t VexilHub::initializeComponents() {
  // Must stay ahead of the other parts: the scheduler runs first in the pass because it is added
  // first.
  addIdler(&scheduler_idler_);
  lookup_ = GroupNew<ServerInstanceLookup>(kGroupLongLived, *this);
  // The constructor cannot return an error, so its allocations are checked here.
  if (!user_states_ || !login_managers_ || !lookup_) return SDK_ERR_NO_MEM;
  connection_manager_ = GroupNew<ConnectionManager>(kGroupLongLived, *this);
  if (!connection_manager_ || !connection_manager_->isValid()) return SDK_ERR_NO_MEM;
  connection_manager_->addHandlerB(this);
  for (uint32_t i = 0; i < user_count_; ++i) {
    ComponentManager* manager = getComponentManager(i);
    if (!UtilComponent::createComponent(manager) || !UserSessionsComponent::createComponent(manager))
      return SDK_ERR_NO_MEM;
  }
  user_manager_ = GroupNew<UserManager>(kGroupLongLived, *this);
  if (!user_manager_) return SDK_ERR_NO_MEM;
  for (uint32_t i = 0; i < user_count_; ++i) {
    // The login manager is still null at this point; setLoginManager binds again when one is
    // installed.
    user_states_[i].bind(i, connection_manager_, login_managers_[i]);
    user_states_[i].setState(3, i, 0);
  }
  return 0;
}

VexilHub::~VexilHub() {
  // The login managers hold on to the user manager, the scheduler and the
  // components: they go first.
  for (uint32_t i = 0; login_managers_ && i < user_count_; ++i) {
    LoginManager* manager = login_managers_[i];
    // The slot is emptied first, so getLoginManager gives null while the manager is being
    // destroyed.
    login_managers_[i] = nullptr;
    if (manager && login_manager_destroy_) login_manager_destroy_(manager);
  }
  UserManager* users = user_manager_;
  user_manager_ = nullptr;  // the connection manager's parts ask for it while they end
  GroupDelete(kGroupLongLived, users);
  ConnectionManager* connection = connection_manager_;
  // Cleared before the delete, so getComponentManager returns null during the teardown.
  connection_manager_ = nullptr;
  GroupDelete(kGroupLongLived, connection);
  if (lookup_) {
    lookup_->end();
    GroupDelete(kGroupLongLived, lookup_);
  }
  removeIdler(&scheduler_idler_);
  if (network_record_) VormPlssDestroy(network_record_);
  if (crit_) {
    VormCritKill(crit_);
    GroupDelete(kGroupLongLived, crit_);
  }
  GroupFree(kGroupLongLived, login_managers_);
  // The state objects go last, since onStateChange writes to them for as long as the connection
  // manager can report.
  DeleteArray(user_states_, user_count_);
}

VexilHub* VexilHub::current() { return g_hub; }

void VexilHub::shutdown(VexilHub* hub) {
  if (!hub) return;
  IAllocator* previous[kAllocatorCount];
  // Copied to the stack because the hub's memory is gone by the time the table is restored. The
  // restore comes last, so the block is freed through the allocator that supplied it.
  std::memcpy(previous, hub->previous_allocators_, sizeof(previous));
  hub->~VexilHub();
  GroupFree(kGroupLongLived, hub);
  if (g_hub == hub) g_hub = nullptr;
  for (int i = 0; i < kAllocatorCount; ++i) SetGroupAllocator(i, previous[i]);
}

// ---- Users and handlers ------------------------------------------------------------------------

void VexilHub::onStateChange(StateDispatcher*, uint32_t user_index, uint32_t, uint32_t new_state,
                             uint32_t error) {
  if (user_index < user_count_ && user_states_)
    user_states_[user_index].setState(new_state, user_index, error);
}

UserStateDispatcher* VexilHub::getUserState(uint32_t user_index) const {
  return (user_index < user_count_ && user_states_) ? &user_states_[user_index] : nullptr;
}

ComponentManager* VexilHub::getComponentManager(uint32_t user_index) const {
  return connection_manager_ ? connection_manager_->getComponentManager(user_index) : nullptr;
}

LoginManager* VexilHub::getLoginManager(uint32_t user_index) const {
  return (user_index < user_count_ && login_managers_) ? login_managers_[user_index] : nullptr;
}

bool VexilHub::setLoginManager(uint32_t user_index, LoginManager* manager, LoginManagerDestroy destroy) {
  if (user_index >= user_count_ || !login_managers_ || !manager || login_managers_[user_index]) return false;
  login_managers_[user_index] = manager;
  // One function serves all users: each successful call replaces the one given before.
  login_manager_destroy_ = destroy;
  if (user_states_) user_states_[user_index].bind(user_index, connection_manager_, manager);
  return true;
}

void VexilHub::addUserStateHandler(StateHandler* handler, uint32_t user_index) {
  if (UserStateDispatcher* state = getUserState(user_index)) state->addHandler(handler);
}

void VexilHub::removeUserStateHandler(StateHandler* handler, uint32_t user_index) {
  if (UserStateDispatcher* state = getUserState(user_index)) state->removeHandler(handler);
}

void VexilHub::addClientStateHandlerB(StateHandler* handler, uint32_t user_index) {
  if (UserStateDispatcher* state = getUserState(user_index)) state->addHandlerB(handler);
}

void VexilHub::addClientStateHandlerC(StateHandler* handler, uint32_t user_index) {
  if (UserStateDispatcher* state = getUserState(user_index)) state->addHandlerC(handler);
}

void VexilHub::removeClientStateHandlerC(StateHandler* handler, uint32_t user_index) {
  if (UserStateDispatcher* state = getUserState(user_index)) state->removeHandlerC(handler);
}

// ---- Idle pass ------------------------------------------------------------------------------------

void VexilHub::idle() {
  if (in_idle_) return;
  if (crit_) VormCritEnter(crit_);
  in_idle_ = true;
  uint32_t now = VormTick();
  // Unsigned subtraction survives the tick counter wrapping: from 0xFFFFFFF0 to 0x10 gives 32.
  uint32_t elapsed = now - last_idle_;
  last_idle_ = now;
  idlers_.dispatch([&](Idler* idler) { idler->idle(now, elapsed); });
  in_idle_ = false;
  if (crit_) VormCritLeave(crit_);
}

}  // namespace Vexil
