// table_driver.h - the seam between the table services (table.cpp, view.cpp,
// transaction.cpp) and the databases that store the tables.
//
// A driver keeps tables in one kind of database: SQLite files (sqlite/) or a PostgreSQL
// server (pg/), and is found by the database NAME's scheme (FindTableDriver). It gives three
// things:
//   Connection    one connection to one database, shared by the tables that one thread has
//                 open there; it runs that thread's transaction (LOGOUT/COMMIT/ROLLBACK).
//   File::Driver  one open table: the record services on it.
//   View::Driver  one open view: SET and NEXT over its joined tables.
// Every method sets the calling thread's error state (error.h) and returns the code, as the
// services do; the services have checked what does not depend on the database (open,
// writable, key numbers) before they call in.
//
// Internal to the table layer; nothing outside runtime/ includes it.
#ifndef STRATUS_RUNTIME_TABLE_DRIVER_H_
#define STRATUS_RUNTIME_TABLE_DRIVER_H_

#include <cctype>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "runtime/database_name.h"
#include "runtime/table.h"
#include "runtime/view.h"

namespace rt {

// How one column's value is kept in the record.
enum class ColumnKind : std::uint8_t {
  kString,   // STRING: text without trailing blanks
  kCString,  // CSTRING: text up to the zero byte
  kPString,  // PSTRING: text of the counted bytes
  kByte,     // BYTE, SHORT, USHORT, LONG, ULONG: integer
  kShort,
  kUShort,
  kLong,
  kULong,
  kReal,     // REAL: floating point
  kSReal,    // SREAL: floating point
  kDecimal,  // DECIMAL: its exact decimal value
  kBytes,    // an array: the bytes of all its elements
  kMemo,     // text from a memo value
  kBlob,     // bytes from a blob value
};

// A stored column: a record field, or a memo or blob.
struct File::Column {
  std::string name;  // column name (unquoted)
  ColumnKind kind = ColumnKind::kString;
  const FieldInfo* field = nullptr;  // the record field; null for memos and blobs
  std::uint32_t offset = 0;          // first byte in the record
  std::uint32_t size = 0;            // bytes in the record (all elements)
  int extra = 0;                     // memo / blob: index into the file's memos / blobs
};

// Name of the column that keeps the file order: a number given to each record once, never
// again, in the order of ADD.
inline constexpr const char* kOrderColumn = "ROWNO__";

// The stored columns of `file` (fields first, then memos, then blobs).
std::vector<File::Column> MakeColumns(const File& file);
// Index in `columns` of the column that stores record field n; -1 when it has none.
int ColumnOfField(const std::vector<File::Column>& columns, const File& file, int n);
// `name` as a quoted SQL identifier (both databases quote alike): double quotes around it,
// embedded double quotes doubled.
std::string QuoteIdentifier(std::string_view name);

// ---- Results -------------------------------------------------------------------------------
// Sets the calling thread's error to `code`, with `text` when one is given (else the code's
// own text), and returns the code.
inline int Fail(int code, std::string text = {}) {
  if (text.empty()) {
    SetError(code);
  } else {
    SetError(code, text);
  }
  return code;
}
// Clears the calling thread's error and returns 0.
inline int Succeed() {
  ClearError();
  return 0;
}
// `text` with ASCII letters in lower case: names as the table layer compares them.
inline std::string LowerName(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// The CREATE INDEX statements of `file`'s keys over `columns` (both databases speak them).
std::vector<std::string> CreateIndexSql(const File& file, const std::vector<File::Column>& columns);

// ---- Record bytes --------------------------------------------------------------------------
// The value of type T at `bytes` (any alignment).
template <typename T>
T LoadValue(const std::byte* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}
// Stores an integer read from a database at `bytes` as a T, held to T's range.
template <typename T>
void StoreInteger(std::byte* bytes, std::int64_t value) {
  if (value < static_cast<std::int64_t>(std::numeric_limits<T>::min()))
    value = std::numeric_limits<T>::min();
  if (value > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
    value = std::numeric_limits<T>::max();
  const T stored = static_cast<T>(value);
  std::memcpy(bytes, &stored, sizeof stored);
}

// ---- OPEN modes --------------------------------------------------------------------------
inline bool ModeReads(int mode) {
  return (mode & 0xF) != 1;
}
inline bool ModeWrites(int mode) {
  return (mode & 0xF) != 0;
}
inline bool ModeDeniesRead(int mode) {
  return (mode >> 4) == 1 || (mode >> 4) == 3;
}
inline bool ModeDeniesWrite(int mode) {
  return (mode >> 4) == 1 || (mode >> 4) == 2;
}

// The error of an OPEN that another open's sharing forbids (5).
int ShareConflict(const File& file);

// ---- Errors: one vocabulary for both drivers --------------------------------------------------
// What went wrong inside a database, whatever the database: each driver sorts its native
// status into one of these, so that the same mistake reads the same on every driver.
enum class DriverFault : std::uint8_t {
  kDuplicate,       // a unique key holds the value already        40 Creates Duplicate Key
  kLocked,          // another connection holds a lock it needs     32 File Is Already Locked
  kNoPermission,    // not allowed (read-only, privileges, login)   5 Access Denied
  kOutOfMemory,     // the database ran out of memory               8 Insufficient Memory
  kDamaged,         // the database is damaged or is none           90 Damaged database
  kConnectionLost,  // the connection failed or was lost            90 Connection failed
  kTimeout,         // a statement or wait ran out of time          32 Timed out
  kOther,           // anything else                                90 Database error
};
// Sets the calling thread's error for `fault` and returns the engine's number (above). The
// message always names the database as it may be shown (ShownDatabaseName: no password):
//   "<what> (<native_text>): <database>", e.g.
//   "File Is Already Locked (database is locked): /data/people.db".
int DriverError(DriverFault fault, std::string_view native_text, std::string_view database);

// ---- Connection ----------------------------------------------------------------------------

class Connection {
 public:
  virtual ~Connection() = default;

  // The database as shown in messages (never with a password).
  virtual const std::string& display_name() const = 0;
  // The same for every Connection on one underlying connection (a view's tables need one).
  virtual const void* identity() const = 0;
  // Whether the database can only be read here.
  virtual bool read_only() const = 0;
  // Whether a transaction is open on the connection.
  virtual bool InTransaction() const = 0;
  // LOGOUT: starts a transaction, waiting at most `seconds` for the locks it needs (32 when
  // they stay taken).
  virtual int Begin(int seconds) = 0;
  // COMMIT: keeps the transaction's changes; when that fails the transaction is undone.
  virtual int Commit() = 0;
  // ROLLBACK: undoes them; records added in the transaction stop being current records.
  virtual int Rollback() = 0;
};

// ---- An open table -----------------------------------------------------------------------

struct File::Driver {
  explicit Driver(File& owner) : file(owner) {}
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;
  virtual ~Driver() = default;

  File& file;
  std::vector<Column> columns;  // fields, then memos, then blobs
  std::string share_key;        // the database's name for the opens of this process
  bool registered = false;      // entered in the process's table of opens

  // The connection the table is open on (a view's tables must share one).
  virtual std::shared_ptr<Connection> connection() const = 0;
  // Announces the open with `mode` to other processes (5 when one of theirs forbids it).
  virtual int LockShare(int mode) = 0;

  virtual int Records(std::int64_t* count) = 0;
  virtual int Add() = 0;
  // AddRecords (table.h), `count` > 0. By default one Add a record, the images copied into
  // the record buffer in turn and the buffer restored afterwards.
  virtual int AddRecords(const std::byte* images, std::size_t count, std::size_t* added);
  virtual int Put() = 0;
  virtual int Get(int key) = 0;  // 1 <= key <= KeyCount()
  virtual int Set() = 0;
  virtual int Next() = 0;
  // ScanSeesOneState (table.h).
  virtual bool ScanSeesOneState() const { return false; }
  virtual int Delete() = 0;
  virtual int Empty() = 0;
  // Makes record `row` (an order number read by a view) the current record.
  virtual void SetCurrent(std::int64_t row) = 0;
  // DeferAddChecks and FailedAdd (table.h); a driver that checks every ADD at once keeps
  // these.
  virtual bool DeferAddChecks(AddChecks checks) { return checks == AddChecks::kEach; }
  virtual std::int64_t FailedAdd() const { return 0; }
  // SendAdds (table.h); a driver that holds no ADDs back keeps this.
  virtual int SendAdds() { return Succeed(); }

  // For views: the select list of the order column and `columns`, each qualified by
  // `alias`, as the driver's own view reader loads them.
  virtual std::string SelectList(const std::string& alias) const = 0;
  // The i-th parameter (from 1) in the driver's SQL.
  virtual std::string Parameter(int i) const = 0;
};

// What a view reads: made by view.cpp from the declaration, with the SQL of the primary
// table's driver.
struct ViewPlan {
  std::vector<File*> tables;      // view table t + 1 at index t
  std::vector<int> first_column;  // per table: the result column of its order number
  std::string query;              // every row in view order
  std::string resume;             // the rows after the position (one parameter per table)
};

// The order number that stands for "no record" in a view row: below every real one.
inline constexpr std::int64_t kNoRecord = std::numeric_limits<std::int64_t>::min();

struct View::Driver {
  Driver() = default;
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;
  virtual ~Driver() = default;

  virtual int Set() = 0;
  virtual int Next() = 0;
};

// ---- The drivers -----------------------------------------------------------------------------
// One kind of database, found by the scheme of a table's NAME in one table of drivers
// (table_drivers.cpp). CREATE and OPEN of a table, and OPEN of a view (by its primary
// table's NAME): the services have checked the declaration and the mode; open_table leaves
// share_key set and the share unlocked.
struct TableDriver {
  std::string_view scheme;  // DatabaseScheme of the names it takes; empty: file names
  std::string_view title;   // as messages name the kind of database
  int (*create_table)(File& file);
  int (*open_table)(File& file, int mode, std::unique_ptr<File::Driver>* driver);
  int (*open_view)(ViewPlan plan, std::unique_ptr<View::Driver>* driver);
};
// The driver of the database `name` names: the entry of its scheme, SQLite for a name
// without one (or with a scheme no driver takes: SQLite reads it as a file name).
const TableDriver& FindTableDriver(std::string_view name);

// The entry points of each driver, as the table of drivers lists them. In a build without
// PostgreSQL, the PostgreSQL ones fail with kDriverError and a message that says so.
int CreateSqliteTable(File& file);
int OpenSqliteTable(File& file, int mode, std::unique_ptr<File::Driver>* driver);
int OpenSqliteView(ViewPlan plan, std::unique_ptr<View::Driver>* driver);

int CreatePgTable(File& file);
int OpenPgTable(File& file, int mode, std::unique_ptr<File::Driver>* driver);
int OpenPgView(ViewPlan plan, std::unique_ptr<View::Driver>* driver);

}  // namespace rt

#endif  // STRATUS_RUNTIME_TABLE_DRIVER_H_
