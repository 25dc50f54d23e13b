// Scripts the peer's side of a client session on a server instance: the Util
// pre-authentication (its configuration map, in the order given, and its
// server text), pings (server time, failure or silence from a chosen ping
// on), client metrics, and UserSessions updateNetworkInfo and lookupUser.
// Notifications can ride after the answer to a chosen ping.
#ifndef ZANVIL_SERVICE_TESTING_SESSION_SCRIPT_H_
#define ZANVIL_SERVICE_TESTING_SESSION_SCRIPT_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "service/testing/service_peer.h"

namespace service_testkit {

struct SessionScript {
  std::vector<std::pair<std::string, std::string>> config;  // sent as given, sorted or not
  std::string server_text;
  uint16_t pre_auth_error = 0;  // non-zero: an error reply to preAuth
  uint32_t server_time = 1000000;
  int ping_error_from = -1;    // ping number (0 = the first) from which pings get an error reply
  int ping_silent_from = -1;   // ping number from which pings get no answer
  int notify_after_ping = -1;  // ping number after whose answer `notifications` are sent
  std::vector<PeerNotification> notifications;
  // lookupUser: the user the peer knows (id 0: none; the request then gets
  // USER_ERR_USER_NOT_FOUND).
  int64_t known_user_id = 0;
  std::string known_user_name;
};

void ScriptSession(ServicePeer& peer, const SessionScript& script);

// Notification bodies.
std::string UserAddedBody(int64_t user_id, const std::string& name);
std::string UserRemovedBody(int64_t user_id);
std::string DisconnectReasonBody(int32_t reason);
PeerNotification UserSessionsNotification(uint16_t id, std::string body);

}  // namespace service_testkit

#endif  // ZANVIL_SERVICE_TESTING_SESSION_SCRIPT_H_
