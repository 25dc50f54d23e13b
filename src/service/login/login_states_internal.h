// The login state machine behind a LoginManager: one object per state, the
// current and the previous state. Every operation of the manager goes to the
// current state; an operation a state does not offer is refused (reported as
// SDK_ERR_INVALID_LOGIN_ACTION at the next idle pass). A state's exit removes
// the jobs it sent, so a reply to a command from a state that has been left
// is never handled.
#ifndef ZANVIL_SERVICE_LOGIN_LOGIN_STATES_INTERNAL_H_
#define ZANVIL_SERVICE_LOGIN_LOGIN_STATES_INTERNAL_H_

#include <cstdint>

#include "net/http/proto_http.h"
#include "service/hub/user_manager.h"
#include "service/login/login_manager.h"

namespace Vexil {

class LoginStateMachine;

// Base of the states. The operations below refuse unless a state overrides them, so a state lists
// just what it accepts; logout, cancelLogin and goBack have defaults of their own.
class LoginState : public UserManagerListener {
 public:
  enum Id {
    kIdle,
    kCredentials,
    kParentalEmail,
    kAgeCheck,
    kTermsOfService,
    kCreateAccount,
    kPersonaSelection,
    kLoggedIn,
    // One past the last state. It sizes LoginStateMachine::states_ and is the default next of
    // changeState, where it can name no real state, so a new state goes above it.
    kCount
  };

  LoginState(LoginStateMachine& machine, LoginManager& manager, Id id);
  ~LoginState() override;
  LoginState(const LoginState&) = delete;
  LoginState& operator=(const LoginState&) = delete;

  Id id() const { return id_; }
  static const char* Name(Id id);
  virtual void enter() {}
  virtual void exit();
  // Keeps the bare pointers and copies nothing, so what they point to has to live until the state
  // has used it.
  void setTransition(LoginState* next, const void* second) {
    next_ = next;
    second_ = second;
  }
  LoginState* next() const { return next_; }

  // The manager's operations; the defaults refuse.
  virtual void startLogin() { refuse(); }
  virtual void startDeviceLogin(bool, uint64_t) { refuse(); }
  virtual void startSilentLogin(const LoginTokenRecord&) { refuse(); }
  virtual void login(const char*, const char*, const char*, int32_t) { refuse(); }
  virtual void loginPersona(const char*) { refuse(); }
  virtual void loginByPersonaName(const char*, const char*) { refuse(); }
  virtual void loginDeviceAccount(const char*) { refuse(); }
  virtual void loginAsGuest() { refuse(); }
  virtual void logout();
  // Goes through the virtual logout(), so a state that overrides logout() changes what cancelling
  // does as well, unless it overrides both.
  virtual void cancelLogin() { logout(); }
  virtual uint32_t passwordForgot(const char*, const LoginManager::DoneCallback&) { return refuse(); }
  virtual void retry() { refuse(); }
  // The default does nothing instead of refusing, so going back from a state with no step behind
  // it reports no error.
  virtual void goBack() {}
  virtual void startCreateAccount() { refuse(); }
  virtual void checkAge(const char*, int32_t, int32_t, int32_t) { refuse(); }
  virtual uint32_t getAccount(const LoginManager::AccountCallback&) { return refuse(); }
  virtual void acceptTermsOfService() { refuse(); }
  virtual void declineTermsOfService() { refuse(); }
  virtual void createAccount(const Authentication::CreateAccountParameters&) { refuse(); }
  virtual void updateParentalEmail(const char*) { refuse(); }
  virtual void createPersona(const char*) { refuse(); }
  virtual void logoutPersona() { refuse(); }
  virtual void disablePersona(const char*) { refuse(); }
  virtual uint32_t updateAccountFlags(bool, bool, const LoginManager::DoneCallback&) { return refuse(); }
  virtual uint32_t updateAccount(const char*, const char*, const char*, const LoginManager::DoneCallback&) {
    return refuse();
  }
  virtual uint32_t setUserOptions(const Util::UserOptions&, const LoginManager::DoneCallback&) {
    return refuse();
  }
  // Returns a value so that operations with a uint32_t result can pass it straight on, as
  // passwordForgot and getAccount do.
  uint32_t refuse();
  // No state offers the reserved operations.
  void reservedOperation() { refuse(); }

  // Sign-in and connection loss.
  void reset();

  // UserManagerListener: the user-session notification.
  void onExtendedDataUpdated(int64_t user_id) override;
  void onUserAdded(User*) override {}
  void onUserUpdated(User*) override {}
  void onUserRemoved(User*) override {}

 protected:
  LoginData* data() { return manager_.getLoginData(); }
  LoginContext& context() { return manager_.getContext(); }
  AuthenticationComponent* auth() { return context().authentication; }
  // Tests with >=, so user states numbered above connected count too; authenticating() wants one
  // exact state.
  bool connected() const { return manager_.getState() >= kUserStateConnected; }
  bool authenticating() const { return manager_.getState() == kUserStateAuthenticating; }
  void setMyState(uint32_t state) { manager_.setMyState(state, 0); }
  void changeState(Id id, Id next = kCount);
  ConnectionManager* connectionManager();
  void disconnect(uint32_t error);
  // Tells every listener at once.
  template <class F>
  void tell(F call) {
    // Listeners run before this returns. One that calls the manager back can move the machine on,
    // so code after a tell() cannot assume this is still the current state.
    context().listeners.dispatch(call);
  }
  // Tells every listener from a job at the next idle pass.
  template <class F>
  void schedule(F call, const void* associated = nullptr) {
    // The job copies the manager pointer and the call, not this, so it does not touch the state
    // when it runs. The call must not hold references to the caller's locals, which are gone by
    // then.
    LoginManager* manager = &manager_;
    // With no scheduler the notification is dropped, not sent at once. Otherwise the job is filed
    // under associated, or under this state when none is given.
    if (context().scheduler)
      context().scheduler->scheduleCall([manager, call]() { manager->getContext().listeners.dispatch(call); },
                                        associated ? associated : this, 0);
  }
  void scheduleLoginError(uint32_t error);

  // Shared sign-in steps.
  void guestDeviceLogin();
  void expressLogin(const char* email, const char* password, const char* persona_name);
  void sendPostAuth();
  void tosOrComplete(const char* tos_host, const char* tos_uri, const char* privacy_uri);
  void completionCheck();
  void completionFlagRaised();
  void keepTosAddresses(const char* tos_host, const char* tos_uri, const char* privacy_uri);
  void sendPasswordForgot(const char* email, const LoginManager::DoneCallback& callback, uint32_t* job);
  uint32_t sendAccountFlags(bool flag1, bool flag2, const LoginManager::DoneCallback& callback);

  void sendLoginRequest(Authentication::LoginRequest& request);

  // References, so the machine and the manager both have to outlive the state.
  LoginStateMachine& machine_;
  LoginManager& manager_;

 public:
  // Reply handlers (bound as the callbacks of the commands).
  void onLoginReply(Authentication::LoginResponse* reply, Authentication::CreateAccountResponse* error_reply,
                    uint32_t error, uint32_t job);
  void onFullLoginReply(Authentication::FullLoginResponse* reply, uint32_t error, uint32_t job);
  void onGuestLoginReply(Authentication::ConsoleLoginResponse* reply,
                         Authentication::ConsoleCreateAccountRequest* error_reply, uint32_t error,
                         uint32_t job);
  void onPostAuthReply(Util::PostAuthResponse* reply, uint32_t error, uint32_t job);
  void onLogoutReply(uint32_t error, uint32_t job);
  void onPasswordForgotReply(uint32_t error, uint32_t job, const LoginManager::DoneCallback& callback);
  void onAccountFlagsReply(Authentication::UpdateAccountResponse* reply, uint32_t error, uint32_t job,
                           const AuthenticationComponent::AccountFlagsKept& kept);

 private:
  Id id_;
  LoginState* next_ = nullptr;
  const void* second_ = nullptr;
};

class LoginStateMachine {
 public:
  LoginStateMachine(LoginManager& manager);
  ~LoginStateMachine();
  // Not copyable: a copy would share the raw state pointers, while the states would go on
  // referring to the machine they were built with.
  LoginStateMachine(const LoginStateMachine&) = delete;
  LoginStateMachine& operator=(const LoginStateMachine&) = delete;

  bool valid() const;
  void changeState(LoginState* state, LoginState* next, const void* second);
  LoginState* currentState() const { return current_; }
  LoginState* previousState() const { return previous_; }
  // Indexes without a check, so id must be below kCount, which is itself one past the end of the
  // array.
  LoginState* state(LoginState::Id id) const { return states_[id]; }

 private:
  // Indexed by LoginState::Id. The entries start out null, as do current_ and previous_, until
  // they are set.
  LoginState* states_[LoginState::kCount] = {};
  LoginState* current_ = nullptr;
  LoginState* previous_ = nullptr;
};

}  // namespace Vexil

#endif  // ZANVIL_SERVICE_LOGIN_LOGIN_STATES_INTERNAL_H_
