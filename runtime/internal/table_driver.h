// table_driver.h - how a table's record maps onto SQLite columns, and the open table's
// connection and statements. Internal to the table layer (table.cpp, view.cpp,
// transaction.cpp).
#ifndef STRATUS_RUNTIME_TABLE_DRIVER_H_
#define STRATUS_RUNTIME_TABLE_DRIVER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/os.h"
#include "runtime/internal/sqlite_database.h"
#include "runtime/table.h"

namespace rt {

// How one column's value is kept in the record.
enum class ColumnKind : std::uint8_t {
  kString,   // STRING: TEXT without trailing blanks
  kCString,  // CSTRING: TEXT up to the zero byte
  kPString,  // PSTRING: TEXT of the counted bytes
  kByte,     // BYTE, SHORT, USHORT, LONG, ULONG: INTEGER
  kShort,
  kUShort,
  kLong,
  kULong,
  kReal,     // REAL: REAL
  kSReal,    // SREAL: REAL
  kDecimal,  // DECIMAL: TEXT, its exact decimal form
  kBytes,    // an array: BLOB of all its elements' bytes
  kMemo,     // TEXT from a memo value
  kBlob,     // BLOB from a blob value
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

// Name of the column that keeps the file order (an INTEGER PRIMARY KEY, i.e. the rowid).
inline constexpr const char* kOrderColumn = "ROWNO__";

// Room for the text of every DECIMAL column of a record, so that binding allocates nothing.
using DecimalScratch = std::vector<char>;
inline constexpr std::size_t kDecimalTextSize = 40;

// The open table: its connection, statements and position.
struct File::Driver {
  Driver() = default;
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;
  ~Driver() {
    if (db && cursor.stmt != nullptr) db->RemoveCursor(&cursor);
    if (db && current_registered) db->RemoveCurrentRow(&current);
  }

  std::shared_ptr<Database> db;
  std::vector<Column> columns;  // fields, then memos, then blobs
  Statement insert;             // ?1.. the columns (then the order number, see next_order)
  Statement update;             // ?1.. the columns, then the order number
  Statement remove;             // ?1 the order number
  Statement count;
  Statement scan;  // rows with order number > ?1, in order
  Statement empty;
  std::vector<Statement> get;                 // per key: first row whose key columns = ?1..
  std::vector<std::vector<int>> key_columns;  // per key: indexes into `columns`
  DecimalScratch scratch;                     // kDecimalTextSize bytes per column
  // A table made before order numbers were kept from reuse (its order column lacks
  // AUTOINCREMENT): ADD takes the number from next_order, which keeps the highest number
  // ever given in a side table, and names it in the insert.
  bool numbers_own_rows = false;
  Statement next_order;             // ?1 the table's name; returns the number
  std::string count_key;            // the table's name for the connection's counts
  std::string share_key;            // the table's name for the process's opens
  Database::CurrentRow current;     // order number of the current record; 0: none
  bool current_registered = false;  // `current` is entered in the connection
  Database::Cursor cursor;          // the scan statement while NEXT reads through it
  std::int64_t last_read = 0;       // order number of the last record NEXT read
  bool positioned = false;          // SET has run
  bool registered = false;          // entered in the process's table of opens
  os::File share_lock;  // holds the locks that tell other processes how the table is open
};

// The stored columns of `file` (fields first, then memos, then blobs) and the SQL column
// list "ROWNO__","A","B",… that reads them.
std::vector<File::Column> MakeColumns(const File& file);
// Index in `columns` of the column that stores record field n; -1 when it has none.
int ColumnOfField(const std::vector<File::Column>& columns, const File& file, int n);
std::string SelectList(const std::vector<File::Column>& columns, const std::string& qualifier);

// Binds the columns' values from the record and the file's memos and blobs to parameters
// first, first + 1, … (with `only`: the columns it lists); the bound bytes must stay as they
// are until the statement has run. `scratch` holds DECIMAL texts meanwhile.
void BindColumns(sqlite3_stmt* stmt, int first, const std::vector<File::Column>& columns,
                 const File& file, DecimalScratch& scratch, const std::vector<int>* only = nullptr);

// Loads the columns from result columns first, first + 1, … into the record, memos and
// blobs of `file`.
void LoadColumns(sqlite3_stmt* stmt, int first, const std::vector<File::Column>& columns,
                 File& file);

// Sets the error state for SQLite's `status` on `file` and returns the code.
int SqliteError(const DbStatus& status, const std::string& name);

}  // namespace rt

#endif  // STRATUS_RUNTIME_TABLE_DRIVER_H_
