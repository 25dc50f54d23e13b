// service_peer: the online service, played on a loopback port for the demo
// and for trying the game by hand. Over SSL with a certificate authority made
// for the run (written to --ca-out for the game to trust) it answers the
// redirector's getServerInstance (naming itself as the server instance, or
// the instance --instance gives) and, as that instance, the Util
// pre-authentication, pings, client metrics and UserSessions network
// information, until it is sent SIGTERM or SIGINT.
//
// With --account EMAIL it also keeps that account (persona "Demo", password
// from the environment variable ZANVIL_PEER_ACCOUNT_PASSWORD, never built
// in) and with --guest-device N a guest account for device N, for the
// sign-in.
//
// usage: service_peer [--port N] [--port-file FILE] [--ca-out FILE] [--instance HOST:PORT]
//                     [--account EMAIL] [--guest-device N]
// Exit codes: 0 stopped by a signal, 2 bad options or no certificates, 3 the
// port could not be had.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "service/testing/authentication_script.h"
#include "service/testing/redirector_script.h"
#include "service/testing/service_peer.h"
#include "service/testing/session_script.h"

namespace {

std::atomic<bool> g_stop{false};
void OnSignal(int) { g_stop = true; }

int Usage(const char* why) {
  std::fprintf(stderr,
               "service_peer: %s\nusage: service_peer [--port N] [--port-file FILE] [--ca-out FILE] "
               "[--instance HOST:PORT] [--account EMAIL] [--guest-device N]\n",
               why);
  return 2;
}

bool ParsePort(const char* text, long low, uint16_t* port) {
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (text[0] == '\0' || *end != '\0' || value < low || value > 65535) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  uint16_t port = 0;
  std::string port_file, ca_out, instance_host = "127.0.0.1";
  uint16_t instance_port = 0;  // 0: the peer itself
  service_testkit::AuthenticationScript book;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) return Usage(("missing value after " + arg).c_str());
    const char* value = argv[++i];
    if (arg == "--port") {
      if (!ParsePort(value, 0, &port)) return Usage("--port must be 0-65535");
    } else if (arg == "--port-file") {
      port_file = value;
    } else if (arg == "--ca-out") {
      ca_out = value;
    } else if (arg == "--instance") {
      const char* colon = std::strrchr(value, ':');
      if (!colon || colon == value || !ParsePort(colon + 1, 1, &instance_port))
        return Usage("--instance must be HOST:PORT");
      instance_host.assign(value, colon);
    } else if (arg == "--account") {
      const char* password = std::getenv("ZANVIL_PEER_ACCOUNT_PASSWORD");
      if (!std::strchr(value, '@')) return Usage("--account must be an e-mail address");
      if (!password || password[0] == '\0') return Usage("--account needs ZANVIL_PEER_ACCOUNT_PASSWORD");
      book.accounts.push_back({value, password, {"Demo"}, 1001, 0});
    } else if (arg == "--guest-device") {
      char* end = nullptr;
      unsigned long long device = std::strtoull(value, &end, 10);
      if (value[0] == '\0' || *end != '\0' || device == 0)
        return Usage("--guest-device must be a number above 0");
      book.accounts.push_back({"", "", {"Guest"}, 1002, device});
    } else {
      return Usage(("unknown option " + arg).c_str());
    }
  }

  service_testkit::ServicePeer peer(true);
  service_testkit::SessionScript session;
  session.config = {{"pingPeriod", "20s"}};
  session.server_text = "Zanvil stand-in service";
  service_testkit::ScriptSession(peer, session);
  service_testkit::ScriptAuthentication(peer, book);
  std::string error;
  if (!peer.Start(port, &error)) {
    std::fprintf(stderr, "service_peer: %s\n", error.c_str());
    return error.rfind("no certificates", 0) == 0 ? 2 : 3;
  }
  // The peer serves one connection at a time: the client closes the
  // redirector's connection before it opens the instance's.
  if (instance_port == 0) instance_port = peer.port();
  service_testkit::RedirectorScript script;
  script.host_name = instance_host;
  script.port = instance_port;
  script.secure = true;
  service_testkit::ScriptRedirector(peer, script);
  if (!ca_out.empty()) {
    const service_testkit::Bytes& ca = service_testkit::GetPeerCertificates().ca_der;
    std::ofstream out(ca_out, std::ios::binary);
    out.write(reinterpret_cast<const char*>(ca.data()), static_cast<std::streamsize>(ca.size()));
  }
  if (!port_file.empty()) {
    // Written last: once the port is there, everything else is ready.
    std::string temp = port_file + ".part";
    std::ofstream(temp) << peer.port() << "\n";
    std::rename(temp.c_str(), port_file.c_str());
  }
  std::printf("service_peer: redirector on 127.0.0.1:%u (SSL), naming server instance %s:%u%s\n", peer.port(),
              instance_host.c_str(), instance_port, instance_port == peer.port() ? " (itself)" : "");
  std::fflush(stdout);

  std::signal(SIGTERM, OnSignal);
  std::signal(SIGINT, OnSignal);
  while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  peer.Stop();
  std::printf("service_peer: answered %zu request(s) on %d connection(s)%s%s\n", peer.Requests().size(),
              peer.Connections(),
              peer.LastFailure().empty() ? "" : "; last failure: ", peer.LastFailure().c_str());
  return 0;
}
