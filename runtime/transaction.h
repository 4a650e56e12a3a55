// Transactions: LOGOUT starts one, COMMIT keeps its changes, ROLLBACK undoes them.
//
//   if (rt::LOGOUT(1, customers) == 0) {
//     ... rt::ADD(customers) ...
//     if (rt::ERRORCODE()) rt::ROLLBACK(); else rt::COMMIT();
//   }
//
// A transaction belongs to the calling thread (one at a time) and covers every table of
// the database file of the table given to LOGOUT that the thread has open: they share one
// connection. Tables of other database files are not part of it (their changes are kept
// at once). LOGOUT takes the database's write lock at once, waiting up to `seconds` for
// another connection (thread or process) to give it up.
//
// Durability: when COMMIT has returned 0 the changes are on disk; they survive the
// process being killed right after (and, with the database's synchronous mode FULL, a
// power loss). ROLLBACK leaves nothing of the transaction's changes. A table closed while
// its transaction is open keeps the connection, and with it the transaction, alive until
// COMMIT or ROLLBACK.
//
// Errors (error.h), set and returned: 37 LOGOUT with a closed table; 5 the table is open
// read only or the database file can only be read; 56 a transaction is open already on
// this thread; 32 the lock was not free within `seconds`; 91 COMMIT / ROLLBACK without a
// transaction; 90 the database failed (after a failed COMMIT the transaction has been rolled
// back).
#ifndef STRATUS_RUNTIME_TRANSACTION_H_
#define STRATUS_RUNTIME_TRANSACTION_H_

#include "runtime/table.h"

namespace rt {

// Starts a transaction on `table`'s database, waiting at most `seconds` (0: not at all) for
// its lock.
int LOGOUT(int seconds, File& table);

// Commits the calling thread's transaction.
int COMMIT();

// Rolls the calling thread's transaction back.
int ROLLBACK();

// Whether the calling thread has a transaction open.
bool InTransaction();

}  // namespace rt

#endif  // STRATUS_RUNTIME_TRANSACTION_H_
