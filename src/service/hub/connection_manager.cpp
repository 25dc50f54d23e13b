/*
 * Drives one connection attempt as a chain of callbacks. connect only enters state 6; idle polls
 * the network status and starts the redirector look-up, whose reply opens the server connection,
 * and then pre-authentication and a first ping lead to state 9. Failures end in EndConnection,
 * called directly or through a zero-delay job. Scheduler jobs carry this as their owner, so that
 * one removeAssociated call cancels what is pending. Callbacks that can arrive late compare the
 * state before they act.
 */
#include "service/hub/connection_manager.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "net/conn/net_conn.h"
#include "net/conn/proto_upnp.h"
#include "net/platform/net_platform.h"
#include "service/hub/server_instance_lookup.h"
#include "service/hub/vexil_hub.h"

namespace Vexil {
namespace {

constexpr int32_t kNetworkMemoryGroup = 0x6FFFFFFF;
constexpr int32_t kUpnpEnabled = 1;  // UPNP_ENABLED

// Shared by all managers in the process. connect reads it while building its parameter text, so a
// later change does not reach a NetConnConnect already made.
uint16_t g_peer_port = 3659;
ConnectionManager::NetStatusFn g_net_status = nullptr;

// Both connect and idle read the status through here, so a replaced source steers the whole state
// machine.
int32_t NetStatus(int32_t selector) {
  return g_net_status ? g_net_status(selector, 0, nullptr, 0) : NetConnStatus(selector, 0, nullptr, 0);
}

ConnectionSizes SizesOf(const VexilHub::InitParameters& p) {
  ConnectionSizes sizes;
  sizes.receive = p.receiveBufferSize;
  sizes.max_body = p.maxBodyLength;
  sizes.send = p.sendBufferSize;
  sizes.overflow = p.overflowSendBufferSize;
  return sizes;
}

// '$' and twelve hex digits become six pairs joined by ':'.
void MacText(char out[18]) {
  const char* mac = VormNetGetMacText();
  int at = 0;
  for (int i = 0; i < 6; ++i) {
    if (i > 0) out[at++] = ':';
    // Pair i sits at 1 + 2 * i, behind the '$': the last pair (i = 5) reads characters 11 and 12,
    // hence the minimum length of 13. A null or differently shaped text gives 00:00:00:00:00:00.
    // Six pairs, five colons and the terminator fill the 18 bytes exactly.
    out[at++] = mac && mac[0] == '$' && std::strlen(mac) >= 13 ? mac[1 + 2 * i] : '0';
    out[at++] = mac && mac[0] == '$' && std::strlen(mac) >= 13 ? mac[2 + 2 * i] : '0';
  }
  out[at] = '\0';
}

}  // namespace

uint16_t ConnectionManager::GetPeerPort() { return g_peer_port; }
void ConnectionManager::SetPeerPort(uint16_t port) { g_peer_port = port; }
void ConnectionManager::SetNetStatusSource(NetStatusFn source) { g_net_status = source; }

// ---- Construction -----------------------------------------------------------------------

ConnectionManager::ConnectionManager(VexilHub& hub, StreamLink* link)
    : hub_(hub),
      connection_(hub.getScheduler(), &hub, hub.getUserCount(), SizesOf(hub.getInitParameters()), link),
      user_count_(hub.getUserCount()),
      server_config_(kGroupLongLived),
      network_qos_(hub) {
  // One slot more than there are users; the extra one stays null. A failed allocation is not
  // reported here but by isValid.
  component_managers_ =
      static_cast<ComponentManager**>(GroupAlloc(kGroupLongLived, sizeof(void*) * (user_count_ + 1)));
  if (component_managers_) {
    for (uint32_t i = 0; i <= user_count_; ++i) component_managers_[i] = nullptr;
    for (uint32_t i = 0; i < user_count_; ++i) {
      component_managers_[i] =
          GroupNew<ComponentManager>(kGroupLongLived, hub.getScheduler(), &connection_, i);
      connection_.setNotificationHandler(i, component_managers_[i]);
    }
  }
  // State 3 is set before the manager is registered as an idler, so idle does not meet the
  // constructed state.
  SetAllStates(3, 0);
  hub_.addIdler(this);
}

ConnectionManager::~ConnectionManager() {
  // Jobs hold a bare pointer to this manager, so they must be gone before its members are torn
  // down.
  hub_.getScheduler().removeAssociated(this);
  hub_.removeIdler(this);
  if (upnp_for_metrics_) ProtoUpnpDestroy(upnp_for_metrics_);
  upnp_for_metrics_ = nullptr;
  connection_.disconnect();
  if (component_managers_) {
    for (uint32_t i = 0; i < user_count_; ++i) {
      // The connection lets go of the handler before the component manager behind it is deleted;
      // the other order would leave it a dangling pointer.
      connection_.setNotificationHandler(i, nullptr);
      GroupDelete(kGroupLongLived, component_managers_[i]);
    }
    GroupFree(kGroupLongLived, component_managers_);
  }
}

bool ConnectionManager::isValid() const {
  if (!connection_.isValid() || !component_managers_) return false;
  for (uint32_t i = 0; i < user_count_; ++i) {
    if (!component_managers_[i]) return false;
  }
  return true;
}

ComponentManager* ConnectionManager::getComponentManager(uint32_t user_index) const {
  return (component_managers_ && user_index < user_count_) ? component_managers_[user_index] : nullptr;
}

void ConnectionManager::SetAllStates(uint32_t state, uint32_t error) {
  for (uint32_t i = 0; i < user_count_; ++i) setState(state, i, error);
}

// ---- Connecting -----------------------------------------------------------------------------

int32_t ConnectionManager::connect(const ConnectCallback& callback, bool silent) {
  // Already connected: nothing is changed, the callback is not stored and the caller gets the
  // state, 9, back.
  if (getState() > 8) return static_cast<int32_t>(getState());
  // Requests of the connection itself go through the first user's component. A null result is
  // tolerated here and fails the attempt in SendPreAuth.
  util_ = UtilComponent::find(getComponentManager(0));
  silent_ = silent;
  connect_callback_ = callback;
  fault_ = ConnectionFault();
  net_conn_wait_ms_ = 0;
  SetAllStates(6, 0);
  // Even when online the state stays 6: idle makes the step to 7, so both cases continue along the
  // same path.
  if (NetStatus(VormCode("conn")) == VormCode("+onl")) return 0;
  // An earlier NetConnConnect is undone before a new one is issued.
  if (net_conn_connected_) NetConnDisconnect();
  net_conn_connected_ = true;
  const VexilHub::InitParameters& p = hub_.getInitParameters();
  char port_text[32];
  FormatText(port_text, sizeof(port_text), "peerport=%d", static_cast<int>(g_peer_port));
  char text[256];
  FormatText(text, sizeof(text), "%s %s %s %s", p.environment == 0 ? "0x51560000" : "0x51560004",
             silent ? "silent=true" : "silent=false", port_text, p.extraNetworkText);
  return NetConnConnect(0, text, 0);
}

void ConnectionManager::idle(uint32_t, uint32_t elapsed) {
  NetConnPeriodicRun();
  int32_t status = NetStatus(VormCode("conn"));
  uint32_t state = getState();
  if (state == 6) {
    if (status == VormCode("+onl")) {
      net_conn_wait_ms_ = 0;
      SetAllStates(7, 0);
      StartRedirectorLookup();
    } else if (silent_) {
      net_conn_wait_ms_ += elapsed;
      // Only a silent connect gives up. Elapsed time adds up over the passes: 1999 ms still waits,
      // 2000 ms fails.
      if (net_conn_wait_ms_ >= kSilentWaitMs) {
        net_conn_wait_ms_ = 0;
        SetAllStates(3, SDK_ERR_CONN_FAILED);
      }
    }
  }
  // Read again, because the block above may have moved the state on to 8 or back to 3.
  state = getState();
  // The first character of a status code is its top byte, so this matches the whole '-' family,
  // such as "-dsc" and "-dup".
  if (((static_cast<uint32_t>(status) >> 24) & 0xFF) == '-') {
    if (state > 6) {
      // "-dup" wins in any state above 6. Otherwise state 9 reports a lost connection, while 7 and
      // 8 report a connect that never succeeded.
      uint32_t error = status == VormCode("-dup") ? ERR_DUPLICATE_LOGIN
                       : state > 8                ? ERR_DISCONNECTED
                                                  : SDK_ERR_CONN_FAILED;
      // Further passes may queue this again before the job runs; the first EndConnection removes
      // the remaining ones.
      ScheduleDisconnect(error);
    } else if (state != 3) {
      SetAllStates(3, SDK_ERR_CONN_FAILED);
    }
  }
  network_qos_.checkUpnpPort();
}

void ConnectionManager::StartRedirectorLookup() {
  if (getState() > 7) return;
  // State 8 must be set before the look-up starts, since OnRedirectorReply ignores replies in any
  // other state.
  SetAllStates(8, 0);
  ServerInstanceLookup* lookup = hub_.getServerInstanceLookup();
  if (!lookup || lookup->lookUp(hub_.getInitParameters().serviceName,
                                ServerInstanceLookup::Callback::Bind(
                                    this, &ConnectionManager::OnRedirectorReply)) == 0) {
    EndConnection(SDK_ERR_NO_MEM);
  }
}

void ConnectionManager::OnRedirectorReply(uint32_t error, const char*, Redirector::ServerInstanceInfo* info,
                                          Redirector::ServerInstanceError* error_reply) {
  if (getState() != 8) return;  // disconnected meanwhile
  const TdfPrimitiveVector<TdfString>* messages = nullptr;
  if (error != 0 && error_reply) messages = &error_reply->mMessages;
  if (error == 0 && info) messages = &info->mMessages;
  if (messages && messages->size() != 0) {
    // The call goes through a copy, so reassigning connect_callback_ during it does not touch the
    // functor that is running. Without messages the callback is not called, and an error shows in
    // the state change alone.
    ConnectCallback report = connect_callback_;
    report(error, messages);
  }
  // Success without an instance leaves nothing to connect to, so it counts as a failure.
  if (error == 0 && !info) error = SDK_ERR_CONN_FAILED;
  if (error != 0) {
    if (ServerInstanceLookup* lookup = hub_.getServerInstanceLookup())
      fault_ = lookup->getConnection().fault();
    return EndConnection(error);
  }
  Redirector::IpAddress* ip = info->mAddress.ipAddress();
  // Only an IpAddress names a host to reach; and a client that asked for a
  // secure instance never sends its credentials over a plain one.
  if (!ip || ip->mPort == 0 || (hub_.getInitParameters().secure && !info->mSecure))
    return EndConnection(SDK_ERR_CONN_FAILED);
  char host[256];
  if (ip->mHostName.c_str()[0] != '\0') {
    // A name of 255 characters still fits. A longer one is refused and not cut, because a cut name
    // would be a different host.
    if (ip->mHostName.length() >= sizeof(host)) return EndConnection(SDK_ERR_CONN_FAILED);
    CopyText(host, ip->mHostName.c_str(), sizeof(host));
  } else {
    FormatIpAddress(ip->mIp, host, sizeof(host));
  }
  ConnectToServer(host, ip->mPort, info->mSecure);
}

void ConnectionManager::ConnectToServer(const char* host, uint16_t port, bool secure) {
  CopyText(server_host_, host, sizeof(server_host_));
  uint32_t timeout = hub_.getInitParameters().connectionTimeout;
  if (timeout != 0) {
    // A zero timeout starts no job. When the job does run, it clears its own id first, then marks
    // the connection as timed out before copying the fault, so that the copy carries that cause.
    connect_timeout_job_ = hub_.getScheduler().scheduleCall(
        [this] {
          connect_timeout_job_ = 0;
          connection_.noteTimedOut();
          fault_ = connection_.fault();
          EndConnection(SDK_ERR_CONN_FAILED);
        },
        this, timeout);
  }
  // Metrics are due once per server connection, so a new one starts unsent.
  client_metrics_sent_ = false;
  connection_.connect(host, port, secure,
                      Connection::ResultCallback::Bind(this, &ConnectionManager::OnServerConnected),
                      Connection::ResultCallback::Bind(this, &ConnectionManager::OnServerFailed));
}

void ConnectionManager::OnServerConnected(uint32_t error) {
  // The time limit covers reaching the server; left in place, the job would later end a working
  // connection.
  if (connect_timeout_job_ != 0) hub_.getScheduler().removeJob(connect_timeout_job_);
  connect_timeout_job_ = 0;
  if (getState() != 8) return;
  if (error != 0) {
    fault_ = connection_.fault();
    return EndConnection(error);
  }
  SendPreAuth();
}

void ConnectionManager::OnServerFailed(uint32_t error) {
  fault_ = connection_.fault();
  // An error of 0 is replaced, so that state 3 carries a reason.
  EndConnection(error != 0 ? error : SDK_ERR_SERVER_DISCONNECT);
}

// ---- Pre-authentication and pings -----------------------------------------------------------------

void ConnectionManager::SendPreAuth() {
  if (!util_) return EndConnection(SDK_ERR_CONN_FAILED);
  const VexilHub::InitParameters& p = hub_.getInitParameters();
  Util::PreAuthRequest request(kGroupDefault);
  ClientInfo& info = request.mClientInfo;
  const char* environment = Redirector::EnvironmentName(p.environment);
  info.mEnvironment.set(environment ? environment : "");
  info.mPlatform.set("Windows");
  info.mClientName.set(p.clientName);
  info.mClientVersion.set(p.clientVersion);
  info.mClientSkuId.set(p.clientSkuId);
  info.mLocale = p.locale;
  info.mSdkVersion.set(VexilHub::getSdkVersion());
  char stamp[64];
  FormatText(stamp, sizeof(stamp), "%s %s", "Oct 12 2010", "16:41:10");
  info.mSdkBuildStamp.set(stamp);
  char version[32];
  FormatText(version, sizeof(version), "%d.%d.%d.%d", 8, 5, 3, 0);
  info.mNetworkLibraryVersion.set(version);
  char mac[18];
  MacText(mac);
  info.mMacAddress.set(mac);
  request.mClientData.mLocale = p.locale;
  request.mClientData.mClientType = static_cast<int32_t>(p.clientType);
  request.mClientData.mClientDataFlag = p.clientFlag != 0;
  request.mFetchClientConfig.mConfigName.set("VexilSDK");
  util_->preAuth(request, UtilComponent::PreAuthJob::Callback::Bind(this, &ConnectionManager::OnPreAuthReply),
                 kRequestTimeoutMs, this);
}

void ConnectionManager::OnPreAuthReply(Util::PreAuthResponse* reply, uint32_t error, uint32_t) {
  // The end is scheduled, so the connection is not closed from inside its own reply callback. A
  // missing reply without an error counts as a body that did not decode.
  if (error != 0 || !reply) return ScheduleDisconnect(error != 0 ? error : SDK_ERR_DECODE_FAILED);
  reply->mConfig.copyInto(server_config_);
  CopyText(server_text_, reply->mServerText.c_str(), sizeof(server_text_));
  // Reset first, so a period from an earlier connection does not survive a configuration without
  // one. "500ms" gives 500 and keeps the 15000 default; "25d" gives 2160000000 ms and is held at
  // INT32_MAX.
  ping_period_ms_ = kDefaultPingPeriodMs;
  TimeValue period;
  if (getServerConfigTimeValue("pingPeriod", &period)) {
    int64_t ms = period.microseconds() / 1000;
    if (ms >= 1000) ping_period_ms_ = ms > INT32_MAX ? INT32_MAX : static_cast<int32_t>(ms);
  }
  // State 9 waits for this ping's reply and not for the QoS run started below.
  SendPing(true);
  network_qos_.startQos(reply->mQosConfig,
                        NetworkQosManager::DoneCallback::Bind(this, &ConnectionManager::OnQosDone));
}

void ConnectionManager::OnQosDone() {
  qos_listeners_.dispatch([](QosListener* l) { l->onQosFinished(); });
}

void ConnectionManager::SendPing(bool first) {
  if (!util_) return;
  // Tried again with every ping until the metrics are sent, as the router's name may not be known
  // yet.
  if (!client_metrics_sent_) TryClientMetrics();
  util_->ping(UtilComponent::PingJob::Callback::Bind(
                  this, first ? &ConnectionManager::OnFirstPingReply : &ConnectionManager::OnPingReply),
              kRequestTimeoutMs, this);
}

void ConnectionManager::OnFirstPingReply(Util::PingResponse* reply, uint32_t error, uint32_t) {
  // Whatever error the ping had, the handlers see SDK_ERR_SERVER_DISCONNECT.
  if (error != 0 || !reply) return ScheduleDisconnect(SDK_ERR_SERVER_DISCONNECT);
  server_time_seconds_ = reply->mServerTime;
  // The tick is stored together with the server's seconds: getServerTime adds the time passed
  // since to them.
  server_time_tick_ = VormTick();
  // This starts the timer chain; later replies do not, because OnPingTimer renews it itself.
  SchedulePingTimer(static_cast<uint32_t>(ping_period_ms_));
  SetAllStates(9, 0);
}

void ConnectionManager::OnPingReply(Util::PingResponse* reply, uint32_t error, uint32_t) {
  if (error != 0 || !reply) return ScheduleDisconnect(SDK_ERR_SERVER_DISCONNECT);
  server_time_seconds_ = reply->mServerTime;
  server_time_tick_ = VormTick();
}

void ConnectionManager::SchedulePingTimer(uint32_t delay_ms) {
  hub_.getScheduler().scheduleCall([this] { OnPingTimer(); }, this, delay_ms);
}

void ConnectionManager::OnPingTimer() {
  // The chain ends here by not scheduling again once the connection is down.
  if (getState() < 8) return;
  uint32_t period = static_cast<uint32_t>(ping_period_ms_);
  uint32_t quiet = VormTick() - connection_.getLastSendTime();
  // Any request counts as a sign of life, not just pings. With a period of 30000 and the last send
  // 29000 ms ago, the timer looks again in 1000 ms. The else branch has quiet <= period, so its
  // subtraction cannot wrap.
  if (quiet > period) {
    SendPing(false);
    SchedulePingTimer(period);
  } else {
    SchedulePingTimer(period - quiet);
  }
}

void ConnectionManager::TryClientMetrics() {
  if (!upnp_for_metrics_) {
    // While pushed, the group makes ProtoUpnpCreate allocate from the long-lived allocator; push
    // and pop must stay paired around the call.
    VormMemGroupPush(kNetworkMemoryGroup, GetGroupAllocator(kGroupLongLived));
    upnp_for_metrics_ = ProtoUpnpCreate();
    VormMemGroupPop();
  }
  if (!upnp_for_metrics_) return;
  char name[128] = {};
  ProtoUpnpStatus(upnp_for_metrics_, VormCode("dnam"), name, sizeof(name) - 1);
  name[sizeof(name) - 1] = '\0';
  // No name yet: the UPnP object is kept, and the next ping asks it again.
  if (name[0] == '\0') return;
  ClientMetrics metrics(kGroupDefault);
  metrics.mUpnpStatus = kUpnpEnabled;
  metrics.mRouterName.set(name);
  util_->setClientMetrics(metrics, {}, kRequestTimeoutMs, this);
  ProtoUpnpDestroy(upnp_for_metrics_);
  upnp_for_metrics_ = nullptr;
  client_metrics_sent_ = true;
}

// ---- Ending ---------------------------------------------------------------------------------------

void ConnectionManager::disconnect(uint32_t error) {
  if (getState() <= 8) return;
  // Entering 8 at once also makes a second disconnect return without effect, since that needs a
  // state above 8.
  SetAllStates(8, 0);
  ScheduleDisconnect(error);
}

void ConnectionManager::ScheduleDisconnect(uint32_t error) {
  hub_.getScheduler().scheduleCall([this, error] { EndConnection(error); }, this, 0);
}

void ConnectionManager::EndConnection(uint32_t error) {
  // The manager's own jobs go first, so closing the connection cannot call
  // back into a manager that is already ending.
  hub_.getScheduler().removeAssociated(this);
  connect_timeout_job_ = 0;
  connection_.disconnect();
  // Told last, so a handler that answers state 3 with a new connect starts from a closed
  // connection and without old jobs.
  SetAllStates(3, error);
}

// ---- Configuration and time ------------------------------------------------------------------------

uint32_t ConnectionManager::getServerTime() const {
  // Whole seconds only: 2500 ms after the last ping reply, 2 are added.
  return server_time_seconds_ + (VormTick() - server_time_tick_) / 1000;
}

bool ConnectionManager::getServerConfigString(const char* key, const char** value) const {
  const char* found = server_config_.findValue(key);
  if (!found) return false;
  if (value) *value = found;
  return true;
}

bool ConnectionManager::getServerConfigInt(const char* key, int32_t* value) const {
  const char* text = nullptr;
  if (!getServerConfigString(key, &text)) return false;
  errno = 0;
  char* end = nullptr;
  long long number = std::strtoll(text, &end, 10);
  // No digits at all reads as 0, but digits followed by other text keep their value: "42abc" gives
  // 42. strtoll itself stops at the 64-bit limits, so the clamps below also hold for longer
  // numbers.
  if (end == text) number = 0;
  if (number > INT32_MAX) number = INT32_MAX;
  if (number < INT32_MIN) number = INT32_MIN;
  if (value) *value = static_cast<int32_t>(number);
  return true;
}

bool ConnectionManager::getServerConfigTimeValue(const char* key, TimeValue* value) const {
  const char* text = nullptr;
  if (!getServerConfigString(key, &text)) return false;
  TimeValue parsed;
  // Unlike the integer look-up, text that does not parse returns false and leaves value untouched,
  // so the caller keeps its default.
  if (!parsed.parse(text)) return false;
  if (value) *value = parsed;
  return true;
}

}  // namespace Vexil
