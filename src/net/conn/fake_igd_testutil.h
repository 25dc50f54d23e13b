// Test-only fake internet gateway device on loopback: answers SSDP searches
// on a UDP port, serves its device description and the WANIPConnection SOAP
// actions over HTTP, keeps one port-mapping table and can be scripted to
// answer AddPortMapping with UPnP errors. Never linked into the game.
#ifndef ZANVIL_NET_CONN_FAKE_IGD_TESTUTIL_H_
#define ZANVIL_NET_CONN_FAKE_IGD_TESTUTIL_H_

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/socket/net_socket.h"

namespace igd_testkit {

struct Mapping {
  std::string remote_host;
  int internal_port = 0;
  std::string client;
  std::string description;
  int lease = 0;
};

class FakeIgd {
 public:
  // control_url as the description names it (relative or absolute; "{port}"
  // stands for the device's HTTP port).
  explicit FakeIgd(const std::string& control_url = "/ctl/IPConn");
  ~FakeIgd();
  uint16_t ssdp_port() const { return ssdp_port_; }
  uint16_t http_port() const { return http_port_; }
  // Routes the library's SSDP destination to this device.
  void RouteSsdp();

  void FailAdds(std::deque<int> codes);
  void AddMapping(int external_port, const Mapping& mapping);
  // Drops a mapping as a router does when its lease runs out.
  void Forget(int external_port);
  std::map<int, Mapping> mappings();
  // Actions in order of arrival ("AddPortMapping" ...), and their bodies.
  std::vector<std::string> actions();
  std::vector<std::string> bodies();
  std::string last_search();
  std::string last_control_path();

 private:
  void Run();
  void Serve(int conn);
  std::string control_url_;
  int udp_ = -1;
  int listener_ = -1;
  uint16_t ssdp_port_ = 0;
  uint16_t http_port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::deque<int> add_failures_;
  std::map<int, Mapping> mappings_;
  std::vector<std::string> actions_;
  std::vector<std::string> bodies_;
  std::string last_search_;
  std::string last_control_path_;
  VormNetRemap route_ = {};
  bool routed_ = false;
  std::thread thread_;
};

}  // namespace igd_testkit

#endif  // ZANVIL_NET_CONN_FAKE_IGD_TESTUTIL_H_
