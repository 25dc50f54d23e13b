// The server instance look-up: before the client connects to the service it
// asks the redirector which server instance serves its service name. The
// look-up owns a short-lived, always-secure connection to the redirector,
// queues look-ups (first in, first out), sends one getServerInstance per
// look-up, hands the answer to the look-up's callback and closes the
// connection after each answer.
//
// Threads: the service client's thread. Every look-up's callback runs exactly
// once, from the hub's idle pass, unless the look-up is removed from the
// scheduler by its id (cancelJob reports the cancel through the callback).
// Failures (callback error): SDK_ERR_NO_SERVICE_NAME_PROVIDED, then
// SDK_ERR_INVALID_STATE (first user below state 7), SDK_ERR_CONN_FAILED
// (no redirector known, no connection, or nothing within the hub's
// connection time-out), SDK_ERR_RPC_TIMEOUT, the loss of the connection, or
// the redirector's own error with its ServerInstanceError.
#ifndef ZANVIL_SERVICE_HUB_SERVER_INSTANCE_LOOKUP_H_
#define ZANVIL_SERVICE_HUB_SERVER_INSTANCE_LOOKUP_H_

#include <cstdint>

#include "service/component/component.h"
#include "service/redirector/redirector_component.h"
#include "service/wire/connection.h"

namespace Vexil {

class VexilHub;

class ServerInstanceLookup {
 public:
  // (error, service name, reply or null, error reply or null); the objects
  // live for the call only.
  using Callback =
      Functor<uint32_t, const char*, Redirector::ServerInstanceInfo*, Redirector::ServerInstanceError*>;
  static constexpr uint32_t kRpcTimeoutMs = 10000;

  // link: the stream under the redirector connection (owned); null for the
  // network library's SSL client.
  ServerInstanceLookup(VexilHub& hub, StreamLink* link = nullptr);
  ~ServerInstanceLookup();
  ServerInstanceLookup(const ServerInstanceLookup&) = delete;
  ServerInstanceLookup& operator=(const ServerInstanceLookup&) = delete;

  // The job id naming the look-up in both of its stages (0 when no job could
  // be made; the callback is then not called).
  uint32_t lookUp(const char* service_name, const Callback& callback);

  // Where the redirector is: the hub's override host (port 42127 when the
  // override port is 0), else the built-in host of the hub's environment.
  // False when neither is known.
  bool getRedirectorAddress(char* host, uint32_t host_size, uint16_t* port) const;
  // Deployment values: the redirector host of each environment 0-3 (none
  // built in). Null or "" clears one.
  static void SetBuiltInRedirectorHost(uint32_t environment, const char* host);

  // Ends every wait: removes the time-out job and disconnects.
  void end();
  Connection& getConnection() { return connection_; }
  uint32_t queuedRequests() const;

 private:
  struct Request;
  class ProcessJob;
  void Process(Request* request);
  void Connect();
  void Send(Request* request);
  void OnConnected(uint32_t error);
  void OnDisconnected(uint32_t error);
  void OnReply(Redirector::ServerInstanceInfo* reply, Redirector::ServerInstanceError* error_reply,
               uint32_t error, uint32_t job_id);
  void OnTimeout();
  void ScheduleDisconnectAndContinue();
  void Append(Request* request);
  void Unlink(Request* request);
  Request* PopFront();
  void Finish(Request* request, uint32_t error, Redirector::ServerInstanceInfo* reply,
              Redirector::ServerInstanceError* error_reply);

  VexilHub& hub_;
  Connection connection_;
  ComponentManager manager_;
  Request* head_ = nullptr;
  Request* tail_ = nullptr;
  Request* in_flight_ = nullptr;
  uint32_t timeout_job_ = 0;
};

}  // namespace Vexil

#endif  // ZANVIL_SERVICE_HUB_SERVER_INSTANCE_LOOKUP_H_
