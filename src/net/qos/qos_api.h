// QosApi: measures the network path between the game and a quality-of-service
// server. It asks the server over HTTP for a test, sends UDP probes to it and
// times the echoes (latency), optionally sends a burst of large probes
// (bandwidth) and runs a firewall test; when listening is enabled it also
// echoes other clients' probes.
//
// Threads: the update and the public calls run on the thread of NetConn's
// periodic list; the receive routine runs on the socket layer's receive
// thread. The record "qosapi" guards requests and counters between them; the
// event callback is called outside it.
// Units: times in milliseconds (VormTick); addresses in host order unless a
// VormSockAddr carries them.
// Bad input: echoes are checked against the request's id and secret and
// counted at most once per probe; service data in an echo must lie inside the
// datagram and be at most 256 bytes; the probe count and size a server asks
// for are clamped (64 probes, 16384 bytes); malformed XML replies fail the
// request (flag 0x40).
#ifndef ZANVIL_NET_QOS_QOS_API_H_
#define ZANVIL_NET_QOS_QOS_API_H_

#include <cstdint>

#include "net/platform/net_platform.h"

struct QosApiRef;

// Result flags.
constexpr int32_t kQosComplete = 1;
constexpr int32_t kQosEnough = 2;
constexpr int32_t kQosServiceData = 4;
constexpr int32_t kQosFirstAnswer = 0x10;
constexpr int32_t kQosTimedOut = 0x20;
constexpr int32_t kQosFailed = 0x40;

#pragma pack(push, 4)
struct QosResult {
  uint32_t request_id;
  uint32_t start_tick;
  uint32_t responder;
  int32_t probes_sent;
  int32_t probes_answered;
  uint8_t service_data[256];
  int32_t service_data_length;
  int32_t min_latency;
  int32_t median_latency;
  uint32_t responder_word;
  int32_t bandwidth;
  int32_t flags;
  VormSockAddr external;
};
#pragma pack(pop)
static_assert(sizeof(QosResult) == 316, "the result record is 316 bytes");

struct QosEvent {
  QosResult* result;
  int32_t firewall_type;
  int32_t old_flags;
  int32_t new_flags;
};

using QosCallback = void (*)(QosApiRef* client, QosEvent* event, int32_t kind, void* user_data);

QosApiRef* QosApiCreate(QosCallback callback, void* user_data, int32_t service_port);
// Request id, or 0 when no socket or request could be made.
int32_t QosApiRequest(QosApiRef* client, const char* server, int32_t probe_port, int32_t unused,
                      int32_t probes, int32_t probe_size, int32_t user_value);
int32_t QosApiControl(QosApiRef* client, int32_t selector, int32_t value, void* data);
int32_t QosApiStatus(QosApiRef* client, int32_t selector, int32_t value, void* buffer, int32_t size);
void QosApiDestroy(QosApiRef* client);
void QosApiUpdate(QosApiRef* client);

#endif  // ZANVIL_NET_QOS_QOS_API_H_
