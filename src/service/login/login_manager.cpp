/*
 * Forwards the sign-in operations of one local user to the current login state and keeps what the
 * sign-in produced. A call such as login() goes through ZV_FORWARD to the state machine's current
 * state; that state reaches the hub, scheduler and listeners through the shared LoginContext and
 * its scratch values through getLoginData(). Connection changes come in from the hub through
 * ConnectionStateHandler, which mirrors them into the manager's own state and throws the sign-in
 * away when the connection is lost. InstallLoginManagers has to run after the hub exists, since
 * each manager registers with the hub while it is being constructed.
 */
#include "service/login/login_manager.h"

#include <string.h>

#include "service/hub/user_manager.h"
#include "service/login/login_states_internal.h"

namespace Vexil {

// ---- LoginData -------------------------------------------------------------------------------------

LoginData::LoginData(uint8_t group)
    : mPersonaDetailsList(group, "LoginData::mPersonaDetailsList"),
      mUserDetailsList(group, "LoginData::mUserDetailsList"),
      consoleAccount(group) {}

// Secrets are overwritten here as well as in reset(), so a record that is destroyed in the middle
// of a login does not hand its password or token back to the allocator.
LoginData::~LoginData() {
  freeDocuments();
  wipeSecrets();
}

// The documents go back to kGroupLongLived whatever group the constructor was given, so code that
// fills tosText or privacyText must allocate from that group. Setting both pointers to null
// matters because reset() and later the destructor come through here for the same record, and the
// second pass must not free the same block again.
void LoginData::freeDocuments() {
  GroupFree(kGroupLongLived, tosText);
  GroupFree(kGroupLongLived, privacyText);
  tosText = nullptr;
  privacyText = nullptr;
}

void LoginData::wipeSecrets() {
  // explicit_bzero is used because a compiler may drop a plain memset on memory that is not read
  // again, which is the case when the destructor calls this.
  explicit_bzero(password, sizeof(password));
  explicit_bzero(token, sizeof(token));
  consoleAccount.createAccountParameters.password.set("");
}

// Has to agree with the member initialisers in the header: a new member between loginKind and
// guest needs a line here too, or its value leaks into the next sign-in.
void LoginData::reset() {
  freeDocuments();
  wipeSecrets();
  mPersonaDetailsList.clearVector();
  mUserDetailsList.clearVector();
  loginKind = 0;
  loginTokenType = 0;
  // Ending a text at its first byte is enough for anyone who reads up to the terminator; password
  // and token are overwritten over their whole length instead.
  country[0] = '\0';
  tosUri[0] = '\0';
  privacyPolicyUri[0] = '\0';
  tosHost[0] = '\0';
  platform[0] = '\0';
  email[0] = '\0';
  extraText[0] = '\0';
  personaName[0] = '\0';
  deviceId = 0;
  birthDay = 0;
  birthMonth = 0;
  birthYear = 0;
  lastError = 0;
  secondOptionAllowed = false;
  ageCheckFlag = 1;
  // These are the fixed defaults, not the manager's settings. After setLoginOption1(false) a reset
  // leaves option1 true here while the manager still holds false.
  option1 = true;
  option2 = false;
  accountFlag2 = false;
  accountFlag1 = false;
  deviceAutoLogin = false;
  loginReplyFlag = false;
  junior = false;
  guest = false;
}

// ---- Construction ---------------------------------------------------------------------------------

LoginManager* LoginManager::create(VexilHub* hub, uint32_t user_index) {
  LoginManager* manager = GroupNew<LoginManager>(kGroupLongLived, hub, user_index);
  // A constructor has no return value, so it reports failure by leaving machine_ null. Going
  // through destroy() runs the destructor, which takes the half-built manager out of the hub's
  // handler list again.
  if (manager && !manager->machine_) {
    destroy(manager);
    return nullptr;
  }
  return manager;
}

void LoginManager::destroy(LoginManager* manager) { GroupDelete(kGroupLongLived, manager); }

// The two handlers receive *this before the other members exist, which works because they merely
// store the reference. The order in the body matters: the context is filled first, so the state
// machine is built on a manager whose hub, scheduler and authentication component are already in
// place.
LoginManager::LoginManager(VexilHub* hub, uint32_t user_index)
    : connection_handler_(*this),
      identity_(*this),
      context_(kGroupLongLived),
      pss_config_(kGroupLongLived),
      telemetry_server_(kGroupLongLived),
      ticker_server_(kGroupLongLived),
      user_options_(kGroupLongLived) {
  getLoginData();
  context_.hub = hub;
  context_.userIndex = user_index;
  if (hub) {
    context_.scheduler = &hub->getScheduler();
    // From here on the hub can report state changes although machine_ is still null, one reason
    // why onStateChange tests it.
    hub->addUserStateHandler(&connection_handler_, user_index);
    if (ComponentManager* components = hub->getComponentManager(user_index))
      context_.authentication = static_cast<AuthenticationComponent*>(
          components->getComponent(AuthenticationComponent::COMPONENT_ID));
  }
  machine_ = GroupNew<LoginStateMachine>(kGroupLongLived, *this);
  // A machine that was allocated but is not usable is dropped, so the rest of the class needs to
  // test for null alone.
  if (machine_ && !machine_->valid()) {
    GroupDelete(kGroupLongLived, machine_);
    machine_ = nullptr;
  }
}

// Answers for any user of the hub, not just the owner: the index is looked up in the hub, so one
// Identity serves all users. It returns true whenever that index has a manager. The name is a
// pointer into that manager's session record, not a copy, so it must not be kept past a change of
// that record.
bool LoginManager::Identity::getLocalUser(uint32_t user_index, int64_t* user_id,
                                          const char** persona_name) const {
  LoginManager* manager = owner_.context_.hub ? owner_.context_.hub->getLoginManager(user_index) : nullptr;
  if (!manager) return false;
  if (user_id) *user_id = manager->getUserId();
  if (persona_name) *persona_name = manager->getDisplayName();
  return true;
}

LoginManager::~LoginManager() {
  UserManager* users = context_.hub ? context_.hub->getUserManager() : nullptr;
  // The identity source can be a member of this very object, so the user manager must let go of it
  // before the memory goes.
  if (users) users->setIdentitySource(nullptr);
  GroupDelete(kGroupLongLived, machine_);
  machine_ = nullptr;
  if (context_.hub) {
    context_.hub->removeUserStateHandler(&connection_handler_, context_.userIndex);
    // Refusals queued by ZV_FORWARD capture this and are scheduled under it; one that ran after
    // this point would touch a dead manager.
    context_.scheduler->removeAssociated(this);
  }
  destroyLoginData();
  // This token lives in the context, outside LoginData, so destroying the login data does not
  // reach it.
  explicit_bzero(context_.tokenRecord.token, sizeof(context_.tokenRecord.token));
}

void LoginManager::ConnectionStateHandler::onStateChange(StateDispatcher*, uint32_t user_index,
                                                         uint32_t old_state, uint32_t new_state, uint32_t) {
  owner_.setState(new_state, user_index, 0);
  // Acts just on the step across 9: going from 11 to 7 voids the sign-in, going from 7 to 8 or
  // from 9 to 10 does not.
  if (new_state < kUserStateConnected && old_state >= kUserStateConnected && owner_.machine_) {
    // The connection is gone: whatever the sign-in had is void.
    owner_.machine_->currentState()->reset();
    // With the first byte zero, getAuthToken() returns null again.
    explicit_bzero(owner_.context_.tokenRecord.token, sizeof(owner_.context_.tokenRecord.token));
    owner_.machine_->changeState(owner_.machine_->state(LoginState::kIdle), nullptr, nullptr);
  }
}

// Creates the record on first use and again after destroyLoginData(). The options are copied in
// because a new record starts with its own defaults, not with what the game chose. Returns null if
// the allocation fails.
LoginData* LoginManager::getLoginData() {
  if (!login_data_) {
    login_data_ = GroupNew<LoginData>(kGroupLongLived, kGroupLongLived);
    if (login_data_) {
      login_data_->option1 = login_option1_;
      login_data_->option2 = login_option2_;
    }
  }
  return login_data_;
}

void LoginManager::destroyLoginData() {
  GroupDelete(kGroupLongLived, login_data_);
  login_data_ = nullptr;
}

const char* LoginManager::getLoginStateName() const {
  return machine_ && machine_->currentState() ? LoginState::Name(machine_->currentState()->id()) : "";
}

// Copies each part into the manager's own members, which the getters hand out by reference; a
// later reply therefore changes what earlier callers see through those references.
void LoginManager::keepPostAuth(const Util::PostAuthResponse& reply) {
  reply.mPssConfig.copyInto(pss_config_);
  reply.mTelemetryServer.copyInto(telemetry_server_);
  reply.mTickerServer.copyInto(ticker_server_);
  reply.mUserOptions.copyInto(user_options_);
}

void LoginManager::onPostAuthReply(Util::PostAuthResponse* reply, uint32_t error, uint32_t job) {
  if (machine_ && machine_->currentState()) machine_->currentState()->onPostAuthReply(reply, error, job);
}

void LoginManager::keepUserOptions(const Util::UserOptions& options) { options.copyInto(user_options_); }

// ---- Listeners and plain values --------------------------------------------------------------------

void LoginManager::addListener(LoginManagerListener* listener) { context_.listeners.add(listener); }
void LoginManager::removeListener(LoginManagerListener* listener) { context_.listeners.remove(listener); }

const char* LoginManager::getAuthToken() const {
  return context_.tokenRecord.token[0] != '\0' ? context_.tokenRecord.token : nullptr;
}

// The setting is held twice: the manager's copy outlives the scratch record and seeds the next
// one, while the record's copy is updated at once if a record exists.
void LoginManager::setLoginOption1(bool flag) {
  login_option1_ = flag;
  if (login_data_) login_data_->option1 = flag;
}

void LoginManager::setLoginOption2(bool flag) {
  login_option2_ = flag;
  if (login_data_) login_data_->option2 = flag;
}

uint32_t LoginManager::setControllerIndex(int32_t index) {
  if (getState() > kUserStateConnected) return SDK_ERR_INVALID_STATE;
  context_.controllerIndex = index;
  return 0;
}

void LoginManager::getAccountFlags(bool* flag1, bool* flag2) {
  // Null when memory has run out; both flags then read as false.
  LoginData* d = getLoginData();
  if (flag1) *flag1 = d && d->accountFlag1;
  if (flag2) *flag2 = d && d->accountFlag2;
}

// ---- Forwarded operations --------------------------------------------------------------------------

// Without login data or a state machine nothing can be done; the caller
// hears of it as a refused operation.
#define ZV_FORWARD(call, none)                                                                     \
  do {                                                                                             \
    LoginState* state = machine_ ? machine_->currentState() : nullptr;                             \
    if (!state || !getLoginData()) {                                                               \
      if (context_.scheduler)                                                                      \
        context_.scheduler->scheduleCall(                                                          \
            [this]() {                                                                             \
              context_.listeners.dispatch(                                                         \
                  [](LoginManagerListener* l) { l->onLoginError(SDK_ERR_INVALID_LOGIN_ACTION); }); \
            },                                                                                     \
            this, 0);                                                                              \
      return none;                                                                                 \
    }                                                                                              \
    return state->call;                                                                            \
  } while (0)

// The empty second argument turns the macro's "return none" into a plain return; operations with a
// result pass 0 there instead. The macro returns on both paths, so nothing placed after it would
// run.
void LoginManager::startLogin() { ZV_FORWARD(startLogin(), ); }
void LoginManager::startDeviceLogin(bool auto_login, uint64_t device_id) {
  ZV_FORWARD(startDeviceLogin(auto_login, device_id), );
}
void LoginManager::startSilentLogin(const LoginTokenRecord& record) {
  ZV_FORWARD(startSilentLogin(record), );
}
void LoginManager::login(const char* email, const char* password, const char* token, int32_t token_type) {
  ZV_FORWARD(login(email, password, token, token_type), );
}
void LoginManager::loginPersona(const char* persona_name) { ZV_FORWARD(loginPersona(persona_name), ); }
void LoginManager::loginByPersonaName(const char* persona_name, const char* password) {
  ZV_FORWARD(loginByPersonaName(persona_name, password), );
}
void LoginManager::loginDeviceAccount(const char* email) { ZV_FORWARD(loginDeviceAccount(email), ); }
// The four values are dropped; the states take no arguments for a guest login.
void LoginManager::loginAsGuest(uint32_t, uint32_t, uint32_t, uint32_t) { ZV_FORWARD(loginAsGuest(), ); }
void LoginManager::logout() { ZV_FORWARD(logout(), ); }
void LoginManager::cancelLogin() { ZV_FORWARD(cancelLogin(), ); }
// When the macro itself refuses, the callback is not called: the caller gets 0 and the listeners
// get onLoginError later.
uint32_t LoginManager::passwordForgot(const char* email, const DoneCallback& callback) {
  ZV_FORWARD(passwordForgot(email, callback), 0);
}
void LoginManager::reservedOperation1() { ZV_FORWARD(reservedOperation(), ); }
void LoginManager::retry() { ZV_FORWARD(retry(), ); }
void LoginManager::goBack() { ZV_FORWARD(goBack(), ); }
void LoginManager::startCreateAccount() { ZV_FORWARD(startCreateAccount(), ); }
void LoginManager::checkAge(const char* country, int32_t day, int32_t month, int32_t year) {
  ZV_FORWARD(checkAge(country, day, month, year), );
}
uint32_t LoginManager::getAccount(const AccountCallback& callback) { ZV_FORWARD(getAccount(callback), 0); }
void LoginManager::acceptTermsOfService() { ZV_FORWARD(acceptTermsOfService(), ); }
void LoginManager::declineTermsOfService() { ZV_FORWARD(declineTermsOfService(), ); }
void LoginManager::createAccount(const Authentication::CreateAccountParameters& parameters) {
  ZV_FORWARD(createAccount(parameters), );
}
void LoginManager::reservedOperation2(uint32_t, uint32_t) { ZV_FORWARD(reservedOperation(), ); }
void LoginManager::updateParentalEmail(const char* parental_email) {
  ZV_FORWARD(updateParentalEmail(parental_email), );
}
void LoginManager::createPersona(const char* persona_name) { ZV_FORWARD(createPersona(persona_name), ); }
void LoginManager::logoutPersona() { ZV_FORWARD(logoutPersona(), ); }
void LoginManager::disablePersona(const char* persona_name) { ZV_FORWARD(disablePersona(persona_name), ); }
void LoginManager::reservedOperation3() { ZV_FORWARD(reservedOperation(), ); }
void LoginManager::reservedOperation4(uint32_t, uint32_t, uint32_t, uint32_t) {
  ZV_FORWARD(reservedOperation(), );
}
void LoginManager::reservedOperation5() { ZV_FORWARD(reservedOperation(), ); }
uint32_t LoginManager::updateAccountFlags(bool flag1, bool flag2, const DoneCallback& callback) {
  ZV_FORWARD(updateAccountFlags(flag1, flag2, callback), 0);
}
uint32_t LoginManager::updateAccount(const char* email, const char* password, const char* extra_text,
                                     const DoneCallback& callback) {
  ZV_FORWARD(updateAccount(email, password, extra_text, callback), 0);
}
uint32_t LoginManager::setUserOptions(const Util::UserOptions& options, const DoneCallback& callback) {
  ZV_FORWARD(setUserOptions(options, callback), 0);
}

#undef ZV_FORWARD

// ---- Installing into a hub ----------------------------------------------------------------------------

namespace {

// Handed to the hub along with each manager, so that the hub releases it with the GroupDelete that
// matches the GroupNew in create().
void DestroyLoginManager(LoginManager* manager) { LoginManager::destroy(manager); }

}  // namespace

bool InstallLoginManagers(VexilHub* hub) {
  if (!hub) return false;
  // Must come before the loop, because each manager's constructor looks the component up and keeps
  // the pointer.
  bool ok = AuthenticationComponent::createComponent(hub);
  for (uint32_t i = 0; i < hub->getUserCount(); ++i) {
    // Users who already have a manager are skipped, so a repeated call fills just the gaps.
    if (hub->getLoginManager(i)) continue;
    LoginManager* manager = LoginManager::create(hub, i);
    if (!manager || !hub->setLoginManager(i, manager, &DestroyLoginManager)) {
      // The hub did not accept the manager, so it is released here. The loop goes on with the next
      // user, which means a false result can still leave some users with a working manager.
      LoginManager::destroy(manager);
      ok = false;
      continue;
    }
    manager->addStateHandler(hub);
  }
  UserManager* users = hub->getUserManager();
  // User 0's identity is enough, since getLocalUser() finds the other users through the hub.
  if (users && hub->getLoginManager(0)) users->setIdentitySource(hub->getLoginManager(0)->identity());
  return ok;
}

}  // namespace Vexil
