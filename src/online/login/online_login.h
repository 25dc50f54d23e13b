// Signing the player in to the online service through the front end: the
// sign-in form (`FeOnlineLogin`, "FeOnlineLogin.gfx": user name or e-mail and
// password typed on the virtual keyboard, a remember box) and the login flow
// (`FeOnlineLoginFlow`) that connects through the online core, answers the
// login manager's questions with the form and dialogs, and calls its
// owner's done delegate once, whatever the outcome; the owner then asks the
// core whether the player is signed in.
//
// Secrets: the typed password lives only in the form's buffer and, for the
// one call that hands it to the login manager, in a local narrow copy; both
// are wiped once sent or when the form goes. Only the user name is
// remembered (for this run, when the remember box is ticked); no password
// is written to the profile or anywhere else.
//
// Sign-in texts are 8-bit on the wire: a user name or password holding a
// character above U+00FF is refused with a dialog before anything is sent,
// never cut to its low byte (which would sign in with another password than
// the one typed).
//
// The online busy indicator shows while the flow waits for the service and
// goes before anything that waits for the player.
//
// Every failure (a wrong password, an expired session, a dropped connection,
// a service that cannot be reached) is told to the player in a dialog and
// leaves the game playable offline. Main thread only.
#ifndef ZANVIL_ONLINE_LOGIN_ONLINE_LOGIN_H_
#define ZANVIL_ONLINE_LOGIN_ONLINE_LOGIN_H_

#include <cstdint>
#include <string>

#include "frontend/screens/fe_screen.h"
#include "online/login/account_screens.h"
#include "service/login/login_manager.h"

// The sign-in form's answer: the two texts narrowed to 8 bits (valid only
// during the call; null for "Create", the player asks for a new account),
// the remember box, and whether a character above U+00FF was refused.
struct FeOnlineLoginAnswer {
  const char* userName = nullptr;
  const char* password = nullptr;
  bool remember = false;
  bool refusedCharacters = false;
};

struct FeOnlineLoginDelegate {
  void (*function)(void* context, const FeOnlineLoginAnswer& answer) = nullptr;
  void* context = nullptr;
};

class FeOnlineLogin : public FeScreen {
 public:
  static constexpr int32_t kUserNameUnits = 256;
  static constexpr int32_t kPasswordUnits = 64;

  // Both texts narrow (8-bit); the remember box starts ticked when the user
  // name is not empty.
  static FeOnlineLogin* Create(const char* userName, const char* password, FeOnlineLoginDelegate next,
                               FeDelegate back);
  ~FeOnlineLogin() override;

  // The movie's events.
  void EditUserName();
  void EditPassword();
  void ToggleRemember();
  void Continue();
  void CreateAccount();
  void Back();

  const char16_t* UserName() const { return userName_; }
  bool Remember() const { return remember_; }

 private:
  explicit FeOnlineLogin(MovieSlot* slot);
  static void OnUserNameTyped(void* self);
  static void OnPasswordTyped(void* self);

  FeOnlineLoginDelegate next_;
  FeDelegate back_;
  char16_t userName_[kUserNameUnits] = {};
  char16_t password_[kPasswordUnits] = {};
  bool remember_ = false;
};

// How the last login flow ended, for the owner's report.
enum class OnlineLoginOutcome {
  kNone,
  kSignedIn,
  kAlreadySignedIn,
  kOffline,            // no online core or no service
  kConnectFailed,      // the service could not be reached
  kRefused,            // wrong user name or password
  kSessionExpired,     // the service said the session or token expired
  kDisconnected,       // the connection dropped while signing in
  kBusy,               // the service was too busy to sign the player in
  kBlocked,            // any other refusal of the service
  kCancelled,          // the player left the sign-in
};
const char* OnlineLoginOutcomeName(OnlineLoginOutcome outcome);

class FeOnlineLoginFlow : public Vexil::LoginManagerListener {
 public:
  FeOnlineLoginFlow() = default;
  ~FeOnlineLoginFlow() override;
  FeOnlineLoginFlow(const FeOnlineLoginFlow&) = delete;
  FeOnlineLoginFlow& operator=(const FeOnlineLoginFlow&) = delete;

  // connectOnly: connect, do not sign in. done runs once per start.
  void Start(bool connectOnly, FeDelegate done);
  // Tells the player why a connect the game made itself failed, as a failed
  // connect of the flow's own is told, without connecting again; done runs
  // once the player has closed it.
  void TellConnectFailure(uint32_t error, FeDelegate done);
  bool Running() const { return running_; }
  OnlineLoginOutcome Outcome() const { return outcome_; }
  // The text key of the last dialog the flow showed ("" before any).
  const std::string& LastMessage() const { return lastMessage_; }
  // The service's notice shown before the sign-in; empty when none came.
  const std::string& ServiceMessage() const { return serviceMessage_; }
  // The service or client error behind the last dialog (0: none).
  uint32_t LastError() const { return lastError_; }
  FeOnlineLogin* SignInForm() const;

  // LoginManagerListener.
  void onCredentialsRequired() override;
  void onSelectPersona(Vexil::TdfStructVector<Vexil::Authentication::PersonaDetails>* personas) override;
  void onTermsOfServiceRequired(const char* tos, const char* privacy) override;
  void onAgeCheckRequired() override;
  void onCreateAccountRequired(Vexil::Authentication::CreateAccountParameters* parameters) override;
  void onParentalEmailRequired() override;
  void onLoginFailed(uint32_t error) override;
  void onLoginPersonaFailed(uint32_t error) override;
  void onLoginError(uint32_t error) override;
  void onCreateAccountFailed(uint32_t error, Vexil::Authentication::FieldValidateErrorList* errors) override;
  void onAccountRequestFailed(uint32_t error) override;

  // The dialog text a sign-in error gives, and the outcome it stands for.
  static const char* LoginErrorText(uint32_t error, OnlineLoginOutcome* outcome);
  // The key of the failed-connection dialog's text: the game's own words,
  // followed by the connection's cause when one is known.
  static const char* ConnectFailedText(const std::string& cause);
  // What the player is told of a connection that failed with the error:
  // a game too old, a service too busy, else ConnectFailedText(cause).
  static const char* ConnectErrorText(uint32_t error, const std::string& cause);
  // Whether a failed connect's error is the service saying it is too full
  // to take the game now (it answered at once; coming back later helps).
  static bool IsBusyAnswer(uint32_t error);
  // The account form's answers checked before anything is sent: null when
  // they pass, else the dialog text.
  static const char* CheckAccount(const FeOnlineAccountAnswer& answer, bool junior);
  // The dialog text of a refused account, and whether its OK returns to the
  // account form (otherwise the sign-in ends).
  static const char* AccountErrorText(uint32_t error, const Vexil::Authentication::FieldValidateErrorList* errors,
                                      bool* backToForm);

 private:
  static void OnConnected(void* self, bool failed, const char* message, uint32_t error);
  static void OnServiceMessageAccepted(void* self);
  void AfterConnect(const char* message);
  static void OnSignIn(void* self, const FeOnlineLoginAnswer& answer);
  static void OnSignInBack(void* self);
  static void OnSetupAnswer(void* self, int32_t answer);
  static void OnErrorClosed(void* self, int32_t answer);
  static void OnRetryClosed(void* self, int32_t answer);
  static void OnDisconnected(void* self);
  static void OnLoginComplete(void* self, bool succeeded);
  static void OnDateChosen(void* self, int32_t packed);
  static void OnTermsAccepted(void* self);
  static void OnPrivacyAccepted(void* self);
  static void OnRulesAccepted(void* self);
  static void OnAccountAnswer(void* self, const FeOnlineAccountAnswer& answer);
  static void OnAccountCheckClosed(void* self, int32_t answer);

  void Begin(bool connectOnly, FeDelegate done);
  enum class Step { kSignIn, kDateOfBirth, kTerms, kPrivacy, kAccount };
  void BeginLogin();
  void ShowStep(Step step);
  void ShowSignIn();
  void ShowError(const char* text, OnlineLoginOutcome outcome, bool thenAbort);
  void Abort();
  void Finish();
  void DestroyScreen();

  FeScreenSlot slot_{nullptr, 1, 2};
  Vexil::LoginManager* manager_ = nullptr;
  FeDelegate done_;
  OnlineLoginOutcome outcome_ = OnlineLoginOutcome::kNone;
  std::string lastMessage_;
  std::string serviceMessage_;
  uint32_t lastError_ = 0;
  std::string persona_;
  bool connectOnly_ = false;
  bool focusHeld_ = false;
  bool running_ = false;
  bool ending_ = false;  // an error was shown: later errors add nothing
  bool remember_ = false;
  bool abortAfterError_ = false;
  Step retry_ = Step::kSignIn;
  std::string termsText_;
  std::string privacyText_;
  std::string email_;
  uint32_t dateOfBirth_ = 0;
};

// Where the remembered user name lives: the player profile (the program
// installs it). `read` answers "" when none is kept; `write` keeps a name,
// or empties the kept one for "", and marks the profile for the next save.
// Never the password. Without a store nothing is remembered.
struct RememberedNameStore {
  std::string (*read)() = nullptr;
  void (*write)(const std::string& name) = nullptr;
};
void SetRememberedNameStore(const RememberedNameStore& store);

// The user name the player asked to remember ("" when none).
std::string RememberedOnlineUserName();

#endif  // ZANVIL_ONLINE_LOGIN_ONLINE_LOGIN_H_
