#include "account_service.h"

#include <sched.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "database.h"
#include "service/authentication/authentication_component.h"
#include "service/core/core_classes.h"
#include "service/errors/service_errors.h"
#include "service/redirector/redirector_component.h"
#include "service/zevu2/zevu2.h"
#include "update_rules.h"

namespace zanvil_service {
namespace {

using service_server::Answer;
using service_server::EncodeBody;
using service_server::Notification;
using service_server::Request;
using namespace Vexil::Authentication;

// The low halves of the authentication errors (the reply header's field).
constexpr uint16_t kInvalidUser = AUTH_ERR_INVALID_USER >> 16;
constexpr uint16_t kInvalidPassword = AUTH_ERR_INVALID_PASSWORD >> 16;
constexpr uint16_t kInvalidToken = AUTH_ERR_INVALID_TOKEN >> 16;
constexpr uint16_t kExpiredToken = AUTH_ERR_EXPIRED_TOKEN >> 16;
constexpr uint16_t kExists = AUTH_ERR_EXISTS >> 16;
constexpr uint16_t kNoAccount = AUTH_ERR_NO_ACCOUNT >> 16;
constexpr uint16_t kPersonaNotFound = AUTH_ERR_PERSONA_NOT_FOUND >> 16;
constexpr uint16_t kInvalidEmail = AUTH_ERR_INVALID_EMAIL >> 16;
constexpr uint16_t kDeviceUsed = AUTH_ERR_DEVICE_ID_ALREADY_USED >> 16;
constexpr uint16_t kTooShort = AUTH_ERR_FIELD_TOO_SHORT >> 16;
constexpr uint16_t kTooLong = AUTH_ERR_FIELD_TOO_LONG >> 16;
constexpr uint16_t kFieldMissing = AUTH_ERR_FIELD_MISSING >> 16;
constexpr uint16_t kInvalidChars = AUTH_ERR_FIELD_INVALID_CHARS >> 16;
constexpr uint16_t kDisabled = AUTH_ERR_DISABLED >> 16;
// The account's password checks are waiting out a run of wrong guesses.
constexpr uint16_t kLocked = AUTH_ERR_USER_INACTIVE >> 16;

constexpr size_t kMinPassword = 8;
constexpr size_t kMaxPassword = 64;  // the request's field holds 64 characters
constexpr size_t kMaxEmail = 256;
constexpr size_t kMaxPersona = 64;
constexpr int64_t kSessionUserBase = 5000;
constexpr int64_t kFailureWindow = 15 * 60;
// Address prefixes remembered per account: a player's home, work, phone
// and a few more.
constexpr int kKnownPrefixes = 16;

const char* kSchema =
    "CREATE TABLE IF NOT EXISTS accounts (id INTEGER PRIMARY KEY, email TEXT UNIQUE, password_hash TEXT,"
    " device_id INTEGER NOT NULL DEFAULT 0, guest INTEGER NOT NULL DEFAULT 0, moderator INTEGER NOT NULL"
    " DEFAULT 0, created INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS personas (account_id INTEGER NOT NULL REFERENCES accounts(id),"
    " position INTEGER NOT NULL, name TEXT NOT NULL UNIQUE, PRIMARY KEY (account_id, position));"
    "CREATE TABLE IF NOT EXISTS tokens (token_hash TEXT PRIMARY KEY, account_id INTEGER NOT NULL,"
    " expires INTEGER NOT NULL);"
    // Accounts made lately, each with the address prefix it came from.
    "CREATE TABLE IF NOT EXISTS creation_slots (id INTEGER PRIMARY KEY, prefix TEXT NOT NULL,"
    " at INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS creation_slots_by_prefix ON creation_slots (prefix, at);"
    // Password checks lately that missed or are still running.
    "CREATE TABLE IF NOT EXISTS password_attempts (id INTEGER PRIMARY KEY, account_id INTEGER NOT NULL,"
    " prefix TEXT NOT NULL, at INTEGER NOT NULL, missed INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX IF NOT EXISTS password_attempts_by_account ON password_attempts (account_id, at);"
    // What an earlier version kept of both, per address and without ids.
    "DROP TABLE IF EXISTS account_creations;"
    "DROP TABLE IF EXISTS password_misses;"
    // The address prefixes each account signed in from lately, numbered in
    // the order each was last signed in from (the latest kKnownPrefixes are
    // kept: an account signed in from place after place grows nothing).
    "CREATE TABLE IF NOT EXISTS known_prefixes (account_id INTEGER NOT NULL, prefix TEXT NOT NULL,"
    " seen INTEGER NOT NULL, PRIMARY KEY (account_id, prefix));"
    // What an earlier version kept of them, without order and without end.
    "CREATE TABLE IF NOT EXISTS known_addresses (account_id INTEGER NOT NULL, address TEXT NOT NULL,"
    " PRIMARY KEY (account_id, address));"
    "INSERT INTO known_prefixes (account_id, prefix, seen) SELECT account_id, address, 0 FROM known_addresses WHERE true"
    " ON CONFLICT DO NOTHING;"
    "DROP TABLE IF EXISTS known_addresses;"
    "CREATE INDEX IF NOT EXISTS accounts_by_folded_email ON accounts (lower(email));"
    // Each e-mail address in its folded case, held by one account: the
    // unique key two processes making accounts at once both meet. Filled
    // from the accounts as they were at each start: of case twins made
    // before addresses were compared so, the oldest holds it (the others
    // keep their accounts and are reported).
    "CREATE TABLE IF NOT EXISTS email_claims (folded TEXT PRIMARY KEY, account_id INTEGER NOT NULL);"
    "INSERT INTO email_claims (folded, account_id) SELECT lower(email), MIN(id) FROM accounts"
    " WHERE email IS NOT NULL GROUP BY lower(email) ON CONFLICT DO NOTHING;";

template <class T>
bool Decode(const Request& request, T* object) {
  Vexil::Zevu2Decoder decoder(false);
  return decoder.decode(*object, reinterpret_cast<const uint8_t*>(request.body.data()),
                        static_cast<uint32_t>(request.body.size()));
}

std::string HashHex(const std::string& text) {
  unsigned char digest[32];
  crypto_generichash(digest, sizeof(digest), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                     nullptr, 0);
  char hex[65];
  sodium_bin2hex(hex, sizeof(hex), digest, sizeof(digest));
  return hex;
}

// Argon2id at the floor the usual guidance sets for password storage
// (19 MiB, two passes, one lane): a few hundred milliseconds of one core on
// a busy machine, a fraction of the library's "interactive" 64 MiB cost, so
// that a crowd signing in at once is not kept waiting tens of seconds.
// Hashes stored with other costs still verify: the cost is in the stored text.
constexpr unsigned long long kHashPasses = 2;
constexpr size_t kHashMemory = size_t{19} << 20;

int HashingWorkersFor(int asked) {
  if (asked > 0) return std::min(asked, 64);
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  int count = sched_getaffinity(0, sizeof(cpus), &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
  if (count <= 0) count = static_cast<int>(std::thread::hardware_concurrency());
  return std::min(std::max(count, 1), 32);
}

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// The password hashes of sign-ins and new accounts, done by a fixed set of
// workers (one per core the process may use: 19 MiB and one core's time a
// hash) from one queue. What a hash costs and how long each waited are
// measured as they happen; a request that would wait longer than the bound
// is not queued at all but told how long to stay away, so that a crowd
// arriving at once is answered in seconds instead of waiting out its
// time-out behind hashes nobody is still waiting for.
class HashingPool {
 public:
  HashingPool(int workers, int64_t max_wait_ms) : workers_(workers), max_wait_ms_(max_wait_ms) {
    started_ms_.assign(static_cast<size_t>(workers_), 0);
    for (int i = 0; i < workers_; ++i) threads_.emplace_back([this, i] { Work(static_cast<size_t>(i)); });
  }
  ~HashingPool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  HashingPool(const HashingPool&) = delete;
  HashingPool& operator=(const HashingPool&) = delete;

  // Runs `work` on a worker and waits for it. With `bounded`, false (and the
  // seconds to wait before trying again in *retry_s) when the hashes queued
  // ahead would keep it waiting over the bound.
  bool Run(const std::function<void()>& work, bool bounded, int* retry_s) {
    Job job;
    job.work = &work;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      const int64_t expected = ExpectedWaitMs();
      if (bounded && expected > max_wait_ms_) {
        const int seconds =
            static_cast<int>(std::min<int64_t>(std::max<int64_t>((expected + 999) / 1000, 1), 300));
        if (retry_s) *retry_s = seconds;
        ++refused_;
        Report(lock, expected);
        return false;
      }
      job.queued_ms = SteadyMs();
      queue_.push_back(&job);
      wake_.notify_one();
      done_.wait(lock, [&job] { return job.done; });
    }
    return true;
  }

  struct Figures {
    int64_t hash_ms = 0;      // what a hash takes, lately
    int64_t wait_ms = 0;      // what the latest queued hash waited
    int64_t max_wait_ms = 0;  // the longest wait so far
    int64_t refused = 0;      // requests told to come back
  };
  Figures Measured() {
    std::lock_guard<std::mutex> lock(mutex_);
    return Figures{mean_hash_ms_, last_wait_ms_, max_waited_ms_, refused_};
  }

 private:
  struct Job {
    const std::function<void()>* work = nullptr;
    int64_t queued_ms = 0;
    bool done = false;
  };

  // The hashes ahead of a newcomer shared among the workers, at the
  // measured cost of one. A hash running longer than that already is the
  // cost from now on: a crowd that arrives at once slows every hash before
  // any of them finishes and says so.
  int64_t ExpectedWaitMs() const {
    const int64_t ahead = static_cast<int64_t>(queue_.size()) + running_ - workers_ + 1;
    if (ahead <= 0) return 0;
    int64_t cost = mean_hash_ms_;
    const int64_t now = SteadyMs();
    for (int64_t started : started_ms_)
      if (started > 0) cost = std::max(cost, now - started);
    return (ahead * cost + workers_ - 1) / workers_;
  }

  // A line for the operator while sign-ins are being turned away, at most
  // every ten seconds.
  void Report(std::unique_lock<std::mutex>&, int64_t expected) {
    const int64_t now = SteadyMs();
    if (now - last_report_ms_ < 10000) return;
    last_report_ms_ = now;
    std::printf(
        "zanvil-service: sign-ins told to come back: %lld so far; %zu hashes queued, about %lld ms ahead "
        "(a hash %lld ms, the latest waited %lld ms, the longest %lld ms)\n",
        static_cast<long long>(refused_), queue_.size(), static_cast<long long>(expected),
        static_cast<long long>(mean_hash_ms_), static_cast<long long>(last_wait_ms_),
        static_cast<long long>(max_waited_ms_));
    std::fflush(stdout);
  }

  void Work(size_t worker) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;
      Job* job = queue_.front();
      queue_.pop_front();
      const int64_t started = SteadyMs();
      last_wait_ms_ = started - job->queued_ms;
      max_waited_ms_ = std::max(max_waited_ms_, last_wait_ms_);
      ++running_;
      started_ms_[worker] = started;
      lock.unlock();
      (*job->work)();
      const int64_t took = SteadyMs() - started;
      lock.lock();
      --running_;
      started_ms_[worker] = 0;
      // A moving mean: the machine's load changes what a hash costs.
      mean_hash_ms_ =
          hashes_ == 0 ? std::max<int64_t>(took, 1) : std::max<int64_t>((mean_hash_ms_ * 7 + took) / 8, 1);
      ++hashes_;
      job->done = true;
      done_.notify_all();
    }
  }

  const int workers_;
  const int64_t max_wait_ms_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::deque<Job*> queue_;
  int running_ = 0;
  bool stop_ = false;
  int64_t hashes_ = 0;
  int64_t mean_hash_ms_ = 250;  // until one is measured
  int64_t last_wait_ms_ = 0;
  int64_t max_waited_ms_ = 0;
  int64_t refused_ = 0;
  int64_t last_report_ms_ = -100000;
  std::vector<int64_t> started_ms_;  // each worker's hash began then (0: idle)
  std::vector<std::thread> threads_;
};

namespace {

// Argon2id, salted per password; "" on failure.
std::string HashPassword(const std::string& password) {
  char stored[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(stored, password.data(), password.size(), kHashPasses, kHashMemory,
                            crypto_pwhash_ALG_ARGON2ID13) != 0)
    return std::string();
  return stored;
}

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

// Printable characters without blanks at the ends; persona names and e-mail
// addresses are shown to others and end up in logs.
bool PlainText(const std::string& text) {
  if (text.empty() || text.front() == ' ' || text.back() == ' ' || !WellFormedUtf8(text)) return false;
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

// Addresses are ASCII (the sign-in form takes no other letters), so that
// their letter case folds alike in C++ and in either store's lower().
bool ValidEmail(const std::string& email) {
  const size_t at = email.find('@');
  for (unsigned char c : email)
    if (c >= 0x80) return false;
  return PlainText(email) && at != std::string::npos && at > 0 && at + 1 < email.size() &&
         email.find('@', at + 1) == std::string::npos && email.find(' ') == std::string::npos;
}

// An address as it is compared: players type the same one in other letter
// cases, and mail reaches it either way.
std::string FoldEmail(const std::string& email) {
  std::string folded = email;
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return folded;
}

// A seeded account's first persona goes in the account's transaction,
// which ends here either way.
bool SeedFinish(Database* db, Statement* account, int64_t id, const std::string& persona) {
  bool ok = account->Step() == Statement::kDone;
  Statement name(db,
                 "INSERT INTO personas (account_id, position, name) VALUES (?1, 0, ?2)"
                 " ON CONFLICT(account_id, position) DO UPDATE SET name = excluded.name;");
  name.Int(1, id).Text(2, persona);
  ok = ok && name.Step() == Statement::kDone;
  if (!ok) {
    db->Rollback();
    return false;
  }
  if (!db->Commit()) return false;
  db->IdsTaken("accounts");
  return true;
}

}  // namespace

std::string RandomHex(size_t bytes) {
  std::vector<unsigned char> random(bytes);
  randombytes_buf(random.data(), random.size());
  std::string hex(bytes * 2 + 1, '\0');
  sodium_bin2hex(&hex[0], hex.size(), random.data(), random.size());
  hex.pop_back();
  return hex;
}

AccountBook::AccountBook() = default;

AccountBook::~AccountBook() = default;

void AccountBook::SetHashing(int workers, int64_t max_wait_ms) {
  std::lock_guard<std::mutex> lock(hashing_mutex_);
  hash_workers_ = workers;
  max_hash_wait_ms_ = max_wait_ms;
}

HashingPool& AccountBook::Hashing() {
  std::lock_guard<std::mutex> lock(hashing_mutex_);
  if (!hashing_) hashing_.reset(new HashingPool(HashingWorkersFor(hash_workers_), max_hash_wait_ms_));
  return *hashing_;
}

bool AccountBook::Open(const std::string& where, std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (sodium_init() < 0) {
    *error = "the password hashing library cannot start";
    return false;
  }
  db_ = Database::Open(where, error);
  if (!db_) return false;
  if (!db_->MakeSchema(kSchema)) {
    *error = "the account tables cannot be made: " + db_->LastError();
    db_.reset();
    return false;
  }
  return true;
}

bool AccountBook::ReadAccount(const char* where_sql, const std::string& text, int64_t number, Account* out) {
  std::string sql =
      std::string(
          "SELECT id, COALESCE(email, ''), COALESCE(password_hash, ''), device_id, guest, moderator "
          "FROM accounts WHERE ") +
      where_sql + ";";
  Statement row(db_.get(), sql.c_str());
  row.Text(1, text).Int(2, number);
  if (row.Step() != Statement::kRow) return false;
  *out = Account();
  out->id = row.ColumnInt(0);
  out->email = row.ColumnText(1);
  out->hash = row.ColumnText(2);
  out->device = static_cast<uint64_t>(row.ColumnInt(3));
  out->guest = row.ColumnInt(4) != 0;
  out->moderator = row.ColumnInt(5) != 0;
  Statement personas(db_.get(), "SELECT name FROM personas WHERE account_id = ?1 ORDER BY position;");
  personas.Int(1, out->id);
  while (personas.Step() == Statement::kRow) out->personas.push_back(personas.ColumnText(0));
  return true;
}

int64_t AccountBook::IdOfEmail(const std::string& email) {
  if (email.empty()) return 0;
  Statement exact(db_.get(), "SELECT id FROM accounts WHERE email = ?1;");
  exact.Text(1, email);
  if (exact.Step() == Statement::kRow) return exact.ColumnInt(0);
  // Accounts that differ only in letter case, made before addresses were
  // compared so, stay apart: each is reached by its own spelling, none by
  // another.
  Statement folded(db_.get(), "SELECT id FROM accounts WHERE lower(email) = ?1 LIMIT 2;");
  folded.Text(1, FoldEmail(email));
  if (folded.Step() != Statement::kRow) return 0;
  const int64_t id = folded.ColumnInt(0);
  return folded.Step() == Statement::kRow ? 0 : id;
}

bool AccountBook::FindByEmail(const std::string& email, Account* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t id = IdOfEmail(email);
  return id != 0 && ReadAccount("id = ?2 AND ?1 = ''", "", id, out);
}

std::vector<std::string> AccountBook::SharedEmails() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> shared;
  Statement groups(db_.get(),
                   "SELECT lower(email), count(*) FROM accounts WHERE email IS NOT NULL GROUP BY lower(email)"
                   " HAVING count(*) > 1 ORDER BY lower(email);");
  while (groups.Step() == Statement::kRow) {
    std::string line = groups.ColumnText(0) + ":";
    Statement ids(db_.get(), "SELECT id FROM accounts WHERE lower(email) = ?1 ORDER BY id;");
    ids.Text(1, groups.ColumnText(0));
    while (ids.Step() == Statement::kRow) line += " " + std::to_string(ids.ColumnInt(0));
    shared.push_back(line);
  }
  return shared;
}

bool AccountBook::FindByPersona(const std::string& persona, Account* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  return !persona.empty() &&
         ReadAccount("id = (SELECT account_id FROM personas WHERE name = ?1) AND ?2 = 0", persona, 0, out);
}

bool AccountBook::FindGuest(uint64_t device, Account* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  return device != 0 &&
         ReadAccount("guest = 1 AND device_id = ?2 AND ?1 = ''", "", static_cast<int64_t>(device), out);
}

bool AccountBook::Find(int64_t id, Account* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  return ReadAccount("id = ?2 AND ?1 = ''", "", id, out);
}

bool AccountBook::SetModerator(const std::string& email, bool moderator) {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement update(db_.get(), "UPDATE accounts SET moderator = ?1 WHERE id = ?2;");
  update.Int(1, moderator ? 1 : 0).Int(2, IdOfEmail(email));
  return update.Step() == Statement::kDone && update.Changes() == 1;
}

bool AccountBook::Seed(int64_t id, const std::string& email, const std::string& password,
                       const std::string& persona, bool moderator) {
  std::string hash;
  Hashing().Run([&] { hash = HashPassword(password); }, false, nullptr);
  if (hash.empty()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!db_->Begin()) return false;
  Statement account(
      db_.get(),
      "INSERT INTO accounts (id, email, password_hash, moderator, created) VALUES (?1, ?2, ?3, ?4, ?5)"
      " ON CONFLICT(id) DO UPDATE SET email = ?2, password_hash = ?3, moderator = ?4;");
  account.Int(1, id).Text(2, email).Text(3, hash).Int(4, moderator ? 1 : 0).Int(5, Now());
  Statement claim(db_.get(),
                  "INSERT INTO email_claims (folded, account_id) VALUES (?1, ?2) ON CONFLICT DO NOTHING;");
  claim.Text(1, FoldEmail(email)).Int(2, id);
  if (claim.Step() != Statement::kDone) {
    db_->Rollback();
    return false;
  }
  return SeedFinish(db_.get(), &account, id, persona);
}

bool AccountBook::SeedGuest(int64_t id, uint64_t device, const std::string& persona) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!db_->Begin()) return false;
  Statement account(
      db_.get(),
      "INSERT INTO accounts (id, device_id, guest, created) VALUES (?1, ?2, 1, ?3)"
      " ON CONFLICT(id) DO UPDATE SET device_id = ?2, guest = 1, email = NULL, password_hash = NULL;");
  account.Int(1, id).Int(2, static_cast<int64_t>(device)).Int(3, Now());
  return SeedFinish(db_.get(), &account, id, persona);
}

int64_t AccountBook::Create(const Account& account, const std::string& password, bool* taken, int* retry_s) {
  *taken = false;
  std::string hash;
  if (!account.guest) {
    if (!Hashing().Run([&] { hash = HashPassword(password); }, true, retry_s)) return 0;
    if (hash.empty()) return 0;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (!db_->Begin()) return 0;
  Statement exists(db_.get(),
                   "SELECT 1 FROM accounts WHERE (?1 != '' AND lower(email) = ?1) OR (?2 != 0 AND guest = 1 "
                   "AND device_id = ?2)"
                   " UNION ALL SELECT 1 FROM personas WHERE name = ?3;");
  exists.Text(1, FoldEmail(account.email)).Int(2, account.guest ? static_cast<int64_t>(account.device) : 0);
  exists.Text(3, account.personas.empty() ? std::string() : account.personas[0]);
  if (exists.Step() == Statement::kRow) {
    db_->Rollback();
    *taken = true;
    return 0;
  }
  Statement insert(
      db_.get(),
      "INSERT INTO accounts (email, password_hash, device_id, guest, created) VALUES (?1, ?2, ?3, ?4, ?5)"
      " RETURNING id;");
  if (account.guest) {
    insert.Null(1).Null(2);
  } else {
    insert.Text(1, account.email).Text(2, hash);
  }
  insert.Int(3, account.guest ? static_cast<int64_t>(account.device) : 0)
      .Int(4, account.guest ? 1 : 0)
      .Int(5, Now());
  bool ok = insert.Step() == Statement::kRow;
  const int64_t id = ok ? insert.ColumnInt(0) : 0;
  ok = ok && insert.Step() == Statement::kDone;
  if (ok && !account.guest) {
    // Another process may be making the same address's account in another
    // letter case right now: the claim's key lets one of the two through
    // (the other waits for it to commit, then finds it taken).
    Statement claim(db_.get(),
                    "INSERT INTO email_claims (folded, account_id) VALUES (?1, ?2) ON CONFLICT DO NOTHING"
                    " RETURNING account_id;");
    claim.Text(1, FoldEmail(account.email)).Int(2, id);
    if (claim.Step() != Statement::kRow) {
      db_->Rollback();
      *taken = true;
      return 0;
    }
    ok = claim.Step() == Statement::kDone;
  }
  std::string persona = account.personas.empty() ? std::string() : account.personas[0];
  if (persona.empty() && account.guest) persona = "Guest" + std::to_string(id);
  if (ok && !persona.empty()) {
    Statement name(db_.get(), "INSERT INTO personas (account_id, position, name) VALUES (?1, 0, ?2);");
    name.Int(1, id).Text(2, persona);
    ok = name.Step() == Statement::kDone;
  }
  if (!ok) {
    db_->Rollback();
    return 0;
  }
  return db_->Commit() ? id : 0;
}

bool AccountBook::AddPersona(int64_t id, const std::string& persona) {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement add(
      db_.get(),
      "INSERT INTO personas (account_id, position, name) SELECT ?1, COALESCE(MAX(position), -1) + 1, ?2"
      " FROM personas WHERE account_id = ?1 HAVING count(*) < 4;");
  add.Int(1, id).Text(2, persona);
  return add.Step() == Statement::kDone && add.Changes() == 1;
}

void AccountBook::LockKey(int kind, int64_t key) {
  if (db_->kind() != Database::Kind::kPostgres) return;  // SQLite's IMMEDIATE already excludes
  Statement lock(db_.get(), "SELECT pg_advisory_xact_lock(CAST(?1 AS INTEGER), CAST(?2 AS INTEGER));");
  lock.Int(1, kind).Int(2, key & 0x7FFFFFFF);
  lock.Step();
}

// A key of 31 bits for a text (a prefix): keys that collide only share a lock.
static int64_t TextKey(const std::string& text) {
  uint32_t h = 2166136261u;
  for (unsigned char c : text) h = (h ^ c) * 16777619u;
  return static_cast<int64_t>(h & 0x7FFFFFFF);
}

int64_t AccountBook::ReserveCreation(const std::string& prefix, int limit) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t now = Now();
  if (!db_->Begin()) return 0;
  LockKey(7102, TextKey(prefix));
  Statement old(db_.get(), "DELETE FROM creation_slots WHERE at < ?1;");
  old.Int(1, now - 3600);
  old.Step();
  Statement recent(db_.get(), "SELECT count(*) FROM creation_slots WHERE prefix = ?1;");
  recent.Text(1, prefix);
  if (recent.Step() != Statement::kRow || recent.ColumnInt(0) >= limit) {
    db_->Rollback();
    return 0;
  }
  Statement add(db_.get(), "INSERT INTO creation_slots (prefix, at) VALUES (?1, ?2) RETURNING id;");
  add.Text(1, prefix).Int(2, now);
  const int64_t slot = add.Step() == Statement::kRow ? add.ColumnInt(0) : 0;
  if (slot == 0 || add.Step() != Statement::kDone) {
    db_->Rollback();
    return 0;
  }
  return db_->Commit() ? slot : 0;
}

void AccountBook::ReleaseCreation(int64_t slot) {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement gone(db_.get(), "DELETE FROM creation_slots WHERE id = ?1;");
  gone.Int(1, slot);
  gone.Step();
}

bool AccountBook::KnownPrefixLocked(int64_t id, const std::string& prefix) {
  Statement row(db_.get(), "SELECT 1 FROM known_prefixes WHERE account_id = ?1 AND prefix = ?2;");
  row.Int(1, id).Text(2, prefix);
  return row.Step() == Statement::kRow;
}

bool AccountBook::ChecksWaitLocked(int64_t id, const std::string& prefix, const GuessRules& rules,
                                   int64_t now) {
  Statement all(db_.get(),
                "SELECT count(*), COALESCE(MAX(at), 0),"
                " COALESCE(SUM(CASE WHEN prefix = ?2 AND missed = 1 THEN 1 ELSE 0 END), 0)"
                " FROM password_attempts WHERE account_id = ?1 AND at >= ?3;");
  all.Int(1, id).Text(2, prefix).Int(3, now - rules.window_s);
  if (all.Step() != Statement::kRow) return true;
  const int64_t count = all.ColumnInt(0), last = all.ColumnInt(1), here = all.ColumnInt(2);
  // Checks still running count against everyone but the owner at its own
  // prefix, who is held up only by misses that came from there: the
  // owner's own sign-ins at once do not lock the owner out (and guesses
  // from the owner's prefix run at once only as many as its connections).
  if (count < rules.free_misses) return false;
  const int64_t doublings = std::min<int64_t>(count - rules.free_misses, 30);
  if (now >= last + std::min<int64_t>(int64_t{1} << doublings, rules.max_delay_s)) return false;
  return here >= rules.free_misses || !KnownPrefixLocked(id, prefix);
}

int64_t AccountBook::BeginCheck(int64_t id, const std::string& prefix, const GuessRules& rules) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t now = Now();
  // A guess while the account waits is turned away on a read alone: a
  // crowd of them takes no write lock from the players.
  if (ChecksWaitLocked(id, prefix, rules, now)) return 0;
  if (!db_->Begin()) return 0;
  LockKey(7101, id);
  Statement old(db_.get(), "DELETE FROM password_attempts WHERE at < ?1;");
  old.Int(1, now - rules.window_s);
  old.Step();
  if (ChecksWaitLocked(id, prefix, rules, now)) {
    db_->Rollback();
    return 0;
  }
  Statement add(db_.get(),
                "INSERT INTO password_attempts (account_id, prefix, at) VALUES (?1, ?2, ?3) RETURNING id;");
  add.Int(1, id).Text(2, prefix).Int(3, now);
  const int64_t check = add.Step() == Statement::kRow ? add.ColumnInt(0) : 0;
  if (check == 0 || add.Step() != Statement::kDone) {
    db_->Rollback();
    return 0;
  }
  return db_->Commit() ? check : 0;
}

void AccountBook::Settle(int64_t check, bool missed) {
  if (check == 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  Statement settled(db_.get(), missed ? "UPDATE password_attempts SET missed = 1 WHERE id = ?1;"
                                      : "DELETE FROM password_attempts WHERE id = ?1;");
  settled.Int(1, check);
  settled.Step();
}

bool AccountBook::OwnersPrefix(int64_t id, const std::string& prefix, const GuessRules& rules) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!KnownPrefixLocked(id, prefix)) return false;
  Statement here(db_.get(),
                 "SELECT count(*) FROM password_attempts WHERE account_id = ?1 AND prefix = ?2 AND at >= ?3"
                 " AND missed = 1;");
  here.Int(1, id).Text(2, prefix).Int(3, Now() - rules.window_s);
  return here.Step() == Statement::kRow && here.ColumnInt(0) < rules.free_misses;
}

void AccountBook::NoteKnownPrefix(int64_t id, const std::string& prefix) {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement add(db_.get(),
                "INSERT INTO known_prefixes (account_id, prefix, seen) VALUES (?1, ?2,"
                " (SELECT COALESCE(MAX(seen), 0) + 1 FROM known_prefixes WHERE account_id = ?1))"
                " ON CONFLICT (account_id, prefix) DO UPDATE SET seen = excluded.seen;");
  add.Int(1, id).Text(2, prefix);
  add.Step();
  Statement old(db_.get(),
                "DELETE FROM known_prefixes WHERE account_id = ?1 AND prefix NOT IN (SELECT prefix FROM"
                " known_prefixes WHERE account_id = ?1 ORDER BY seen DESC LIMIT ?2);");
  old.Int(1, id).Int(2, kKnownPrefixes);
  old.Step();
}

void AccountBook::ForgetKnownPrefix(int64_t id, const std::string& prefix) {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement gone(db_.get(), "DELETE FROM known_prefixes WHERE account_id = ?1 AND prefix = ?2;");
  gone.Int(1, id).Text(2, prefix);
  gone.Step();
}

std::string AccountBook::IssueToken(int64_t id) {
  const std::string token = RandomHex(32);
  std::lock_guard<std::mutex> lock(mutex_);
  Statement expired(db_.get(), "DELETE FROM tokens WHERE expires < ?1;");
  expired.Int(1, Now());
  expired.Step();
  Statement insert(db_.get(), "INSERT INTO tokens (token_hash, account_id, expires) VALUES (?1, ?2, ?3);");
  insert.Text(1, HashHex(token)).Int(2, id).Int(3, Now() + token_lifetime_s);
  return insert.Step() == Statement::kDone ? token : std::string();
}

void AccountBook::Revoke(const std::string& token) {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement gone(db_.get(), "DELETE FROM tokens WHERE token_hash = ?1;");
  gone.Text(1, HashHex(token));
  gone.Step();
}

int64_t AccountBook::Redeem(const std::string& token) {
  if (token.size() != 64) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  Statement row(db_.get(), "SELECT account_id FROM tokens WHERE token_hash = ?1 AND expires >= ?2;");
  row.Text(1, HashHex(token)).Int(2, Now());
  return row.Step() == Statement::kRow ? row.ColumnInt(0) : 0;
}

AccountBook::Check AccountBook::Verify(const Account& account, const std::string& password, int* retry_s) {
  if (account.guest || account.hash.empty() || password.empty()) return Check::kMiss;
  bool match = false;
  if (!Hashing().Run(
          [&] {
            match = crypto_pwhash_str_verify(account.hash.c_str(), password.data(), password.size()) == 0;
          },
          true, retry_s))
    return Check::kBusy;
  return match ? Check::kMatch : Check::kMiss;
}

namespace {

struct Desk {
  AccountBook& book;
  Sessions& sessions;
  AccountOptions options;
  std::atomic<bool> expire_next{false};
  std::atomic<bool> busy_next{false};
  // The sign-in tokens each connection was given or signed in with, which
  // its logout ends.
  std::mutex tokens_mutex;
  std::map<uint64_t, std::vector<std::string>> tokens;

  void NoteToken(uint64_t connection, const std::string& token) {
    std::lock_guard<std::mutex> lock(tokens_mutex);
    tokens[connection].push_back(token);
  }
  // A token spent on a sign-in that issues its successor ends: each silent
  // sign-in costs no hash, and had every one left its token standing, a
  // client looping them grew the tokens table (and this map) without bound.
  void Spend(uint64_t connection, const std::string& token) {
    {
      std::lock_guard<std::mutex> lock(tokens_mutex);
      auto it = tokens.find(connection);
      if (it != tokens.end()) it->second.erase(std::remove(it->second.begin(), it->second.end(), token), it->second.end());
    }
    book.Revoke(token);
  }
  void Logout(uint64_t connection) {
    std::vector<std::string> ended;
    {
      std::lock_guard<std::mutex> lock(tokens_mutex);
      auto it = tokens.find(connection);
      if (it != tokens.end()) {
        ended.swap(it->second);
        tokens.erase(it);
      }
    }
    for (const std::string& token : ended) book.Revoke(token);
    sessions.End(connection);
  }
  void Closed(uint64_t connection) {
    {
      std::lock_guard<std::mutex> lock(tokens_mutex);
      tokens.erase(connection);
    }
    sessions.End(connection);
  }

  static int64_t PersonaId(const Account& a, size_t index) {
    return a.id * 100 + static_cast<int64_t>(index) + 1;
  }
  static void FillPersona(const Account& a, size_t index, PersonaDetails* out) {
    out->displayName.set(a.personas[index].c_str());
    out->personaId = PersonaId(a, index);
  }
  static void FillSession(const Account& a, size_t persona, SessionInfo* out) {
    out->sessionUserId = kSessionUserBase + a.id;
    out->userId = a.id;
    out->email.set(a.email.c_str());
    // Nothing asks the service to check it back; still no guessable value.
    out->session_key.set(RandomHex(16).c_str());
    if (persona < a.personas.size()) FillPersona(a, persona, &out->persona);
  }

  AccountBook::GuessRules Rules() const {
    AccountBook::GuessRules rules;
    rules.free_misses = options.free_misses;
    rules.max_delay_s = options.max_miss_delay_s;
    rules.window_s = kFailureWindow;
    return rules;
  }

  // An address that failed too many sign-ins lately tries none until they
  // are old; it learns nothing of the credentials meanwhile.
  // The owner of an account who signed in from the address's prefix before
  // and has not been guessing from it is not barred with the guessers
  // sharing it.
  bool Barred(const Request& r, const Account* account = nullptr) {
    if (sessions.AddressFailures(r.address, Now(), kFailureWindow, false) < options.max_failures_per_address)
      return false;
    return account == nullptr ||
           !book.OwnersPrefix(account->id, service_server::AddressPrefix(r.address), Rules());
  }

  // The password checked against the account's, counted against it before
  // the hash runs: a guesser gets a handful of tries, then ever fewer, from
  // however many addresses and however many at once. kLocked (refused
  // unchecked) while the account's checks wait out earlier misses.
  enum class Checked { kMatch, kMiss, kLocked, kBusy };
  Checked CheckPassword(const Request& r, const Account& a, const std::string& password, int* retry_s) {
    const std::string prefix = service_server::AddressPrefix(r.address);
    const int64_t check = book.BeginCheck(a.id, prefix, Rules());
    if (check == 0) return Checked::kLocked;
    const AccountBook::Check result = book.Verify(a, password, retry_s);
    book.Settle(check, result == AccountBook::Check::kMiss);
    // A wrong password from the owner's place: whoever shares that place
    // with the owner may be guessing, and it is the owner's place (past a
    // lock) no more until the owner signs in from it again. A guesser inside
    // it gets one guess past the lock a sign-in of the owner's, not a
    // window's worth; the owner's own slip is mended by the next sign-in.
    if (result == AccountBook::Check::kMiss) book.ForgetKnownPrefix(a.id, prefix);
    if (result == AccountBook::Check::kBusy) return Checked::kBusy;
    return result == AccountBook::Check::kMatch ? Checked::kMatch : Checked::kMiss;
  }

  // The answer to a password that did not sign in; nothing when it did.
  bool RefusedPassword(const Request& r, const Account& a, const std::string& password, Answer* answer) {
    int retry_s = 0;
    switch (CheckPassword(r, a, password, &retry_s)) {
      case Checked::kMatch:
        return false;
      case Checked::kLocked:
        *answer = Failed(r, kLocked);
        return true;
      case Checked::kBusy:
        *answer = ComeBack(retry_s);
        return true;
      case Checked::kMiss:
        *answer = Failed(r, kInvalidPassword);
        return true;
    }
    return false;
  }

  // Too many hashes queued to join: the client is told when to try again
  // (the reply's second line, in seconds) rather than left to time out;
  // not a failed sign-in.
  static Answer ComeBack(int retry_s) {
    Vexil::Redirector::ServerInstanceError busy;
    busy.mMessages.pull_back()->set(
        ("The online service is busy. Please try again in " + std::to_string(retry_s) + " seconds.").c_str());
    busy.mMessages.pull_back()->set(std::to_string(retry_s).c_str());
    Answer answer = Answer::ErrorReply(static_cast<uint16_t>(Vexil::ERR_TIMEOUT >> 16), EncodeBody(busy));
    answer.come_back_ms = retry_s * 1000;
    return answer;
  }

  // A failed sign-in; the connection is dropped once it has failed too often.
  Answer Failed(const Request& r, uint16_t error, std::string body = std::string()) {
    sessions.AddressFailures(r.address, Now(), kFailureWindow, true);
    if (sessions.CountFailure(r.connection) > options.max_failures_per_connection) {
      std::printf("zanvil-service: connection %llu dropped after too many failed sign-ins\n",
                  static_cast<unsigned long long>(r.connection));
      std::fflush(stdout);
      return Answer::Close();
    }
    return Answer::ErrorReply(error, std::move(body));
  }

  // The connection signs in as the account's persona, unless the account
  // holds its share of sessions already (each one more a slot of the
  // service's held): then the sign-in is refused, ERR_DUPLICATE_LOGIN.
  bool Seat(const Request& r, const Account& a, size_t persona) {
    SessionUser user;
    user.userId = a.id;
    user.persona = persona < a.personas.size() ? a.personas[persona] : std::string();
    user.moderator = a.moderator;
    if (sessions.SignIn(r.connection, user, options.max_sessions_per_account)) return true;
    std::printf("zanvil-service: a sign-in on connection %llu refused: user %lld holds %d sessions\n",
                static_cast<unsigned long long>(r.connection), static_cast<long long>(a.id),
                options.max_sessions_per_account);
    std::fflush(stdout);
    return false;
  }
  static Answer TooManySessions() {
    return Answer::ErrorReply(static_cast<uint16_t>(Vexil::ERR_DUPLICATE_LOGIN >> 16), "");
  }

  // A sign-in that opened a session for the account's persona (Seat done).
  Answer Opened(const Request& r, Answer answer, const Account& a) {
    book.NoteKnownPrefix(a.id, service_server::AddressPrefix(r.address));
    Vexil::UserSessionExtendedDataUpdate update;
    update.mUserId = kSessionUserBase + a.id;
    Notification notice;
    notice.component = 30722;
    notice.notification = 1;
    notice.body = EncodeBody(update);
    answer.then.push_back(notice);
    answer.standing = Answer::Standing::kSignedIn;
    std::printf("zanvil-service: connection %llu signed in as user %lld\n",
                static_cast<unsigned long long>(r.connection), static_cast<long long>(a.id));
    std::fflush(stdout);
    return answer;
  }

  Answer FullLogin(const Request& r, const Account& a, size_t persona) {
    if (!Seat(r, a, persona)) return TooManySessions();
    const std::string token = book.IssueToken(a.id);
    if (token.empty()) {
      sessions.Accept(r.connection, a.id);
      return Answer::ErrorReply(kDisabled, "");
    }
    NoteToken(r.connection, token);
    FullLoginResponse reply;
    reply.authToken.set(token.c_str());
    FillSession(a, persona, &reply.sessionInfo);
    reply.secondOptionAllowed = true;
    return Opened(r, Answer::Reply(EncodeBody(reply)), a);
  }

  Answer Login(const Request& r) {
    LoginRequest request;
    Account a;
    const bool found = Decode(r, &request) && book.FindByEmail(request.email.c_str(), &a);
    if (Barred(r, found ? &a : nullptr)) return Answer::ErrorReply(kDisabled, "");
    if (!found) return Failed(r, kInvalidUser);
    if (busy_next.exchange(false)) return ComeBack(60);
    if (expire_next.exchange(false)) {
      CreateAccountResponse error;
      error.userId = a.id;
      return Answer::ErrorReply(kExpiredToken, EncodeBody(error));
    }
    // The device account's sign-in: an account registered on that device,
    // by its e-mail address and the device alone.
    const bool by_device = request.password.length() == 0 && request.deviceId != 0 && a.device != 0 &&
                           request.deviceId == a.device;
    Answer refused;
    if (!by_device && RefusedPassword(r, a, request.password.c_str(), &refused)) return refused;
    const std::string token = book.IssueToken(a.id);
    if (token.empty()) return Answer::ErrorReply(kDisabled, "");
    NoteToken(r.connection, token);
    sessions.Accept(r.connection, a.id);
    LoginResponse reply;
    reply.authToken.set(token.c_str());
    for (size_t i = 0; i < a.personas.size(); ++i) FillPersona(a, i, reply.mPersonaDetailsList.pull_back());
    reply.userId = a.id;
    reply.secondOptionAllowed = true;
    return Answer::Reply(EncodeBody(reply));
  }

  Answer ExpressLogin(const Request& r) {
    ExpressLoginRequest request;
    Account a;
    const bool found =
        Decode(r, &request) && (request.email.length() ? book.FindByEmail(request.email.c_str(), &a)
                                                       : book.FindByPersona(request.personaName.c_str(), &a));
    if (Barred(r, found ? &a : nullptr)) return Answer::ErrorReply(kDisabled, "");
    if (!found) return Failed(r, kInvalidUser);
    Answer refused;
    if (RefusedPassword(r, a, request.password.c_str(), &refused)) return refused;
    size_t persona = 0;
    for (size_t i = 0; i < a.personas.size(); ++i)
      if (a.personas[i] == request.personaName.c_str()) persona = i;
    return FullLogin(r, a, persona);
  }

  // A token the service issued is proof no guesser comes by: it signs the
  // owner in from an address barred for guessing too (one the owner may
  // share with the guessers), and is never held up by misses on the
  // password. A token it does not know is a failure like any other.
  Answer SilentLogin(const Request& r) {
    SilentLoginRequest request;
    const int64_t id = Decode(r, &request) ? book.Redeem(request.token.c_str()) : 0;
    Account a;
    const bool found = id != 0 && book.Find(id, &a);
    if (!found && Barred(r)) return Answer::ErrorReply(kDisabled, "");
    if (!found) return Failed(r, kInvalidToken);
    size_t persona = 0;
    for (size_t i = 0; i < a.personas.size(); ++i)
      if (PersonaId(a, i) == request.personaId) persona = i;
    Answer answer = FullLogin(r, a, persona);
    // The reply carries the token's successor, which the client keeps.
    if (answer.kind == Answer::Kind::kReply) Spend(r.connection, request.token.c_str());
    return answer;
  }

  Answer DeviceLoginGuest(const Request& r) {
    DeviceLoginGuestRequest request;
    Account a;
    const bool found = Decode(r, &request) && book.FindGuest(request.deviceId, &a);
    if (Barred(r, found ? &a : nullptr)) return Answer::ErrorReply(kDisabled, "");
    if (!found) {
      // The normal way for a new device to learn it has no guest yet: the
      // game then makes one. Counted all the same, against guessing devices.
      ConsoleCreateAccountRequest error;
      return Failed(r, kPersonaNotFound, EncodeBody(error));
    }
    if (!Seat(r, a, 0)) return TooManySessions();
    ConsoleLoginResponse reply;
    FillSession(a, 0, &reply.sessionInfo);
    reply.secondOptionAllowed = true;
    return Opened(r, Answer::Reply(EncodeBody(reply)), a);
  }

  Answer ListDeviceAccounts(const Request& r) {
    ListDeviceAccountsRequest request;
    if (!Decode(r, &request)) return Answer::ErrorReply(kNoAccount, "");
    Account a;
    if (!book.FindGuest(request.deviceId, &a)) return Answer::ErrorReply(kNoAccount, "");
    ListDeviceAccountsResponse reply;
    UserDetails* user = reply.mUserList.pull_back();
    for (size_t i = 0; i < a.personas.size(); ++i) FillPersona(a, i, user->mPersonaDetailsList.pull_back());
    return Answer::Reply(EncodeBody(reply));
  }

  Answer LoginPersona(const Request& r) {
    LoginPersonaRequest request;
    Account a;
    if (!Decode(r, &request) || !book.Find(sessions.AccountOf(r.connection), &a))
      return Answer::ErrorReply(kPersonaNotFound, "");
    for (size_t i = 0; i < a.personas.size(); ++i) {
      if (a.personas[i] != request.personaName.c_str()) continue;
      if (!Seat(r, a, i)) return TooManySessions();
      SessionInfo reply;
      FillSession(a, i, &reply);
      return Opened(r, Answer::Reply(EncodeBody(reply)), a);
    }
    return Answer::ErrorReply(kPersonaNotFound, "");
  }

  Answer CreateAccount(const Request& r) {
    CreateAccountParameters request;
    if (!Decode(r, &request)) return Answer::ErrorReply(kFieldMissing, "");
    Account a;
    a.guest = request.guest;
    const std::string email = request.email.c_str(), password = request.password.c_str();
    const std::string persona = request.personaName.c_str();
    if (!persona.empty()) {
      if (persona.size() > kMaxPersona) return Answer::ErrorReply(kTooLong, "");
      if (!PlainText(persona)) return Answer::ErrorReply(kInvalidChars, "");
      a.personas.push_back(persona);
    }
    if (a.guest) {
      if (request.deviceId == 0) return Answer::ErrorReply(kFieldMissing, "");
      a.device = request.deviceId;
    } else {
      if (persona.empty() || email.empty() || password.empty()) return Answer::ErrorReply(kFieldMissing, "");
      if (email.size() > kMaxEmail || password.size() > kMaxPassword) return Answer::ErrorReply(kTooLong, "");
      if (!ValidEmail(email)) return Answer::ErrorReply(kInvalidEmail, "");
      if (password.size() < kMinPassword) return Answer::ErrorReply(kTooShort, "");
      a.email = email;
    }
    // Counted per address prefix: one party flooding the service with
    // accounts uses up its own share, not a newcomer's elsewhere.
    // The prefix's slot is taken before the password is hashed: a burst of
    // requests cannot all pass while the first ones are still hashing.
    const std::string prefix = service_server::AddressPrefix(r.address);
    const int64_t slot = sessions.CountCreation(r.connection) > options.max_accounts_per_connection
                             ? 0
                             : book.ReserveCreation(prefix, options.max_accounts_per_hour);
    if (slot == 0) {
      std::printf("zanvil-service: an account creation on connection %llu refused: over the limit\n",
                  static_cast<unsigned long long>(r.connection));
      std::fflush(stdout);
      return Answer::ErrorReply(kDisabled, "");
    }
    bool taken = false;
    int retry_s = 0;
    a.id = book.Create(a, password, &taken, &retry_s);
    // A refusal for an address or name already taken keeps the slot: the
    // prefix's share bounds how many addresses it can ask about.
    if (a.id == 0 && !taken) book.ReleaseCreation(slot);
    if (a.id == 0 && retry_s > 0) return ComeBack(retry_s);
    if (a.id == 0) return Answer::ErrorReply(taken ? (a.guest ? kDeviceUsed : kExists) : kDisabled, "");
    book.Find(a.id, &a);
    sessions.Accept(r.connection, a.id);
    std::printf("zanvil-service: account %lld created%s\n", static_cast<long long>(a.id),
                a.guest ? " (a guest)" : "");
    std::fflush(stdout);
    CreateAccountResponse reply;
    if (!a.personas.empty()) reply.personaName.set(a.personas[0].c_str());
    reply.userId = a.id;
    return Answer::Reply(EncodeBody(reply));
  }

  Answer ListPersonas(const Request& r) {
    ListPersonasResponse reply;
    Account a;
    if (book.Find(sessions.AccountOf(r.connection), &a))
      for (size_t i = 0; i < a.personas.size(); ++i) FillPersona(a, i, reply.mList.pull_back());
    return Answer::Reply(EncodeBody(reply));
  }

  Answer CreatePersona(const Request& r) {
    CreatePersonaRequest request;
    Account a;
    if (!Decode(r, &request) || !book.Find(sessions.AccountOf(r.connection), &a))
      return Answer::ErrorReply(kInvalidUser, "");
    const std::string name = request.personaName.c_str();
    if (name.size() > kMaxPersona || !PlainText(name)) return Answer::ErrorReply(kInvalidChars, "");
    if (!book.AddPersona(a.id, name)) return Answer::ErrorReply(kExists, "");
    book.Find(a.id, &a);
    PersonaDetails reply;
    FillPersona(a, a.personas.size() - 1, &reply);
    return Answer::Reply(EncodeBody(reply));
  }

  Answer CheckAge(const Request& r) {
    CheckAgeReqRequest request;
    Decode(r, &request);
    CheckAgeReqResponse reply;
    reply.junior = request.birthYear > 2008;
    reply.secondOptionAllowed = reply.junior ? 0 : 1;
    return Answer::Reply(EncodeBody(reply));
  }

  Answer GetTosInfo() {
    GetTosInfoResponse reply;
    if (!options.tos_host.empty()) {
      reply.tosHost.set(options.tos_host.c_str());
      reply.tosUri.set(options.tos_uri.c_str());
      reply.privacyPolicyUri.set(options.privacy_uri.c_str());
    }
    reply.email_consent = 1;
    return Answer::Reply(EncodeBody(reply));
  }

  // Changes to an account need a signed-in connection.
  Answer SignedInOnly(const Request& r) {
    if (sessions.Of(r.connection).userId == 0) return Answer::ErrorReply(kInvalidUser, "");
    return Answer::Reply("");
  }
};

}  // namespace

void ScriptAccounts(service_server::Server& peer, AccountBook& book, Sessions& sessions,
                    const AccountOptions& options) {
  auto desk = std::shared_ptr<Desk>(new Desk{book, sessions, options, {}, {}, {}, {}});
  desk->expire_next = options.expire_first_login;
  desk->busy_next = options.busy_first_login;
  book.token_lifetime_s = options.token_lifetime_s;
  peer.Handle(1, 10, [desk](const Request& r) { return desk->CreateAccount(r); });
  peer.Handle(1, 40, [desk](const Request& r) { return desk->Login(r); });
  peer.Handle(1, 42, [desk](const Request&) { return desk->GetTosInfo(); });
  peer.Handle(1, 50, [desk](const Request& r) { return desk->SilentLogin(r); });
  peer.Handle(1, 51, [desk](const Request& r) { return desk->CheckAge(r); });
  peer.Handle(1, 60, [desk](const Request& r) { return desk->ExpressLogin(r); });
  peer.Handle(1, 70, [desk](const Request& r) {
    desk->Logout(r.connection);
    Answer answer = Answer::Reply("");
    answer.standing = Answer::Standing::kSignedOut;
    return answer;
  });
  peer.Handle(1, 80, [desk](const Request& r) { return desk->CreatePersona(r); });
  peer.Handle(1, 100, [desk](const Request& r) { return desk->ListPersonas(r); });
  peer.Handle(1, 110, [desk](const Request& r) { return desk->LoginPersona(r); });
  peer.Handle(1, 143, [desk](const Request& r) { return desk->ListDeviceAccounts(r); });
  peer.Handle(1, 300, [desk](const Request& r) { return desk->DeviceLoginGuest(r); });
  // updateAccount, updateParentalEmail, getAccount, logoutPersona and
  // disablePersona change nothing here, and only for a signed-in connection;
  // acceptTos and passwordForgot are taken note of.
  for (uint16_t command : {20, 28, 30, 120, 141})
    peer.Handle(1, command, [desk](const Request& r) { return desk->SignedInOnly(r); });
  for (uint16_t command : {41, 45}) peer.Handle(1, command, [](const Request&) { return Answer::Reply(""); });
  peer.OnClose([desk](uint64_t connection) { desk->Closed(connection); });
}

}  // namespace zanvil_service
