/*
 * Measures the latency to each configured ping site, then the bandwidth to one chosen site, and
 * hands the results to the user sessions component. startQos sends the latency probes and lists
 * them in pending_latency_; onQosEvent removes them as they end, and when the list is empty
 * StartBandwidth sends the last probe. Finish then retires the QoS client, tries to publish and
 * runs the caller's callback. An answer whose id is not in the list is taken as the bandwidth
 * probe's, so the list must stay exact. Results gather in network_info_, which is sent whole.
 */
#include "service/hub/network_qos_manager.h"

#include <cstring>

#include "net/conn/net_conn.h"
#include "net/platform/net_platform.h"
#include "net/qos/qos_api.h"
#include "service/hub/connection_manager.h"
#include "service/hub/vexil_hub.h"
#include "service/usersessions/user_sessions_component.h"

namespace Vexil {
namespace {

constexpr int32_t kNetworkMemoryGroup = 0x6FFFFFFF;
constexpr int32_t kNoLatency = NetworkInfo::kNoLatency;
constexpr int32_t kAboveAnyLatency = 0xFFF1000;
constexpr int32_t kNatOpen = 0;
// One past 0 to 3, the values that firewall types 1 to 4 are mapped to.
constexpr int32_t kNatUnknown = 4;

void QosEventThunk(QosApiRef*, QosEvent* event, int32_t kind, void* user_data) {
  // user_data is the manager that startQos passed when it created the client.
  static_cast<NetworkQosManager*>(user_data)->onQosEvent(event, kind);
}

// Indices of the ping sites in alias order (byte-wise): the decoded map keeps
// the wire's order.
template <class Map>
void SortedOrder(Map& sites, detail::GroupArray<uint32_t>* order) {
  order->clear();
  for (uint32_t i = 0; i < sites.size(); ++i) {
    // Insertion sort on indices: step back past aliases that sort higher. Sites b, a, c give 0,
    // then 1 placed before it, then 2 at the end: 1, 0, 2.
    uint32_t at = order->size();
    while (at > 0 && std::strcmp(sites.keyAt((*order)[at - 1]).c_str(), sites.keyAt(i).c_str()) > 0) --at;
    order->emplace(at, i);
  }
}

}  // namespace

NetworkQosManager::NetworkQosManager(VexilHub& hub)
    : hub_(hub), network_info_(kGroupLongLived), qos_config_(kGroupLongLived) {
  // The address holds one active member at a time. Selecting the IP pair here gives Pair()
  // something to return; its callers still check for null in case another member is active.
  network_info_.mAddress.switchActiveMember(NetworkAddress::kIpPair);
  network_info_.mQosData.mNatType = kNatUnknown;
}

NetworkQosManager::~NetworkQosManager() {
  // The stored pointer is used only if it is still the hub's current user manager.
  if (user_manager_ && hub_.getUserManager() == user_manager_) user_manager_->removeListener(this);
  hub_.removeClientStateHandlerC(this, 0);
  // Cancels the destroy job that Finish may have queued, which captured this. The retiring client
  // then has to be destroyed by hand below.
  hub_.getScheduler().removeAssociated(this);
  if (qos_client_) QosApiDestroy(qos_client_);
  if (retiring_client_) QosApiDestroy(retiring_client_);
  qos_client_ = retiring_client_ = nullptr;
}

bool NetworkQosManager::QosEnabled() const { return hub_.getInitParameters().qosEnabled != 0; }

// Also true with QoS switched off, so nobody waits for a measurement that will not start.
bool NetworkQosManager::isQosFinished() const { return qos_finished_ || !QosEnabled(); }

IpPairAddress* NetworkQosManager::Pair() { return network_info_.mAddress.ipPair(); }

// Looks the user manager up on first need and registers as its listener once, at the moment it is
// found.
UserManager* NetworkQosManager::Users() {
  if (!user_manager_) {
    user_manager_ = hub_.getUserManager();
    if (user_manager_) user_manager_->addListener(this);
  }
  return user_manager_;
}

// ---- Start ---------------------------------------------------------------------------------

void NetworkQosManager::startQos(const QosConfigInfo& config, const DoneCallback& done) {
  config.copyInto(qos_config_);
  qos_finished_ = false;
  uint16_t peer_port = ConnectionManager::GetPeerPort();
  if (IpPairAddress* pair = Pair()) {
    pair->mInternalAddress.mIp = static_cast<uint32_t>(NetConnStatus(VormCode("addr"), 0, nullptr, 0));
    // Uses a UPnP port found earlier if there is one; it is reset only further down, after this
    // use.
    pair->mInternalAddress.mPort = upnp_port_ != 0 ? upnp_port_ : peer_port;
  }
  // Called for its side effect of registering as a listener.
  Users();
  hub_.addClientStateHandlerC(this, 0);
  // Kept before any probe starts, so a measurement that finishes at once
  // reports to this connection's callback and not the previous one's.
  qos_done_ = done;
  // With QoS off no probe starts and the callback is not run from here.
  if (!QosEnabled()) return;

  network_info_.mLatencyByAlias.clearMap();
  auto& sites = qos_config_.mPingSiteInfoByAliasMap;
  pending_latency_.clear();
  pending_latency_.reserve(sites.size());
  for (uint32_t i = 0; i < sites.size(); ++i) {
    // Each named site starts out as "no latency", so it is in the map even if its probe never
    // answers.
    if (sites.keyAt(i).c_str()[0] != '\0') SetLatency(sites.keyAt(i).c_str(), kNoLatency);
  }
  upnp_port_ = 0;
  if (!qos_client_) {
    // Push and pop bracket the create call, so this group and allocator apply to it alone.
    VormMemGroupPush(kNetworkMemoryGroup, GetGroupAllocator(kGroupLongLived));
    qos_client_ = QosApiCreate(&QosEventThunk, this, qos_config_.mBandwidthPingSite.mPort);
    VormMemGroupPop();
    if (qos_client_ && Pair())
      QosApiControl(qos_client_, VormCode("lprt"), Pair()->mInternalAddress.mPort, nullptr);
  }
  qos_started_ = true;
  // With no probe under way no event would ever end the measurement, so it ends here. The caller's
  // callback then runs before startQos returns.
  if (!startLatencyProbes()) Finish();
}

// Returns true if at least one probe is pending. Sites without an address, or whose request is
// refused, stay at "no latency" and do not hold up the others.
bool NetworkQosManager::startLatencyProbes() {
  auto& sites = qos_config_.mPingSiteInfoByAliasMap;
  if (sites.size() == 0) return false;
  detail::GroupArray<uint32_t> order(kGroupDefault);
  SortedOrder(sites, &order);
  bool started = false;
  for (uint32_t k = 0; k < order.size(); ++k) {
    uint32_t i = order[k];
    const char* alias = sites.keyAt(i).c_str();
    QosPingSiteInfo* site = sites.valueAt(i);
    if (alias[0] == '\0') continue;
    if (site->mAddress.c_str()[0] == '\0' || !qos_client_) {
      SetLatency(alias, kNoLatency);
      continue;
    }
    // The port is set on the client, not passed with the request, so it must be set anew before
    // each one.
    QosApiControl(qos_client_, VormCode("sprt"), site->mPort, nullptr);
    int32_t id = QosApiRequest(qos_client_, site->mAddress.c_str(), ConnectionManager::GetPeerPort(), 0,
                               qos_config_.mLatencyProbeCount, 0, 1);
    int32_t bound = QosApiStatus(qos_client_, VormCode("clpt"), 0, nullptr, 0);
    // The port actually bound replaces the one assumed in startQos.
    if (bound > 0 && Pair()) Pair()->mInternalAddress.mPort = static_cast<uint16_t>(bound);
    if (id == 0) {
      SetLatency(alias, kNoLatency);
      continue;
    }
    // Kept in ascending id order, which FindPending relies on: with 3 and 7 listed, 5 goes in at
    // index 1.
    uint32_t at = 0;
    while (at < pending_latency_.size() && pending_latency_[at].request_id < id) ++at;
    if (pending_latency_.emplace(at, id, alias)) started = true;
  }
  latency_done_ = false;
  return started;
}

// Binary search for the first id not below the one wanted. With 3, 5, 7 a search for 5 ends at
// index 1; a search for 6 ends at 7, which does not match, and gives -1.
int32_t NetworkQosManager::FindPending(int32_t request_id) const {
  uint32_t lo = 0, hi = pending_latency_.size();
  while (lo < hi) {
    uint32_t mid = (lo + hi) / 2;
    if (pending_latency_[mid].request_id < request_id) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return (lo < pending_latency_.size() && pending_latency_[lo].request_id == request_id)
             ? static_cast<int32_t>(lo)
             : -1;
}

// Scans the whole list, since it is ordered by id and not by alias. 0 means none, as a refused
// request also has id 0.
int32_t NetworkQosManager::pendingRequestFor(const char* alias) const {
  for (uint32_t i = 0; i < pending_latency_.size(); ++i) {
    if (std::strcmp(pending_latency_[i].alias.c_str(), alias) == 0) return pending_latency_[i].request_id;
  }
  return 0;
}

void NetworkQosManager::SetLatency(const char* alias, int32_t value) {
  if (alias && alias[0] != '\0') network_info_.mLatencyByAlias.set(alias, value);
}

// ---- Events ----------------------------------------------------------------------------------

void NetworkQosManager::onQosEvent(QosEvent* event, int32_t kind) {
  if (!event) return;
  if (kind == 0) {
    int32_t type = event->firewall_type;
    // Types 1 to 4 become 0 to 3, so type 2 gives 1; other values become kNatUnknown.
    network_info_.mQosData.mNatType = (type >= 1 && type <= 4) ? kNatOpen + type - 1 : kNatUnknown;
    return;
  }
  if (kind != 1 || !event->result) return;
  const QosResult& result = *event->result;
  int32_t request_id = static_cast<int32_t>(result.request_id);
  int32_t flags = event->new_flags;
  int32_t at = FindPending(request_id);
  // Only the first answer to a probe outside the latency list, the bandwidth probe, supplies the
  // external address.
  if (qos_client_ && at < 0 && (flags & kQosFirstAnswer)) {
    uint8_t external[16] = {};
    if (QosApiStatus(qos_client_, VormCode("extn"), request_id, external, sizeof(external)) == 0 && Pair()) {
      // Bytes 2 and 3 hold the port and 4 to 7 the address, high byte first: 0x0E, 0x4A is port
      // 3658.
      uint16_t port = static_cast<uint16_t>((external[2] << 8) | external[3]);
      Pair()->mExternalAddress.mIp = (static_cast<uint32_t>(external[4]) << 24) |
                                     (static_cast<uint32_t>(external[5]) << 16) |
                                     (static_cast<uint32_t>(external[6]) << 8) | external[7];
      Pair()->mExternalAddress.mPort = upnp_port_ != 0 ? upnp_port_ : port;
    }
  }
  // Tested before completion, so an event carrying both flags counts as a failure.
  if (flags & (kQosTimedOut | kQosFailed)) {
    // The bandwidth probe failed. The measurement still finishes, so the callback runs with the
    // figures cleared.
    if (at < 0) {
      ClearBandwidth();
      Finish();
      return;
    }
    SetLatency(pending_latency_[static_cast<uint32_t>(at)].alias.c_str(), kNoLatency);
    pending_latency_.erase(static_cast<uint32_t>(at));
    if (pending_latency_.size() == 0) StartBandwidth(true);
    return;
  }
  if (flags & kQosComplete) {
    if (at < 0) {
      network_info_.mQosData.mServiceMeasuredBps = result.responder_word;
      network_info_.mQosData.mClientMeasuredBps = static_cast<uint32_t>(result.bandwidth);
      Finish();
      return;
    }
    // A median of 0 is no measurement and leaves the "no latency" entry in place.
    if (result.median_latency != 0)
      SetLatency(pending_latency_[static_cast<uint32_t>(at)].alias.c_str(), result.median_latency);
    pending_latency_.erase(static_cast<uint32_t>(at));
    // Other probes are still out, or Finish has already closed this round.
    if (pending_latency_.size() != 0 || latency_done_) return;
    StartBandwidth(false);
  }
}

// Finds the site with the lowest latency, going in alias order. On a tie the first alias wins, or
// the last one if the final latency probe failed: with a at 40 and b and c at 25, that is b, or c
// after a failure.
void NetworkQosManager::StartBandwidth(bool after_failure) {
  auto& sites = qos_config_.mPingSiteInfoByAliasMap;
  const QosPingSiteInfo& bandwidth = qos_config_.mBandwidthPingSite;
  detail::GroupArray<uint32_t> order(kGroupDefault);
  SortedOrder(sites, &order);
  QosPingSiteInfo* kept = nullptr;
  int32_t best = kAboveAnyLatency;
  bool bandwidth_is_ping_site = false;
  for (uint32_t k = 0; k < order.size(); ++k) {
    uint32_t i = order[k];
    QosPingSiteInfo* site = sites.valueAt(i);
    const int32_t* latency = network_info_.mLatencyByAlias.find(sites.keyAt(i).c_str());
    int32_t value = latency ? *latency : kNoLatency;
    if (value < best || (after_failure && value == best)) {
      best = value;
      kept = site;
    }
    if (site->mPort == bandwidth.mPort &&
        std::strcmp(site->mAddress.c_str(), bandwidth.mAddress.c_str()) == 0)
      bandwidth_is_ping_site = true;
  }
  // The fastest site is used only if the configured bandwidth site is itself one of the ping
  // sites; otherwise the configured one is kept.
  const QosPingSiteInfo* target = bandwidth_is_ping_site && kept ? kept : &bandwidth;
  int32_t id = 0;
  if (qos_client_ && target->mAddress.c_str()[0] != '\0') {
    QosApiControl(qos_client_, VormCode("sprt"), target->mPort, nullptr);
    // This id is deliberately not added to pending_latency_; its absence is how onQosEvent
    // recognizes the answer.
    id = QosApiRequest(qos_client_, target->mAddress.c_str(), ConnectionManager::GetPeerPort(), 0,
                       qos_config_.mLatencyProbeCount, 0, 0);
  }
  // No request went out, so no event will come and the measurement has to end here.
  if (id == 0) {
    ClearBandwidth();
    Finish();
  }
}

void NetworkQosManager::ClearBandwidth() {
  network_info_.mQosData.mClientMeasuredBps = 0;
  network_info_.mQosData.mServiceMeasuredBps = 0;
  // The NAT type is dropped with the figures, even if an earlier event had set it.
  network_info_.mQosData.mNatType = kNatUnknown;
}

void NetworkQosManager::Finish() {
  if (qos_client_) {
    // Never inside the QoS client's own callback: the client is gone on the
    // next pass.
    if (retiring_client_) QosApiDestroy(retiring_client_);
    retiring_client_ = qos_client_;
    qos_client_ = nullptr;
    auto destroy = [this] {
      QosApiDestroy(retiring_client_);
      retiring_client_ = nullptr;
    };
    // Tied to this object, so the destructor can cancel the job.
    hub_.getScheduler().scheduleCall(destroy, this, 0);
  }
  // Set before the send below, which checks it.
  latency_done_ = true;
  qos_finished_ = true;
  TrySendNetworkInfo();
  // Runs a copy, because the callback may call startQos and so replace qos_done_ while it is being
  // executed.
  DoneCallback done = qos_done_;
  done();
}

// ---- Publishing -------------------------------------------------------------------------------

void NetworkQosManager::SendNetworkInfo() {
  UserSessionsComponent* sessions = UserSessionsComponent::find(hub_.getComponentManager(0));
  // Without a sessions component nothing is sent and no error is raised.
  if (sessions) sessions->updateNetworkInfo(network_info_, {}, kUpdateTimeoutMs, this);
}

// With ping sites configured, the send waits for both login and the end of the measurement;
// onLoginComplete and Finish both call this, so whichever comes last sends. Without sites only an
// Xbox client address is sent.
void NetworkQosManager::TrySendNetworkInfo() {
  if (qos_config_.mPingSiteInfoByAliasMap.size() != 0) {
    if (logged_in_ && latency_done_) SendNetworkInfo();
  } else if (network_info_.mAddress.getActiveMemberIndex() == NetworkAddress::kXboxClient) {
    SendNetworkInfo();
  }
}

// Data set from outside is sent at once, without the login and latency checks of
// TrySendNetworkInfo.
void NetworkQosManager::setNetworkQosData(const NetworkQosData& data) {
  data.copyInto(network_info_.mQosData);
  SendNetworkInfo();
}

void NetworkQosManager::setLatencyMap(const TdfFoldedIntMap& map) {
  // The new map replaces the old one; aliases missing from it do not survive.
  network_info_.mLatencyByAlias.clearMap();
  for (uint32_t i = 0; i < map.size(); ++i) network_info_.mLatencyByAlias.set(map.keyAt(i), map.valueAt(i));
  SendNetworkInfo();
}

void NetworkQosManager::refreshExternalAddressCopy() {
  if (IpPairAddress* pair = Pair()) {
    external_copy_address_ = pair->mExternalAddress.mIp;
    external_copy_port_ = pair->mExternalAddress.mPort;
  }
}

void NetworkQosManager::onLoginComplete() {
  logged_in_ = true;
  TrySendNetworkInfo();
}

void NetworkQosManager::checkUpnpPort() {
  // Once a port is found the polling stops, until startQos resets it to 0.
  if (!QosEnabled() || !qos_started_ || upnp_port_ != 0) return;
  int32_t port = NetConnStatus(VormCode("upnp"), 0, nullptr, 0);
  // Only 1 to 65535 fits the 16-bit port field.
  if (port <= 0 || port > 0xFFFF) return;
  upnp_port_ = static_cast<uint16_t>(port);
  if (IpPairAddress* pair = Pair()) pair->mExternalAddress.mPort = upnp_port_;
  TrySendNetworkInfo();
}

// Fills in the external address from the local user's extended data, for user 0 only and only
// while our own is still 0, so a measured address is not overwritten.
void NetworkQosManager::onExtendedDataUpdated(int64_t user_id) {
  UserManager* users = Users();
  User* local = users ? users->getLocalUser(0) : nullptr;
  if (!local || local->getId() != user_id || !local->getExtendedData()) return;
  IpPairAddress* theirs = local->getExtendedData()->mAddress.ipPair();
  IpPairAddress* ours = Pair();
  if (!theirs || !ours || theirs->mExternalAddress.mIp == 0 || ours->mExternalAddress.mIp != 0) return;
  ours->mExternalAddress.mIp = theirs->mExternalAddress.mIp;
  ours->mExternalAddress.mPort = theirs->mExternalAddress.mPort;
}

void NetworkQosManager::onStateChange(StateDispatcher*, uint32_t user_index, uint32_t, uint32_t new_state,
                                      uint32_t) {
  // Entering state 11 sends the record again whatever TrySendNetworkInfo would decide.
  if (user_index == 0 && new_state == 11) SendNetworkInfo();
}

}  // namespace Vexil
