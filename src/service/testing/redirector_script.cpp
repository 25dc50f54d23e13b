/*
 * Turns a redirector script into one encoded reply body and registers a handler that sends it,
 * sends it as an error, or stays silent.
 */
#include "service/testing/redirector_script.h"

#include "service/redirector/redirector_component.h"

namespace service_testkit {

std::string RedirectorReplyBody(const RedirectorScript& script) {
  using namespace Vexil::Redirector;
  // An error number takes precedence over the address settings; the messages go into either kind
  // of body.
  if (script.error_number != 0) {
    ServerInstanceError error;
    for (const std::string& m : script.messages) error.mMessages.pull_back()->set(m.c_str());
    return EncodeBody(error);
  }
  ServerInstanceInfo info;
  if (script.address == RedirectorScript::Address::kIp) {
    info.mAddress.switchActiveMember(0);
    IpAddress* ip = info.mAddress.ipAddress();
    ip->mHostName.set(script.host_name.c_str());
    ip->mIp = script.ip;
    ip->mPort = script.port;
  } else if (script.address == RedirectorScript::Address::kXbox) {
    info.mAddress.switchActiveMember(1);
    static_cast<XboxServerAddress*>(info.mAddress.activeMember())->mPort = script.port;
  }
  for (const std::string& m : script.messages) info.mMessages.pull_back()->set(m.c_str());
  info.mSecure = script.secure;
  return EncodeBody(info);
}

void ScriptRedirector(ServicePeer& peer, const RedirectorScript& script) {
  // Encoded once at registration, so later changes to the caller's script have no effect. In the
  // handler, silence is checked before the error, and the error before the normal reply.
  std::string body = RedirectorReplyBody(script);
  peer.Handle(5, 1, [script, body](const PeerRequest&) {
    if (script.silent) return PeerAnswer::Silence();
    if (script.error_number != 0) return PeerAnswer::ErrorReply(script.error_number, body);
    return PeerAnswer::Reply(body);
  });
}

}  // namespace service_testkit
