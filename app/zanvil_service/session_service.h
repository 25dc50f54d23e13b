// The service's answers outside the accounts and the content: the
// redirector's getServerInstance (naming the server instance clients are to
// use), and the session's Util pre-authentication, pings (with the server's
// clock), client metrics and UserSessions network information.
//
// Threads: the handlers run on the server's workers and share nothing.
#ifndef ZANVIL_APP_ZANVIL_SERVICE_SESSION_SERVICE_H_
#define ZANVIL_APP_ZANVIL_SERVICE_SESSION_SERVICE_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "service/server/server.h"

namespace zanvil_service {

// A non-empty message is handed to every connecting game, which shows it before the sign-in.
void ServeRedirector(service_server::Server& server, const std::string& host_name, uint16_t port,
                     const std::string& message);
void ServeSession(service_server::Server& server,
                  const std::vector<std::pair<std::string, std::string>>& config,
                  const std::string& server_text);

// The answer of a full service to a newcomer's first request: the
// redirector's "no server capacity" (which the game tells the player as
// the service being busy) with a line to show, a system error to any other.
service_server::Answer BusyAnswer(const service_server::Request& request);

}  // namespace zanvil_service

#endif  // ZANVIL_APP_ZANVIL_SERVICE_SESSION_SERVICE_H_
