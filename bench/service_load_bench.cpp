// The online service under load on loopback: 500 clients at once for 60 s
// (arriving over the first 10 s), each signing in by e-mail (Argon2id) and
// then listing the published
// items, downloading one's body and rating it, over and over. Reported:
// the p50 and p99 latency of the requests after the sign-in, the p50 and
// p99 of the sign-ins, requests a second, and the clients refused below the cap
// (any fails the run). Side by side: the service on SQLite (one process)
// and on PostgreSQL with two service processes sharing one port
// (SO_REUSEPORT), on a throwaway cluster. ZANVIL_SERVICE_LOAD_CLIENTS and
// ZANVIL_SERVICE_LOAD_SECONDS change the load; CTest's brief run takes 20
// clients for 2 s. ZANVIL_SERVICE_LOAD_CLIENT_CPUS (a CPU list, "4-7")
// moves the clients to those CPUs once the service processes and the
// database are up on the CPUs the bench started on, so that the two sides
// do not take each other's time: e.g.
//   taskset -c 0-3 env ZANVIL_SERVICE_LOAD_CLIENT_CPUS=4-7 service_load_bench
#include <benchmark/benchmark.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/zanvil_service/postgres_testutil.h"
#include "app/zanvil_service/service_client_testutil.h"
#include "bench/brief_run.h"
#include "net/platform/net_platform.h"
#include "net/socket/net_socket.h"
#include "net/ssl/proto_ssl.h"
#include "net/ssl/ssl_cert.h"
#include "service/locker/locker_component.h"

namespace {

namespace L = Vexil::Locker;
using service_client::Answer;
using service_client::Client;
using service_client::DecodeInto;
using service_client::Http;
using service_client::PathOf;
using service_client::ReadFile;
using service_client::ServiceProcess;
using Vexil::LockerComponent;

constexpr const char* kEmail = "load@zanvil.test";
constexpr const char* kPassword = "load test password";
constexpr uint16_t kLocker = LockerComponent::COMPONENT_ID;
constexpr int kItems = 10;

int Setting(const char* name, int fallback) {
  const char* value = std::getenv(name);
  const int number = value ? std::atoi(value) : 0;
  return number > 0 ? number : fallback;
}

// A CPU list ("4-7", "1,3,5-6") as a set; false for anything else.
bool ParseCpus(const char* text, cpu_set_t* cpus) {
  CPU_ZERO(cpus);
  const char* p = text;
  while (*p) {
    char* end = nullptr;
    const long first = std::strtol(p, &end, 10);
    long last = first;
    if (end == p || first < 0 || first >= CPU_SETSIZE) return false;
    p = end;
    if (*p == '-') {
      last = std::strtol(p + 1, &end, 10);
      if (end == p + 1 || last < first || last >= CPU_SETSIZE) return false;
      p = end;
    }
    for (long cpu = first; cpu <= last; ++cpu) CPU_SET(static_cast<int>(cpu), cpus);
    if (*p == ',')
      ++p;
    else if (*p != '\0')
      return false;
  }
  return CPU_COUNT(cpus) > 0;
}

double Percentile(std::vector<double>& values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t at = static_cast<size_t>(share * static_cast<double>(values.size()));
  return values[std::min(at, values.size() - 1)];
}

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// A temporary folder with the host's certificate, which every service
// process serves with (clients trust its authority).
struct Workspace {
  std::string dir;
  std::string error;
  Workspace() {
    char folder[] = "/tmp/zanvil_load_XXXXXX";
    if (!mkdtemp(folder)) {
      error = "no temporary folder";
      return;
    }
    dir = folder;
    const std::string make =
        "(cd " + dir +
        " && openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out ca.key"
        " && openssl req -new -x509 -key ca.key -sha1 -days 30 -subj '/CN=Load CA' -out ca.pem"
        " && openssl x509 -in ca.pem -outform DER -out ca.der"
        " && openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out server.key"
        " && openssl req -new -key server.key -subj '/CN=127.0.0.1' -out server.csr"
        " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -set_serial 9 -days 30 -sha1 -out "
        "server.pem) >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) error = "openssl could not make the certificates";
  }
  ~Workspace() {
    if (!dir.empty()) std::system(("rm -rf " + dir).c_str());
  }
};

struct Latencies {
  std::mutex mutex;
  std::vector<double> sign_ins, requests;
  std::atomic<int> refused{0}, failed{0};
  std::atomic<int> told_busy{0};     // sign-ins told to come back later
  std::vector<std::string> reasons;  // the first few refusals and failures
  void Note(std::atomic<int>& counter, const std::string& why) {
    ++counter;
    std::lock_guard<std::mutex> lock(mutex);
    if (reasons.size() < 8) reasons.push_back(why);
  }
};

// Publishes the items every client lists, downloads and rates.
bool Publish(uint16_t port, uint16_t content_port) {
  Client owner(port);
  if (!owner.SignIn(kEmail, kPassword)) return false;
  for (int i = 0; i < kItems; ++i) {
    L::CreateContentInfoRequest request;
    request.mLockerType.set("Snapshot");
    request.mName.set(("load " + std::to_string(i)).c_str());
    request.mPermission = L::PUBLIC;
    Answer created = owner.Call(kLocker, LockerComponent::CMD_CREATE_CONTENT, request);
    L::CreateContentInfoResponse reply;
    if (!created.answered || created.error || !DecodeInto(created.body, &reply)) return false;
    if (Http(content_port, "PUT", PathOf(reply.mContentInfo.mUploadUrl.c_str()), std::string(4096, 'x')) !=
        201)
      return false;
    L::ConfirmationRequest confirm;
    confirm.mContentInfo.mContentId = reply.mContentInfo.mContentId;
    Answer done = owner.Call(kLocker, LockerComponent::CMD_CONFIRM_UPLOAD, confirm);
    if (!done.answered || done.error) return false;
  }
  return true;
}

void PlayClient(uint16_t port, uint16_t content_port, std::chrono::steady_clock::time_point until, int number,
                Latencies* out) {
  std::vector<double> requests;
  auto start = std::chrono::steady_clock::now();
  // A machine under load may be slow to shake hands; only a connection the
  // service closes is refused.
  // A service too busy to check the password says when to come back: the
  // client waits that long and asks again, as a player told so would (on a
  // new connection should the service have dropped the old one meanwhile).
  const auto give_up = start + std::chrono::seconds(180);
  std::unique_ptr<Client> connection;
  bool told = false;
  for (;;) {
    if (!connection || connection->closed()) {
      connection.reset(new Client(port, 60000));
      if (!connection->up())
        return out->Note(connection->closed() ? out->refused : out->failed,
                         connection->closed() ? "connection closed" : "no handshake within 60 s");
    }
    int retry_s = 0;
    if (connection->SignIn(kEmail, kPassword, nullptr, &retry_s)) break;
    // A connection that waited out its sign-in deadline while told to stay
    // away was dropped for it: a new one asks again.
    if (retry_s == 0 && told && connection->closed() && std::chrono::steady_clock::now() < give_up) {
      told = false;
      continue;
    }
    if (retry_s == 0 || std::chrono::steady_clock::now() + std::chrono::seconds(retry_s) > give_up)
      return out->Note(connection->closed() ? out->refused : out->failed,
                       connection->closed() ? "connection closed at the sign-in"
                       : retry_s > 0        ? "still told to come back after 180 s"
                                            : "sign-in not answered within 60 s");
    ++out->told_busy;
    told = true;
    std::this_thread::sleep_for(std::chrono::seconds(retry_s));
  }
  Client& client = *connection;
  const double sign_in = MillisecondsSince(start);
  for (int round = 0; std::chrono::steady_clock::now() < until; ++round) {
    start = std::chrono::steady_clock::now();
    L::ListContentRequest list;
    list.mLockerType.set("Snapshot");
    Answer listed = client.Call(kLocker, LockerComponent::CMD_LIST_CONTENT, list);
    L::ListContentResponse items;
    if (!listed.answered || listed.error || !DecodeInto(listed.body, &items) ||
        items.mContentInfo.size() == 0) {
      out->Note(out->failed, "listing failed (error " + std::to_string(listed.error_field) + ")");
      break;
    }
    requests.push_back(MillisecondsSince(start));
    const L::ContentInfo* item = items.mContentInfo.at((number + round) % items.mContentInfo.size());
    start = std::chrono::steady_clock::now();
    const int status = Http(content_port, "GET", PathOf(item->mDownloadUrl.c_str()));
    if (status != 200) {
      // 503: the endpoint's cap, which the run sets above the clients.
      out->Note(status == 503 || status == 0 ? out->refused : out->failed,
                "download answered " + std::to_string(status));
      break;
    }
    requests.push_back(MillisecondsSince(start));
    start = std::chrono::steady_clock::now();
    L::UpdateRatingRequest rate;
    rate.mLockerType.set("Snapshot");
    rate.mContentId = item->mContentId;
    rate.mRating = static_cast<uint32_t>(1 + (number + round) % 5);
    Answer rated = client.Call(kLocker, LockerComponent::CMD_UPDATE_RATING, rate);
    if (!rated.answered || rated.error) {
      out->Note(out->failed, rated.answered
                                 ? "rating refused (error " + std::to_string(rated.error_field) + ")"
                                 : "no answer to a rating");
      break;
    }
    requests.push_back(MillisecondsSince(start));
  }
  std::lock_guard<std::mutex> lock(out->mutex);
  out->sign_ins.push_back(sign_in);
  out->requests.insert(out->requests.end(), requests.begin(), requests.end());
}

void BM_ServiceLoad(benchmark::State& state, bool postgres) {
  const bool brief = BriefBenchRun();
  const int clients = brief ? 20 : Setting("ZANVIL_SERVICE_LOAD_CLIENTS", 500);
  const int seconds = brief ? 2 : Setting("ZANVIL_SERVICE_LOAD_SECONDS", 60);
  Workspace work;
  if (!work.error.empty()) return state.SkipWithError(work.error.c_str());
  zanvil_service::ThrowawayPostgres cluster;
  std::string database = work.dir + "/service.db";
  if (postgres) {
    std::string why;
    bool missing = false;
    if (!cluster.Start(&why, &missing)) return state.SkipWithError(why.c_str());
    database = cluster.NewDatabase("load");
    if (database.empty()) return state.SkipWithError("no database in the cluster");
  }
  // Caps above the load: every client must be served.
  const std::string cap = std::to_string(clients + 50);
  std::vector<std::string> args = {"--port-file",
                                   "",
                                   "--db",
                                   database,
                                   "--account",
                                   kEmail,
                                   "--certificate",
                                   work.dir + "/server.pem",
                                   "--key",
                                   work.dir + "/server.key",
                                   "--max-connections",
                                   cap,
                                   "--per-address",
                                   cap,
                                   "--per-prefix",
                                   cap,
                                   "--idle-seconds",
                                   "600",
                                   "--ratings-per-day",
                                   "1000000000",
                                   "--items-per-day",
                                   "1000",
                                   "--sessions-per-account",
                                   cap};
  setenv("ZANVIL_PEER_ACCOUNT_PASSWORD", kPassword, 1);
  std::vector<ServiceProcess> services(postgres ? 2 : 1);
  for (size_t i = 0; i < services.size(); ++i) {
    std::vector<std::string> own = args;
    own[1] = work.dir + "/port" + std::to_string(i);
    if (postgres) {
      own.push_back("--share-port");
      if (i > 0) {
        own.insert(own.end(), {"--port", std::to_string(services[0].port), "--content-port",
                               std::to_string(services[0].content_port)});
      }
    }
    std::string why;
    if (!services[i].Start(ZANVIL_SERVICE_PROGRAM, own, own[1],
                           work.dir + "/service" + std::to_string(i) + ".log", &why))
      return state.SkipWithError(why.c_str());
  }
  const uint16_t port = services[0].port, content_port = services[0].content_port;
  // The clients' threads are made from here on: they take this thread's CPUs.
  if (const char* client_cpus = std::getenv("ZANVIL_SERVICE_LOAD_CLIENT_CPUS")) {
    cpu_set_t cpus;
    if (!ParseCpus(client_cpus, &cpus) || sched_setaffinity(0, sizeof(cpus), &cpus) != 0)
      return state.SkipWithError("ZANVIL_SERVICE_LOAD_CLIENT_CPUS is no CPU list this machine has");
  }
  VormNetStartup(0);
  const std::string ca = ReadFile(work.dir + "/ca.der");
  ProtoSSLClearAuthorities();
  ProtoSSLAddAuthority(reinterpret_cast<const uint8_t*>(ca.data()), static_cast<int32_t>(ca.size()));
  if (!Publish(port, content_port)) {
    VormNetShutdown(0);
    return state.SkipWithError("the items to load could not be published");
  }

  Latencies latencies;
  for (auto _ : state) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::vector<std::thread> players;
    players.reserve(static_cast<size_t>(clients));
    // The clients arrive over the first sixth of the run, as players do,
    // not all in one instant.
    const auto arrival = std::chrono::milliseconds(seconds * 1000 / 6 / clients);
    for (int i = 0; i < clients; ++i) {
      players.emplace_back(PlayClient, port, content_port, until, i, &latencies);
      std::this_thread::sleep_for(arrival);
    }
    for (std::thread& player : players) player.join();
  }
  ProtoSSLClearAuthorities();
  VormNetShutdown(0);
  // Each process took its share of the clients.
  int serving = 0;
  for (ServiceProcess& service : services) {
    service.Stop();
    serving += ReadFile(service.log).find(" signed in as user ") != std::string::npos ? 1 : 0;
  }

  const double operations = static_cast<double>(latencies.requests.size());
  state.counters["clients"] = clients;
  state.counters["processes"] = static_cast<double>(services.size());
  state.counters["processes_serving"] = serving;
  state.counters["requests_per_s"] = operations / seconds;
  state.counters["p50_ms"] = Percentile(latencies.requests, 0.50);
  state.counters["p99_ms"] = Percentile(latencies.requests, 0.99);
  state.counters["sign_in_p50_ms"] = Percentile(latencies.sign_ins, 0.50);
  state.counters["sign_in_p99_ms"] = Percentile(latencies.sign_ins, 0.99);
  state.counters["refused"] = latencies.refused.load();
  state.counters["failed"] = latencies.failed.load();
  state.counters["told_busy"] = latencies.told_busy.load();
  if (latencies.refused.load() > 0 || latencies.failed.load() > 0) {
    std::string why = std::to_string(latencies.refused.load()) + " client(s) refused and " +
                      std::to_string(latencies.failed.load()) + " failed below the cap:";
    for (const std::string& reason : latencies.reasons) why += " " + reason + ";";
    state.SkipWithError(why.c_str());
  }
}

BENCHMARK_CAPTURE(BM_ServiceLoad, sqlite, false)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_ServiceLoad, postgresql_two_processes, true)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
