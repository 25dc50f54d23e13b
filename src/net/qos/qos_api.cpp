/*
 * Measures latency, bandwidth and firewall type against a server, using HTTP to arrange each test
 * and UDP datagrams to carry it out. QosApiRequest queues a request; QosApiUpdate, also run as a
 * periodic callback, moves each one through its phases with UpdateRequest. Echoes arrive through
 * Receive on the receive thread, which fills in the results and can advance the phase, so both
 * sides work on the request list under the client's critical section. Flag changes are copied
 * inside the section and reported to the callback outside it. The same socket can also answer
 * other hosts' probes while listening is on.
 */
#include "net/qos/qos_api.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "net/conn/net_conn.h"
#include "net/http/proto_http.h"
#include "net/qos/qos_api_internal.h"
#include "net/socket/net_socket.h"
#include "net/xml/vorm_xml.h"

namespace {

constexpr int32_t kTag = VormCode("dqos");
// Also the size of the sorted latency array, so probe counts are clamped to it.
constexpr int32_t kMaxProbes = 64;
constexpr int32_t kDefaultProbeSize = 0x4000;
constexpr int32_t kMaxProbeSize = 16384;  // bandwidth probes must stay UDP-safe
// Five 32-bit words: request id, service request id, secret, user value and send tick. A datagram
// of exactly this length is taken as a foreign probe to echo; latency echoes have at least 30
// bytes.
constexpr int32_t kLatencyProbe = 20;
constexpr int32_t kFirewallPasses = 5;
constexpr int32_t kVersion = 1;

// The Test phases ask the server over HTTP, the Probes phases send datagrams, and the Sent and
// Wait phases wait for answers. A zero-filled Request starts at kLatencyTest, so that value has to
// stay 0.
enum Phase : int32_t {
  kLatencyTest = 0,
  kLatencyProbes = 1,
  kBandwidthTest = 2,
  kBandwidthProbes = 3,
  kBandwidthSent = 4,
  kFirewallTest = 5,
  kFirewallProbes = 6,
  kFirewallWait = 7,
};

struct HttpPart {
  ProtoHttpRef* http;
  // Owned until the lookup ends, then released and set to null so that FreeRequest does not
  // release it again.
  VormNetLookupRec* lookup;
  uint16_t probe_port;
  char host[128];
  char reply[4096];
  // Set while an HTTP exchange is under way; UpdateRequest then polls it and starts no other phase
  // step.
  bool running;
  int32_t phase;
  int32_t service_probe_size;
  int32_t service_probes;
  int32_t bandwidth_counter;
  int32_t bandwidth_answers;
  uint32_t bandwidth_first_tick;
  uint32_t service_request_id;
  uint32_t service_secret;
  int32_t firewall_count;
  // Two entries, which is why ParseReply limits the interface count to 2.
  uint32_t firewall_address[2];
  uint16_t firewall_port[2];
  int32_t firewall_passes;
  uint32_t firewall_request_id;
  uint32_t firewall_secret;
  uint32_t firewall_tick;
};

// One measurement, linked in creation order and kept until the client is destroyed, so its result
// can be queried after it has finished. Creation zeroes the whole block, so zero has to be a valid
// start for each field.
struct Request {
  Request* next;
  QosResult result;
  // The flags last given to the callback; a difference from result.flags makes QosApiUpdate
  // report.
  int32_t reported_flags;
  // Bit 0 set ends the request after the latency test; the whole value is also sent in each
  // latency probe.
  int32_t user_value;
  // Kept in ascending order, so the minimum and median can be read by index.
  uint32_t latencies[kMaxProbes];
  int32_t latency_count;
  uint32_t server_address;
  uint16_t qos_port;
  HttpPart part;
  // The current round has nothing left to send. It does not mean the request is over: an answer or
  // a resend clears it again.
  bool done;
  uint32_t done_tick;
  int32_t probes;
  int32_t probes_sent;  // of the current round; a resend starts over at the answers
  int32_t probes_resent;
  int32_t probe_size;
  int32_t timeout;
};

// Takes the place of a null callback, so the callback can be called without a check.
void NoEvent(QosApiRef*, QosEvent*, int32_t, void*) {}

// Reads big-endian byte by byte, so packet offsets need no alignment.
uint32_t Word(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
void PutWord(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value >> 24);
  p[1] = static_cast<uint8_t>(value >> 16);
  p[2] = static_cast<uint8_t>(value >> 8);
  p[3] = static_cast<uint8_t>(value);
}

}  // namespace

struct QosApiRef {
  // The group taken at creation, kept because allocation and free must name the same one.
  int32_t group;
  void* group_data;
  uint32_t next_id;
  int32_t user_index;
  int32_t service_port;
  int32_t verbosity;
  QosCallback callback;
  void* user_data;
  uint8_t service_data[256];
  int32_t service_data_length;
  VormNetSocket* socket;
  // Guards the request list, the results, the service data and the counters between the receive
  // thread and the updating thread.
  VormCrit crit;
  bool listening;
  int32_t local_port;
  int32_t bound_port;
  // Entry 2 counts probes received and 5 those fully echoed; 1 and 4 count the same while service
  // data is set. Entry 3 counts packets with id 0 or no matching request.
  uint32_t listen_counters[6];
  int32_t timeout;
  int32_t resend;
  Request* requests;
  // Zero until a reply gives the type. It belongs to the client, so once known, later requests
  // skip the firewall test.
  int32_t firewall_type;
};

namespace {

// Ends the current round. A flag of 0 adds no outcome and just starts the resend wait from
// done_tick.
void Finish(Request* request, int32_t flag) {
  request->result.flags |= flag;
  request->done = true;
  request->done_tick = VormTick();
}

// True for failure and timeout, but not for completion.
bool Ended(const Request* request) { return (request->result.flags & (kQosTimedOut | kQosFailed)) != 0; }

void PeriodicUpdate(void* user_data, uint32_t) { QosApiUpdate(static_cast<QosApiRef*>(user_data)); }

// Gives null for an unknown id. The pointer belongs to the list, so callers that share the client
// between threads hold the section while using it.
Request* FindRequest(QosApiRef* client, uint32_t id) {
  for (Request* request = client->requests; request; request = request->next) {
    if (request->result.request_id == id) return request;
  }
  return nullptr;
}

int32_t SendTo(QosApiRef* client, uint32_t address, uint16_t port, const uint8_t* data, int32_t length) {
  if (!client->socket) return -1;
  VormSockAddr to;
  VormSockAddrSet(&to, address, port);
  return VormNetSocketSendTo(client->socket, data, length, 0, &to, sizeof(to));
}

// ---- Receive routine (receive thread) -------------------------------------------

void EchoProbe(QosApiRef* client, const uint8_t* probe, const VormSockAddr& from) {
  // Room for the 30 fixed bytes and the largest service data, which QosApiControl limits to 256.
  uint8_t echo[30 + 256];
  // The probe goes back unchanged, so its sender finds its own id, secret and tick. After it come
  // the sender's address and port as seen here, then the data length and data.
  std::memcpy(echo, probe, kLatencyProbe);
  std::memcpy(echo + 20, from.addr, 4);
  std::memcpy(echo + 24, from.port, 2);
  PutWord(echo + 26, static_cast<uint32_t>(client->service_data_length));
  std::memcpy(echo + 30, client->service_data, static_cast<size_t>(client->service_data_length));
  int32_t length = 30 + client->service_data_length;
  if (VormNetSocketSendTo(client->socket, echo, length, 0, &from, sizeof(from)) == length) {
    ++client->listen_counters[5];
    if (client->service_data_length > 0) ++client->listen_counters[4];
  }
}

// Counts one bandwidth echo; true when it ends the bandwidth test.
bool TakeBandwidthEcho(Request* request, const uint8_t* packet, int32_t length) {
  HttpPart& part = request->part;
  // Word(packet + 20) is read below, which needs 24 bytes.
  if (length < 24 || (part.phase != kBandwidthProbes && part.phase != kBandwidthSent)) return false;
  if (Word(packet + 4) != part.service_request_id || Word(packet + 8) != part.service_secret) return false;
  // Late duplicates must not push the count past the number of probes.
  if (part.bandwidth_answers >= part.service_probes) return false;
  uint32_t now = VormTick();
  // The first echo only starts the clock; an estimate needs a later one.
  if (++part.bandwidth_answers == 1) {
    part.bandwidth_first_tick = now;
    request->result.responder_word = Word(packet + 20);
  } else if (now != part.bandwidth_first_tick) {
    // The factor 8000 turns bytes per millisecond into bits per second: 4 answers of 64 bytes over
    // 10 ms give 4 * 64 * 8000 / 10 = 204800. The largest case, 64 answers of 16384 bytes, needs
    // more than 32 bits before the division.
    int64_t bits = int64_t{part.bandwidth_answers} * part.service_probe_size * 8000;
    int64_t estimate = bits / static_cast<int64_t>(now - part.bandwidth_first_tick);
    request->result.bandwidth = static_cast<int32_t>(estimate > 0x7fffffff ? 0x7fffffff : estimate);
  }
  return static_cast<int32_t>(Word(packet + 12)) == part.service_probes ||
         part.bandwidth_answers == part.service_probes;
}

void TakeLatencyEcho(QosApiRef* client, Request* request, const uint8_t* packet, int32_t length,
                     const VormSockAddr& from) {
  if (length < 30) return;
  uint32_t data_length = Word(packet + 26);
  // The length comes from the packet, so it is checked against both the 256 limit and the bytes
  // received before the copy. The 64-bit sum cannot wrap.
  if (data_length > 256 || 30 + static_cast<int64_t>(data_length) > length) return;
  if (Word(packet + 8) != request->part.service_secret) return;
  QosResult& result = request->result;
  // Resent probes and late duplicates must not count twice.
  if (result.probes_answered >= request->probes || request->latency_count >= kMaxProbes) return;
  std::memset(&result.external, 0, sizeof(result.external));
  result.external.family = kVormFamilyInet;
  std::memcpy(result.external.addr, packet + 20, 4);
  std::memcpy(result.external.port, packet + 24, 2);
  // Unsigned subtraction stays right when the tick wraps: sent at 0xfffffff0 and answered at 0x10
  // gives 32 ms.
  uint32_t latency = VormTick() - Word(packet + 16);
  int32_t at = request->latency_count;
  // Insertion keeps the array sorted. For 10, 20 and 40 the median is entry 1, 20; with an even
  // count the upper of the two middle values is taken.
  while (at > 0 && request->latencies[at - 1] > latency) {
    request->latencies[at] = request->latencies[at - 1];
    --at;
  }
  request->latencies[at] = latency;
  ++request->latency_count;
  result.responder = VormSockAddrGetAddr(&from);
  result.min_latency = static_cast<int32_t>(request->latencies[0]);
  result.median_latency = static_cast<int32_t>(request->latencies[request->latency_count / 2]);
  // The first answer that carries data wins; later ones leave it alone.
  if (result.service_data_length == 0 && data_length >= 1) {
    std::memcpy(result.service_data, packet + 30, data_length);
    result.service_data_length = static_cast<int32_t>(data_length);
    result.flags |= kQosServiceData;
  }
  ++result.probes_answered;
  if (result.probes_answered == 1) result.flags |= kQosFirstAnswer;
  // For a latency-only request a quarter of the answers is enough and all of them complete it: 2
  // and 8 of 8. With fewer than 4 probes the quarter is 0, so the first answer already sets
  // kQosEnough.
  if (request->user_value & 1) {
    if (result.probes_answered >= request->probes / 4) result.flags |= kQosEnough;
    if (result.probes_answered >= request->probes) result.flags |= kQosComplete;
  } else if (result.probes_answered >= request->probes) {
    // Clearing done lets the next update ask for the bandwidth test. The count check near the top
    // stops later echoes from setting this phase again.
    result.flags |= kQosEnough;
    request->part.phase = kBandwidthTest;
    request->done = false;
  }
  (void)client;
}

// Sorts a datagram by id, length and second word. The order matters: a foreign probe carries its
// sender's id, so it must be picked out by length before the id is looked up in this client's
// requests.
void HandlePacket(QosApiRef* client, const uint8_t* packet, int32_t length, const VormSockAddr& from) {
  if (length < 4) return;
  uint32_t id = Word(packet);
  // Request ids start at 2, so id 0 belongs to no request.
  if (id == 0) {
    if (client->listening) ++client->listen_counters[3];
    return;
  }
  if (length == kLatencyProbe) {
    if (!client->listening) return;
    ++client->listen_counters[2];
    if (client->service_data_length > 0) ++client->listen_counters[1];
    EchoProbe(client, packet, from);
    return;
  }
  Request* request = FindRequest(client, id);
  if (!request) {
    if (client->listening) ++client->listen_counters[3];
    return;
  }
  if (Ended(request) || length < kLatencyProbe) return;
  // Above 1 the second word is checked as the service request id of a bandwidth echo; 0 or 1 marks
  // a latency echo.
  if (Word(packet + 4) > 1) {
    if (TakeBandwidthEcho(request, packet, length)) {
      // With the type already known from an earlier request there is nothing left to measure.
      if (client->firewall_type != 0) {
        request->result.flags |= kQosComplete;
      } else {
        request->part.phase = kFirewallTest;
        request->done = false;
      }
    }
    return;
  }
  TakeLatencyEcho(client, request, packet, length, from);
}

int32_t Receive(VormNetSocket* socket, int32_t, void* user_data) {
  auto* client = static_cast<QosApiRef*>(user_data);
  uint8_t packet[2048];
  // Drains the socket and takes the section anew for each datagram, so an update can get in
  // between two of them.
  for (;;) {
    VormSockAddr from = {};
    int32_t from_length = sizeof(from);
    int32_t length = VormNetSocketRecvFrom(socket, packet, sizeof(packet), 0, &from, &from_length);
    if (length <= 0) break;
    VormCritEnter(&client->crit);
    HandlePacket(client, packet, length, from);
    VormCritLeave(&client->crit);
  }
  return 0;
}

// ---- Requests ---------------------------------------------------------------------

bool StartHttp(QosApiRef* client, Request* request, const char* kind, int32_t test_type) {
  // Builds the address for one of three questions. A positive test_type asks for a latency (1) or
  // bandwidth (2) test; with 0 the kind separates the firewall request from the firewall type
  // query. If a parameter cannot be appended, nothing is sent and running stays false.
  HttpPart& part = request->part;
  char url[512];
  std::snprintf(url, sizeof(url), "http://%s:%u/qos/%s?vers=%d", part.host,
                static_cast<unsigned>(client->service_port), kind, kVersion);
  bool ok = true;
  if (test_type > 0) {
    ok = ProtoHttpAppendParam(url, sizeof(url), "&qtyp=", test_type) == 0 &&
         ProtoHttpAppendParam(url, sizeof(url), "&prpt=", part.probe_port) == 0;
  } else if (std::strcmp(kind, "firewall") == 0) {
    ok = ProtoHttpAppendParam(url, sizeof(url), "&nint=", 2) == 0;
  } else {
    ok = ProtoHttpAppendParam(url, sizeof(url), "&rqid=", static_cast<int32_t>(part.firewall_request_id)) ==
             0 &&
         ProtoHttpAppendParam(url, sizeof(url), "&rqsc=", static_cast<int32_t>(part.firewall_secret)) == 0 &&
         ProtoHttpAppendParam(url, sizeof(url), "&inip=", NetConnStatus(VormCode("addr"), 0, nullptr, 0)) ==
             0 &&
         ProtoHttpAppendParam(url, sizeof(url), "&inpt=", client->bound_port) == 0;
  }
  if (!ok || ProtoHttpGet(part.http, url, 0) < 0) return false;
  part.running = true;
  return true;
}

// Zero is the fallback value, which is why ParseReply rejects a zero port or id.
int32_t ReplyInt(const char* root, const char* path) { return VormXmlContentInt(VormXmlFind(root, path), 0); }

// Reads a complete reply for the phase; false when it is not valid.
bool ParseReply(QosApiRef* client, Request* request) {
  HttpPart& part = request->part;
  const char* text = part.reply;
  if (part.phase == kLatencyTest || part.phase == kBandwidthTest) {
    const char* qos = VormXmlFind(text, "qos");
    if (!qos) return false;
    int32_t probes = ReplyInt(qos, ".numprobes");
    int32_t size = ReplyInt(qos, ".probesize");
    int32_t port = ReplyInt(qos, ".qosport");
    part.service_request_id = static_cast<uint32_t>(ReplyInt(qos, ".requestid"));
    part.service_secret = static_cast<uint32_t>(ReplyInt(qos, ".reqsecret"));
    if (port <= 0 || port > 65535 || part.service_request_id == 0) return false;
    // The first echo only starts the clock, so one probe could not give a bandwidth.
    if (part.phase == kBandwidthTest && (size == 0 || probes < 2)) return false;
    request->qos_port = static_cast<uint16_t>(port);
    // What the server asks for is clamped: a burst stays small and UDP-safe.
    part.service_probes = probes < 0 ? 0 : probes > kMaxProbes ? kMaxProbes : probes;
    // At least 20 bytes, because SendBandwidthProbes writes five words into each probe, and at
    // most the size of its buffer.
    part.service_probe_size = size < kLatencyProbe   ? kLatencyProbe
                              : size > kMaxProbeSize ? kMaxProbeSize
                                                     : size;
    part.phase = part.phase == kLatencyTest ? kLatencyProbes : kBandwidthProbes;
    return true;
  }
  if (part.phase == kFirewallTest) {
    const char* firewall = VormXmlFind(text, "firewall");
    const char* ips = VormXmlFind(firewall, ".ips.ips");
    const char* ports = VormXmlFind(firewall, ".ports.ports");
    part.firewall_request_id = static_cast<uint32_t>(ReplyInt(firewall, ".requestid"));
    part.firewall_secret = static_cast<uint32_t>(ReplyInt(firewall, ".reqsecret"));
    if (!ips || !ports || part.firewall_request_id == 0) return false;
    // A missing or odd count still tries one interface; more than two would overrun the arrays.
    int32_t count = ReplyInt(firewall, ".numinterfaces");
    if (count < 1) count = 1;
    if (count > 2) count = 2;
    part.firewall_count = 0;
    for (int32_t i = 0; i < count && ips && ports; ++i) {
      part.firewall_address[i] = VormXmlContentAddr(ips, 0);
      part.firewall_port[i] = static_cast<uint16_t>(VormXmlContentInt(ports, 0));
      ++part.firewall_count;
      // Both lists advance together, so an address is kept only with its port. The loop stops when
      // either list runs out, and firewall_count holds the pairs read.
      ips = VormXmlNextSame(ips);
      ports = VormXmlNextSame(ports);
    }
    part.phase = kFirewallProbes;
    part.firewall_passes = 0;
    return true;
  }
  // The phases left are the firewall ones, where the reply carries the type itself.
  const char* type = VormXmlFind(text, "firetype");
  if (!type) return false;
  client->firewall_type = ReplyInt(type, ".firetype");
  part.firewall_passes = kFirewallPasses;
  return true;
}

// Sends one probe per call, so probes are spaced by the update rate. The tick in the last word
// comes back in the echo, so the latency needs no table of send times.
void SendLatencyProbe(QosApiRef* client, Request* request) {
  uint8_t probe[kLatencyProbe];
  PutWord(probe, request->result.request_id);
  PutWord(probe + 4, request->part.service_request_id);
  PutWord(probe + 8, request->part.service_secret);
  PutWord(probe + 12, static_cast<uint32_t>(request->user_value));
  PutWord(probe + 16, VormTick());
  int32_t sent = SendTo(client, request->server_address, request->qos_port, probe, sizeof(probe));
  // Counts each send over the whole request, while request->probes_sent is set back for a resend.
  ++request->result.probes_sent;
  if (sent != kLatencyProbe) return Finish(request, kQosFailed);
  if (++request->probes_sent >= request->probes) Finish(request, 0);
}

void SendBandwidthProbes(QosApiRef* client, Request* request) {
  HttpPart& part = request->part;
  uint8_t probe[kMaxProbeSize];
  // The whole burst goes out without a pause, because the estimate divides by the time between
  // echoes. Send results are not looked at, and a lost bandwidth probe is not sent again.
  for (part.bandwidth_counter = 0; part.bandwidth_counter < part.service_probes; ++part.bandwidth_counter) {
    std::memset(probe, 0, static_cast<size_t>(part.service_probe_size));
    PutWord(probe, request->result.request_id);
    PutWord(probe + 4, part.service_request_id);
    PutWord(probe + 8, part.service_secret);
    PutWord(probe + 12, static_cast<uint32_t>(part.bandwidth_counter));
    PutWord(probe + 16, static_cast<uint32_t>(part.service_probes));
    SendTo(client, request->server_address, request->qos_port, probe, part.service_probe_size);
  }
  part.phase = kBandwidthSent;
  Finish(request, 0);
}

// Sends one datagram to each firewall address. The fifth pass moves to kFirewallWait and starts
// the wait before another set.
void FirewallPass(QosApiRef* client, Request* request) {
  HttpPart& part = request->part;
  if (part.firewall_passes >= kFirewallPasses) return;
  uint8_t probe[8];
  PutWord(probe, part.firewall_request_id);
  PutWord(probe + 4, part.firewall_secret);
  for (int32_t i = 0; i < part.firewall_count; ++i) {
    SendTo(client, part.firewall_address[i], part.firewall_port[i], probe, sizeof(probe));
  }
  if (++part.firewall_passes >= kFirewallPasses) {
    part.phase = kFirewallWait;
    part.firewall_tick = VormTick();
  }
}

void UpdateRequest(QosApiRef* client, Request* request, uint32_t now) {
  HttpPart& part = request->part;
  // Resend: the missing probes of a finished round, or new firewall passes.
  if (request->done && part.phase == kLatencyProbes && request->result.probes_answered < request->probes &&
      !Ended(request) && static_cast<int32_t>(now - request->done_tick) >= client->resend) {
    request->done = false;
    // With 8 probes and 5 answers, 3 are added to the resent count and sending resumes at 5, so
    // three more go out.
    request->probes_resent += request->probes - request->result.probes_answered;
    request->probes_sent = request->result.probes_answered;
  }
  if (part.phase == kFirewallWait && !Ended(request) && !(request->result.flags & kQosComplete) &&
      static_cast<int32_t>(now - part.firewall_tick) >= client->resend) {
    // Opens another five passes. The type query may still be running; the branch below then sends
    // a pass on each update that finds no reply yet.
    part.phase = kFirewallProbes;
    part.firewall_passes = 0;
  }
  if (!request->done && part.running) {
    ProtoHttpUpdate(part.http);
    int32_t got = ProtoHttpRecvAll(part.http, part.reply, sizeof(part.reply));
    // This result leaves the exchange running; any other ends it as a reply or a failure.
    if (got == -3) {
      if (part.phase == kFirewallProbes) FirewallPass(client, request);
    } else {
      part.running = false;
      // Read before ParseReply, which moves kFirewallTest to kFirewallProbes; read afterwards,
      // that first firewall reply would pass for the final one and complete the request too early.
      bool was_firewall_type = part.phase == kFirewallProbes || part.phase == kFirewallWait;
      if (got < 0 || ProtoHttpStatus(part.http, VormCode("code"), nullptr, 0) != 200 ||
          !ParseReply(client, request)) {
        Finish(request, kQosFailed);
      } else if (was_firewall_type) {
        Finish(request, kQosComplete);
      }
    }
  } else if (!request->done) {
    switch (part.phase) {
      case kLatencyTest:
        if (part.lookup) {
          int32_t state = part.lookup->Done(part.lookup);
          // Still looking up: try again on the next update.
          if (state == 0) break;
          // The address is copied out before the record is released.
          uint32_t address = part.lookup->addr.load();
          part.lookup->Release(part.lookup);
          part.lookup = nullptr;
          if (state != 1 || address == 0) {  // the probes go over IPv4 only
            Finish(request, kQosFailed);
            break;
          }
          request->server_address = address;
          // From here on the host is the address in text, so the HTTP requests and the probes go
          // to the same machine.
          VormAddrToText(address, part.host, sizeof(part.host));
        }
        if (!StartHttp(client, request, "qos", 1)) Finish(request, kQosFailed);
        break;
      case kLatencyProbes:
        SendLatencyProbe(client, request);
        break;
      case kBandwidthTest:
        if (!StartHttp(client, request, "qos", 2)) Finish(request, kQosFailed);
        break;
      case kBandwidthProbes:
        SendBandwidthProbes(client, request);
        break;
      case kFirewallTest:
        if (!StartHttp(client, request, "firewall", 0)) Finish(request, kQosFailed);
        break;
      case kFirewallProbes:
        // The service can only classify what it has seen: a pass goes out
        // before the type is asked for.
        FirewallPass(client, request);
        if (!StartHttp(client, request, "firetype", 0)) Finish(request, kQosFailed);
        break;
      default:
        break;
    }
  }
  // The limit runs from the start of the request, not of a phase. The signed difference matters:
  // the update's tick is read before the section is entered, so a request added meanwhile can
  // start slightly later, and an unsigned difference would time it out at once.
  if (!(request->result.flags & (kQosComplete | kQosTimedOut | kQosFailed)) &&
      static_cast<int32_t>(now - request->result.start_tick) > request->timeout) {
    Finish(request, kQosTimedOut);
  }
}

// Also takes a half-built request, whose missing parts are still null from the zero fill. The
// caller must have taken it off the list.
void FreeRequest(QosApiRef* client, Request* request) {
  if (request->part.http) ProtoHttpDestroy(request->part.http);
  if (request->part.lookup) request->part.lookup->Release(request->part.lookup);
  request->~Request();
  VormMemFree(request, kTag, client->group, client->group_data);
}

bool OpenSocket(QosApiRef* client) {
  client->socket = VormNetSocketOpen(kVormFamilyInet, kVormSockDgram, 0);
  if (!client->socket) return false;
  VormSockAddr local;
  VormSockAddrSet(&local, 0, static_cast<uint16_t>(client->local_port));
  if (VormNetSocketBind(client->socket, &local, sizeof(local)) != 0) {
    // The wanted port may be in use, so a second bind lets the system choose one.
    VormSockAddrSet(&local, 0, 0);
    if (VormNetSocketBind(client->socket, &local, sizeof(local)) != 0) {
      VormNetSocketClose(client->socket);
      client->socket = nullptr;
      return false;
    }
  }
  VormSockAddr bound;
  // The port really bound is read back, because the firewall query and the "clpt" status report
  // it.
  if (VormNetSocketInfo(client->socket, VormCode("bind"), 0, &bound, sizeof(bound)) == 0) {
    client->bound_port = VormSockAddrGetPort(&bound);
  }
  // Comes last, so Receive is not called before the socket is bound.
  VormNetSocketCallback(client->socket, 2, 5000, client, Receive);
  return true;
}

}  // namespace

QosApiRef* QosApiCreate(QosCallback callback, void* user_data, int32_t service_port) {
  int32_t group;
  void* group_data;
  VormMemGroupQuery(&group, &group_data);
  void* block = VormMemAlloc(sizeof(QosApiRef), kTag, group, group_data);
  if (!block) return nullptr;
  auto* client = new (block) QosApiRef();
  client->group = group;
  client->group_data = group_data;
  client->next_id = 2;
  client->service_port = service_port;
  client->callback = callback ? callback : NoEvent;
  client->user_data = user_data;
  client->local_port = 7673;
  client->timeout = 5000;
  client->resend = 1000;
  VormCritInit(&client->crit, "qosapi");
  // From here on updates may run on the client, so its fields and section are set up first.
  NetConnPeriodicAdd(PeriodicUpdate, client);
  return client;
}

// Returns the request's id, or 0 when it could not be set up. The first request opens the socket;
// later ones share it.
int32_t QosApiRequest(QosApiRef* client, const char* server, int32_t probe_port, int32_t, int32_t probes,
                      int32_t probe_size, int32_t user_value) {
  if (!client->socket && !OpenSocket(client)) return 0;
  if (!server) return 0;
  void* block = VormMemAlloc(sizeof(Request), kTag, client->group, client->group_data);
  if (!block) return 0;
  auto* request = new (block) Request();
  // The null pointers this leaves are what FreeRequest relies on if a later step fails.
  std::memset(request, 0, sizeof(*request));
  request->part.http = ProtoHttpCreate(4096);
  if (!request->part.http) {
    FreeRequest(client, request);
    return 0;
  }
  ProtoHttpControl(request->part.http, VormCode("keep"), 1, 0, nullptr);
  ProtoHttpControl(request->part.http, VormCode("spam"), client->verbosity, 0, nullptr);
  request->part.lookup = VormNetLookup(server, 5000);
  if (!request->part.lookup) {
    FreeRequest(client, request);
    return 0;
  }
  request->part.probe_port = static_cast<uint16_t>(probe_port);
  request->user_value = user_value;
  // Out-of-range counts are clamped, not refused: 0 becomes 1 and 100 becomes 64.
  request->probes = probes < 1 ? 1 : probes > kMaxProbes ? kMaxProbes : probes;
  request->probe_size = probe_size == 0 ? kDefaultProbeSize : probe_size;
  request->timeout = client->timeout;
  // The request is filled in before it is linked, so other threads see it complete apart from its
  // id and start tick, which are set inside the section.
  VormCritEnter(&client->crit);
  request->result.request_id = client->next_id;
  // Ids run from 2 to 0xffff and then start again at 2.
  client->next_id = client->next_id >= 0xffff ? 2 : client->next_id + 1;
  request->result.start_tick = VormTick();
  Request** link = &client->requests;
  while (*link) link = &(*link)->next;
  *link = request;
  VormCritLeave(&client->crit);
  return static_cast<int32_t>(request->result.request_id);
}

int32_t QosApiControl(QosApiRef* client, int32_t selector, int32_t value, void* data) {
  if (selector == VormCode("cbfp")) {
    client->callback = data ? reinterpret_cast<QosCallback>(data) : NoEvent;
    return 0;
  }
  if (selector == VormCode("lena")) {
    // The socket is opened by the first request, so listening cannot be turned on before one.
    if (!client->socket) return -2;
    client->listening = true;
    return 0;
  }
  if (selector == VormCode("ldis")) {
    client->listening = false;
    return 0;
  }
  if (selector == VormCode("lprt")) {
    // Read when the socket is opened; a later change does not move a bound socket.
    client->local_port = value;
    return 0;
  }
  if (selector == VormCode("rira")) {
    client->resend = value < 200 ? 200 : value;
    return 0;
  }
  if (selector == VormCode("sdat")) {
    // EchoProbe copies this data on the receive thread, so data and length must change together.
    // Null data clears it whatever the length.
    VormCritEnter(&client->crit);
    int32_t length = value < 0 ? 0 : value > 256 ? 256 : value;
    if (!data) length = 0;
    if (length) std::memcpy(client->service_data, data, static_cast<size_t>(length));
    client->service_data_length = length;
    VormCritLeave(&client->crit);
    return 0;
  }
  if (selector == VormCode("spam")) {
    client->verbosity = value;
    return 0;
  }
  if (selector == VormCode("sprt")) {
    client->service_port = value;
    return 0;
  }
  if (selector == VormCode("time")) {
    // Each request copies the timeout when it is made, so those already running keep theirs.
    client->timeout = value < 5000 ? 5000 : value;
    return 0;
  }
  if (selector == VormCode("uidx")) {
    client->user_index = value;
    return 0;
  }
  if (selector == VormCode("sbps")) return 0;
  return -1;
}

int32_t QosApiStatus(QosApiRef* client, int32_t selector, int32_t value, void* buffer, int32_t size) {
  if (selector == VormCode("clpt")) return client->bound_port;
  if (selector == VormCode("sess")) return 0;
  if (selector == VormCode("time")) return client->timeout;
  if (selector == VormCode("list")) {
    // Room for the six 32-bit counters.
    if (!buffer || size < 24) return -1;
    VormCritEnter(&client->crit);
    std::memcpy(buffer, client->listen_counters, 24);
    VormCritLeave(&client->crit);
    return 0;
  }
  // Copies the result, or just its external address, inside the section so that an echo cannot
  // change it halfway. An unknown id gives -2 and a missing or small buffer -1.
  if (selector == VormCode("extn") || selector == VormCode("requ")) {
    bool whole = selector == VormCode("requ");
    VormCritEnter(&client->crit);
    Request* request = FindRequest(client, static_cast<uint32_t>(value));
    int32_t result = 0;
    if (!request) {
      result = -2;
    } else if (!buffer || size < (whole ? 316 : 16)) {
      result = -1;
    } else if (whole) {
      std::memcpy(buffer, &request->result, sizeof(QosResult));
    } else {
      std::memcpy(buffer, &request->result.external, sizeof(VormSockAddr));
    }
    VormCritLeave(&client->crit);
    return result;
  }
  return -1;
}

// The periodic call and the socket go first, because both lead to code that walks the requests
// freed next. The section is killed after the last of them.
void QosApiDestroy(QosApiRef* client) {
  if (!client) return;
  NetConnPeriodicDel(PeriodicUpdate, client);
  if (client->socket) VormNetSocketClose(client->socket);
  while (Request* request = client->requests) {
    client->requests = request->next;
    FreeRequest(client, request);
  }
  VormCritKill(&client->crit);
  // Copied out because the free needs them after the destructor has run.
  int32_t group = client->group;
  void* group_data = client->group_data;
  client->~QosApiRef();
  VormMemFree(client, kTag, group, group_data);
}

// Advances each request inside the section, then calls back outside it with copies, so a callback
// can use the client's functions and holds up no receiving.
void QosApiUpdate(QosApiRef* client) {
  struct Report {
    QosResult result;
    int32_t old_flags;
  };
  // Changes beyond eight are not lost: reported_flags stays as it was for them, so a later update
  // reports them.
  Report reports[8];
  int32_t report_count = 0;
  int32_t firewall_before = client->firewall_type;
  uint32_t now = VormTick();
  VormCritEnter(&client->crit);
  for (Request* request = client->requests; request; request = request->next) {
    UpdateRequest(client, request, now);
    if (request->result.flags != request->reported_flags && report_count < 8) {
      reports[report_count].result = request->result;
      reports[report_count].old_flags = request->reported_flags;
      request->reported_flags = request->result.flags;
      ++report_count;
    }
  }
  int32_t firewall_type = client->firewall_type;
  VormCritLeave(&client->crit);
  // A newly learned type is announced once, without a result and ahead of the request reports.
  if (firewall_type != 0 && firewall_type != firewall_before) {
    QosEvent event = {nullptr, firewall_type, 0, 0};
    client->callback(client, &event, 0, client->user_data);
  }
  for (int32_t i = 0; i < report_count; ++i) {
    QosEvent event = {&reports[i].result, client->firewall_type, reports[i].old_flags,
                      reports[i].result.flags};
    client->callback(client, &event, 1, client->user_data);
  }
}

namespace qos_api_internal {

namespace {

// A client without a network holding one request in the given phase.
QosApiRef* MakeClient(int32_t phase, Request** out) {
  QosApiRef* client = QosApiCreate(nullptr, nullptr, 80);
  if (!client) return nullptr;
  void* block = VormMemAlloc(sizeof(Request), kTag, client->group, client->group_data);
  if (!block) {
    QosApiDestroy(client);
    return nullptr;
  }
  auto* request = new (block) Request();
  std::memset(request, 0, sizeof(*request));
  request->result.request_id = 2;
  request->probes = 8;
  request->part.phase = phase;
  request->part.service_request_id = 0x11;
  request->part.service_secret = 0x22;
  request->part.service_probes = 4;
  request->part.service_probe_size = 64;
  request->done = true;
  client->requests = request;
  *out = request;
  return client;
}

}  // namespace

// Runs a series of datagrams through HandlePacket, each led by one length byte: 4, a, b, c, d is
// one packet of four bytes. Returns the request's flags, -1 without memory, or -2 when a counter
// has passed its limit.
int32_t FeedDatagrams(bool bandwidth, const uint8_t* data, int32_t length) {
  Request* request = nullptr;
  QosApiRef* client = MakeClient(bandwidth ? kBandwidthSent : kLatencyProbes, &request);
  if (!client) return -1;
  client->listening = true;
  VormSockAddr from;
  VormSockAddrSet(&from, 0x7f000001u, 7673);
  while (length > 0) {
    int32_t size = data[0];
    // A length beyond the input is cut to what is left. Each round uses at least the length byte,
    // so the loop ends even on zeros.
    if (size > length - 1) size = length - 1;
    HandlePacket(client, data + 1, size, from);
    data += 1 + size;
    length -= 1 + size;
  }
  bool sound = request->latency_count <= kMaxProbes && request->result.probes_answered <= request->probes &&
               request->part.bandwidth_answers <= request->part.service_probes;
  int32_t flags = sound ? request->result.flags : -2;
  QosApiDestroy(client);
  return flags;
}

// Parses one reply as if it had arrived in the given phase. The text is cut to the reply buffer,
// and a rejected reply shows as kQosFailed in the returned flags; -2 means a value got past its
// clamp.
int32_t FeedReply(int32_t phase, const char* text) {
  Request* request = nullptr;
  QosApiRef* client = MakeClient(phase, &request);
  if (!client) return -1;
  VormStrnCpy(request->part.reply, text, sizeof(request->part.reply));
  if (!ParseReply(client, request)) request->result.flags |= kQosFailed;
  bool sound = request->part.service_probes <= kMaxProbes &&
               request->part.service_probe_size <= kMaxProbeSize && request->part.firewall_count <= 2;
  int32_t flags = sound ? request->result.flags : -2;
  QosApiDestroy(client);
  return flags;
}

}  // namespace qos_api_internal
