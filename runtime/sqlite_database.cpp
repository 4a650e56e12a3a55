// sqlite_database.cpp - SQLite connections shared per thread and database file.

#include "runtime/sqlite_database.h"

#include <sqlite3.h>

#include <map>
#include <utility>

namespace rt {
namespace {

// Connections of this thread by database path. Weak: the tables that use a
// connection own it, and the last one to close it closes the connection.
std::map<std::string, std::weak_ptr<Database>>& ThreadConnections() {
  thread_local std::map<std::string, std::weak_ptr<Database>> connections;
  return connections;
}

// Settings of every connection. WAL with synchronous=FULL: a COMMIT that has
// returned is on disk (the WAL is synced at each commit), readers do not block
// the writer, and the journal mode is kept in the file for other connections.
constexpr const char* kConnectionSetup =
    "PRAGMA journal_mode=WAL;"
    "PRAGMA synchronous=FULL;"
    "PRAGMA foreign_keys=OFF;";

}  // namespace

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    stmt_ = other.stmt_;
    other.stmt_ = nullptr;
  }
  return *this;
}

Statement::~Statement() {
  sqlite3_finalize(stmt_);
}

void Statement::Reset() {
  if (stmt_ != nullptr) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
}

Database::Database(sqlite3* db, std::string path, bool read_only)
    : db_(db), path_(std::move(path)), read_only_(read_only) {}

Database::~Database() {
  // The thread's map is not touched here (it may be gone at thread exit); Acquire drops
  // expired entries. Statements belong to the tables and views, which release this connection
  // only after finalizing them; close_v2 copes with any left behind.
  sqlite3_close_v2(db_);
}

DbStatus Database::Acquire(const std::string& path, bool create, std::shared_ptr<Database>* db) {
  auto& connections = ThreadConnections();
  std::erase_if(connections, [](const auto& entry) { return entry.second.expired(); });
  auto it = connections.find(path);
  if (it != connections.end()) {
    *db = it->second.lock();
    return {};
  }
  // A name is always a file name here, never a URI.
  std::string file_name = path;
  if (file_name.starts_with("file:")) file_name = "./" + file_name;

  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  if (create) flags |= SQLITE_OPEN_CREATE;
  sqlite3* handle = nullptr;
  int rc = sqlite3_open_v2(file_name.c_str(), &handle, flags, nullptr);
  if (rc != SQLITE_OK) {
    DbStatus status{rc, handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc)};
    sqlite3_close_v2(handle);
    return status;
  }
  sqlite3_extended_result_codes(handle, 1);
  // SQLite opens a write-protected file read-only without complaint.
  bool read_only = sqlite3_db_readonly(handle, "main") == 1;
  std::shared_ptr<Database> opened(new Database(handle, path, read_only));
  opened->SetBusyTimeout(kDefaultBusyTimeoutMs);
  // The first statement reads the file header: a damaged file fails here.
  if (!read_only) {
    if (DbStatus status = opened->Exec(kConnectionSetup); !status.ok()) return status;
  } else {
    bool unused = false;
    if (DbStatus status = opened->TableExists("sqlite_master", &unused); !status.ok())
      return status;
  }
  connections[path] = opened;
  *db = std::move(opened);
  return {};
}

DbStatus Database::Status(int rc) const {
  if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return {};
  return {rc, sqlite3_errmsg(db_)};
}

DbStatus Database::Exec(const std::string& sql) {
  return Status(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr));
}

DbStatus Database::Prepare(const std::string& sql, Statement* stmt) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()),
                              SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(raw);
    return Status(rc);
  }
  *stmt = Statement(raw);
  return {};
}

void Database::SetBusyTimeout(int milliseconds) {
  if (milliseconds < 0) milliseconds = 0;
  busy_timeout_ms_ = milliseconds;
  sqlite3_busy_timeout(db_, milliseconds);
}

void Database::AddCursor(Cursor* cursor) {
  cursors_.push_back(cursor);
}

void Database::RemoveCursor(Cursor* cursor) {
  std::erase(cursors_, cursor);
}

void Database::ParkCursors() {
  for (Cursor* cursor : cursors_) {
    if (cursor->live) {
      sqlite3_reset(cursor->stmt);
      cursor->live = false;
    }
  }
}

bool Database::InTransaction() const {
  return sqlite3_get_autocommit(db_) == 0;
}

DbStatus Database::TableExists(const std::string& table, bool* exists) {
  Statement stmt;
  if (DbStatus status =
          Prepare("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1", &stmt);
      !status.ok())
    return status;
  sqlite3_bind_text(stmt.get(), 1, table.data(), static_cast<int>(table.size()), SQLITE_STATIC);
  int rc = sqlite3_step(stmt.get());
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return Status(rc);
  *exists = rc == SQLITE_ROW || table == "sqlite_master";
  return {};
}

std::string QuoteIdentifier(std::string_view name) {
  std::string quoted;
  quoted.reserve(name.size() + 2);
  quoted.push_back('"');
  for (char c : name) {
    quoted.push_back(c);
    if (c == '"') quoted.push_back('"');
  }
  quoted.push_back('"');
  return quoted;
}

}  // namespace rt
