// sqlite_database.h - one SQLite connection and its prepared statements.
//
// Internal to the run-time table layer (table.cpp, view.cpp, transaction.cpp);
// nothing outside runtime/ includes it. A SqliteDatabase is one open connection to one
// database file, shared by every table of that file that the same thread opens
// (so that one transaction covers them all and a view can join them). A
// connection is used by one thread only.
//
// Failures are returned as a SqliteStatus (the SQLite result code and its text);
// the table layer turns them into the run time's error codes.

#ifndef STRATUS_RUNTIME_SQLITE_DATABASE_H_
#define STRATUS_RUNTIME_SQLITE_DATABASE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace rt {

// Result of a call into SQLite: code 0 (SQLITE_OK) for success, else the
// extended result code and the connection's message.
struct [[nodiscard]] SqliteStatus {
  int code = 0;
  std::string text;

  bool ok() const { return code == 0; }
};

// An owned prepared statement; finalized when destroyed.
class SqliteStatement {
 public:
  SqliteStatement() = default;
  explicit SqliteStatement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  SqliteStatement(SqliteStatement&& other) noexcept : stmt_(other.stmt_) { other.stmt_ = nullptr; }
  SqliteStatement& operator=(SqliteStatement&& other) noexcept;
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;
  ~SqliteStatement();

  sqlite3_stmt* get() const { return stmt_; }
  explicit operator bool() const { return stmt_ != nullptr; }
  // Resets the statement (ends a pending read) and clears its bindings.
  void Reset();

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

class SqliteDatabase {
 public:
  // The connection that this thread has open on `path`, or a new one. With
  // `create` a missing database file is created; without it a missing file is
  // SQLITE_CANTOPEN. A file that is not a database fails here (SQLITE_NOTADB).
  // Spellings of one file ("db/b.db", "db/./b.db", through a symbolic link) share
  // one connection. A database that can only be read where it lies (a folder the
  // user may not write to, read-only media), where SQLite could not make the side
  // files that WAL needs, is opened for reading only and read as it stands.
  static SqliteStatus Acquire(const std::string& path, bool create,
                              std::shared_ptr<SqliteDatabase>* db);

  // The name under which `path` is known: the absolute path with "." / ".." and
  // symbolic links resolved as far as the file or its folder exists.
  static std::string CanonicalPath(const std::string& path);

  ~SqliteDatabase();
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;

  sqlite3* handle() const { return db_; }
  const std::string& path() const { return path_; }
  // The file's canonical name (CanonicalPath), the same for every spelling of it.
  const std::string& canonical_path() const { return canonical_path_; }
  bool read_only() const { return read_only_; }

  // Runs SQL text made by the table layer itself (never containing values).
  SqliteStatus Exec(const std::string& sql);
  SqliteStatus Prepare(const std::string& sql, SqliteStatement* stmt);
  // The status for result code `rc` with the connection's message.
  SqliteStatus Status(int rc) const;

  // How long a statement waits for another connection's lock, in ms.
  void SetBusyTimeout(int milliseconds);
  int busy_timeout() const { return busy_timeout_ms_; }
  // Whether a transaction (BEGIN) is open on this connection.
  bool InTransaction() const;

  // A statement that reads rows across calls (a table's SET / NEXT, a view). While it is
  // live (stepped and not reset) it holds the connection's read snapshot open, so that the
  // connection would neither see other connections' changes nor be able to write after
  // them. Every operation other than the cursor's own NEXT therefore parks the live
  // cursors first: their statements are reset and the owner resumes from its position.
  struct Cursor {
    sqlite3_stmt* stmt = nullptr;
    bool live = false;
  };
  void AddCursor(Cursor* cursor);
  void RemoveCursor(Cursor* cursor);
  void ParkCursors();

  // Whether `table` exists in the database.
  SqliteStatus TableExists(const std::string& table, bool* exists);
  // Whether `table` exists and, when it does, the SQL text that created it.
  SqliteStatus TableSql(const std::string& table, bool* exists, std::string* sql);

  // The current record of an open table. A record added inside a transaction exists only
  // if that transaction is committed: ROLLBACK forgets every such current record on the
  // connection (its number may be given to another record afterwards).
  struct CurrentRow {
    std::int64_t row = 0;  // 0: none
    bool added_in_transaction = false;
  };
  void AddCurrentRow(CurrentRow* row);
  void RemoveCurrentRow(CurrentRow* row);
  // After COMMIT: the added records are there for good. After ROLLBACK: forgets them, and
  // every record count kept below.
  void TransactionCommitted();
  void TransactionRolledBack();

  // Record counts per table (by name, case-blind), kept while nothing but this connection's
  // own counted writes changes the tables. A commit by any other connection (seen through
  // SQLite's data version) or a rollback drops them all.
  bool CachedCount(const std::string& key, std::int64_t* count);
  void SetCount(const std::string& key, std::int64_t count);
  // Adds `delta` to a kept count (nothing when none is kept).
  void AdjustCount(const std::string& key, std::int64_t delta);
  void ForgetCounts() { counts_.clear(); }

 private:
  SqliteDatabase(sqlite3* db, std::string path, std::string canonical_path, bool read_only);

  sqlite3* db_;
  std::string path_;
  std::string canonical_path_;
  bool read_only_;
  int busy_timeout_ms_ = 0;
  std::vector<Cursor*> cursors_;
  std::vector<CurrentRow*> current_rows_;
  std::map<std::string, std::int64_t> counts_;
  std::int64_t data_version_ = -1;
  SqliteStatement data_version_stmt_;
};

// The default wait for a lock held by another connection, in ms.
constexpr int kDefaultBusyTimeoutMs = 1000;

}  // namespace rt

#endif  // STRATUS_RUNTIME_SQLITE_DATABASE_H_
