// zanvil-service: the online service the game publishes to, browses and rates
// against, for a community to host, for the demo and for trying the game by
// hand. Over SSL with a certificate authority made
// for the run (written to --ca-out for the game to trust) it answers the
// redirector's getServerInstance (naming itself as the server instance, or
// the instance --instance gives) and, as that instance, the Util
// pre-authentication, pings, client metrics and UserSessions network
// information, until it is sent SIGTERM or SIGINT.
//
// Accounts live in the database (account_service.h: Argon2id password
// hashes, random sign-in tokens that expire, one session per connection).
// With --account EMAIL it makes or resets that account (user 1001, persona
// "Demo", password from the environment variable
// ZANVIL_PEER_ACCOUNT_PASSWORD, never built in nor logged) and with
// --guest-device N a guest account for device N (user 1002).
// --moderator makes the e-mail account a moderator, who may mark another
// player's item moderated as a pick (nothing else of it) and delete
// another's item (the moderators' console). --grant-moderator EMAIL and
// --revoke-moderator EMAIL give an existing account the role or take it
// away, in the database --db names, and end: the operator's action.
//
// Up to --max-connections connections (64 by default) are served at once,
// each on its own worker; a connection silent for --idle-seconds (120 by
// default), whose handshake takes over 10 s, that has not signed in after
// --signin-seconds (60) or that sent only pings for --session-idle-seconds
// (1800) is dropped. A full service tells a newcomer it is busy (the
// redirector's "no server capacity", or ERR_TIMEOUT with the seconds to
// wait on the service's own port: the game shows the player either)
// unless the newcomer's address prefix holds fewer connections than the
// biggest holder, whose oldest connection not signed in (else its least
// active session) then makes room; so is a newcomer over its address's or
// prefix's share. One account holds at most --sessions-per-account
// signed-in sessions (8) across the processes on its database.
//
// It keeps the players' published content (the Locker component): records
// in the SQLite database --db names (a temporary one, removed at the end,
// by default), bodies and thumbnails PUT and fetched over its own HTTP
// endpoint on loopback (--content-port, any free port by default), the
// bodies in the database or, with --body-folder, as files in that folder.
// What was published is there again after a restart on the same database.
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
// when a sign-in arrives, as a service that lost the session or the line;
// --login-answer busy tells the first e-mail sign-in to come back in a
// minute, as a service crowded with sign-ins does.
//
// With --silent it is a service that has hung: it accepts every connection
// on the port and never sends a byte (nor reads one), for trying how the
// game copes with a server that says nothing.
//
// usage: zanvil-service [--port N] [--port-file FILE] [--ca-out FILE] [--instance HOST:PORT]
//                     [--account EMAIL] [--guest-device N] [--db FILE] [--content-port N]
//                     [--body-folder DIR]
//                     [--content-fail-part NAME] [--content-damage-part NAME]
//                     [--content-cut-part NAME] [--login-answer expired|drop|busy] [--refuse-ratings]
//                     [--moderator] [--max-connections N] [--idle-seconds N] [--silent]
// Exit codes: 0 stopped by a signal (or a role changed), 5 no such account,
// 2 bad options or no certificates, 3 the
// port could not be had, 4 the content database (or --body-folder) could
// not be opened.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "account_service.h"
#include "content_store.h"
#include "locker_service.h"
#include "net/socket/stream_listener.h"
#include "opinion_service.h"
#include "service/server/server.h"
#include "session_service.h"
#include "sessions.h"
#include "update_rules.h"

namespace {

std::atomic<bool> g_stop{false};
void OnSignal(int) { g_stop = true; }

int Usage(const char* why) {
  std::fprintf(
      stderr, "zanvil-service: %s\nusage: zanvil-service [options]; zanvil-service --help lists them\n", why);
  return 2;
}

const char* const kOptions =
    "  --listen ADDRESS       the IPv4 or IPv6 address to listen on (127.0.0.1; 0.0.0.0 for every IPv4\n"
    "                         one, ::1 for the IPv6 loopback, :: for every one of both families)\n"
    "  --public-host NAME     the host name clients reach the service by, in the addresses it hands\n"
    "                         out (the --listen address by default)\n"
    "  --port N               the redirector's and server instance's port (0: any free one)\n"
    "  --certificate FILE     the server certificate (PEM) for the public host name, signed by the\n"
    "  --key FILE             authority the players trust, and its RSA key (PEM); without them an\n"
    "                         authority (see --ca-out) and a certificate for the public host are made\n"
    "  --port-file FILE       write the port there once everything is ready\n"
    "  --ca-out FILE          write the run's certificate authority (DER) there, for the game to trust\n"
    "  --instance HOST:PORT   name another server instance than this one\n"
    "  --db FILE|ADDRESS      the database of accounts, sessions, items and opinions: a SQLite file (a\n"
    "                         temporary one by default) or a PostgreSQL address (postgresql://...),\n"
    "                         which several service processes may share\n"
    "  --content-port N       the content endpoint's HTTP port (0: any free one)\n"
    "  --body-folder DIR      keep the bodies of uploaded content as files in that folder (made when\n"
    "                         missing) instead of in the database; processes sharing a database\n"
    "                         share the folder too\n"
    "  --account EMAIL        make or reset that account (user 1001); its password comes from the\n"
    "                         environment variable ZANVIL_PEER_ACCOUNT_PASSWORD\n"
    "  --guest-device N       make a guest account for device N (user 1002)\n"
    "  --moderator            the --account account is a moderator\n"
    "  --grant-moderator EMAIL, --revoke-moderator EMAIL\n"
    "                         give that account the moderator role or take it away in the --db\n"
    "                         database, then end (exit code 5: no such account)\n"
    "  --share-port           let other service processes listen on the same ports (several\n"
    "                         processes against one database serve one community)\n"
    "  --max-connections N    connections served at once on each port (64)\n"
    "  --idle-seconds N       drop a connection silent for that long (120)\n"
    "  --signin-seconds N     drop a connection not signed in that long after its handshake (60)\n"
    "  --session-idle-seconds N\n"
    "                         drop a signed-in connection that sent nothing but pings that long (1800)\n"
    "  --per-address N        connections served at once from one address on each port (16)\n"
    "  --per-prefix N         connections served at once from one /24 (IPv4) or /64 (IPv6) on each\n"
    "                         port (32)\n"
    "  --items-per-day N      items an account may create a day (50)\n"
    "  --bytes-per-account N  bytes of bodies an account may keep (67108864)\n"
    "  --pending-minutes N    an upload not confirmed by then is deleted (60)\n"
    "  --sweep-seconds N      how often unconfirmed uploads are looked for (60)\n"
    "  --petitions-per-day N  petitions an account may file a day (20)\n"
    "  --ratings-per-day N    ratings an account may give a day (200)\n"
    "  --accounts-per-hour N  accounts the service makes an hour for one /24 (IPv4) or /64 (IPv6) (20)\n"
    "  --token-hours N        how long a sign-in token is good for (24)\n"
    "  --hash-workers N       threads hashing passwords (0: one per CPU the service may use)\n"
    "  --signin-queue-seconds N\n"
    "                         a sign-in that would wait longer for its password check is told\n"
    "                         to come back after about that wait (20; 0: none waits behind another)\n"
    "  --sessions-per-account N\n"
    "                         signed-in sessions one account may hold at once, all processes (8)\n"
    "  --message TEXT         a notice the redirector hands each connecting game, which shows it to\n"
    "                         the player before the sign-in (none by default)\n"
    "  --config FILE          settings, one \"name = value\" a line (the names above without\n"
    "                         \"--\", \"yes\" for a switch, # for comments); the command line wins\n"
    "  trying the game: --content-fail-part NAME, --content-damage-part NAME, --content-cut-part NAME,\n"
    "  --login-answer expired|drop|busy, --refuse-ratings, --silent,\n"
    "  --list-delay-ms N (answer content lists that much later, as a distant service would)\n"
    "exit codes: 0 stopped by SIGTERM or SIGINT (or a role changed), 2 bad options or no\n"
    "certificates, 3 a port could not be had, 4 the database or body folder could not be opened, 5 no\n"
    "such account\n";

int Help() {
  std::printf(
      "usage: zanvil-service [options]\nthe online service the game publishes to, browses and rates "
      "against\n%s",
      kOptions);
  return 0;
}

bool NumberOption(const std::string& name) {
  for (const char* numeric :
       {"--max-connections", "--idle-seconds", "--per-address", "--per-prefix", "--signin-seconds",
        "--session-idle-seconds", "--items-per-day", "--bytes-per-account", "--pending-minutes",
        "--sweep-seconds", "--petitions-per-day", "--ratings-per-day", "--accounts-per-hour", "--token-hours",
        "--hash-workers", "--signin-queue-seconds", "--sessions-per-account", "--list-delay-ms"})
    if (name == numeric) return true;
  return false;
}

// Control bytes and broken UTF-8 of a damaged file would reach the
// operator's terminal and log as they are; each shows as \xNN instead. A
// damaged line is cut to its start; an error that names a setting's value
// (a database or a folder from the file) is shown whole.
std::string Printable(const std::string& text, size_t limit = 120) {
  return zanvil_service::EscapedForLog(text, limit);
}

// "name = value" lines become "--name value" (a switch: "name = yes"); each
// argument's `origins` entry names the file and line it came from, so that a
// fault in it is told there rather than as a command-line option.
bool ReadConfig(const char* path, std::vector<std::string>* args, std::vector<std::string>* origins,
                std::string* why) {
  std::ifstream in(path);
  if (!in) {
    *why = std::string("the settings file ") + Printable(path) + " cannot be read";
    return false;
  }
  std::string line;
  int settings = 0;
  for (int number = 1; std::getline(in, line); ++number) {
    const size_t comment = line.find('#');
    if (comment != std::string::npos) line.resize(comment);
    auto trim = [](std::string text) {
      const size_t first = text.find_first_not_of(" \t\r");
      if (first == std::string::npos) return std::string();
      return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
    };
    line = trim(line);
    if (line.empty()) continue;
    const size_t equals = line.find('=');
    const std::string name = trim(line.substr(0, equals)),
                      value = equals == std::string::npos ? "" : trim(line.substr(equals + 1));
    const std::string where = "the settings file " + Printable(path) + " line " + std::to_string(number);
    if (equals == std::string::npos || name.empty() || name == "config" || name == "account-password") {
      *why = where + ": \"" + Printable(line) + "\" is not a \"name = value\" setting";
      return false;
    }
    ++settings;
    if (name == "silent" || name == "moderator" || name == "refuse-ratings" || name == "share-port") {
      if (value != "yes" && value != "no") {
        *why =
            where + ": setting " + Printable(name) + " must be yes or no, not \"" + Printable(value) + "\"";
        return false;
      }
      if (value == "yes") {
        args->push_back("--" + name);
        origins->push_back(where + ": setting " + Printable(name));
      }
      continue;
    }
    args->push_back("--" + name);
    args->push_back(value);
    origins->push_back(where + ": setting " + Printable(name));
    origins->push_back(where + ": setting " + Printable(name));
  }
  if (in.bad()) {
    *why = std::string("the settings file ") + Printable(path) + " cannot be read to its end";
    return false;
  }
  // An empty file is most often one cut short or written to the wrong place:
  // the service starts on its defaults, but says so.
  if (settings == 0)
    std::fprintf(stderr, "zanvil-service: the settings file %s holds no settings; running on the defaults\n",
                 Printable(path).c_str());
  return true;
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
      listen(listener, 16) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::fprintf(stderr, "zanvil-service: port %u cannot be had\n", port);
    return 3;
  }
  port = ntohs(address.sin_port);
  WritePortFile(port_file, port);
  std::printf("zanvil-service: silent on 127.0.0.1:%u: takes connections and never answers\n", port);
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
  std::printf("zanvil-service: held %zu connection(s) without answering\n", held.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  uint16_t port = 0;
  std::string port_file, ca_out, instance_host = "127.0.0.1";
  std::string connect_message;
  uint16_t instance_port = 0;  // 0: the peer itself
  zanvil_service::AccountOptions account_options;
  std::string account_email, account_password;
  uint64_t guest_device = 0;
  bool silent = false;
  std::string db_path, body_folder;
  uint16_t content_port = 0;
  std::string fail_part, damage_part, cut_part;
  int list_delay_ms = 0;
  bool drop_login = false;
  bool refuse_ratings = false;
  bool moderator = false;
  std::string role_email;
  long long sweep_seconds = 60;
  bool role_granted = false;
  int max_connections = 64;
  int idle_seconds = 120;
  int per_address = 16;
  int per_prefix = 32;
  int signin_seconds = 60;
  int session_idle_seconds = 1800;
  std::string listen_address = "127.0.0.1";
  bool share_port = false;
  std::string public_host;
  bool instance_named = false;
  std::string certificate_file, key_file;
  zanvil_service::Quotas quotas;
  // The settings file's lines come first, so that the command line wins.
  std::vector<std::string> args, origins;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) return Help();
    if (std::strcmp(argv[i], "--config") == 0) {
      if (i + 1 >= argc) return Usage("missing value after --config");
      std::string why;
      if (!ReadConfig(argv[i + 1], &args, &origins, &why)) return Usage(why.c_str());
    }
  }
  for (int i = 1; i < argc; ++i) {
    args.push_back(argv[i]);
    origins.emplace_back();
  }
  const int count = static_cast<int>(args.size());
  for (int i = 0; i < count; ++i) {
    const std::string arg = args[i];
    // A fault in a setting from the file names the file, its line and the
    // setting, in the file's words (no "--"); the command line's keep theirs.
    auto Usage = [&](const char* why) {
      const std::string& origin = origins[static_cast<size_t>(i)];
      std::string text = Printable(why);
      if (!origin.empty()) {
        const std::string option = Printable(arg);
        if (text.rfind("unknown option ", 0) == 0) {
          text = "no such setting";
        } else if (text.rfind("missing value after ", 0) == 0) {
          text = "has no value";
        } else {
          for (size_t at = text.find(option); at != std::string::npos; at = text.find(option, at))
            text.replace(at, option.size(), option.substr(2));
        }
        text = origin + ": " + text;
      }
      return ::Usage(text.c_str());
    };
    if (arg == "--config") {
      ++i;
      continue;
    }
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
    if (arg == "--share-port") {
      share_port = true;
      continue;
    }
    if (i + 1 >= count) return Usage(("missing value after " + arg).c_str());
    const char* value = args[++i].c_str();
    long long number = 0;
    if (NumberOption(arg)) {
      char* end = nullptr;
      errno = 0;
      number = std::strtoll(value, &end, 10);
      if (value[0] == '\0' || *end != '\0' || errno != 0 || number < 0 || number > (1ll << 40))
        return Usage((arg + " must be a number").c_str());
    }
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
      instance_named = true;
    } else if (arg == "--account") {
      const char* password = std::getenv("ZANVIL_PEER_ACCOUNT_PASSWORD");
      if (!std::strchr(value, '@')) return Usage("--account must be an e-mail address");
      if (!password || password[0] == '\0') return Usage("--account needs ZANVIL_PEER_ACCOUNT_PASSWORD");
      account_email = value;
      account_password = password;
    } else if (arg == "--message") {
      connect_message = value;
    } else if (arg == "--body-folder") {
      if (value[0] == '\0') return Usage("--body-folder must name a folder");
      body_folder = value;
    } else if (arg == "--db") {
      if (value[0] == '\0') return Usage("--db must name a file");
      db_path = value;
    } else if (arg == "--grant-moderator" || arg == "--revoke-moderator") {
      if (!std::strchr(value, '@')) return Usage((arg + " must name an e-mail address").c_str());
      role_email = value;
      role_granted = arg == "--grant-moderator";
    } else if (arg == "--content-fail-part") {
      fail_part = value;
    } else if (arg == "--content-damage-part") {
      damage_part = value;
    } else if (arg == "--list-delay-ms") {
      if (number > 60000) return Usage("--list-delay-ms must be a number from 0 to 60000");
      list_delay_ms = static_cast<int>(number);
    } else if (arg == "--content-cut-part") {
      cut_part = value;
    } else if (arg == "--login-answer") {
      if (std::strcmp(value, "expired") == 0) {
        account_options.expire_first_login = true;
      } else if (std::strcmp(value, "drop") == 0) {
        drop_login = true;
      } else if (std::strcmp(value, "busy") == 0) {
        account_options.busy_first_login = true;
      } else {
        return Usage("--login-answer must be expired, drop or busy");
      }
    } else if (arg == "--max-connections" || arg == "--idle-seconds" || arg == "--per-address" ||
               arg == "--per-prefix" || arg == "--signin-seconds" || arg == "--session-idle-seconds") {
      if (number < 1 || number > 100000) return Usage((arg + " must be a number from 1 to 100000").c_str());
      (arg == "--max-connections"  ? max_connections
       : arg == "--idle-seconds"   ? idle_seconds
       : arg == "--per-address"    ? per_address
       : arg == "--per-prefix"     ? per_prefix
       : arg == "--signin-seconds" ? signin_seconds
                                   : session_idle_seconds) = static_cast<int>(number);
    } else if (arg == "--certificate") {
      certificate_file = value;
    } else if (arg == "--key") {
      key_file = value;
    } else if (arg == "--listen") {
      if (!net_stream::IsNumericAddress(value))
        return Usage("--listen must be a numeric IPv4 or IPv6 address");
      listen_address = value;
    } else if (arg == "--public-host") {
      public_host = value;
      if (public_host.empty() || public_host.size() > 100 ||
          (public_host.find_first_of("/:?#@ \t\r\n") != std::string::npos &&
           !net_stream::IsIpv6(public_host)))
        return Usage("--public-host must be a host name");
    } else if (arg == "--items-per-day") {
      quotas.items_per_day = static_cast<int>(std::min(number, 1000000ll));
    } else if (arg == "--bytes-per-account") {
      quotas.bytes_per_account = number;
    } else if (arg == "--pending-minutes") {
      quotas.pending_minutes = static_cast<int>(std::min(number, 1000000ll));
    } else if (arg == "--sweep-seconds") {
      if (number < 1) return Usage("--sweep-seconds must be 1 or more");
      sweep_seconds = std::min(number, 86400ll);
    } else if (arg == "--petitions-per-day") {
      quotas.petitions_per_day = static_cast<int>(std::min(number, 1000000ll));
    } else if (arg == "--ratings-per-day") {
      quotas.ratings_per_day = static_cast<int>(std::min(number, 1000000ll));
    } else if (arg == "--accounts-per-hour") {
      account_options.max_accounts_per_hour = static_cast<int>(std::min(number, 1000000ll));
    } else if (arg == "--token-hours") {
      if (number < 1) return Usage("--token-hours must be 1 or more");
      account_options.token_lifetime_s = std::min(number, 100000ll) * 3600;
    } else if (arg == "--hash-workers") {
      account_options.hash_workers = static_cast<int>(std::min(number, 64ll));
    } else if (arg == "--signin-queue-seconds") {
      account_options.max_hash_wait_ms = std::min(number, 3600ll) * 1000;
    } else if (arg == "--sessions-per-account") {
      if (number < 1) return Usage("--sessions-per-account must be 1 or more");
      account_options.max_sessions_per_account = static_cast<int>(std::min(number, 100000ll));
    } else if (arg == "--content-port") {
      if (!ParsePort(value, 0, &content_port)) return Usage("--content-port must be 0-65535");
    } else if (arg == "--guest-device") {
      char* end = nullptr;
      unsigned long long device = std::strtoull(value, &end, 10);
      if (value[0] == '\0' || *end != '\0' || device == 0)
        return Usage("--guest-device must be a number above 0");
      guest_device = device;
    } else {
      return Usage(("unknown option " + arg).c_str());
    }
  }

  if (silent) return ServeSilently(port, port_file);
  if (!role_email.empty()) {
    if (db_path.empty()) return Usage("--grant-moderator and --revoke-moderator need --db");
    zanvil_service::AccountBook book;
    std::string error;
    if (!book.Open(db_path, &error)) {
      std::fprintf(stderr, "zanvil-service: %s\n", Printable(error, std::string::npos).c_str());
      return 4;
    }
    if (!book.SetModerator(role_email, role_granted)) {
      std::fprintf(stderr, "zanvil-service: no account %s\n", zanvil_service::LogText(role_email).c_str());
      return 5;
    }
    std::printf("zanvil-service: %s %s a moderator\n", zanvil_service::LogText(role_email).c_str(),
                role_granted ? "is now" : "is no longer");
    return 0;
  }
  if (certificate_file.empty() != key_file.empty()) return Usage("--certificate and --key go together");
  if (!certificate_file.empty() && !ca_out.empty())
    return Usage("--ca-out writes the run's own authority: with --certificate the authority is the host's");

  // Without --db the content lives in a temporary database for this run.
  std::string temp_db;
  if (db_path.empty()) {
    char name[] = "/tmp/zanvil_service_content_XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) {
      std::fprintf(stderr, "zanvil-service: no temporary content database\n");
      return 4;
    }
    close(fd);
    temp_db = db_path = name;
  }
  // Declared before the stores, so it runs after they closed the database:
  // the write-ahead log and its index go with the temporary file.
  struct TemporaryDatabase {
    const std::string& path;
    ~TemporaryDatabase() {
      if (path.empty()) return;
      for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::remove((path + suffix).c_str());
    }
  } temporary{temp_db};
  zanvil_service::ContentStore store;
  std::string error;
  if (!store.Open(db_path, &error) || (!body_folder.empty() && !store.UseBodyFolder(body_folder, &error))) {
    std::fprintf(stderr, "zanvil-service: %s\n", Printable(error, std::string::npos).c_str());
    return 4;
  }
  // Ratings, favourites and petitions live in the same database.
  store.SetQuotas(quotas);
  zanvil_service::OpinionStore opinions;
  if (!opinions.Open(db_path, &error)) {
    std::fprintf(stderr, "zanvil-service: %s\n", Printable(error, std::string::npos).c_str());
    return 4;
  }
  // Accounts and sign-in tokens live in the same database. The start-up
  // accounts keep their ids: the e-mail account's (1001) is the one
  // --moderator names.
  constexpr int64_t kAccountUser = 1001, kGuestUser = 1002;
  zanvil_service::AccountBook accounts;
  accounts.SetHashing(account_options.hash_workers, account_options.max_hash_wait_ms);
  if (!accounts.Open(db_path, &error) ||
      (!account_email.empty() &&
       !accounts.Seed(kAccountUser, account_email, account_password, "Demo", moderator)) ||
      (guest_device != 0 && !accounts.SeedGuest(kGuestUser, guest_device, "Guest"))) {
    std::fprintf(stderr, "zanvil-service: %s\n",
                 error.empty() ? "the start-up accounts cannot be stored"
                               : Printable(error, std::string::npos).c_str());
    return 4;
  }
  std::fill(account_password.begin(), account_password.end(), '\0');
  // Left as they are: which of them is the player's is not the service's to
  // guess. Each still signs in by its own spelling.
  for (const std::string& shared : accounts.SharedEmails())
    std::printf("zanvil-service: accounts share an e-mail address in other letter cases, kept apart: %s\n",
                shared.c_str());
  // The addresses handed to clients name the host as they reach it.
  if (public_host.empty()) {
    public_host = listen_address == "0.0.0.0" ? "127.0.0.1" : listen_address == "::" ? "::1" : listen_address;
  }
  if (!instance_named) instance_host = public_host;
  zanvil_service::ContentHttp content_http(store);
  content_http.SetAddresses(listen_address, public_host, share_port);
  content_http.SetLimits(static_cast<size_t>(max_connections), static_cast<size_t>(per_address));
  content_http.FailPart(fail_part);
  content_http.DamagePart(damage_part);
  content_http.CutPart(cut_part);
  // The terms of service, named by getTosInfo only: the sign-in does not ask
  // to accept them.
  content_http.SetDocument("terms.txt",
                           "Zanvil stand-in service: terms of service.\nPlay fair and share kindly.\n");
  content_http.SetDocument("privacy.txt",
                           "Zanvil stand-in service: privacy policy.\nNothing leaves this machine.\n");
  if (!content_http.Start(content_port, &error)) {
    std::fprintf(stderr, "zanvil-service: %s\n", Printable(error, std::string::npos).c_str());
    return 3;
  }
  account_options.tos_host =
      "http://" + zanvil_service::UrlHost(public_host) + ":" + std::to_string(content_http.port()) + "/tos/";
  account_options.tos_uri = "terms.txt";
  account_options.privacy_uri = "privacy.txt";
  // Sessions live in the database too: other processes on it serve the
  // same community.
  zanvil_service::Sessions sessions;
  if (!sessions.Open(db_path, &error)) {
    std::fprintf(stderr, "zanvil-service: %s\n", Printable(error, std::string::npos).c_str());
    return 4;
  }

  service_server::Server peer(true);
  // A host's own certificate for its public name, signed by the authority
  // its players trust; without one, an authority and a certificate for the
  // public host are made for the run.
  service_server::Certificates own_certificates;
  if (!certificate_file.empty()) {
    own_certificates = service_server::LoadCertificates(certificate_file, key_file);
    if (!own_certificates.ok) {
      std::fprintf(stderr, "zanvil-service: no certificates: %s\n",
                   Printable(own_certificates.error, std::string::npos).c_str());
      return 2;
    }
    peer.UseCertificates(&own_certificates);
  } else if (public_host != "127.0.0.1") {
    // The run's certificate names the host the clients reach (::1 for a
    // service on IPv6), which their certificate check compares.
    own_certificates = service_server::MakeRunCertificates(public_host);
    if (!own_certificates.ok) {
      std::fprintf(stderr, "zanvil-service: no certificates: %s\n",
                   Printable(own_certificates.error, std::string::npos).c_str());
      return 2;
    }
    peer.UseCertificates(&own_certificates);
  }
  service_server::Limits limits;
  limits.max_connections = max_connections;
  limits.handshake_ms = 10000;
  limits.idle_ms = idle_seconds * 1000;
  limits.keep_requests = false;
  limits.per_address = per_address;
  limits.per_prefix = per_prefix;
  limits.signin_ms = signin_seconds * 1000;
  limits.session_idle_ms = session_idle_seconds * 1000;
  limits.busy = zanvil_service::BusyAnswer;
  limits.listen_address = listen_address;
  limits.share_port = share_port;
  limits.backlog = 128;
  // The game's largest request (an item with its attributes) is a few KiB.
  limits.max_packet_bytes = 256u << 10;
  peer.SetLimits(limits);
  zanvil_service::ServeSession(peer, {{"pingPeriod", "20s"}}, "Zanvil online service");
  zanvil_service::ScriptAccounts(peer, accounts, sessions, account_options);
  if (drop_login)
    peer.Handle(1, 40, [](const service_server::Request&) { return service_server::Answer::Close(); });
  zanvil_service::ScriptLocker(
      peer, store, content_http, sessions, [&opinions](int64_t user) { return opinions.Favourites(user); },
      list_delay_ms);
  zanvil_service::ScriptOpinions(peer, store, opinions, sessions, refuse_ratings);
  if (!peer.Start(port, &error)) {
    std::fprintf(stderr, "zanvil-service: %s\n", Printable(error, std::string::npos).c_str());
    return error.rfind("no certificates", 0) == 0 ? 2 : 3;
  }
  if (instance_port == 0) instance_port = peer.port();
  zanvil_service::ServeRedirector(peer, instance_host, instance_port, connect_message);
  if (!ca_out.empty()) {
    const service_server::Bytes& ca =
        own_certificates.ok ? own_certificates.ca_der : service_server::GetRunCertificates().ca_der;
    std::ofstream out(ca_out, std::ios::binary);
    out.write(reinterpret_cast<const char*>(ca.data()), static_cast<std::streamsize>(ca.size()));
  }
  std::printf("zanvil-service: redirector on %s:%u (SSL), naming server instance %s:%u%s\n",
              public_host.c_str(), peer.port(), instance_host.c_str(), instance_port,
              instance_port == peer.port() ? " (itself)" : "");
  // A PostgreSQL address may carry a password: the log names only the kind.
  std::printf("zanvil-service: content store %s%s, bodies over HTTP on %s:%u\n",
              zanvil_service::Database::IsPostgres(db_path) ? "in PostgreSQL" : db_path.c_str(),
              temp_db.empty() ? "" : " (for this run)", public_host.c_str(), content_http.port());
  if (!body_folder.empty())
    std::printf("zanvil-service: bodies kept as files in %s\n",
                Printable(body_folder, std::string::npos).c_str());
  std::fflush(stdout);
  // Written last: once the port is there, everything else is ready (the
  // lines above, which name the content port, too).
  WritePortFile(port_file, peer.port());

  std::signal(SIGTERM, OnSignal);
  std::signal(SIGINT, OnSignal);
  // Uploads never confirmed go on a timer too, not only when someone next
  // uploads: their bodies must not sit on the disk of a quiet service.
  auto next_sweep = std::chrono::steady_clock::now();
  auto next_beat = next_sweep + std::chrono::seconds(zanvil_service::Sessions::kBeatSeconds);
  while (!g_stop) {
    if (std::chrono::steady_clock::now() >= next_beat) {
      sessions.Beat();
      next_beat = std::chrono::steady_clock::now() + std::chrono::seconds(zanvil_service::Sessions::kBeatSeconds);
    }
    if (std::chrono::steady_clock::now() >= next_sweep) {
      const int expired = store.ExpirePending();
      if (expired > 0) {
        std::printf("zanvil-service: %d unconfirmed upload(s) expired\n", expired);
        std::fflush(stdout);
      }
      next_sweep = std::chrono::steady_clock::now() + std::chrono::seconds(sweep_seconds);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  peer.Stop();
  content_http.Stop();
  sessions.Leave();
  std::printf("zanvil-service: answered %llu request(s) on %d connection(s)%s%s\n",
              static_cast<unsigned long long>(peer.RequestCount()), peer.Connections(),
              peer.LastFailure().empty() ? "" : "; last failure: ", peer.LastFailure().c_str());
  return 0;
}
