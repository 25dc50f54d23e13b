// Who each connection to the service is: an account whose credentials it
// gave (not yet signed in with a persona) and, once a sign-in completes,
// the signed-in user the other components act for. Nothing is shared
// between connections: a request is answered as the connection it came on,
// and a connection that closes takes its session with it.
//
// The sessions, and the failed sign-ins counted against each address, live
// in the database, so that several service processes on one database serve
// one community: each process names its connections with an instance id of
// its own, and the moderator role is read from the account at each request
// (an operator's grant or revocation holds at once).
//
// Threads: any; one lock around the database connection.
#ifndef ZANVIL_APP_ZANVIL_SERVICE_SESSIONS_H_
#define ZANVIL_APP_ZANVIL_SERVICE_SESSIONS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "database.h"

namespace zanvil_service {

struct SessionUser {
  int64_t userId = 0;  // 0: not signed in
  std::string persona;
  bool moderator = false;  // the account may moderate others' items
};

class Sessions {
 public:
  // Opens the database (the accounts' tables are made by AccountBook) and
  // drops the sessions a process left behind a day or more ago.
  bool Open(const std::string& where, std::string* error);
  // The signed-in user of the connection (userId 0 when none).
  SessionUser Of(uint64_t connection);
  // The account whose credentials the connection gave (0 when none).
  int64_t AccountOf(uint64_t connection);
  // Credentials accepted: the account, not yet signed in with a persona.
  void Accept(uint64_t connection, int64_t account);
  // False, and nothing changed, when the account already holds `cap`
  // signed-in sessions on other connections of any live process on the
  // database (0: no cap); counted and kept in one step, so that sign-ins at
  // once on this process cannot all pass.
  //
  // Each process says it is alive (Beat, every kBeatSeconds) and takes its
  // sessions away when it stops (Leave); those of a process not heard of
  // for a minute and a half are dropped.
  static constexpr int kBeatSeconds = 10;
  void Beat();
  void Leave();
  bool SignIn(uint64_t connection, const SessionUser& user, int cap = 0);
  void End(uint64_t connection);
  // Failed sign-ins on the connection after one more.
  int CountFailure(uint64_t connection);
  // Failed sign-ins from the address within the last `window` seconds, by
  // every process, after one more when `count` is set.
  int AddressFailures(const std::string& address, int64_t now, int64_t window, bool count);
  // Accounts made on the connection after one more.
  int CountCreation(uint64_t connection);

 private:
  // What only the connection's own process needs.
  struct Counts {
    int failures = 0;
    int creations = 0;
  };
  std::string Key(uint64_t connection) const { return instance_ + ":" + std::to_string(connection); }
  void Store(uint64_t connection, int64_t account, const SessionUser& user);
  void BeatLocked();

  std::mutex mutex_;
  std::unique_ptr<Database> db_;
  std::string instance_;
  std::map<uint64_t, Counts> counts_;
};

}  // namespace zanvil_service

#endif  // ZANVIL_APP_ZANVIL_SERVICE_SESSIONS_H_
