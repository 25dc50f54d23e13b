// NetConn: the network library's connection manager. The one entry point
// through which the game starts and stops the network layer, marks itself
// online or offline, has the UPnP client map its peer port, reads the library
// version, the local address and the MAC address, and runs the library's
// periodic callbacks (32 slots, at most one pass per 5 ms).
//
// Threads: all calls on the caller's thread; periodic callbacks run on the
// thread that calls NetConnPeriodicRun.
// Parameter text: "-noupnp" starts without UPnP; "peerport=<decimal>" names
// the port to map at connect. Shutdown takes a mapping it made back from the
// router, waiting at most 2 s for the answer.
// Bad input: a malformed or out-of-range peer port counts as none; adapter
// lists are bounded (3600 bytes).
#ifndef ZANVIL_NET_CONN_NET_CONN_H_
#define ZANVIL_NET_CONN_NET_CONN_H_

#include <cstdint>

int32_t NetConnStartup(const char* params);
int32_t NetConnConnect(int32_t unused, const char* params, int32_t unused2);
int32_t NetConnDisconnect();
int32_t NetConnControl(int32_t selector, int32_t value, int32_t unused, void* pointer, void* pointer2);
int32_t NetConnStatus(int32_t selector, int32_t unused, void* buffer, int32_t size);
int32_t NetConnShutdown();
// 0 found; -1 none or failure; -2 the size query failed; -3 the list is too
// large; -4 no memory for it. The output stays untouched unless 0.
int32_t NetConnGetMacAddress(uint8_t mac[6]);
// "$" and twelve lower-case hexadecimal digits, built once.
const char* VormNetGetMacText();

using NetConnPeriodicFn = void (*)(void* user_data, uint32_t tick);
constexpr int32_t kNetConnPeriodicSlots = 32;
int32_t NetConnPeriodicAdd(NetConnPeriodicFn callback, void* user_data);
int32_t NetConnPeriodicDel(NetConnPeriodicFn callback, void* user_data);
void NetConnPeriodicRun();
void NetConnPeriodicClear();

#endif  // ZANVIL_NET_CONN_NET_CONN_H_
