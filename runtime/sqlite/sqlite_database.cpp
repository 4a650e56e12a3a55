// sqlite_database.cpp - SQLite connections shared per thread and database file.

#include "runtime/sqlite/sqlite_database.h"

#include <sqlite3.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <system_error>
#include <utility>

#include "platform/access.h"

namespace rt {
namespace {

// Connections of this thread by database path. Weak: the tables that use a
// connection own it, and the last one to close it closes the connection.
std::map<std::string, std::weak_ptr<SqliteDatabase>>& ThreadConnections() {
  thread_local std::map<std::string, std::weak_ptr<SqliteDatabase>> connections;
  return connections;
}

// Settings of every connection. WAL with synchronous=FULL: a COMMIT that has
// returned is on disk (the WAL is synced at each commit), readers do not block
// the writer, and the journal mode is kept in the file for other connections.
constexpr const char* kConnectionSetup =
    "PRAGMA journal_mode=WAL;"
    "PRAGMA synchronous=FULL;"
    "PRAGMA foreign_keys=OFF;";

// Whether result code `rc` of a connection's first statement says that the database could
// be opened but not set up for writing where it lies: no room for the journal or WAL side
// files, or a file that may only be read.
bool CannotWriteHere(int rc) {
  switch (rc & 0xff) {
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
    case SQLITE_IOERR:
      return true;
    default:
      return false;
  }
}

// Whether the database file `path` and its folder may both be written (what SQLite's
// journal and WAL need). Read-only media deny it even to root.
bool WritablePlace(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  return platform::MayWrite(path) && platform::MayWriteInto(folder);
}

// `path` (absolute) as an SQLite URI naming that file, every byte that could mean anything
// in a URI escaped.
std::string FileUri(const std::string& path, const char* query) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      uri.push_back(static_cast<char>(c));
    } else {
      uri.push_back('%');
      uri.push_back(kHex[c >> 4]);
      uri.push_back(kHex[c & 0xF]);
    }
  }
  return uri + "?" + query;
}

// Opens `file_name` with `flags`; on failure closes what SQLite left and returns the status.
SqliteStatus OpenHandle(const std::string& file_name, int flags, sqlite3** handle) {
  *handle = nullptr;
  const int rc = sqlite3_open_v2(file_name.c_str(), handle, flags, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_extended_result_codes(*handle, 1);
    return {};
  }
  SqliteStatus status{rc, *handle ? sqlite3_errmsg(*handle) : sqlite3_errstr(rc)};
  sqlite3_close_v2(*handle);
  *handle = nullptr;
  return status;
}

// Reads the schema, which is the first read of the file: fails when it cannot be read.
int ReadSchema(sqlite3* handle) {
  return sqlite3_exec(handle, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
}

// Whether a WAL file with content lies next to `path`: a connection that cannot use the WAL
// would not see the records kept in it.
bool HasWalContent(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path + "-wal", ec);
  return !ec && size > 0;
}

}  // namespace

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    stmt_ = other.stmt_;
    other.stmt_ = nullptr;
  }
  return *this;
}

SqliteStatement::~SqliteStatement() {
  sqlite3_finalize(stmt_);
}

void SqliteStatement::Reset() {
  if (stmt_ != nullptr) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
}

SqliteDatabase::SqliteDatabase(sqlite3* db, std::string path, std::string canonical_path,
                               bool read_only)
    : db_(db),
      path_(std::move(path)),
      canonical_path_(std::move(canonical_path)),
      read_only_(read_only) {}

SqliteDatabase::~SqliteDatabase() {
  // The thread's map is not touched here (it may be gone at thread exit); Acquire drops
  // expired entries. Statements belong to the tables and views, which release this connection
  // only after finalizing them; close_v2 copes with any left behind.
  data_version_stmt_ = SqliteStatement();
  sqlite3_close_v2(db_);
}

std::string SqliteDatabase::CanonicalPath(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path absolute = fs::absolute(fs::path(path), ec);
  if (ec) return path;
  fs::path canonical = fs::weakly_canonical(absolute, ec);
  if (ec) return absolute.lexically_normal().string();
  return canonical.string();
}

SqliteStatus SqliteDatabase::Acquire(const std::string& path, bool create,
                                     std::shared_ptr<SqliteDatabase>* db) {
  auto& connections = ThreadConnections();
  std::erase_if(connections, [](const auto& entry) { return entry.second.expired(); });
  // The canonical name is absolute, so never taken for an SQLite URI.
  const std::string file_name = CanonicalPath(path);
  auto it = connections.find(file_name);
  if (it != connections.end()) {
    *db = it->second.lock();
    return {};
  }

  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  if (create) flags |= SQLITE_OPEN_CREATE;
  sqlite3* handle = nullptr;
  if (SqliteStatus status = OpenHandle(file_name, flags, &handle); !status.ok()) return status;
  // SQLite opens a write-protected file read-only without complaint.
  bool read_only = sqlite3_db_readonly(handle, "main") == 1;
  std::shared_ptr<SqliteDatabase> opened(new SqliteDatabase(handle, path, file_name, read_only));
  opened->SetBusyTimeout(kDefaultBusyTimeoutMs);
  // The first statement reads the file header: a damaged file fails here.
  SqliteStatus status =
      read_only ? opened->Status(ReadSchema(handle)) : opened->Exec(kConnectionSetup);
  if (!status.ok() && !create && CannotWriteHere(status.code) && !WritablePlace(file_name)) {
    // Where the side files cannot be made, read the file as it lies: first as an ordinary
    // reader (enough when the side files are there), else as unchanging (read-only media,
    // a folder nobody can write to), unless a WAL with records lies next to it that such a
    // reader would not see.
    opened.reset();
    if (OpenHandle(file_name, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, &handle).ok()) {
      opened.reset(new SqliteDatabase(handle, path, file_name, true));
      opened->SetBusyTimeout(kDefaultBusyTimeoutMs);
      if (!opened->Status(ReadSchema(handle)).ok()) opened.reset();
    }
    if (!opened && !HasWalContent(file_name) &&
        OpenHandle(FileUri(file_name, "immutable=1"),
                   SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, &handle)
            .ok()) {
      opened.reset(new SqliteDatabase(handle, path, file_name, true));
      opened->SetBusyTimeout(kDefaultBusyTimeoutMs);
      if (!opened->Status(ReadSchema(handle)).ok()) opened.reset();
    }
    if (opened) status = {};
  }
  if (!status.ok()) return status;
  connections[file_name] = opened;
  *db = std::move(opened);
  return {};
}

SqliteStatus SqliteDatabase::Status(int rc) const {
  if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return {};
  return {rc, sqlite3_errmsg(db_)};
}

SqliteStatus SqliteDatabase::Exec(const std::string& sql) {
  return Status(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr));
}

SqliteStatus SqliteDatabase::Prepare(const std::string& sql, SqliteStatement* stmt) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()),
                              SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(raw);
    return Status(rc);
  }
  *stmt = SqliteStatement(raw);
  return {};
}

void SqliteDatabase::SetBusyTimeout(int milliseconds) {
  if (milliseconds < 0) milliseconds = 0;
  busy_timeout_ms_ = milliseconds;
  sqlite3_busy_timeout(db_, milliseconds);
}

void SqliteDatabase::AddCursor(Cursor* cursor) {
  cursors_.push_back(cursor);
}

void SqliteDatabase::RemoveCursor(Cursor* cursor) {
  std::erase(cursors_, cursor);
}

void SqliteDatabase::ParkCursors() {
  for (Cursor* cursor : cursors_) {
    if (cursor->live) {
      sqlite3_reset(cursor->stmt);
      cursor->live = false;
    }
  }
}

bool SqliteDatabase::InTransaction() const {
  return sqlite3_get_autocommit(db_) == 0;
}

SqliteStatus SqliteDatabase::TableExists(const std::string& table, bool* exists) {
  SqliteStatement stmt;
  if (SqliteStatus status =
          Prepare("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1", &stmt);
      !status.ok())
    return status;
  sqlite3_bind_text(stmt.get(), 1, table.data(), static_cast<int>(table.size()), SQLITE_STATIC);
  int rc = sqlite3_step(stmt.get());
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return Status(rc);
  *exists = rc == SQLITE_ROW || table == "sqlite_master";
  return {};
}

SqliteStatus SqliteDatabase::TableSql(const std::string& table, bool* exists, std::string* sql) {
  SqliteStatement stmt;
  if (SqliteStatus status =
          Prepare("SELECT sql FROM sqlite_master WHERE type='table' AND name=?1", &stmt);
      !status.ok())
    return status;
  sqlite3_bind_text(stmt.get(), 1, table.data(), static_cast<int>(table.size()), SQLITE_STATIC);
  int rc = sqlite3_step(stmt.get());
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return Status(rc);
  *exists = rc == SQLITE_ROW;
  sql->clear();
  if (rc == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(stmt.get(), 0);
    if (text != nullptr) sql->assign(reinterpret_cast<const char*>(text));
  }
  return {};
}

void SqliteDatabase::AddCurrentRow(CurrentRow* row) {
  current_rows_.push_back(row);
}

void SqliteDatabase::RemoveCurrentRow(CurrentRow* row) {
  std::erase(current_rows_, row);
}

void SqliteDatabase::TransactionCommitted() {
  for (CurrentRow* row : current_rows_) row->added_in_transaction = false;
}

void SqliteDatabase::TransactionRolledBack() {
  for (CurrentRow* row : current_rows_) {
    if (row->added_in_transaction) *row = CurrentRow{};
  }
  ForgetCounts();
}

bool SqliteDatabase::CachedCount(const std::string& key, std::int64_t* count) {
  if (!data_version_stmt_ && !Prepare("PRAGMA data_version", &data_version_stmt_).ok())
    return false;
  sqlite3_stmt* stmt = data_version_stmt_.get();
  const int rc = sqlite3_step(stmt);
  const std::int64_t version = rc == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
  sqlite3_reset(stmt);
  if (version < 0 || version != data_version_) {
    counts_.clear();
    data_version_ = version;
    return false;
  }
  auto it = counts_.find(key);
  if (it == counts_.end()) return false;
  *count = it->second;
  return true;
}

void SqliteDatabase::SetCount(const std::string& key, std::int64_t count) {
  if (data_version_ >= 0) counts_[key] = count;
}

void SqliteDatabase::AdjustCount(const std::string& key, std::int64_t delta) {
  auto it = counts_.find(key);
  if (it != counts_.end()) it->second += delta;
}

}  // namespace rt
