/*
 * Plays a UPnP internet gateway on loopback for tests of port mapping. One background thread,
 * started by the constructor, answers search datagrams with the location of a device description,
 * serves that description over HTTP and then handles SOAP actions on a table of mappings. Tests
 * steer it by seeding mappings or queued failures and afterwards read copies of what it recorded.
 * Table, failure queue and logs are shared between the two threads under lock_; sockets and
 * control URL are set before the thread starts.
 */
#include "net/conn/fake_igd_testutil.h"

#include <poll.h>

#include <regex>

#include "net/http/testing/http_test_peers.h"
#include "net/socket/net_socket.h"
#include "net/socket/testing/loopback_peer.h"

namespace igd_testkit {
namespace {

// Used both in the device description and as the XML namespace of the address reply, so the two
// agree.
const char kServiceType[] = "urn:schemas-upnp-org:service:WANIPConnection:1";

// Returns the text of the first element with exactly this opening tag, without attributes or
// nested tags. A missing element gives an empty string, which atoi later turns into 0. The name
// goes into the pattern unescaped, so it must hold no regex characters.
std::string Element(const std::string& body, const std::string& name) {
  std::smatch match;
  std::regex pattern("<" + name + ">([^<]*)</" + name + ">");
  if (std::regex_search(body, match, pattern)) return match[1];
  return std::string();
}

// Content-Length counts the body bytes, and Connection: close matches Run, which closes the socket
// after one request.
std::string Reply(int code, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(code) + (code == 200 ? " OK" : " Internal Server Error") +
         "\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

std::string Envelope(const std::string& inside) {
  return "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>" +
         inside + "</s:Body></s:Envelope>\r\n";
}

// Builds only the SOAP body with the error code in it; callers wrap it in a reply with status 500.
std::string Fault(int code) {
  return Envelope(
      "<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
      "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" +
      std::to_string(code) +
      "</errorCode><errorDescription>x</errorDescription></UPnPError>"
      "</detail></s:Fault>");
}

}  // namespace

// Order matters: Listen has to supply http_port_ before the placeholder can be filled in, and the
// thread starts last because it reads the sockets and control_url_ without the lock.
FakeIgd::FakeIgd(const std::string& control_url) : control_url_(control_url) {
  udp_ = net_testkit::UdpOpen(&ssdp_port_);
  listener_ = net_testkit::Listen(&http_port_);
  size_t at = control_url_.find("{port}");
  // Replaces the first {port} only; 6 is its length. With port 5000 it becomes 5000, and a URL
  // without the placeholder stays as given.
  if (at != std::string::npos) control_url_.replace(at, 6, std::to_string(http_port_));
  thread_ = std::thread([this] { Run(); });
}

FakeIgd::~FakeIgd() {
  // Takes the route out first, while the fake still answers, and only if it was put in.
  if (routed_) VormNetControl(nullptr, VormCode("-xam"), 0, &route_, nullptr);
  stop_ = true;
  // The thread must be finished before its sockets are closed. The wait lasts at most one poll
  // timeout plus any request in progress.
  thread_.join();
  net_testkit::Close(udp_);
  net_testkit::Close(listener_);
}

void FakeIgd::RouteSsdp() {
  // The last field packs two ports: the fake's own in the upper 16 bits and 1900 in the lower.
  // Port 5000 gives 5000 * 65536 + 1900 = 327681900.
  VormNetRemap entry = {0xeffffffau, 0xffffffffu, 0x7f000001u, 0,
                        (static_cast<uint32_t>(ssdp_port_) << 16) | 1900u};
  // Kept in a member so the destructor can hand over the same entry for removal.
  route_ = entry;
  // A negative result leaves routed_ false, and the destructor then has nothing to undo.
  routed_ = VormNetControl(nullptr, VormCode("+xam"), 0, &route_, nullptr) >= 0;
}

// Replaces any codes still queued. Each AddPortMapping request uses up one code in order, and adds
// succeed again once the queue is empty.
void FakeIgd::FailAdds(std::deque<int> codes) {
  std::lock_guard<std::mutex> hold(lock_);
  add_failures_ = std::move(codes);
}

// Seeds a mapping as if it had been there before; nothing is logged in actions_. The external port
// is the whole key, so a second mapping on it replaces the first.
void FakeIgd::AddMapping(int external_port, const Mapping& mapping) {
  std::lock_guard<std::mutex> hold(lock_);
  mappings_[external_port] = mapping;
}

// Drops a mapping without a request, as if the gateway had lost it. An unknown port changes
// nothing.
void FakeIgd::Forget(int external_port) {
  std::lock_guard<std::mutex> hold(lock_);
  mappings_.erase(external_port);
}

// Returns a copy taken under the lock, so a test can walk through it while the thread keeps
// serving.
std::map<int, Mapping> FakeIgd::mappings() {
  std::lock_guard<std::mutex> hold(lock_);
  return mappings_;
}

// Entry i belongs to entry i of bodies(). The two are copied under separate locks, so a request
// arriving between the calls can make the later copy longer.
std::vector<std::string> FakeIgd::actions() {
  std::lock_guard<std::mutex> hold(lock_);
  return actions_;
}

std::vector<std::string> FakeIgd::bodies() {
  std::lock_guard<std::mutex> hold(lock_);
  return bodies_;
}

// Empty until the first datagram has arrived.
std::string FakeIgd::last_search() {
  std::lock_guard<std::mutex> hold(lock_);
  return last_search_;
}

std::string FakeIgd::last_control_path() {
  std::lock_guard<std::mutex> hold(lock_);
  return last_control_path_;
}

void FakeIgd::Run() {
  while (!stop_) {
    pollfd fds[2] = {{udp_, POLLIN, 0}, {listener_, POLLIN, 0}};
    // The 20 ms timeout bounds how long a stop request goes unnoticed. Timeouts and poll errors
    // both just go round again.
    if (poll(fds, 2, 20) <= 0) continue;
    if (fds[0].revents & POLLIN) {
      char search[2048];
      uint16_t from = 0;
      int got = net_testkit::UdpRecv(udp_, search, sizeof(search) - 1, 0, &from);
      if (got > 0) {
        {
          // Held for the assignment only, so the reply is sent without blocking a test that reads
          // the state.
          std::lock_guard<std::mutex> hold(lock_);
          last_search_.assign(search, static_cast<size_t>(got));
        }
        // Any datagram gets this same answer; its contents are recorded but not examined.
        std::string answer =
            "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\n"
            "ST: urn:schemas-upnp-org:device:WANConnectionDevice:1\r\nLOCATION: http://127.0.0.1:" +
            std::to_string(http_port_) + "/rootDesc.xml\r\nSERVER: fake/1.0 UPnP/1.0\r\n\r\n";
        net_testkit::UdpSendTo(udp_, answer.data(), static_cast<int>(answer.size()), from);
      }
    }
    if (fds[1].revents & POLLIN) {
      // Connections are served one at a time on this thread, so searches wait until the current
      // request is done.
      int conn = net_testkit::Accept(listener_, 0);
      if (conn >= 0) {
        Serve(conn);
        net_testkit::Close(conn);
      }
    }
  }
}

void FakeIgd::Serve(int conn) {
  std::string request = http_testkit::ReadRequest(conn, 2000);
  // With no request text there is nothing to answer, and Run just closes the connection.
  if (request.empty()) return;
  // Takes the text between the first two spaces: "GET /rootDesc.xml HTTP/1.1" yields
  // "/rootDesc.xml".
  std::string path = request.substr(request.find(' ') + 1);
  path = path.substr(0, path.find(' '));
  if (request.compare(0, 4, "GET ") == 0) {
    std::string description =
        "<?xml version=\"1.0\"?>\r\n<root "
        "xmlns=\"urn:schemas-upnp-org:device-1-0\"><specVersion><major>1</major>"
        "<minor>0</minor></"
        "specVersion><device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1"
        "</deviceType><friendlyName>Fake</"
        "friendlyName><deviceList><device><deviceType>urn:schemas-upnp-org:device:"
        "WANDevice:1</"
        "deviceType><deviceList><device><deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1"
        "</deviceType><manufacturer>Loopback Works</manufacturer><modelName>Gate</modelName><modelNumber>7"
        "</modelNumber><UDN>uuid:fake-igd-1</UDN><serviceList><service><serviceType>" +
        std::string(kServiceType) + "</serviceType><serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId>" +
        "<controlURL>" + control_url_ + "</controlURL><SCPDURL>/WANIPCn.xml</SCPDURL></service>" +
        "</serviceList></device></deviceList></device></deviceList></device></root>\r\n";
    // The description goes out for every path and only the status differs. GET requests return
    // here, before the logging, so actions_ holds control requests only.
    http_testkit::Send(conn, Reply(path == "/rootDesc.xml" ? 200 : 404, description));
    return;
  }
  std::string body = request.substr(request.find("\r\n\r\n") + 4);
  std::smatch match;
  std::string action;
  // Takes the name after the # in the quoted header, such as AddPortMapping. Without a match the
  // action stays empty, is still logged and ends in the final branch.
  if (std::regex_search(request, match, std::regex("SOAPAction: \"[^#]*#([A-Za-z]+)\""))) action = match[1];
  // Held until the reply is sent. A test that has seen the answer and then asks for mappings or
  // actions therefore finds this request already applied.
  std::lock_guard<std::mutex> hold(lock_);
  last_control_path_ = path;
  actions_.push_back(action);
  bodies_.push_back(body);
  // Becomes 0 when the element is missing, as it is for actions that name no port.
  int port = std::atoi(Element(body, "NewExternalPort").c_str());
  if (action == "GetExternalIPAddress") {
    http_testkit::Send(
        conn, Reply(200, Envelope("<u:GetExternalIPAddressResponse xmlns:u=\"" + std::string(kServiceType) +
                                  "\"><NewExternalIPAddress>203.0.113.7</NewExternalIPAddress>"
                                  "</u:GetExternalIPAddressResponse>")));
  } else if (action == "GetSpecificPortMappingEntry") {
    auto found = mappings_.find(port);
    if (found == mappings_.end()) {
      http_testkit::Send(conn, Reply(500, Fault(714)));
    } else {
      // Reports port, client and description only; lease and remote host are stored but can be
      // seen just through mappings().
      http_testkit::Send(conn,
                         Reply(200, Envelope("<u:GetSpecificPortMappingEntryResponse><NewInternalPort>" +
                                             std::to_string(found->second.internal_port) +
                                             "</NewInternalPort>"
                                             "<NewInternalClient>" +
                                             found->second.client +
                                             "</NewInternalClient>"
                                             "<NewEnabled>1</NewEnabled><NewPortMappingDescription>" +
                                             found->second.description +
                                             "</NewPortMappingDescription>"
                                             "</u:GetSpecificPortMappingEntryResponse>")));
    }
  } else if (action == "DeletePortMapping") {
    // The erase count tells whether the entry existed, so deleting the same port twice answers
    // with error 714 the second time.
    bool had = mappings_.erase(port) > 0;
    http_testkit::Send(conn,
                       had ? Reply(200, Envelope("<u:DeletePortMappingResponse/>")) : Reply(500, Fault(714)));
  } else if (action == "AddPortMapping") {
    // A queued failure leaves the table untouched, though the attempt has already been logged
    // above.
    if (!add_failures_.empty()) {
      int code = add_failures_.front();
      add_failures_.pop_front();
      http_testkit::Send(conn, Reply(500, Fault(code)));
      return;
    }
    Mapping mapping;
    mapping.remote_host = Element(body, "NewRemoteHost");
    mapping.internal_port = std::atoi(Element(body, "NewInternalPort").c_str());
    mapping.client = Element(body, "NewInternalClient");
    mapping.description = Element(body, "NewPortMappingDescription");
    mapping.lease = std::atoi(Element(body, "NewLeaseDuration").c_str());
    // Adding to a port already in use overwrites its entry and reports success; a conflict has to
    // be staged through FailAdds.
    mappings_[port] = mapping;
    http_testkit::Send(conn, Reply(200, Envelope("<u:AddPortMappingResponse/>")));
  } else {
    // Any action not handled above, including an empty name, is answered with error 401.
    http_testkit::Send(conn, Reply(500, Fault(401)));
  }
}

}  // namespace igd_testkit
