/*
 * Wraps a SQLite prepared statement so that a caller binds values by chained calls, steps it and
 * reads the current row's columns. When the SQL does not prepare, the binds do nothing and Step
 * gives SQLITE_ERROR, so one check at Step is enough. Parameters count from 1 and columns from 0,
 * as in SQLite, and columns are read after a Step that gave SQLITE_ROW.
 */
#ifndef ZANVIL_APP_ZANVIL_SERVICE_SQL_STATEMENT_H_
#define ZANVIL_APP_ZANVIL_SERVICE_SQL_STATEMENT_H_

#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace zanvil_service {

// One prepared statement, finalised on every path.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return stmt_ != nullptr; }
  Statement& Text(int at, const std::string& text) {
    // SQLITE_TRANSIENT has SQLite copy the bytes, so a temporary string may be gone before Step.
    if (stmt_) sqlite3_bind_text(stmt_, at, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& Int(int at, int64_t value) {
    if (stmt_) sqlite3_bind_int64(stmt_, at, value);
    return *this;
  }
  Statement& Null(int at) {
    if (stmt_) sqlite3_bind_null(stmt_, at);
    return *this;
  }
  Statement& Blob(int at, const std::string& bytes) {
    if (stmt_) sqlite3_bind_blob(stmt_, at, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error.
  int Step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
  int64_t ColumnInt(int at) { return sqlite3_column_int64(stmt_, at); }
  std::string ColumnText(int at) {
    const unsigned char* text = sqlite3_column_text(stmt_, at);
    return text ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(stmt_, at)))
                : std::string();
  }
  // Ask this before ColumnText, whose conversion can leave the type undefined.
  bool ColumnNull(int at) { return sqlite3_column_type(stmt_, at) == SQLITE_NULL; }
  std::string ColumnBlob(int at) {
    const void* data = sqlite3_column_blob(stmt_, at);
    int size = sqlite3_column_bytes(stmt_, at);
    // A zero-length blob also comes back as a null pointer; ColumnNull tells it from NULL.
    return data ? std::string(static_cast<const char*>(data), static_cast<size_t>(size)) : std::string();
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace zanvil_service

#endif  // ZANVIL_APP_ZANVIL_SERVICE_SQL_STATEMENT_H_
