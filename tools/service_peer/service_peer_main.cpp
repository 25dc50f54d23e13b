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
// sign-in. --moderator makes the e-mail account a moderator, who may mark
// another player's item moderated as a pick (nothing else of it).
//
// It keeps the players' published content (the Locker component): records
// in the SQLite database --db names (a temporary one, removed at the end,
// by default), bodies and thumbnails PUT and fetched over its own HTTP
// endpoint on loopback (--content-port, any free port by default). What was
// published is there again after a restart on the same database.
// Players' ratings, favourites and petitions against content are kept in
// the same database; so are the entries of the one challenge it offers
// (announced at each sign-in).
// --content-fail-part NAME makes the endpoint refuse (500) every body of
// the part so named, as a broken store would; --content-damage-part NAME
// hands out its body with one byte changed and --content-cut-part NAME only
// its first half.
//
// --refuse-ratings refuses every rating, as a service that takes none.
// --login-answer expired answers the first e-mail sign-in with an expired
// token (AUTH_ERR_EXPIRED_TOKEN), --login-answer drop drops the connection
// when a sign-in arrives, as a service that lost the session or the line.
//
// With --silent it is a service that has hung: it accepts every connection
// on the port and never sends a byte (nor reads one), for trying how the
// game copes with a server that says nothing.
//
// usage: service_peer [--port N] [--port-file FILE] [--ca-out FILE] [--instance HOST:PORT]
//                     [--account EMAIL] [--guest-device N] [--db FILE] [--content-port N]
//                     [--content-fail-part NAME] [--content-damage-part NAME]
//                     [--content-cut-part NAME] [--login-answer expired|drop] [--refuse-ratings]
//                     [--moderator] [--silent]
// Exit codes: 0 stopped by a signal, 2 bad options or no certificates, 3 the
// port could not be had, 4 the content database could not be opened.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "content_store.h"
#include "locker_service.h"
#include "opinion_service.h"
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
               "[--instance HOST:PORT] [--account EMAIL] [--guest-device N] [--db FILE] [--content-port N] "
               "[--content-fail-part NAME] [--content-damage-part NAME] [--content-cut-part NAME] "
               "[--login-answer expired|drop] [--refuse-ratings] [--moderator] [--silent]\n",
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

void WritePortFile(const std::string& port_file, uint16_t port) {
  if (port_file.empty()) return;
  std::string temp = port_file + ".part";
  std::ofstream(temp) << port << "\n";
  std::rename(temp.c_str(), port_file.c_str());
}

// Accepts on 127.0.0.1 and keeps every connection open without a word until
// a signal ends it.
int ServeSilently(uint16_t port, const std::string& port_file) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  socklen_t length = sizeof(address);
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(listener, 16) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::fprintf(stderr, "service_peer: port %u cannot be had\n", port);
    return 3;
  }
  port = ntohs(address.sin_port);
  WritePortFile(port_file, port);
  std::printf("service_peer: silent on 127.0.0.1:%u: takes connections and never answers\n", port);
  std::fflush(stdout);
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGINT, OnSignal);
  std::vector<int> held;
  while (!g_stop) {
    pollfd wait{listener, POLLIN, 0};
    if (poll(&wait, 1, 50) == 1) {
      int connection = accept(listener, nullptr, nullptr);
      if (connection >= 0) held.push_back(connection);
    }
  }
  for (int connection : held) close(connection);
  close(listener);
  std::printf("service_peer: held %zu connection(s) without answering\n", held.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  uint16_t port = 0;
  std::string port_file, ca_out, instance_host = "127.0.0.1";
  uint16_t instance_port = 0;  // 0: the peer itself
  service_testkit::AuthenticationScript book;
  bool silent = false;
  std::string db_path;
  uint16_t content_port = 0;
  std::string fail_part, damage_part, cut_part;
  bool drop_login = false;
  bool refuse_ratings = false;
  bool moderator = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--silent") {
      silent = true;
      continue;
    }
    if (arg == "--refuse-ratings") {
      refuse_ratings = true;
      continue;
    }
    if (arg == "--moderator") {
      moderator = true;
      continue;
    }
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
    } else if (arg == "--db") {
      if (value[0] == '\0') return Usage("--db must name a file");
      db_path = value;
    } else if (arg == "--content-fail-part") {
      fail_part = value;
    } else if (arg == "--content-damage-part") {
      damage_part = value;
    } else if (arg == "--content-cut-part") {
      cut_part = value;
    } else if (arg == "--login-answer") {
      if (std::strcmp(value, "expired") == 0) {
        book.errors_once[40] = 0x0E;  // AUTH_ERR_EXPIRED_TOKEN
      } else if (std::strcmp(value, "drop") == 0) {
        drop_login = true;
      } else {
        return Usage("--login-answer must be expired or drop");
      }
    } else if (arg == "--content-port") {
      if (!ParsePort(value, 0, &content_port)) return Usage("--content-port must be 0-65535");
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

  if (silent) return ServeSilently(port, port_file);

  // Without --db the content lives in a temporary database for this run.
  std::string temp_db;
  if (db_path.empty()) {
    char name[] = "/tmp/service_peer_content_XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) {
      std::fprintf(stderr, "service_peer: no temporary content database\n");
      return 4;
    }
    close(fd);
    temp_db = db_path = name;
  }
  service_peer::ContentStore store;
  std::string error;
  if (!store.Open(db_path, &error)) {
    std::fprintf(stderr, "service_peer: %s\n", error.c_str());
    if (!temp_db.empty()) std::remove(temp_db.c_str());
    return 4;
  }
  // Ratings, favourites and petitions live in the same database.
  service_peer::OpinionStore opinions;
  if (!opinions.Open(db_path, &error)) {
    std::fprintf(stderr, "service_peer: %s\n", error.c_str());
    if (!temp_db.empty()) std::remove(temp_db.c_str());
    return 4;
  }
  service_peer::ContentHttp content_http(store);
  content_http.FailPart(fail_part);
  content_http.DamagePart(damage_part);
  content_http.CutPart(cut_part);
  if (!content_http.Start(content_port, &error)) {
    std::fprintf(stderr, "service_peer: %s\n", error.c_str());
    if (!temp_db.empty()) std::remove(temp_db.c_str());
    return 3;
  }
  // The terms of service, named by getTosInfo only: the sign-in does not ask
  // to accept them.
  content_http.SetDocument("terms.txt", "Zanvil stand-in service: terms of service.\nPlay fair and share kindly.\n");
  content_http.SetDocument("privacy.txt", "Zanvil stand-in service: privacy policy.\nNothing leaves this machine.\n");
  book.tos_host = "http://127.0.0.1:" + std::to_string(content_http.port()) + "/tos/";
  book.tos_uri = "terms.txt";
  book.privacy_uri = "privacy.txt";
  book.tos_in_logins = false;
  service_peer::SignedInUser signed_in;
  // The e-mail account's user id (1001) is the one --moderator names.
  constexpr int64_t kAccountUser = 1001;
  book.on_session = [&signed_in, moderator](int64_t user_id, const std::string& persona) {
    std::lock_guard<std::mutex> lock(signed_in.mutex);
    signed_in.userId = user_id;
    signed_in.persona = persona;
    signed_in.moderator = moderator && user_id == kAccountUser;
  };

  service_testkit::ServicePeer peer(true);
  service_testkit::SessionScript session;
  session.config = {{"pingPeriod", "20s"}};
  session.server_text = "Zanvil stand-in service";
  service_testkit::ScriptSession(peer, session);
  service_testkit::ScriptAuthentication(peer, book);
  if (drop_login) peer.Handle(1, 40, [](const service_testkit::PeerRequest&) { return service_testkit::PeerAnswer::Close(); });
  service_peer::ScriptLocker(peer, store, content_http, signed_in,
                             [&opinions](int64_t user) { return opinions.Favourites(user); });
  service_peer::ScriptOpinions(peer, store, opinions, signed_in, refuse_ratings);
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
  // Written last: once the port is there, everything else is ready.
  WritePortFile(port_file, peer.port());
  std::printf("service_peer: redirector on 127.0.0.1:%u (SSL), naming server instance %s:%u%s\n", peer.port(),
              instance_host.c_str(), instance_port, instance_port == peer.port() ? " (itself)" : "");
  std::printf("service_peer: content store %s%s, bodies over HTTP on 127.0.0.1:%u\n", db_path.c_str(),
              temp_db.empty() ? "" : " (for this run)", content_http.port());
  std::fflush(stdout);

  std::signal(SIGTERM, OnSignal);
  std::signal(SIGINT, OnSignal);
  while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  peer.Stop();
  content_http.Stop();
  if (!temp_db.empty()) std::remove(temp_db.c_str());
  std::printf("service_peer: answered %zu request(s) on %d connection(s)%s%s\n", peer.Requests().size(),
              peer.Connections(),
              peer.LastFailure().empty() ? "" : "; last failure: ", peer.LastFailure().c_str());
  return 0;
}
