/*
 * Signs the player in once the online service is connected and records how far the attempt got.
 * Start() turns the environment settings into one way of signing in. From then on Update() either
 * drives the login flow through UpdateFlow(), or attaches to the login manager as a listener,
 * starts a guest or e-mail login and answers the questions that come back as callbacks. Both
 * routes write their progress to g_report, which lives outside the module, so the summary can be
 * printed after the module is deleted. Two further functions keep the remembered user name in the
 * player's profile and are handed to the login code on installation.
 */
#include "boot/startup/signin_link.h"

#include <string.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/module/module.h"
#include "frontend/storage/storage_tasks.h"
#include "frontend/strings/string_manager.h"
#include "gameplay/levelstore/level_storage.h"
#include "online/login/online_login.h"
#include "online/module/online_core.h"
#include "service/component/component.h"
#include "service/errors/service_errors.h"
#include "service/hub/vexil_hub.h"
#include "service/login/login_manager.h"
#include "services/core/print.h"
#include "services/core/print_whole.h"

namespace {

// kNone also stands for unusable settings, because Start() falls back to it after a setting
// problem. kGuest and kEmail are answered by the listener callbacks below, kFlow by the login flow
// object.
enum class Way { kNone, kGuest, kEmail, kFlow };

// Holds copies of strings and numbers, with no pointer into the hub or the module, so it stays
// readable after both are gone.
struct SignInReport {
  Way way = Way::kNone;
  // When this is filled, way is kNone and the summary prints this text as the reason nobody signed
  // in.
  std::string setting_problem;
  // Latched so that the start happens once. In the flow's way it is also set when a busy answer is
  // told and the flow itself is not started.
  bool started = false;
  bool logged_in = false;
  std::string persona;
  long long user_id = 0;
  // For a guest or e-mail login this is the reason Fail() put together; for the login flow it is
  // the name of the outcome.
  std::string failure;
  // The login flow's: how it ended and what the player was told last.
  std::string told;
  // Stays true once the form has been up, whereas the module's form_up_ follows whether it is up
  // now.
  bool form_shown = false;
  bool flow_done = false;
  std::string notice;  // the service's notice the flow showed before the sign-in
};

// A text key as the player reads it (the key itself without a table).
std::string PlayerText(const std::string& key) {
  // A null text skips the loop, so an empty key or one without an entry comes back as the key
  // itself. Units from 0x80 up turn into '?': 0x00E9 prints one, a surrogate pair prints two.
  const char16_t* text = key.empty() ? nullptr : StringManager::Lookup(key.c_str());
  std::string narrow;
  for (const char16_t* p = text; p != nullptr && *p != 0; ++p) narrow.push_back(*p < 0x80 ? static_cast<char>(*p) : '?');
  return narrow.empty() ? key : narrow;
}

// Shared by the module, its static callback and the summary; Start() resets it.
SignInReport g_report;

// The components' own errors (a wrong password is one) are named only by
// the hub that has them.
std::string ErrorText(uint32_t code, Vexil::VexilHub* hub) {
  // Without a hub the general error table is asked instead. A code with no name still prints its
  // number, so 0x1234 gives "error (0x00001234)".
  Vexil::ComponentManager* components = hub ? hub->getComponentManager(0) : nullptr;
  const char* name = components ? components->getErrorName(code) : Vexil::GetErrorName(code, nullptr, 0);
  char text[96];
  std::snprintf(text, sizeof(text), "%s (0x%08X)", name && name[0] ? name : "error", code);
  return text;
}

// Errors that say the connection went, not that the service said no.
bool IsConnectionLoss(uint32_t code) {
  // The answer chooses the wording of a failure and whether ConnectionCause() is appended to it.
  switch (code) {
    case Vexil::ERR_DISCONNECTED:
    case Vexil::ERR_TIMEOUT:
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

// Answers the sign-in's questions for the demo player; every failure ends
// the attempt.
class SignInLinkModule : public Module, public Vexil::LoginManagerListener {
 public:
  SignInLinkModule() { SetUpdatePass(1); }
  // Covers a password that was read but never handed over. explicit_bzero is used because a plain
  // memset on memory about to be freed may be optimised away.
  ~SignInLinkModule() override { explicit_bzero(password_, sizeof(password_)); }
  const char* GetName() const override { return "SignInLink"; }

  // Reads the settings once. Every path through here wipes the password variable before returning,
  // whichever way was asked for. A bad setting does not fail the start: it is reported, and the
  // module then stays idle.
  ModuleResult Start() override {
    // The report is a global, so results of an earlier start would otherwise carry over.
    g_report = SignInReport();
    const char* way = std::getenv("ZANVIL_SIGNIN");
    if (!way || way[0] == '\0' || std::strcmp(way, "flow") == 0) {
      // The player's own way in: the login flow's screens, once connected.
      ForgetPasswordVariable();
      g_report.way = Way::kFlow;
      return ModuleResult::Done;
    }
    if (std::strcmp(way, "none") == 0) {
      ForgetPasswordVariable();
      return ModuleResult::Done;
    }
    if (std::strcmp(way, "guest") == 0) {
      g_report.way = Way::kGuest;
      const char* device = std::getenv("ZANVIL_SIGNIN_DEVICE");
      if (device && device[0] != '\0') {
        char* end = nullptr;
        // The whole text has to be a number: "12ab" stops at 'a' and is refused, as are "0" and
        // text without digits, which yield 0. An unset or empty variable never gets here and
        // leaves device_ at 1.
        unsigned long long value = std::strtoull(device, &end, 10);
        if (*end != '\0' || value == 0) {
          g_report.setting_problem =
              std::string("ZANVIL_SIGNIN_DEVICE must be a number above 0, not \"") + device + "\"";
        } else {
          device_ = value;
        }
      }
    } else if (std::strcmp(way, "email") == 0) {
      g_report.way = Way::kEmail;
      const char* email = std::getenv("ZANVIL_SIGNIN_EMAIL");
      char* password = std::getenv("ZANVIL_SIGNIN_PASSWORD");
      if (!email || !std::strchr(email, '@')) {
        g_report.setting_problem = "ZANVIL_SIGNIN_EMAIL must name an e-mail address";
      } else if (!password || password[0] == '\0') {
        g_report.setting_problem = "ZANVIL_SIGNIN_PASSWORD is not set";
      } else if (std::strlen(password) >= sizeof(password_)) {
        // The buffer holds 63 characters and the terminator. A longer password is refused instead
        // of cut, since a cut one would be a different password.
        g_report.setting_problem = "ZANVIL_SIGNIN_PASSWORD is too long";
      } else {
        Vexil::CopyText(email_, email, sizeof(email_));
        Vexil::CopyText(password_, password, sizeof(password_));
      }
    } else {
      g_report.setting_problem =
          std::string("ZANVIL_SIGNIN must be \"flow\", \"guest\", \"email\" or \"none\", not \"") + way + "\"";
    }
    // Has to follow the copy into password_, because the pointer from getenv leads into the very
    // text this call wipes.
    ForgetPasswordVariable();
    if (!g_report.setting_problem.empty()) {
      Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: sign-in: %s; nobody signs in\n",
                         g_report.setting_problem.c_str());
      // A problem with the device, e-mail or password is found after way was already set, so it is
      // taken back here to keep Update() idle.
      g_report.way = Way::kNone;
    }
    return ModuleResult::Done;
  }

  // Polled on each update pass and never waits: it returns when the next step is not possible yet
  // and tries again on the next pass. The order for a guest or e-mail login is to attach to the
  // login manager, start the login when connected, then notice that it succeeded.
  ModuleResult Update(const int32_t*) override {
    // Tested before done_, which belongs to the guest and e-mail logins only.
    if (g_report.way == Way::kFlow) {
      UpdateFlow();
      return ModuleResult::Done;
    }
    if (g_report.way == Way::kNone || done_) return ModuleResult::Done;
    Vexil::VexilHub* hub = Vexil::VexilHub::current();
    if (!hub) return ModuleResult::Done;
    if (!manager_) {
      // The login managers are installed only if the hub has none yet. A failure here is final, as
      // done_ stops later passes.
      if (!hub->getLoginManager(0) && !Vexil::InstallLoginManagers(hub)) {
        g_report.failure = "the sign-in could not be set up";
        done_ = true;
        return ModuleResult::Done;
      }
      hub_ = hub;
      manager_ = hub->getLoginManager(0);
      if (!manager_) return ModuleResult::Done;
      // manager_ is set by now, so later passes skip this block and the listener is added once.
      manager_->addListener(this);
    }
    if (!g_report.started && manager_->getState() == Vexil::kUserStateConnected) {
      // Set before the login is started, so a manager that still reports the connected state on
      // the next pass does not get a second start.
      g_report.started = true;
      Plim::PrintChannel(Plim::kPrintChStd, "zanvil: sign-in: connected; signing in %s\n",
                         g_report.way == Way::kGuest ? "as a guest" : "by e-mail");
      if (g_report.way == Way::kGuest) {
        manager_->startDeviceLogin(false, device_);
      } else {
        // Only the start is made here; the address and password are handed over in
        // onCredentialsRequired().
        manager_->startLogin();
      }
    }
    // Success is read from the manager's state, not from a callback. As a separate test after the
    // start, it also catches a login that completes within the same pass.
    if (g_report.started && !g_report.logged_in && manager_->getState() == Vexil::kUserStateLoggedIn) {
      g_report.logged_in = true;
      g_report.persona = manager_->getDisplayName();
      g_report.user_id = static_cast<long long>(manager_->getUserId());
      Plim::PrintChannel(Plim::kPrintChStd, "zanvil: sign-in: logged in as %s (user %lld)\n",
                         g_report.persona.c_str(), g_report.user_id);
    }
    return ModuleResult::Done;
  }

  // The login flow starts once the service is connected, as the online
  // features start it; the form, its dialogs and the outcome are told.
  void UpdateFlow() {
    OnlineCore* core = OnlineCore::sInstance;
    if (!g_report.started) {
      if (core == nullptr || core->hub() == nullptr) return;
      // The login managers follow the connection from when they are made:
      // they are made first, and the flow starts once theirs is connected.
      Vexil::VexilHub* hub = core->hub();
      // A service too full to take the game says so at once, before any
      // sign-in: the player reads it rather than finding the online
      // features silently gone. Other failures are told where they happen.
      if (core->state() < Vexil::kUserStateConnected &&
          FeOnlineLoginFlow::IsBusyAnswer(core->connectError())) {
        // The flow is not started here, but the flag keeps the busy answer from being told again
        // on every pass.
        g_report.started = true;
        // Set before the flow is called, because TellMessage() names the error through hub_, also
        // when OnFlowDone() calls it.
        hub_ = hub;
        Plim::PrintChannel(Plim::kPrintChStd,
                           "zanvil: sign-in: the service answered that it is busy; the player is told\n");
        flow_.TellConnectFailure(core->connectError(), {&SignInLinkModule::OnFlowDone, this});
        // If OnFlowDone() has told the message already, told_key_ matches and this prints nothing.
        TellMessage();
        return;
      }
      if (!hub->getLoginManager(0) && !Vexil::InstallLoginManagers(hub)) return;
      Vexil::LoginManager* manager = hub->getLoginManager(0);
      // Both the login manager and the core must be in exactly the connected state. Until they
      // are, nothing is latched and the next pass checks again.
      if (manager == nullptr || manager->getState() != Vexil::kUserStateConnected ||
          core->state() != Vexil::kUserStateConnected) {
        return;
      }
      g_report.started = true;
      hub_ = hub;
      Plim::PrintChannel(Plim::kPrintChStd, "zanvil: sign-in: connected; the login flow starts\n");
      flow_.Start(false, {&SignInLinkModule::OnFlowDone, this});
    }
    // A flow started just above goes on to the checks below in the same pass, so an early form or
    // notice is not missed.
    if (!flow_.Running()) return;
    const bool form = flow_.SignInForm() != nullptr;
    // Reports only the change from no form to form. A form that closes and comes back is printed
    // again.
    if (form && !form_up_) {
      g_report.form_shown = true;
      Plim::PrintChannel(Plim::kPrintChStd, "zanvil: login: the sign-in form is up (e-mail and password on the virtual keyboard)\n");
    }
    form_up_ = form;
    // Only the first notice is kept; later ones leave the report as it is.
    if (g_report.notice.empty() && !flow_.ServiceMessage().empty()) {
      g_report.notice = flow_.ServiceMessage();
      Plim::PrintWhole(Plim::kPrintChStd, "zanvil: login: the service's notice is shown before the sign-in: \"%s\"\n",
                       g_report.notice.c_str());
    }
    TellMessage();
  }

  // Prints the flow's current message when its key differs from the last one seen, so calling it
  // on every pass is cheap. If the key is cleared in between, the same message is told again,
  // while the report keeps the last text that was not empty.
  void TellMessage() {
    if (flow_.LastMessage() == told_key_) return;
    told_key_ = flow_.LastMessage();
    if (told_key_.empty()) return;
    g_report.told = PlayerText(told_key_);
    std::string error = flow_.LastError() != 0 ? " (" + ErrorText(flow_.LastError(), hub_) + ")" : "";
    // A busy answer came from the service itself; the closed connection
    // after it is no cause of its own.
    if (IsConnectionLoss(flow_.LastError()) && !FeOnlineLoginFlow::IsBusyAnswer(flow_.LastError()))
      error += ConnectionCause();
    Plim::PrintWhole(Plim::kPrintChStd, "zanvil: login: the player is told \"%s\"%s\n", g_report.told.c_str(),
                     error.c_str());
  }

  // Static, with the module passed as self, to fit the flow's callback pair. The last message is
  // told first, since UpdateFlow() returns early once the flow has stopped running and would not
  // pick it up.
  static void OnFlowDone(void* self) {
    auto* module = static_cast<SignInLinkModule*>(self);
    module->TellMessage();
    g_report.flow_done = true;
    const OnlineLoginOutcome outcome = module->flow_.Outcome();
    OnlineCore* core = OnlineCore::sInstance;
    // The core's state decides whether the sign-in worked; the flow's outcome only names a
    // failure.
    if (core != nullptr && core->state() >= Vexil::kUserStateLoggedIn) {
      g_report.logged_in = true;
      Vexil::LoginManager* manager = core->hub() ? core->hub()->getLoginManager(0) : nullptr;
      if (manager != nullptr) {
        g_report.persona = manager->getDisplayName();
        g_report.user_id = static_cast<long long>(manager->getUserId());
      }
      Plim::PrintChannel(Plim::kPrintChStd, "zanvil: login: signed in as %s (user %lld)\n", g_report.persona.c_str(),
                         g_report.user_id);
    } else {
      g_report.failure = OnlineLoginOutcomeName(outcome);
      Plim::PrintChannel(Plim::kPrintChStd, "zanvil: login: not signed in: %s; the game plays on offline\n",
                         g_report.failure.c_str());
    }
  }

  ModuleResult Stop() override {
    // The hub may have gone already, and its login managers with it.
    if (manager_ && hub_ && Vexil::VexilHub::current() == hub_) manager_->removeListener(this);
    // Cleared so that a second call, such as the one RemoveSignInLink() makes, does not touch the
    // listener again.
    manager_ = nullptr;
    hub_ = nullptr;
    explicit_bzero(password_, sizeof(password_));
    return ModuleResult::Done;
  }

  // ---- The sign-in's questions ----
  void onCredentialsRequired() override {
    if (g_report.way == Way::kGuest) {
      manager_->loginAsGuest(0, 0, 0, 0);
    } else if (password_[0] != '\0') {
      manager_->login(email_, password_, nullptr, Vexil::Authentication::kTokenAuth);
      // Wiped as soon as it is handed over. The empty buffer also marks it as used: if the service
      // asks a second time, the attempt fails instead of sending the same credentials again.
      explicit_bzero(password_, sizeof(password_));
    } else {
      Fail("the service asked for the credentials again", 0);
    }
  }
  // Takes the first persona when there are several; a null or empty list ends the attempt.
  void onSelectPersona(Vexil::TdfStructVector<Vexil::Authentication::PersonaDetails>* personas) override {
    if (personas && personas->size() > 0) {
      manager_->loginPersona(personas->at(0)->displayName.c_str());
    } else {
      Fail("the account has no persona", 0);
    }
  }
  void onTermsOfServiceRequired(const char*, const char*) override { manager_->acceptTermsOfService(); }
  // A fixed answer, the same for every account, as these logins show no screen that could ask.
  void onAgeCheckRequired() override { manager_->checkAge("US", 1, 1, 1990); }
  void onCreateAccountRequired(Vexil::Authentication::CreateAccountParameters* parameters) override {
    if (parameters) manager_->createAccount(*parameters);
  }
  void onParentalEmailRequired() override { Fail("the account waits for a parent's consent", 0); }
  // A lost connection is worded apart from a refusal, so the report does not blame the account for
  // a network fault.
  void onLoginFailed(uint32_t error) override {
    Fail(IsConnectionLoss(error) ? "the connection to the service was lost during the sign-in"
                                 : "the service refused the sign-in",
         error);
  }
  void onLoginPersonaFailed(uint32_t error) override { Fail("the persona could not be signed in", error); }
  void onCreateAccountFailed(uint32_t error, Vexil::Authentication::FieldValidateErrorList*) override {
    Fail("the account could not be created", error);
  }
  void onAccountRequestFailed(uint32_t error) override { Fail("an account request failed", error); }
  void onLoginError(uint32_t error) override {
    Fail(IsConnectionLoss(error) ? "the connection to the service was lost during the sign-in"
                                 : "the sign-in went wrong",
         error);
  }

 private:
  // The password lives on only in this module, and only until it is sent:
  // whatever the way of signing in, its text is wiped where the process's
  // environment block keeps it (which /proc shows to the user's other
  // programs) and the variable goes.
  static void ForgetPasswordVariable() {
    // unsetenv only drops the entry and leaves its text in memory, so the text is wiped first,
    // while getenv can still find it.
    if (char* password = std::getenv("ZANVIL_SIGNIN_PASSWORD")) explicit_bzero(password, std::strlen(password));
    unsetenv("ZANVIL_SIGNIN_PASSWORD");
  }

  // The connection layer's own words for a lost or refused connection,
  // which the error code alone does not give the player.
  static std::string ConnectionCause() {
    // The separator is part of the result, so callers can append it as it is; without a cause it
    // adds nothing.
    const std::string why = OnlineCore::sInstance ? OnlineCore::sInstance->ConnectFailureText() : std::string();
    return why.empty() ? why : ": " + why;
  }

  void Fail(const char* why, uint32_t error) {
    // The first failure counts, and errors that arrive after a successful login are ignored.
    if (g_report.logged_in || done_) return;
    g_report.failure = error ? std::string(why) + ": " + ErrorText(error, hub_) : why;
    if (IsConnectionLoss(error)) g_report.failure += ConnectionCause();
    Plim::PrintWhole(Plim::kPrintChAlert, "zanvil: sign-in: %s\n", g_report.failure.c_str());
    // Set before cancelLogin(), so a failure callback raised by the cancelling returns at the top
    // and cannot replace the recorded reason.
    done_ = true;
    manager_->cancelLogin();
  }

  // Kept for naming errors and for Stop(), which compares it with the current hub before using
  // manager_. The login flow sets this one but leaves manager_ null.
  Vexil::VexilHub* hub_ = nullptr;
  Vexil::LoginManager* manager_ = nullptr;
  FeOnlineLoginFlow flow_;
  std::string told_key_;
  bool form_up_ = false;
  uint64_t device_ = 1;
  char email_[256] = {};
  char password_[64] = {};
  // Set when a guest or e-mail attempt has failed, not when it succeeded.
  bool done_ = false;
};

// Owned here: made by InstallSignInLink() and deleted by RemoveSignInLink().
SignInLinkModule* g_module = nullptr;

// The remembered user name is kept in the profile's `OnlineUsername`
// field, each byte turned by the game's own substitution (bit 7 flipped:
// printable text becomes bytes with bit 7 set, and the turn undoes itself);
// a field whose first byte lacks bit 7 is empty. The password is never
// kept.
constexpr uint8_t kNameTurn = 0x80;

std::string ReadRememberedName() {
  LevelStorage& storage = LevelStorage::Get();
  if (!storage.initialised()) return std::string();
  const uint8_t* field = storage.profile().OnlineUsername;
  const size_t size = sizeof(storage.profile().OnlineUsername);
  // An erased field starts with 0, which lacks bit 7, so it reads as no name.
  if ((field[0] & kNameTurn) == 0) return std::string();
  std::string name;
  // 'A' (0x41) is stored as 0xC1 and turned back here. The size bound matters because a name that
  // fills the whole field has no terminating zero.
  for (size_t i = 0; i < size && field[i] != 0; ++i) name.push_back(static_cast<char>(field[i] ^ kNameTurn));
  return name;
}

void WriteRememberedName(const std::string& name) {
  LevelStorage& storage = LevelStorage::Get();
  if (!storage.initialised()) return;
  uint8_t* field = storage.profile().OnlineUsername;
  const size_t size = sizeof(storage.profile().OnlineUsername);
  // Clears what a longer earlier name would leave behind and provides the terminator. An empty
  // name thus erases the remembered one.
  std::memset(field, 0, size);
  // A name longer than the field is cut at its size.
  for (size_t i = 0; i < name.size() && i < size; ++i) field[i] = static_cast<uint8_t>(name[i]) ^ kNameTurn;
  MarkSaveNeeded();
}

}  // namespace

void InstallSignInLink() {
  SetRememberedNameStore({&ReadRememberedName, &WriteRememberedName});
  // A repeated call sets the name store again but keeps the existing module.
  if (!g_module) g_module = new SignInLinkModule();
}

void RemoveSignInLink() {
  SetRememberedNameStore({});
  if (g_module) {
    // Takes the listener off the login manager before the delete, which would otherwise leave it a
    // pointer to a dead object.
    g_module->Stop();
    delete g_module;
  }
  g_module = nullptr;
}

void PrintSignInSummary() {
  const SignInReport& r = g_report;
  // The last case also catches kNone, but that branch below does not print this text.
  const char* way = r.way == Way::kGuest ? "as a guest" : r.way == Way::kFlow ? "through the login flow" : "by e-mail";
  if (r.way == Way::kFlow) {
    if (!r.notice.empty()) {
      Plim::PrintWhole(Plim::kPrintChStd,
                       "zanvil: summary: sign-in: the login flow showed the service's notice \"%s\" first; %s\n",
                       r.notice.c_str(),
                       r.form_shown ? "the player accepted it and the sign-in form came" : "the sign-in waited on it");
    }
    // Tested before flow_done, because a successful flow sets both.
    if (r.logged_in) {
      Plim::PrintChannel(Plim::kPrintChStd,
                         "zanvil: summary: sign-in: the player signed in through the login flow (sign-in form, "
                         "e-mail and password typed on the virtual keyboard) as %s (user %lld)\n",
                         r.persona.c_str(), r.user_id);
    } else if (r.flow_done) {
      Plim::PrintWhole(Plim::kPrintChStd,
                         "zanvil: summary: sign-in through the login flow failed: %s; the player was told \"%s\" and "
                         "played on offline\n",
                         r.failure.c_str(), r.told.c_str());
    } else if (!r.started) {
      Plim::PrintChannel(Plim::kPrintChStd,
                         "zanvil: summary: sign-in: the login flow did not start, the service was never connected\n");
    } else {
      Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: sign-in through the login flow had not finished "
                                            "when the game ended%s\n",
                         r.form_shown ? " (the sign-in form was up)" : "");
    }
    return;
  }
  if (r.way == Way::kNone) {
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: sign-in: nobody signed in (%s)\n",
                       r.setting_problem.empty() ? "ZANVIL_SIGNIN is not set" : r.setting_problem.c_str());
  } else if (r.logged_in) {
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: sign-in: logged in %s as %s (user %lld)\n", way,
                       r.persona.c_str(), r.user_id);
  } else if (!r.failure.empty()) {
    // Comes before the test of started: a login that could not be set up has a failure although it
    // never started.
    Plim::PrintWhole(Plim::kPrintChStd, "zanvil: summary: sign-in %s failed: %s\n", way, r.failure.c_str());
  } else if (!r.started) {
    Plim::PrintChannel(Plim::kPrintChStd,
                       "zanvil: summary: sign-in: not tried %s, the service was never connected\n", way);
  } else {
    Plim::PrintChannel(Plim::kPrintChStd,
                       "zanvil: summary: sign-in %s had not finished when the game ended\n", way);
  }
}
