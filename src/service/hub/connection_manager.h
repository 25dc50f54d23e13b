// The connection manager: brings the client from "not connected" to
// "connected to a server instance" and keeps it there. It asks NetConn to go
// online, asks the redirector which instance serves the service, opens the
// framed connection to it, sends the Util pre-authentication, pings on a
// fixed period (only after a full period without any request), reports the
// client metrics once the router's name is known, and runs the network QoS
// manager. Its state (1 constructed, 3 not connected, 6 waiting for NetConn,
// 7 NetConn online, 8 redirector and server connection or disconnecting,
// 9 connected) is told to its handlers for every user index; the hub passes
// it on to the user states the game watches.
//
// Threads: the service client's thread (the hub's idle pass); deferred work
// runs as scheduler jobs owned by the manager. It never reconnects or
// retries by itself: every failure ends in state 3 with the reason as the
// change's error, and only a new connect starts again.
// Bad input: an instance address that is not an IpAddress, or an instance
// that is not secure while the hub asked for a secure one, fails the connect
// (SDK_ERR_CONN_FAILED); configuration values are found whatever the order
// of the received map; integers are range-checked and a ping period is kept
// within [1000 ms, INT32_MAX].
#ifndef ZANVIL_SERVICE_HUB_CONNECTION_MANAGER_H_
#define ZANVIL_SERVICE_HUB_CONNECTION_MANAGER_H_

#include <cstdint>

#include "service/component/component.h"
#include "service/core/core_classes.h"
#include "service/hub/network_qos_manager.h"
#include "service/redirector/redirector_component.h"
#include "service/util/util_component.h"
#include "service/wire/connection.h"

struct ProtoUpnpRef;

namespace Vexil {

class VexilHub;

// Told (its one operation) when the QoS measurements of a connection finish.
class QosListener {
 public:
  virtual ~QosListener() = default;
  virtual void onQosFinished() = 0;
};

class ConnectionManager : public StateDispatcher, public Idler {
 public:
  // (error, the redirector's messages or null).
  using ConnectCallback = Functor<uint32_t, const TdfPrimitiveVector<TdfString>*>;
  using NetStatusFn = int32_t (*)(int32_t selector, int32_t unused, void* buffer, int32_t size);
  static constexpr int32_t kDefaultPingPeriodMs = 15000;
  static constexpr uint32_t kRequestTimeoutMs = 10000;
  static constexpr uint32_t kSilentWaitMs = 2000;

  // Builds the connection and one component manager per user; state 3.
  explicit ConnectionManager(VexilHub& hub, StreamLink* link = nullptr);
  ~ConnectionManager() override;
  // False when the connection or a component manager could not be had.
  bool isValid() const;
  ConnectionManager(const ConnectionManager&) = delete;
  ConnectionManager& operator=(const ConnectionManager&) = delete;

  // The state when already connected (above 8); else 0 or NetConnConnect's
  // result.
  int32_t connect(const ConnectCallback& callback, bool silent);
  // Only when connected (above 8): state 8 now, the connection closed and
  // state 3 with error on the next pass.
  void disconnect(uint32_t error);
  ComponentManager* getComponentManager(uint32_t user_index) const;
  const char* getServerAddress() const { return server_host_; }
  uint32_t getServerTime() const;
  int32_t echoArgument(int32_t value) const { return value; }
  int64_t getZero64() const { return 0; }
  // Exact, case-sensitive look-up in the pre-authentication configuration.
  bool getServerConfigString(const char* key, const char** value) const;
  // Decimal text; a value out of the int32 range is clamped, text that is
  // no number reads 0.
  bool getServerConfigInt(const char* key, int32_t* value) const;
  bool getServerConfigTimeValue(const char* key, TimeValue* value) const;
  NetworkQosData& getNetworkQosData() { return network_qos_.getNetworkQosData(); }
  void setNetworkQosData(const NetworkQosData& data) { network_qos_.setNetworkQosData(data); }
  void refreshExternalAddressCopy() { network_qos_.refreshExternalAddressCopy(); }
  NetworkAddress& getNetworkAddress() { return network_qos_.getNetworkAddress(); }
  bool startLatencyProbes() { return network_qos_.startLatencyProbes(); }
  TdfFoldedIntMap& getLatencyMap() { return network_qos_.getLatencyMap(); }
  TdfStructMap<TdfString, QosPingSiteInfo>& getPingSites() { return network_qos_.getPingSites(); }
  void setLatencyMap(const TdfFoldedIntMap& map) { network_qos_.setLatencyMap(map); }
  void onLoginComplete() { network_qos_.onLoginComplete(); }
  void resendClientMetrics() { client_metrics_sent_ = false; }
  const char* getServerText() const { return server_text_; }
  bool isQosFinished() const { return network_qos_.isQosFinished(); }

  void addQosListener(QosListener* listener) { qos_listeners_.add(listener); }
  void removeQosListener(QosListener* listener) { qos_listeners_.remove(listener); }
  void idle(uint32_t now, uint32_t elapsed) override;

  int32_t getPingPeriodMs() const { return ping_period_ms_; }
  bool clientMetricsSent() const { return client_metrics_sent_; }
  NetworkQosManager& networkQos() { return network_qos_; }
  Connection& connection() { return connection_; }
  // Why the last connect failed or the connection was lost, at the
  // redirector or the server instance (no cause when the attempt ended
  // otherwise, e.g. the service said no); cleared by connect.
  const ConnectionFault& getConnectionFault() const { return fault_; }

  // The client's UDP peer port (3659 until the game sets it).
  static uint16_t GetPeerPort();
  static void SetPeerPort(uint16_t port);
  // Where NetConn's status is read (null: NetConnStatus); tests replace it.
  static void SetNetStatusSource(NetStatusFn source);

 private:
  void SetAllStates(uint32_t state, uint32_t error);
  void StartRedirectorLookup();
  void OnRedirectorReply(uint32_t error, const char* service, Redirector::ServerInstanceInfo* info,
                         Redirector::ServerInstanceError* error_reply);
  void ConnectToServer(const char* host, uint16_t port, bool secure);
  void OnServerConnected(uint32_t error);
  void OnServerFailed(uint32_t error);
  void SendPreAuth();
  void OnPreAuthReply(Util::PreAuthResponse* reply, uint32_t error, uint32_t job_id);
  void OnFirstPingReply(Util::PingResponse* reply, uint32_t error, uint32_t job_id);
  void OnPingReply(Util::PingResponse* reply, uint32_t error, uint32_t job_id);
  void SendPing(bool first);
  void SchedulePingTimer(uint32_t delay_ms);
  void OnPingTimer();
  void TryClientMetrics();
  void OnQosDone();
  void ScheduleDisconnect(uint32_t error);
  void EndConnection(uint32_t error);

  VexilHub& hub_;
  Connection connection_;
  ComponentManager** component_managers_ = nullptr;
  uint32_t user_count_;
  int32_t ping_period_ms_ = kDefaultPingPeriodMs;
  uint32_t net_conn_wait_ms_ = 0;
  bool silent_ = false;
  ConnectCallback connect_callback_;
  uint32_t server_time_seconds_ = 0;
  uint32_t server_time_tick_ = 0;
  UtilComponent* util_ = nullptr;
  bool client_metrics_sent_ = false;
  bool net_conn_connected_ = false;
  ProtoUpnpRef* upnp_for_metrics_ = nullptr;
  Util::FetchConfigResponse server_config_;
  char server_text_[512] = {};
  char server_host_[Connection::kMaxHostLength + 1] = {};
  HandlerList<QosListener> qos_listeners_;
  NetworkQosManager network_qos_;
  uint32_t connect_timeout_job_ = 0;
  ConnectionFault fault_;
};

}  // namespace Vexil

#endif  // ZANVIL_SERVICE_HUB_CONNECTION_MANAGER_H_
