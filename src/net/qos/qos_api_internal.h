// The QoS client's datagram and reply handlers driven without a network, for
// the fuzz entry point: a client with one request waiting for latency echoes
// (or bandwidth echoes) takes the datagrams, then the XML replies.
#ifndef ZANVIL_NET_QOS_QOS_API_INTERNAL_H_
#define ZANVIL_NET_QOS_QOS_API_INTERNAL_H_

#include <cstdint>

namespace qos_api_internal {

// Datagrams are length-prefixed (one byte) in `data`; returns the request's
// result flags afterwards, or -2 when a count broke its bound.
int32_t FeedDatagrams(bool bandwidth, const uint8_t* data, int32_t length);
// Parses text as the reply of the given phase (0 latency test, 2 bandwidth
// test, 5 firewall test, 6 firewall type); returns the flags afterwards, or
// -2 when a count the server named escaped its clamp.
int32_t FeedReply(int32_t phase, const char* text);

}  // namespace qos_api_internal

#endif  // ZANVIL_NET_QOS_QOS_API_INTERNAL_H_
