// The client's network information and how it reaches the service: the
// NetworkQosManager keeps the NetworkInfo record (address pair, latency per
// ping site, NAT type and bandwidth), fills it from the QoS measurements it
// runs against the ping sites the pre-authentication named, from the UPnP
// port NetConn mapped and from the external address the QoS service or the
// service itself reports, and publishes it with UserSessions
// updateNetworkInfo. It lives inside the connection manager.
//
// Threads: the service client's thread; the QoS client's events arrive from
// NetConn's periodic list, which the connection manager's idle runs.
// Units: milliseconds; addresses in host order. The latency 0xFFF0FFF means
// "not known".
// With QoS switched off in the hub's parameters (the game's setting) no
// probe runs and the information (internal address and peer port) goes out
// when user 0 reaches state 11.
#ifndef ZANVIL_SERVICE_HUB_NETWORK_QOS_MANAGER_H_
#define ZANVIL_SERVICE_HUB_NETWORK_QOS_MANAGER_H_

#include <cstdint>

#include "service/component/component.h"
#include "service/core/core_classes.h"
#include "service/hub/user_manager.h"
#include "service/rpc/rpc_jobs.h"

struct QosApiRef;
struct QosEvent;

namespace Vexil {

class VexilHub;

class NetworkQosManager : public UserManagerListener, public StateHandler {
 public:
  using DoneCallback = Functor<>;
  static constexpr uint32_t kUpdateTimeoutMs = 10000;

  explicit NetworkQosManager(VexilHub& hub);
  ~NetworkQosManager() override;
  NetworkQosManager(const NetworkQosManager&) = delete;
  NetworkQosManager& operator=(const NetworkQosManager&) = delete;

  void startQos(const QosConfigInfo& config, const DoneCallback& done);
  bool startLatencyProbes();
  NetworkQosData& getNetworkQosData() { return network_info_.mQosData; }
  void setNetworkQosData(const NetworkQosData& data);
  void refreshExternalAddressCopy();
  NetworkAddress& getNetworkAddress() { return network_info_.mAddress; }
  TdfFoldedIntMap& getLatencyMap() { return network_info_.mLatencyByAlias; }
  TdfStructMap<TdfString, QosPingSiteInfo>& getPingSites() { return qos_config_.mPingSiteInfoByAliasMap; }
  void setLatencyMap(const TdfFoldedIntMap& map);
  void onLoginComplete();
  void checkUpnpPort();
  bool isQosFinished() const;

  const NetworkInfo& getNetworkInfo() const { return network_info_; }
  uint16_t getUpnpPort() const { return upnp_port_; }
  // Test and diagnostics view: the id of the latency request in flight for
  // an alias, 0 when none.
  int32_t pendingRequestFor(const char* alias) const;
  uint32_t getExternalAddressCopy() const { return external_copy_address_; }
  uint16_t getExternalPortCopy() const { return external_copy_port_; }

  // UserManagerListener: only the extended-data report is used.
  void onExtendedDataUpdated(int64_t user_id) override;
  void onUserAdded(User*) override {}
  void onUserUpdated(User*) override {}
  void onUserRemoved(User*) override {}
  // User 0's state: the information goes out at 11.
  void onStateChange(StateDispatcher* dispatcher, uint32_t user_index, uint32_t old_state, uint32_t new_state,
                     uint32_t error) override;

  // The QoS client's event callback (kind 0 firewall type, 1 flags changed).
  void onQosEvent(QosEvent* event, int32_t kind);

 private:
  struct Pending {
    int32_t request_id;
    TdfString alias;
    Pending(int32_t id, const char* text) : request_id(id), alias(kGroupDefault) { alias.set(text); }
  };
  bool QosEnabled() const;
  IpPairAddress* Pair();
  int32_t FindPending(int32_t request_id) const;
  void SetLatency(const char* alias, int32_t value);
  void StartBandwidth(bool after_failure);
  void Finish();
  void ClearBandwidth();
  void SendNetworkInfo();
  void TrySendNetworkInfo();
  UserManager* Users();

  VexilHub& hub_;
  bool qos_started_ = false;
  QosApiRef* qos_client_ = nullptr;
  QosApiRef* retiring_client_ = nullptr;  // destroyed by a job on the next pass
  NetworkInfo network_info_;
  uint32_t external_copy_address_ = 0;
  uint16_t external_copy_port_ = 0;
  uint16_t upnp_port_ = 0;
  bool logged_in_ = false;
  bool latency_done_ = false;
  bool qos_finished_ = false;
  QosConfigInfo qos_config_;
  detail::GroupArray<Pending> pending_latency_{kGroupDefault};
  UserManager* user_manager_ = nullptr;
  DoneCallback qos_done_;
};

}  // namespace Vexil

#endif  // ZANVIL_SERVICE_HUB_NETWORK_QOS_MANAGER_H_
