/*
 * Tests the QoS manager inside a real hub, with loopback listeners in place of the ping sites.
 * Results are handed straight to onQosEvent as hand-made events, while the requests the QoS client
 * really sends go to the listeners. A test starts the measurements, reports a latency for each
 * pending request, then pumps NetConn and the hub until a listener has seen the bandwidth request.
 * The tests check which site is chosen when latencies are equal, and that a bandwidth result ends
 * the run with one completion callback.
 */
#include "service/hub/network_qos_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/conn/net_conn.h"
#include "net/qos/qos_api.h"
#include "net/socket/testing/loopback_peer.h"
#include "service/hub/connection_manager.h"
#include "service/hub/hub_testutil.h"
#include "service/hub/vexil_hub.h"

namespace Vexil {
namespace {

// QoS sites on loopback that note which site was reached first and hold every
// connection open unanswered, so no request finishes or fails while the test
// looks. The QoS client sends each request to the service port set last, so
// with the events given before any update runs, the site reached is the one
// chosen for the bandwidth test.
class Sites {
 public:
  explicit Sites(int count) {
    for (int i = 0; i < count; ++i) {
      uint16_t port = 0;
      listeners_.push_back(net_testkit::Listen(&port));
      ports_.push_back(port);
    }
    thread_ = std::thread([this] { Run(); });
  }
  // The thread must be joined before the sockets close, since Run accepts on the listeners and
  // appends to held_ without a lock.
  ~Sites() {
    stop_ = true;
    thread_.join();
    for (int c : held_) net_testkit::Close(c);
    for (int l : listeners_) net_testkit::Close(l);
  }
  uint16_t port(int i) const { return ports_[static_cast<size_t>(i)]; }
  // The site reached first, -1 while none was.
  int bandwidthSite() {
    std::lock_guard<std::mutex> hold(lock_);
    return bandwidth_site_;
  }

 private:
  void Run() {
    while (!stop_) {
      for (size_t i = 0; i < listeners_.size(); ++i) {
        int conn = net_testkit::Accept(listeners_[i], 5);
        if (conn < 0) continue;
        // Zeroed and filled to at most 511 bytes, so the text stays terminated for the search
        // below.
        char buffer[512] = {};
        net_testkit::Recv(conn, buffer, sizeof(buffer) - 1, 500);
        if (std::string(buffer).find("/qos/qos?") != std::string::npos) {
          std::lock_guard<std::mutex> hold(lock_);
          // Once the index is 0 or more, later requests leave it alone.
          if (bandwidth_site_ < 0) bandwidth_site_ = static_cast<int>(i);
        }
        held_.push_back(conn);
      }
    }
  }
  std::vector<int> listeners_;
  std::vector<uint16_t> ports_;
  std::vector<int> held_;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  int bandwidth_site_ = -1;
  std::thread thread_;
};

class NetworkQosTest : public ::testing::Test {
 public:
  void OnDone() { ++done_; }

 protected:
  // NetConn has to be up before the hub that uses it, and TearDown undoes the two in reverse
  // order.
  void SetUp() override {
    ASSERT_EQ(NetConnStartup("-noupnp"), 0);
    VexilHub::InitParameters p = hub_testkit::GameParameters();
    p.qosEnabled = 1;
    ASSERT_EQ(VexilHub::initialize(&hub_, p, nullptr, nullptr, nullptr), 0u);
  }
  void TearDown() override {
    VexilHub::shutdown(hub_);
    NetConnShutdown();
  }
  NetworkQosManager& Qos() { return hub_->getConnectionManager()->networkQos(); }
  static void AddSite(QosConfigInfo& config, const char* alias, uint16_t port) {
    TdfString* key = nullptr;
    QosPingSiteInfo* site = config.mPingSiteInfoByAliasMap.append(&key);
    key->set(alias);
    site->mAddress.set("127.0.0.1");
    site->mPort = port;
  }
  // Plays the client's answer to the latency request pending for the alias. The alias must still
  // have one: pendingRequestFor gives 0 otherwise, and the assertion then ends this helper but not
  // the calling test.
  void Report(const char* alias, int32_t flags, int32_t median) {
    QosResult result = {};
    result.request_id = static_cast<uint32_t>(Qos().pendingRequestFor(alias));
    ASSERT_NE(result.request_id, 0u) << alias;
    result.median_latency = median;
    QosEvent event = {&result, 0, 0, flags};
    Qos().onQosEvent(&event, 1);
  }
  // Gives up after 3000 passes, each sleeping at least 1 ms, and returns -1, so a missing request
  // shows up as a wrong site and not as a hang.
  int WaitForBandwidthSite(Sites& sites) {
    for (int i = 0; i < 3000 && sites.bandwidthSite() < 0; ++i) {
      NetConnPeriodicRun();
      hub_->idle();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return sites.bandwidthSite();
  }

  VexilHub* hub_ = nullptr;
  int done_ = 0;
};

TEST_F(NetworkQosTest, EqualLatenciesPickTheFirstSiteAfterACompletionAndTheLaterOneAfterAFailure) {
  struct Case {
    const char* name;
    bool last_fails;
    int target;
  };
  // In both cases a-site and b-site tie at 40 and c-site fails; only the order of the reports
  // differs. The target is an index into Sites: 0 is a-site, expected when b-site's completion
  // comes last, and 1 is b-site, expected when c-site's failure comes last.
  const Case cases[] = {{"last request completes", false, 0}, {"last request fails", true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sites sites(3);
    QosConfigInfo config;
    config.mLatencyProbeCount = 4;
    AddSite(config, "c-site", sites.port(2));
    AddSite(config, "a-site", sites.port(0));
    AddSite(config, "b-site", sites.port(1));
    config.mBandwidthPingSite.mAddress.set("127.0.0.1");
    config.mBandwidthPingSite.mPort = sites.port(1);  // a ping site: the best one is measured instead
    Qos().startQos(config, NetworkQosManager::DoneCallback::Bind(this, &NetworkQosTest::OnDone));
    EXPECT_FALSE(Qos().isQosFinished());
    // The entry exists before a result has come in, and the alias is found whatever its case.
    EXPECT_EQ(*Qos().getLatencyMap().find("A-SITE"), NetworkInfo::kNoLatency);
    if (c.last_fails) {
      Report("a-site", kQosComplete, 40);
      Report("b-site", kQosComplete, 40);
      Report("c-site", kQosFailed, 0);
    } else {
      Report("c-site", kQosFailed, 0);
      Report("a-site", kQosComplete, 40);
      Report("b-site", kQosComplete, 40);
    }
    EXPECT_EQ(*Qos().getLatencyMap().find("a-site"), 40);
    EXPECT_EQ(*Qos().getLatencyMap().find("c-site"), NetworkInfo::kNoLatency);
    EXPECT_EQ(WaitForBandwidthSite(sites), c.target);
    EXPECT_EQ(done_, 0);
    // The next case needs a fresh hub. The old one shuts down while its sites still listen, and
    // the fixture's own TearDown takes the hub made after the last case.
    TearDown();
    SetUp();
    done_ = 0;
  }
}

TEST_F(NetworkQosTest, BandwidthResultFinishesTheMeasurementsOnce) {
  Sites sites(1);
  QosConfigInfo config;
  config.mLatencyProbeCount = 2;
  AddSite(config, "only", sites.port(0));
  config.mBandwidthPingSite.mAddress.set("127.0.0.1");
  config.mBandwidthPingSite.mPort = sites.port(0);
  Qos().startQos(config, NetworkQosManager::DoneCallback::Bind(this, &NetworkQosTest::OnDone));
  Report("only", kQosComplete, 25);
  ASSERT_EQ(WaitForBandwidthSite(sites), 0);
  // The bandwidth request is the one not among the latency requests.
  QosResult result = {};
  // The sole latency request is already answered, so this id matches nothing pending. The two
  // rates below differ so that swapping them would show.
  result.request_id = 0x7FFF;
  result.responder_word = 800000;
  result.bandwidth = 650000;
  QosEvent event = {&result, 0, 0, kQosComplete};
  Qos().onQosEvent(&event, 1);
  EXPECT_EQ(done_, 1);
  EXPECT_TRUE(Qos().isQosFinished());
  EXPECT_EQ(Qos().getNetworkQosData().mServiceMeasuredBps, 800000u);
  EXPECT_EQ(Qos().getNetworkQosData().mClientMeasuredBps, 650000u);
  // Kind 0 comes without a result, so the handler must work from the event's own fields; the 2
  // given here is stored as 1, even though the measurements have finished.
  QosEvent firewall = {nullptr, 2, 0, 0};
  Qos().onQosEvent(&firewall, 0);
  EXPECT_EQ(Qos().getNetworkQosData().mNatType, 1);  // NAT_TYPE_MODERATE
  hub_->idle();  // the QoS client goes on the next pass, outside its callback
}

}  // namespace
}  // namespace Vexil
