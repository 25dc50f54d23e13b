// The service's storage behind one interface: an embedded SQLite database
// file (the default; write-ahead logging, foreign keys on) or a PostgreSQL
// database that several service processes share. The stores write their SQL
// once, in the dialect both accept (numbered parameters ?1, ON CONFLICT,
// RETURNING); the schema's column types are translated for PostgreSQL.
//
// Threads: a Database is one connection. A store serialises its own use of
// it (one lock a store), so a transaction is never interleaved with another
// thread's statements; the PostgreSQL connection also locks around each
// round trip.
// Bad input: parameters are always bound, never spliced into the SQL; a
// statement that fails reports kError and changes nothing of its own.
#ifndef ZANVIL_APP_ZANVIL_SERVICE_DATABASE_H_
#define ZANVIL_APP_ZANVIL_SERVICE_DATABASE_H_

#include <cstdint>
#include <memory>
#include <string>

namespace zanvil_service {

// One statement, bound, then stepped through its rows.
class Query {
 public:
  enum Step { kRow, kDone, kError };
  virtual ~Query() = default;
  virtual void BindText(int at, const std::string& text) = 0;
  virtual void BindInt(int at, int64_t value) = 0;
  virtual void BindNull(int at) = 0;
  virtual void BindBlob(int at, const std::string& bytes) = 0;
  // The first call runs the statement.
  virtual Step Next() = 0;
  virtual int64_t ColumnInt(int at) = 0;
  virtual std::string ColumnText(int at) = 0;
  virtual bool ColumnNull(int at) = 0;
  virtual std::string ColumnBlob(int at) = 0;
  // Rows the statement inserted, changed or deleted.
  virtual int64_t Changes() = 0;
};

class Database {
 public:
  enum class Kind { kSqlite, kPostgres };
  virtual ~Database() = default;
  // A "postgresql://" or "postgres://" address (libpq's connection URI)
  // opens that PostgreSQL database; anything else names a SQLite file,
  // made when missing. Null with the reason on failure.
  static std::unique_ptr<Database> Open(const std::string& where, std::string* error);
  static bool IsPostgres(const std::string& where);

  virtual Kind kind() const = 0;
  // Statements without parameters, one or several.
  virtual bool Exec(const std::string& sql) = 0;
  // Schema text in SQLite's words, as this database takes it.
  virtual bool MakeSchema(const std::string& sqlite_schema) = 0;
  virtual std::unique_ptr<Query> Prepare(const std::string& sql) = 0;
  // A transaction that takes the write lock at once (SQLite's IMMEDIATE).
  virtual bool Begin() = 0;
  virtual bool Commit() = 0;
  virtual void Rollback() = 0;
  // After rows were inserted with ids of their own: later rows get ids
  // above them.
  virtual void IdsTaken(const std::string& table) = 0;
  virtual std::string LastError() = 0;
  // Whether the stored data is whole (SQLite's integrity and foreign key
  // checks; PostgreSQL keeps both itself): "" or what is wrong.
  virtual std::string CheckIntegrity() = 0;
};

// One prepared statement with its parameters, for the stores' calls.
class Statement {
 public:
  static constexpr int kRow = Query::kRow;
  static constexpr int kDone = Query::kDone;
  Statement(Database* db, const char* sql) : query_(db ? db->Prepare(sql) : nullptr) {}
  bool ok() const { return query_ != nullptr; }
  Statement& Text(int at, const std::string& text) {
    if (query_) query_->BindText(at, text);
    return *this;
  }
  Statement& Int(int at, int64_t value) {
    if (query_) query_->BindInt(at, value);
    return *this;
  }
  Statement& Null(int at) {
    if (query_) query_->BindNull(at);
    return *this;
  }
  Statement& Blob(int at, const std::string& bytes) {
    if (query_) query_->BindBlob(at, bytes);
    return *this;
  }
  // kRow, kDone or an error.
  int Step() { return query_ ? query_->Next() : Query::kError; }
  int64_t ColumnInt(int at) { return query_->ColumnInt(at); }
  std::string ColumnText(int at) { return query_->ColumnText(at); }
  bool ColumnNull(int at) { return query_->ColumnNull(at); }
  std::string ColumnBlob(int at) { return query_->ColumnBlob(at); }
  int64_t Changes() { return query_ ? query_->Changes() : 0; }

 private:
  std::unique_ptr<Query> query_;
};

}  // namespace zanvil_service

#endif  // ZANVIL_APP_ZANVIL_SERVICE_DATABASE_H_
