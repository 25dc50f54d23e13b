/*
 * Provides canned server answers for a client session: pre-authentication, pings, client metrics
 * and user lookups, plus helpers that encode user-session notifications. Handlers capture copies
 * of the script, so it must be complete before ScriptSession is called. The ping count is the only
 * state that changes between requests, and it decides when pings fail, fall silent or bring
 * notifications.
 */
#include "service/testing/session_script.h"

#include <memory>

#include "service/core/core_classes.h"
#include "service/util/util_component.h"

namespace service_testkit {
namespace {
constexpr uint16_t kUtil = 9;
constexpr uint16_t kUserSessions = 30722;
}  // namespace

std::string UserAddedBody(int64_t user_id, const std::string& name) {
  Vexil::NotifyUserAdded added;
  added.mUser.mUserId = user_id;
  added.mUser.mName.set(name.c_str());
  added.mUser.mAccountLocale = 0x656E5553;
  return EncodeBody(added);
}

std::string UserRemovedBody(int64_t user_id) {
  Vexil::NotifyUserRemoved removed;
  removed.mUserId = user_id;
  return EncodeBody(removed);
}

std::string DisconnectReasonBody(int32_t reason) {
  Vexil::UserSessionDisconnectReason why;
  why.mReason = reason;
  return EncodeBody(why);
}

PeerNotification UserSessionsNotification(uint16_t id, std::string body) {
  PeerNotification n;
  n.component = kUserSessions;
  n.notification = id;
  n.body = std::move(body);
  return n;
}

void ScriptSession(ServicePeer& peer, const SessionScript& script) {
  Vexil::Util::PreAuthResponse pre_auth;
  for (const auto& entry : script.config) {
    Vexil::TdfString* key = nullptr;
    Vexil::TdfString* value = nullptr;
    // The entry's strings are written only if append succeeded, since key and value are null until
    // it sets them.
    if (pre_auth.mConfig.mConfig.append(&key, &value)) {
      key->set(entry.first.c_str());
      value->set(entry.second.c_str());
    }
  }
  pre_auth.mServerText.set(script.server_text.c_str());
  std::string pre_auth_body = EncodeBody(pre_auth);
  peer.Handle(kUtil, 7, [script, pre_auth_body](const PeerRequest&) {
    if (script.pre_auth_error != 0) return PeerAnswer::ErrorReply(script.pre_auth_error, "");
    return PeerAnswer::Reply(pre_auth_body);
  });

  // Shared by the handler's copies and not kept per connection, so a client that reconnects
  // continues the count.
  auto pings = std::make_shared<int>(0);
  peer.Handle(kUtil, 2, [script, pings](const PeerRequest&) {
    int n = (*pings)++;
    PeerAnswer answer;
    // Silence is tested before the error: with ping_error_from 1 and ping_silent_from 3, ping 0
    // succeeds, pings 1 and 2 fail, and later ones get no answer.
    if (script.ping_silent_from >= 0 && n >= script.ping_silent_from) {
      answer = PeerAnswer::Silence();
    } else if (script.ping_error_from >= 0 && n >= script.ping_error_from) {
      answer = PeerAnswer::ErrorReply(0x4001, "");  // ERR_SYSTEM
    } else {
      Vexil::Util::PingResponse ping;
      // Advances by one per ping: from the default 1000000, the third ping reports 1000002.
      ping.mServerTime = script.server_time + static_cast<uint32_t>(n);
      answer = PeerAnswer::Reply(EncodeBody(ping));
    }
    // Must follow the branches above, because each assigns a whole new answer and would discard
    // the notifications.
    if (n == script.notify_after_ping) answer.then = script.notifications;
    return answer;
  });

  peer.Handle(kUtil, 22, [](const PeerRequest&) { return PeerAnswer::Reply(""); });
  peer.Handle(kUserSessions, 20, [](const PeerRequest&) { return PeerAnswer::Reply(""); });
  peer.Handle(kUserSessions, 12, [script](const PeerRequest&) {
    if (script.known_user_id == 0) return PeerAnswer::ErrorReply(1, "");  // USER_ERR_USER_NOT_FOUND
    Vexil::UserData data;
    data.mUser.mUserId = script.known_user_id;
    data.mUser.mName.set(script.known_user_name.c_str());
    data.mUser.mAccountLocale = 0x656E5553;
    data.mStatusFlags.bits = 1;
    return PeerAnswer::Reply(EncodeBody(data));
  });
}

}  // namespace service_testkit
