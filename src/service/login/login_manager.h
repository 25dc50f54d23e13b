// Signing one local user in to the online service and keeping what the
// sign-in produced. The game calls the LoginManager's operations (start a
// login, give credentials, create an account, accept the terms of service,
// pick a persona, log out, a few account operations) and implements a
// LoginManagerListener through which the manager asks for input and reports
// failures. What each call does depends on the login state (Idle,
// Credentials, ParentalEmail, AgeCheck, TermsOfService, CreateAccount,
// PersonaSelection, LoggedIn); an operation the current state does not offer
// is reported as SDK_ERR_INVALID_LOGIN_ACTION at the next idle pass.
//
// The manager is a state dispatcher whose state is the user's: the
// connection's states up to 9 (connected), 10 while authenticating and 11
// once logged in; a fall from 9 or above to below 9 resets the sign-in.
//
// Secrets: the password and the token given to a login are wiped from the
// login data once the command that carries them has been sent and on every
// reset; they never reach a log (their data classes mark them secret).
// Threads: everything runs on the thread of the hub's idle pass; no locks.
// Bad input: replies that arrive in the wrong user state are dropped; the
// terms-of-service documents are capped (kMaxTosDocumentBytes) and a
// document that fails, is not 2xx or is too large is treated as unavailable.
#ifndef ZANVIL_SERVICE_LOGIN_LOGIN_MANAGER_H_
#define ZANVIL_SERVICE_LOGIN_LOGIN_MANAGER_H_

#include <cstdint>

#include "service/authentication/authentication_component.h"
#include "service/component/component.h"
#include "service/hub/user_manager.h"
#include "service/hub/vexil_hub.h"
#include "service/rpc/rpc_jobs.h"
#include "service/util/util_component.h"

namespace Vexil {

class LoginStateMachine;

// The terms-of-service area of the game: a document beyond it fails.
constexpr uint32_t kMaxTosDocumentBytes = 262144;
constexpr uint32_t kTosChunkBytes = 50000;
constexpr uint32_t kLoginTimeoutMs = 10000;

constexpr uint32_t kUserStateConnected = 9;
constexpr uint32_t kUserStateAuthenticating = 10;
constexpr uint32_t kUserStateLoggedIn = 11;

class LoginManagerListener {
 public:
  virtual ~LoginManagerListener() = default;
  virtual void onAgeCheckRequired() {}
  virtual void onTermsOfServiceRequired(const char* tos_text, const char* privacy_text) {
    (void)tos_text;
    (void)privacy_text;
  }
  virtual void onCreateAccountRequired(Authentication::CreateAccountParameters* parameters) {
    (void)parameters;
  }
  virtual void onAccountRequestFailed(uint32_t error) { (void)error; }
  virtual void onCreateAccountFailed(uint32_t error, Authentication::FieldValidateErrorList* errors) {
    (void)error;
    (void)errors;
  }
  virtual void reservedA(uint32_t value) { (void)value; }
  virtual void onCredentialsRequired() {}
  virtual void onParentalEmailRequired() {}
  virtual void onLoginFailed(uint32_t error) { (void)error; }
  virtual void onAccountFlagsUpdated(uint32_t error) { (void)error; }
  virtual void onAccountUpdated(uint32_t error) { (void)error; }
  virtual void onPasswordForgotDone(uint32_t error) { (void)error; }
  virtual void onSelectPersona(TdfStructVector<Authentication::PersonaDetails>* personas) { (void)personas; }
  virtual void onCreatePersonaFailed(uint32_t error) { (void)error; }
  virtual void onLoginPersonaFailed(uint32_t error) { (void)error; }
  virtual void onDisablePersonaFailed(uint32_t error) { (void)error; }
  virtual void reservedB() {}
  virtual void reservedC(uint32_t error) { (void)error; }
  virtual void reservedD(uint32_t error) { (void)error; }
  virtual void onLoginError(uint32_t error) { (void)error; }
};

// The scratch record of one sign-in. Texts are bounded copies that always
// end with a terminator (longer input is cut).
struct LoginData {
  explicit LoginData(uint8_t group = kGroupLongLived);
  ~LoginData();
  LoginData(const LoginData&) = delete;
  LoginData& operator=(const LoginData&) = delete;
  // Frees both documents, clears both lists and sets every member from
  // loginKind to guest back to its start value; the secrets are wiped.
  void reset();
  void freeDocuments();
  // Wipes the password and token kept for a login (and the password of the
  // account-creation parameters).
  void wipeSecrets();

  int32_t loginKind = 0;
  int32_t loginTokenType = 0;
  TdfStructVector<Authentication::PersonaDetails> mPersonaDetailsList;
  TdfStructVector<Authentication::UserDetails> mUserDetailsList;
  char country[4] = {};
  char* tosText = nullptr;
  char* privacyText = nullptr;
  char tosUri[128] = {};
  char privacyPolicyUri[128] = {};
  char tosHost[128] = {};
  char platform[20] = {};
  char email[256] = {};
  char extraText[256] = {};
  char password[64] = {};
  char personaName[256] = {};
  char token[1024] = {};
  uint64_t deviceId = 0;
  int32_t birthDay = 0;
  int32_t birthMonth = 0;
  int32_t birthYear = 0;
  int32_t lastError = 0;
  bool secondOptionAllowed = false;
  uint8_t ageCheckFlag = 1;
  bool option1 = true;
  bool option2 = false;
  bool accountFlag2 = false;
  bool accountFlag1 = false;
  bool deviceAutoLogin = false;
  bool loginReplyFlag = false;
  bool junior = false;
  bool guest = false;
  Authentication::ConsoleCreateAccountRequest consoleAccount;
  uint8_t tosValue1 = 0;
  uint8_t tosValue2 = 0;
};

// {token text, token type, persona id} for a silent login.
struct LoginTokenRecord {
  char token[1024] = {};
  int32_t tokenType = 0;
  int64_t personaId = 0;
};

class LoginManager;

struct LoginContext {
  explicit LoginContext(uint8_t group) : session(group) {}
  VexilHub* hub = nullptr;
  uint32_t userIndex = 0;
  int32_t controllerIndex = 0;
  AuthenticationComponent* authentication = nullptr;
  HandlerList<LoginManagerListener> listeners;
  JobScheduler* scheduler = nullptr;
  LoginTokenRecord tokenRecord;  // the authentication token with its type and persona id
  Authentication::SessionInfo session;
  int32_t word = 0;
  uint8_t flag = 0;
};

class LoginManager : public StateDispatcher {
 public:
  using DoneCallback = AuthenticationComponent::DoneCallback;
  using AccountCallback = AuthenticationComponent::AccountCallback;

  // Null when the manager cannot be allocated.
  static LoginManager* create(VexilHub* hub, uint32_t user_index);
  static void destroy(LoginManager* manager);
  LoginManager(VexilHub* hub, uint32_t user_index);
  ~LoginManager() override;

  // StateDispatcher: the user state.
  uint32_t getState() const override { return StateDispatcher::getState(); }
  void addStateHandler(StateHandler* handler) { addHandler(handler); }
  void removeStateHandler(StateHandler* handler) { removeHandler(handler); }

  void addListener(LoginManagerListener* listener);
  void removeListener(LoginManagerListener* listener);

  // Forwarded to the current login state.
  void startLogin();
  void startDeviceLogin(bool auto_login, uint64_t device_id);
  void startSilentLogin(const LoginTokenRecord& record);
  void login(const char* email, const char* password, const char* token, int32_t token_type);
  void loginPersona(const char* persona_name);
  void loginByPersonaName(const char* persona_name, const char* password);
  void loginDeviceAccount(const char* email);
  void loginAsGuest(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
  void logout();
  void cancelLogin();
  uint32_t passwordForgot(const char* email, const DoneCallback& callback);
  // The authentication token, or null before any login.
  const char* getAuthToken() const;
  void reservedOperation1();
  void retry();
  void goBack();
  void startCreateAccount();
  void checkAge(const char* country, int32_t birth_day, int32_t birth_month, int32_t birth_year);
  uint32_t getAccount(const AccountCallback& callback);
  void acceptTermsOfService();
  void declineTermsOfService();
  void createAccount(const Authentication::CreateAccountParameters& parameters);
  void reservedOperation2(uint32_t a, uint32_t b);
  void updateParentalEmail(const char* parental_email);
  void createPersona(const char* persona_name);
  void logoutPersona();
  void disablePersona(const char* persona_name);
  void reservedOperation3();
  void reservedOperation4(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
  void setLoginOption2(bool flag);
  bool getLoginOption2() const { return login_option2_; }
  int32_t getControllerIndex() const { return context_.controllerIndex; }
  // SDK_ERR_INVALID_STATE (nothing changes) while the user state is above 9.
  uint32_t setControllerIndex(int32_t index);
  void reservedOperation5();
  void setLoginOption1(bool flag);
  bool getLoginOption1() const { return login_option1_; }
  int64_t getSessionUserId() const { return context_.session.sessionUserId; }
  int64_t getUserId() const { return context_.session.userId; }
  int64_t getConsoleAccountUserId() { return getLoginData()->consoleAccount.userId; }
  int64_t getPersonaId() const { return context_.session.persona.personaId; }
  const char* getEmail() const { return context_.session.email.c_str(); }
  const char* getExtraText() { return getLoginData()->extraText; }
  int32_t getContextWord() const { return context_.word; }
  bool getLoginReplyFlag() { return getLoginData()->loginReplyFlag; }
  bool isJunior() { return getLoginData()->junior; }
  bool getContextFlag() const { return context_.flag != 0; }
  uint32_t getPersonaWord() const { return context_.session.persona.last_authenticated; }
  int64_t getSessionValue() const { return context_.session.last_login_time; }
  bool getSessionFlag() const { return context_.session.first_login; }
  const char* getDisplayName() const { return context_.session.persona.displayName.c_str(); }
  const char* getSessionText() const { return context_.session.session_key.c_str(); }
  int32_t getLastError() { return getLoginData()->lastError; }
  bool isSecondOptionAllowed() { return getLoginData()->secondOptionAllowed; }
  bool isSecondOptionRestricted() { return !isSecondOptionAllowed(); }
  uint8_t getAgeCheckFlag() { return getLoginData()->ageCheckFlag; }
  uint32_t updateAccountFlags(bool flag1, bool flag2, const DoneCallback& callback);
  uint32_t updateAccount(const char* email, const char* password, const char* extra_text,
                         const DoneCallback& callback);
  void getAccountFlags(bool* flag1, bool* flag2);
  const Util::PssConfig& getPssConfig() const { return pss_config_; }
  const Util::GetTelemetryServerResponse& getTelemetryServer() const { return telemetry_server_; }
  const Util::GetTickerServerResponse& getTickerServer() const { return ticker_server_; }
  TdfStructVector<Authentication::UserDetails>* getDeviceAccounts() {
    return &getLoginData()->mUserDetailsList;
  }
  uint32_t setUserOptions(const Util::UserOptions& options, const DoneCallback& callback);
  const Util::UserOptions& getUserOptions() const { return user_options_; }
  const char* getPrivacyText() { return getLoginData()->privacyText; }
  void setMyState(uint32_t state, uint32_t error) { setState(state, context_.userIndex, error); }
  // Never null while memory lasts: made again after destroyLoginData.
  LoginData* getLoginData();
  LoginData* peekLoginData() const { return login_data_; }
  void destroyLoginData();
  LoginContext& getContext() { return context_; }

  // Sign-in bookkeeping shared with the login states.
  bool loginPending = false;
  bool userSessionKnown = false;
  bool postAuthDone = false;
  void keepPostAuth(const Util::PostAuthResponse& reply);
  // The post-authentication reply, handed to the current state.
  void onPostAuthReply(Util::PostAuthResponse* reply, uint32_t error, uint32_t job);
  void keepUserOptions(const Util::UserOptions& options);
  LoginStateMachine* machine() const { return machine_; }
  // The name of the current login state ("" before there is one).
  const char* getLoginStateName() const;
  const LocalUserIdentity* identity() const { return &identity_; }

 private:
  // Tells the user manager who each logged-in local user of the hub is.
  class Identity : public LocalUserIdentity {
   public:
    explicit Identity(LoginManager& owner) : owner_(owner) {}
    bool getLocalUser(uint32_t user_index, int64_t* user_id, const char** persona_name) const override;

   private:
    LoginManager& owner_;
  };

  class ConnectionStateHandler : public StateHandler {
   public:
    explicit ConnectionStateHandler(LoginManager& owner) : owner_(owner) {}
    void onStateChange(StateDispatcher* dispatcher, uint32_t user_index, uint32_t old_state,
                       uint32_t new_state, uint32_t error) override;

   private:
    LoginManager& owner_;
  };

  ConnectionStateHandler connection_handler_;
  Identity identity_;
  LoginData* login_data_ = nullptr;
  LoginContext context_;
  Util::PssConfig pss_config_;
  Util::GetTelemetryServerResponse telemetry_server_;
  Util::GetTickerServerResponse ticker_server_;
  Util::UserOptions user_options_;
  LoginStateMachine* machine_ = nullptr;
  bool login_option1_ = true;
  bool login_option2_ = false;
};

// Registers the authentication component and creates one login manager per
// user of the hub, hands them to the hub (which destroys them before its
// own parts) and tells the user manager who each logged-in user is. False
// when something could not be had.
bool InstallLoginManagers(VexilHub* hub);

}  // namespace Vexil

#endif  // ZANVIL_SERVICE_LOGIN_LOGIN_MANAGER_H_
