// Attacks on the running service, each replayed as a client would send it
// over its own SSL connection (and over the content endpoint's HTTP), and
// what the service's database holds afterwards.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "database.h"
#include "net/crypt/net_crypt.h"
#include "net/platform/net_platform.h"
#include "net/socket/net_socket.h"
#include "net/ssl/proto_ssl.h"
#include "net/ssl/ssl_cert.h"
#include "postgres_testutil.h"
#include "service/authentication/authentication_component.h"
#include "service/contentcontroller/content_controller_component.h"
#include "service/locker/locker_component.h"
#include "service/redirector/redirector_component.h"
#include "service/server/server.h"
#include "service/zevu2/zevu2.h"
#include "service_client_testutil.h"

namespace {

namespace A = Vexil::Authentication;
namespace L = Vexil::Locker;
using service_client::Answer;
using service_client::Client;
using service_client::DecodeInto;
using service_client::Http;
using service_client::PathOf;
using service_client::ReadFile;
using service_server::EncodeBody;
using Vexil::LockerComponent;

constexpr const char* kVictimEmail = "victim@zanvil.test";
constexpr const char* kVictimPassword = "correct horse battery";
constexpr uint64_t kGuestDevice = 7;
constexpr uint16_t kLocker = LockerComponent::COMPONENT_ID;

struct Published {
  int32_t id = 0;
  std::string upload;    // the data's upload address (owner's)
  std::string download;  // the data's download address as the owner got it
};

// The cluster the PostgreSQL cases share, one database a case; started by
// the first case that asks.
zanvil_service::ThrowawayPostgres& Postgres() {
  static zanvil_service::ThrowawayPostgres cluster;
  return cluster;
}

class PostgresEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { Postgres().Stop(); }
};
[[maybe_unused]] const auto* const kPostgresEnvironment =
    ::testing::AddGlobalTestEnvironment(new PostgresEnvironment);

// Each case runs against the service on SQLite and on PostgreSQL; a
// parameter ending in "_files" keeps the bodies as files in a body folder.
class ServiceAttackTest : public ::testing::TestWithParam<std::string> {
 protected:
  std::string Store() const { return GetParam().substr(0, GetParam().find('_')); }

  // A slot given back is taken by the next newcomer within five seconds.
  bool GuestSignsInSoon() {
    for (int attempt = 0; attempt < 50; ++attempt) {
      Client again(port_);
      if (again.up() && again.SignInAsGuest(kGuestDevice)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  void SetUp() override {
    bodies_on_disk_ = GetParam().find("_files") != std::string::npos;
    if (Store() == "postgresql") {
      static bool tried = false, missing = false;
      static std::string why;
      if (!tried) {
        tried = true;
        Postgres().Start(&why, &missing);
      }
      if (missing) GTEST_SKIP() << why << "; scripts/deps installs it";
      ASSERT_TRUE(Postgres().running()) << why;
      static int databases = 0;
      db_path_ = Postgres().NewDatabase("attack" + std::to_string(++databases));
      ASSERT_FALSE(db_path_.empty());
    }
    char folder[] = "/tmp/service_attack_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    dir_ = folder;
    if (db_path_.empty()) db_path_ = dir_ + "/" + db_name_;
    if (bodies_on_disk_) config_ += "body-folder = " + Bodies() + "\n";
    std::ofstream(dir_ + "/service.conf") << config_;
    ASSERT_NO_FATAL_FAILURE(StartService());
    const std::string ca = ReadFile(ca_file_.empty() ? dir_ + "/ca.der" : ca_file_);
    ASSERT_EQ(VormNetStartup(0), 0);
    ProtoSSLClearAuthorities();
    ASSERT_EQ(
        ProtoSSLAddAuthority(reinterpret_cast<const uint8_t*>(ca.data()), static_cast<int32_t>(ca.size())),
        0);
  }

  // Starts the service on the case's database and settings (again, after
  // a kill) and waits until it names its ports.
  void StartService() {
    std::remove((dir_ + "/port").c_str());
    pid_ = fork();
    if (pid_ == 0) {
      // The service goes with the test, however the test ends.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      setenv("ZANVIL_PEER_ACCOUNT_PASSWORD", kVictimPassword, 1);
      const std::string out = dir_ + "/service.log";
      if (!freopen(out.c_str(), "w", stdout) || !freopen(out.c_str(), "a", stderr)) _exit(126);
      std::vector<std::string> args = {ZANVIL_SERVICE_PROGRAM, "--port",         "0",      "--port-file",
                                       dir_ + "/port",         "--db",           db_path_, "--account",
                                       kVictimEmail,           "--guest-device", "7",      "--config",
                                       dir_ + "/service.conf"};
      if (certificate_args_.empty()) {
        args.insert(args.end(), {"--ca-out", dir_ + "/ca.der"});
      } else {
        args.insert(args.end(), certificate_args_.begin(), certificate_args_.end());
      }
      std::vector<char*> argv;
      for (std::string& arg : args) argv.push_back(&arg[0]);
      argv.push_back(nullptr);
      execv(ZANVIL_SERVICE_PROGRAM, argv.data());
      _exit(127);
    }
    ASSERT_GT(pid_, 0);
    // The service makes its authority's key before it listens: seconds on a
    // loaded machine with the sanitizers (3.6 s seen at a load of 20), so
    // the wait goes on for two minutes, or until the service ended.
    for (int i = 0; i < 2400 && ReadFile(dir_ + "/port").empty(); ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    port_ = static_cast<uint16_t>(std::atoi(ReadFile(dir_ + "/port").c_str()));
    ASSERT_NE(port_, 0) << ReadFile(dir_ + "/service.log");
    const std::string log = ReadFile(dir_ + "/service.log");
    const size_t at = log.find("bodies over HTTP on 127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << log;
    // The service keeps its records where the case asked.
    EXPECT_EQ(log.find("content store in PostgreSQL") != std::string::npos, Store() == "postgresql") << log;
    content_port_ = static_cast<uint16_t>(std::atoi(log.c_str() + at + 30));
  }

  void TearDown() override {
    ProtoSSLClearAuthorities();
    VormNetShutdown(0);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(dir_ + "/service.log");
    }
    std::system(("rm -rf " + dir_).c_str());
  }

  // The first column of the first row, as text ("" for none), read
  // through the service's own database layer from whichever store it used.
  std::string Query(const std::string& sql) {
    std::string error;
    // A SQLite database left by a killed service is recovered on opening.
    std::unique_ptr<zanvil_service::Database> db = zanvil_service::Database::Open(db_path_, &error);
    if (!db) return "(no database: " + error + ")";
    zanvil_service::Statement row(db.get(), sql.c_str());
    return row.Step() == zanvil_service::Statement::kRow ? row.ColumnText(0) : std::string();
  }
  void Execute(const std::string& sql) {
    std::string error;
    std::unique_ptr<zanvil_service::Database> db = zanvil_service::Database::Open(db_path_, &error);
    ASSERT_TRUE(db) << error;
    EXPECT_TRUE(db->Exec(sql)) << db->LastError();
  }
  std::string Integrity() {
    std::string error;
    std::unique_ptr<zanvil_service::Database> db = zanvil_service::Database::Open(db_path_, &error);
    return db ? db->CheckIntegrity() : error;
  }

  // Creates an item on the signed-in client; with `body` its data is PUT,
  // and with `confirm` the upload is confirmed (SUCCESS or FAILURE).
  Published Create(Client& client, const std::string& name, L::Permission permission, const char* body,
                   int confirm = -1) {
    Published item;
    L::CreateContentInfoRequest request;
    request.mLockerType.set("Snapshot");
    request.mName.set(name.c_str());
    request.mPermission = permission;
    Answer created = client.Call(kLocker, LockerComponent::CMD_CREATE_CONTENT, request);
    L::CreateContentInfoResponse reply;
    if (!created.answered || created.error || !DecodeInto(created.body, &reply)) return item;
    item.id = reply.mContentInfo.mContentId;
    item.upload = reply.mContentInfo.mUploadUrl.c_str();
    item.download = reply.mContentInfo.mDownloadUrl.c_str();
    if (body != nullptr) {
      EXPECT_EQ(Http(content_port_, "PUT", PathOf(item.upload), body), 201);
    }
    if (confirm >= 0) {
      L::ConfirmationRequest confirmation;
      confirmation.mContentInfo.mContentId = item.id;
      confirmation.mUploadStatus = static_cast<L::UploadStatus>(confirm);
      Answer done = client.Call(kLocker, LockerComponent::CMD_CONFIRM_UPLOAD, confirmation);
      EXPECT_TRUE(done.answered && !done.error);
    }
    return item;
  }

  // The folder the bodies are kept in when they are kept as files.
  std::string Bodies() const { return dir_ + "/bodies"; }

  // Quotas small enough to reach, from the settings file.
  std::string config_ =
      "# the attack suite's service\nitems-per-day = 6\nbytes-per-account = 100000\npetitions-per-day = 2\n"
      "ratings-per-day = 3   # a comment after a setting\nper-address = 4\n";
  // A certificate of the host's own (--certificate, --key) and the authority
  // the clients trust; by default the service's own for the run.
  std::vector<std::string> certificate_args_;
  std::string ca_file_;
  std::string dir_, db_path_;
  // The SQLite database's place in the case's folder.
  std::string db_name_ = "service.db";
  bool bodies_on_disk_ = false;
  pid_t pid_ = -1;
  uint16_t port_ = 0, content_port_ = 0;
};

// A connection that never signed in, and one signed in as someone else,
// act on the victim's items while the victim's own connection is open.
TEST_P(ServiceAttackTest, AConnectionActsOnlyAsWhatItSignedInAs) {
  Client victim(port_);
  ASSERT_TRUE(victim.SignIn(kVictimEmail, kVictimPassword));
  const Published shown = Create(victim, "shown", L::PUBLIC, "public body", L::SUCCESS);
  const Published hidden = Create(victim, "hidden", L::PRIVATE, "private body", L::SUCCESS);
  const Published pending = Create(victim, "pending", L::PUBLIC, nullptr);
  ASSERT_TRUE(shown.id && hidden.id && pending.id);

  Client stranger(port_);
  Client guest(port_);
  ASSERT_TRUE(guest.SignInAsGuest(kGuestDevice));
  for (Client* attacker : {&stranger, &guest}) {
    L::DeleteContentRequest remove;
    remove.mLockerType.set("Snapshot");
    *remove.mContentIds.pull_back() = shown.id;
    EXPECT_TRUE(attacker->Call(kLocker, LockerComponent::CMD_DELETE_CONTENT, remove).error);
    L::UpdateContentInfoRequest update;
    update.mLockerType.set("Snapshot");
    update.mContentId = hidden.id;
    update.mName.set("hidden");
    update.mPermission = L::PUBLIC;
    EXPECT_TRUE(attacker->Call(kLocker, LockerComponent::CMD_UPDATE_CONTENT_INFO, update).error);
    L::ConfirmationRequest fail;
    fail.mContentInfo.mContentId = pending.id;
    fail.mUploadStatus = L::FAILURE;
    EXPECT_TRUE(attacker->Call(kLocker, LockerComponent::CMD_CONFIRM_UPLOAD, fail).error);
  }
  L::CreateContentInfoRequest create;
  create.mLockerType.set("Snapshot");
  create.mName.set("in your name");
  EXPECT_TRUE(stranger.Call(kLocker, LockerComponent::CMD_CREATE_CONTENT, create).error);
  // Nor does a player publish an official pick, or an item marked as one.
  L::CreateContentInfoRequest pick;
  pick.mLockerType.set("QvPick");
  pick.mName.set("official");
  EXPECT_TRUE(guest.Call(kLocker, LockerComponent::CMD_CREATE_CONTENT, pick).error);
  L::CreateContentInfoRequest marked;
  marked.mLockerType.set("Snapshot");
  marked.mName.set("marked");
  L::Attribute* state = marked.mAttributes.pull_back();
  state->mName.set("moderation_state");
  state->mValue.set("2");
  EXPECT_TRUE(guest.Call(kLocker, LockerComponent::CMD_CREATE_CONTENT, marked).error);

  EXPECT_EQ(Query("SELECT count(*) FROM items WHERE id = " + std::to_string(shown.id)), "1");
  EXPECT_EQ(Query("SELECT permission FROM items WHERE id = " + std::to_string(hidden.id)), "1");
  EXPECT_EQ(Query("SELECT status FROM items WHERE id = " + std::to_string(pending.id)), "1");
  EXPECT_EQ(Query("SELECT count(*) FROM items"), "3");
  EXPECT_EQ(Query("SELECT count(*) FROM items WHERE owner_id != 1001"), "0");
}

// Sign-in tokens are random, kept only as hashes, and refused once expired
// or logged out; passwords are kept only as salted Argon2id hashes.
TEST_P(ServiceAttackTest, TokensAreUnguessableAndEnd) {
  std::string token;
  {
    Client victim(port_);
    ASSERT_TRUE(victim.SignIn(kVictimEmail, kVictimPassword, &token));
  }
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(Query("SELECT count(*) FROM tokens WHERE token_hash = '" + token + "'"), "0");
  const std::string hash = Query("SELECT password_hash FROM accounts WHERE id = 1001");
  EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u) << hash;
  EXPECT_EQ(hash.find(kVictimPassword), std::string::npos);

  auto silent = [&](const std::string& text) {
    Client client(port_);
    A::SilentLoginRequest request;
    request.token.set(text.c_str());
    Answer reply = client.Call(1, 50, request);
    A::FullLoginResponse response;
    return reply.answered && !reply.error && DecodeInto(reply.body, &response) ? response.sessionInfo.userId
                                                                               : 0;
  };
  EXPECT_EQ(silent("token-1001"), 0);
  EXPECT_EQ(silent(std::string(64, '0')), 0);
  // A silent sign-in spends its token for the one it gives: a client
  // looping them leaves no trail of live tokens behind.
  auto renew = [&](const std::string& text) {
    Client client(port_);
    A::SilentLoginRequest request;
    request.token.set(text.c_str());
    Answer reply = client.Call(1, 50, request);
    A::FullLoginResponse response;
    return reply.answered && !reply.error && DecodeInto(reply.body, &response)
               ? std::string(response.authToken.c_str())
               : std::string();
  };
  const std::string live = Query("SELECT count(*) FROM tokens");
  std::string chained = token;
  for (int i = 0; i < 5; ++i) {
    chained = renew(chained);
    ASSERT_EQ(chained.size(), 64u) << i;
  }
  EXPECT_EQ(Query("SELECT count(*) FROM tokens"), live);
  EXPECT_EQ(silent(token), 0);
  // The last of them is good until it expires.
  Execute("UPDATE tokens SET expires = 0");
  EXPECT_EQ(silent(chained), 0);

  // A logout ends the tokens of its connection: the one it signed in with
  // and the one it was given; another connection's stays good.
  std::string given, renewed, elsewhere;
  {
    Client client(port_);
    ASSERT_TRUE(client.SignIn(kVictimEmail, kVictimPassword, &given));
    Client other(port_);
    ASSERT_TRUE(other.SignIn(kVictimEmail, kVictimPassword, &elsewhere));
  }
  {
    Client client(port_);
    A::SilentLoginRequest request;
    request.token.set(given.c_str());
    const Answer reply = client.Call(1, 50, request);
    A::FullLoginResponse response;
    ASSERT_TRUE(reply.answered && !reply.error && DecodeInto(reply.body, &response));
    renewed = response.authToken.c_str();
    ASSERT_TRUE(client.Call(1, 70, "").answered);
  }
  EXPECT_EQ(silent(given), 0);
  EXPECT_EQ(silent(renewed), 0);
  EXPECT_EQ(silent(elsewhere), 1001);
}

// Empty sign-ins, a persona without credentials, undecodable and weak
// account requests, device guessing and account floods.
TEST_P(ServiceAttackTest, WeakSignInsAndAccountRequestsAreRefused) {
  {
    Client client(port_);
    A::LoginRequest empty;
    EXPECT_TRUE(client.Call(1, 40, empty).error);
    A::LoginPersonaRequest persona;
    persona.personaName.set("Guest");
    EXPECT_TRUE(client.Call(1, 110, persona).error);
    L::ListContentRequest list;
    list.mLockerType.set("Snapshot");
    list.mOwnerId = 1002;
    EXPECT_TRUE(client.Call(kLocker, LockerComponent::CMD_LIST_CONTENT, list).error);
  }
  const std::string accounts = Query("SELECT count(*) FROM accounts");
  {
    Client client(port_);
    EXPECT_TRUE(client.Call(1, 10, std::string()).error);
    const char garbage[] = "\xff\xfe garbage \x01\x02\x03";
    EXPECT_TRUE(client.Call(1, 10, std::string(garbage, sizeof(garbage) - 1)).error);
    A::CreateAccountParameters weak;
    weak.email.set("weak@zanvil.test");
    weak.password.set("1234");
    weak.personaName.set("Weak");
    EXPECT_TRUE(client.Call(1, 10, weak).error);
    A::CreateAccountParameters taken;
    taken.email.set(kVictimEmail);
    taken.password.set("another good password");
    taken.personaName.set("Taken");
    EXPECT_TRUE(client.Call(1, 10, taken).error);
  }
  EXPECT_EQ(Query("SELECT count(*) FROM accounts"), accounts);
  {
    // One account a connection: the second is refused.
    Client client(port_);
    for (const char* name : {"first", "second"}) {
      A::CreateAccountParameters fine;
      fine.email.set((std::string(name) + "@zanvil.test").c_str());
      fine.password.set("a good long password");
      fine.personaName.set(name);
      EXPECT_EQ(client.Call(1, 10, fine).error, std::string(name) == "second");
    }
  }
  EXPECT_EQ(Query("SELECT count(*) FROM accounts WHERE email LIKE '%@zanvil.test' AND id != 1001"), "1");
  EXPECT_EQ(Query("SELECT count(*) FROM accounts WHERE email = 'first@zanvil.test' AND password_hash LIKE "
                  "'$argon2id$%'"),
            "1");
  {
    // Guessing devices: after a few misses the connection is dropped.
    Client client(port_);
    int answered = 0;
    for (uint64_t device = 100; device < 120; ++device) {
      A::DeviceLoginGuestRequest request;
      request.deviceId = device;
      Answer reply = client.Call(1, 300, request);
      if (!reply.answered) break;
      EXPECT_TRUE(reply.error);
      ++answered;
    }
    EXPECT_LT(answered, 20);
  }
}

// One e-mail address is one account in any letter case (older accounts
// that differ only so are reported, not merged), and both stores take
// names alike: text that is not UTF-8 is refused by each with the same
// error before it is stored (PostgreSQL would refuse it, SQLite keep it).
TEST_P(ServiceAttackTest, AddressesAndNamesAreTakenAlikeByBothStores) {
  auto create = [this](const char* from, const std::string& email, const std::string& persona) {
    Client client(port_, 10000, from);
    A::CreateAccountParameters account;
    account.email.set(email.c_str());
    account.password.set("another good password");
    account.personaName.set(persona.c_str());
    const Answer made = client.Call(1, 10, account);
    return made.answered ? made.error_field : uint16_t{0xFFFF};
  };
  EXPECT_EQ(create("127.0.0.2", "Victim@ZANVIL.test", "Twin"), A::AUTH_ERR_EXISTS >> 16);
  // The folded address's key holds against an account not yet seen
  // (another process's, still being made).
  Execute("INSERT INTO email_claims (folded, account_id) VALUES ('claimed@zanvil.test', 0)");
  EXPECT_EQ(create("127.0.0.7", "Claimed@Zanvil.test", "Claimer"), A::AUTH_ERR_EXISTS >> 16);
  EXPECT_EQ(create("127.0.0.3", "caf\xc3\xa9@zanvil.test", "Cafe"), A::AUTH_ERR_INVALID_EMAIL >> 16);
  EXPECT_EQ(create("127.0.0.4", "broken@zanvil.test", "Broken \xc3"), A::AUTH_ERR_FIELD_INVALID_CHARS >> 16);
  EXPECT_EQ(create("127.0.0.5", "latin@zanvil.test", "Ren\xe9"), A::AUTH_ERR_FIELD_INVALID_CHARS >> 16);
  EXPECT_EQ(create("127.0.0.6", "fine@zanvil.test", "Ren\xc3\xa9"), 0);
  EXPECT_EQ(Query("SELECT count(*) FROM accounts WHERE lower(email) = 'victim@zanvil.test'"), "1");
  EXPECT_EQ(
      Query("SELECT count(*) FROM accounts WHERE email != 'fine@zanvil.test' AND id NOT IN (1001, 1002)"),
      "0");
  EXPECT_EQ(Query("SELECT name FROM personas WHERE name LIKE 'Ren%'"), "Ren\xc3\xa9");

  Client owner(port_);
  ASSERT_TRUE(owner.SignIn("VICTIM@zanvil.Test", kVictimPassword));
  auto named = [&](const std::string& name) {
    L::CreateContentInfoRequest request;
    request.mLockerType.set("Snapshot");
    request.mName.set(name.c_str());
    request.mPermission = L::PUBLIC;
    const Answer created = owner.Call(kLocker, LockerComponent::CMD_CREATE_CONTENT, request);
    return created.answered ? created.error_field : uint16_t{0xFFFF};
  };
  EXPECT_EQ(named("Rampe \xc3\xa9lev\xc3\xa9"
                  "e"),
            0);
  EXPECT_EQ(named("Rampe \xe9lev\xe9"
                  "e"),
            24);
  EXPECT_EQ(named("\xed\xa0\x80 surrogate"), 24);
  EXPECT_EQ(Query("SELECT count(*) FROM items"), "1");
  EXPECT_EQ(Query("SELECT name FROM items"),
            "Rampe \xc3\xa9lev\xc3\xa9"
            "e");

  // Accounts from before addresses were compared in any letter case, whose
  // addresses differ only so, are named by the service as it starts and
  // kept apart: each signs in by its own spelling, neither by a third.
  Execute(
      "INSERT INTO accounts (id, email, password_hash, created) SELECT 2001, 'Victim@Zanvil.Test', "
      "password_hash, 0"
      " FROM accounts WHERE id = 1001;"
      "INSERT INTO personas (account_id, position, name) VALUES (2001, 0, 'Twin');");
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  ASSERT_NO_FATAL_FAILURE(StartService());
  // The service made its certificates anew.
  const std::string ca = ReadFile(dir_ + "/ca.der");
  ProtoSSLClearAuthorities();
  ASSERT_EQ(
      ProtoSSLAddAuthority(reinterpret_cast<const uint8_t*>(ca.data()), static_cast<int32_t>(ca.size())), 0);
  EXPECT_NE(ReadFile(dir_ + "/service.log").find("kept apart: victim@zanvil.test: 1001 2001"),
            std::string::npos)
      << ReadFile(dir_ + "/service.log");
  auto user = [this](const char* email) {
    Client client(port_);
    A::LoginRequest login;
    login.email.set(email);
    login.password.set(kVictimPassword);
    const Answer reply = client.Call(1, 40, login);
    A::LoginResponse response;
    return reply.answered && !reply.error && DecodeInto(reply.body, &response) ? response.userId : int64_t{0};
  };
  EXPECT_EQ(user(kVictimEmail), 1001);
  EXPECT_EQ(user("Victim@Zanvil.Test"), 2001);
  EXPECT_EQ(user("VICTIM@ZANVIL.TEST"), 0);
  EXPECT_EQ(Query("SELECT count(*) FROM accounts WHERE lower(email) = 'victim@zanvil.test'"), "2");
}

// An item's upload address does not download it nor its download address
// upload to it; once a public item goes private, a download address handed
// out before opens it no more, and the owner is handed a new one.
TEST_P(ServiceAttackTest, KeysAreApartAndChangeWhenAnItemGoesPrivate) {
  Client owner(port_);
  ASSERT_TRUE(owner.SignIn(kVictimEmail, kVictimPassword));
  const Published item = Create(owner, "shared", L::PUBLIC, nullptr);
  ASSERT_NE(item.id, 0);
  auto key = [](const std::string& url) { return url.substr(url.find("key=") + 4); };
  ASSERT_NE(item.upload.find("key="), std::string::npos);
  ASSERT_NE(item.download.find("key="), std::string::npos);
  EXPECT_NE(key(item.upload), key(item.download));
  EXPECT_EQ(Http(content_port_, "PUT", PathOf(item.download), "body"), 404);
  EXPECT_EQ(Http(content_port_, "GET", PathOf(item.upload)), 404);
  ASSERT_EQ(Http(content_port_, "PUT", PathOf(item.upload), "body"), 201);
  L::ConfirmationRequest confirmation;
  confirmation.mContentInfo.mContentId = item.id;
  ASSERT_FALSE(owner.Call(kLocker, LockerComponent::CMD_CONFIRM_UPLOAD, confirmation).error);
  EXPECT_EQ(Http(content_port_, "GET", PathOf(item.download)), 200);

  // Each narrowing of the audience (public to friends-only, friends-only to
  // private) changes the key: an address handed to friends stops working
  // once the item is the owner's alone.
  auto narrow = [&](L::Permission permission) {
    L::UpdateContentInfoRequest update;
    update.mLockerType.set("Snapshot");
    update.mContentId = item.id;
    update.mName.set("shared");
    update.mPermission = permission;
    EXPECT_FALSE(owner.Call(kLocker, LockerComponent::CMD_UPDATE_CONTENT_INFO, update).error);
    L::GetContentInfoRequest ask;
    ask.mLockerType.set("Snapshot");
    ask.mContentId = item.id;
    const Answer info = owner.Call(kLocker, LockerComponent::CMD_GET_CONTENT_INFO, ask);
    L::GetContentInfoResponse now;
    EXPECT_TRUE(info.answered && !info.error && DecodeInto(info.body, &now));
    return std::string(now.mContentInfo.mDownloadUrl.c_str());
  };
  const std::string friends = narrow(L::FRIENDS_ONLY);
  EXPECT_EQ(Http(content_port_, "GET", PathOf(item.download)), 404);
  EXPECT_NE(key(friends), key(item.download));
  const std::string fresh = narrow(L::PRIVATE);
  EXPECT_EQ(Http(content_port_, "GET", PathOf(friends)), 404);
  EXPECT_NE(key(fresh), key(friends));
  std::string body;
  EXPECT_EQ(Http(content_port_, "GET", PathOf(fresh), "", &body), 200);
  EXPECT_EQ(body, "body");
}

// The content endpoint: others' private, pending and failed bodies, and
// writes over the victim's pending upload.
TEST_P(ServiceAttackTest, TheContentEndpointAsksForTheItemsKey) {
  Client victim(port_);
  ASSERT_TRUE(victim.SignIn(kVictimEmail, kVictimPassword));
  const Published shown = Create(victim, "shown", L::PUBLIC, "public body", L::SUCCESS);
  const Published hidden = Create(victim, "hidden", L::PRIVATE, "private body", L::SUCCESS);
  const Published failed = Create(victim, "failed", L::PUBLIC, "failed body", L::FAILURE);
  const Published pending = Create(victim, "pending", L::PUBLIC, nullptr);
  ASSERT_TRUE(shown.id && hidden.id && failed.id && pending.id);
  auto bare = [](const Published& item) { return "/content/" + std::to_string(item.id) + "/data"; };

  std::string body;
  EXPECT_EQ(Http(content_port_, "GET", bare(shown), "", &body), 200);
  EXPECT_EQ(body, "public body");
  for (const Published* item : {&hidden, &failed, &pending}) {
    EXPECT_EQ(Http(content_port_, "GET", bare(*item)), 404) << item->id;
    EXPECT_EQ(Http(content_port_, "GET", bare(*item) + "?key=" + std::string(32, 'a')), 404) << item->id;
  }
  EXPECT_EQ(Http(content_port_, "PUT", bare(pending), "planted"), 404);
  EXPECT_EQ(Http(content_port_, "PUT", bare(pending) + "?key=00", "planted"), 404);
  EXPECT_EQ(Query("SELECT count(*) FROM parts WHERE item_id = " + std::to_string(pending.id) +
                  " AND body IS NOT NULL"),
            "0");

  // The owner's own addresses work.
  EXPECT_EQ(Http(content_port_, "GET", PathOf(hidden.download), "", &body), 200);
  EXPECT_EQ(body, "private body");
  EXPECT_EQ(Http(content_port_, "PUT", PathOf(pending.upload), "the victim's"), 201);
  EXPECT_EQ(Query("SELECT body FROM parts WHERE item_id = " + std::to_string(pending.id)), "the victim's");
}

// Private items stay out of others' lists and look-ups; deleting an item
// deletes its ratings and favourites; petitions keep to their field's size.
TEST_P(ServiceAttackTest, PrivateItemsStayHiddenAndDeletedItemsLeaveNothing) {
  Client victim(port_);
  ASSERT_TRUE(victim.SignIn(kVictimEmail, kVictimPassword));
  const Published shown = Create(victim, "shown", L::PUBLIC, "public body", L::SUCCESS);
  const Published hidden = Create(victim, "hidden", L::PRIVATE, "private body", L::SUCCESS);
  ASSERT_TRUE(shown.id && hidden.id);

  Client guest(port_);
  ASSERT_TRUE(guest.SignInAsGuest(kGuestDevice));
  L::ListContentRequest list;
  list.mLockerType.set("Snapshot");
  list.mOwnerId = 1001;
  Answer listed = guest.Call(kLocker, LockerComponent::CMD_LIST_CONTENT, list);
  L::ListContentResponse items;
  ASSERT_TRUE(listed.answered && !listed.error && DecodeInto(listed.body, &items));
  ASSERT_EQ(items.mContentInfo.size(), 1u);
  EXPECT_EQ(items.mContentInfo.at(0)->mContentId, shown.id);
  EXPECT_TRUE(std::string(items.mContentInfo.at(0)->mDownloadUrl.c_str()).find("key=") == std::string::npos);
  L::GetContentInfoRequest info;
  info.mLockerType.set("Snapshot");
  info.mContentId = hidden.id;
  EXPECT_TRUE(guest.Call(kLocker, LockerComponent::CMD_GET_CONTENT_INFO, info).error);
  L::UpdateRatingRequest rateHidden;
  rateHidden.mLockerType.set("Snapshot");
  rateHidden.mContentId = hidden.id;
  rateHidden.mRating = 1;
  EXPECT_TRUE(guest.Call(kLocker, LockerComponent::CMD_UPDATE_RATING, rateHidden).error);

  L::UpdateRatingRequest rate;
  rate.mLockerType.set("Snapshot");
  rate.mContentId = shown.id;
  rate.mRating = 2;
  EXPECT_FALSE(guest.Call(kLocker, LockerComponent::CMD_UPDATE_RATING, rate).error);
  L::ContentReferenceRequest bookmark;
  bookmark.mLockerType.set("Snapshot");
  bookmark.mContentId = shown.id;
  EXPECT_FALSE(guest.Call(kLocker, LockerComponent::CMD_BOOKMARK_CONTENT_REFERENCE, bookmark).error);

  Vexil::MoxContentController::FilePetitionRequest petition;
  petition.mTarget.id = static_cast<uint64_t>(shown.id);
  petition.mTarget.type.component = kLocker;
  petition.mTarget.type.type = 1;
  *petition.mOwnerIds.pull_back() = 1001;
  petition.mReason.set(std::string(60000, 'x').c_str());
  const std::string flood = EncodeBody(petition);
  ASSERT_GT(flood.size(), 60000u);
  Answer filed = guest.Call(Vexil::MoxContentControllerComponent::COMPONENT_ID,
                            Vexil::MoxContentControllerComponent::CMD_FILE_PETITION, flood);
  EXPECT_TRUE(filed.answered && filed.error)
      << filed.answered << " " << filed.error_field << " " << filed.body.size();
  EXPECT_EQ(Query("SELECT count(*) FROM petitions"), "0");
  EXPECT_EQ(Query("SELECT count(*) FROM ratings WHERE item_id = " + std::to_string(shown.id)), "1");

  L::DeleteContentRequest remove;
  remove.mLockerType.set("Snapshot");
  *remove.mContentIds.pull_back() = shown.id;
  EXPECT_FALSE(victim.Call(kLocker, LockerComponent::CMD_DELETE_CONTENT, remove).error);
  EXPECT_EQ(Query("SELECT count(*) FROM items WHERE id = " + std::to_string(shown.id)), "0");
  EXPECT_EQ(Query("SELECT count(*) FROM ratings WHERE item_id = " + std::to_string(shown.id)), "0");
  EXPECT_EQ(Query("SELECT count(*) FROM favourites WHERE item_id = " + std::to_string(shown.id)), "0");
}

// A TCP connection to the port from a loopback address, with no SSL on it.
int RawConnection(uint16_t port, const char* from) {
  const int conn = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in local{}, address{};
  local.sin_family = address.sin_family = AF_INET;
  inet_pton(AF_INET, from, &local.sin_addr);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  EXPECT_EQ(bind(conn, reinterpret_cast<sockaddr*>(&local), sizeof(local)), 0);
  EXPECT_EQ(connect(conn, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  return conn;
}

// A client that signed in and then says nothing, a connection that never
// finishes its handshake and an HTTP client that sends half a header do
// not keep other players out.
TEST_P(ServiceAttackTest, ASlowClientHoldsUpNobodyElse) {
  Client idle(port_);
  ASSERT_TRUE(idle.SignIn(kVictimEmail, kVictimPassword));
  auto hold = [](uint16_t port, const char* bytes) {
    const int conn = RawConnection(port, "127.0.0.1");
    send(conn, bytes, std::strlen(bytes), MSG_NOSIGNAL);
    return conn;
  };
  const int no_handshake = hold(port_, "\x16\x03");
  const int half_header = hold(content_port_, "GET /content/1/da");

  Client other(port_);
  ASSERT_TRUE(other.up());
  ASSERT_TRUE(other.SignInAsGuest(kGuestDevice));
  const Published item = Create(other, "while others wait", L::PUBLIC, "body", L::SUCCESS);
  ASSERT_NE(item.id, 0);
  std::string body;
  EXPECT_EQ(Http(content_port_, "GET", "/content/" + std::to_string(item.id) + "/data", "", &body), 200);
  EXPECT_EQ(body, "body");
  EXPECT_EQ(Query("SELECT status || '|' || owner_id FROM items WHERE id = " + std::to_string(item.id)),
            "0|1002");
  close(no_handshake);
  close(half_header);
}

// Floods: bytes and items beyond an account's quota, uploads never
// confirmed, and more ratings and petitions in a day than allowed.
TEST_P(ServiceAttackTest, QuotasHoldAgainstFloods) {
  Client victim(port_);
  ASSERT_TRUE(victim.SignIn(kVictimEmail, kVictimPassword));
  const Published big = Create(victim, "big", L::PUBLIC, nullptr);
  EXPECT_EQ(Http(content_port_, "PUT", PathOf(big.upload), std::string(60000, 'a')), 201);
  const Published over = Create(victim, "over", L::PUBLIC, nullptr);
  EXPECT_EQ(Http(content_port_, "PUT", PathOf(over.upload), std::string(60000, 'b')), 413);
  EXPECT_EQ(Query("SELECT count(*) FROM parts WHERE item_id = " + std::to_string(over.id) +
                  " AND body IS NOT NULL"),
            "0");
  L::ConfirmationRequest confirm;
  confirm.mContentInfo.mContentId = big.id;
  ASSERT_FALSE(victim.Call(kLocker, LockerComponent::CMD_CONFIRM_UPLOAD, confirm).error);
  const Published second = Create(victim, "second", L::PUBLIC, "2", L::SUCCESS);
  const Published third = Create(victim, "third", L::PUBLIC, "3", L::SUCCESS);

  Client guest(port_);
  ASSERT_TRUE(guest.SignInAsGuest(kGuestDevice));
  for (int32_t id : {big.id, second.id, third.id, big.id}) {
    L::UpdateRatingRequest rate;
    rate.mLockerType.set("Snapshot");
    rate.mContentId = id;
    rate.mRating = 1;
    guest.Call(kLocker, LockerComponent::CMD_UPDATE_RATING, rate);
  }
  EXPECT_EQ(Query("SELECT count(*) FROM ratings WHERE user_id = 1002"), "3");
  EXPECT_EQ(
      Query("SELECT count(*) FROM ratings WHERE item_id = " + std::to_string(big.id) + " AND stars = 1"),
      "1");
  for (int i = 0; i < 4; ++i) {
    Vexil::MoxContentController::FilePetitionRequest petition;
    petition.mTarget.id = static_cast<uint64_t>(second.id);
    petition.mTarget.type.component = kLocker;
    petition.mTarget.type.type = 1;
    *petition.mOwnerIds.pull_back() = 1001;
    petition.mReason.set("Spam");
    guest.Call(Vexil::MoxContentControllerComponent::COMPONENT_ID,
               Vexil::MoxContentControllerComponent::CMD_FILE_PETITION, petition);
  }
  EXPECT_EQ(Query("SELECT count(*) FROM petitions WHERE user_id = 1002"), "2");

  // The upload left pending grows old; the next creation sweeps it away.
  Execute("UPDATE items SET created = created - 7200 WHERE id = " + std::to_string(over.id));
  const Published fourth = Create(victim, "fourth", L::PUBLIC, nullptr);
  ASSERT_NE(fourth.id, 0);
  EXPECT_EQ(Query("SELECT count(*) FROM items WHERE id = " + std::to_string(over.id)), "0");
  EXPECT_EQ(Query("SELECT count(*) FROM parts WHERE item_id = " + std::to_string(over.id)), "0");
  int created = 0;
  for (int i = 0; i < 10 && Create(victim, "more", L::PUBLIC, nullptr).id != 0; ++i) ++created;
  EXPECT_EQ(created, 2);
  EXPECT_EQ(Query("SELECT count(*) FROM items WHERE owner_id = 1001"), "6");
}

// One address opening connection after connection gets its share and no
// more; a connection it closes makes room again.
TEST_P(ServiceAttackTest, OneAddressGetsOnlyItsShareOfConnections) {
  std::vector<std::unique_ptr<Client>> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(std::make_unique<Client>(port_));
    ASSERT_TRUE(held.back()->up()) << i;
  }
  // One more is told at once that the service is busy, with the seconds to
  // stay away, and let go.
  Client fifth(port_);
  ASSERT_TRUE(fifth.up());
  EXPECT_EQ(service_client::RetryAfter(fifth.Call(9, 7, "")), 60);
  EXPECT_FALSE(fifth.Call(9, 2, "").answered);
  held.pop_back();
  EXPECT_TRUE(GuestSignsInSoon());
}

// A client that has proved nothing yet gets the service to keep little of
// what it sends: a handshake message announcing 16 MiB is refused at its
// header (the service held it all before looking at its type), and so is a
// request of 100 KiB before a sign-in, which a signed-in player may send.
TEST_P(ServiceAttackTest, AClientNotSignedInIsHeldToShortMessages) {
  const int raw = RawConnection(port_, "127.0.0.2");
  const char hello[] = {0x16, 3, 0, 0, 4, 1, '\xFF', '\xFF', '\xFF'};
  ASSERT_EQ(send(raw, hello, sizeof(hello), MSG_NOSIGNAL), static_cast<ssize_t>(sizeof(hello)));
  std::string record = {0x16, 3, 0, 0x40, 0};
  record.resize(5 + 0x4000, '\x01');
  bool cut = false;
  for (int sent = 0; sent < 1024 && !cut; ++sent)
    cut = send(raw, record.data(), record.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(record.size());
  EXPECT_TRUE(cut) << "the service took a 16 MiB ClientHello";
  close(raw);

  const std::string long_body(100 << 10, 'x');
  Client stranger(port_);
  ASSERT_TRUE(stranger.up());
  EXPECT_FALSE(stranger.Call(9, 2, long_body).answered);
  Client player(port_);
  ASSERT_TRUE(player.SignInAsGuest(kGuestDevice));
  EXPECT_TRUE(player.Call(9, 2, long_body).answered);
}

// Newcomers over their share are told the service is busy by a few
// answerers; clients that connect and stall, one from each of eight
// places, take none of them for long: a newcomer takes the place of the one
// told the longest, or of the one from its own place.
class ServiceStalledBusyTest : public ServiceAttackTest {
 protected:
  void SetUp() override {
    config_ = "per-address = 1\n";
    ServiceAttackTest::SetUp();
  }
};

TEST_P(ServiceStalledBusyTest, StallingNewcomersHoldNoBusyAnswer) {
  std::vector<std::unique_ptr<Client>> held;
  std::vector<int> stalled;
  for (int i = 0; i < 9; ++i) {
    const std::string from = "127.0.0." + std::to_string(2 + i);
    held.push_back(std::make_unique<Client>(port_, 10000, from.c_str()));
    ASSERT_TRUE(held.back()->up()) << from;
    if (i < 8) stalled.push_back(RawConnection(port_, from.c_str()));
  }
  for (const char* from : {"127.0.0.10", "127.0.0.3"}) {
    Client newcomer(port_, 10000, from);
    ASSERT_TRUE(newcomer.up()) << from;
    EXPECT_EQ(service_client::RetryAfter(newcomer.Call(9, 7, "")), 60) << from;
  }
  for (int conn : stalled) close(conn);
}

// A crowd of connections that only ping, 16 from each of four addresses,
// takes every slot; a newcomer from a fifth address is let in at once (one
// of the crowd's connections not signed in gives way) and signs in.
class ServiceCrowdTest : public ServiceAttackTest {
 protected:
  void SetUp() override {
    config_ = "max-connections = 64\nper-address = 16\n";
    ServiceAttackTest::SetUp();
  }

  // 64 connections that only ping, the i-th from place(i), take every slot.
  // A newcomer's handshake and first answer then come within the 2 s a
  // player can be asked to wait (the service kept the crowd for two minutes
  // a ping before), it signs in, and exactly one of the crowd has given way.
  std::vector<std::unique_ptr<Client>> NewcomerPastACrowd(std::string (*place)(int), const char* newcomer_from) {
    std::vector<std::unique_ptr<Client>> crowd;
    for (int i = 0; i < 64; ++i) {
      crowd.push_back(std::make_unique<Client>(port_, 10000, place(i).c_str()));
      if (!crowd.back()->up() || !crowd.back()->Call(9, 2, "").answered) {
        ADD_FAILURE() << "crowd member " << i << " was not let in";
        return {};
      }
    }
    const auto came = std::chrono::steady_clock::now();
    Client newcomer(port_, 5000, newcomer_from);
    EXPECT_TRUE(newcomer.up());
    const Answer first = newcomer.Call(9, 7, "");
    EXPECT_LT(std::chrono::steady_clock::now() - came, std::chrono::seconds(2));
    EXPECT_TRUE(first.answered && !first.error);
    EXPECT_TRUE(newcomer.SignInAsGuest(kGuestDevice));
    int displaced = 0;
    for (auto& member : crowd) displaced += !member->Call(9, 2, "").answered;
    EXPECT_EQ(displaced, 1);
    return crowd;
  }
};

TEST_P(ServiceCrowdTest, IdleConnectionsFromFourAddressesLockNobodyOut) {
  NewcomerPastACrowd([](int i) { return "127.0.0." + std::to_string(2 + i / 16); }, nullptr);
}

// The same crowd spread one connection to a prefix, over 64 of them, holds
// no more than any newcomer's: its oldest connection not signed in gives
// way all the same.
TEST_P(ServiceCrowdTest, OneIdleConnectionFromEachOf64PlacesLocksNobodyOut) {
  auto crowd = NewcomerPastACrowd([](int i) { return "127.0.1." + std::to_string(2 + i); }, "127.0.2.1");
  ASSERT_FALSE(crowd.empty());
  EXPECT_FALSE(crowd.front()->Call(9, 2, "").answered) << "the oldest of the crowd gave way";
}

// A service whose every slot is held by players of one address tells a
// newcomer at once that it is busy, in the redirector's own error with a
// line to show; a slot given back is the next newcomer's.
class ServiceFullTest : public ServiceAttackTest {
 protected:
  void SetUp() override {
    config_ = "max-connections = 3\n";
    ServiceAttackTest::SetUp();
  }
};

TEST_P(ServiceFullTest, AFullServiceSaysItIsBusy) {
  std::vector<std::unique_ptr<Client>> players;
  for (int i = 0; i < 3; ++i) {
    players.push_back(std::make_unique<Client>(port_));
    ASSERT_TRUE(players.back()->SignIn(kVictimEmail, kVictimPassword)) << i;
  }
  Client late(port_);
  ASSERT_TRUE(late.up());
  Vexil::Redirector::ServerInstanceRequest ask;
  ask.mServiceName.set("zanvil");
  const Answer busy = late.Call(Vexil::RedirectorComponent::COMPONENT_ID, 1, ask);
  ASSERT_TRUE(busy.answered);
  EXPECT_TRUE(busy.error);
  EXPECT_EQ(busy.error_field, Vexil::Redirector::REDIRECTOR_NO_SERVER_CAPACITY >> 16);
  Vexil::Redirector::ServerInstanceError told;
  ASSERT_TRUE(DecodeInto(busy.body, &told));
  ASSERT_EQ(told.mMessages.size(), 1u);
  EXPECT_NE(std::string(told.mMessages.at(0).c_str()).find("busy"), std::string::npos);
  for (auto& player : players) EXPECT_TRUE(player->Call(1, 100, "").answered);

  players.pop_back();
  EXPECT_TRUE(GuestSignsInSoon());
}

// One account signed in over and over holds only its share of sessions,
// and players signed in from one address hold the slots only until a
// newcomer from elsewhere comes: the one idle the longest gives way. A
// newcomer from the address holding the most is told the service is busy.
class ServiceSessionShareTest : public ServiceAttackTest {
 protected:
  void SetUp() override {
    config_ = "max-connections = 4\nsessions-per-account = 2\n";
    ServiceAttackTest::SetUp();
  }
};

TEST_P(ServiceSessionShareTest, SignedInSessionsHoldOnlyTheirShare) {
  std::vector<std::unique_ptr<Client>> held;
  for (int i = 0; i < 3; ++i) held.push_back(std::make_unique<Client>(port_, 10000, "127.0.0.2"));
  ASSERT_TRUE(held[0]->SignInAsGuest(kGuestDevice));
  ASSERT_TRUE(held[1]->SignInAsGuest(kGuestDevice));
  A::DeviceLoginGuestRequest guest;
  guest.deviceId = kGuestDevice;
  const Answer third = held[2]->Call(1, 300, guest);
  EXPECT_TRUE(third.answered && third.error);
  EXPECT_EQ(third.error_field, Vexil::ERR_DUPLICATE_LOGIN >> 16);
  ASSERT_TRUE(held[2]->SignIn(kVictimEmail, kVictimPassword));
  Client elsewhere(port_, 10000, "127.0.0.3");
  ASSERT_TRUE(elsewhere.SignIn(kVictimEmail, kVictimPassword));
  // Full, and the newcomer's own address holds the most.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (int i = 1; i < 3; ++i) ASSERT_TRUE(held[i]->Call(1, 100, "").answered);
  Client same(port_, 10000, "127.0.0.2");
  ASSERT_TRUE(same.up());
  EXPECT_EQ(service_client::RetryAfter(same.Call(9, 7, "")), 60);
  Client newcomer(port_, 10000, "127.0.0.4");
  ASSERT_TRUE(newcomer.up());
  const Answer first = newcomer.Call(9, 7, "");
  EXPECT_TRUE(first.answered && !first.error);
  EXPECT_FALSE(held[0]->Call(9, 2, "").answered);
  EXPECT_TRUE(held[1]->Call(1, 100, "").answered);
  EXPECT_TRUE(held[2]->Call(1, 100, "").answered);
  EXPECT_TRUE(elsewhere.Call(1, 100, "").answered);
}

// A crowd signing in at once behind one hashing worker that lets nobody
// queue behind a hash: those that find it free are answered, the rest are told at once to come back after
// a number of seconds (never left to time out, never counted as a failed
// sign-in), and a client that comes back when told signs in.
class ServiceSignInCrowdTest : public ServiceAttackTest {
 protected:
  void SetUp() override {
    config_ = "hash-workers = 1\nsignin-queue-seconds = 0\nper-address = 16\n";
    ServiceAttackTest::SetUp();
  }
};

TEST_P(ServiceSignInCrowdTest, ACrowdIsToldWhenToComeBack) {
  // Players at addresses they signed in from before.
  for (const char* from : {"127.0.0.2", "127.0.0.3"})
    ASSERT_TRUE(Client(port_, 10000, from).SignIn(kVictimEmail, kVictimPassword));
  constexpr int kCrowd = 24;
  std::vector<std::unique_ptr<Client>> crowd;
  for (int i = 0; i < kCrowd; ++i) {
    const std::string from = "127.0.0." + std::to_string(2 + i / 12);
    crowd.push_back(std::make_unique<Client>(port_, 20000, from.c_str()));
    ASSERT_TRUE(crowd.back()->up()) << i;
  }
  std::vector<int> retry(kCrowd, -1);
  std::vector<char> signed_in(kCrowd, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kCrowd; ++i)
    threads.emplace_back(
        [&, i] { signed_in[i] = crowd[i]->SignIn(kVictimEmail, kVictimPassword, nullptr, &retry[i]); });
  for (std::thread& thread : threads) thread.join();
  int told = 0, served = 0;
  for (int i = 0; i < kCrowd; ++i) {
    served += signed_in[i];
    if (signed_in[i]) continue;
    // Every other one was answered, with a wait it can keep to.
    EXPECT_GE(retry[i], 1) << i;
    EXPECT_LE(retry[i], 60) << i;
    told += retry[i] >= 1;
  }
  EXPECT_GE(served, 1);
  EXPECT_GE(told, 1);
  EXPECT_EQ(served + told, kCrowd);
  // The one told to wait longest comes back then, on the same connection.
  const int latest = static_cast<int>(std::max_element(retry.begin(), retry.end()) - retry.begin());
  ASSERT_FALSE(signed_in[latest]);
  std::this_thread::sleep_for(std::chrono::seconds(retry[latest]));
  EXPECT_TRUE(crowd[latest]->SignIn(kVictimEmail, kVictimPassword));
  // Being told to wait is no guess at the password: nothing was counted.
  EXPECT_EQ(Query("SELECT count(*) FROM password_attempts"), "0");
  EXPECT_NE(ReadFile(dir_ + "/service.log").find("sign-ins told to come back"), std::string::npos);
}

// A crowd signing in at once behind one hashing worker, each queued for
// its password check well past the sign-in deadline counted from its
// connection: the service's own wait is not the client's, and every one
// signs in.
class ServiceSlowSignInTest : public ServiceAttackTest {
 protected:
  void SetUp() override {
    config_ =
        "hash-workers = 1\nsignin-seconds = 1\nsignin-queue-seconds = 120\nsessions-per-account = 100\n";
    ServiceAttackTest::SetUp();
  }
};

TEST_P(ServiceSlowSignInTest, ASignInQueuedForItsCheckIsNotCut) {
  constexpr int kCrowd = 16;
  const char* kFrom[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
  for (const char* from : kFrom)
    ASSERT_TRUE(Client(port_, 10000, from).SignIn(kVictimEmail, kVictimPassword));
  std::atomic<int> signed_in{0};
  std::vector<std::thread> crowd;
  for (int i = 0; i < kCrowd; ++i)
    crowd.emplace_back([&, i] {
      Client client(port_, 120000, kFrom[i % 4]);
      signed_in += client.SignIn(kVictimEmail, kVictimPassword) && client.Call(1, 100, "").answered;
    });
  for (std::thread& thread : crowd) thread.join();
  EXPECT_EQ(signed_in.load(), kCrowd) << ReadFile(dir_ + "/service.log");
}

// Pings alone keep neither a connection that never signs in nor a
// signed-in session, nor do the other requests a game sends by itself or
// that nothing answers for (metrics, a command the service has not): both
// are dropped on the operator's bounds, while a player who acts stays.
class ServiceDeadlineTest : public ServiceAttackTest {
 protected:
  void SetUp() override {
    config_ = "signin-seconds = 3\nsession-idle-seconds = 3\n";
    ServiceAttackTest::SetUp();
  }
};

TEST_P(ServiceDeadlineTest, PingsAloneHoldNoSlot) {
  Client lurker(port_);
  ASSERT_TRUE(lurker.up());
  Client pinger(port_);
  ASSERT_TRUE(pinger.SignInAsGuest(kGuestDevice));
  Client player(port_);
  ASSERT_TRUE(player.SignIn(kVictimEmail, kVictimPassword));
  bool lurker_gone = false, pinger_gone = false;
  for (int i = 0; i < 300 && !(lurker_gone && pinger_gone); ++i) {
    if (!lurker_gone) lurker_gone = !lurker.Call(9, 2, "").answered;
    // A ping, the game's metrics, and a command the service has not.
    static const uint16_t kKept[3][2] = {{9, 2}, {9, 22}, {77, 2}};
    if (!pinger_gone) pinger_gone = !pinger.Call(kKept[i % 3][0], kKept[i % 3][1], "").answered;
    ASSERT_TRUE(player.Call(1, 100, "").answered) << i;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(lurker_gone);
  EXPECT_TRUE(pinger_gone);
  EXPECT_TRUE(player.Call(1, 100, "").answered);
}

// Guessing a password over connection after connection: each connection
// is dropped after a few misses, and once the address has missed often the
// right password is refused too; the owner's sign-in token, from that same
// address (one the owner shares with the guesser), still signs in.
TEST_P(ServiceAttackTest, GuessingPasswordsFromOneAddressIsCutShort) {
  std::string token;
  {
    Client elsewhere(port_, 10000, "127.0.0.9");
    ASSERT_TRUE(elsewhere.SignIn(kVictimEmail, kVictimPassword, &token));
  }
  int misses = 0, connections = 0;
  for (; connections < 20 && misses < 40; ++connections) {
    Client client(port_);
    for (int guess = 0; guess < 10; ++guess) {
      A::LoginRequest login;
      login.email.set(kVictimEmail);
      login.password.set(("guess " + std::to_string(misses)).c_str());
      Answer reply = client.Call(1, 40, login);
      if (!reply.answered) break;
      EXPECT_TRUE(reply.error);
      ++misses;
    }
  }
  EXPECT_GE(connections, 6);
  Client owner(port_);
  EXPECT_FALSE(owner.SignIn(kVictimEmail, kVictimPassword));
  Client by_token(port_);
  A::SilentLoginRequest silent;
  silent.token.set(token.c_str());
  const Answer reply = by_token.Call(1, 50, silent);
  EXPECT_TRUE(reply.answered && !reply.error) << reply.error_field;
  A::SilentLoginRequest forged;
  forged.token.set(std::string(64, 'a').c_str());
  EXPECT_EQ(Client(port_).Call(1, 50, forged).error_field, A::AUTH_ERR_DISABLED >> 16);
}

// The places an account signed in from are remembered (its owner's
// password is not held up there by others' guessing), the latest sixteen
// only: an account signed in from place after place grows no table.
TEST_P(ServiceAttackTest, AnAccountRemembersOnlyItsLatestPlaces) {
  for (int i = 1; i <= 20; ++i) {
    const std::string from = "127.0.3." + std::to_string(i);
    ASSERT_TRUE(Client(port_, 10000, from.c_str()).SignInAsGuest(kGuestDevice)) << from;
  }
  EXPECT_EQ(Query("SELECT count(*) FROM known_prefixes WHERE account_id = 1002"), "16");
  EXPECT_EQ(Query("SELECT count(*) FROM known_prefixes WHERE prefix IN ('127.0.3.1', '127.0.3.4')"), "0");
  EXPECT_EQ(Query("SELECT count(*) FROM known_prefixes WHERE prefix IN ('127.0.3.5', '127.0.3.20')"), "2");
}

// Accounts are counted per address prefix: one address asking for 100
// accounts, 12 at a time, gets its hour's 20 (none more while the first
// are still hashing their passwords) and leaves a newcomer elsewhere free
// to make one.
class ServiceAccountFloodTest : public ServiceAttackTest {
 protected:
  void SetUp() override {
    config_ = "accounts-per-hour = 20\n";
    ServiceAttackTest::SetUp();
  }
};

TEST_P(ServiceAccountFloodTest, OneAddressFloodingAccountsLeavesOthersTheirs) {
  auto create = [this](const char* from, const std::string& name) {
    Client client(port_, 30000, from);
    A::CreateAccountParameters account;
    account.email.set((name + "@zanvil.test").c_str());
    account.password.set("a good long password");
    account.personaName.set(name.c_str());
    const Answer made = client.Call(1, 10, account);
    return made.answered && !made.error;
  };
  std::atomic<int> made{0};
  std::vector<std::thread> flood;
  for (int t = 0; t < 12; ++t)
    flood.emplace_back([&, t] {
      for (int i = t; i < 100; i += 12) made += create("127.0.0.2", "flood" + std::to_string(i));
    });
  for (std::thread& thread : flood) thread.join();
  EXPECT_EQ(made.load(), 20);
  EXPECT_TRUE(create("127.0.0.3", "newcomer"));
  EXPECT_EQ(Query("SELECT count(*) FROM accounts WHERE email LIKE 'flood%'"), "20");
  EXPECT_EQ(Query("SELECT count(*) FROM accounts WHERE email = 'newcomer@zanvil.test'"), "1");
}

// Guesses at one account's password from 100 addresses, fifteen from each
// and all sent at once (a connection is dropped after its fifth miss, and
// the guesser connects again, as an attacker would): 1,500 guesses, of
// which only a handful are checked. After a few, its password checks wait
// longer and longer (guesses sent together are counted together) and a
// sign-in is told of the lock by its own error, even with the right
// password from a stranger's address; the owner, at an address it signed
// in from before, still signs in, a guesser sharing that address gets one
// guess past the lock and no more, and the guessers' addresses are not
// barred from other accounts.
class ServiceGuessingTest : public ServiceAttackTest {
 protected:
  void SetUp() override {
    config_ = "max-connections = 128\n";
    ServiceAttackTest::SetUp();
  }
};

TEST_P(ServiceGuessingTest, GuessingIsSlowedPerAccountWhileTheOwnerSignsIn) {
  std::string token;
  {
    Client home(port_);
    ASSERT_TRUE(home.SignIn(kVictimEmail, kVictimPassword, &token));
  }
  constexpr uint16_t kLockedField = A::AUTH_ERR_USER_INACTIVE >> 16;
  constexpr uint16_t kMissField = A::AUTH_ERR_INVALID_PASSWORD >> 16;
  constexpr int kAddresses = 100, kGuesses = 15;
  std::atomic<int> checked{0}, locked{0}, other{0};
  std::vector<std::thread> guessers;
  for (int address = 0; address < kAddresses; ++address) {
    guessers.emplace_back([&, address] {
      const std::string from = "127.0.1." + std::to_string(1 + address);
      std::unique_ptr<Client> guesser;
      for (int guess = 0, dropped = 0; guess < kGuesses;) {
        if (!guesser) guesser = std::make_unique<Client>(port_, 30000, from.c_str());
        A::LoginRequest login;
        login.email.set(kVictimEmail);
        login.password.set(("guess " + std::to_string(address * kGuesses + guess)).c_str());
        const Answer reply = guesser->Call(1, 40, login);
        if (!reply.answered && ++dropped <= kGuesses) {
          guesser.reset();
          continue;
        }
        ++guess;
        if (reply.error_field == kMissField) {
          ++checked;
        } else if (reply.error_field == kLockedField) {
          ++locked;
        } else {
          ++other;
          return;
        }
      }
    });
  }
  for (std::thread& guesser : guessers) guesser.join();
  ASSERT_EQ(other.load(), 0);
  EXPECT_EQ(checked + locked, kAddresses * kGuesses);
  EXPECT_GE(checked.load(), 5);
  // What the service checked, from its own table: a miss whose answer was
  // lost with its dropped connection is checked but not seen by its guesser.
  const int misses = std::stoi(Query("SELECT count(*) FROM password_attempts WHERE account_id = 1001 AND missed = 1"));
  EXPECT_GE(misses, checked.load());
  EXPECT_LT(misses, 15);

  // One more guess just before, so that the lock is fresh whatever the
  // machine's pace: the stranger's right password waits with the guesses.
  Client last_guesser(port_, 10000, "127.0.0.30");
  Client stranger(port_, 10000, "127.0.0.40");
  A::LoginRequest wrong;
  wrong.email.set(kVictimEmail);
  wrong.password.set("one guess more");
  ASSERT_TRUE(last_guesser.Call(1, 40, wrong).error);
  A::LoginRequest right;
  right.email.set(kVictimEmail);
  right.password.set(kVictimPassword);
  EXPECT_EQ(stranger.Call(1, 40, right).error_field, kLockedField);
  Client owner(port_);
  EXPECT_TRUE(owner.SignIn(kVictimEmail, kVictimPassword));
  Client guest(port_, 10000, "127.0.1.2");
  EXPECT_TRUE(guest.SignInAsGuest(kGuestDevice));

  // A guesser at the owner's address: one check past the lock, then the
  // lock as everyone else; the owner's token still signs in there, and
  // makes it the owner's place again.
  Client insider(port_);
  A::LoginRequest inside;
  inside.email.set(kVictimEmail);
  inside.password.set("a guess from home");
  EXPECT_EQ(insider.Call(1, 40, inside).error_field, kMissField);
  EXPECT_EQ(insider.Call(1, 40, inside).error_field, kLockedField);
  EXPECT_EQ(Client(port_).Call(1, 40, right).error_field, kLockedField);
  A::SilentLoginRequest silent;
  silent.token.set(token.c_str());
  const Answer by_token = Client(port_).Call(1, 50, silent);
  EXPECT_TRUE(by_token.answered && !by_token.error) << by_token.error_field;
  EXPECT_TRUE(Client(port_).SignIn(kVictimEmail, kVictimPassword));
}

// The database holds password and token hashes: made by the service in a
// folder of its own making, both are the service user's alone, and so are
// the journal files beside it.
class ServiceDatabaseFileTest : public ServiceAttackTest {
 protected:
  void SetUp() override {
    db_name_ = "private/service.db";
    ServiceAttackTest::SetUp();
  }
};

TEST_P(ServiceDatabaseFileTest, TheDatabaseIsTheServicesAlone) {
  Client victim(port_);
  ASSERT_TRUE(victim.SignIn(kVictimEmail, kVictimPassword));
  auto mode = [](const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 0777) : -1;
  };
  EXPECT_EQ(mode(dir_ + "/private"), 0700);
  EXPECT_EQ(mode(db_path_), 0600);
  EXPECT_EQ(mode(db_path_ + "-wal"), 0600);
  EXPECT_EQ(Query("SELECT count(*) FROM accounts WHERE id = 1001"), "1");
}

// Requests beyond the protocol's sizes: an item with more attributes than
// an item carries, and a packet far longer than any the game sends.
TEST_P(ServiceAttackTest, OversizedRequestsStoreNothing) {
  Client victim(port_);
  ASSERT_TRUE(victim.SignIn(kVictimEmail, kVictimPassword));
  L::CreateContentInfoRequest create;
  create.mLockerType.set("Snapshot");
  create.mName.set("many attributes");
  for (int i = 0; i < 65; ++i) {
    L::Attribute* attribute = create.mAttributes.pull_back();
    attribute->mName.set(("a" + std::to_string(i)).c_str());
    attribute->mValue.set(std::string(256, 'v').c_str());
  }
  EXPECT_TRUE(victim.Call(kLocker, LockerComponent::CMD_CREATE_CONTENT, create).error);
  create.mPermission = static_cast<L::Permission>(7);
  create.mAttributes.clearVector();
  EXPECT_TRUE(victim.Call(kLocker, LockerComponent::CMD_CREATE_CONTENT, create).error);
  EXPECT_EQ(Query("SELECT count(*) FROM items"), "0");

  const std::string accounts = Query("SELECT count(*) FROM accounts");
  Client flood(port_);
  A::CreateAccountParameters big;
  big.email.set("big@zanvil.test");
  big.password.set("a good long password");
  big.personaName.set(std::string(300000, 'p').c_str());
  EXPECT_FALSE(flood.Call(1, 10, big).answered);
  EXPECT_EQ(Query("SELECT count(*) FROM accounts"), accounts);
}

class ServiceKillTest : public ServiceAttackTest {
 protected:
  void SetUp() override {
    config_ = "items-per-day = 100000\nbytes-per-account = 1000000000\n";
    ServiceAttackTest::SetUp();
  }
};

// SIGKILL while a client publishes item after item: the database is whole
// and every item whose upload the service confirmed is there, active, and
// handed out whole by the service started again.
TEST_P(ServiceKillTest, AKillMidFloodLosesNoConfirmedItem) {
  std::mutex mutex;
  std::vector<int32_t> confirmed;
  std::atomic<bool> enough{false};
  std::thread flood([&] {
    Client client(port_);
    if (!client.SignIn(kVictimEmail, kVictimPassword)) return;
    for (int i = 0; i < 2000; ++i) {
      L::CreateContentInfoRequest request;
      request.mLockerType.set("Snapshot");
      request.mName.set("flood");
      Answer created = client.Call(kLocker, LockerComponent::CMD_CREATE_CONTENT, request);
      L::CreateContentInfoResponse reply;
      if (!created.answered || created.error || !DecodeInto(created.body, &reply)) return;
      if (Http(content_port_, "PUT", PathOf(reply.mContentInfo.mUploadUrl.c_str()), "flood body") != 201)
        return;
      L::ConfirmationRequest confirm;
      confirm.mContentInfo.mContentId = reply.mContentInfo.mContentId;
      Answer done = client.Call(kLocker, LockerComponent::CMD_CONFIRM_UPLOAD, confirm);
      if (!done.answered || done.error) return;
      std::lock_guard<std::mutex> lock(mutex);
      confirmed.push_back(reply.mContentInfo.mContentId);
      if (confirmed.size() >= 15) enough = true;
    }
  });
  for (int i = 0; i < 6000 && !enough; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(enough.load());
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
  flood.join();

  EXPECT_EQ(Integrity(), "");
  for (int32_t id : confirmed)
    EXPECT_EQ(Query("SELECT status FROM items WHERE id = " + std::to_string(id)), "0") << id;
  // No temporary body is left where a body belongs.
  EXPECT_EQ(Query("SELECT count(*) FROM parts WHERE body IS NOT NULL AND file_size IS NOT NULL"), "0");
  ASSERT_NO_FATAL_FAILURE(StartService());
  for (int32_t id : confirmed) {
    std::string body;
    EXPECT_EQ(Http(content_port_, "GET", "/content/" + std::to_string(id) + "/data", "", &body), 200) << id;
    EXPECT_EQ(body, "flood body") << id;
  }
}

// Bodies kept as files: each named by its item alone, counted against the
// owner's quota, deleted with the item; a file gone or damaged is an error
// to the player, never an empty or a wrong body.
class ServiceBodyTest : public ServiceAttackTest {};

TEST_P(ServiceBodyTest, BodiesOnDiskAreCheckedAndGoWithTheirItem) {
  Client victim(port_);
  ASSERT_TRUE(victim.SignIn(kVictimEmail, kVictimPassword));
  const Published shown = Create(victim, "shown", L::PUBLIC, "public body", L::SUCCESS);
  const Published pending = Create(victim, "pending", L::PUBLIC, nullptr);
  ASSERT_TRUE(shown.id && pending.id);
  const std::string file = Bodies() + "/" + std::to_string(shown.id) + "-0.body";
  EXPECT_EQ(ReadFile(file), "public body");
  EXPECT_EQ(Query("SELECT count(*) FROM parts WHERE body IS NOT NULL"), "0");
  const std::string path = "/content/" + std::to_string(shown.id) + "/data";
  std::string body;
  EXPECT_EQ(Http(content_port_, "GET", path, "", &body), 200);
  EXPECT_EQ(body, "public body");
  // Another's write to the pending upload leaves no file behind.
  EXPECT_EQ(Http(content_port_, "PUT", "/content/" + std::to_string(pending.id) + "/data", "planted"), 404);
  EXPECT_EQ(
      std::system(("test \"$(ls " + Bodies() + ")\" = " + std::to_string(shown.id) + "-0.body").c_str()), 0);

  struct Damage {
    const char* what;
    const char* shell;  // done to the file
  } const damages[] = {{"changed", "printf 'public BODY' >"},
                       {"cut short", "printf 'public' >"},
                       {"grown", "printf 'public body!' >"},
                       {"missing", "rm -f"}};
  for (const Damage& damage : damages) {
    std::ofstream(file) << "public body";
    ASSERT_EQ(std::system((std::string(damage.shell) + " " + file).c_str()), 0);
    body = "unchanged";
    EXPECT_EQ(Http(content_port_, "GET", path, "", &body), 500) << damage.what;
    EXPECT_EQ(body, "") << damage.what;
  }
  std::ofstream(file) << "public body";

  // The quota counts the bodies on disk.
  Client guest(port_);
  ASSERT_TRUE(guest.SignInAsGuest(kGuestDevice));
  const Published big = Create(guest, "big", L::PUBLIC, nullptr);
  const Published over = Create(guest, "over", L::PUBLIC, nullptr);
  EXPECT_EQ(Http(content_port_, "PUT", PathOf(big.upload), std::string(60000, 'a')), 201);
  EXPECT_EQ(Http(content_port_, "PUT", PathOf(over.upload), std::string(60000, 'b')), 413);

  L::DeleteContentRequest remove;
  remove.mLockerType.set("Snapshot");
  *remove.mContentIds.pull_back() = shown.id;
  EXPECT_FALSE(victim.Call(kLocker, LockerComponent::CMD_DELETE_CONTENT, remove).error);
  EXPECT_EQ(Query("SELECT count(*) FROM items WHERE id = " + std::to_string(shown.id)), "0");
  EXPECT_TRUE(ReadFile(file).empty());
  EXPECT_NE(access(file.c_str(), F_OK), 0);
}

// The operator gives an account the moderator role, and takes it away, with
// the program on the service's database while it runs: a moderator deletes
// another player's item (the moderators' console), a player never does, and
// an unknown account gets no role.
TEST_P(ServiceAttackTest, OnlyAModeratorTheOperatorNamedDeletesAnothersItem) {
  auto role = [&](const char* action, const std::string& email) {
    const std::string command = std::string("\"") + ZANVIL_SERVICE_PROGRAM + "\" --db " + db_path_ + " " +
                                action + " " + email + " >>" + dir_ + "/role.log 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  // One connection, signed in before the grant, all along: the role holds
  // from the request after the operator's action.
  Client player(port_);
  ASSERT_TRUE(player.SignIn(kVictimEmail, kVictimPassword));
  auto remove = [&](int32_t id) {
    L::DeleteContentRequest request;
    request.mLockerType.set("Snapshot");
    *request.mContentIds.pull_back() = id;
    player.Call(kLocker, LockerComponent::CMD_DELETE_CONTENT, request);
  };
  auto count = [&](int32_t id) {
    return Query("SELECT count(*) FROM items WHERE id = " + std::to_string(id));
  };
  Client guest(port_);
  ASSERT_TRUE(guest.SignInAsGuest(kGuestDevice));
  const Published first = Create(guest, "first", L::PUBLIC, "guest body", L::SUCCESS);
  const Published second = Create(guest, "second", L::PUBLIC, "guest body", L::SUCCESS);
  ASSERT_TRUE(first.id && second.id);

  remove(first.id);
  EXPECT_EQ(count(first.id), "1");
  ASSERT_EQ(role("--grant-moderator", kVictimEmail), 0) << ReadFile(dir_ + "/role.log");
  EXPECT_EQ(Query("SELECT moderator FROM accounts WHERE id = 1001"), "1");
  remove(first.id);
  EXPECT_EQ(count(first.id), "0");
  EXPECT_EQ(Http(content_port_, "GET", PathOf(first.download)), 404);
  ASSERT_EQ(role("--revoke-moderator", kVictimEmail), 0) << ReadFile(dir_ + "/role.log");
  remove(second.id);
  EXPECT_EQ(count(second.id), "1");

  EXPECT_EQ(role("--grant-moderator", "nobody@zanvil.test"), 5);
  EXPECT_EQ(Query("SELECT count(*) FROM accounts WHERE moderator != 0"), "0");
}

// An upload never confirmed goes on the service's own timer, with its body,
// though nobody uploads anything after it.
class ServiceSweepTest : public ServiceAttackTest {
 protected:
  void SetUp() override {
    config_ += "pending-minutes = 0\nsweep-seconds = 1\n";
    ServiceAttackTest::SetUp();
  }
};

TEST_P(ServiceSweepTest, AnUnconfirmedUploadExpiresByItself) {
  Client victim(port_);
  ASSERT_TRUE(victim.SignIn(kVictimEmail, kVictimPassword));
  const Published kept = Create(victim, "kept", L::PUBLIC, "kept body", L::SUCCESS);
  const Published left = Create(victim, "left", L::PUBLIC, "left body");
  ASSERT_TRUE(kept.id && left.id);
  const std::string left_row = "SELECT count(*) FROM items WHERE id = " + std::to_string(left.id);
  for (int i = 0; i < 600 && Query(left_row) != "0"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(Query(left_row), "0");
  EXPECT_EQ(Query("SELECT count(*) FROM parts WHERE item_id = " + std::to_string(left.id)), "0");
  EXPECT_EQ(Query("SELECT status FROM items WHERE id = " + std::to_string(kept.id)), "0");
  EXPECT_NE(ReadFile(dir_ + "/service.log").find("1 unconfirmed upload(s) expired"), std::string::npos);
}

// Listening on the IPv6 wildcard the service takes IPv6 and IPv4 clients
// alike, the game's sign-in (IPv4) and a content request over IPv6.
class ServiceIpv6Test : public ServiceAttackTest {
 protected:
  void SetUp() override {
    config_ += "listen = ::\npublic-host = 127.0.0.1\n";
    ServiceAttackTest::SetUp();
  }
};

TEST_P(ServiceIpv6Test, ServesIpv4AndIpv6Clients) {
  Client victim(port_);
  ASSERT_TRUE(victim.SignIn(kVictimEmail, kVictimPassword));
  const Published shown = Create(victim, "shown", L::PUBLIC, "shown body", L::SUCCESS);
  ASSERT_NE(shown.id, 0);
  std::string body;
  EXPECT_EQ(Http(content_port_, "GET", PathOf(shown.download), "", &body, true), 200);
  EXPECT_EQ(body, "shown body");
  EXPECT_EQ(Http(content_port_, "GET", "/tos/terms.txt", "", &body, true), 200);
}

class ServiceOwnCertificateTest : public ServiceAttackTest {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/service_certs_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    certs_ = folder;
    const std::string make =
        "(cd " + certs_ +
        " && openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out ca.key"
        " && openssl req -new -x509 -key ca.key -sha1 -days 30 -subj '/CN=Host CA' -out ca.pem"
        " && openssl x509 -in ca.pem -outform DER -out ca.der"
        " && openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out server.key"
        " && openssl req -new -key server.key -subj '/CN=127.0.0.1' -out server.csr"
        " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -set_serial 7 -days 30 -sha1 -out "
        "server.pem)"
        " >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0);
    certificate_args_ = {"--certificate", certs_ + "/server.pem", "--key", certs_ + "/server.key"};
    ca_file_ = certs_ + "/ca.der";
    ServiceAttackTest::SetUp();
  }
  void TearDown() override {
    ServiceAttackTest::TearDown();
    std::system(("rm -rf " + certs_).c_str());
  }
  std::string certs_;
};

// Two service processes on one PostgreSQL database are one community: what
// one publishes the other lists and hands out, and the failed sign-ins one
// counted against an address bar that address at the other too.
class ServiceTwoProcessTest : public ServiceOwnCertificateTest {
 protected:
  void SetUp() override {
    ServiceOwnCertificateTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The accounts are the first process's, in the shared database.
    std::vector<std::string> args = {"--port", "0",      "--port-file", dir_ + "/second.port",
                                     "--db",   db_path_, "--config",    dir_ + "/service.conf"};
    args.insert(args.end(), certificate_args_.begin(), certificate_args_.end());
    std::string why;
    ASSERT_TRUE(
        second_.Start(ZANVIL_SERVICE_PROGRAM, args, dir_ + "/second.port", dir_ + "/second.log", &why))
        << why;
  }
  void TearDown() override {
    EXPECT_EQ(second_.Stop(), 0) << ReadFile(dir_ + "/second.log");
    ServiceOwnCertificateTest::TearDown();
  }
  service_client::ServiceProcess second_;
};

TEST_P(ServiceTwoProcessTest, TwoProcessesServeOneCommunity) {
  // An address in two letter cases asked of both processes at once: one
  // account of each pair is made.
  std::atomic<int> made{0};
  std::vector<std::thread> twins;
  for (int pair = 0; pair < 8; ++pair) {
    for (int side = 0; side < 2; ++side) {
      twins.emplace_back([&, pair, side] {
        const std::string from = "127.0.2." + std::to_string(1 + pair * 2 + side);
        Client client(side ? second_.port : port_, 30000, from.c_str());
        A::CreateAccountParameters account;
        account.email.set(((side ? "Twin" : "twin") + std::to_string(pair) + "@Zanvil.test").c_str());
        account.password.set("a good long password");
        account.personaName.set(((side ? "TwinB" : "TwinA") + std::to_string(pair)).c_str());
        const Answer reply = client.Call(1, 10, account);
        made += reply.answered && !reply.error;
      });
    }
  }
  for (std::thread& thread : twins) thread.join();
  EXPECT_EQ(made.load(), 8);
  EXPECT_EQ(Query("SELECT count(*) FROM accounts WHERE lower(email) LIKE 'twin%'"), "8");

  Client first(port_);
  ASSERT_TRUE(first.SignIn(kVictimEmail, kVictimPassword));
  const Published shown = Create(first, "shown", L::PUBLIC, "shown body", L::SUCCESS);
  ASSERT_NE(shown.id, 0);

  Client guest(second_.port);
  ASSERT_TRUE(guest.SignInAsGuest(kGuestDevice));
  L::ListContentRequest list;
  list.mLockerType.set("Snapshot");
  list.mOwnerId = 1001;
  Answer listed = guest.Call(kLocker, LockerComponent::CMD_LIST_CONTENT, list);
  L::ListContentResponse items;
  ASSERT_TRUE(listed.answered && !listed.error && DecodeInto(listed.body, &items));
  ASSERT_EQ(items.mContentInfo.size(), 1u);
  EXPECT_EQ(items.mContentInfo.at(0)->mContentId, shown.id);
  std::string body;
  EXPECT_EQ(
      Http(second_.content_port, "GET", PathOf(items.mContentInfo.at(0)->mDownloadUrl.c_str()), "", &body),
      200);
  EXPECT_EQ(body, "shown body");

  // An account's sessions are counted over both processes: the guest's
  // share (eight) is taken by seven more on the first, and the second then
  // turns one more away.
  std::vector<std::unique_ptr<Client>> more;
  for (int i = 1; i <= 7; ++i) {
    more.push_back(std::make_unique<Client>(port_, 10000, ("127.0.4." + std::to_string(i)).c_str()));
    ASSERT_TRUE(more.back()->SignInAsGuest(kGuestDevice)) << i;
  }
  A::DeviceLoginGuestRequest device;
  device.deviceId = kGuestDevice;
  EXPECT_EQ(Client(second_.port, 10000, "127.0.4.9").Call(1, 300, device).error_field,
            Vexil::ERR_DUPLICATE_LOGIN >> 16);
  more.clear();

  // Guessing at the first process until it bars the address...
  for (int connections = 0, misses = 0; connections < 20 && misses < 40; ++connections) {
    Client client(port_);
    for (int guess = 0; guess < 10; ++guess) {
      A::LoginRequest login;
      login.email.set(kVictimEmail);
      login.password.set(("guess " + std::to_string(misses)).c_str());
      if (!client.Call(1, 40, login).answered) break;
      ++misses;
    }
  }
  // ...bars it at the second as well, the right password included.
  Client owner(second_.port);
  EXPECT_FALSE(owner.SignIn(kVictimEmail, kVictimPassword));
}

// A host serves with its own certificate: clients that trust the host's
// authority sign in, and the service made no authority of its own.
TEST_P(ServiceOwnCertificateTest, ServesWithTheHostsCertificate) {
  Client client(port_);
  ASSERT_TRUE(client.up());
  EXPECT_TRUE(client.SignIn(kVictimEmail, kVictimPassword));
  EXPECT_TRUE(ReadFile(dir_ + "/ca.der").empty());
}

const auto kStores = ::testing::Values(std::string("sqlite"), std::string("postgresql"));
auto StoreName = [](const ::testing::TestParamInfo<std::string>& info) { return info.param; };
const auto kStoresAndFolders =
    ::testing::Values(std::string("sqlite"), std::string("postgresql"), std::string("sqlite_files"),
                      std::string("postgresql_files"));
INSTANTIATE_TEST_SUITE_P(Stores, ServiceAttackTest, kStores, StoreName);
// The cases that write bodies, with the bodies as files too.
INSTANTIATE_TEST_SUITE_P(Folders, ServiceBodyTest,
                         ::testing::Values(std::string("sqlite_files"), std::string("postgresql_files")),
                         StoreName);
INSTANTIATE_TEST_SUITE_P(Stores, ServiceKillTest, kStoresAndFolders, StoreName);
INSTANTIATE_TEST_SUITE_P(Stores, ServiceSweepTest, kStores, StoreName);
INSTANTIATE_TEST_SUITE_P(Stores, ServiceCrowdTest, kStores, StoreName);
INSTANTIATE_TEST_SUITE_P(Stores, ServiceFullTest, kStores, StoreName);
INSTANTIATE_TEST_SUITE_P(Stores, ServiceStalledBusyTest, kStores, StoreName);
INSTANTIATE_TEST_SUITE_P(Stores, ServiceSessionShareTest, kStores, StoreName);
INSTANTIATE_TEST_SUITE_P(Stores, ServiceGuessingTest, kStores, StoreName);
INSTANTIATE_TEST_SUITE_P(Stores, ServiceDeadlineTest, kStores, StoreName);
INSTANTIATE_TEST_SUITE_P(Stores, ServiceAccountFloodTest, kStores, StoreName);
// Listening and certificates do not depend on the store.
// The hashing queue is the same whatever the store.
INSTANTIATE_TEST_SUITE_P(Sqlite, ServiceSlowSignInTest, ::testing::Values(std::string("sqlite")), StoreName);
INSTANTIATE_TEST_SUITE_P(Sqlite, ServiceSignInCrowdTest, ::testing::Values(std::string("sqlite")), StoreName);
INSTANTIATE_TEST_SUITE_P(Sqlite, ServiceDatabaseFileTest, ::testing::Values(std::string("sqlite")),
                         StoreName);
INSTANTIATE_TEST_SUITE_P(Sqlite, ServiceIpv6Test, ::testing::Values(std::string("sqlite")), StoreName);
INSTANTIATE_TEST_SUITE_P(Sqlite, ServiceOwnCertificateTest, ::testing::Values(std::string("sqlite")),
                         StoreName);
// Several processes share a community on PostgreSQL.
INSTANTIATE_TEST_SUITE_P(Postgres, ServiceTwoProcessTest, ::testing::Values(std::string("postgresql")),
                         StoreName);

}  // namespace
