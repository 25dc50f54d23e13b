// The UPnP client's reply handlers driven without a network, for the fuzz
// entry point: kind 0 takes the text as an SSDP answer, kinds 1-5 as the
// reply (with the given HTTP status) to a description read, an external
// address query, a mapping query, a mapping deletion and a mapping addition.
// Returns the status flags afterwards.
#ifndef ZANVIL_NET_CONN_PROTO_UPNP_INTERNAL_H_
#define ZANVIL_NET_CONN_PROTO_UPNP_INTERNAL_H_

#include <cstdint>

namespace proto_upnp_internal {

int32_t Feed(int32_t kind, const char* text, int32_t code);

}  // namespace proto_upnp_internal

#endif  // ZANVIL_NET_CONN_PROTO_UPNP_INTERNAL_H_
