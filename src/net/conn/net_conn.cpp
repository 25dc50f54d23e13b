/*
 * Runs the network layer's life cycle around one allocated state, g_state, whose presence means
 * started. Startup creates it and, unless told otherwise, a UPnP client; connect gives that client
 * the peer port and starts its mapping or discovery macro; shutdown takes the mapping back and
 * frees both. The client registers its update in the periodic slots kept here, so it advances when
 * NetConnPeriodicRun is called, and ReleaseMapping polls it directly during shutdown. Status
 * selectors other than "open" and "vers" need a started manager.
 */
#include "net/conn/net_conn.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "net/conn/proto_upnp.h"
#include "net/platform/net_adapters.h"
#include "net/platform/net_platform.h"
#include "net/socket/net_socket.h"

namespace {

constexpr int32_t kTag = VormCode("ncon");
constexpr int32_t kAdapterLimit = 3600;
constexpr int32_t kVersion = 0x08050300;

struct NetConnState {
  int32_t group;
  void* group_data;
  int32_t online;
  int32_t peer_port;
  ProtoUpnpRef* upnp;
  // Both adapter sizes count bytes, not entries.
  int32_t adapter_limit;
  int32_t adapter_size;
  VormNetAdapter* adapters;
};

NetConnState* g_state = nullptr;

struct PeriodicSlot {
  NetConnPeriodicFn callback;
  void* user_data;
};
// The slots do not depend on g_state, so callbacks may be added before startup. Shutdown empties
// them, so they must be added again after a restart.
PeriodicSlot g_periodic[kNetConnPeriodicSlots];
uint32_t g_periodic_last = 0;
bool g_periodic_started = false;

// A dollar sign, twelve digits and the terminator fill the 14 bytes; an empty text means not built
// yet.
char g_mac_text[14] = "";

// The decimal port behind "peerport=", or 0 when absent or not a port.
int32_t PeerPort(const char* params) {
  const char* at = params ? VormStrIStr(params, "peerport=") : nullptr;
  if (!at) return 0;
  at += 9;
  int32_t port = 0;
  int digits = 0;
  for (; *at >= '0' && *at <= '9'; ++at) {
    // Five digits keep the value at 99999 or less, so the sum cannot overflow. 3659 is accepted,
    // 70000 fails the range test below, and 003659 has six digits and counts as none.
    if (++digits > 5) return 0;
    port = port * 10 + (*at - '0');
  }
  return port <= 65535 ? port : 0;
}

// A mapping left on the router would go on forwarding the peer port to this
// machine for the rest of its lease (hours) after the game is gone, to
// whatever binds the port next. The library takes it back before it stops,
// waiting a bounded while for the router's answers.
constexpr uint32_t kReleaseWaitMs = 2000;

// Runs the client while it runs `command` and time is left.
void RunWhile(ProtoUpnpRef* upnp, int32_t command, uint32_t start) {
  while (ProtoUpnpStatus(upnp, VormCode("ctrl"), nullptr, 0) == command &&
         VormTick() - start < kReleaseWaitMs) {
    ProtoUpnpUpdate(upnp);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void ReleaseMapping(ProtoUpnpRef* upnp) {
  // One start time serves both waits, so together they share the 2000 ms; the unsigned difference
  // in RunWhile stays right when the tick wraps.
  const uint32_t start = VormTick();
  // An addition already sent may still land on the router: its answer is
  // awaited before deciding.
  RunWhile(upnp, VormCode("aprt"), start);
  // The flag is set by a successful add and cleared by the next discovery, so without it there is
  // nothing known to take back.
  if (!(ProtoUpnpStatus(upnp, VormCode("stat"), nullptr, 0) & kUpnpMapped)) return;
  // Any other command (a later step of a macro) gives way to the deletion;
  // whatever the macro issues after it is stopped too.
  ProtoUpnpControl(upnp, VormCode("abrt"), 0, 0, nullptr);
  if (ProtoUpnpControl(upnp, VormCode("dprt"), 0, 0, nullptr) != 0) return;
  RunWhile(upnp, VormCode("dprt"), start);
  ProtoUpnpControl(upnp, VormCode("abrt"), 0, 0, nullptr);
}

}  // namespace

int32_t NetConnStartup(const char* params) {
  if (g_state) return -1;
  int32_t group;
  void* group_data;
  VormMemGroupQuery(&group, &group_data);
  auto* state = static_cast<NetConnState*>(VormMemAlloc(sizeof(NetConnState), kTag, group, group_data));
  if (!state) return -2;
  std::memset(state, 0, sizeof(*state));
  // The memory group in force now is kept, so that later frees name the same group as the
  // allocation.
  state->group = group;
  state->group_data = group_data;
  state->adapter_limit = kAdapterLimit;
  g_state = state;
  VormNetStartup(2);
  // If the client cannot be created, upnp stays null and startup still succeeds; connecting then
  // simply maps nothing.
  if (!params || !VormStrIStr(params, "-noupnp")) state->upnp = ProtoUpnpCreate();
  return 0;
}

int32_t NetConnConnect(int32_t, const char* params, int32_t) {
  if (!g_state) return -1;
  if (g_state->online) return 0;
  int32_t port = PeerPort(params);
  // A missing or malformed port leaves the one from an earlier connect in place.
  if (port != 0) g_state->peer_port = port;
  g_state->online = 1;
  if (g_state->upnp) {
    if (g_state->peer_port != 0) {
      ProtoUpnpControl(g_state->upnp, VormCode("port"), g_state->peer_port, 0, nullptr);
      ProtoUpnpControl(g_state->upnp, VormCode("macr"), VormCode("upnp"), 0, nullptr);
    } else {
      // Without a port the client still looks for the device and its external address, but adds no
      // mapping.
      ProtoUpnpControl(g_state->upnp, VormCode("macr"), VormCode("dscg"), 0, nullptr);
    }
  }
  return 0;
}

int32_t NetConnDisconnect() {
  if (!g_state) return -1;
  g_state->online = 0;
  return 0;
}

int32_t NetConnControl(int32_t selector, int32_t value, int32_t, void* pointer, void* pointer2) {
  if (!g_state) return -1;
  return VormNetControl(nullptr, selector, value, pointer, pointer2);
}

int32_t NetConnStatus(int32_t selector, int32_t, void* buffer, int32_t size) {
  if (selector == VormCode("open")) return g_state ? 1 : 0;
  if (selector == VormCode("vers")) return kVersion;
  if (!g_state) return -1;
  if (selector == VormCode("addr")) {
    VormSockAddr dest, local;
    VormSockAddrSet(&dest, 0xc0a80101u, 79);
    VormNetLocalAddr(&local, sizeof(local), &dest, sizeof(dest));
    return static_cast<int32_t>(VormSockAddrGetAddr(&local));
  }
  if (selector == VormCode("bbnd")) return 1;
  if (selector == VormCode("conn")) return g_state->online ? VormCode("+onl") : VormCode("-dsc");
  if (selector == VormCode("ethr") || selector == VormCode("macx")) {
    uint8_t mac[6];
    // The result is 0 whether or not an address was copied, so a caller has to clear the buffer
    // beforehand to tell the two apart.
    if (buffer && size >= 6 && NetConnGetMacAddress(mac) == 0) std::memcpy(buffer, mac, sizeof(mac));
    return 0;
  }
  if (selector == VormCode("onln")) return g_state->online;
  if (selector == VormCode("type")) return 4;
  // With no client, or before a mapping is made, this selector falls through to VormNetSocketInfo.
  if (selector == VormCode("upnp") && g_state->upnp &&
      (ProtoUpnpStatus(g_state->upnp, VormCode("stat"), nullptr, 0) & kUpnpMapped)) {
    return ProtoUpnpStatus(g_state->upnp, VormCode("extp"), nullptr, 0);
  }
  return VormNetSocketInfo(nullptr, selector, 0, buffer, size);
}

int32_t NetConnShutdown() {
  if (!g_state) return -1;
  NetConnState* state = g_state;
  if (state->adapters) VormMemFree(state->adapters, kTag, state->group, state->group_data);
  if (state->upnp) {
    // The deletion travels over HTTP, so it has to finish before the client is destroyed and
    // VormNetShutdown runs.
    ReleaseMapping(state->upnp);
    ProtoUpnpDestroy(state->upnp);
  }
  NetConnPeriodicClear();
  state->online = 0;
  VormNetShutdown(0);
  g_state = nullptr;
  VormMemFree(state, kTag, state->group, state->group_data);
  return 0;
}

int32_t NetConnGetMacAddress(uint8_t mac[6]) {
  if (!g_state) return -1;
  VormNetAdapter probe;
  int32_t needed = 1;
  // A one-byte size cannot hold an entry, so the expected answer is an overflow that writes the
  // needed size. With no adapters nothing overflows and the result is -2.
  if (VormNetAdapters(&probe, &needed) != kVormAdapterOverflow) return -2;
  if (needed > g_state->adapter_limit || needed < 0) return -3;
  if (g_state->adapter_size < needed) {
    // The new list is obtained before the old one is freed, so a failed allocation leaves the old
    // list usable.
    auto* grown =
        static_cast<VormNetAdapter*>(VormMemAlloc(needed, kTag, g_state->group, g_state->group_data));
    if (!grown) return -4;
    if (g_state->adapters) VormMemFree(g_state->adapters, kTag, g_state->group, g_state->group_data);
    g_state->adapters = grown;
    g_state->adapter_size = needed;
  }
  int32_t size = g_state->adapter_size;
  if (VormNetAdapters(g_state->adapters, &size) != 0) return -1;
  int32_t count = size / static_cast<int32_t>(sizeof(VormNetAdapter));
  for (int32_t i = 0; i < count; ++i) {
    const VormNetAdapter& adapter = g_state->adapters[i];
    if ((adapter.type == kVormAdapterEthernet || adapter.type == kVormAdapterWireless) &&
        adapter.address_length == 6) {
      // The first Ethernet or wireless adapter with a six-byte address wins, in the order the
      // query lists them.
      std::memcpy(mac, adapter.address, 6);
      return 0;
    }
  }
  return -1;
}

const char* VormNetGetMacText() {
  if (g_mac_text[0] == '\0') {
    uint8_t mac[6] = {};
    // A failed lookup is cached as twelve zeros, and later calls do not try again.
    if (NetConnGetMacAddress(mac) != 0) std::memset(mac, 0, sizeof(mac));
    static const char kDigits[] = "0123456789abcdef";
    g_mac_text[0] = '$';
    for (int i = 0; i < 6; ++i) {
      // Byte i fills positions 1 + 2i and 2 + 2i, high half first: 0x1b as byte 1 puts '1' at 3
      // and 'b' at 4.
      g_mac_text[1 + 2 * i] = kDigits[mac[i] >> 4];
      g_mac_text[2 + 2 * i] = kDigits[mac[i] & 15];
    }
    g_mac_text[13] = '\0';
  }
  return g_mac_text;
}

int32_t NetConnPeriodicAdd(NetConnPeriodicFn callback, void* user_data) {
  for (PeriodicSlot& slot : g_periodic) {
    if (slot.callback == callback && slot.user_data == user_data) return -1;
    if (!slot.callback) {
      slot.callback = callback;
      slot.user_data = user_data;
      return 0;
    }
  }
  return -2;
}

int32_t NetConnPeriodicDel(NetConnPeriodicFn callback, void* user_data) {
  for (PeriodicSlot& slot : g_periodic) {
    if (slot.callback == callback && slot.user_data == user_data) {
      slot = {};
      return 0;
    }
  }
  return -1;
}

void NetConnPeriodicRun() {
  if (NetConnStatus(VormCode("open"), 0, nullptr, 0) != 1) return;
  uint32_t now = VormTick();
  if (!g_periodic_started) {
    g_periodic_started = true;
    // Setting the last pass 5 ms back lets the first call through the gate.
    g_periodic_last = now - 5;
  }
  if (static_cast<int32_t>(now - g_periodic_last) < 5) return;
  g_periodic_last = now;
  for (int i = 0; i < kNetConnPeriodicSlots; ++i) {
    // The slot is copied, so a callback may remove itself or others while the pass goes on.
    PeriodicSlot slot = g_periodic[i];
    if (slot.callback) slot.callback(slot.user_data, now);
  }
}

void NetConnPeriodicClear() {
  for (PeriodicSlot& slot : g_periodic) slot = {};
  g_periodic_started = false;
}
