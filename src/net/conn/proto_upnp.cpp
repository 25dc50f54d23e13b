/*
 * Talks to a UPnP internet gateway, one command at a time: an SSDP search over UDP finds the
 * device, an HTTP GET reads its description, and SOAP posts ask for the external address or query,
 * delete and add a UDP port mapping. ProtoUpnpControl starts a command, ProtoUpnpUpdate polls it,
 * and FinishRequest turns the reply into the flags and fields that ProtoUpnpStatus reports. A
 * macro chains commands, its next step being issued when the client is idle. Discovery must find a
 * device before it can be described, and a description must yield a service before SOAP actions
 * are accepted. All callers share one reference-counted client.
 */
#include "net/conn/proto_upnp.h"

#include <cstdio>
#include <cstring>

#include "net/conn/net_conn.h"
#include "net/conn/proto_upnp_internal.h"
#include "net/http/proto_http.h"
#include "net/platform/net_platform.h"
#include "net/udp/proto_udp.h"
#include "net/xml/vorm_xml.h"

namespace {

constexpr int32_t kTag = VormCode("pupp");
// Milliseconds between two searches while no suitable device has answered.
constexpr int32_t kDiscoverPeriod = 15000;
constexpr int32_t kMaxServices = 5;
constexpr uint32_t kSsdpAddress = 0xeffffffau;  // 239.255.255.250
constexpr uint16_t kSsdpPort = 1900;
constexpr const char* kSearch =
    "M-SEARCH * HTTP/1.1\r\nHost:239.255.255.250:1900\r\n"
    "ST:urn:schemas-upnp-org:device:WANConnectionDevice:1\r\nMan:\"ssdp:discover\"\r\nMX:3\r\n\r\n";

// The values index kCommandSelectors, so both lists must keep the same order and length.
enum Command : int32_t {
  kIdleCommand = 0,
  kDiscover = 1,
  kDescribe = 2,
  kServiceDescribe = 3,
  kQueryVariable = 4,
  kGetAddress = 5,
  kGetMapping = 6,
  kDeleteMapping = 7,
  kAddMapping = 8,
};
constexpr int32_t kCommandSelectors[] = {VormCode("idle"), VormCode("disc"), VormCode("desc"),
                                         VormCode("sdsc"), VormCode("gvar"), VormCode("gadr"),
                                         VormCode("gprt"), VormCode("dprt"), VormCode("aprt")};

// A selector of 0 ends a list. The client keeps only a pointer to the steps, so a list supplied by
// a caller must outlive the macro.
struct Step {
  int32_t selector;
  int32_t value;
  int32_t value2;
  const void* data;
};

constexpr Step kMacroDiscover[] = {{VormCode("disc"), 0, 0, nullptr},
                                   {VormCode("desc"), 0, 0, nullptr},
                                   {VormCode("gadr"), 0, 0, nullptr},
                                   {0, 0, 0, nullptr}};
constexpr Step kMacroAdd[] = {
    {VormCode("gprt"), 0, 0, nullptr}, {VormCode("aprt"), 0, 0, nullptr}, {0, 0, 0, nullptr}};
constexpr Step kMacroUpnp[] = {{VormCode("disc"), 0, 0, nullptr}, {VormCode("desc"), 0, 0, nullptr},
                               {VormCode("gadr"), 0, 0, nullptr}, {VormCode("gprt"), 0, 0, nullptr},
                               {VormCode("aprt"), 0, 0, nullptr}, {0, 0, 0, nullptr}};
// Steps that only set a value finish at once, so the add, query and delete cycle runs four times:
// with the current settings, with remote host 0, with remote host -1 and external port 0, and with
// external port 3000, which stays set afterwards.
constexpr Step kMacroTest[] = {{VormCode("disc"), 0, 0, nullptr},
                               {VormCode("desc"), 0, 0, nullptr},
                               {VormCode("sdsc"), 0, 0, nullptr},
                               {VormCode("gadr"), 0, 0, nullptr},
                               {VormCode("gprt"), 0, 0, nullptr},
                               {VormCode("aprt"), 0, 0, nullptr},
                               {VormCode("dprt"), 0, 0, nullptr},
                               {VormCode("host"), 0, 0, nullptr},
                               {VormCode("aprt"), 0, 0, nullptr},
                               {VormCode("gprt"), 0, 0, nullptr},
                               {VormCode("dprt"), 0, 0, nullptr},
                               {VormCode("host"), -1, 0, nullptr},
                               {VormCode("extp"), 0, 0, nullptr},
                               {VormCode("aprt"), 0, 0, nullptr},
                               {VormCode("gprt"), 0, 0, nullptr},
                               {VormCode("dprt"), 0, 0, nullptr},
                               {VormCode("extp"), 3000, 0, nullptr},
                               {VormCode("aprt"), 0, 0, nullptr},
                               {VormCode("gprt"), 0, 0, nullptr},
                               {VormCode("dprt"), 0, 0, nullptr},
                               {0, 0, 0, nullptr}};

struct Service {
  char type[64];
  // Empty when the description gave no usable URL; "sdsc" is then refused while the service stays
  // usable for SOAP.
  char scpd_url[128];
  char control_url[256];
};

}  // namespace

struct ProtoUpnpRef {
  int32_t references;
  int32_t group;
  void* group_data;
  ProtoUdpRef* udp;
  bool udp_bound;
  ProtoHttpRef* http;
  // 0 until the first add asks the manager for it, then reused for later adds.
  uint32_t local_address;
  uint32_t discover_tick;
  VormSockAddr ssdp;
  int32_t flags;
  // The service that SOAP actions go to; it moves on when a service gives no external address.
  int32_t service_index;
  char description_url[128];
  // Scheme and host without a closing slash, since AbsoluteUrl puts one in when it is needed.
  char url_base[64];
  char udn[64];
  char device_name[128];
  bool device_found;
  uint32_t external_address;
  uint32_t mapped_client;
  int32_t mapped_port;
  int32_t mapped_enabled;
  char mapped_description[31];
  int32_t service_count;
  Service services[kMaxServices];
  int32_t command;
  int32_t body_length;
  int32_t upnp_error;
  // 0 and 0xffffffff are both sent as an empty remote host, but only 0 counts as unset when a
  // failed add chooses what to change.
  uint32_t remote_host;
  int32_t external_port;
  int32_t internal_port;
  int32_t lease;
  const Step* macro;
  // Index of the step issued last, not of the next one.
  int32_t macro_step;
  bool request_running;
  int32_t enabled;
  // Set when a query finds an entry; the next add then deletes that entry first.
  bool mapping_exists;
  int32_t verbosity;
  char action[64];
  char soap_body[2048];
  char response[16384];
};

namespace {

ProtoUpnpRef* g_upnp = nullptr;

void PeriodicUpdate(void* user_data, uint32_t) { ProtoUpnpUpdate(static_cast<ProtoUpnpRef*>(user_data)); }

// Copies element content that fits whole; false (and "") for what would be cut.
bool ContentWhole(const char* element, char* out, int32_t size) {
  char wide[512];
  int32_t length = VormXmlContent(element, wide, sizeof(wide), "");
  // The content is read into the larger buffer so that its real length can be judged. With an
  // output of 64 bytes, 63 characters pass and 64 are refused; 511 or more may already have been
  // cut by the read and are refused too.
  if (length < 0 || length >= size || length >= static_cast<int32_t>(sizeof(wide)) - 1) {
    out[0] = '\0';
    return false;
  }
  std::memcpy(out, wide, static_cast<size_t>(length) + 1);
  return true;
}

// The URL made absolute against the URL base; false when it would not fit.
bool AbsoluteUrl(const ProtoUpnpRef* upnp, const char* url, char* out, int32_t size) {
  int n;
  // Whatever starts with "http" counts as absolute and is copied; other URLs are joined to the
  // base with exactly one added slash if they lack it, so ctl/IPConn becomes /ctl/IPConn behind
  // the base.
  if (VormStrnCmpI(url, "http", 4) == 0) {
    n = std::snprintf(out, static_cast<size_t>(size), "%s", url);
  } else {
    n = std::snprintf(out, static_cast<size_t>(size), "%s%s%s", upnp->url_base, url[0] == '/' ? "" : "/",
                      url);
  }
  // snprintf returns the length it wanted to write, so a result of size or more means the text was
  // cut.
  return n >= 0 && n < size;
}

// Forgets the device but not the port, lease and host settings. Clearing the flags also drops the
// mapped and external-address marks, so they describe only the device found next.
void ClearDevice(ProtoUpnpRef* upnp) {
  upnp->description_url[0] = '\0';
  upnp->url_base[0] = '\0';
  upnp->udn[0] = '\0';
  upnp->device_name[0] = '\0';
  upnp->device_found = false;
  upnp->service_count = 0;
  upnp->service_index = 0;
  upnp->flags = 0;
}

// An SSDP answer naming a connection device: its Location and URL base.
void TakeAnswer(ProtoUpnpRef* upnp, const char* answer) {
  // Datagrams that are not replies, such as searches and announcements from other hosts, do not
  // start with "HTTP" and are dropped here.
  if (std::strncmp(answer, "HTTP", 4) != 0 ||
      !VormStrIStr(answer, "urn:schemas-upnp-org:device:wanconnectiondevice")) {
    return;
  }
  const char* location = nullptr;
  // Each round moves to the next line feed and steps over it, so the header name is compared only
  // at the start of a line and in either case.
  for (const char* line = answer; line; line = std::strchr(line, '\n')) {
    if (*line == '\n') ++line;
    if (VormStrnCmpI(line, "Location:", 9) == 0) {
      location = line + 9;
      break;
    }
  }
  if (!location) return;
  while (*location == ' ' || *location == '\t') ++location;
  int32_t length = 0;
  while (location[length] && location[length] != '\r' && location[length] != '\n') ++length;
  // A cut Location would name another host or document: refuse it.
  if (length == 0 || length > 127) return;
  std::memcpy(upnp->description_url, location, static_cast<size_t>(length));
  upnp->description_url[length] = '\0';
  // The search for the path begins after the double slash, which would otherwise be taken for it.
  // For //gw:5000/d.xml the host starts at index 2, the slash is at 9 and the base becomes
  // //gw:5000.
  const char* host = std::strstr(upnp->description_url, "//");
  host = host ? host + 2 : upnp->description_url;
  const char* slash = std::strchr(host, '/');
  int32_t base = slash ? static_cast<int32_t>(slash - upnp->description_url) : length;
  // device_found is still false here, so the search simply goes on with the next answer.
  if (base >= static_cast<int32_t>(sizeof(upnp->url_base))) return;
  std::memcpy(upnp->url_base, upnp->description_url, static_cast<size_t>(base));
  upnp->url_base[base] = '\0';
  upnp->device_found = true;
  // Going idle ends the search and lets a macro issue its next step in the same update.
  upnp->command = kIdleCommand;
}

void RunDiscovery(ProtoUpnpRef* upnp) {
  uint32_t now = VormTick();
  // "disc" sets the tick one full period back, so the first update sends at once. The signed
  // difference survives a tick wrap. There is no overall time limit: searches repeat until an
  // answer is accepted or the command is aborted.
  if (static_cast<int32_t>(now - upnp->discover_tick) >= kDiscoverPeriod) {
    if (!upnp->udp_bound) upnp->udp_bound = ProtoUdpBind(upnp->udp, 0) == 0;
    ProtoUdpSendTo(upnp->udp, kSearch, static_cast<int32_t>(std::strlen(kSearch)), &upnp->ssdp);
    // Advancing by the period instead of setting the current time keeps the 15 s rhythm free of
    // drift.
    upnp->discover_tick += kDiscoverPeriod;
  }
  ProtoUdpUpdate(upnp->udp);
  char answer[1025];
  int32_t length = ProtoUdpRecvFrom(upnp->udp, answer, sizeof(answer) - 1, nullptr);
  if (length <= 0) return;
  answer[length] = '\0';
  // Set for whatever datagram arrives, before TakeAnswer decides whether it names a suitable
  // device.
  upnp->flags |= kUpnpAnswered;
  TakeAnswer(upnp, answer);
}

void ParseDescription(ProtoUpnpRef* upnp) {
  const char* root = VormXmlFind(upnp->response, "root");
  char base[64];
  // A base stated by the document replaces the one taken from the Location header; if it is
  // absent, empty or too long, the earlier one stays.
  if (ContentWhole(VormXmlFind(root, ".URLBase"), base, sizeof(base)) && base[0]) {
    size_t length = std::strlen(base);
    if (base[length - 1] == '/') base[length - 1] = '\0';
    std::memcpy(upnp->url_base, base, sizeof(base));
  }
  const char* device = VormXmlFind(root, ".device");
  char type[128];
  while (device) {
    VormXmlContent(VormXmlFind(device, ".deviceType"), type, sizeof(type), "");
    if (VormStrIStr(type, "WANConnectionDevice")) break;
    // Connection devices sit nested inside other devices, so the walk enters a device's own list
    // first and goes to the next sibling only when there is none.
    const char* inner = VormXmlFind(device, ".deviceList.device");
    device = inner ? inner : VormXmlNext(device);
  }
  if (!device) return;
  ContentWhole(VormXmlFind(device, ".UDN"), upnp->udn, sizeof(upnp->udn));
  char maker[42], model[42], number[42];  // the three always fit the name
  VormXmlContent(VormXmlFind(device, ".manufacturer"), maker, sizeof(maker), "");
  VormXmlContent(VormXmlFind(device, ".modelName"), model, sizeof(model), "");
  VormXmlContent(VormXmlFind(device, ".modelNumber"), number, sizeof(number), "");
  std::snprintf(upnp->device_name, sizeof(upnp->device_name), "%s %s %s", maker, model, number);
  upnp->service_count = 0;
  for (const char* service = VormXmlFind(device, ".serviceList.service");
       service && upnp->service_count < kMaxServices; service = VormXmlNextSame(service)) {
    // The slot is filled in place and counted only at the end of the loop body, so a service
    // skipped halfway is overwritten by the next one.
    Service& out = upnp->services[upnp->service_count];
    char control[256], scpd[128];
    // The substring accepts both the IP and the PPP flavour of the WAN connection service, in
    // whatever version.
    if (!ContentWhole(VormXmlFind(service, ".serviceType"), out.type, sizeof(out.type)) ||
        !VormStrIStr(out.type, "connection")) {
      continue;
    }
    if (!ContentWhole(VormXmlFind(service, ".controlURL"), control, sizeof(control)) ||
        !AbsoluteUrl(upnp, control, out.control_url, sizeof(out.control_url))) {
      continue;
    }
    if (!ContentWhole(VormXmlFind(service, ".SCPDURL"), scpd, sizeof(scpd)) ||
        !AbsoluteUrl(upnp, scpd, out.scpd_url, sizeof(out.scpd_url))) {
      out.scpd_url[0] = '\0';
    }
    ++upnp->service_count;
  }
  upnp->service_index = 0;
  // The flag means at least one usable service was found, not merely that the document was read.
  if (upnp->service_count > 0) upnp->flags |= kUpnpDescribed;
}

struct Argument {
  const char* name;
  const char* value;
};

// Formats and posts one SOAP action to the current service; false when it
// cannot be sent (the command then fails).
bool SendSoap(ProtoUpnpRef* upnp, int32_t command, const char* action, const Argument* args, int32_t count) {
  // Callers must have checked that service_count is not 0, as ProtoUpnpControl does before its
  // SOAP selectors.
  const Service& service = upnp->services[upnp->service_index];
  char header[256];
  int n =
      std::snprintf(header, sizeof(header),
                    "Content-Type: text/xml; charset=\"utf-8\"\r\nSOAPAction: \"%s#%s\"\r\nCache-Control: "
                    "no-cache\r\n",
                    service.type, action);
  if (n < 0 || n >= static_cast<int>(sizeof(header))) return false;
  char* body = upnp->soap_body;
  const int32_t size = sizeof(upnp->soap_body);
  int32_t length = std::snprintf(body, size,
                                 "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                                 "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\r\n"
                                 " <s:Body>\r\n  <u:%s xmlns:u=\"%s\">\r\n",
                                 action, service.type);
  // length grows by what snprintf wanted to write and so can pass size. The loop test and the one
  // after it stop before size - length turns negative and becomes a huge unsigned size.
  for (int32_t i = 0; i < count && length < size; ++i) {
    if (args[i].value[0]) {
      length += std::snprintf(body + length, static_cast<size_t>(size - length), "   <%s>%s</%s>\r\n",
                              args[i].name, args[i].value, args[i].name);
    } else {
      length +=
          std::snprintf(body + length, static_cast<size_t>(size - length), "   <%s />\r\n", args[i].name);
    }
  }
  if (length < size) {
    length += std::snprintf(body + length, static_cast<size_t>(size - length),
                            "  </u:%s>\r\n </s:Body>\r\n</s:Envelope>\r\n\r\n", action);
  }
  if (length >= size) {
    // A cut envelope is not sent.
    body[0] = '\0';
    upnp->body_length = 0;
    return false;
  }
  upnp->body_length = length;
  VormStrnCpy(upnp->action, action, sizeof(upnp->action));
  ProtoHttpControl(upnp->http, VormCode("apnd"), 0, 0, header);
  ProtoHttpControl(upnp->http, VormCode("keep"), 0, 0, nullptr);
  // The old reply is emptied so that "body" cannot show it as the answer to this action.
  upnp->response[0] = '\0';
  // The request is marked as running before the post and unmarked if the post fails, so a refused
  // action leaves the client idle for the next command.
  upnp->request_running = true;
  upnp->command = command;
  if (ProtoHttpPost(upnp->http, service.control_url, body, length, 0) < 0) {
    upnp->request_running = false;
    upnp->command = kIdleCommand;
    return false;
  }
  return true;
}

void RemoteHostText(const ProtoUpnpRef* upnp, char* text, int32_t size) {
  if (upnp->remote_host == 0 || upnp->remote_host == 0xffffffffu) {
    text[0] = '\0';
  } else {
    VormAddrToText(upnp->remote_host, text, size);
  }
}

// Remote host, external port and protocol name an entry in the router's table, so query and delete
// send just those three, built the same way as for the add. The add also sends the target, the
// enabled state and the lease.
bool SendMappingAction(ProtoUpnpRef* upnp, int32_t command) {
  char remote[20], external[12], internal[12], client[20], enabled[12], lease[12];
  RemoteHostText(upnp, remote, sizeof(remote));
  std::snprintf(external, sizeof(external), "%d", upnp->external_port);
  if (command == kAddMapping) {
    // Asked for on the first add, because the manager can answer it only once it has started.
    if (upnp->local_address == 0) {
      upnp->local_address = static_cast<uint32_t>(NetConnStatus(VormCode("addr"), 0, nullptr, 0));
    }
    std::snprintf(internal, sizeof(internal), "%d", upnp->internal_port);
    VormAddrToText(upnp->local_address, client, sizeof(client));
    std::snprintf(enabled, sizeof(enabled), "%d", upnp->enabled);
    std::snprintf(lease, sizeof(lease), "%d", upnp->lease);
    const Argument args[] = {{"NewRemoteHost", remote},
                             {"NewExternalPort", external},
                             {"NewProtocol", "UDP"},
                             {"NewInternalPort", internal},
                             {"NewInternalClient", client},
                             {"NewEnabled", enabled},
                             {"NewPortMappingDescription", "QV Tunnel"},
                             {"NewLeaseDuration", lease}};
    return SendSoap(upnp, command, "AddPortMapping", args, 8);
  }
  const Argument args[] = {{"NewRemoteHost", remote}, {"NewExternalPort", external}, {"NewProtocol", "UDP"}};
  return SendSoap(upnp, command,
                  command == kDeleteMapping ? "DeletePortMapping" : "GetSpecificPortMappingEntry", args, 3);
}

bool SendGetAddress(ProtoUpnpRef* upnp) {
  return SendSoap(upnp, kGetAddress, "GetExternalIPAddress", nullptr, 0);
}

// A finished SOAP or GET request: the command's result.
void FinishRequest(ProtoUpnpRef* upnp, int32_t received, int32_t code) {
  // The command is saved and the client made idle before the reply is handled, because some
  // branches send a follow-up that sets both fields again; resetting them afterwards would lose
  // that request.
  int32_t command = upnp->command;
  upnp->request_running = false;
  upnp->command = kIdleCommand;
  bool complete = received >= 0;
  if (command == kDescribe) {
    if (complete && code / 100 == 2) ParseDescription(upnp);
    return;
  }
  // The service description is not parsed; it can only be read back through "body".
  if (command == kServiceDescribe) return;
  bool success = complete && code == 200;
  upnp->upnp_error = 0;
  // UPnP reports a refused action as HTTP 500 with an error code in the SOAP fault; -1 stands for
  // a fault without a readable code.
  if (complete && code == 500) {
    upnp->upnp_error = VormXmlContentInt(
        VormXmlFind(upnp->response, "%*:Envelope.%*:Body.%*:Fault.detail.UPnPError.errorCode"), -1);
  }
  const int32_t error = upnp->upnp_error;
  switch (command) {
    case kGetAddress: {
      if (success) {
        const char* reply =
            VormXmlFind(upnp->response, "%*:Envelope.%*:Body.%*:GetExternalIPAddressResponse");
        uint32_t address = VormXmlContentAddr(reply, 0);
        // The address is accepted directly inside the response element as well as in its named
        // child.
        if (address == 0) address = VormXmlContentAddr(VormXmlFind(reply, ".NewExternalIPAddress"), 0);
        if (address != 0) {
          upnp->external_address = address;
          upnp->flags |= kUpnpExternalAddress;
          return;
        }
      }
      // No address from this service, so the next one is asked. With two services, index 0 moves
      // to 1, and a second failure stops there without setting the flag. The index stays where an
      // address was found, so later mapping actions go to the same service.
      if (upnp->service_index + 1 < upnp->service_count) {
        ++upnp->service_index;
        SendGetAddress(upnp);
      }
      return;
    }
    case kGetMapping:
      if (success) {
        const char* reply =
            VormXmlFind(upnp->response, "%*:Envelope.%*:Body.%*:GetSpecificPortMappingEntryResponse");
        upnp->mapped_client = VormXmlContentAddr(VormXmlFind(reply, ".NewInternalClient"), 0);
        upnp->mapped_port = VormXmlContentInt(VormXmlFind(reply, ".NewInternalPort"), 0);
        upnp->mapped_enabled = VormXmlContentInt(VormXmlFind(reply, ".NewEnabled"), 0);
        VormXmlContent(VormXmlFind(reply, ".NewPortMappingDescription"), upnp->mapped_description,
                       sizeof(upnp->mapped_description), "");
        upnp->mapping_exists = true;
      } else if (error == 714 || error == 501) {
        upnp->mapping_exists = false;
      }
      return;
    case kDeleteMapping:
      if (success) upnp->flags |= kUpnpUnmapped;
      // Whatever the router said, the next add asks it again rather than
      // deleting in a loop.
      upnp->mapping_exists = false;
      return;
    case kAddMapping: {
      if (success) {
        upnp->flags |= kUpnpMapped;
        return;
      }
      // A lost connection, a status other than 500 and error 716 end the add without another try.
      if (!complete || code != 500 || error == 716) return;
      bool host_set = upnp->remote_host != 0;
      // Each retry sets one non-zero setting to 0, so there are at most two. With lease 14400 and
      // remote host 0xffffffff, error 725 first drops the lease, a following 726 drops the host,
      // and a third failure finds nothing left to change. The changed settings stay for later
      // adds.
      if (error == 725 && upnp->lease != 0) {
        upnp->lease = 0;
      } else if (error == 726 && host_set) {
        upnp->remote_host = 0;
      } else if (error != 725 && error != 726 && upnp->lease != 0) {
        upnp->lease = 0;
      } else if (error != 725 && error != 726 && host_set) {
        upnp->remote_host = 0;
      } else {
        return;
      }
      // The command is "aprt" again after this, so a macro does not move on and ReleaseMapping
      // keeps waiting through the retries.
      SendMappingAction(upnp, kAddMapping);
      return;
    }
    default:
      return;
  }
}

void RunRequest(ProtoUpnpRef* upnp) {
  ProtoHttpUpdate(upnp->http);
  int32_t received = ProtoHttpRecvAll(upnp->http, upnp->response, sizeof(upnp->response));
  // -3 means the transfer is still under way, so the command stays current and the next update
  // asks again. Other negative results are failures, whose partial text is dropped before
  // FinishRequest sees it.
  if (received == -3) return;
  if (received < 0) upnp->response[0] = '\0';
  FinishRequest(upnp, received, ProtoHttpStatus(upnp->http, VormCode("code"), nullptr, 0));
}

int32_t Issue(ProtoUpnpRef* upnp, const Step& step) {
  return ProtoUpnpControl(upnp, step.selector, step.value, step.value2, step.data);
}

}  // namespace

// Later calls return the same client with one reference more, and each needs its own
// ProtoUpnpDestroy. Null means no memory or no UDP or HTTP part, with nothing left allocated.
ProtoUpnpRef* ProtoUpnpCreate() {
  if (g_upnp) {
    ++g_upnp->references;
    return g_upnp;
  }
  int32_t group;
  void* group_data;
  VormMemGroupQuery(&group, &group_data);
  auto* upnp = static_cast<ProtoUpnpRef*>(VormMemAlloc(sizeof(ProtoUpnpRef), kTag, group, group_data));
  if (!upnp) return nullptr;
  std::memset(upnp, 0, sizeof(*upnp));
  upnp->group = group;
  upnp->group_data = group_data;
  upnp->udp = ProtoUdpCreate(1024, 4);
  upnp->http = ProtoHttpCreate(1024);
  if (!upnp->udp || !upnp->http) {
    if (upnp->udp) ProtoUdpDestroy(upnp->udp);
    if (upnp->http) ProtoHttpDestroy(upnp->http);
    VormMemFree(upnp, kTag, group, group_data);
    return nullptr;
  }
  ProtoHttpControl(upnp->http, VormCode("spam"), 0, 0, nullptr);
  VormSockAddrSet(&upnp->ssdp, kSsdpAddress, kSsdpPort);
  upnp->references = 1;
  upnp->external_port = 3658;
  upnp->internal_port = 3658;
  upnp->lease = 14400;
  upnp->remote_host = 0xffffffffu;
  upnp->enabled = 1;
  g_upnp = upnp;
  // From here on NetConnPeriodicRun drives the client, without the owner having to poll it.
  NetConnPeriodicAdd(PeriodicUpdate, upnp);
  return upnp;
}

// Returns the references still held, 0 once the client is freed, and -1 for null or a pointer that
// is not the current client.
int32_t ProtoUpnpDestroy(ProtoUpnpRef* upnp) {
  if (!upnp || upnp != g_upnp) return -1;
  if (--upnp->references > 0) return upnp->references;
  // The callback goes before the memory does, or the next periodic pass would run on a freed
  // client.
  NetConnPeriodicDel(PeriodicUpdate, upnp);
  ProtoHttpDestroy(upnp->http);
  ProtoUdpDestroy(upnp->udp);
  g_upnp = nullptr;
  VormMemFree(upnp, kTag, upnp->group, upnp->group_data);
  return 0;
}

// The abort and the plain settings work at any time, even in the middle of a request. What follows
// the idle check gives -1 while a command runs, so commands never overlap.
int32_t ProtoUpnpControl(ProtoUpnpRef* upnp, int32_t selector, int32_t value, int32_t, const void* data) {
  if (selector == VormCode("abrt")) {
    // The macro is left in place: the next update goes on with the step after the aborted one.
    ProtoHttpAbort(upnp->http);
    upnp->request_running = false;
    upnp->command = kIdleCommand;
    return 0;
  }
  if (selector == VormCode("extp")) {
    upnp->external_port = value;
    return 0;
  }
  if (selector == VormCode("intp")) {
    upnp->internal_port = value;
    return 0;
  }
  if (selector == VormCode("port")) {
    upnp->external_port = upnp->internal_port = value;
    return 0;
  }
  if (selector == VormCode("host")) {
    upnp->remote_host = static_cast<uint32_t>(value);
    return 0;
  }
  if (selector == VormCode("ldur")) {
    upnp->lease = value;
    return 0;
  }
  if (selector == VormCode("spam")) {
    upnp->verbosity = value;
    ProtoHttpControl(upnp->http, selector, value, 0, nullptr);
    return 0;
  }
  if (upnp->command != kIdleCommand || upnp->request_running) return -1;
  if (selector == VormCode("macr")) {
    // A value that names no built-in macro makes data the list of steps.
    const Step* steps = value == VormCode("dscg")   ? kMacroDiscover
                        : value == VormCode("addp") ? kMacroAdd
                        : value == VormCode("upnp") ? kMacroUpnp
                        : value == VormCode("test") ? kMacroTest
                                                    : static_cast<const Step*>(data);
    if (!steps || steps[0].selector == 0) return -1;
    upnp->macro = steps;
    upnp->macro_step = 0;
    // The result is ignored: if the first step is refused, the next update skips it like the
    // others.
    Issue(upnp, steps[0]);
    return 0;
  }
  if (selector == VormCode("disc")) {
    ClearDevice(upnp);
    upnp->command = kDiscover;
    // One period in the past, so that the next update sends the first search without waiting.
    upnp->discover_tick = VormTick() - kDiscoverPeriod;
    return 0;
  }
  if (selector == VormCode("desc") || selector == VormCode("sdsc")) {
    bool service = selector == VormCode("sdsc");
    if (!upnp->device_found || (service && upnp->service_count == 0)) return -1;
    const char* url = service ? upnp->services[upnp->service_index].scpd_url : upnp->description_url;
    if (!url[0]) return -1;
    VormStrnCpy(upnp->action, service ? "ServiceDesc" : "Description", sizeof(upnp->action));
    ProtoHttpControl(upnp->http, VormCode("apnd"), 0, 0, const_cast<char*>(""));
    upnp->response[0] = '\0';
    upnp->request_running = true;
    upnp->command = service ? kServiceDescribe : kDescribe;
    if (ProtoHttpGet(upnp->http, url, 0) < 0) {
      upnp->request_running = false;
      upnp->command = kIdleCommand;
      return -1;
    }
    return 0;
  }
  // The selectors below post to a service, so a description must have been parsed first.
  if (upnp->service_count == 0) return -1;
  if (selector == VormCode("gadr")) return SendGetAddress(upnp) ? 0 : -1;
  if (selector == VormCode("gprt")) return SendMappingAction(upnp, kGetMapping) ? 0 : -1;
  if (selector == VormCode("dprt")) return SendMappingAction(upnp, kDeleteMapping) ? 0 : -1;
  if (selector == VormCode("aprt")) {
    // In the "upnp" macro the add is step 4. With an entry present the step goes back to 3 and a
    // delete is sent; its reply clears mapping_exists, and the update advances to 4 again, which
    // now adds. Outside a macro this call only deletes, and the caller has to ask for the add
    // again.
    if (upnp->mapping_exists) {
      // Clear the old mapping first; a macro comes back to this step after it.
      if (upnp->macro && upnp->macro_step > 0) --upnp->macro_step;
      return SendMappingAction(upnp, kDeleteMapping) ? 0 : -1;
    }
    return SendMappingAction(upnp, kAddMapping) ? 0 : -1;
  }
  if (selector == VormCode("ggpt")) {
    char index[12];
    std::snprintf(index, sizeof(index), "%d", value);
    const Argument args[] = {{"NewPortMappingIndex", index}};
    return SendSoap(upnp, kGetMapping, "GetGenericPortMappingEntry", args, 1) ? 0 : -1;
  }
  if (selector == VormCode("gvar")) {
    const char* name = static_cast<const char*>(data);
    if (!name || std::strlen(name) > 64) return -1;
    const Argument args[] = {{"varName", name}};
    // The reply has no handling of its own in FinishRequest, so the variable's value is read
    // through "body".
    return SendSoap(upnp, kQueryVariable, "QueryStateVariable", args, 1) ? 0 : -1;
  }
  return -1;
}

int32_t ProtoUpnpStatus(ProtoUpnpRef* upnp, int32_t selector, void* buffer, int32_t size) {
  auto copy = [&](const char* text) {
    if (buffer && size > 0) VormStrnCpy(static_cast<char*>(buffer), text, size);
    return 0;
  };
  if (selector == VormCode("body")) return copy(upnp->response);
  if (selector == VormCode("ctrl")) return kCommandSelectors[upnp->command];
  if (selector == VormCode("disc")) return upnp->device_found ? 1 : 0;
  if (selector == VormCode("dnam")) return copy(upnp->device_name);
  if (selector == VormCode("durn")) return copy(upnp->udn);
  if (selector == VormCode("extn")) return static_cast<int32_t>(upnp->external_address);
  if (selector == VormCode("extp")) return upnp->external_port;
  // A macro with steps left does not count here, only the running command and request do.
  if (selector == VormCode("idle")) return upnp->command == kIdleCommand && !upnp->request_running ? 1 : 0;
  if (selector == VormCode("intp")) return upnp->internal_port;
  // The buffer receives the name of the last action sent, while the result is the current step's
  // selector, or 0 when no macro runs.
  if (selector == VormCode("macr")) {
    copy(upnp->action);
    return upnp->macro ? upnp->macro[upnp->macro_step].selector : 0;
  }
  if (selector == VormCode("rbdy")) return copy(upnp->soap_body);
  if (selector == VormCode("stat")) return upnp->flags;
  // Selectors unknown here are passed on to the HTTP client.
  return ProtoHttpStatus(upnp->http, selector, buffer, size);
}

void ProtoUpnpUpdate(ProtoUpnpRef* upnp) {
  if (upnp->command == kDiscover) {
    RunDiscovery(upnp);
  } else if (upnp->request_running) {
    RunRequest(upnp);
  }
  // A macro issues its next step whenever the client is idle; refused steps
  // are skipped at once.
  while (upnp->macro && upnp->command == kIdleCommand && !upnp->request_running) {
    // The current step was issued earlier, so the index moves first. Settings leave the client
    // idle and run on within the same call. When a description yields no service, "gadr", "gprt"
    // and "aprt" are refused one after another and the macro ends in this update.
    const Step& next = upnp->macro[++upnp->macro_step];
    if (next.selector == 0) {
      upnp->macro = nullptr;
      upnp->macro_step = 0;
      break;
    }
    Issue(upnp, next);
  }
}

namespace proto_upnp_internal {

// Runs a given text through the reply handling without a network answer and returns the resulting
// flags. Kind 0 is an SSDP answer; kinds 1 to 5 are replies to describe, get address, get mapping,
// delete and add, with code as the HTTP status.
int32_t Feed(int32_t kind, const char* text, int32_t code) {
  ProtoUpnpRef* upnp = ProtoUpnpCreate();
  if (!upnp) return -1;
  if (kind == 0) {
    upnp->command = kDiscover;
    TakeAnswer(upnp, text);
  } else {
    // A described device with one service, then the reply to one command.
    upnp->device_found = true;
    VormStrnCpy(upnp->url_base, "http://192.0.2.1:5000", sizeof(upnp->url_base));
    upnp->service_count = 1;
    VormStrnCpy(upnp->services[0].type, "urn:schemas-upnp-org:service:WANIPConnection:1",
                sizeof(upnp->services[0].type));
    VormStrnCpy(upnp->response, text, sizeof(upnp->response));
    static const int32_t kCommands[] = {kDescribe, kGetAddress, kGetMapping, kDeleteMapping, kAddMapping};
    upnp->command = kCommands[(kind - 1) % 5];
    // The state is set as if the request had been sent, since FinishRequest picks its branch by
    // the current command.
    upnp->request_running = true;
    FinishRequest(upnp, static_cast<int32_t>(std::strlen(upnp->response)), code);
    // Handling a failure may have posted a retry or asked for the address again; the abort drops
    // that request.
    ProtoHttpAbort(upnp->http);
  }
  int32_t flags = upnp->flags;
  // All references are dropped, so the next call starts with a fresh client. A pointer to the
  // shared client held elsewhere is invalid after this.
  while (ProtoUpnpDestroy(upnp) > 0) {
  }
  return flags;
}

}  // namespace proto_upnp_internal
