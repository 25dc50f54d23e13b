/*
 * Signs the player in to the online service: a form collects a name and password, and a flow
 * object leads from connecting to a signed-in or failed end. The flow connects through OnlineCore,
 * shows the service's notice if there is one, then registers with the login manager, whose
 * callbacks choose the next screen or error. Screens and dialogs answer through static functions
 * that get the flow as their context and pass the answer back to the manager. One slot holds the
 * current screen, running_ and ending_ decide whether a late callback still counts, and Finish is
 * where each run ends and reports to its caller. Passwords are wiped from the form's buffers once
 * handed over, and the flow stores none.
 */
#include "online/login/online_login.h"

#include <string.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "frontend/dialogs/dialog.h"
#include "frontend/strings/string_manager.h"
#include "framework/text/wide_text.h"
#include "frontend/textinput/virtual_keyboard.h"
#include "online/indicator/online_indicator.h"
#include "online/module/online_core.h"
#include "service/authentication/authentication_component.h"
#include "service/errors/service_errors.h"
#include "service/hub/vexil_hub.h"
#include "service/redirector/redirector_component.h"

namespace {

constexpr const char* kLoginMovie = "FeOnlineLogin.gfx";

RememberedNameStore g_names;

// The cast holds because kLoginEvents, the table naming the handlers that use it, is passed to
// FeOnlineLogin's constructor and to no other screen.
FeOnlineLogin* Form(FeScreen* screen) { return static_cast<FeOnlineLogin*>(screen); }

// The handlers below ignore an event whose last argument is a true boolean. With no arguments, or
// a last one of another type, the event is acted on.
bool LastArgumentSet(const MovieValue* args, int32_t count) {
  return count > 0 && args[count - 1].IsBool() && args[count - 1].b;
}

void OnUsername(FeScreen* s, MovieValue*, const MovieValue* a, int32_t n) {
  if (!LastArgumentSet(a, n)) Form(s)->EditUserName();
}
void OnPassword(FeScreen* s, MovieValue*, const MovieValue* a, int32_t n) {
  if (!LastArgumentSet(a, n)) Form(s)->EditPassword();
}
void OnRemember(FeScreen* s, MovieValue*, const MovieValue* a, int32_t n) {
  if (!LastArgumentSet(a, n)) Form(s)->ToggleRemember();
}
void OnContinue(FeScreen* s, MovieValue*, const MovieValue* a, int32_t n) {
  if (!LastArgumentSet(a, n)) Form(s)->Continue();
}
void OnCreate(FeScreen* s, MovieValue*, const MovieValue* a, int32_t n) {
  if (!LastArgumentSet(a, n)) Form(s)->CreateAccount();
}
void OnBack(FeScreen* s, MovieValue*, const MovieValue* a, int32_t n) {
  if (!LastArgumentSet(a, n)) Form(s)->Back();
}

const FeScreenEvent kLoginEvents[] = {
    {"Username", &OnUsername}, {"Password", &OnPassword}, {"Remember", &OnRemember},
    {"Continue", &OnContinue}, {"Create", &OnCreate},     {"Back", &OnBack},
};

// Cuts the text to units - 1 characters and terminates it; a null text gives an empty string. The
// step through unsigned char matters where char is signed: byte 0xE9 must become U+00E9, not
// 0xFFE9.
void Widen(const char* text, char16_t* out, size_t units) {
  size_t i = 0;
  for (; text != nullptr && text[i] != '\0' && i + 1 < units; ++i) {
    out[i] = static_cast<char16_t>(static_cast<unsigned char>(text[i]));
  }
  out[i] = 0;
}

// 8-bit copy of a wide text; false (and nothing kept) when a character does
// not fit in 8 bits.
bool Narrow(const char16_t* text, char* out, size_t bytes) {
  // FeOnlineLogin passes an output with as many bytes as the field has units, so no typed
  // character is cut off there.
  size_t i = 0;
  for (; text[i] != 0 && i + 1 < bytes; ++i) {
    if (text[i] > 0xFF) {
      // The characters before the refused one are already copied and may be part of a password.
      // explicit_bzero is used because a plain memset of a buffer that is not read again may be
      // optimised away.
      explicit_bzero(out, bytes);
      return false;
    }
    out[i] = static_cast<char>(static_cast<unsigned char>(text[i]));
  }
  out[i] = '\0';
  return true;
}

// ERR_TIMEOUT is left out on purpose: LoginErrorText treats it as a busy service, while
// SDK_ERR_RPC_TIMEOUT counts as a lost connection.
bool IsConnectionLoss(uint32_t code) {
  switch (code) {
    case Vexil::ERR_DISCONNECTED:
    case Vexil::SDK_ERR_RPC_TIMEOUT:
    case Vexil::SDK_ERR_RPC_SEND_FAILED:
    case Vexil::SDK_ERR_NOT_CONNECTED:
    case Vexil::SDK_ERR_CONN_FAILED:
    case Vexil::SDK_ERR_SERVER_DISCONNECT:
    case Vexil::SDK_ERR_DISCONNECT_OVERFLOW:
      return true;
    default:
      return false;
  }
}

// The user's country and language (ISO 3166 and ISO 639) from the locale
// settings; empty when they name none.
std::string LocaleName() {
  // The first variable that is set and not empty wins, so LC_ALL overrides LANG.
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] != '\0') return value;
  }
  return "";
}

// Takes the two letters after the underscore: "en_US.UTF-8" gives "US". "C" has no underscore, and
// "en_U" has 4 characters where 5 are needed, so both give an empty string, as do letters that are
// not capitals.
std::string UserCountry() {
  const std::string name = LocaleName();
  const size_t underscore = name.find('_');
  if (underscore == std::string::npos || name.size() < underscore + 3) return "";
  const std::string country = name.substr(underscore + 1, 2);
  for (char c : country) {
    if (c < 'A' || c > 'Z') return "";
  }
  return country;
}

// "en_US.UTF-8" gives "en"; "C" is too short and "POSIX" starts with a capital, so both give an
// empty string.
std::string UserLanguage() {
  const std::string name = LocaleName();
  if (name.size() < 2 || name[0] < 'a' || name[0] > 'z' || name[1] < 'a' || name[1] > 'z') return "";
  return name.substr(0, 2);
}

// The online busy indicator (request 0): raised while the flow waits for
// the service, lowered before anything that waits for the player.
void Busy(bool on) { RequestOnlineIndicator(0, on); }

DialogOptions FlowDialog() {
  DialogOptions options;
  options.focusLevel = 1;
  return options;
}

}  // namespace

// ---- The sign-in form ----

FeOnlineLogin::FeOnlineLogin(MovieSlot* slot)
    : FeScreen(slot, std::begin(kLoginEvents), std::end(kLoginEvents)) {}

// A null name or password counts as empty. The remember option starts switched on exactly when a
// name was passed in, which is the case when the flow found a remembered one.
FeOnlineLogin* FeOnlineLogin::Create(const char* userName, const char* password, FeOnlineLoginDelegate next,
                                     FeDelegate back) {
  auto* form = new FeOnlineLogin(LoadScreenMovie(kLoginMovie));
  Widen(userName, form->userName_, kUserNameUnits);
  Widen(password, form->password_, kPasswordUnits);
  form->Invoke("_root.setUsername", "%s", {MovieValue::String(userName != nullptr ? userName : "")});
  // The password field shows as many asterisks as it holds characters.
  form->Invoke("_root.setPassword", "%s",
               {MovieValue::String(std::string(password != nullptr ? std::strlen(password) : 0, '*'))});
  form->remember_ = form->userName_[0] != 0;
  form->Invoke("_root.setRemember", "%d", {MovieValue::Number(form->remember_ ? 1 : 0)});
  form->next_ = next;
  form->back_ = back;
  return form;
}

FeOnlineLogin::~FeOnlineLogin() {
  // A keyboard still editing one of the fields writes into them.
  if (FeKeyboardInput::Current() != nullptr) FeKeyboardInput::Close();
  explicit_bzero(password_, sizeof(password_));
}

// The keyboard edits userName_ in place; the callback merely shows the new contents in the movie.
void FeOnlineLogin::EditUserName() {
  FeKeyboardInput::Open("$GUI_ONLINE_ENTER_USERNAME", userName_, kUserNameUnits, {&OnUserNameTyped, this}, {},
                        false);
}

void FeOnlineLogin::EditPassword() {
  FeKeyboardInput::Open("$GUI_ONLINE_ENTER_PASSWORD", password_, kPasswordUnits, {&OnPasswordTyped, this}, {},
                        true);
}

void FeOnlineLogin::OnUserNameTyped(void* self) {
  auto* form = static_cast<FeOnlineLogin*>(self);
  form->Invoke("_root.setUsername", "%ls", {MovieValue::Wide(form->userName_)});
}

// The movie gets one asterisk per character, never the password itself: a 6-character password is
// sent as "******".
void FeOnlineLogin::OnPasswordTyped(void* self) {
  auto* form = static_cast<FeOnlineLogin*>(self);
  form->Invoke("_root.setPassword", "%ls",
               {MovieValue::Wide(std::u16string(std::char_traits<char16_t>::length(form->password_), u'*'))});
}

void FeOnlineLogin::ToggleRemember() {
  remember_ = !remember_;
  Invoke("_root.setRemember", "%d", {MovieValue::Number(remember_ ? 1 : 0)});
}

// Hands the fields over as 8-bit strings, or sets refusedCharacters and leaves both pointers unset
// if either field has a character above U+00FF. The pointers lead into this function's own
// buffers, which are wiped on return, so the receiver must copy what it wants to keep.
void FeOnlineLogin::Continue() {
  char user[kUserNameUnits];
  char password[kPasswordUnits];
  FeOnlineLoginAnswer answer;
  answer.remember = remember_;
  if (Narrow(userName_, user, sizeof(user)) && Narrow(password_, password, sizeof(password))) {
    answer.userName = user;
    answer.password = password;
  } else {
    answer.refusedCharacters = true;
    explicit_bzero(user, sizeof(user));
  }
  // Copied, and the field wiped, before the call because the receiver may release this form: the
  // flow's OnSignIn does so at once. After the call only local buffers are touched.
  const FeOnlineLoginDelegate next = next_;
  // The typed password has been handed over (or refused): the form keeps
  // no copy of it.
  explicit_bzero(password_, sizeof(password_));
  if (next.function != nullptr) next.function(next.context, answer);
  explicit_bzero(password, sizeof(password));
  explicit_bzero(user, sizeof(user));
}

// An answer without a user name is the request for a new account; OnSignIn tells the two apart by
// that null pointer.
void FeOnlineLogin::CreateAccount() {
  const FeOnlineLoginDelegate next = next_;
  if (next.function != nullptr) next.function(next.context, FeOnlineLoginAnswer{});
}

void FeOnlineLogin::Back() { back_(); }

// ---- The login flow ----

const char* OnlineLoginOutcomeName(OnlineLoginOutcome outcome) {
  // There is no default case, so a compiler with switch warnings on reports an outcome added
  // without a text here. The "?" is for values outside the enumeration.
  switch (outcome) {
    case OnlineLoginOutcome::kNone:
      return "not started";
    case OnlineLoginOutcome::kSignedIn:
      return "signed in";
    case OnlineLoginOutcome::kAlreadySignedIn:
      return "already signed in";
    case OnlineLoginOutcome::kOffline:
      return "offline";
    case OnlineLoginOutcome::kConnectFailed:
      return "the service could not be reached";
    case OnlineLoginOutcome::kRefused:
      return "wrong user name or password";
    case OnlineLoginOutcome::kSessionExpired:
      return "the session expired";
    case OnlineLoginOutcome::kDisconnected:
      return "the connection dropped";
    case OnlineLoginOutcome::kBusy:
      return "the service was busy";
    case OnlineLoginOutcome::kBlocked:
      return "the service refused the sign-in";
    case OnlineLoginOutcome::kCancelled:
      return "the player left the sign-in";
  }
  return "?";
}

// Either function may be null: without read no name is filled in, and without write nothing is
// saved after a sign-in.
void SetRememberedNameStore(const RememberedNameStore& store) { g_names = store; }

std::string RememberedOnlineUserName() { return g_names.read != nullptr ? g_names.read() : std::string(); }

// Picks the dialog text for a failed sign-in and sets *outcome on every path. The named errors
// come first, then the connection losses; whatever is left counts as blocked.
const char* FeOnlineLoginFlow::LoginErrorText(uint32_t error, OnlineLoginOutcome* outcome) {
  switch (error) {
    case Vexil::Authentication::AUTH_ERR_INVALID_USER:
    case Vexil::Authentication::AUTH_ERR_INVALID_PASSWORD:
    case Vexil::Authentication::AUTH_ERR_PERSONA_NOT_FOUND:
    case Vexil::Authentication::AUTH_ERR_INVALID_EMAIL:
      *outcome = OnlineLoginOutcome::kRefused;
      return "$GUI_ONLINE_LOGIN_ERROR_INVALID";
    case Vexil::Authentication::AUTH_ERR_EXPIRED_TOKEN:
    case Vexil::Authentication::AUTH_ERR_INVALID_TOKEN:
    case Vexil::Authentication::AUTH_ERR_INVALID_SESSION_KEY:
    case Vexil::ERR_AUTHENTICATION_REQUIRED:
      *outcome = OnlineLoginOutcome::kSessionExpired;
      return "$GUI_ONLINE_SESSION_EXPIRED";
    // The service answered that it could not take the request in time (its
    // password checks are queued too deep): the player is to come back
    // later, not told the connection is gone.
    case Vexil::ERR_TIMEOUT:
      *outcome = OnlineLoginOutcome::kBusy;
      return "$GUI_ONLINE_SERVICE_BUSY";
    // Passwords guessed at the account: its owner waits a while, and is told so.
    case Vexil::Authentication::AUTH_ERR_USER_INACTIVE:
      *outcome = OnlineLoginOutcome::kRefused;
      return "$GUI_ONLINE_LOGIN_ERROR_LOCKED";
    default:
      break;
  }
  if (IsConnectionLoss(error)) {
    *outcome = OnlineLoginOutcome::kDisconnected;
    return "$GUI_ONLINE_DISCONNECTED_BODY_TEXT";
  }
  *outcome = OnlineLoginOutcome::kBlocked;
  return "$GUI_ONLINE_LOGIN_ERROR_BLOCKED";
}

// Takes the flow out of the places that hold its address. manager_ came from the hub, so it is
// touched only while a hub still exists, and the core's request is cleared only if it is this
// flow's own.
FeOnlineLoginFlow::~FeOnlineLoginFlow() {
  DestroyScreen();
  if (manager_ != nullptr && Vexil::VexilHub::current() != nullptr) manager_->removeListener(this);
  if (OnlineCore::sInstance != nullptr && OnlineCore::sInstance->loginRequest().listener == this) {
    OnlineCore::sInstance->loginRequest().listener = nullptr;
    OnlineCore::sInstance->loginRequest().completion = {};
  }
  if (focusHeld_) ScaleformGFxManager::ReleaseInputFocus(this);
}

// The slot holds different kinds of screen during the flow, so the type is checked: the result is
// null when another screen, or none, is up.
FeOnlineLogin* FeOnlineLoginFlow::SignInForm() const { return dynamic_cast<FeOnlineLogin*>(slot_.screen); }

// Clears the result of an earlier run, so that one flow object can be started again.
void FeOnlineLoginFlow::Begin(bool connectOnly, FeDelegate done) {
  done_ = done;
  connectOnly_ = connectOnly;
  ending_ = false;
  running_ = true;
  outcome_ = OnlineLoginOutcome::kNone;
  lastMessage_.clear();
  serviceMessage_.clear();
  lastError_ = 0;
  // focusHeld_ pairs each request with one release, made by Finish or, if the flow is destroyed
  // first, by the destructor.
  if (!focusHeld_) {
    ScaleformGFxManager::RequestInputFocus(1, this, __FILE__, __LINE__);
    focusHeld_ = true;
  }
  Busy(true);
}

// Enters the flow at the point where a connect has failed, with an error the caller already has.
// Closing the dialog then leads to Finish and the delegate.
void FeOnlineLoginFlow::TellConnectFailure(uint32_t error, FeDelegate done) {
  // Nothing is asked of the service again: the answer it gave stands.
  Begin(true, done);
  OnConnected(this, true, nullptr, error);
}

bool FeOnlineLoginFlow::IsBusyAnswer(uint32_t error) {
  return error == Vexil::Redirector::REDIRECTOR_NO_SERVER_CAPACITY || error == Vexil::ERR_TIMEOUT;
}

// Goes as far as the present state needs: connect first, or straight to the notice when already
// connected. With no hub, or with the player already signed in, done is called before Start
// returns, so the caller must be ready for it by then.
void FeOnlineLoginFlow::Start(bool connectOnly, FeDelegate done) {
  Begin(connectOnly, done);
  OnlineCore* core = OnlineCore::sInstance;
  if (core == nullptr || core->hub() == nullptr) {
    outcome_ = OnlineLoginOutcome::kOffline;
    Finish();
    return;
  }
  // These comparisons rely on the user states being declared in the order they are reached: below
  // connected, connected, logged in.
  if (core->state() >= Vexil::kUserStateLoggedIn) {
    outcome_ = OnlineLoginOutcome::kAlreadySignedIn;
    Finish();
    return;
  }
  if (core->state() < Vexil::kUserStateConnected) {
    OnlineCore::ConnectDelegate connected;
    connected.fn = &OnConnected;
    connected.context = this;
    core->Connect(connected);
    return;
  }
  // Connected before the flow started (the game connects at its start):
  // the notice of that connect is still to be read.
  AfterConnect(core->connectMessage());
}

void FeOnlineLoginFlow::OnConnected(void* self, bool failed, const char* message, uint32_t error) {
  auto* flow = static_cast<FeOnlineLoginFlow*>(self);
  // The connect may answer after the flow has ended; such an answer is dropped.
  if (!flow->running_) return;
  if (failed) {
    OnlineCore* core = OnlineCore::sInstance;
    // No login has been started yet, so closing this dialog finishes the flow without cancelling
    // anything at the manager.
    flow->ShowError(ConnectErrorText(error, core != nullptr ? core->ConnectFailureText() : std::string()),
                    OnlineLoginOutcome::kConnectFailed, false);
    flow->lastError_ = error;
    return;
  }
  flow->AfterConnect(message);
}

// The service's notice (maintenance, news) is read before the sign-in.
void FeOnlineLoginFlow::AfterConnect(const char* message) {
  if (message == nullptr || message[0] == '\0') {
    BeginLogin();
    return;
  }
  serviceMessage_ = message;
  Busy(false);
  FeScreenSlot::Show(&slot_, ShowOnlineServiceMessage(message, {&OnServiceMessageAccepted, this}));
}

void FeOnlineLoginFlow::OnServiceMessageAccepted(void* self) {
  auto* flow = static_cast<FeOnlineLoginFlow*>(self);
  flow->DestroyScreen();
  // A late press must not start a login once the flow has ended or is showing its error.
  if (!flow->running_ || flow->ending_) return;
  Busy(true);
  flow->BeginLogin();
}

// Causes the player can act on come before the general text: a wrong version first, then a full
// service, then the failed connect with the cause the core reports.
const char* FeOnlineLoginFlow::ConnectErrorText(uint32_t error, const std::string& cause) {
  if (error == Vexil::Redirector::REDIRECTOR_CLIENT_NOT_COMPATIBLE ||
      error == Vexil::Redirector::REDIRECTOR_CLIENT_UNKNOWN)
    return "$GUI_ONLINE_WRONG_VERSION";
  // A full service answers at once rather than letting the game wait out
  // its time-out; the player is told to come back, not that it is gone.
  // The service's own port says the same with the system error it answers
  // a sign-in it cannot take now.
  if (IsBusyAnswer(error)) return "$GUI_ONLINE_SERVICE_BUSY";
  return ConnectFailedText(cause);
}

// Joins the standard text and the cause under a key of its own, so the dialog can take it like any
// other string. If that key can't be set, the plain text is used. Both results are static strings,
// so callers may keep the pointer.
const char* FeOnlineLoginFlow::ConnectFailedText(const std::string& cause) {
  static const char kBody[] = "$GUI_ONLINE_FAILED_TO_CONNECT_BODY_TEXT";
  static const char kWithCause[] = "$GUI_ONLINE_FAILED_TO_CONNECT_WITH_CAUSE";
  if (cause.empty()) return kBody;
  // "Could not connect" alone leaves the player guessing whether the fault
  // is theirs (a wrong address, a firewall) or the service's.
  std::u16string text;
  if (const char16_t* body = StringManager::Lookup(kBody)) text = body;
  text += u"\n\n";
  // UTF-16 never needs more units than UTF-8 has bytes (a 4-byte character becomes 2 units), so
  // the byte count is enough, plus one unit for the terminator that the append below relies on.
  std::vector<char16_t> wide(cause.size() + 1);
  DecodeUtf8Text(cause.c_str(), WideOutput{wide.data(), wide.data() + wide.size()});
  text += wide.data();
  return StringManager::SetDynamicString(kWithCause, text.c_str()) ? kWithCause : kBody;
}

// A connect-only run stops here, with its outcome still kNone; callers must not take that value
// for a failure.
void FeOnlineLoginFlow::BeginLogin() {
  if (connectOnly_) {
    Finish();
    return;
  }
  OnlineCore* core = OnlineCore::sInstance;
  Vexil::VexilHub* hub = core->hub();
  manager_ = hub->getLoginManager(0);
  // The hub may have no login managers yet; they are installed on first need and asked for once
  // more.
  if (manager_ == nullptr && Vexil::InstallLoginManagers(hub)) manager_ = hub->getLoginManager(0);
  if (manager_ == nullptr) {
    ShowError("$GUI_ONLINE_LOGIN_ERROR_BLOCKED", OnlineLoginOutcome::kBlocked, false);
    return;
  }
  Busy(true);
  Delegate<> dropped;
  dropped.fn = &OnDisconnected;
  dropped.context = this;
  core->SetDisconnectCallback(dropped);
  // The request and the listener are registered before startLogin, so that an answer arriving
  // during that call already finds the flow. Abort and the destructor compare request.listener
  // with this to see whether the request is still theirs.
  OnlineLoginRequest& request = core->loginRequest();
  request.completion.fn = &OnLoginComplete;
  request.completion.context = this;
  request.listener = this;
  // The pad that started the game is the one signing in; a manager made
  // after the title never heard of it. The manager refuses it only while a
  // sign-in of its own is under way, and then keeps the index it has.
  manager_->setControllerIndex(OnlineCore::ControllerIndex());
  manager_->addListener(this);
  manager_->startLogin();
}

void FeOnlineLoginFlow::ShowSignIn() {
  DestroyScreen();
  Busy(false);
  // Set here as well as in ShowStep, because onCredentialsRequired comes here directly and Back
  // must know which step to return to.
  retry_ = Step::kSignIn;
  FeOnlineLoginDelegate next{&OnSignIn, this};
  FeScreenSlot::Show(&slot_, FeOnlineLogin::Create(RememberedOnlineUserName().c_str(), "", next, {&OnSignInBack, this}));
}

// Like the manager's other callbacks, this is ignored once the flow has ended or ShowError has
// run; a new screen would otherwise come up behind the error dialog.
void FeOnlineLoginFlow::onCredentialsRequired() {
  if (running_ && !ending_) ShowSignIn();
}

void FeOnlineLoginFlow::OnSignIn(void* self, const FeOnlineLoginAnswer& answer) {
  auto* flow = static_cast<FeOnlineLoginFlow*>(self);
  // Must be tested before the null user name: a refused answer has no name either and would be
  // taken for "Create".
  if (answer.refusedCharacters) {
    // Nothing is sent; after the dialog the form shows again, empty.
    flow->DestroyScreen();
    Busy(false);
    flow->lastMessage_ = "$GUI_ONLINE_LOGIN_ERROR_CHARACTERS";
    ShowDialog({&OnRetryClosed, flow}, {"$GUI_ONLINE_ERROR_DIALOG_TITLE", "$GUI_ONLINE_LOGIN_ERROR_CHARACTERS",
                                        "$GUI_ONLINE_ERROR_OK"},
               FlowDialog());
    return;
  }
  if (answer.userName == nullptr) {
    // "Create": a new account is asked for.
    flow->DestroyScreen();
    flow->manager_->startCreateAccount();
    return;
  }
  flow->remember_ = answer.remember;
  // Both are cleared so that just one holds what was typed. OnLoginComplete prefers the e-mail,
  // and one left from an earlier try would be remembered in place of the new name.
  flow->persona_.clear();
  flow->email_.clear();
  // The form can go before the login call, because the answer's strings live in the buffers of
  // FeOnlineLogin::Continue and not in the form.
  flow->DestroyScreen();
  Busy(true);
  // An "@" marks an e-mail address; anything else is sent as a persona name.
  if (std::strchr(answer.userName, '@') != nullptr) {
    flow->email_ = answer.userName;
    flow->manager_->login(answer.userName, answer.password, nullptr, Vexil::Authentication::kTokenAuth);
  } else {
    flow->persona_ = answer.userName;
    flow->manager_->loginByPersonaName(answer.userName, answer.password);
  }
}

// Cancelled means another dialog took this one's place or the flow put it away, so the form must
// not come up again.
void FeOnlineLoginFlow::OnRetryClosed(void* self, int32_t answer) {
  auto* flow = static_cast<FeOnlineLoginFlow*>(self);
  if (answer != kDialogCancelled && flow->running_ && !flow->ending_) flow->ShowSignIn();
}

// Shared by every step that has a Back: sign-in, date of birth, terms, privacy and account. It
// asks whether to go on or give up, and retry_ keeps the step to return to.
void FeOnlineLoginFlow::OnSignInBack(void* self) {
  auto* flow = static_cast<FeOnlineLoginFlow*>(self);
  flow->DestroyScreen();
  Busy(false);
  DialogOptions options = FlowDialog();
  options.alternativePrompts = true;
  flow->lastMessage_ = "$GUI_ONLINE_SETUP_BODY_TEXT";
  ShowDialog({&OnSetupAnswer, flow},
             {"$GUI_ONLINE_SETUP_DIALOG_TITLE", "$GUI_ONLINE_SETUP_BODY_TEXT", "$GUI_ONLINE_ERROR_CONTINUE_SETUP",
              "$GUI_ONLINE_ERROR_CANCEL_SETUP"},
             options);
}

// 0 is the first button, continue, and 1 the second, cancel. Any other answer changes nothing.
void FeOnlineLoginFlow::OnSetupAnswer(void* self, int32_t answer) {
  auto* flow = static_cast<FeOnlineLoginFlow*>(self);
  if (answer == 0) {
    flow->ShowStep(flow->retry_);
  } else if (answer == 1) {
    // Set before Abort, because a failed OnLoginComplete leaves outcome_ as it finds it.
    flow->outcome_ = OnlineLoginOutcome::kCancelled;
    flow->Abort();
  }
}

// Takes the first persona of the account without asking the player. If the list is null or empty,
// the persona name typed earlier is tried; after an e-mail sign-in there is none, and the flow
// ends as refused.
void FeOnlineLoginFlow::onSelectPersona(Vexil::TdfStructVector<Vexil::Authentication::PersonaDetails>* personas) {
  if (!running_ || ending_) return;
  if (personas != nullptr && personas->size() > 0) {
    manager_->loginPersona(personas->at(0)->displayName.c_str());
  } else if (!persona_.empty()) {
    manager_->loginPersona(persona_.c_str());
  } else {
    ShowError("$GUI_ONLINE_LOGIN_ERROR_INVALID", OnlineLoginOutcome::kRefused, true);
  }
}

// Records the step before showing it, so that backing out and choosing to continue opens the same
// screen again.
void FeOnlineLoginFlow::ShowStep(Step step) {
  retry_ = step;
  DestroyScreen();
  Busy(false);
  switch (step) {
    case Step::kSignIn:
      ShowSignIn();
      return;
    case Step::kDateOfBirth:
      FeScreenSlot::Show(&slot_, FeOnlineDob::Create({&OnDateChosen, this}, {&OnSignInBack, this}));
      return;
    case Step::kTerms:
      FeScreenSlot::Show(&slot_, ShowTermsOfServiceScreen(termsText_.c_str(), {&OnTermsAccepted, this},
                                                          {&OnSignInBack, this}));
      return;
    case Step::kPrivacy:
      FeScreenSlot::Show(&slot_, ShowPrivacyScreen(privacyText_.c_str(), {&OnPrivacyAccepted, this},
                                                   {&OnSignInBack, this}));
      return;
    // The name and e-mail from the last try are filled in again, but the password starts empty
    // because the flow keeps no copy.
    case Step::kAccount: {
      FeOnlineCreateAccount* form = FeOnlineCreateAccount::Create(persona_.c_str(), email_.c_str(), "",
                                                                  {&OnAccountAnswer, this}, {&OnSignInBack, this});
      FeScreenSlot::Show(&slot_, form);
      return;
    }
  }
}

void FeOnlineLoginFlow::onAgeCheckRequired() {
  if (running_ && !ending_) ShowStep(Step::kDateOfBirth);
}

void FeOnlineLoginFlow::OnDateChosen(void* self, int32_t packed) {
  auto* flow = static_cast<FeOnlineLoginFlow*>(self);
  flow->DestroyScreen();
  // The packed date is kept whole, since createAccount needs it again later. The year is in the
  // low 16 bits, the month in the next 8 and the day in the top 8: 0x1F020834 is day 31, month 2,
  // year 2100.
  flow->dateOfBirth_ = static_cast<uint32_t>(packed);
  const int32_t year = packed & 0xFFFF;
  const int32_t month = (packed >> 16) & 0xFF;
  const int32_t day = (packed >> 24) & 0xFF;
  Busy(true);
  flow->manager_->checkAge(UserCountry().c_str(), day, month, year);
}

void FeOnlineLoginFlow::onTermsOfServiceRequired(const char* tos, const char* privacy) {
  if (!running_ || ending_) return;
  // Both texts are copied because they are shown after this callback returns: privacy comes up
  // once the terms are accepted, and either can be shown again after Back.
  termsText_ = tos != nullptr ? tos : "";
  privacyText_ = privacy != nullptr ? privacy : "";
  ShowStep(Step::kTerms);
}

void FeOnlineLoginFlow::OnTermsAccepted(void* self) { static_cast<FeOnlineLoginFlow*>(self)->ShowStep(Step::kPrivacy); }

// The rules screen is shown without ShowStep, so retry_ stays at privacy; the screen has no Back
// that would need a step of its own.
void FeOnlineLoginFlow::OnPrivacyAccepted(void* self) {
  auto* flow = static_cast<FeOnlineLoginFlow*>(self);
  flow->DestroyScreen();
  FeScreenSlot::Show(&flow->slot_, ShowRulesScreen({&OnRulesAccepted, flow}));
}

// The service is told of the acceptance only here, after terms, privacy and rules have each been
// accepted.
void FeOnlineLoginFlow::OnRulesAccepted(void* self) {
  auto* flow = static_cast<FeOnlineLoginFlow*>(self);
  flow->DestroyScreen();
  Busy(true);
  flow->manager_->acceptTermsOfService();
}

void FeOnlineLoginFlow::onCreateAccountRequired(Vexil::Authentication::CreateAccountParameters*) {
  if (running_ && !ending_) ShowStep(Step::kAccount);
}

// Returns the text for the first problem found, or null when the entries may be sent. Refused
// characters must be checked first, as the password is then null and the checks below read its
// first character. A junior account needs no e-mail.
const char* FeOnlineLoginFlow::CheckAccount(const FeOnlineAccountAnswer& answer, bool junior) {
  if (answer.refusedCharacters) return "$GUI_ONLINE_LOGIN_ERROR_CHARACTERS";
  if (!junior && answer.userName[0] == '\0') return "$GUI_ONLINE_ERR_INVALID_EMAIL";
  if (answer.password[0] == '\0') return "$GUI_ONLINE_ERR_INVALID_PASSWORD";
  static const char kAllowed[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
  // strspn counts the allowed characters at the start, so the one after them is the terminator
  // only if every character is allowed: "kim_1" stops at 5, the end, while "kim 1" stops at the
  // space at 3. The empty name would pass that test and is caught separately.
  if (answer.nickname[0] == '\0' || answer.nickname[std::strspn(answer.nickname, kAllowed)] != '\0') {
    return "$GUI_ONLINE_ERR_NICKNAME_INVALID";
  }
  return nullptr;
}

void FeOnlineLoginFlow::OnAccountAnswer(void* self, const FeOnlineAccountAnswer& answer) {
  auto* flow = static_cast<FeOnlineLoginFlow*>(self);
  flow->DestroyScreen();
  const bool junior = flow->manager_->isJunior();
  if (const char* problem = CheckAccount(answer, junior)) {
    // Nothing reaches the service; the form comes back after the dialog.
    flow->lastMessage_ = problem;
    Busy(false);
    ShowDialog({&OnAccountCheckClosed, flow}, {"$GUI_ONLINE_ERROR_DIALOG_TITLE", problem, "$GUI_ONLINE_OK"},
               FlowDialog());
    return;
  }
  // A new account's name is remembered without asking: the e-mail or, for a junior, whose e-mail
  // is left empty here, the nickname.
  flow->remember_ = true;
  flow->persona_ = answer.nickname;
  flow->email_ = junior ? "" : answer.userName;
  Vexil::Authentication::CreateAccountParameters parameters;
  parameters.email.set(flow->email_.c_str());
  parameters.password.set(answer.password);
  parameters.personaName.set(answer.nickname);
  parameters.optionFlag1 = answer.contact ? 1 : 0;
  parameters.optionFlag2 = answer.share ? 1 : 0;
  parameters.birthYear = static_cast<int32_t>(flow->dateOfBirth_ & 0xFFFF);
  parameters.birthMonth = static_cast<int32_t>((flow->dateOfBirth_ >> 16) & 0xFF);
  parameters.birthDay = static_cast<int32_t>((flow->dateOfBirth_ >> 24) & 0xFF);
  parameters.country.set(UserCountry().c_str());
  parameters.language.set(UserLanguage().c_str());
  Busy(true);
  flow->manager_->createAccount(parameters);
  // Sent: the flow keeps no copy of the password.
  parameters.password.set("");
}

// Unlike OnRetryClosed, this does not open the form itself but asks the manager to retry.
void FeOnlineLoginFlow::OnAccountCheckClosed(void* self, int32_t answer) {
  auto* flow = static_cast<FeOnlineLoginFlow*>(self);
  if (answer != kDialogCancelled && flow->running_ && !flow->ending_) flow->manager_->retry();
}

// Sets *backToForm to true when the player can correct the entry on the form, and to false when
// the error ends the flow. Of several field errors only the first is reported: field 1 with error
// 7 gives the text for a password that is too short and returns to the form.
const char* FeOnlineLoginFlow::AccountErrorText(uint32_t error,
                                                const Vexil::Authentication::FieldValidateErrorList* errors,
                                                bool* backToForm) {
  namespace A = Vexil::Authentication;
  *backToForm = true;
  if (error == A::AUTH_ERR_EXISTS) return "$GUI_ONLINE_ERR_EXISTS";
  if (error == A::AUTH_ERR_INVALID_FIELD || error == A::AUTH_ERR_INVALID_EMAIL) {
    // The service named no field, so the nickname text is used and the form comes back.
    if (errors == nullptr || errors->mList.size() == 0) return "$GUI_ONLINE_ERR_NICKNAME_INVALID";
    const A::FieldValidationError* first = errors->mList.at(0);
    const int32_t type = first->error;
    // Field 1 gives the password texts, 2 the e-mail texts and 6 those for the date of birth. The
    // last ends the flow, because the date is not among the entries of the account form.
    switch (first->field) {
      case 1:
        return type == 6   ? "$GUI_ONLINE_ERR_PASSWORD_SPACES_NOT_ALLOWED"
               : type == 7 ? "$GUI_ONLINE_ERR_PASSWORD_TOO_SHORT"
               : type == 8 ? "$GUI_ONLINE_ERR_PASSWORD_TOO_LONG"
                           : "$GUI_ONLINE_ERR_INVALID_PASSWORD";
      case 2:
        return type == 1   ? "$GUI_ONLINE_ERR_EMAIL_INVALID"
               : type == 5 ? "$GUI_ONLINE_ERR_EMAIL_INVALID_DOMAIN"
               : type == 6 ? "$GUI_ONLINE_ERR_EMAIL_SPACES_NOT_ALLOWED"
               : type == 7 ? "$GUI_ONLINE_ERR_EMAIL_TOO_SHORT"
                           : "$GUI_ONLINE_ERR_INVALID_EMAIL";
      case 6:
        *backToForm = false;
        return type == 9 ? "$GUI_ONLINE_ERR_DOB_TOO_YOUNG" : "$GUI_ONLINE_ERR_DOB_INVALID";
      default:
        *backToForm = false;
        return "$GUI_ONLINE_ON_ACCOUNT_CREATION_ERROR_BODY_TEXT";
    }
  }
  *backToForm = false;
  return error == A::AUTH_ERR_TOO_YOUNG ? "$GUI_ONLINE_ERR_DOB_TOO_YOUNG"
                                        : "$GUI_ONLINE_ON_ACCOUNT_CREATION_ERROR_BODY_TEXT";
}

void FeOnlineLoginFlow::onCreateAccountFailed(uint32_t error, Vexil::Authentication::FieldValidateErrorList* errors) {
  if (!running_ || ending_) return;
  bool backToForm = false;
  const char* text = AccountErrorText(error, errors, &backToForm);
  lastError_ = error;
  // This dialog leaves ending_ unset, so the manager's next callback can still bring up a screen.
  if (backToForm) {
    DestroyScreen();
    Busy(false);
    lastMessage_ = text;
    ShowDialog({&OnAccountCheckClosed, this}, {"$GUI_ONLINE_ERROR_DIALOG_TITLE", text, "$GUI_ONLINE_OK"},
               FlowDialog());
    return;
  }
  ShowError(text, OnlineLoginOutcome::kBlocked, true);
  lastError_ = error;
}

// Reuses the sign-in texts, except where they would blame a wrong name or password:
// AUTH_ERR_INVALID_EMAIL, for one, comes back as kRefused and is turned into the account creation
// text with kBlocked.
void FeOnlineLoginFlow::onAccountRequestFailed(uint32_t error) {
  if (!running_ || ending_) return;
  OnlineLoginOutcome outcome = OnlineLoginOutcome::kBlocked;
  const char* text = error == Vexil::Authentication::AUTH_ERR_TOO_YOUNG
                         ? "$GUI_ONLINE_ERR_DOB_TOO_YOUNG"
                         : LoginErrorText(error, &outcome);
  if (outcome == OnlineLoginOutcome::kRefused) text = "$GUI_ONLINE_ON_ACCOUNT_CREATION_ERROR_BODY_TEXT";
  ShowError(text, outcome == OnlineLoginOutcome::kRefused ? OnlineLoginOutcome::kBlocked : outcome, true);
  lastError_ = error;
}

// The flow has no screen for a parent's e-mail, so it ends here with a message.
void FeOnlineLoginFlow::onParentalEmailRequired() {
  if (running_ && !ending_) ShowError("$GUI_ONLINE_DISABLED_MESSAGE", OnlineLoginOutcome::kBlocked, true);
}

// A failed sign-in ends the flow once its dialog is closed, even for a mistyped password; the form
// is not shown again.
void FeOnlineLoginFlow::onLoginFailed(uint32_t error) {
  if (!running_ || ending_) return;
  OnlineLoginOutcome outcome = OnlineLoginOutcome::kBlocked;
  const char* text = LoginErrorText(error, &outcome);
  ShowError(text, outcome, true);
  lastError_ = error;
}

void FeOnlineLoginFlow::onLoginPersonaFailed(uint32_t error) { onLoginFailed(error); }

void FeOnlineLoginFlow::onLoginError(uint32_t error) {
  if (!running_ || ending_) return;
  // LoginErrorText would give its general blocked text for this error, so it gets its own message
  // first.
  if (error == Vexil::SDK_ERR_MINIMUM_AGE_CHECK_FAILED) {
    ShowError("$GUI_ONLINE_DISABLED_MESSAGE", OnlineLoginOutcome::kBlocked, true);
    return;
  }
  onLoginFailed(error);
}

// A drop while an error dialog is already up is ignored, so the first error and its outcome stand.
// Otherwise an open keyboard and dialog are put away before the message comes up.
void FeOnlineLoginFlow::OnDisconnected(void* self) {
  auto* flow = static_cast<FeOnlineLoginFlow*>(self);
  if (!flow->running_ || flow->ending_) return;
  if (FeKeyboardInput::Current() != nullptr) FeKeyboardInput::Close();
  CancelDialog();
  flow->ShowError("$GUI_ONLINE_DISCONNECTED_BODY_TEXT", OnlineLoginOutcome::kDisconnected, true);
}

// Setting ending_ silences the manager's callbacks and OnDisconnected while the dialog waits for
// the player. thenAbort says what closing it does: true cancels the login under way, false goes
// straight to Finish, for errors that come before a login has started.
void FeOnlineLoginFlow::ShowError(const char* text, OnlineLoginOutcome outcome, bool thenAbort) {
  ending_ = true;
  outcome_ = outcome;
  lastMessage_ = text;
  DestroyScreen();
  Busy(false);
  if (FeKeyboardInput::Current() != nullptr) FeKeyboardInput::Close();
  ShowDialog({&OnErrorClosed, this}, {"$GUI_ONLINE_ERROR_DIALOG_TITLE", text, "$GUI_ONLINE_ERROR_OK"},
             FlowDialog());
  abortAfterError_ = thenAbort;
}

void FeOnlineLoginFlow::OnErrorClosed(void* self, int32_t answer) {
  auto* flow = static_cast<FeOnlineLoginFlow*>(self);
  // Replaced by another dialog: whoever replaced it goes on.
  if (answer == kDialogCancelled || !flow->running_) return;
  if (flow->abortAfterError_) {
    flow->Abort();
  } else {
    flow->Finish();
  }
}

// While the core still holds this flow's request, the failure is reported through the core.
// Otherwise, as when the login never got that far, the flow completes itself.
void FeOnlineLoginFlow::Abort() {
  if (manager_ != nullptr && Vexil::VexilHub::current() != nullptr) manager_->cancelLogin();
  OnlineCore* core = OnlineCore::sInstance;
  if (core != nullptr && core->loginRequest().completion.IsSet() && core->loginRequest().listener == this) {
    core->CompleteLoginRequest(false);
  } else {
    OnLoginComplete(this, false);
  }
}

void FeOnlineLoginFlow::OnLoginComplete(void* self, bool succeeded) {
  auto* flow = static_cast<FeOnlineLoginFlow*>(self);
  if (!flow->running_) return;
  // From here on a dropped connection is no longer this flow's to report.
  if (OnlineCore::sInstance != nullptr) OnlineCore::sInstance->SetDisconnectCallback({});
  if (succeeded) {
    flow->outcome_ = OnlineLoginOutcome::kSignedIn;
    // Only a sign-in the service took is remembered (or forgotten): the
    // e-mail, else the persona name.
    if (g_names.write != nullptr)
      g_names.write(!flow->remember_ ? std::string() : !flow->email_.empty() ? flow->email_ : flow->persona_);
  }
  flow->Finish();
}

// Ends a run once: running_ is cleared first, so a second call, even one made from the steps
// below, does nothing.
void FeOnlineLoginFlow::Finish() {
  if (!running_) return;
  running_ = false;
  if (focusHeld_) {
    ScaleformGFxManager::ReleaseInputFocus(this);
    focusHeld_ = false;
  }
  DestroyScreen();
  Busy(false);
  if (manager_ != nullptr && Vexil::VexilHub::current() != nullptr) manager_->removeListener(this);
  // Cleared so that the destructor does not remove the listener a second time.
  manager_ = nullptr;
  // The delegate is copied and cleared before it is called, since the caller may start the flow
  // again or destroy it from there. Nothing may touch the members after done().
  const FeDelegate done = done_;
  done_ = FeDelegate{};
  done();
}

// Does nothing when the slot is empty, so callers need not check whether a screen is up.
void FeOnlineLoginFlow::DestroyScreen() {
  if (slot_.screen != nullptr) ReleaseScreen(&slot_.screen);
}
