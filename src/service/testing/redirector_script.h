// Scripts the peer's redirector (component 5, getServerInstance): the
// server instance it names, or the error it answers with, or silence.
#ifndef ZANVIL_SERVICE_TESTING_REDIRECTOR_SCRIPT_H_
#define ZANVIL_SERVICE_TESTING_REDIRECTOR_SCRIPT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "service/testing/service_peer.h"

namespace service_testkit {

struct RedirectorScript {
  enum class Address { kIp, kXbox, kNone };
  Address address = Address::kIp;
  std::string host_name;  // mHostName ("" to name the instance by mIp)
  uint32_t ip = 0;        // host order
  uint16_t port = 0;
  bool secure = true;
  std::vector<std::string> messages;
  uint16_t error_number = 0;  // non-zero: answer with this redirector error and the messages
  bool silent = false;
};

// The reply body the script describes (ServerInstanceInfo or, with an error,
// ServerInstanceError).
std::string RedirectorReplyBody(const RedirectorScript& script);
void ScriptRedirector(ServicePeer& peer, const RedirectorScript& script);

}  // namespace service_testkit

#endif  // ZANVIL_SERVICE_TESTING_REDIRECTOR_SCRIPT_H_
