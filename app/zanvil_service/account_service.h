// The service's accounts and sign-ins (the authentication component, id 1):
// accounts in the service's SQLite database with their personas, a
// password kept only as a salted Argon2id hash, sign-in tokens drawn from a
// CSPRNG and kept only as a hash with their expiry, and per connection the
// session that a sign-in opens (sessions.h).
//
// What is accepted: an e-mail sign-in with the account's password (a guest,
// who has none, never signs in that way); a silent sign-in with a token the
// service issued that has not expired nor been ended by a logout of the
// connection that was given it or signed in with it; a persona only of the
// account whose credentials the same connection gave; a guest's device sign-in only for a
// guest account made for that device; an account only from a request that
// decodes and carries a valid e-mail address, a password of at least eight
// characters and a persona name (a guest: a device number, one guest per
// device). A connection that fails too many sign-ins is dropped, and an
// address that failed too many recently signs in no more for a while
// (except to an account that signed in from its prefix before and was not
// guessed at from there, and except with a sign-in token, which no guesser
// comes by). Each password check of an account is counted against it
// before its hash runs, and each wrong one makes the next check wait
// longer (after a few free ones): meanwhile a password sign-in is refused
// unchecked with AUTH_ERR_USER_INACTIVE, which the game tells the owner as
// a lock, except from a prefix the owner signed in from that has not
// guessed at it; token sign-ins are never held up. A connection makes at
// most one account, an address prefix (/24, /64) at most a configured
// number an hour, and an e-mail address in any letter case one account
// (a unique key, which processes sharing a PostgreSQL database meet
// alike). An account holds at most a configured number of signed-in
// sessions across the processes on its database.
//
// Threads: handlers may run on several connections' threads at once; the
// book locks around each use of its database connection and hashes
// passwords outside that lock. All SQL is parameterised; passwords and
// tokens never reach the log.
#ifndef ZANVIL_APP_ZANVIL_SERVICE_ACCOUNT_SERVICE_H_
#define ZANVIL_APP_ZANVIL_SERVICE_ACCOUNT_SERVICE_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "database.h"
#include "service/server/server.h"
#include "sessions.h"

namespace zanvil_service {

struct AccountOptions {
  // Handed out by getTosInfo (sign-in replies carry no terms to accept).
  std::string tos_host;
  std::string tos_uri;
  std::string privacy_uri;
  int64_t token_lifetime_s = 24 * 3600;
  int max_failures_per_connection = 5;
  // Failed sign-ins from one address within a quarter of an hour, after
  // which every sign-in from it is refused until the oldest grow old.
  int max_failures_per_address = 30;
  int max_accounts_per_connection = 1;
  // Accounts made from one address prefix (/24, /64) within an hour.
  int max_accounts_per_hour = 20;
  // Wrong passwords for an account within the failure window before its
  // password checks start to wait: 1 s after the next, doubling to
  // max_miss_delay_s.
  int free_misses = 5;
  int64_t max_miss_delay_s = 15 * 60;
  // The first e-mail sign-in is answered with an expired token, as a service
  // whose session ran out.
  bool expire_first_login = false;
  // The first e-mail sign-in is told the service is too busy to check its
  // password now, as a service crowded with sign-ins tells it.
  bool busy_first_login = false;
  // Workers hashing passwords (0: one per core the process may use), and
  // the longest a sign-in or new account may expect to wait for one before
  // it is told to come back later instead.
  int hash_workers = 0;
  int64_t max_hash_wait_ms = 20000;
  // Signed-in sessions one account may hold at once, counted over every
  // live process on the database: one account signed in over and over
  // holds no more of the slots than that.
  int max_sessions_per_account = 8;
};

struct Account {
  int64_t id = 0;
  std::string email;  // empty for a guest
  std::string hash;   // Argon2id, empty for a guest
  uint64_t device = 0;
  bool guest = false;
  bool moderator = false;
  std::vector<std::string> personas;
};

class HashingPool;

class AccountBook {
 public:
  AccountBook();
  ~AccountBook();
  AccountBook(const AccountBook&) = delete;
  AccountBook& operator=(const AccountBook&) = delete;

  // Hashing as the options ask (before Open; else one worker per core and
  // the default bound).
  void SetHashing(int workers, int64_t max_wait_ms);
  bool Open(const std::string& path, std::string* error);
  // Makes (or resets the password and persona of) an e-mail account with
  // the given id, as the operator's start-up options ask.
  bool Seed(int64_t id, const std::string& email, const std::string& password, const std::string& persona,
            bool moderator);
  bool SeedGuest(int64_t id, uint64_t device, const std::string& persona);
  // Makes the e-mail account a moderator or takes the role away (the
  // operator's action); false when there is no such account. Its sessions
  // act with the role, or without it, from their next request.
  bool SetModerator(const std::string& email, bool moderator);

  // By the address as given, else by it in any letter case when only one
  // account has it so.
  bool FindByEmail(const std::string& email, Account* out);
  // Addresses that several accounts hold in different letter cases (from
  // before they were compared so), each as "address: id id ...".
  std::vector<std::string> SharedEmails();
  bool FindByPersona(const std::string& persona, Account* out);
  bool FindGuest(uint64_t device, Account* out);
  bool Find(int64_t id, Account* out);
  // The new account's id; 0 when the e-mail address, the persona or the
  // device is taken (*taken set), the hashing queue is too long (*retry_s
  // set to the seconds to wait) or the database failed.
  int64_t Create(const Account& account, const std::string& password, bool* taken, int* retry_s);
  bool AddPersona(int64_t id, const std::string& persona);
  // A slot for one more account from the address prefix (/24, /64), taken
  // and counted in one step so that a burst of requests cannot all pass a
  // count made before any of them was recorded; 0 when the prefix made
  // `limit` within the hour. Given back by ReleaseCreation when no account
  // came of it.
  int64_t ReserveCreation(const std::string& prefix, int limit);
  void ReleaseCreation(int64_t slot);

  // How wrong passwords slow the checks of an account's password: after
  // `free_misses` within `window_s`, the next check waits 1 s after the
  // latest, doubling with each miss to `max_delay_s`.
  struct GuessRules {
    int free_misses = 5;
    int64_t max_delay_s = 15 * 60;
    int64_t window_s = 15 * 60;
  };
  // A password check about to run for the account from the address prefix,
  // counted as a miss before the hash runs (checks sent together are
  // counted together, by every process on the database); 0, and nothing
  // counted, while the account's checks are waiting out earlier misses.
  // The owner at a prefix it signed in from that has not guessed at it
  // waits for nobody. Settle takes the count back when the password was
  // right or was not checked after all.
  int64_t BeginCheck(int64_t id, const std::string& prefix, const GuessRules& rules);
  void Settle(int64_t check, bool missed);
  // Whether the prefix is one the account signed in from that has missed
  // its password fewer than `free_misses` times within the window.
  bool OwnersPrefix(int64_t id, const std::string& prefix, const GuessRules& rules);
  // The account signed in from the address prefix (the latest few kept).
  void NoteKnownPrefix(int64_t id, const std::string& prefix);
  // The prefix is the account's own no more (a wrong password came from it).
  void ForgetKnownPrefix(int64_t id, const std::string& prefix);
  // A fresh sign-in token for the account; "" on failure.
  std::string IssueToken(int64_t id);
  // The token is good no more.
  void Revoke(const std::string& token);
  // The account of an unexpired token; 0 when none.
  int64_t Redeem(const std::string& token);

  enum class Check { kMatch, kMiss, kBusy };
  // The password against the account's hash; kBusy (with the seconds to
  // wait in *retry_s) when the hashing queue is too long to join.
  Check Verify(const Account& account, const std::string& password, int* retry_s);

  int64_t token_lifetime_s = 24 * 3600;

 private:
  int64_t IdOfEmail(const std::string& email);
  // Transaction-long lock on one key of a class, for the stores whose
  // transactions do not already exclude each other (PostgreSQL's).
  void LockKey(int kind, int64_t key);
  bool KnownPrefixLocked(int64_t id, const std::string& prefix);
  // Whether the account's password checks are waiting out earlier misses.
  bool ChecksWaitLocked(int64_t id, const std::string& prefix, const GuessRules& rules, int64_t now);
  bool ReadAccount(const char* where_sql, const std::string& text, int64_t number, Account* out);
  HashingPool& Hashing();
  std::mutex mutex_;
  std::unique_ptr<Database> db_;
  std::mutex hashing_mutex_;
  int hash_workers_ = 0;
  int64_t max_hash_wait_ms_ = 20000;
  std::unique_ptr<HashingPool> hashing_;
};

// Random bytes from the system's CSPRNG, as lowercase hex.
std::string RandomHex(size_t bytes);

void ScriptAccounts(service_server::Server& peer, AccountBook& book, Sessions& sessions,
                    const AccountOptions& options);

}  // namespace zanvil_service

#endif  // ZANVIL_APP_ZANVIL_SERVICE_ACCOUNT_SERVICE_H_
