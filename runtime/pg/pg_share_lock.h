// pg_share_lock.h - how a table on a PostgreSQL server is open, told to every other session.
//
// Internal to the run-time table layer. An OPEN mode (table.h: the low nibble the access, the
// high nibble what other opens may do) is announced by session-level advisory locks of the
// server, four per table, keyed by a hash of its name (case-blind, as SQL names are):
//   R  open for reading        DR  denies reading
//   W  open for writing        DW  denies writing
// An open takes shared locks on those that describe it, then looks (in pg_locks, without
// taking anything) whether another session holds one that it conflicts with: a reader
// meets DR, a writer DW, a denier of reading R, a denier of writing W. Taking before looking
// means that of two opens racing at least one sees the other. The locks go with Release()
// and with the end of the connection (a process that dies, a lost connection).
//
// Opens that share one connection (one thread's tables) do not see each other here: the
// table layer checks those within the process.
#ifndef STRATUS_RUNTIME_PG_SHARE_LOCK_H_
#define STRATUS_RUNTIME_PG_SHARE_LOCK_H_

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "runtime/pg/pg_database.h"

namespace rt {

class PgShareLock {
 public:
  PgShareLock() = default;
  PgShareLock(PgShareLock&& other) noexcept = default;
  PgShareLock& operator=(PgShareLock&& other) noexcept;
  PgShareLock(const PgShareLock&) = delete;
  PgShareLock& operator=(const PgShareLock&) = delete;
  ~PgShareLock();

  // Announces an open of `table` with `mode` on `db` and checks it against the other
  // sessions'. On a conflict `*conflict` is set and nothing stays held; on a failure of the
  // server neither is anything held.
  static PgStatus Take(std::shared_ptr<PgDatabase> db, std::string_view table, int mode,
                       PgShareLock* lock, bool* conflict);

  // Gives the locks back (the connection's end has done so when it was lost).
  void Release();
  bool held() const { return !held_.empty(); }

 private:
  std::shared_ptr<PgDatabase> db_;
  std::int32_t table_key_ = 0;
  std::vector<int> held_;  // which of the four
};

}  // namespace rt

#endif  // STRATUS_RUNTIME_PG_SHARE_LOCK_H_
