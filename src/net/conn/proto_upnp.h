// ProtoUpnp: finds the home router by SSDP, reads its device description and
// uses its connection service over SOAP to learn the external IPv4 address
// and to map the game's peer UDP port. A reference-counted singleton driven
// by NetConn's periodic list; commands run one at a time, alone or as a
// macro of several.
//
// Threads: the thread that runs NetConn's periodic list; controls from the
// same thread.
// Bad input: SSDP answers, descriptions and SOAP replies are bounded (every
// copied field has its size; a Location that does not fit is refused, not
// cut); a malformed reply fails the command and a running macro goes on.
#ifndef ZANVIL_NET_CONN_PROTO_UPNP_H_
#define ZANVIL_NET_CONN_PROTO_UPNP_H_

#include <cstdint>

struct ProtoUpnpRef;

// Status flags ('stat').
constexpr int32_t kUpnpAnswered = 1;
constexpr int32_t kUpnpDescribed = 2;
constexpr int32_t kUpnpExternalAddress = 4;
constexpr int32_t kUpnpMapped = 8;
constexpr int32_t kUpnpUnmapped = 0x10;

ProtoUpnpRef* ProtoUpnpCreate();
// Returns the references left.
int32_t ProtoUpnpDestroy(ProtoUpnpRef* upnp);
int32_t ProtoUpnpControl(ProtoUpnpRef* upnp, int32_t selector, int32_t value, int32_t unused,
                         const void* data);
int32_t ProtoUpnpStatus(ProtoUpnpRef* upnp, int32_t selector, void* buffer, int32_t size);
void ProtoUpnpUpdate(ProtoUpnpRef* upnp);

#endif  // ZANVIL_NET_CONN_PROTO_UPNP_H_
