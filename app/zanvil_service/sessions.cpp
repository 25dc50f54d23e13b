/*
 * Records in the database who is signed in on each connection, so that several processes can serve
 * one community and count its sessions together. A session's id starts with the 16 characters of
 * its process's instance id, which ties it to a row in instances. Open makes the tables and that
 * row, Beat has to keep renewing it, and Leave removes both on an orderly end. A connection goes
 * through Accept or SignIn and finishes with End. The failure and creation counts per connection
 * stay in this process's memory.
 */
#include "sessions.h"

#include <ctime>

#include "account_service.h"

namespace zanvil_service {
namespace {

const char* kSchema =
    "CREATE TABLE IF NOT EXISTS sessions (id TEXT PRIMARY KEY, account_id INTEGER NOT NULL, user_id INTEGER "
    "NOT "
    "NULL, persona TEXT NOT NULL, started INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS sign_in_failures (address TEXT NOT NULL, at INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS sign_in_failures_by_address ON sign_in_failures (address, at);"
    // The processes serving on the database, each with the last time it
    // said it was alive.
    "CREATE TABLE IF NOT EXISTS instances (id TEXT PRIMARY KEY, alive INTEGER NOT NULL);";

constexpr int64_t kForgottenAfter = 86400;
// A process that has not said it is alive for this long is gone (killed):
// its sessions count no more. It says so every kBeatSeconds.
constexpr int64_t kGoneAfter = 90;

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace

bool Sessions::Open(const std::string& where, std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  db_ = Database::Open(where, error);
  if (!db_) return false;
  if (!db_->MakeSchema(kSchema)) {
    *error = "the session tables cannot be made: " + db_->LastError();
    db_.reset();
    return false;
  }
  // Eight random bytes as hex make the 16 characters that the substr(id, 1, 16) queries compare.
  instance_ = RandomHex(8);
  // Sessions over a day old go whichever process made them, including those whose instance row is
  // already gone, which BeatLocked could not find.
  Statement stale(db_.get(), "DELETE FROM sessions WHERE started < ?1;");
  stale.Int(1, Now() - kForgottenAfter);
  stale.Step();
  // SignIn counts only sessions of live instances, so this process needs its row before the first
  // sign-in.
  BeatLocked();
  return true;
}

void Sessions::Beat() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (db_) BeatLocked();
}

// The caller holds mutex_. Each beat also clears up after other processes: at time 1000, instances
// last alive before 910 are removed.
void Sessions::BeatLocked() {
  const int64_t now = Now();
  Statement alive(db_.get(),
                  "INSERT INTO instances (id, alive) VALUES (?1, ?2) ON CONFLICT (id) DO UPDATE SET alive = "
                  "excluded.alive;");
  alive.Text(1, instance_).Int(2, now);
  alive.Step();
  // What processes that died left: their sessions, then themselves.
  Statement orphans(db_.get(),
                    "DELETE FROM sessions WHERE substr(id, 1, 16) IN (SELECT id FROM instances WHERE alive < ?1);");
  orphans.Int(1, now - kGoneAfter);
  orphans.Step();
  // Has to follow the sessions' removal, which finds the dead processes through these rows.
  Statement gone(db_.get(), "DELETE FROM instances WHERE alive < ?1;");
  gone.Int(1, now - kGoneAfter);
  gone.Step();
}

// Frees this process's sessions at once, where a killed one's count for up to kGoneAfter seconds
// more.
void Sessions::Leave() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!db_) return;
  Statement own(db_.get(), "DELETE FROM sessions WHERE substr(id, 1, 16) = ?1;");
  own.Text(1, instance_);
  own.Step();
  Statement self(db_.get(), "DELETE FROM instances WHERE id = ?1;");
  self.Text(1, instance_);
  self.Step();
}

SessionUser Sessions::Of(uint64_t connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  SessionUser user;
  if (!db_) return user;
  // The left join keeps a session whose user has no accounts row; COALESCE then makes it no
  // moderator.
  Statement row(
      db_.get(),
      "SELECT s.user_id, s.persona, COALESCE(a.moderator, 0) FROM sessions s LEFT JOIN accounts a ON "
      "a.id = s.user_id WHERE s.id = ?1;");
  row.Text(1, Key(connection));
  if (row.Step() != Statement::kRow) return user;
  user.userId = row.ColumnInt(0);
  user.persona = row.ColumnText(1);
  user.moderator = user.userId != 0 && row.ColumnInt(2) != 0;
  return user;
}

// After Accept this is the account given there; after SignIn it is the user's own id, which SignIn
// stores as the account. Without a session it is 0.
int64_t Sessions::AccountOf(uint64_t connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!db_) return 0;
  Statement row(db_.get(), "SELECT account_id FROM sessions WHERE id = ?1;");
  row.Text(1, Key(connection));
  return row.Step() == Statement::kRow ? row.ColumnInt(0) : 0;
}

// The caller holds mutex_. A connection has one row, and storing again replaces its account and
// user but keeps started, so its age runs from the first store.
void Sessions::Store(uint64_t connection, int64_t account, const SessionUser& user) {
  if (!db_) return;
  Statement row(db_.get(),
                "INSERT INTO sessions (id, account_id, user_id, persona, started) VALUES (?1, ?2, ?3, ?4, ?5)"
                " ON CONFLICT(id) DO UPDATE SET account_id = excluded.account_id, user_id = excluded.user_id,"
                " persona = excluded.persona;");
  row.Text(1, Key(connection)).Int(2, account).Int(3, user.userId).Text(4, user.persona).Int(5, Now());
  row.Step();
}

void Sessions::Accept(uint64_t connection, int64_t account) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The blank user also replaces one signed in earlier on this connection.
  Store(connection, account, SessionUser());
}

// False only when the cap is reached, and then the connection's row stays as it was. A cap of 0 or
// less sets no limit. The connection's own row is left out of the count, so signing in again does
// not count against itself: with a cap of 2, one other session lets it in and two refuse it.
bool Sessions::SignIn(uint64_t connection, const SessionUser& user, int cap) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (cap > 0 && db_) {
    // Every live process's: an account holds its share of the community's
    // slots, however many processes serve it. A process killed leaves its
    // sessions behind; they count until it is seen gone (kGoneAfter).
    Statement held(db_.get(),
                   "SELECT count(*) FROM sessions WHERE user_id = ?1 AND id != ?2 AND substr(id, 1, 16) IN"
                   " (SELECT id FROM instances WHERE alive >= ?3);");
    held.Int(1, user.userId).Text(2, Key(connection)).Int(3, Now() - kGoneAfter);
    if (held.Step() == Statement::kRow && held.ColumnInt(0) >= cap) return false;
  }
  Store(connection, user.userId, user);
  return true;
}

void Sessions::End(uint64_t connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Comes before the database check, so the counts go even when none is open.
  counts_.erase(connection);
  if (!db_) return;
  Statement row(db_.get(), "DELETE FROM sessions WHERE id = ?1;");
  row.Text(1, Key(connection));
  row.Step();
}

int Sessions::CountFailure(uint64_t connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The result includes this failure, so a connection's first gives 1.
  return ++counts_[connection].failures;
}

int Sessions::CountCreation(uint64_t connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  return ++counts_[connection].creations;
}

// With count set, the new failure is stored first and is part of the result. At time 1000 with a
// window of 600, failures before 400 are deleted for every address, and one at exactly 400 still
// counts. A missing database or a failed query gives 0.
int Sessions::AddressFailures(const std::string& address, int64_t now, int64_t window, bool count) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!db_) return 0;
  if (count) {
    Statement old(db_.get(), "DELETE FROM sign_in_failures WHERE at < ?1;");
    old.Int(1, now - window);
    old.Step();
    Statement add(db_.get(), "INSERT INTO sign_in_failures (address, at) VALUES (?1, ?2);");
    add.Text(1, address).Int(2, now);
    add.Step();
  }
  Statement recent(db_.get(), "SELECT count(*) FROM sign_in_failures WHERE address = ?1 AND at >= ?2;");
  recent.Text(1, address).Int(2, now - window);
  return recent.Step() == Statement::kRow ? static_cast<int>(recent.ColumnInt(0)) : 0;
}

}  // namespace zanvil_service
