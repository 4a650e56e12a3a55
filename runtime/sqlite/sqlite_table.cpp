// sqlite_table.cpp - the SQLite driver: tables in an SQLite database file, and the
// connection's transactions.

#include "runtime/sqlite/sqlite_table.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <utility>

#include "platform/error.h"
#include "platform/os.h"

namespace rt {
namespace {

// ---- Sharing between processes -----------------------------------------------------------
//
// Other processes learn how a table is open from shared byte-range locks (os.h) on a file
// next to the database, "<name>-lock". Each table owns four bytes of it, at four times a
// hash of its name (case-blind, as SQL names are):
//   +0 R   open for reading        +2 DR  denies reading
//   +1 W   open for writing        +3 DW  denies writing
// An open takes shared locks on the bytes that describe it, then looks whether anyone else
// holds a byte it conflicts with (a reader with DR, a writer with DW, a denier of reading
// with R, a denier of writing with W). Taking before looking means that of two opens racing
// at least one sees the other. The locks belong to the open table's own descriptor, so
// they go with CLOSE, and with the process when it dies.
//
// The locks are not put on the database file itself: closing any descriptor of a file
// drops every classic POSIX lock the process holds on it, which would silently take
// SQLite's own locks away from its connections in this process.

constexpr const char* kShareLockSuffix = "-lock";

std::int64_t ShareLockOffset(std::string_view table) {
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (char c : table) {
    hash ^= static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(c)));
    hash *= 1099511628211ull;
  }
  return static_cast<std::int64_t>(hash & 0xFFFFFFFFu) * 4;
}

enum ShareByte { kOpenForRead = 0, kOpenForWrite = 1, kDeniesRead = 2, kDeniesWrite = 3 };

// The lock file goes with the last open that holds a lock on it (ReleaseFileShare): it is
// unlinked by a process that holds it exclusively, and an open that finds, once it holds its
// locks, that its file is no longer the one at the path starts again with the file there.

// Opens the lock file at `path` (made when missing).
platform::Result<platform::File> OpenLockFile(const std::string& path) {
  auto opened = platform::File::Open(path, platform::kReadWrite | platform::kCreate);
  if (!opened.ok())
    opened = platform::File::Open(path, platform::kRead);  // shared locks need only read
  return opened;
}

// Takes the shared locks of `mine` at `base`, waiting only for a process that is removing
// the file (the one exclusive lock ever taken); value false when the file was removed
// meanwhile and must be opened again.
platform::Result<bool> LockBytes(const platform::File& lock, std::int64_t base,
                                 const bool (&mine)[4]) {
  for (int byte = 0; byte < 4; ++byte) {
    if (!mine[byte]) continue;
    if (platform::Status status =
            platform::LockRange(lock, base + byte, 1, platform::LockKind::kShared, true);
        !status.ok())
      return {false, status.error};
  }
  return platform::SameFile(lock, lock.path());
}

// Takes the locks that describe `mode` in `*lock` and checks them against other processes'.
int LockFileShare(const File& file, int mode, platform::File* lock) {
  const std::string path = file.name() + kShareLockSuffix;
  const std::int64_t base = ShareLockOffset(file.table_name());
  const bool mine[4] = {ModeReads(mode), ModeWrites(mode), ModeDeniesRead(mode),
                        ModeDeniesWrite(mode)};
  platform::Result<platform::File> opened;
  for (bool current = false; !current;) {
    opened = OpenLockFile(path);
    if (!opened.ok()) {
      // A plain reader that cannot make the file (a folder it may not write to) goes on
      // unannounced: only an open that denies reading would have wanted to know of it.
      if (!ModeWrites(mode) && !ModeDeniesRead(mode) && !ModeDeniesWrite(mode)) return 0;
      if (opened.error == platform::kErrAccess)
        return Fail(kAccessDenied, "Access Denied: " + path);
      return Fail(kFileSystemError,
                  "File System Error: " + path + ": " + platform::SystemErrorText(opened.error));
    }
    const auto locked = LockBytes(opened.value, base, mine);
    if (!locked.ok())
      return Fail(kFileSystemError,
                  "File System Error: " + path + ": " + platform::SystemErrorText(locked.error));
    current = locked.value;
  }
  // For each byte this open holds, the byte of the others it must not meet.
  const ShareByte against[4] = {kDeniesRead, kDeniesWrite, kOpenForRead, kOpenForWrite};
  for (int byte = 0; byte < 4; ++byte) {
    if (!mine[byte]) continue;
    auto held = platform::RangeLockedByOthers(opened.value, base + against[byte], 1,
                                              platform::LockKind::kExclusive);
    if (!held.ok())
      return Fail(kFileSystemError,
                  "File System Error: " + path + ": " + platform::SystemErrorText(held.error));
    if (held.value) return ShareConflict(file);
  }
  *lock = std::move(opened.value);
  return 0;
}

}  // namespace

void ReleaseFileShare(platform::File& lock) {
  if (!lock.is_open()) return;
  // Nobody else holds a lock on the file when this open can hold all of it: it goes, unless
  // another process has already put a new one in its place.
  if (platform::LockRange(lock, 0, 0, platform::LockKind::kExclusive).ok()) {
    const auto same = platform::SameFile(lock, lock.path());
    if (same.ok() && same.value) (void)platform::Unlink(lock.path());
  }
  (void)lock.Close();
}

namespace {

// ---- SQL made from the declaration ------------------------------------------------------

const char* SqlType(ColumnKind kind) {
  switch (kind) {
    case ColumnKind::kByte:
    case ColumnKind::kShort:
    case ColumnKind::kUShort:
    case ColumnKind::kLong:
    case ColumnKind::kULong:
      return "INTEGER";
    case ColumnKind::kReal:
    case ColumnKind::kSReal:
      return "REAL";
    case ColumnKind::kBytes:
    case ColumnKind::kBlob:
      return "BLOB";
    default:
      return "TEXT";
  }
}

std::string CreateTableSql(const File& file, const std::vector<File::Column>& columns) {
  std::string sql = "CREATE TABLE IF NOT EXISTS " + QuoteIdentifier(file.table_name()) + " (" +
                    QuoteIdentifier(kOrderColumn) + " INTEGER PRIMARY KEY AUTOINCREMENT";
  for (const File::Column& column : columns)
    sql += ", " + QuoteIdentifier(column.name) + " " + SqlType(column.kind);
  return sql + ")";
}

std::string KeyWhere(const std::vector<File::Column>& columns, const std::vector<int>& key) {
  std::string where;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (i != 0) where += " AND ";
    where += QuoteIdentifier(columns[static_cast<std::size_t>(key[i])].name) + "=?" +
             std::to_string(i + 1);
  }
  return where;
}

// The side table that keeps, for tables made without AUTOINCREMENT, the highest order number
// ever given, so that a number is never given twice (as AUTOINCREMENT does for the others).
constexpr const char* kOrderNumbers = "ROWNO__SEQ";

// Whether the CREATE TABLE text of a table declares its order column AUTOINCREMENT.
bool HasAutoincrement(const std::string& sql) {
  return sql.find(QuoteIdentifier(kOrderColumn) + " INTEGER PRIMARY KEY AUTOINCREMENT") !=
         std::string::npos;
}

// The next order number of a table that keeps its own (SqliteTable::numbers_own_rows): one
// more than the highest of the table's numbers and of every number it ever gave. Runs
// inside the caller's savepoint, as the insert that uses the number does.
SqliteStatus NextOrderNumber(const File& file, SqliteTable& d, std::int64_t* number) {
  SqliteDatabase& db = *d.db;
  if (!d.next_order) {
    const std::string side = QuoteIdentifier(kOrderNumbers);
    const std::string highest = "(SELECT coalesce(max(" + QuoteIdentifier(kOrderColumn) +
                                "),0) FROM " + QuoteIdentifier(file.table_name()) + ")";
    SqliteStatus status = db.Exec("CREATE TABLE IF NOT EXISTS " + side +
                                  " (name TEXT PRIMARY KEY COLLATE NOCASE, seq INTEGER NOT NULL)");
    if (status.ok())
      status = db.Prepare("INSERT INTO " + side + " (name, seq) VALUES (?1, " + highest +
                              " + 1) ON CONFLICT(name) DO UPDATE SET seq = max(seq, " + highest +
                              ") + 1 RETURNING seq",
                          &d.next_order);
    if (!status.ok()) return status;
  }
  sqlite3_stmt* stmt = d.next_order.get();
  sqlite3_bind_text(stmt, 1, file.table_name().data(), static_cast<int>(file.table_name().size()),
                    SQLITE_STATIC);
  const int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) *number = sqlite3_column_int64(stmt, 0);
  SqliteStatus status = db.Status(rc);
  sqlite3_reset(stmt);
  return status;
}

// The most rows AddRecords stores with one INSERT. SQLite's work per statement (for
// AUTOINCREMENT it reads and writes the table's sequence once a statement) is then shared by
// that many records. A wide record gets fewer rows a statement, so that no statement binds
// more than kMostParametersPerInsert values: the statements of each row count stay small.
constexpr std::size_t kMostRowsPerInsert = 64;
constexpr std::size_t kMostParametersPerInsert = 1000;

SqliteStatus PrepareStatements(const File& file, SqliteTable& d) {
  SqliteDatabase& db = *d.db;
  const std::string table = QuoteIdentifier(file.table_name());
  const std::string order = QuoteIdentifier(kOrderColumn);
  std::string names, params, sets;
  for (std::size_t i = 0; i < d.columns.size(); ++i) {
    std::string param = "?" + std::to_string(i + 1);
    if (i != 0) {
      names += ",";
      params += ",";
      sets += ",";
    }
    names += QuoteIdentifier(d.columns[i].name);
    params += param;
    sets += QuoteIdentifier(d.columns[i].name) + "=" + param;
  }
  if (!d.numbers_own_rows && !d.columns.empty()) {
    const std::size_t most_parameters = std::min(
        kMostParametersPerInsert,
        static_cast<std::size_t>(sqlite3_limit(db.handle(), SQLITE_LIMIT_VARIABLE_NUMBER, -1)));
    d.rows_per_insert =
        std::clamp<std::size_t>(most_parameters / d.columns.size(), 1, kMostRowsPerInsert);
    d.inserts.resize(d.rows_per_insert + 1);
    d.insert_head = "INSERT INTO " + table + " (" + names + ") VALUES ";
    d.row_values = "(?";
    for (std::size_t i = 1; i < d.columns.size(); ++i) d.row_values += ",?";
    d.row_values += ")";
    d.scratch.resize(d.rows_per_insert * d.columns.size() * kDecimalTextSize);
  }
  const std::string select = "SELECT " + SqliteSelectList(d.columns, "") + " FROM " + table;
  const std::string after = "?" + std::to_string(d.columns.size() + 1);
  SqliteStatus status;
  if (d.numbers_own_rows) {
    status = db.Prepare("INSERT INTO " + table + " (" + names + (names.empty() ? "" : ",") + order +
                            ") VALUES (" + params + (params.empty() ? "" : ",") + after + ")",
                        &d.insert);
  } else if (d.columns.empty()) {
    status = db.Prepare("INSERT INTO " + table + " DEFAULT VALUES", &d.insert);
  } else {
    status =
        db.Prepare("INSERT INTO " + table + " (" + names + ") VALUES (" + params + ")", &d.insert);
  }
  // Without columns PUT still has to find the record.
  if (sets.empty()) sets = order + "=" + order;
  if (status.ok())
    status =
        db.Prepare("UPDATE " + table + " SET " + sets + " WHERE " + order + "=" + after, &d.update);
  if (status.ok())
    status = db.Prepare("DELETE FROM " + table + " WHERE " + order + "=?1", &d.remove);
  if (status.ok()) status = db.Prepare("SELECT count(*) FROM " + table, &d.count);
  if (status.ok())
    status = db.Prepare(select + " WHERE " + order + ">?1 ORDER BY " + order, &d.scan);
  if (status.ok()) status = db.Prepare("DELETE FROM " + table, &d.empty);
  for (int k = 1; status.ok() && k <= file.KeyCount(); ++k) {
    std::vector<int> key;
    for (int field : file.Key(k).fields) key.push_back(ColumnOfField(d.columns, file, field));
    d.get.emplace_back();
    status = db.Prepare(
        select + " WHERE " + KeyWhere(d.columns, key) + " ORDER BY " + order + " LIMIT 1",
        &d.get.back());
    d.key_columns.push_back(std::move(key));
  }
  return status;
}

// Runs a statement that returns no rows; its bindings are set. Resets it afterwards.
SqliteStatus Run(SqliteTable& d, SqliteStatement& stmt) {
  const int rc = sqlite3_step(stmt.get());
  SqliteStatus status = d.db->Status(rc);  // before the reset, which may change the message
  sqlite3_reset(stmt.get());
  return status;
}

// Stores the `rows` record images at `images` with one INSERT (rows <= rows_per_insert).
SqliteStatus InsertRows(SqliteTable& d, const std::byte* images, std::size_t rows) {
  SqliteStatement& slot = rows == 1 ? d.insert : d.inserts[rows];
  if (!slot) {
    std::string sql = d.insert_head + d.row_values;
    for (std::size_t r = 1; r < rows; ++r) sql += "," + d.row_values;
    if (SqliteStatus status = d.db->Prepare(sql, &slot); !status.ok()) return status;
  }
  const std::size_t size = d.file.record().size();
  const std::size_t width = d.columns.size();
  for (std::size_t r = 0; r < rows; ++r) {
    BindImage(slot.get(), static_cast<int>(1 + r * width), d.columns, d.file, images + r * size,
              d.scratch.data() + r * width * kDecimalTextSize);
  }
  return Run(d, slot);
}

// Maps a failure to open or create the database file.
int OpenFailure(const SqliteStatus& status, const std::string& name) {
  if ((status.code & 0xff) == SQLITE_CANTOPEN) {
    if (!platform::Exists(name)) return Fail(kFileNotFound, "File Not Found: " + name);
    return Fail(kAccessDenied, "Access Denied: " + name);
  }
  return SqliteError(status, name);
}

// A write failed: the kept record counts may no longer hold (SQLite may even have undone
// the whole transaction).
int WriteFailed(SqliteTable& d, const SqliteStatus& status) {
  d.db->ForgetCounts();
  return SqliteError(status, d.file.name());
}

// Stores a new record of a table that numbers its own rows, inside a savepoint: the number
// is taken and the record inserted, or neither.
SqliteStatus InsertNumbered(SqliteTable& d) {
  SqliteDatabase& db = *d.db;
  SqliteStatus status = db.Exec("SAVEPOINT add_record");
  if (!status.ok()) return status;
  std::int64_t number = 0;
  status = NextOrderNumber(d.file, d, &number);
  if (status.ok()) {
    BindColumns(d.insert.get(), 1, d.columns, d.file, d.scratch);
    sqlite3_bind_int64(d.insert.get(), static_cast<int>(d.columns.size()) + 1, number);
    status = Run(d, d.insert);
  }
  if (!status.ok()) (void)db.Exec("ROLLBACK TO add_record");
  if (SqliteStatus released = db.Exec("RELEASE add_record"); status.ok()) status = released;
  return status;
}

}  // namespace

// ---- Creating and opening ------------------------------------------------------------------

int CreateSqliteTable(File& file) {
  std::shared_ptr<SqliteDatabase> db;
  if (SqliteStatus status = SqliteDatabase::Acquire(file.name(), true, &db); !status.ok())
    return OpenFailure(status, file.name());
  if (db->read_only()) return Fail(kAccessDenied, "Access Denied: " + file.name());
  db->ParkCursors();
  const std::vector<File::Column> columns = MakeColumns(file);
  // One transaction for the table and its indexes, unless the thread has one open.
  const bool own = !db->InTransaction();
  SqliteStatus status = own ? db->Exec("BEGIN IMMEDIATE") : SqliteStatus{};
  if (status.ok()) status = db->Exec(CreateTableSql(file, columns));
  for (const std::string& sql : CreateIndexSql(file, columns)) {
    if (status.ok()) status = db->Exec(sql);
  }
  if (own) {
    if (status.ok()) status = db->Exec("COMMIT");
    if (!status.ok() && db->InTransaction()) (void)db->Exec("ROLLBACK");
  }
  if (!status.ok()) return SqliteError(status, file.name());
  return Succeed();
}

int OpenSqliteTable(File& file, int mode, std::unique_ptr<File::Driver>* opened) {
  auto driver = std::make_unique<SqliteTable>(file);
  if (SqliteStatus status = SqliteDatabase::Acquire(file.name(), false, &driver->db); !status.ok())
    return OpenFailure(status, file.name());
  bool exists = false;
  std::string table_sql;
  if (SqliteStatus status = driver->db->TableSql(file.table_name(), &exists, &table_sql);
      !status.ok())
    return SqliteError(status, file.name());
  if (!exists)
    return Fail(kFileNotFound, "File Not Found: table " + file.table_name() + " in " + file.name());
  if (ModeWrites(mode) && driver->db->read_only())
    return Fail(kAccessDenied, "Access Denied: " + file.name() + " can only be read");
  driver->columns = MakeColumns(file);
  driver->numbers_own_rows = !HasAutoincrement(table_sql);
  driver->count_key = LowerName(file.table_name());
  driver->share_key = driver->db->canonical_path();
  if (SqliteStatus status = PrepareStatements(file, *driver); !status.ok()) {
    if ((status.code & 0xff) == SQLITE_ERROR)
      return Fail(kInvalidRecordDeclaration, "Invalid Record Declaration: table " +
                                                 file.table_name() + " (" + status.text + ")");
    return SqliteError(status, file.name());
  }
  driver->connection_ = std::make_shared<SqliteConnection>(driver->db);
  driver->cursor.stmt = driver->scan.get();
  driver->db->AddCursor(&driver->cursor);
  driver->db->AddCurrentRow(&driver->current);
  driver->current_registered = true;
  *opened = std::move(driver);
  return 0;
}

int SqliteTable::LockShare(int mode) {
  return LockFileShare(file, mode, &share_lock);
}

// ---- Services ------------------------------------------------------------------------------
// Every service but NEXT first parks the connection's live cursors (sqlite_database.h), so
// that it works on fresh data.

int SqliteTable::Records(std::int64_t* records) {
  db->ParkCursors();
  // Counting reads the whole table; the count is kept on the connection while only its own
  // writes, which keep it up to date, change the table.
  std::int64_t number = 0;
  if (db->CachedCount(count_key, &number)) {
    *records = number;
    return Succeed();
  }
  sqlite3_stmt* stmt = count.get();
  const int rc = sqlite3_step(stmt);
  number = rc == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : 0;
  SqliteStatus status = db->Status(rc);
  sqlite3_reset(stmt);
  if (!status.ok()) return SqliteError(status, file.name());
  db->SetCount(count_key, number);
  *records = number;
  return Succeed();
}

int SqliteTable::Add() {
  db->ParkCursors();
  const bool in_transaction = db->InTransaction();
  SqliteStatus status;
  if (numbers_own_rows) {
    status = InsertNumbered(*this);
  } else {
    BindColumns(insert.get(), 1, columns, file, scratch);
    status = Run(*this, insert);
  }
  if (!status.ok()) return WriteFailed(*this, status);
  current = {sqlite3_last_insert_rowid(db->handle()), in_transaction};
  db->AdjustCount(count_key, 1);
  return Succeed();
}

int SqliteTable::AddRecords(const std::byte* images, std::size_t records, std::size_t* added) {
  if (rows_per_insert <= 1) return File::Driver::AddRecords(images, records, added);
  db->ParkCursors();
  const bool in_transaction = db->InTransaction();
  const std::size_t size = file.record().size();
  for (*added = 0; *added < records;) {
    const std::size_t rows = std::min(records - *added, rows_per_insert);
    const std::byte* first = images + *added * size;
    SqliteStatus status = InsertRows(*this, first, rows);
    std::size_t stored = status.ok() ? rows : 0;
    // A refused row undoes its whole statement. The rows are then stored one by one, so that
    // those before it stay and the error is its own, as with one ADD a record; not after a
    // failure that has ended the transaction too, of which nothing stays anyway.
    if (!status.ok() && rows > 1 && db->InTransaction() == in_transaction) {
      while (stored < rows && (status = InsertRows(*this, first + stored * size, 1)).ok()) ++stored;
    }
    if (stored > 0) {
      current = {sqlite3_last_insert_rowid(db->handle()), in_transaction};
      db->AdjustCount(count_key, static_cast<std::int64_t>(stored));
      *added += stored;
    }
    if (!status.ok()) return WriteFailed(*this, status);
  }
  return Succeed();
}

int SqliteTable::Put() {
  db->ParkCursors();
  // Order numbers are never given twice, so the number names the record that was read or
  // added, or none at all when it has been deleted meanwhile.
  if (current.row == 0) return Fail(kRecordNotAvailable);
  BindColumns(update.get(), 1, columns, file, scratch);
  sqlite3_bind_int64(update.get(), static_cast<int>(columns.size()) + 1, current.row);
  if (SqliteStatus status = Run(*this, update); !status.ok()) return WriteFailed(*this, status);
  if (sqlite3_changes(db->handle()) == 0) {
    current = {};
    return Fail(kRecordNotAvailable);
  }
  return Succeed();
}

int SqliteTable::Get(int key) {
  db->ParkCursors();
  SqliteStatement& stmt = get[static_cast<std::size_t>(key - 1)];
  BindColumns(stmt.get(), 1, columns, file, scratch,
              &key_columns[static_cast<std::size_t>(key - 1)]);
  const int rc = sqlite3_step(stmt.get());
  if (rc == SQLITE_ROW) {
    current = {sqlite3_column_int64(stmt.get(), 0), false};
    LoadColumns(stmt.get(), 1, columns, file);
  }
  SqliteStatus status = db->Status(rc);
  sqlite3_reset(stmt.get());
  if (rc == SQLITE_DONE) return Fail(kRecordNotFound);
  if (!status.ok()) return SqliteError(status, file.name());
  return Succeed();
}

int SqliteTable::Set() {
  db->ParkCursors();
  last_read = std::numeric_limits<std::int64_t>::min();
  positioned = true;
  return Succeed();
}

int SqliteTable::Next() {
  if (!positioned) return Fail(kRecordNotAvailable);
  sqlite3_stmt* stmt = scan.get();
  if (!cursor.live) {  // (re)start after the last record read
    db->ParkCursors();
    sqlite3_reset(stmt);
    sqlite3_bind_int64(stmt, 1, last_read);
    cursor.live = true;
  }
  int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) {
    last_read = sqlite3_column_int64(stmt, 0);
    current = {last_read, false};
    LoadColumns(stmt, 1, columns, file);
    return Succeed();
  }
  // At the end, or failed: release the read; the next NEXT looks again from here.
  SqliteStatus status = db->Status(rc);
  sqlite3_reset(stmt);
  cursor.live = false;
  if (rc == SQLITE_DONE) return Fail(kRecordNotAvailable);
  return SqliteError(status, file.name());
}

int SqliteTable::Delete() {
  db->ParkCursors();
  if (current.row == 0) return Fail(kRecordNotAvailable);
  sqlite3_bind_int64(remove.get(), 1, current.row);
  if (SqliteStatus status = Run(*this, remove); !status.ok()) return WriteFailed(*this, status);
  const bool deleted = sqlite3_changes(db->handle()) != 0;
  current = {};
  if (!deleted) return Fail(kRecordNotAvailable);
  db->AdjustCount(count_key, -1);
  return Succeed();
}

int SqliteTable::Empty() {
  db->ParkCursors();
  if (SqliteStatus status = Run(*this, empty); !status.ok()) return WriteFailed(*this, status);
  current = {};
  db->SetCount(count_key, 0);
  return Succeed();
}

// ---- Transactions --------------------------------------------------------------------------

int SqliteConnection::Begin(int seconds) {
  db_->ParkCursors();
  const int usual = db_->busy_timeout();
  db_->SetBusyTimeout(seconds * 1000);
  // IMMEDIATE takes the write lock now, so that the wait happens here and not at some
  // ADD in the middle of the batch.
  SqliteStatus status = db_->Exec("BEGIN IMMEDIATE");
  db_->SetBusyTimeout(usual);
  if (!status.ok()) return SqliteError(status, db_->path());
  return Succeed();
}

int SqliteConnection::Commit() {
  db_->ParkCursors();
  SqliteStatus status = db_->Exec("COMMIT");
  if (!status.ok()) {
    // A transaction that cannot be committed is undone, so that nothing half-done stays.
    if (db_->InTransaction()) (void)db_->Exec("ROLLBACK");
    db_->TransactionRolledBack();
    return SqliteError(status, db_->path());
  }
  db_->TransactionCommitted();
  return Succeed();
}

int SqliteConnection::Rollback() {
  db_->ParkCursors();
  // The records added in the transaction are gone: tables forget them as current records.
  db_->TransactionRolledBack();
  if (db_->InTransaction()) {
    if (SqliteStatus status = db_->Exec("ROLLBACK"); !status.ok())
      return SqliteError(status, db_->path());
  }
  return Succeed();
}

}  // namespace rt
