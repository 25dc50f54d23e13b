/*
 * Finds the server instance for a service name by asking the redirector over a connection of its
 * own. A look-up starts as a job, is checked in Process and then waits in a linked list whose head
 * is the one being served. Connecting, sending and answering each act on that head, and
 * ScheduleDisconnectAndContinue then sends the next request or closes the connection. One request
 * is in flight at a time, marked by in_flight_, and a single timer is shared by the waiting
 * look-ups. Results reach the caller through its callback after the request has been unlinked and
 * freed.
 */
#include "service/hub/server_instance_lookup.h"

#include <cstring>

#include "service/hub/vexil_hub.h"

namespace Vexil {
namespace {

// Shared by all look-up objects in the process and indexed by environment, 0 to 3. An entry that
// was not set stays empty, which getRedirectorAddress reports as no address.
char g_built_in_hosts[4][256];

ConnectionSizes RedirectorSizes() {
  ConnectionSizes sizes;
  sizes.receive = 4096;
  sizes.max_body = 8192;
  sizes.send = 2048;
  sizes.overflow = 0;
  return sizes;
}

}  // namespace

struct ServerInstanceLookup::Request {
  Request* prev = nullptr;
  Request* next = nullptr;
  char name[128] = {};
  Callback callback;
  uint32_t job_id = 0;
};

// Runs a look-up on the next pass; owns the request until then.
class ServerInstanceLookup::ProcessJob : public Job {
 public:
  ProcessJob(ServerInstanceLookup* lookup, Request* request) : lookup_(lookup), request_(request) {}
  ~ProcessJob() override { GroupDelete(kGroupLongLived, request_); }
  // Ownership leaves the job before Process runs, because Process may free the request or queue it
  // beyond the job's life. The destructor then finds a null pointer. The job's id is kept so that
  // Send can pass it on to the RPC.
  void execute() override {
    Request* request = request_;
    request_ = nullptr;
    request->job_id = getId();
    lookup_->Process(request);
  }
  // The request stays with the job here and is freed by the destructor, so the name handed to the
  // callback is valid only during the call.
  void cancel(uint32_t error) override {
    if (!request_) return;
    Callback callback = request_->callback;
    callback(error, request_->name, nullptr, nullptr);
  }

 private:
  ServerInstanceLookup* lookup_;
  Request* request_;
};

void ServerInstanceLookup::SetBuiltInRedirectorHost(uint32_t environment, const char* host) {
  if (environment < 4) CopyText(g_built_in_hosts[environment], host, sizeof(g_built_in_hosts[environment]));
}

ServerInstanceLookup::ServerInstanceLookup(VexilHub& hub, StreamLink* link)
    : hub_(hub),
      connection_(hub.getScheduler(), &hub, 1, RedirectorSizes(), link),
      manager_(hub.getScheduler(), &connection_, 0) {
  connection_.setNotificationHandler(0, &manager_);
  // Send fetches this component from the manager by its id, so it has to be created before a
  // look-up can go out.
  RedirectorComponent::createComponent(&manager_);
}

// Requests still queued after end() are freed without a call to their callbacks. The jobs tied to
// this object are removed as well, since they hold a pointer to it.
ServerInstanceLookup::~ServerInstanceLookup() {
  end();
  while (Request* request = PopFront()) GroupDelete(kGroupLongLived, request);
  hub_.getScheduler().removeAssociated(this);
}

void ServerInstanceLookup::end() {
  if (timeout_job_) hub_.getScheduler().removeJob(timeout_job_);
  timeout_job_ = 0;
  connection_.disconnect();
}

uint32_t ServerInstanceLookup::queuedRequests() const {
  uint32_t n = 0;
  for (Request* r = head_; r; r = r->next) ++n;
  return n;
}

// The port override counts only together with a host override: with an override port of 5000 but
// no override host, the built-in host is used with kDefaultRedirectorPort. Returns false when
// there is no name or when it does not fit with its terminator, so a host_size of 256 takes at
// most 255 characters. The outputs are written even then.
bool ServerInstanceLookup::getRedirectorAddress(char* host, uint32_t host_size, uint16_t* port) const {
  const VexilHub::InitParameters& params = hub_.getInitParameters();
  const char* name = params.redirectorHostOverride;
  uint16_t chosen = params.redirectorPortOverride ? params.redirectorPortOverride : kDefaultRedirectorPort;
  if (name[0] == '\0') {
    name = params.environment < 4 ? g_built_in_hosts[params.environment] : "";
    chosen = kDefaultRedirectorPort;
  }
  CopyText(host, name, host_size);
  if (port) *port = chosen;
  return name[0] != '\0' && std::strlen(name) < host_size;
}

// Returns 0 when memory runs out, and the callback is then not called. Otherwise the job owns the
// request and the result comes through the callback.
uint32_t ServerInstanceLookup::lookUp(const char* service_name, const Callback& callback) {
  Request* request = GroupNew<Request>(kGroupLongLived);
  if (!request) return 0;
  CopyText(request->name, service_name, sizeof(request->name));
  request->callback = callback;
  auto* job = NewJob<ProcessJob>(this, request);
  if (!job) {
    GroupDelete(kGroupLongLived, request);
    return 0;
  }
  uint32_t id = hub_.getScheduler().scheduleJob(job, this, 0, 0);
  return id & kJobIdMask;
}

// ---- Queue -----------------------------------------------------------------------------

void ServerInstanceLookup::Append(Request* request) {
  request->next = nullptr;
  request->prev = tail_;
  if (tail_) {
    tail_->next = request;
  } else {
    head_ = request;
  }
  tail_ = request;
}

// The request must be in the list. One with two null links is taken for the only element, so
// passing an unlinked request would empty head_ and tail_.
void ServerInstanceLookup::Unlink(Request* request) {
  if (request->prev) {
    request->prev->next = request->next;
  } else {
    head_ = request->next;
  }
  if (request->next) {
    request->next->prev = request->prev;
  } else {
    tail_ = request->prev;
  }
  request->prev = request->next = nullptr;
}

ServerInstanceLookup::Request* ServerInstanceLookup::PopFront() {
  Request* request = head_;
  if (request) Unlink(request);
  return request;
}

// Ends one queued look-up. The callback comes last, once the queue, the timer and in_flight_ are
// settled, so it sees a consistent state. It is given a stack copy of the name because the request
// is already freed.
void ServerInstanceLookup::Finish(Request* request, uint32_t error, Redirector::ServerInstanceInfo* reply,
                                  Redirector::ServerInstanceError* error_reply) {
  Unlink(request);
  if (request == in_flight_) in_flight_ = nullptr;
  // The timer belongs to the whole queue, so it stops only when nobody is left waiting.
  if (!head_ && timeout_job_) {
    hub_.getScheduler().removeJob(timeout_job_);
    timeout_job_ = 0;
  }
  Callback callback = request->callback;
  char name[sizeof(request->name)];
  CopyText(name, request->name, sizeof(name));
  GroupDelete(kGroupLongLived, request);
  callback(error, name, reply, error_reply);
}

// ---- Stages ------------------------------------------------------------------------------

void ServerInstanceLookup::Process(Request* request) {
  if (request->name[0] == '\0') {
    Callback callback = request->callback;
    GroupDelete(kGroupLongLived, request);
    callback(SDK_ERR_NO_SERVICE_NAME_PROVIDED, nullptr, nullptr, nullptr);
    return;
  }
  UserStateDispatcher* first = hub_.getUserState(0);
  if (!first || first->getState() < 7) {
    Callback callback = request->callback;
    char name[sizeof(request->name)];
    CopyText(name, request->name, sizeof(name));
    GroupDelete(kGroupLongLived, request);
    callback(SDK_ERR_INVALID_STATE, name, nullptr, nullptr);
    return;
  }
  switch (connection_.getState()) {
    case Connection::kDisconnected: {
      Append(request);
      uint32_t timeout = hub_.getInitParameters().connectionTimeout;
      // A time-out of 0 means no timer, and a running timer is not restarted by later look-ups. It
      // is set before Connect, which may fail the whole queue on the spot; Finish can then remove
      // it with the last request.
      if (timeout != 0 && timeout_job_ == 0) {
        timeout_job_ = hub_.getScheduler().scheduleCall([this] { OnTimeout(); }, this, timeout) & kJobIdMask;
      }
      Connect();
      break;
    }
    case Connection::kConnecting:
      // Nothing to send yet; OnConnected starts with the head, and the rest follow in turn.
      Append(request);
      break;
    case Connection::kConnected:
      Append(request);
      // An idle open connection is one whose last answer is in but whose follow-up job has not run
      // yet. The new request goes out at once, and that job then sees in_flight_ and leaves the
      // connection open.
      if (!in_flight_ && head_ == request) Send(request);
      break;
  }
}

void ServerInstanceLookup::Connect() {
  char host[Connection::kMaxHostLength + 1];
  uint16_t port = 0;
  if (!getRedirectorAddress(host, sizeof(host), &port)) {
    // No redirector is known (the deployment gave none): waiting would never
    // end when the hub has no connection time-out, so every waiting look-up
    // fails now.
    while (head_) Finish(head_, SDK_ERR_CONN_FAILED, nullptr, nullptr);
    return;
  }
  connection_.connect(host, port, true,
                      Connection::ResultCallback::Bind(this, &ServerInstanceLookup::OnConnected),
                      Connection::ResultCallback::Bind(this, &ServerInstanceLookup::OnDisconnected));
}

void ServerInstanceLookup::Send(Request* request) {
  const VexilHub::InitParameters& params = hub_.getInitParameters();
  Redirector::ServerInstanceRequest message(kGroupDefault);
  char text[64];
  message.mServiceName.set(request->name);
  const char* environment = Redirector::EnvironmentName(params.environment);
  message.mEnvironment.set(environment ? environment : "");
  message.mPlatform.set("Windows");
  message.mConnectionProfile.set(params.secure ? "standardSecure_v3" : "standardInsecure_v3");
  message.mClientName.set(params.clientName);
  message.mClientVersion.set(params.clientVersion);
  message.mClientSkuId.set(params.clientSkuId);
  message.mLocale = params.locale;
  message.mSdkVersion.set(VexilHub::getSdkVersion());
  FormatText(text, sizeof(text), "%s %s", "Oct 12 2010", "16:40:50");
  message.mSdkBuildStamp.set(text);
  FormatText(text, sizeof(text), "%d.%d.%d.%d", 8, 5, 3, 0);
  message.mNetworkLibraryVersion.set(text);
  auto* component =
      static_cast<RedirectorComponent*>(manager_.getComponent(RedirectorComponent::COMPONENT_ID));
  if (!component) {
    Finish(request, SDK_ERR_NO_MEM, nullptr, nullptr);
    return;
  }
  in_flight_ = request;
  uint32_t id = component->getServerInstance(
      message, RedirectorComponent::GetServerInstanceCb::Bind(this, &ServerInstanceLookup::OnReply),
      kRpcTimeoutMs, request->job_id, request->callback.object());
  // An id of 0 means the request did not go out and no reply will come, so the look-up has to be
  // failed here.
  if (id == 0) {
    in_flight_ = nullptr;
    Finish(request, SDK_ERR_NO_MEM, nullptr, nullptr);
  }
}

// A failed connect costs only the head its look-up. The others stay queued, and the scheduled step
// connects again for them.
void ServerInstanceLookup::OnConnected(uint32_t error) {
  if (head_) {
    if (error == 0) {
      Send(head_);
      return;
    }
    Finish(head_, error, nullptr, nullptr);
  }
  ScheduleDisconnectAndContinue();
}

// Fails the head alone and reconnects for the rest: with three waiting, the first gets the error
// and the other two share the next attempt.
void ServerInstanceLookup::OnDisconnected(uint32_t error) {
  in_flight_ = nullptr;
  if (!head_) return;
  Finish(head_, error, nullptr, nullptr);
  if (head_) Connect();
}

// The answer belongs to head_, because only the head is sent and new requests join at the tail.
// After a time-out the queue is empty, so a late answer finishes nothing.
void ServerInstanceLookup::OnReply(Redirector::ServerInstanceInfo* reply,
                                   Redirector::ServerInstanceError* error_reply, uint32_t error, uint32_t) {
  if (timeout_job_) {
    hub_.getScheduler().removeJob(timeout_job_);
    timeout_job_ = 0;
  }
  in_flight_ = nullptr;
  if (head_) {
    if (error != 0) {
      Finish(head_, error, nullptr, error_reply);
    } else if (!reply || !reply->mAddress.ipAddress()) {
      // Only an IP address says where to connect; anything else (another
      // union member, or none) cannot be followed.
      Finish(head_, SDK_ERR_CONN_FAILED, nullptr, nullptr);
    } else {
      Finish(head_, 0, reply, nullptr);
    }
  }
  ScheduleDisconnectAndContinue();
}

void ServerInstanceLookup::ScheduleDisconnectAndContinue() {
  // Runs as a separate job because the callers are inside callbacks of the very connection that
  // may be closed here.
  hub_.getScheduler().scheduleCall(
      [this] {
        if (in_flight_) return;  // a look-up already went out on this connection; its answer continues
        if (head_ && connection_.getState() == Connection::kConnected) {
          Send(head_);
          return;
        }
        // Reached with an empty queue, or with look-ups waiting on a connection that is not up;
        // the latter need a new one.
        connection_.disconnect();
        if (head_) Connect();
      },
      this, 0);
}

void ServerInstanceLookup::OnTimeout() {
  // This job is already running, so its id is cleared to keep later code from removing it.
  timeout_job_ = 0;
  // Take the queue first: the disconnect cancels the command in flight, and
  // its answer must not be mistaken for the look-up's own result.
  Request* waiting = head_;
  // With head_ null, OnDisconnected returns early and does not reconnect. The detached list is
  // failed below, and requests added meanwhile start a new queue.
  head_ = tail_ = nullptr;
  in_flight_ = nullptr;
  connection_.noteTimedOut();
  connection_.disconnect();
  while (waiting) {
    Request* request = waiting;
    // The link is read before the request is freed.
    waiting = request->next;
    Callback callback = request->callback;
    char name[sizeof(request->name)];
    CopyText(name, request->name, sizeof(name));
    GroupDelete(kGroupLongLived, request);
    callback(SDK_ERR_CONN_FAILED, name, nullptr, nullptr);
  }
}

}  // namespace Vexil
