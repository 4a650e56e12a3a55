// transaction.cpp - LOGOUT / COMMIT / ROLLBACK, one transaction per thread, run by the
// connection of the table given to LOGOUT (table_driver.h).

#include "runtime/transaction.h"

#include <memory>

#include "platform/error.h"
#include "runtime/internal/table_driver.h"

namespace rt {
namespace {

// The calling thread's open transaction: the connection it runs on. Holding it keeps the
// connection (and the transaction) alive when its tables are closed meanwhile.
std::shared_ptr<Connection>& ThreadTransaction() {
  thread_local std::shared_ptr<Connection> transaction;
  return transaction;
}

}  // namespace

int LOGOUT(int seconds, File& table) {
  if (ThreadTransaction()) return Fail(kLogoutActive);
  if (!table.is_open() || !table.driver())
    return Fail(kFileNotOpen, "File Not Open: " + table.table_name());
  if ((STATUS(table) & 0xF) == 0)
    return Fail(kAccessDenied, "Access Denied: table " + table.table_name() + " is open read only");
  std::shared_ptr<Connection> connection = table.driver()->connection();
  if (connection->read_only())
    return Fail(kAccessDenied, "Access Denied: " + connection->display_name());
  if (connection->InTransaction()) return Fail(kLogoutActive);
  constexpr int kMaxSeconds = 24 * 60 * 60;
  seconds = seconds < 0 ? 0 : (seconds > kMaxSeconds ? kMaxSeconds : seconds);
  if (int code = connection->Begin(seconds)) return code;
  ThreadTransaction() = std::move(connection);
  ClearError();
  return 0;
}

int COMMIT() {
  std::shared_ptr<Connection> connection = std::move(ThreadTransaction());
  ThreadTransaction().reset();
  if (!connection) return Fail(kNoLogoutActive);
  return connection->Commit();
}

int ROLLBACK() {
  std::shared_ptr<Connection> connection = std::move(ThreadTransaction());
  ThreadTransaction().reset();
  if (!connection) return Fail(kNoLogoutActive);
  return connection->Rollback();
}

bool InTransaction() {
  return ThreadTransaction() != nullptr;
}

}  // namespace rt
