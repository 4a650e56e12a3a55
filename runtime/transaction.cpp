// transaction.cpp - LOGOUT / COMMIT / ROLLBACK as SQLite transactions, one per thread.

#include "runtime/transaction.h"

#include <sqlite3.h>

#include <memory>

#include "platform/error.h"
#include "runtime/internal/table_driver.h"

namespace rt {
namespace {

// The calling thread's open transaction: the connection it runs on. Holding it keeps the
// connection (and the transaction) alive when its tables are closed meanwhile.
std::shared_ptr<Database>& ThreadTransaction() {
  thread_local std::shared_ptr<Database> transaction;
  return transaction;
}

int Fail(int code, std::string text = {}) {
  if (text.empty())
    SetError(code);
  else
    SetError(code, text);
  return code;
}

}  // namespace

int LOGOUT(int seconds, File& table) {
  if (ThreadTransaction()) return Fail(kLogoutActive);
  if (!table.is_open() || !table.driver_)
    return Fail(kFileNotOpen, "File Not Open: " + table.table_name());
  if ((STATUS(table) & 0xF) == 0)
    return Fail(kAccessDenied, "Access Denied: table " + table.table_name() + " is open read only");
  std::shared_ptr<Database> db = table.driver_->db;
  if (db->read_only()) return Fail(kAccessDenied, "Access Denied: " + table.name());
  if (db->InTransaction()) return Fail(kLogoutActive);
  constexpr int kMaxSeconds = 24 * 60 * 60;
  seconds = seconds < 0 ? 0 : (seconds > kMaxSeconds ? kMaxSeconds : seconds);
  db->ParkCursors();
  const int usual = db->busy_timeout();
  db->SetBusyTimeout(seconds * 1000);
  // IMMEDIATE takes the write lock now, so that the wait happens here and not at some
  // ADD in the middle of the batch.
  DbStatus status = db->Exec("BEGIN IMMEDIATE");
  db->SetBusyTimeout(usual);
  if (!status.ok()) return SqliteError(status, table.name());
  ThreadTransaction() = std::move(db);
  ClearError();
  return 0;
}

int COMMIT() {
  std::shared_ptr<Database> db = std::move(ThreadTransaction());
  ThreadTransaction().reset();
  if (!db) return Fail(kNoLogoutActive);
  db->ParkCursors();
  DbStatus status = db->Exec("COMMIT");
  if (!status.ok()) {
    // A transaction that cannot be committed is undone, so that nothing half-done stays.
    if (db->InTransaction()) (void)db->Exec("ROLLBACK");
    db->TransactionRolledBack();
    return SqliteError(status, db->path());
  }
  db->TransactionCommitted();
  ClearError();
  return 0;
}

int ROLLBACK() {
  std::shared_ptr<Database> db = std::move(ThreadTransaction());
  ThreadTransaction().reset();
  if (!db) return Fail(kNoLogoutActive);
  db->ParkCursors();
  // The records added in the transaction are gone: tables forget them as current records.
  db->TransactionRolledBack();
  if (db->InTransaction()) {
    if (DbStatus status = db->Exec("ROLLBACK"); !status.ok())
      return SqliteError(status, db->path());
  }
  ClearError();
  return 0;
}

bool InTransaction() {
  return ThreadTransaction() != nullptr;
}

}  // namespace rt
