/*
 * Gives the service one storage interface over two engines: SQLite in process through sqlite3, and
 * PostgreSQL over libpq. Database::Open picks the engine from the address; Prepare then makes a
 * query that binds values, runs and hands out rows. A SQLite query steps a live statement on its
 * connection, while a PostgreSQL query collects its values, sends them on the first Next and walks
 * a result held in memory. Queries lean on the database that made them, so they must be gone
 * before it is. SQL arrives in SQLite's form, and the PostgreSQL side rewrites parameter marks and
 * column types.
 */
#include "database.h"

#include <fcntl.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <regex>
#include <vector>

namespace zanvil_service {
namespace {

// ---- SQLite --------------------------------------------------------------------------

class SqliteQuery : public Query {
 public:
  SqliteQuery(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  ~SqliteQuery() override { sqlite3_finalize(stmt_); }
  void BindText(int at, const std::string& text) override {
    // SQLITE_TRANSIENT makes SQLite take its own copy, so the caller's string may die before Next
    // runs. Parameters count from 1, columns from 0.
    sqlite3_bind_text(stmt_, at, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void BindInt(int at, int64_t value) override { sqlite3_bind_int64(stmt_, at, value); }
  void BindNull(int at) override { sqlite3_bind_null(stmt_, at); }
  void BindBlob(int at, const std::string& bytes) override {
    // An empty string still has a non-null data(), so it is stored as a blob of length zero and
    // not as NULL; BindNull is the way to a NULL.
    sqlite3_bind_blob(stmt_, at, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
  }
  // Stop calling after kDone: another sqlite3_step would reset the statement and run it again,
  // repeating an insert or update.
  Step Next() override {
    const int step = sqlite3_step(stmt_);
    if (step == SQLITE_ROW) return kRow;
    if (step != SQLITE_DONE) return kError;
    // The count belongs to the connection and the next write overwrites it, so this statement's
    // figure is copied the moment it finishes.
    changes_ = sqlite3_changes(db_);
    return kDone;
  }
  int64_t ColumnInt(int at) override { return sqlite3_column_int64(stmt_, at); }
  std::string ColumnText(int at) override {
    // The text is fetched before its length is asked, because this call may convert the value and
    // the byte count must be that of the converted form. NULL comes back as an empty string;
    // ColumnNull tells the two apart.
    const unsigned char* text = sqlite3_column_text(stmt_, at);
    return text ? std::string(reinterpret_cast<const char*>(text),
                              static_cast<size_t>(sqlite3_column_bytes(stmt_, at)))
                : std::string();
  }
  bool ColumnNull(int at) override { return sqlite3_column_type(stmt_, at) == SQLITE_NULL; }
  std::string ColumnBlob(int at) override {
    const void* data = sqlite3_column_blob(stmt_, at);
    const int size = sqlite3_column_bytes(stmt_, at);
    return data ? std::string(static_cast<const char*>(data), static_cast<size_t>(size)) : std::string();
  }
  // A statement that returns rows (RETURNING) changed what it changed once
  // it is done; before that SQLite's count is the one it keeps.
  int64_t Changes() override { return changes_ >= 0 ? changes_ : sqlite3_changes(db_); }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_;
  int64_t changes_ = -1;
};

class SqliteDatabase : public Database {
 public:
  // sqlite3_close refuses while statements are unfinalized, so each query must be destroyed first.
  // It also releases the handle that a failed open can leave behind.
  ~SqliteDatabase() override { sqlite3_close(db_); }
  bool Open(const std::string& path, std::string* error) {
    // The database holds password and token hashes: a new one, and a folder
    // made for it, are the service user's alone (its journal files follow
    // the database file's mode).
    if (path != ":memory:" && access(path.c_str(), F_OK) != 0) {
      // Just the last folder is made: for "data/db/x.db", "data" must exist already. A bare file
      // name, or one directly under "/", has no folder to make.
      const size_t slash = path.find_last_of('/');
      if (slash != std::string::npos && slash > 0) {
        const std::string folder = path.substr(0, slash);
        if (access(folder.c_str(), F_OK) != 0 && mkdir(folder.c_str(), 0700) != 0) {
          *error = "the database folder " + folder + " cannot be made: " + std::strerror(errno);
          return false;
        }
      }
      // Making the empty file here sets its mode before SQLite writes to it; SQLite takes an empty
      // file for a new database. O_EXCL means an existing file is never reopened here, and EEXIST,
      // when another process made it since the check above, is no error.
      const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd >= 0) {
        close(fd);
      } else if (errno != EEXIST) {
        *error = "the database " + path + " cannot be made: " + std::strerror(errno);
        return false;
      }
    }
    if (sqlite3_open_v2(path.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
      *error = "the database " + path + " cannot be opened: " + (db_ ? sqlite3_errmsg(db_) : "no memory");
      return false;
    }
    // Every store and the sessions write through connections of their own:
    // under load a writer may wait its turn for long, and must not give up.
    sqlite3_busy_timeout(db_, 30000);
    // Write-ahead logging: readers never wait for a writer, and a writer
    // killed mid-transaction leaves the database as of the last commit.
    if (!Exec("PRAGMA journal_mode = WAL;") || !Exec("PRAGMA foreign_keys = ON;")) {
      *error = "the database " + path + " cannot be set up: " + sqlite3_errmsg(db_);
      return false;
    }
    return true;
  }
  Kind kind() const override { return Kind::kSqlite; }
  bool Exec(const std::string& sql) override {
    return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  bool MakeSchema(const std::string& sqlite_schema) override { return Exec(sqlite_schema); }
  // Null when the SQL does not compile, for instance when it names a missing table; Statement::ok
  // reports that to the stores.
  std::unique_ptr<Query> Prepare(const std::string& sql) override {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return nullptr;
    return std::make_unique<SqliteQuery>(db_, stmt);
  }
  // IMMEDIATE waits for the write lock here, under the busy timeout. A plain BEGIN that reads
  // first and writes later could be refused midway without any wait.
  bool Begin() override { return Exec("BEGIN IMMEDIATE;"); }
  bool Commit() override { return Exec("COMMIT;"); }
  void Rollback() override { Exec("ROLLBACK;"); }
  // Nothing to do: SQLite picks a new id above the largest one in the table, including ids that
  // were inserted explicitly.
  void IdsTaken(const std::string&) override {}
  std::string LastError() override { return sqlite3_errmsg(db_); }
  // The integrity check yields the single row "ok" or rows of problems, of which the first is
  // reported; the foreign key check yields a row for each broken reference, so no row is the good
  // case. Both findings are joined with "; ".
  std::string CheckIntegrity() override {
    std::string wrong;
    auto integrity = Prepare("PRAGMA integrity_check;");
    if (!integrity || integrity->Next() != Query::kRow) return "the integrity check did not run";
    if (integrity->ColumnText(0) != "ok") wrong = integrity->ColumnText(0);
    auto keys = Prepare("PRAGMA foreign_key_check;");
    if (!keys) return "the foreign key check did not run";
    if (keys->Next() == Query::kRow)
      wrong += (wrong.empty() ? "" : "; ") + std::string("a row's reference is broken");
    return wrong;
  }

 private:
  sqlite3* db_ = nullptr;
};

// ---- PostgreSQL ----------------------------------------------------------------------

constexpr Oid kInt8 = 20;
// Serves both ways: it declares a bound blob's type, and ColumnBlob compares a result column with
// it to know when to unescape.
constexpr Oid kBytea = 17;

// ?N stays parameter N, a bare ? takes the next number: $N.
std::string PostgresParameters(const std::string& sql, int* count) {
  // Worked example: "a = ?2 AND b = '?'" becomes "a = $2 AND b = '?'" with count 2. The count is
  // the highest number and not the number of marks, so "?1, ?1, ?3" gives 3 and each number has a
  // slot in the query's vectors.
  std::string out;
  int next = 0;
  *count = 0;
  bool quoted = false;
  for (size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    // A doubled quote inside a literal, as in 'it''s', flips the flag twice and leaves it right.
    if (c == '\'') quoted = !quoted;
    if (c != '?' || quoted) {
      out += c;
      continue;
    }
    int number = 0;
    size_t j = i + 1;
    while (j < sql.size() && std::isdigit(static_cast<unsigned char>(sql[j])))
      number = number * 10 + (sql[j++] - '0');
    if (j == i + 1) number = ++next;
    // Steps back to the mark's last character, since the loop's own ++i moves past it.
    i = j - 1;
    if (number > *count) *count = number;
    out += "$" + std::to_string(number);
  }
  return out;
}

// Declared ahead because the query keeps a reference to its database; Next is defined below both
// classes, where Run is known.
class PostgresDatabase;

// Holds a statement and its values until the first Next, then the complete result. Parameters
// start out as null, so one that is never bound is sent as NULL, as SQLite does.
class PostgresQuery : public Query {
 public:
  PostgresQuery(PostgresDatabase& db, std::string sql, int count)
      : db_(db),
        sql_(std::move(sql)),
        values_(static_cast<size_t>(count)),
        null_(static_cast<size_t>(count), true),
        types_(static_cast<size_t>(count), 0),
        formats_(static_cast<size_t>(count), 0) {}
  ~PostgresQuery() override { PQclear(result_); }
  // Type 0 lets the server infer the type from where the parameter stands; integers and blobs name
  // theirs.
  void BindText(int at, const std::string& text) override { Set(at, text, 0, 0); }
  void BindInt(int at, int64_t value) override { Set(at, std::to_string(value), kInt8, 0); }
  // The old value stays in values_, but Run looks at null_ first. A number outside the statement's
  // parameters is ignored, as in Set.
  void BindNull(int at) override {
    if (at >= 1 && static_cast<size_t>(at) <= values_.size()) null_[static_cast<size_t>(at - 1)] = true;
  }
  // Format 1 is binary: the bytes travel by length, so zero bytes survive and no escaping is
  // needed.
  void BindBlob(int at, const std::string& bytes) override { Set(at, bytes, kBytea, 1); }
  Step Next() override;
  int64_t ColumnInt(int at) override {
    if (!Has(at) || PQgetisnull(result_, row_, at)) return 0;
    const char* text = PQgetvalue(result_, row_, at);
    if (text[0] == 't' && text[1] == '\0') return 1;  // a boolean
    // Results arrive as text, so "42" is parsed here; a false boolean, "f", has no digits and
    // gives 0.
    return std::strtoll(text, nullptr, 10);
  }
  std::string ColumnText(int at) override { return ColumnBlob(at); }
  bool ColumnNull(int at) override { return !Has(at) || PQgetisnull(result_, row_, at); }
  std::string ColumnBlob(int at) override {
    if (!Has(at) || PQgetisnull(result_, row_, at)) return std::string();
    const char* text = PQgetvalue(result_, row_, at);
    if (PQftype(result_, at) != kBytea)
      return std::string(text, static_cast<size_t>(PQgetlength(result_, row_, at)));
    size_t length = 0;
    // A bytea arrives escaped: the text \x0102 becomes two bytes. libpq allocates the buffer, so
    // it is copied out and given back with PQfreemem.
    unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &length);
    std::string out(reinterpret_cast<const char*>(bytes), length);
    PQfreemem(bytes);
    return out;
  }
  // PQcmdTuples is an empty string for a command that counts no rows, which parses as 0.
  int64_t Changes() override { return result_ ? std::strtoll(PQcmdTuples(result_), nullptr, 10) : 0; }

 private:
  void Set(int at, const std::string& value, Oid type, int format) {
    if (at < 1 || static_cast<size_t>(at) > values_.size()) return;
    const size_t i = static_cast<size_t>(at - 1);
    values_[i] = value;
    null_[i] = false;
    types_[i] = type;
    formats_[i] = format;
  }
  // False before the first Next, when row_ is -1, and again past the last row, so columns then
  // read as NULL, 0 or empty.
  bool Has(int at) const {
    return result_ && row_ >= 0 && row_ < PQntuples(result_) && at < PQnfields(result_);
  }

  PostgresDatabase& db_;
  std::string sql_;
  std::vector<std::string> values_;
  std::vector<bool> null_;
  std::vector<Oid> types_;
  std::vector<int> formats_;
  PGresult* result_ = nullptr;
  bool ran_ = false;
  int row_ = -1;
};

class PostgresDatabase : public Database {
 public:
  // Also frees a connection that failed to open, which libpq still hands out as an object.
  ~PostgresDatabase() override { PQfinish(conn_); }
  bool Open(const std::string& where, std::string* error) {
    conn_ = PQconnectdb(where.c_str());
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
      // The address may carry a password: the reason never repeats it.
      *error = std::string("the PostgreSQL database cannot be reached: ") +
               (conn_ ? PQerrorMessage(conn_) : "no memory");
      while (!error->empty() && (error->back() == '\n' || error->back() == ' ')) error->pop_back();
      return false;
    }
    // Keeps notices, such as those for tables that already exist, from being printed at every
    // start.
    return Exec("SET client_min_messages = warning;");
  }
  Kind kind() const override { return Kind::kPostgres; }
  bool Exec(const std::string& sql) override {
    // A libpq connection must not be used by two threads at once; Run and LastError take the same
    // lock.
    std::lock_guard<std::mutex> lock(mutex_);
    PGresult* result = PQexec(conn_, sql.c_str());
    const ExecStatusType status = PQresultStatus(result);
    PQclear(result);
    // Both outcomes count: IdsTaken sends a SELECT, which returns rows, while most commands return
    // none.
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
  }
  bool MakeSchema(const std::string& sqlite_schema) override {
    // Order matters: the id columns are rewritten before the plain INTEGER rule, which would
    // otherwise turn them into BIGINT and leave them without a sequence to draw ids from.
    std::string schema = std::regex_replace(sqlite_schema, std::regex("INTEGER PRIMARY KEY AUTOINCREMENT"),
                                            "BIGSERIAL PRIMARY KEY");
    schema =
        std::regex_replace(schema, std::regex(R"(\bid INTEGER PRIMARY KEY\b)"), "id BIGSERIAL PRIMARY KEY");
    schema = std::regex_replace(schema, std::regex(R"(\bINTEGER\b)"), "BIGINT");
    schema = std::regex_replace(schema, std::regex(R"(\bBLOB\b)"), "BYTEA");
    // Several processes may make the schema at once: one at a time.
    return Exec("BEGIN; SELECT pg_advisory_xact_lock(7013); " + schema + " COMMIT;");
  }
  // Nothing is sent yet, so the result is never null; bad SQL shows up as kError from the first
  // Next.
  std::unique_ptr<Query> Prepare(const std::string& sql) override {
    int count = 0;
    std::string translated = PostgresParameters(sql, &count);
    return std::make_unique<PostgresQuery>(*this, std::move(translated), count);
  }
  // Unlike SQLite's IMMEDIATE this takes no write lock: PostgreSQL locks as statements touch rows,
  // so a caller cannot count on being the sole writer.
  bool Begin() override { return Exec("BEGIN;"); }
  bool Commit() override { return Exec("COMMIT;"); }
  void Rollback() override { Exec("ROLLBACK;"); }
  // Moves the sequence to the largest id: after 41 the next row gets 42. On an empty table MAX is
  // NULL, which GREATEST skips, so the sequence is set to 1.
  void IdsTaken(const std::string& table) override {
    Exec("SELECT setval(pg_get_serial_sequence('" + table + "', 'id'), GREATEST((SELECT MAX(id) FROM " +
         table + "), 1));");
  }
  std::string LastError() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return PQerrorMessage(conn_);
  }
  std::string CheckIntegrity() override {
    // Reads libpq's own record of the connection and sends nothing, so a drop shows once a round
    // trip has failed.
    return PQstatus(conn_) == CONNECTION_OK ? "" : "the connection is lost";
  }

  // The result belongs to the caller, who must PQclear it. The pointers built here lead into
  // values, which must stay unchanged until the call returns. The closing 0 asks for results as
  // text, which the column readers rely on.
  PGresult* Run(const std::string& sql, const std::vector<std::string>& values, const std::vector<bool>& null,
                const std::vector<Oid>& types, const std::vector<int>& formats) {
    const size_t n = values.size();
    std::vector<const char*> pointers(n);
    std::vector<int> lengths(n);
    for (size_t i = 0; i < n; ++i) {
      pointers[i] = null[i] ? nullptr : values[i].data();
      lengths[i] = static_cast<int>(values[i].size());
    }
    std::lock_guard<std::mutex> lock(mutex_);
    return PQexecParams(conn_, sql.c_str(), static_cast<int>(n), n ? types.data() : nullptr,
                        n ? pointers.data() : nullptr, n ? lengths.data() : nullptr,
                        n ? formats.data() : nullptr, 0);
  }

 private:
  PGconn* conn_ = nullptr;
  std::mutex mutex_;
};

// Runs the statement once, then moves one row a call. With two rows, row_ goes 0, 1 (kRow), then 2
// (kDone). A command without rows is done on the first call, and a failed one keeps answering
// kError without being sent again.
Query::Step PostgresQuery::Next() {
  if (!ran_) {
    ran_ = true;
    result_ = db_.Run(sql_, values_, null_, types_, formats_);
    const ExecStatusType status = PQresultStatus(result_);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      PQclear(result_);
      result_ = nullptr;
      return kError;
    }
  }
  if (!result_) return kError;
  ++row_;
  return row_ < PQntuples(result_) ? kRow : kDone;
}

}  // namespace

bool Database::IsPostgres(const std::string& where) {
  return where.rfind("postgresql://", 0) == 0 || where.rfind("postgres://", 0) == 0;
}

// On failure the half-open database is destroyed on return, which closes its connection. The error
// pointer must not be null, since it is written through.
std::unique_ptr<Database> Database::Open(const std::string& where, std::string* error) {
  if (IsPostgres(where)) {
    auto db = std::make_unique<PostgresDatabase>();
    if (!db->Open(where, error)) return nullptr;
    return db;
  }
  auto db = std::make_unique<SqliteDatabase>();
  if (!db->Open(where, error)) return nullptr;
  return db;
}

}  // namespace zanvil_service
