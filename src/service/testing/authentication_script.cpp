/*
 * Answers authentication requests on a test peer from an in-memory copy of the script's accounts.
 * Each authentication request goes through one dispatcher, which locks the shared book, notes the
 * connection, applies any forced error and then calls the function for the command. Sign-in state
 * is one account index per connection: a successful login or account creation sets it, and
 * LoginPersona, ListPersonas and CreatePersona depend on it. Login only picks the account. The
 * session opens later through LoginPersona, or at once through FullLogin and DeviceLoginGuest, and
 * Opened then reports it and arranges its notification.
 */
#include "service/testing/authentication_script.h"

#include <map>
#include <memory>
#include <mutex>

#include "service/authentication/authentication_component.h"
#include "service/core/core_classes.h"
#include "service/zevu2/zevu2.h"

namespace service_testkit {
namespace {

using namespace Vexil::Authentication;

constexpr uint16_t kInvalidUser = 11;
constexpr uint16_t kInvalidPassword = 12;
constexpr uint16_t kInvalidToken = 13;
constexpr uint16_t kNoAccount = 17;
// Also answered when nobody is signed in on the connection, and when a guest login names an
// unregistered device.
constexpr uint16_t kPersonaNotFound = 18;

template <class T>
bool DecodeRequest(const PeerRequest& request, T* object) {
  Vexil::Zevu2Decoder decoder(false);
  return decoder.decode(*object, reinterpret_cast<const uint8_t*>(request.body.data()),
                        static_cast<uint32_t>(request.body.size()));
}

// State shared by the handlers of one scripted peer. They hold the mutex for the whole request, so
// the methods here take no lock themselves. Accounts are only ever appended, which keeps the
// indices in current_of valid.
struct Book {
  std::mutex mutex;
  AuthenticationScript script;
  std::map<uint64_t, int> current_of;  // the account signed in on each connection
  uint64_t connection = 0;             // the connection of the request in hand
  // Gives -1 until an account signs in; emplace leaves an existing entry alone, so reading never
  // resets it. The result depends on connection, which must be set first.
  int& current() { return current_of.emplace(connection, -1).first->second; }
  // Accounts created by the client count up from 900. Scripted accounts need other ids, because
  // tokens, session ids and persona ids are all derived from the user id.
  int64_t next_user = 900;
  int64_t noticed_session = 0;  // a session whose notification waits for the post-authentication

  // The answer for a reply that opened a session for the account.
  PeerAnswer Opened(PeerAnswer answer, const PeerAccount& a) {
    int64_t session = PeerSessionUserId(script, a.user_id);
    // Runs while the book's mutex is still held, so the callback must not wait for another
    // authentication request to finish. It gets the first persona even if LoginPersona chose
    // another, or an empty string if there is none.
    if (script.on_session) script.on_session(a.user_id, a.personas.empty() ? std::string() : a.personas[0]);
    // kAfterReply attaches the notification to this very answer, kAfterPostAuth only remembers the
    // session for the component 9 handler, and kNever does neither.
    if (script.session_notice == AuthenticationScript::SessionNotice::kAfterReply) {
      answer.then.push_back(Notice(session));
    } else if (script.session_notice == AuthenticationScript::SessionNotice::kAfterPostAuth) {
      noticed_session = session;
    }
    return answer;
  }
  // Takes the session user id, not the account's: with the default base of 5000, user 900 is
  // announced as 5900.
  static PeerNotification Notice(int64_t session_user_id) {
    Vexil::UserSessionExtendedDataUpdate update;
    update.mUserId = session_user_id;
    PeerNotification n;
    n.component = 30722;
    n.notification = 1;
    n.body = EncodeBody(update);
    return n;
  }

  int FindByEmail(const std::string& email) const {
    for (size_t i = 0; i < script.accounts.size(); ++i)
      if (script.accounts[i].email == email) return static_cast<int>(i);
    return -1;
  }
  int FindByPersona(const std::string& name) const {
    for (size_t i = 0; i < script.accounts.size(); ++i)
      for (const std::string& p : script.accounts[i].personas)
        if (p == name) return static_cast<int>(i);
    return -1;
  }
  int FindByDevice(uint64_t device) const {
    // Zero marks an account without a device, so a request with id 0 would otherwise match the
    // first such account.
    if (device == 0) return -1;
    for (size_t i = 0; i < script.accounts.size(); ++i)
      if (script.accounts[i].device_id == device) return static_cast<int>(i);
    return -1;
  }
  // Derived rather than stored, so an id stays the same between replies: user 900 has 90001 for
  // persona 0 and 90002 for persona 1. Ids of neighbouring users stay distinct for up to 100
  // personas each.
  int64_t PersonaId(const PeerAccount& a, size_t index) const {
    return a.user_id * 100 + static_cast<int64_t>(index) + 1;
  }
  void FillPersona(const PeerAccount& a, size_t index, PersonaDetails* out) const {
    out->displayName.set(a.personas[index].c_str());
    out->personaId = PersonaId(a, index);
  }
  void FillSession(const PeerAccount& a, size_t persona, SessionInfo* out) const {
    out->sessionUserId = PeerSessionUserId(script, a.user_id);
    out->userId = a.user_id;
    out->email.set(a.email.c_str());
    out->session_key.set(("key-" + std::to_string(a.user_id)).c_str());
    // An account may have no personas, and index 0 is then out of range; the persona details are
    // left unfilled.
    if (persona < a.personas.size()) FillPersona(a, persona, &out->persona);
  }
  // Works for any reply type with these three fields. An empty host suppresses the terms
  // everywhere, while asked overrides only tos_in_logins, so GetTosInfo can name terms that the
  // logins leave out.
  template <class T>
  void FillTos(T* out, bool asked = false) const {
    if (script.tos_host.empty() || (!asked && !script.tos_in_logins)) return;
    out->tosHost.set(script.tos_host.c_str());
    out->tosUri.set(script.tos_uri.c_str());
    out->privacyPolicyUri.set(script.privacy_uri.c_str());
  }
};

// Computed from the user id, for example "token-900", so SilentLogin can recognise a token without
// a record of those handed out.
std::string Token(int64_t user_id) { return "token-" + std::to_string(user_id); }

PeerAnswer Error(uint16_t number, std::string body = std::string()) {
  return PeerAnswer::ErrorReply(number, std::move(body));
}

// Finds the account by email, accepts its device or password, and returns the persona list. No
// session is opened here, so neither on_session nor the notification is triggered.
PeerAnswer Login(Book& b, const PeerRequest& r) {
  LoginRequest request;
  if (!DecodeRequest(r, &request)) return Error(kInvalidUser);
  int at = b.FindByEmail(request.email.c_str());
  if (at < 0) return Error(kInvalidUser);
  const PeerAccount& a = b.script.accounts[static_cast<size_t>(at)];
  // The device counts only if the password was left empty, so a wrong password is refused even
  // from the registered device.
  bool by_device = request.password.length() == 0 && request.deviceId != 0 && request.deviceId == a.device_id;
  // An account without a password (a guest's) never signs in by password.
  if (!by_device && (a.password.empty() || a.password != request.password.c_str()))
    return Error(kInvalidPassword);
  b.current() = at;
  LoginResponse reply;
  reply.authToken.set(Token(a.user_id).c_str());
  for (size_t i = 0; i < a.personas.size(); ++i) b.FillPersona(a, i, reply.mPersonaDetailsList.pull_back());
  b.FillTos(&reply);
  reply.userId = a.user_id;
  reply.secondOptionAllowed = true;
  return PeerAnswer::Reply(EncodeBody(reply));
}

// The caller must pass a valid account index. The persona index may be out of range, as when
// SilentLogin passes 0 for an account without personas.
PeerAnswer FullLogin(Book& b, int at, size_t persona) {
  const PeerAccount& a = b.script.accounts[static_cast<size_t>(at)];
  b.current() = at;
  FullLoginResponse reply;
  reply.authToken.set(Token(a.user_id).c_str());
  b.FillSession(a, persona, &reply.sessionInfo);
  b.FillTos(&reply);
  reply.secondOptionAllowed = true;
  return b.Opened(PeerAnswer::Reply(EncodeBody(reply)), a);
}

PeerAnswer ExpressLogin(Book& b, const PeerRequest& r) {
  ExpressLoginRequest request;
  if (!DecodeRequest(r, &request)) return Error(kInvalidUser);
  // An email takes precedence; the persona name identifies the account only when no email was
  // sent.
  int at = request.email.length() ? b.FindByEmail(request.email.c_str())
                                  : b.FindByPersona(request.personaName.c_str());
  if (at < 0) return Error(kInvalidUser);
  const PeerAccount& a = b.script.accounts[static_cast<size_t>(at)];
  if (a.password.empty() || a.password != request.password.c_str()) return Error(kInvalidPassword);
  // Stays at the first persona if the requested name is not among the account's, for example when
  // signing in by email alone.
  size_t persona = 0;
  for (size_t i = 0; i < a.personas.size(); ++i)
    if (a.personas[i] == request.personaName.c_str()) persona = i;
  return FullLogin(b, at, persona);
}

PeerAnswer SilentLogin(Book& b, const PeerRequest& r) {
  SilentLoginRequest request;
  if (!DecodeRequest(r, &request)) return Error(kInvalidToken);
  // Recomputes each account's token and compares it with the one sent. A match signs in with the
  // first persona.
  for (size_t i = 0; i < b.script.accounts.size(); ++i)
    if (Token(b.script.accounts[i].user_id) == request.token.c_str())
      return FullLogin(b, static_cast<int>(i), 0);
  return Error(kInvalidToken);
}

PeerAnswer DeviceLoginGuest(Book& b, const PeerRequest& r) {
  DeviceLoginGuestRequest request;
  DecodeRequest(r, &request);
  int at = b.FindByDevice(request.deviceId);
  if (at < 0) {
    // The error reply carries an encoded ConsoleCreateAccountRequest with no field set here,
    // instead of an empty body.
    ConsoleCreateAccountRequest error;
    return Error(kPersonaNotFound, EncodeBody(error));
  }
  const PeerAccount& a = b.script.accounts[static_cast<size_t>(at)];
  b.current() = at;
  ConsoleLoginResponse reply;
  b.FillSession(a, 0, &reply.sessionInfo);
  b.FillTos(&reply);
  reply.secondOptionAllowed = true;
  return b.Opened(PeerAnswer::Reply(EncodeBody(reply)), a);
}

PeerAnswer ListDeviceAccounts(Book& b, const PeerRequest& r) {
  ListDeviceAccountsRequest request;
  DecodeRequest(r, &request);
  ListDeviceAccountsResponse reply;
  for (const PeerAccount& a : b.script.accounts) {
    // One device may have several accounts, and all of them are listed, whereas FindByDevice stops
    // at the first.
    if (a.device_id == 0 || a.device_id != request.deviceId) continue;
    UserDetails* user = reply.mUserList.pull_back();
    user->email.set(a.email.c_str());
    for (size_t i = 0; i < a.personas.size(); ++i) b.FillPersona(a, i, user->mPersonaDetailsList.pull_back());
  }
  if (reply.mUserList.size() == 0) return Error(kNoAccount);
  return PeerAnswer::Reply(EncodeBody(reply));
}

// Completes the sign-in that Login or CreateAccount began on this connection: the name must belong
// to the current account, and a match opens the session.
PeerAnswer LoginPersona(Book& b, const PeerRequest& r) {
  LoginPersonaRequest request;
  DecodeRequest(r, &request);
  if (b.current() < 0) return Error(kPersonaNotFound);
  const PeerAccount& a = b.script.accounts[static_cast<size_t>(b.current())];
  for (size_t i = 0; i < a.personas.size(); ++i) {
    if (a.personas[i] != request.personaName.c_str()) continue;
    SessionInfo reply;
    b.FillSession(a, i, &reply);
    return b.Opened(PeerAnswer::Reply(EncodeBody(reply)), a);
  }
  return Error(kPersonaNotFound);
}

PeerAnswer CreateAccount(Book& b, const PeerRequest& r) {
  CreateAccountParameters request;
  if (!DecodeRequest(r, &request)) return Error(kInvalidUser);
  PeerAccount a;
  a.email = request.email.c_str();
  a.password = request.password.c_str();
  if (request.personaName.length()) a.personas.push_back(request.personaName.c_str());
  // Reads next_user before the next line increments it, so name and id agree: the first created
  // account, if an unnamed guest, is "Guest900" with user id 900.
  if (a.personas.empty() && request.guest) a.personas.push_back("Guest" + std::to_string(b.next_user));
  a.user_id = b.next_user++;
  // Other accounts keep device id 0, so the device lookups never find them.
  if (request.guest) a.device_id = request.deviceId;
  b.script.accounts.push_back(a);
  // The new account is the last entry and becomes current at once, so the client can go on to
  // personas without a Login.
  b.current() = static_cast<int>(b.script.accounts.size() - 1);
  CreateAccountResponse reply;
  if (!a.personas.empty()) reply.personaName.set(a.personas[0].c_str());
  reply.userId = a.user_id;
  return PeerAnswer::Reply(EncodeBody(reply));
}

PeerAnswer ListPersonas(Book& b) {
  ListPersonasResponse reply;
  if (b.current() >= 0) {
    const PeerAccount& a = b.script.accounts[static_cast<size_t>(b.current())];
    for (size_t i = 0; i < a.personas.size(); ++i) b.FillPersona(a, i, reply.mList.pull_back());
  }
  return PeerAnswer::Reply(EncodeBody(reply));
}

PeerAnswer CreatePersona(Book& b, const PeerRequest& r) {
  CreatePersonaRequest request;
  DecodeRequest(r, &request);
  if (b.current() < 0) return Error(kInvalidUser);
  // A reference into the book, so the added persona shows up in later requests. As the last entry
  // it gets the next id: the second persona of user 900 is 90002.
  PeerAccount& a = b.script.accounts[static_cast<size_t>(b.current())];
  a.personas.push_back(request.personaName.c_str());
  PersonaDetails reply;
  b.FillPersona(a, a.personas.size() - 1, &reply);
  return PeerAnswer::Reply(EncodeBody(reply));
}

PeerAnswer CheckAge(const PeerRequest& r) {
  CheckAgeReqRequest request;
  DecodeRequest(r, &request);
  CheckAgeReqResponse reply;
  // A birth year of 2009 counts as junior and 2008 does not.
  reply.junior = request.birthYear > 2008;
  reply.secondOptionAllowed = reply.junior ? 0 : 1;
  return PeerAnswer::Reply(EncodeBody(reply));
}

PeerAnswer GetTosInfo(Book& b) {
  GetTosInfoResponse reply;
  b.FillTos(&reply, true);
  reply.email_consent = 1;
  return PeerAnswer::Reply(EncodeBody(reply));
}

}  // namespace

int64_t PeerSessionUserId(const AuthenticationScript& script, int64_t user_id) {
  return script.session_user_base + user_id;
}

void ScriptAuthentication(ServicePeer& peer, const AuthenticationScript& script) {
  // The handlers share ownership of the book, which keeps it alive after this function returns. It
  // holds a copy of the script, so the caller's own object never sees accounts created later.
  auto book = std::make_shared<Book>();
  book->script = script;
  // Commands listed here without a case below, such as 20 or 141, succeed with an empty body
  // unless an error is forced.
  const uint16_t kCommands[] = {10, 20, 28, 30,  40,  41,  42,  45,  50, 51,
                                60, 70, 80, 100, 110, 120, 141, 143, 300};
  for (uint16_t command : kCommands) {
    peer.Handle(1, command, [book, command](const PeerRequest& r) {
      std::lock_guard<std::mutex> lock(book->mutex);
      book->connection = r.connection;
      uint16_t forced = 0;
      auto always = book->script.errors.find(command);
      if (always != book->script.errors.end()) forced = always->second;
      // A one-time entry overrides the standing one, even with 0: if errors holds 12 and
      // errors_once holds 0, the first request is answered normally and later ones get 12.
      auto once = book->script.errors_once.find(command);
      if (once != book->script.errors_once.end()) {
        forced = once->second;
        book->script.errors_once.erase(once);
      }
      if (forced != 0) {
        if (command == 40) {
          // A login error names the user it concerns (the pending account).
          LoginRequest request;
          DecodeRequest(r, &request);
          CreateAccountResponse error;
          // If no account has this email, the error still goes out, with its user id left unset.
          int at = book->FindByEmail(request.email.c_str());
          if (at >= 0) error.userId = book->script.accounts[static_cast<size_t>(at)].user_id;
          return Error(forced, EncodeBody(error));
        }
        return Error(forced);
      }
      switch (command) {
        case 10:
          return CreateAccount(*book, r);
        case 40:
          return Login(*book, r);
        case 42:
          return GetTosInfo(*book);
        case 50:
          return SilentLogin(*book, r);
        case 51:
          return CheckAge(r);
        case 60:
          return ExpressLogin(*book, r);
        case 70:
          book->current() = -1;
          return PeerAnswer::Reply("");
        case 80:
          return CreatePersona(*book, r);
        case 100:
          return ListPersonas(*book);
        case 110:
          return LoginPersona(*book, r);
        case 143:
          return ListDeviceAccounts(*book, r);
        case 300:
          return DeviceLoginGuest(*book, r);
        default:
          return PeerAnswer::Reply("");
      }
    });
  }
  // Forgets the sign-in when a connection closes, so a later connection with the same number
  // starts signed out.
  peer.OnClose([book](uint64_t connection) {
    std::lock_guard<std::mutex> lock(book->mutex);
    book->current_of.erase(connection);
  });
  if (script.session_notice == AuthenticationScript::SessionNotice::kAfterPostAuth) {
    peer.Handle(9, 8, [book](const PeerRequest&) {
      std::lock_guard<std::mutex> lock(book->mutex);
      PeerAnswer answer = PeerAnswer::Reply("");
      if (book->noticed_session != 0) answer.then.push_back(Book::Notice(book->noticed_session));
      // Cleared so that a repeated post-authentication does not announce the same session again.
      book->noticed_session = 0;
      return answer;
    });
  }
}

}  // namespace service_testkit
