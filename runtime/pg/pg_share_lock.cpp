// pg_share_lock.cpp - OPEN modes as advisory locks of the server.

#include "runtime/pg/pg_share_lock.h"

#include <cctype>
#include <utility>

namespace rt {
namespace {

// Turns an open's mode into shared advisory locks on a key hashed from the table name, then looks
// for conflicting locks of other sessions. Take collects its locks in a local object, whose
// destructor gives them back on each early return, and moves that object to the caller once no
// conflict was found. The enumerators serve as indexes into the arrays in Take and as offsets from
// kLockBase, so their values and the array order must stay in step.
enum ShareLock { kOpenForRead = 0, kOpenForWrite = 1, kDeniesRead = 2, kDeniesWrite = 3 };

// The second key of the four locks: a constant of this program's own, plus which one.
constexpr std::int64_t kLockBase = 0x53540000;

std::int32_t TableKey(std::string_view table) {
  std::uint32_t hash = 2166136261u;  // FNV-1a
  for (char c : table) {
    hash ^= static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(c)));
    hash *= 16777619u;
  }
  return static_cast<std::int32_t>(hash & 0x7FFFFFFF);  // as pg_locks shows it (an oid)
}

// Access 0 only reads and 1 only writes; other values do both, so 0x42 reads and writes.
bool Reads(int mode) {
  return (mode & 0xF) != 1;
}
bool Writes(int mode) {
  return (mode & 0xF) != 0;
}
// High nibble 1 denies both, 2 writing, 3 reading; 0x22 therefore denies writing alone.
bool DeniesRead(int mode) {
  return (mode >> 4) == 1 || (mode >> 4) == 3;
}
bool DeniesWrite(int mode) {
  return (mode >> 4) == 1 || (mode >> 4) == 2;
}

PgParams Keys(std::int32_t table_key, int which) {
  PgParams params;
  params.AddInt64(table_key);
  params.AddInt64(kLockBase + which);
  return params;
}

}  // namespace

PgShareLock& PgShareLock::operator=(PgShareLock&& other) noexcept {
  if (this != &other) {
    // Its own locks go back first, because db_ and held_, needed to unlock them, are overwritten
    // next.
    Release();
    db_ = std::move(other.db_);
    table_key_ = other.table_key_;
    held_ = std::move(other.held_);
    other.held_.clear();
  }
  return *this;
}

PgShareLock::~PgShareLock() {
  Release();
}

PgStatus PgShareLock::Take(std::shared_ptr<PgDatabase> db, std::string_view table, int mode,
                           PgShareLock* lock, bool* conflict) {
  *conflict = false;
  PgShareLock taken;
  taken.db_ = std::move(db);
  taken.table_key_ = TableKey(table);
  const bool mine[4] = {Reads(mode), Writes(mode), DeniesRead(mode), DeniesWrite(mode)};
  // For each lock this open holds, the lock of the others it must not meet.
  const ShareLock against[4] = {kDeniesRead, kDeniesWrite, kOpenForRead, kOpenForWrite};
  for (int which = 0; which < 4; ++which) {
    if (!mine[which]) continue;
    if (PgStatus status = taken.db_->Query("SELECT pg_advisory_lock_shared($1::int4, $2::int4)",
                                           Keys(taken.table_key_, which));
        !status.ok())
      return status;  // `taken` gives back what it holds
    // Recorded only after the server granted it, so Release unlocks exactly what was taken.
    taken.held_.push_back(which);
  }
  for (int which = 0; which < 4; ++which) {
    if (!mine[which]) continue;
    PgResult result;
    if (PgStatus status = taken.db_->Query(
            "SELECT 1 FROM pg_catalog.pg_locks WHERE locktype = 'advisory' AND "
            "database = (SELECT oid FROM pg_catalog.pg_database WHERE datname = "
            "current_database()) AND classid = $1::int4::oid AND objid = $2::int4::oid AND "
            "objsubid = 2 AND granted AND pid <> pg_catalog.pg_backend_pid()",
            Keys(taken.table_key_, against[which]), &result);
        !status.ok())
      return status;
    // A conflict is no server failure: the status stays ok and the flag tells.
    if (result.rows() > 0) {
      *conflict = true;
      return {};
    }
  }
  *lock = std::move(taken);
  return {};
}

void PgShareLock::Release() {
  if (db_ && !db_->connection_lost()) {
    for (int which : held_) {
      (void)db_->Query("SELECT pg_advisory_unlock_shared($1::int4, $2::int4)",
                       Keys(table_key_, which));
    }
  }
  held_.clear();
  // With db_ empty, a second Release does nothing.
  db_.reset();
}

}  // namespace rt
