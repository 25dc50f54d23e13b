/*
 * Runs the player's sign-in as a state machine, from the first connection check through
 * credentials, age check, terms, account creation and persona choice to the signed-in state. One
 * state is current at a time; its methods send requests, and the reply handlers store results in
 * the shared login data, session and token record before choosing the next state. A state can
 * carry a follow-up state, which lets the terms step serve several routes. Reaching the signed-in
 * state needs both the post-authentication reply and the user session notification, which may
 * arrive in either order. Leaving a state drops the scheduled calls associated with it.
 */
#include <string.h>

#include <cstring>

#include "net/platform/net_platform.h"
#include "service/hub/connection_manager.h"
#include "service/login/login_states_internal.h"

namespace Vexil {

using namespace Authentication;
using CreateAccountJob = AuthenticationComponent::CreateAccountJob;
using UpdateAccountJob = AuthenticationComponent::UpdateAccountJob;
using UpdateAccountFlagsJob = AuthenticationComponent::UpdateAccountFlagsJob;
using GetAccountJob = AuthenticationComponent::GetAccountJob;
using LoginJob = AuthenticationComponent::LoginJob;
using GetTosInfoJob = AuthenticationComponent::GetTosInfoJob;
using PasswordForgotJob = AuthenticationComponent::PasswordForgotJob;
using FullLoginJob = AuthenticationComponent::FullLoginJob;
using CheckAgeJob = AuthenticationComponent::CheckAgeJob;
using CreatePersonaJob = AuthenticationComponent::CreatePersonaJob;
using ListPersonasJob = AuthenticationComponent::ListPersonasJob;
using LoginPersonaJob = AuthenticationComponent::LoginPersonaJob;
using DisablePersonaJob = AuthenticationComponent::DisablePersonaJob;
using ListDeviceAccountsJob = AuthenticationComponent::ListDeviceAccountsJob;
using DeviceLoginGuestJob = AuthenticationComponent::DeviceLoginGuestJob;

namespace {

constexpr int32_t kNetworkMemoryGroup = 0x6FFFFFFF;

// Null and "" count alike as no text, so callers can test optional reply strings and stored
// addresses with one check.
bool Empty(const char* text) { return !text || text[0] == '\0'; }

}  // namespace

// ---- Common operations ------------------------------------------------------------------------

LoginState::LoginState(LoginStateMachine& machine, LoginManager& manager, Id id)
    : machine_(machine), manager_(manager), id_(id) {
  // Each state listens from construction to destruction, not just while it is current, so one user
  // notification reaches all the states. That is why onExtendedDataUpdated() needs a guard against
  // repeats.
  if (UserManager* users = manager_.getContext().hub ? manager_.getContext().hub->getUserManager() : nullptr)
    users->addListener(this);
}

// Undoes the registration made in the constructor and drops the scheduled calls tied to this
// object. Those calls may hold a captured this, as the one in logout() does, and would otherwise
// run on a destroyed state.
LoginState::~LoginState() {
  if (UserManager* users = manager_.getContext().hub ? manager_.getContext().hub->getUserManager() : nullptr)
    users->removeListener(this);
  if (manager_.getContext().scheduler) manager_.getContext().scheduler->removeAssociated(this);
}

const char* LoginState::Name(Id id) {
  // The names are indexed by id, so their order has to match the Id enumeration. An id of kCount
  // or above gives an empty string instead of reading past the table.
  static const char* const kNames[] = {"Idle",           "Credentials",   "ParentalEmail",    "AgeCheck",
                                       "TermsOfService", "CreateAccount", "PersonaSelection", "LoggedIn"};
  return id < kCount ? kNames[id] : "";
}

// A prompt scheduled by a state that is being left would reach the player too late, so calls
// associated with this state are removed. An override has to call this version as well, as the
// terms state does.
void LoginState::exit() {
  if (context().scheduler) context().scheduler->removeAssociated(this);
}

// A next of kCount stands for "no follow-up" and becomes a null pointer. For example,
// kTermsOfService with kCreateAccount enters the terms state and leaves account creation for it to
// read through next().
void LoginState::changeState(Id id, Id next) {
  machine_.changeState(machine_.state(id), next == kCount ? nullptr : machine_.state(next), nullptr);
}

ConnectionManager* LoginState::connectionManager() {
  return context().hub ? context().hub->getConnectionManager() : nullptr;
}

void LoginState::disconnect(uint32_t error) {
  if (ConnectionManager* connection = connectionManager()) connection->disconnect(error);
}

uint32_t LoginState::refuse() {
  // Associated with the manager: a refusal is told even when the state
  // changes before the next pass.
  schedule([](LoginManagerListener* l) { l->onLoginError(SDK_ERR_INVALID_LOGIN_ACTION); }, &manager_);
  return 0;
}

// Uses the manager as the associated object, like refuse(), so the error is still delivered if
// this state is left before the scheduler's next pass.
void LoginState::scheduleLoginError(uint32_t error) {
  schedule([error](LoginManagerListener* l) { l->onLoginError(error); }, &manager_);
}

// Clears what a finished or abandoned sign-in left behind: login data if there is any, the
// session, and both completion flags. The flags must fall together with the session, or the next
// sign-in could complete on the previous one's results. The token record is not touched here.
void LoginState::reset() {
  LoginData* login_data = manager_.peekLoginData();
  if (login_data) login_data->reset();
  SessionInfo empty(kGroupLongLived);
  empty.copyInto(context().session);
  context().flag = 0;
  manager_.userSessionKnown = false;
  manager_.postAuthDone = false;
}

// Pending prompts are dropped first, then the user state is lowered to authenticating if it stood
// higher. The local clean-up waits for onLogoutReply(), which runs for a real reply or, when no
// request could be sent, from a scheduled call.
void LoginState::logout() {
  exit();
  if (manager_.getState() > kUserStateAuthenticating) setMyState(kUserStateAuthenticating);
  if (!auth() || auth()->logout(ErrorOnlyRpcJob::Callback::Bind(this, &LoginState::onLogoutReply),
                                kLoginTimeoutMs) == 0) {
    // Nothing could carry the logout: end the sign-in here all the same.
    context().scheduler->scheduleCall([this]() { onLogoutReply(SDK_ERR_NO_MEM, 0); }, this, 0);
  }
  if (ConnectionManager* connection = connectionManager()) connection->resendClientMetrics();
}

// Ends the sign-in whatever the error is; the error is only passed on with the change to the
// connected state. The data is cleared and the idle state entered before that change, so whoever
// reacts to it finds the machine ready for a new sign-in.
void LoginState::onLogoutReply(uint32_t error, uint32_t) {
  reset();
  changeState(kIdle);
  if (manager_.getState() >= kUserStateAuthenticating) manager_.setMyState(kUserStateConnected, error);
}

void LoginState::onExtendedDataUpdated(int64_t user_id) {
  // Notifications about other users are ignored, and so is a zero id, which would otherwise match
  // a session that has not been filled in yet.
  if (user_id == 0 || user_id != context().session.sessionUserId) return;
  // Every state hears the notification; the first one settles it.
  if (manager_.userSessionKnown) return;
  manager_.userSessionKnown = true;
  completionFlagRaised();
}

// ---- Shared sign-in steps ----------------------------------------------------------------------

void LoginState::sendLoginRequest(LoginRequest& request) {
  // The user state is raised before the request goes out because onLoginReply() drops a reply that
  // finds no sign-in in progress.
  setMyState(kUserStateAuthenticating);
  if (auth())
    auth()->login(request, LoginJob::Callback::Bind(this, &LoginState::onLoginReply), kLoginTimeoutMs);
  // By now the request has been handed to login(), so the stored password need not stay in the
  // login data. Callers must fill the request before calling this method, since the stored copies
  // are gone afterwards.
  data()->wipeSecrets();
}

// Signs in with the device id alone and marks the login data as guest. That mark matters later: if
// the server knows no account, CreateAccountState sees it, creates one without asking the player,
// and calls this method again.
void LoginState::guestDeviceLogin() {
  data()->guest = true;
  DeviceLoginGuestRequest request;
  request.deviceId = data()->deviceId;
  setMyState(kUserStateAuthenticating);
  if (auth())
    auth()->deviceLoginGuest(
        request, DeviceLoginGuestJob::Callback::Bind(this, &LoginState::onGuestLoginReply), kLoginTimeoutMs);
}

// Logs in with account and persona in one request, so the reply carries a full session and persona
// selection is skipped. The callers here pass an empty email and identify the player by persona
// name and password. The parameters may point into the login data, so the secrets are wiped only
// after the request has been sent.
void LoginState::expressLogin(const char* email, const char* password, const char* persona_name) {
  ExpressLoginRequest request;
  request.email.set(email);
  request.password.set(password);
  request.personaName.set(persona_name);
  setMyState(kUserStateAuthenticating);
  if (auth())
    auth()->expressLogin(request, FullLoginJob::Callback::Bind(this, &LoginState::onFullLoginReply),
                         kLoginTimeoutMs);
  data()->wipeSecrets();
}

// Keeps copies because the strings belong to a reply, while the terms state needs them later for
// the download and for the acceptance request. CopyText() is given each destination's size as its
// limit.
void LoginState::keepTosAddresses(const char* tos_host, const char* tos_uri, const char* privacy_uri) {
  LoginData* d = data();
  CopyText(d->tosUri, tos_uri, sizeof(d->tosUri));
  CopyText(d->privacyPolicyUri, privacy_uri, sizeof(d->privacyPolicyUri));
  CopyText(d->tosHost, tos_host, sizeof(d->tosHost));
}

// Starts the second half of a sign-in whose session has just been granted. Callers go on at once
// to the terms or to completionCheck(), and the reply raises postAuthDone later.
void LoginState::sendPostAuth() {
  ComponentManager* components = context().hub ? context().hub->getComponentManager(0) : nullptr;
  UtilComponent* util = components ? UtilComponent::find(components) : nullptr;
  // The reply belongs to the sign-in, not to this state: it is awaited
  // through the terms of service and any persona choice that follow.
  uint32_t job = util ? util->postAuth(UtilComponent::PostAuthJob::Callback::Bind(
                                           &manager_, &LoginManager::onPostAuthReply),
                                       kLoginTimeoutMs, &manager_)
                      : 0;
  if (job == 0) {
    // No Util component to finish the sign-in through: the login fails.
    uint32_t error = util ? SDK_ERR_NO_MEM : ERR_COMPONENT_NOT_FOUND;
    schedule([error](LoginManagerListener* l) { l->onLoginFailed(error); });
  }
}

// On success the reply is stored before the flag is raised, since raising it can enter the
// signed-in state immediately. On failure postAuthDone stays false, so completionCheck() cannot
// finish this sign-in.
void LoginState::onPostAuthReply(Util::PostAuthResponse* reply, uint32_t error, uint32_t) {
  if (!authenticating()) return;
  if (error != 0 || !reply) {
    uint32_t reported = error ? error : SDK_ERR_DECODE_FAILED;
    tell([reported](LoginManagerListener* l) { l->onLoginFailed(reported); });
    return;
  }
  manager_.keepPostAuth(*reply);
  manager_.postAuthDone = true;
  completionFlagRaised();
}

// Terms are shown only when the reply names both a host and a path; with one of them missing the
// sign-in goes straight to the completion check. The signed-in state is passed as the follow-up,
// but TermsOfServiceState still goes through completionCheck() for it.
void LoginState::tosOrComplete(const char* tos_host, const char* tos_uri, const char* privacy_uri) {
  if (!Empty(tos_host) && !Empty(tos_uri)) {
    keepTosAddresses(tos_host, tos_uri, privacy_uri);
    changeState(kTermsOfService, kLoggedIn);
  } else {
    completionCheck();
  }
}

void LoginState::completionCheck() {
  // Two independent results are needed here. If the session is known but post-authentication is
  // not done, loginPending is set and the method returns; when the reply arrives,
  // completionFlagRaised() calls back and the second attempt succeeds. The reverse order works the
  // same way.
  if (!manager_.userSessionKnown || !manager_.postAuthDone) {
    manager_.loginPending = true;
    return;
  }
  manager_.loginPending = false;
  changeState(kLoggedIn);
  // The connection manager is told after the signed-in state has been entered, so it already sees
  // the raised user state and the cleaned login data.
  if (ConnectionManager* connection = connectionManager()) connection->onLoginComplete();
}

// Called each time one of the two flags is raised. It does nothing unless a completion was already
// asked for, so flags that arrive while the player is still reading the terms are recorded without
// ending that step.
void LoginState::completionFlagRaised() {
  if (manager_.loginPending && manager_.userSessionKnown && manager_.postAuthDone) completionCheck();
}

// ---- Reply handlers shared by several states -----------------------------------------------------

void LoginState::onLoginReply(LoginResponse* reply, CreateAccountResponse* error_reply, uint32_t error,
                              uint32_t) {
  // A reply can arrive after the sign-in was ended, for instance by a logout. Acting on it would
  // fill a cleared session and move the machine out of its present state.
  if (!authenticating()) return;
  LoginData* d = data();
  d->lastError = static_cast<int32_t>(error);
  if (error == AUTH_ERR_PENDING) {
    // The account exists but waits for a parent's consent. Its user id comes in the error reply,
    // and ParentalEmailState needs it in the session to address its update request.
    context().session.userId = error_reply ? error_reply->userId : 0;
    changeState(kParentalEmail, kCredentials);
    return;
  }
  // Success needs both a zero error and a reply. A zero error without a reply is reported as a
  // decoding failure, so listeners never receive a failure with code 0; the other handlers follow
  // the same rule.
  if (error != 0 || !reply) {
    uint32_t reported = error ? error : SDK_ERR_DECODE_FAILED;
    tell([reported](LoginManagerListener* l) { l->onLoginFailed(reported); });
    return;
  }
  d->secondOptionAllowed = reply->secondOptionAllowed;
  reply->mPersonaDetailsList.copyInto(d->mPersonaDetailsList);
  CopyText(context().tokenRecord.token, reply->authToken.c_str(), sizeof(context().tokenRecord.token));
  context().tokenRecord.tokenType = kTokenPcLogin;
  // This login identifies the account but no persona yet, so the id is zero until
  // PersonaSelectionState stores the chosen one.
  context().tokenRecord.personaId = 0;
  context().session.userId = reply->userId;
  if (!Empty(reply->tosHost.c_str()) && !Empty(reply->tosUri.c_str())) {
    keepTosAddresses(reply->tosHost.c_str(), reply->tosUri.c_str(), reply->privacyPolicyUri.c_str());
    // Persona selection comes next with or without terms. When there are terms it becomes the
    // follow-up state, entered once they are accepted or found to be unavailable.
    changeState(kTermsOfService, kPersonaSelection);
  } else {
    changeState(kPersonaSelection);
  }
}

// Serves both express and silent login, whose replies already contain the persona. It therefore
// starts post-authentication itself and heads for the signed-in state without a persona choice.
void LoginState::onFullLoginReply(FullLoginResponse* reply, uint32_t error, uint32_t) {
  if (!authenticating()) return;
  LoginData* d = data();
  d->lastError = static_cast<int32_t>(error);
  if (error != 0 || !reply) {
    uint32_t reported = error ? error : SDK_ERR_DECODE_FAILED;
    tell([reported](LoginManagerListener* l) { l->onLoginFailed(reported); });
    return;
  }
  CopyText(context().tokenRecord.token, reply->authToken.c_str(), sizeof(context().tokenRecord.token));
  context().tokenRecord.personaId = reply->sessionInfo.persona.personaId;
  context().tokenRecord.tokenType = kTokenPcLogin;
  d->loginReplyFlag = reply->age_up;
  d->secondOptionAllowed = reply->secondOptionAllowed;
  d->junior = reply->junior;
  sendPostAuth();
  // onExtendedDataUpdated() compares user ids with this session, so a notification counts only
  // after the copy has been made. It also has to be in place before tosOrComplete(), which may
  // finish the sign-in.
  reply->sessionInfo.copyInto(context().session);
  tosOrComplete(reply->tosHost.c_str(), reply->tosUri.c_str(), reply->privacyPolicyUri.c_str());
}

void LoginState::onGuestLoginReply(ConsoleLoginResponse* reply, ConsoleCreateAccountRequest*, uint32_t error,
                                   uint32_t) {
  if (!authenticating()) return;
  LoginData* d = data();
  d->lastError = static_cast<int32_t>(error);
  if (error == 0 && reply) {
    reply->sessionInfo.copyInto(context().session);
    d->loginReplyFlag = reply->age_up;
    d->secondOptionAllowed = reply->secondOptionAllowed;
    d->junior = reply->junior;
    sendPostAuth();
    tosOrComplete(reply->tosHost.c_str(), reply->tosUri.c_str(), reply->privacyPolicyUri.c_str());
    return;
  }
  // These three errors are treated as "no usable account for this device" and lead to account
  // creation rather than to a failure. If a country is already stored the age check is skipped and
  // the route is terms, then account; otherwise the age check comes first and collects it.
  if (error == AUTH_ERR_PERSONA_NOT_FOUND || error == AUTH_ERR_INV_MASTER || error == AUTH_ERR_DEACTIVATED) {
    if (!Empty(d->country)) {
      changeState(kTermsOfService, kCreateAccount);
    } else {
      changeState(kAgeCheck);
    }
    return;
  }
  uint32_t reported = error ? error : SDK_ERR_DECODE_FAILED;
  schedule([reported](LoginManagerListener* l) { l->onLoginFailed(reported); });
}

// Shared by the credentials and signed-in states. The caller's callback travels with the job and
// is called from the reply handler; a job value of 0 means nothing was sent, and then the callback
// is not called from here.
void LoginState::sendPasswordForgot(const char* email, const LoginManager::DoneCallback& callback,
                                    uint32_t* job) {
  PasswordForgotRequest request;
  request.email.set(email);
  *job = auth() ? auth()->passwordForgot(
                      request, PasswordForgotJob::Callback::Bind(this, &LoginState::onPasswordForgotReply),
                      kLoginTimeoutMs, callback)
                : 0;
}

// Listeners hear the result first and the caller's own callback second, on success and failure
// alike.
void LoginState::onPasswordForgotReply(uint32_t error, uint32_t, const LoginManager::DoneCallback& callback) {
  tell([error](LoginManagerListener* l) { l->onPasswordForgotDone(error); });
  callback(error);
}

uint32_t LoginState::sendAccountFlags(bool flag1, bool flag2, const LoginManager::DoneCallback& callback) {
  UpdateAccountRequest request;
  request.userId = context().session.userId;
  request.optionFlag1 = flag1 ? 1 : 0;
  request.optionFlag2 = flag2 ? 1 : 0;
  // The handler does not read the flags from the reply, so the requested values travel with the
  // job and are adopted only if the server accepts them.
  AuthenticationComponent::AccountFlagsKept kept;
  kept.flag1 = flag1;
  kept.flag2 = flag2;
  kept.callback = callback;
  return auth() ? auth()->updateAccount(
                      request, UpdateAccountFlagsJob::Callback::Bind(this, &LoginState::onAccountFlagsReply),
                      kLoginTimeoutMs, kept)
                : 0;
}

void LoginState::onAccountFlagsReply(UpdateAccountResponse*, uint32_t error, uint32_t,
                                     const AuthenticationComponent::AccountFlagsKept& kept) {
  tell([error](LoginManagerListener* l) { l->onAccountFlagsUpdated(error); });
  // A refused update leaves the stored flags at their old values. They are changed before the
  // callback runs, so a callback that reads them sees the new ones.
  if (error == 0) {
    data()->accountFlag1 = kept.flag1;
    data()->accountFlag2 = kept.flag2;
  }
  kept.callback(error);
}

namespace {

// ---- Idle -----------------------------------------------------------------------------------------

class IdleState : public LoginState {
 public:
  IdleState(LoginStateMachine& m, LoginManager& lm) : LoginState(m, lm, kIdle) {}

  void startLogin() override {
    // Kept for the terms step, where Fetch() sends this text with the country when it has to ask
    // the server for the terms addresses.
    CopyText(data()->platform, "pc", sizeof(data()->platform));
    if (!connected()) return scheduleLoginError(SDK_ERR_NOT_CONNECTED);
    data()->loginKind = 1;
    changeState(kCredentials);
  }

  // Asks which accounts the device knows before any prompt is shown. The automatic login wish is
  // only stored here; CredentialsState::enter() acts on it once the account list has arrived.
  void startDeviceLogin(bool auto_login, uint64_t device_id) override {
    CopyText(data()->platform, "pc", sizeof(data()->platform));
    data()->deviceId = device_id;
    if (!connected()) return scheduleLoginError(SDK_ERR_NOT_CONNECTED);
    data()->loginKind = 3;
    data()->deviceAutoLogin = auto_login;
    ListDeviceAccountsRequest request;
    request.deviceId = device_id;
    if (auth())
      auth()->listDeviceAccounts(request,
                                 ListDeviceAccountsJob::Callback::Bind(this, &IdleState::OnDeviceAccounts),
                                 kLoginTimeoutMs);
  }

  void startSilentLogin(const LoginTokenRecord& record) override {
    if (!connected()) return scheduleLoginError(SDK_ERR_NOT_CONNECTED);
    data()->loginKind = 2;
    LoginTokenRecord& own = context().tokenRecord;
    // The caller may pass the stored token record itself, in which case copying would have the
    // same buffer as source and destination. A foreign record is copied in first, so the request
    // is always built from the stored one.
    if (&record != &own) {
      CopyText(own.token, record.token, sizeof(own.token));
      own.tokenType = record.tokenType;
      own.personaId = record.personaId;
    }
    SilentLoginRequest request;
    request.token.set(own.token);
    request.tokenType = own.tokenType;
    request.personaId = own.personaId;
    // There is no state change here: the machine stays idle while the request runs, and
    // onFullLoginReply() moves it on to the terms or the signed-in state.
    setMyState(kUserStateAuthenticating);
    if (auth())
      auth()->silentLogin(request, FullLoginJob::Callback::Bind(this, &LoginState::onFullLoginReply),
                          kLoginTimeoutMs);
  }

 private:
  void OnDeviceAccounts(ListDeviceAccountsResponse* reply, uint32_t error, uint32_t) {
    if (error == 0 && reply) reply->mUserList.copyInto(data()->mUserDetailsList);
    // Having no account on the device is not a failure: the player is simply asked for
    // credentials. With a list, the credentials state is entered too, after the list has been
    // stored for it.
    if ((error == 0 && reply) || error == AUTH_ERR_NO_ACCOUNT) {
      changeState(kCredentials);
      return;
    }
    uint32_t reported = error ? error : SDK_ERR_DECODE_FAILED;
    tell([reported](LoginManagerListener* l) { l->onLoginFailed(reported); });
  }
};

// ---- Credentials ----------------------------------------------------------------------------------

class CredentialsState : public LoginState {
 public:
  CredentialsState(LoginStateMachine& m, LoginManager& lm) : LoginState(m, lm, kCredentials) {}

  void enter() override {
    LoginData* d = data();
    LoginState* previous = machine_.previousState();
    // Automatic login needs a device login, the caller's consent and exactly one known account.
    // With two accounts there is no clear choice, so the player is asked. Coming back from persona
    // selection also leads to the prompt, since signing in again at once would return the player
    // to where they came from.
    if ((!previous || previous->id() != kPersonaSelection) && d->loginKind == 3 && d->deviceAutoLogin &&
        d->mUserDetailsList.size() == 1) {
      manager_.loginDeviceAccount(d->mUserDetailsList.at(0)->email.c_str());
      return;
    }
    retry();
  }
  void retry() override {
    schedule([](LoginManagerListener* l) { l->onCredentialsRequired(); });
  }
  void login(const char* email, const char* password, const char* token, int32_t token_type) override {
    LoginData* d = data();
    // Clears the persona name of an earlier attempt, because this login goes by email.
    d->personaName[0] = '\0';
    CopyText(d->email, email, sizeof(d->email));
    CopyText(d->password, password, sizeof(d->password));
    // A null token leaves the stored one as it is, and the request below sends whatever is stored.
    // Pass an empty string to send none.
    if (token) CopyText(d->token, token, sizeof(d->token));
    d->loginTokenType = token_type;
    LoginRequest request;
    request.email.set(d->email);
    request.password.set(d->password);
    request.deviceId = d->deviceId;
    request.loginToken.set(d->token);
    request.tokenType = token_type;
    sendLoginRequest(request);
  }
  void loginByPersonaName(const char* persona_name, const char* password) override {
    LoginData* d = data();
    CopyText(d->personaName, persona_name, sizeof(d->personaName));
    CopyText(d->password, password, sizeof(d->password));
    expressLogin("", d->password, d->personaName);
  }
  void loginDeviceAccount(const char* email) override {
    LoginData* d = data();
    CopyText(d->email, email, sizeof(d->email));
    LoginRequest request;
    request.email.set(d->email);
    request.deviceId = d->deviceId;
    sendLoginRequest(request);
  }
  void loginAsGuest() override { guestDeviceLogin(); }
  uint32_t passwordForgot(const char* email, const LoginManager::DoneCallback& callback) override {
    uint32_t job = 0;
    sendPasswordForgot(email, callback, &job);
    return job;
  }
  // Account creation does not start with the account form. The age check runs first, because its
  // country and birth date decide the terms and go into the account request.
  void startCreateAccount() override { changeState(kAgeCheck); }
};

// ---- ParentalEmail ----------------------------------------------------------------------------------

class ParentalEmailState : public LoginState {
 public:
  ParentalEmailState(LoginStateMachine& m, LoginManager& lm) : LoginState(m, lm, kParentalEmail) {}
  void enter() override { retry(); }
  void retry() override {
    tell([](LoginManagerListener* l) { l->onParentalEmailRequired(); });
  }
  // Uses the user id that onLoginReply() took from the pending error reply; there is no full
  // session at this point.
  void updateParentalEmail(const char* parental_email) override {
    UpdateAccountRequest request;
    request.userId = context().session.userId;
    request.parentalEmail.set(parental_email);
    if (auth())
      auth()->updateParentalEmail(
          request, ErrorOnlyRpcJob::Callback::Bind(this, &ParentalEmailState::OnUpdated), kLoginTimeoutMs);
  }
  void goBack() override { disconnect(0); }

 private:
  void OnUpdated(uint32_t error, uint32_t) {
    if (error != 0) {
      tell([error](LoginManagerListener* l) { l->onAccountRequestFailed(error); });
      return;
    }
    // Sending the address does not complete the sign-in, as the account still waits for consent.
    // The connection is closed with the pending code so the game can tell this apart from the
    // plain disconnect in goBack().
    disconnect(AUTH_ERR_PENDING);
  }
};

// ---- AgeCheck ---------------------------------------------------------------------------------------

class AgeCheckState : public LoginState {
 public:
  AgeCheckState(LoginStateMachine& m, LoginManager& lm) : LoginState(m, lm, kAgeCheck) {}
  void enter() override { retry(); }
  void retry() override {
    schedule([](LoginManagerListener* l) { l->onAgeCheckRequired(); });
  }
  // The player is already on the account creation route here, so a second request to start it has
  // no effect.
  void startCreateAccount() override {}
  void checkAge(const char* country, int32_t day, int32_t month, int32_t year) override {
    LoginData* d = data();
    // Country and birth date are kept beyond this request: the terms step uses the country, and
    // CreateAccountState copies all four values into the account request. A stored country also
    // lets a later guest login skip this state.
    CopyText(d->country, country, sizeof(d->country));
    d->birthDay = day;
    d->birthMonth = month;
    d->birthYear = year;
    CheckAgeReqRequest request;
    request.country.set(d->country);
    request.birthDay = day;
    request.birthMonth = month;
    request.birthYear = year;
    if (auth())
      auth()->checkAgeReq(request, CheckAgeJob::Callback::Bind(this, &AgeCheckState::OnChecked),
                          kLoginTimeoutMs);
  }
  void goBack() override { changeState(kCredentials); }

 private:
  void OnChecked(CheckAgeReqResponse* reply, FieldValidateErrorList*, uint32_t error, uint32_t) {
    if (error != 0 || !reply) {
      uint32_t reported = error ? error : SDK_ERR_DECODE_FAILED;
      tell([reported](LoginManagerListener* l) { l->onAccountRequestFailed(reported); });
      return;
    }
    data()->secondOptionAllowed = reply->secondOptionAllowed != 0;
    data()->ageCheckFlag = reply->pending;
    data()->junior = reply->junior;
    // A zero error with a reply lets the player go on. The terms come before the account form
    // because the account request carries the address of the accepted terms.
    changeState(kTermsOfService, kCreateAccount);
  }
};

// ---- TermsOfService ---------------------------------------------------------------------------------

class TermsOfServiceState : public LoginState, public Idler {
 public:
  TermsOfServiceState(LoginStateMachine& m, LoginManager& lm) : LoginState(m, lm, kTermsOfService) {}
  // The machine destroys its states without calling exit(), so a download still running has to be
  // ended here as well.
  ~TermsOfServiceState() override { EndDownload(); }

  // Starts again from the first document. OnTosInfo() also calls this directly after storing fresh
  // addresses, without a state change.
  void enter() override {
    second_document_ = false;
    Fetch(data()->tosUri);
  }
  void exit() override {
    EndDownload();
    LoginState::exit();
  }
  void retry() override {
    // The scheduled call carries pointers to texts owned by the login data, not copies. They must
    // stay allocated until the call has run or been removed by exit().
    const char* tos = data()->tosText;
    const char* privacy = data()->privacyText;
    schedule([tos, privacy](LoginManagerListener* l) { l->onTermsOfServiceRequired(tos, privacy); });
  }
  void acceptTermsOfService() override {
    AcceptTosRequest request;
    request.tosUri.set(data()->tosUri);
    if (auth())
      auth()->acceptTos(request, ErrorOnlyRpcJob::Callback::Bind(this, &TermsOfServiceState::OnAccepted),
                        kLoginTimeoutMs);
  }
  void declineTermsOfService() override { disconnect(0); }
  void goBack() override { disconnect(0); }

  // One pass of the download: it receives what has arrived, and at the end of the document joins
  // the chunks into one string. Each early return either waits for the next pass or goes through
  // Failure(), which releases the partial download.
  void idle(uint32_t, uint32_t) override {
    if (!http_) return;
    ProtoHttpUpdate(http_);
    int32_t done = ProtoHttpStatus(http_, VormCode("done"), nullptr, 0);
    // A negative status means the transfer has failed; zero or more lets the loop below read
    // whatever is available.
    if (done < 0) return Failure();
    for (;;) {
      // The first test covers an empty list, so tail_ is not followed while null. A new chunk is
      // added only when the last is full: with chunks of 1000 bytes, a 2500-byte document fills
      // two and leaves 500 bytes in a third.
      if (chunks_ == nullptr || tail_->fill == kTosChunkBytes) {
        Chunk* chunk = static_cast<Chunk*>(GroupAlloc(kGroupLongLived, sizeof(Chunk)));
        if (!chunk) return Failure();
        chunk->next = nullptr;
        chunk->fill = 0;
        if (tail_) {
          tail_->next = chunk;
        } else {
          chunks_ = chunk;
        }
        tail_ = chunk;
      }
      int32_t got = ProtoHttpRecv(http_, tail_->bytes + tail_->fill, 1,
                                  static_cast<int32_t>(kTosChunkBytes - tail_->fill));
      if (got > 0) {
        tail_->fill += static_cast<uint32_t>(got);
        // Checked after each read, so an oversized document stops soon after it crosses the limit
        // instead of being collected whole.
        total_ += static_cast<uint32_t>(got);
        // The document must fit the game's terms-of-service area.
        if (total_ > kMaxTosDocumentBytes) return Failure();
        continue;
      }
      // The result decides what follows: -1 marks the end of the document and leaves the loop, -2
      // and other values below it fail, while 0 and -3 mean nothing to read yet and wait for the
      // next pass.
      if (got == -1) break;
      if (got < -1 && got != -3) return Failure();
      return;  // more at the next pass
    }
    int32_t code = ProtoHttpStatus(http_, VormCode("code"), nullptr, 0);
    // An error page is no document.
    if (code < 200 || code > 299) return Failure();
    // One byte more than the total leaves room for the terminator. The allocation comes before the
    // connection and chunks are released, so a failure here can still leave all clean-up to
    // EndDownload().
    char* text = static_cast<char*>(GroupAlloc(kGroupLongLived, total_ + 1));
    if (!text) return Failure();
    ProtoHttpDestroy(http_);
    http_ = nullptr;
    uint32_t at = 0;
    while (chunks_) {
      Chunk* chunk = chunks_;
      // The list head moves on before the chunk is freed, since its next pointer cannot be read
      // afterwards. A last chunk with a fill of 0 copies nothing and is just freed.
      chunks_ = chunk->next;
      std::memcpy(text + at, chunk->bytes, chunk->fill);
      at += chunk->fill;
      GroupFree(kGroupLongLived, chunk);
    }
    tail_ = nullptr;
    text[at] = '\0';
    // The idler is removed before a second Fetch(), which registers it again through its idling_
    // check.
    StopIdling();
    LoginData* d = data();
    if (second_document_) {
      // A text from an earlier visit to this state is released before it is replaced; LoginData
      // holds one text of each kind.
      GroupFree(kGroupLongLived, d->privacyText);
      d->privacyText = text;
      second_document_ = false;
    } else {
      GroupFree(kGroupLongLived, d->tosText);
      d->tosText = text;
      if (!Empty(d->privacyPolicyUri)) {
        // Set before Fetch() so the next completed download is stored as the privacy text.
        second_document_ = true;
        Fetch(d->privacyPolicyUri);
      }
    }
    // The player is prompted when no second download was started. If one was, the flag is still
    // set and the prompt comes after that document, or from Fetch() itself.
    if (!second_document_) retry();
  }

 private:
  struct Chunk {
    Chunk* next;
    uint32_t fill;
    char bytes[kTosChunkBytes];
  };

  // Begins the download of one document, or first asks the server where the documents are. Its
  // outcome is a running transfer, an information request, an immediate prompt, or Failure().
  void Fetch(const char* path) {
    LoginData* d = data();
    // With no address known, which is usual on the account creation route, the server is asked by
    // country and platform. OnTosInfo() then stores the addresses and starts over, and it refuses
    // an answer with an empty host or path, so this cannot repeat endlessly.
    if (Empty(path) || Empty(d->tosHost)) {
      GetTosInfoRequest request;
      request.country.set(d->country);
      request.platform.set(d->platform);
      if (!auth() ||
          auth()->getTosInfo(request, GetTosInfoJob::Callback::Bind(this, &TermsOfServiceState::OnTosInfo),
                             kLoginTimeoutMs) == 0)
        Failure();
      return;
    }
    // A path or host of a single character is not treated as an address: no transfer starts and
    // the player is prompted with the texts held so far. Empty ones were handled above, so reading
    // index 1 stays within the string.
    if (path[1] == '\0' || d->tosHost[1] == '\0') return retry();
    char address[sizeof(d->tosHost) + sizeof(d->tosUri)];
    if (FormatText(address, sizeof(address), "%s%s", d->tosHost, path) == 0) return Failure();
    // The size limit applies to each document separately, so the count restarts for the second
    // one.
    total_ = 0;
    // The push and pop enclose only the creation call, so the module is created with the
    // long-lived group's allocator and other code keeps its own.
    VormMemGroupPush(kNetworkMemoryGroup, GetGroupAllocator(kGroupLongLived));
    http_ = ProtoHttpCreate(static_cast<int32_t>(kTosChunkBytes));
    VormMemGroupPop();
    if (!http_) return Failure();
    if (context().hub && context().hub->getInitParameters().textTosContentType)
      ProtoHttpControl(http_, VormCode("apnd"), 0, 0, const_cast<char*>("Content-Type: text/plain\r\n"));
    // http_ is already set when this fails; Failure() destroys it through EndDownload().
    if (ProtoHttpGet(http_, address, 0) < 0) return Failure();
    // The flag prevents a second registration with the hub. From here on idle() drives the
    // transfer.
    if (context().hub && !idling_) {
      context().hub->addIdler(this);
      idling_ = true;
    }
  }

  void OnTosInfo(GetTosInfoResponse* reply, uint32_t error, uint32_t) {
    if (error != 0 || !reply) return Failure();
    data()->tosValue1 = static_cast<uint8_t>(reply->email_consent);
    data()->tosValue2 = static_cast<uint8_t>(reply->privacy_consent);
    if (!Empty(reply->tosUri.c_str()) && !Empty(reply->tosHost.c_str())) {
      keepTosAddresses(reply->tosHost.c_str(), reply->tosUri.c_str(), reply->privacyPolicyUri.c_str());
      enter();
    } else {
      Failure();
    }
  }

  void OnAccepted(uint32_t error, uint32_t) {
    if (error != 0) {
      // Not accepted: the player is told and may try again or decline.
      tell([error](LoginManagerListener* l) { l->onLoginFailed(error); });
      return;
    }
    Proceed();
  }

  // Leaves the terms step, whether accepted or skipped. The texts are freed first because no later
  // state shows them, and without a follow-up state the machine returns to idle.
  void Proceed() {
    data()->freeDocuments();
    LoginState* after = next();
    if (after && after->id() == kLoggedIn) {
      // A full login still waits for its post-authentication and session.
      completionCheck();
      return;
    }
    machine_.changeState(after ? after : machine_.state(kIdle), nullptr, nullptr);
  }

  void StopIdling() {
    if (idling_ && context().hub) context().hub->removeIdler(this);
    idling_ = false;
  }

  // Can be called at any time and more than once: each resource is checked or cleared, so exit(),
  // the destructor and Failure() may follow one another without releasing anything twice.
  void EndDownload() {
    StopIdling();
    if (http_) ProtoHttpDestroy(http_);
    http_ = nullptr;
    while (chunks_) {
      Chunk* chunk = chunks_;
      chunks_ = chunk->next;
      GroupFree(kGroupLongLived, chunk);
    }
    tail_ = nullptr;
    total_ = 0;
  }

  // What a failed download means depends on the follow-up state. An existing account goes on
  // through Proceed() without the prompt, whereas account creation needs accepted terms, so the
  // machine stays here and reports that they are unavailable.
  void Failure() {
    EndDownload();
    LoginState* after = next();
    if (!after || after->id() != kCreateAccount) return Proceed();
    scheduleLoginError(SDK_ERR_TOS_UNAVAILABLE);
  }

  ProtoHttpRef* http_ = nullptr;
  // Singly linked list in order of arrival. chunks_ is its head and tail_ the chunk being filled;
  // both are null when no data is held.
  Chunk* chunks_ = nullptr;
  Chunk* tail_ = nullptr;
  uint32_t total_ = 0;
  // Tells idle() which text a finished download belongs to: the terms while false, the privacy
  // policy while true.
  bool second_document_ = false;
  bool idling_ = false;
};

// ---- CreateAccount ----------------------------------------------------------------------------------

class CreateAccountState : public LoginState {
 public:
  CreateAccountState(LoginStateMachine& m, LoginManager& lm) : LoginState(m, lm, kCreateAccount) {}

  void enter() override {
    // A guest has nothing to type in, so the account is created at once from the stored country
    // and a fixed language. Everyone else gets the form through retry().
    if (!data()->guest) return retry();
    CreateAccountParameters parameters;
    parameters.country.set(data()->country);
    parameters.language.set("en");
    createAccount(parameters);
  }
  void retry() override {
    // Listeners receive the kept parameters themselves rather than a copy, so after a failed
    // attempt the earlier entries, except the password, are still there.
    CreateAccountParameters* parameters = &data()->consoleAccount.createAccountParameters;
    schedule([parameters](LoginManagerListener* l) { l->onCreateAccountRequired(parameters); });
  }
  void createAccount(const CreateAccountParameters& parameters) override {
    LoginData* d = data();
    CopyText(d->email, parameters.email.c_str(), sizeof(d->email));
    CopyText(d->personaName, parameters.personaName.c_str(), sizeof(d->personaName));
    CopyText(d->password, parameters.password.c_str(), sizeof(d->password));
    CreateAccountParameters& copy = d->consoleAccount.createAccountParameters;
    // A listener may hand back the very object it got from retry(), and then there is nothing to
    // copy. The fields set below overwrite the caller's values, so the account uses the country
    // and birth date given to the age check.
    if (&parameters != &copy) parameters.copyInto(copy);
    copy.acceptedTos.set(d->tosUri);
    copy.country.set(d->country);
    copy.birthDay = d->birthDay;
    copy.birthMonth = d->birthMonth;
    copy.birthYear = d->birthYear;
    // The age check or login reply decides whether this option may be offered; if not, a value set
    // by the caller is cleared before sending.
    if (!d->secondOptionAllowed) copy.optionFlag2 = 0;
    copy.guest = d->guest;
    copy.deviceId = d->deviceId;
    if (auth())
      auth()->createAccount(copy, CreateAccountJob::Callback::Bind(this, &CreateAccountState::OnCreated),
                            kLoginTimeoutMs);
    // The request has been encoded; the kept parameters need no password.
    copy.password.set("");
  }
  void goBack() override { changeState(kCredentials); }

 private:
  // Stores the outcome and picks the login that fits the new account. It checks for a connection
  // rather than for a sign-in in progress, because the user state may not have been raised yet on
  // this route.
  void OnCreated(CreateAccountResponse* reply, FieldValidateErrorList* errors, uint32_t error, uint32_t) {
    if (!connected()) return;
    LoginData* d = data();
    if (reply && !Empty(reply->personaName.c_str()))
      CopyText(d->personaName, reply->personaName.c_str(), sizeof(d->personaName));
    if (error == AUTH_ERR_PENDING) return disconnect(AUTH_ERR_PENDING);
    if (error != 0 || !reply) {
      uint32_t reported = error ? error : SDK_ERR_DECODE_FAILED;
      d->wipeSecrets();
      tell([reported, errors](LoginManagerListener* l) { l->onCreateAccountFailed(reported, errors); });
      return;
    }
    context().session.userId = reply->userId;
    // From here the sign-in is under way, and the handlers of the following requests test for that
    // state.
    setMyState(kUserStateAuthenticating);
    if (d->guest) {
      d->wipeSecrets();
      guestDeviceLogin();
    } else if (!Empty(d->email)) {
      d->wipeSecrets();
      changeState(kPersonaSelection);
    } else {
      // An account without an email signs in by persona name and needs the stored password once
      // more. Unlike the other branches, the secrets are therefore not wiped first; expressLogin()
      // does it after sending.
      expressLogin("", d->password, d->personaName);
    }
  }
};

// ---- PersonaSelection -------------------------------------------------------------------------------

class PersonaSelectionState : public LoginState {
 public:
  PersonaSelectionState(LoginStateMachine& m, LoginManager& lm) : LoginState(m, lm, kPersonaSelection) {}

  void enter() override { retry(); }
  void retry() override {
    // Points at the live list, so an entry added or removed before the call runs is already
    // visible to the listener.
    TdfStructVector<PersonaDetails>* personas = &data()->mPersonaDetailsList;
    schedule([personas](LoginManagerListener* l) { l->onSelectPersona(personas); });
  }
  void loginPersona(const char* persona_name) override {
    LoginPersonaRequest request;
    request.personaName.set(persona_name);
    if (auth())
      auth()->loginPersona(request, LoginPersonaJob::Callback::Bind(this, &PersonaSelectionState::OnLoggedIn),
                           kLoginTimeoutMs);
  }
  void createPersona(const char* persona_name) override {
    CreatePersonaRequest request;
    request.personaName.set(persona_name);
    if (auth())
      auth()->createPersona(request,
                            CreatePersonaJob::Callback::Bind(this, &PersonaSelectionState::OnCreated),
                            kLoginTimeoutMs);
  }
  void disablePersona(const char* persona_name) override {
    TdfStructVector<PersonaDetails>& list = data()->mPersonaDetailsList;
    const PersonaDetails* found = nullptr;
    // The server wants an id, so the display name is looked up in the stored list. The loop does
    // not stop at a match: if several entries match, the last one is used.
    for (uint32_t i = 0; i < list.size(); ++i)
      if (CompareText(list.at(i)->displayName.c_str(), persona_name) == 0) found = list.at(i);
    if (!found) {
      schedule([](LoginManagerListener* l) { l->onDisablePersonaFailed(AUTH_ERR_PERSONA_NOT_FOUND); });
      return;
    }
    PersonaRequest request;
    request.personaId = found->personaId;
    if (auth())
      auth()->disablePersona(request,
                             DisablePersonaJob::Callback::Bind(this, &PersonaSelectionState::OnDisabled),
                             kLoginTimeoutMs, found->personaId);
  }
  // Nothing is sent when there is no authentication component, and the returned job is then 0.
  uint32_t updateAccountFlags(bool flag1, bool flag2, const LoginManager::DoneCallback& callback) override {
    return sendAccountFlags(flag1, flag2, callback);
  }
  void loginAsGuest() override { guestDeviceLogin(); }
  // The account is already authenticated at this point, so going back means a logout and a return
  // to idle, not just a change to the credentials state.
  void goBack() override { logout(); }

 private:
  void OnLoggedIn(SessionInfo* reply, uint32_t error, uint32_t) {
    if (!authenticating()) return;
    if (error != 0 || !reply) {
      uint32_t reported = error ? error : SDK_ERR_DECODE_FAILED;
      tell([reported](LoginManagerListener* l) { l->onLoginPersonaFailed(reported); });
      return;
    }
    context().tokenRecord.personaId = reply->persona.personaId;
    // The session is replaced by the one that belongs to the chosen persona. Any terms were
    // handled before this state, so the handler goes straight to post-authentication and the
    // completion check.
    reply->copyInto(context().session);
    sendPostAuth();
    completionCheck();
  }
  void OnCreated(PersonaDetails* reply, FieldValidateErrorList*, uint32_t error, uint32_t) {
    if (!authenticating()) return;
    if (error != 0 || !reply) {
      uint32_t reported = error ? error : SDK_ERR_DECODE_FAILED;
      tell([reported](LoginManagerListener* l) { l->onCreatePersonaFailed(reported); });
      return;
    }
    // Creating a persona does not log it in. It joins the stored list and the player is asked to
    // choose again.
    if (PersonaDetails* added = data()->mPersonaDetailsList.pull_back()) reply->copyInto(*added);
    retry();
  }
  // The reply holds no persona, so the id travels with the job. Using the id instead of a list
  // position keeps this right if the list has changed since the request was sent.
  void OnDisabled(uint32_t error, uint32_t, const int64_t& persona_id) {
    if (!authenticating()) return;
    if (error != 0) {
      tell([error](LoginManagerListener* l) { l->onDisablePersonaFailed(error); });
      return;
    }
    TdfStructVector<PersonaDetails>& list = data()->mPersonaDetailsList;
    // Rebuild the list without the first persona of that id.
    TdfStructVector<PersonaDetails> kept(kGroupLongLived);
    bool removed = false;
    for (uint32_t i = 0; i < list.size(); ++i) {
      if (!removed && list.at(i)->personaId == persona_id) {
        removed = true;
        continue;
      }
      if (PersonaDetails* copy = kept.pull_back()) list.at(i)->copyInto(*copy);
    }
    // The kept entries are deep in a temporary list until this point; the stored one is replaced
    // in a single step after the loop has finished reading it.
    kept.copyInto(list);
    retry();
  }
};

// ---- LoggedIn ---------------------------------------------------------------------------------------

class LoggedInState : public LoginState {
 public:
  LoggedInState(LoginStateMachine& m, LoginManager& lm) : LoginState(m, lm, kLoggedIn) {}

  // Raises the user state and clears what only the sign-in needed. With the addresses emptied, a
  // later terms step that brings none of its own asks the server again instead of using old ones.
  void enter() override {
    setMyState(kUserStateLoggedIn);
    LoginData* d = data();
    d->freeDocuments();
    d->tosUri[0] = '\0';
    d->privacyPolicyUri[0] = '\0';
    d->tosHost[0] = '\0';
    d->wipeSecrets();
  }
  uint32_t passwordForgot(const char* email, const LoginManager::DoneCallback& callback) override {
    uint32_t job = 0;
    sendPasswordForgot(email, callback, &job);
    return job;
  }
  uint32_t updateAccountFlags(bool flag1, bool flag2, const LoginManager::DoneCallback& callback) override {
    return sendAccountFlags(flag1, flag2, callback);
  }
  uint32_t updateAccount(const char* email, const char* password, const char* extra_text,
                         const LoginManager::DoneCallback& callback) override {
    UpdateAccountRequest request;
    request.userId = context().session.userId;
    request.email.set(email);
    request.password.set(password);
    // The field is left unset when the caller gives no text, so the request can be told apart from
    // one with an empty value.
    if (extra_text) request.current_password.set(extra_text);
    return auth() ? auth()->updateAccount(
                        request, UpdateAccountJob::Callback::Bind(this, &LoggedInState::OnAccountUpdated),
                        kLoginTimeoutMs, callback)
                  : 0;
  }
  uint32_t getAccount(const LoginManager::AccountCallback& callback) override {
    return auth() ? auth()->getAccount(GetAccountJob::Callback::Bind(this, &LoggedInState::OnAccount),
                                       kLoginTimeoutMs, callback)
                  : 0;
  }
  void updateParentalEmail(const char* parental_email) override {
    UpdateAccountRequest request;
    request.userId = context().session.userId;
    request.parentalEmail.set(parental_email);
    if (auth())
      auth()->updateParentalEmail(
          request, ErrorOnlyRpcJob::Callback::Bind(this, &LoggedInState::OnParentalEmail), kLoginTimeoutMs);
  }
  // Drops the persona but keeps the account signed in. The user state is lowered first, because
  // the handlers of both following requests go on only while authenticating.
  void logoutPersona() override {
    setMyState(kUserStateAuthenticating);
    if (auth())
      auth()->logoutPersona(ErrorOnlyRpcJob::Callback::Bind(this, &LoggedInState::OnLoggedOutPersona),
                            kLoginTimeoutMs);
  }
  uint32_t setUserOptions(const Util::UserOptions& options,
                          const LoginManager::DoneCallback& callback) override {
    ComponentManager* components = context().hub ? context().hub->getComponentManager(0) : nullptr;
    if (!components || !UtilComponent::find(components)) return 0;
    // The job keeps the sent value so the reply can make it the kept one.
    auto* job = NewJob<KeptRpcJob<UserOptionsKept>>(
        UtilComponent::COMPONENT_ID, kSetUserOptions,
        KeptRpcJob<UserOptionsKept>::Callback::Bind(this, &LoggedInState::OnUserOptions),
        UserOptionsKept{options.mTelemetryOption, callback});
    if (!job) return 0;
    Util::UserOptions request;
    options.copyInto(request);
    return components->sendRequest(nullptr, UtilComponent::COMPONENT_ID, kSetUserOptions, &request, job, 0,
                                   kLoginTimeoutMs);
  }

 private:
  // Used both to create the job and to send the request, so the two cannot differ.
  static constexpr uint16_t kSetUserOptions = 26;
  struct UserOptionsKept {
    int32_t telemetry_option;
    LoginManager::DoneCallback callback;
  };

  void OnAccountUpdated(UpdateAccountResponse* reply, uint32_t error, uint32_t,
                        const LoginManager::DoneCallback& callback) {
    if (error == 0 && reply) {
      // Changing the account yields a new token, which replaces the stored one so that a later
      // silent login does not use the old one.
      CopyText(context().tokenRecord.token, reply->authToken.c_str(), sizeof(context().tokenRecord.token));
      context().tokenRecord.tokenType = kTokenPcLogin;
    }
    tell([error](LoginManagerListener* l) { l->onAccountUpdated(error); });
    callback(error);
  }
  void OnAccount(AccountInfo* reply, uint32_t error, uint32_t job,
                 const LoginManager::AccountCallback& callback) {
    // On failure the callback gets both flags as false and the stored flags keep their values, so
    // a caller must look at the error before using them.
    if (error != 0 || !reply) return callback(error ? error : SDK_ERR_DECODE_FAILED, job, false, false);
    bool flag1 = reply->accountFlag1 == 1;
    bool flag2 = reply->accountFlag2 == 1;
    data()->accountFlag1 = flag1;
    data()->accountFlag2 = flag2;
    callback(0, job, flag1, flag2);
  }
  void OnParentalEmail(uint32_t error, uint32_t) {
    if (error != 0) tell([error](LoginManagerListener* l) { l->onAccountRequestFailed(error); });
  }
  // The error is ignored on purpose of the flow: the persona list is requested either way, and its
  // own reply decides whether the player reaches persona selection.
  void OnLoggedOutPersona(uint32_t, uint32_t) {
    if (!authenticating() || !auth()) return;
    auth()->listPersonas(ListPersonasJob::Callback::Bind(this, &LoggedInState::OnPersonas), kLoginTimeoutMs);
  }
  void OnPersonas(ListPersonasResponse* reply, uint32_t error, uint32_t) {
    if (!authenticating()) return;
    if (error != 0 || !reply) {
      // Without the list there is nothing to choose from: the player is told
      // and stays signed out of the persona.
      uint32_t reported = error ? error : SDK_ERR_DECODE_FAILED;
      tell([reported](LoginManagerListener* l) { l->onLoginFailed(reported); });
      return;
    }
    reply->mList.copyInto(data()->mPersonaDetailsList);
    changeState(kPersonaSelection);
  }
  void OnUserOptions(uint32_t error, uint32_t, const UserOptionsKept& kept) {
    // The new value becomes the manager's own only after the server has accepted it; the callback
    // then runs with either result.
    if (error == 0) {
      Util::UserOptions options;
      options.mTelemetryOption = kept.telemetry_option;
      manager_.keepUserOptions(options);
    }
    kept.callback(error);
  }
};

}  // namespace

// ---- The machine ------------------------------------------------------------------------------------

LoginStateMachine::LoginStateMachine(LoginManager& manager) {
  states_[LoginState::kIdle] = GroupNew<IdleState>(kGroupLongLived, *this, manager);
  states_[LoginState::kCredentials] = GroupNew<CredentialsState>(kGroupLongLived, *this, manager);
  states_[LoginState::kParentalEmail] = GroupNew<ParentalEmailState>(kGroupLongLived, *this, manager);
  states_[LoginState::kAgeCheck] = GroupNew<AgeCheckState>(kGroupLongLived, *this, manager);
  states_[LoginState::kTermsOfService] = GroupNew<TermsOfServiceState>(kGroupLongLived, *this, manager);
  states_[LoginState::kCreateAccount] = GroupNew<CreateAccountState>(kGroupLongLived, *this, manager);
  states_[LoginState::kPersonaSelection] = GroupNew<PersonaSelectionState>(kGroupLongLived, *this, manager);
  states_[LoginState::kLoggedIn] = GroupNew<LoggedInState>(kGroupLongLived, *this, manager);
  if (valid()) changeState(states_[LoginState::kIdle], nullptr, nullptr);
}

LoginStateMachine::~LoginStateMachine() {
  for (LoginState*& state : states_) {
    GroupDelete(kGroupLongLived, state);
    state = nullptr;
  }
}

bool LoginStateMachine::valid() const {
  for (LoginState* state : states_)
    if (!state) return false;
  return true;
}

// The order matters: the old state is left while still current, and previous_, current_ and the
// follow-up are set before enter() runs. CredentialsState::enter() reads the previous state, and
// the terms state may fail inside enter(), read next() and change state again. Since enter() is
// the last step, such a nested change is not overwritten on return.
void LoginStateMachine::changeState(LoginState* state, LoginState* next, const void* second) {
  if (!state) return;
  if (current_) current_->exit();
  previous_ = current_;
  current_ = state;
  state->setTransition(next, second);
  state->enter();
}

}  // namespace Vexil
