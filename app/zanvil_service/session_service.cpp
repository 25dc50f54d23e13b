#include "session_service.h"

#include <ctime>

#include "service/core/core_classes.h"
#include "service/errors/service_errors.h"
#include "service/redirector/redirector_component.h"
#include "service/util/util_component.h"

namespace zanvil_service {
namespace {

using service_server::Answer;
using service_server::EncodeBody;
using service_server::Request;

constexpr uint16_t kRedirector = 5;

// Requests the game sends by itself, whatever its player does (its
// connection's set-up, its metrics and network details) or that the service
// does nothing for: like pings, they hold no signed-in session open. What
// counts as the player's activity is what the service acts on for them.
Answer Quiet(Answer answer) {
  answer.activity = false;
  return answer;
}
constexpr uint16_t kUtil = 9;
constexpr uint16_t kUserSessions = 30722;

}  // namespace

void ServeRedirector(service_server::Server& server, const std::string& host_name, uint16_t port,
                     const std::string& message) {
  Vexil::Redirector::ServerInstanceInfo info;
  info.mAddress.switchActiveMember(0);
  Vexil::Redirector::IpAddress* ip = info.mAddress.ipAddress();
  ip->mHostName.set(host_name.c_str());
  ip->mIp = 0;
  ip->mPort = port;
  info.mSecure = true;
  if (!message.empty()) info.mMessages.pull_back()->set(message.c_str());
  const std::string body = EncodeBody(info);
  server.Handle(kRedirector, 1, [body](const Request&) { return Quiet(Answer::Reply(body)); });
}

Answer BusyAnswer(const Request& request) {
  if (request.component == kRedirector) {
    Vexil::Redirector::ServerInstanceError error;
    error.mMessages.pull_back()->set("The online service is busy. Please try again in a minute.");
    return Answer::ErrorReply(static_cast<uint16_t>(Vexil::Redirector::REDIRECTOR_NO_SERVER_CAPACITY >> 16),
                              EncodeBody(error));
  }
  // On the service's own port the game's first request is its
  // pre-authentication: the system error a crowded service answers any
  // request with, and the same lines as a sign-in told to come back.
  Vexil::Redirector::ServerInstanceError error;
  error.mMessages.pull_back()->set("The online service is busy. Please try again in 60 seconds.");
  error.mMessages.pull_back()->set("60");
  return Answer::ErrorReply(static_cast<uint16_t>(Vexil::ERR_TIMEOUT >> 16), EncodeBody(error));
}

void ServeSession(service_server::Server& server,
                  const std::vector<std::pair<std::string, std::string>>& config,
                  const std::string& server_text) {
  Vexil::Util::PreAuthResponse pre_auth;
  for (const auto& entry : config) {
    Vexil::TdfString* key = nullptr;
    Vexil::TdfString* value = nullptr;
    if (pre_auth.mConfig.mConfig.append(&key, &value)) {
      key->set(entry.first.c_str());
      value->set(entry.second.c_str());
    }
  }
  pre_auth.mServerText.set(server_text.c_str());
  const std::string pre_auth_body = EncodeBody(pre_auth);
  server.Handle(kUtil, 7, [pre_auth_body](const Request&) { return Quiet(Answer::Reply(pre_auth_body)); });
  server.Handle(kUtil, 2, [](const Request&) {
    Vexil::Util::PingResponse ping;
    ping.mServerTime = static_cast<uint32_t>(std::time(nullptr));
    Answer answer = Answer::Reply(EncodeBody(ping));
    answer.activity = false;
    return answer;
  });
  // Client metrics and network information are taken and not kept.
  server.Handle(kUtil, 22, [](const Request&) { return Quiet(Answer::Reply("")); });
  server.Handle(kUserSessions, 20, [](const Request&) { return Quiet(Answer::Reply("")); });
  // Players are not looked up by others here: USER_ERR_USER_NOT_FOUND.
  server.Handle(kUserSessions, 12, [](const Request&) { return Quiet(Answer::ErrorReply(1, "")); });
}

}  // namespace zanvil_service
