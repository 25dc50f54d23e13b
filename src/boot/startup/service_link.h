// The start-up's side of the online service: the online module's core owns
// the network library and the service hub; this link hands it the switches
// before the modules start and, once the core is there, starts the connect
// the login flow would start and reports it. When ZANVIL_SERVICE_REDIRECTOR
// names a redirector ("host:port"; no address is built in) the core connects
// through it (server instance, pre-authentication, first ping: state 9; the
// client configuration is fetched then), trusting the authority certificate
// (DER) that ZANVIL_SERVICE_CA names; without it the game runs offline.
// With UPnP on, the player is told once the router forwards the peer port.
// ZANVIL_SERVICE_NOUPNP=1 starts the network library without UPnP. Main
// thread only.
#ifndef ZANVIL_BOOT_STARTUP_SERVICE_LINK_H_
#define ZANVIL_BOOT_STARTUP_SERVICE_LINK_H_

// Registers the module; call before the modules start.
void InstallServiceLink();
// Unregisters it; call after the modules stopped.
void RemoveServiceLink();
// One summary line: the state the connection reached (9: connected) and the
// server instance, why it stopped short, or that the game ran offline.
void PrintServiceSummary();
// True while the game waits for the network: a connection being made or
// signed in, a request of the service's unanswered, a content transfer under
// way. Those answers come in real time, so a scripted run's game clock keeps
// to the wall clock meanwhile.
bool ServiceLinkAwaitsNetwork();

#endif  // ZANVIL_BOOT_STARTUP_SERVICE_LINK_H_
