// Scripts the peer's authentication component (id 1) as a small account
// book: accounts with their password, personas and devices, the
// terms-of-service addresses a login hands out, and the errors chosen
// commands answer with. Requests are checked as the service would (a wrong
// password gives AUTH_ERR_INVALID_PASSWORD, an unknown device
// AUTH_ERR_NO_ACCOUNT); accounts created by the client join the book. It
// also pushes the user-session notification that completes a sign-in.
#ifndef ZANVIL_SERVICE_TESTING_AUTHENTICATION_SCRIPT_H_
#define ZANVIL_SERVICE_TESTING_AUTHENTICATION_SCRIPT_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "service/testing/service_peer.h"

namespace service_testkit {

struct PeerAccount {
  std::string email;
  std::string password;
  std::vector<std::string> personas;  // display names; ids follow the user id
  int64_t user_id = 0;
  uint64_t device_id = 0;  // 0: registered on no device
};

struct AuthenticationScript {
  std::vector<PeerAccount> accounts;
  // Handed out by login replies and getTosInfo; empty host: none.
  std::string tos_host;
  std::string tos_uri;
  std::string privacy_uri;
  // False: only getTosInfo names them, and logins carry no terms to accept.
  bool tos_in_logins = true;
  // Error numbers (the reply header's field) per command id, answered
  // instead of the normal reply; 0 answers normally.
  std::map<uint16_t, uint16_t> errors;
  // The same, answered once and then forgotten.
  std::map<uint16_t, uint16_t> errors_once;
  // Session user ids start here; the user-session notification names them.
  int64_t session_user_base = 5000;
  // When the user-session notification of a new session is pushed: right
  // behind the reply that opened the session, behind the Util
  // post-authentication reply (which the script then answers), or never.
  enum class SessionNotice { kAfterReply, kAfterPostAuth, kNever };
  SessionNotice session_notice = SessionNotice::kAfterReply;
  // Told of each session opened (account user id, first persona), on the
  // peer's thread: the peer's other components learn who is signed in.
  std::function<void(int64_t user_id, const std::string& persona)> on_session;
};

// The session user id the peer gives a user id.
int64_t PeerSessionUserId(const AuthenticationScript& script, int64_t user_id);
void ScriptAuthentication(ServicePeer& peer, const AuthenticationScript& script);

}  // namespace service_testkit

#endif  // ZANVIL_SERVICE_TESTING_AUTHENTICATION_SCRIPT_H_
