// The online service client's life in the game until the online module takes
// it over: a module (update pass 1, so it also runs while game time is
// paused) that starts the network library and the service hub with the
// game's parameters in its Start, pumps the hub every update and shuts both
// down in its Stop. When ZANVIL_SERVICE_REDIRECTOR names a redirector
// ("host:port"; no address is built in) the connection manager connects
// through it (server instance, pre-authentication, first ping: state 9),
// trusting the authority certificate (DER) that ZANVIL_SERVICE_CA names;
// without it the game runs offline. ZANVIL_SERVICE_NOUPNP=1 starts the
// network library without UPnP. Main thread only.
#ifndef ZANVIL_BOOT_STARTUP_SERVICE_LINK_H_
#define ZANVIL_BOOT_STARTUP_SERVICE_LINK_H_

// Registers the module; call before the modules start.
void InstallServiceLink();
// Unregisters it; call after the modules stopped.
void RemoveServiceLink();
// One summary line: the state the connection reached (9: connected) and the
// server instance, why it stopped short, or that the game ran offline.
void PrintServiceSummary();

#endif  // ZANVIL_BOOT_STARTUP_SERVICE_LINK_H_
