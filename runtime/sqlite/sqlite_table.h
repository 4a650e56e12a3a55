// sqlite_table.h - the SQLite driver's open table: its connection, statements and
// position, and how a record's columns are bound to and loaded from SQLite statements.
// Internal to the SQLite driver (sqlite_table.cpp, sqlite_view.cpp, table_columns.cpp).
#ifndef STRATUS_RUNTIME_SQLITE_TABLE_H_
#define STRATUS_RUNTIME_SQLITE_TABLE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/os.h"
#include "runtime/internal/table_driver.h"
#include "runtime/sqlite/sqlite_database.h"

namespace rt {

// Room for the text of every DECIMAL column of a record, so that binding allocates nothing.
using DecimalScratch = std::vector<char>;
inline constexpr std::size_t kDecimalTextSize = 40;

// The SQL column list "ROWNO__","A","B",… (each qualified by `qualifier` when given).
std::string SqliteSelectList(const std::vector<File::Column>& columns,
                             const std::string& qualifier);

// Binds the columns' values from the record and the file's memos and blobs to parameters
// first, first + 1, … (with `only`: the columns it lists); the bound bytes must stay as they
// are until the statement has run. `scratch` holds DECIMAL texts meanwhile.
void BindColumns(sqlite3_stmt* stmt, int first, const std::vector<File::Column>& columns,
                 const File& file, DecimalScratch& scratch, const std::vector<int>* only = nullptr);

// The same from the record image at `record` (the record's size) instead of the record
// buffer; `decimals` holds kDecimalTextSize bytes a column for the DECIMAL texts.
void BindImage(sqlite3_stmt* stmt, int first, const std::vector<File::Column>& columns,
               const File& file, const std::byte* record, char* decimals,
               const std::vector<int>* only = nullptr);

// Loads the columns from result columns first, first + 1, … into the record, memos and
// blobs of `file`.
void LoadColumns(sqlite3_stmt* stmt, int first, const std::vector<File::Column>& columns,
                 File& file);

// SQLite's result code (extended or primary) in the drivers' one vocabulary.
DriverFault SqliteFault(int code);
// Sets the error state for SQLite's `status` on the database `name` (DriverError) and
// returns the code.
int SqliteError(const SqliteStatus& status, const std::string& name);

// A connection as the table services see it: the thread's SQLite connection to one file.
class SqliteConnection : public Connection {
 public:
  explicit SqliteConnection(std::shared_ptr<SqliteDatabase> db) : db_(std::move(db)) {}
  const std::string& display_name() const override { return db_->path(); }
  const void* identity() const override { return db_.get(); }
  bool read_only() const override { return db_->read_only(); }
  bool InTransaction() const override { return db_->InTransaction(); }
  int Begin(int seconds) override;
  int Commit() override;
  int Rollback() override;
  const std::shared_ptr<SqliteDatabase>& db() const { return db_; }

 private:
  std::shared_ptr<SqliteDatabase> db_;
};

// Gives back the locks by which an open table told other processes how it is open, and
// removes the lock file beside the database when no open of any process holds one on it.
void ReleaseFileShare(platform::File& lock);

// The open table: its connection, statements and position.
struct SqliteTable final : File::Driver {
  explicit SqliteTable(File& owner) : File::Driver(owner) {}
  ~SqliteTable() override {
    ReleaseFileShare(share_lock);
    if (db && cursor.stmt != nullptr) db->RemoveCursor(&cursor);
    if (db && current_registered) db->RemoveCurrentRow(&current);
  }

  std::shared_ptr<Connection> connection() const override { return connection_; }
  int LockShare(int mode) override;
  int Records(std::int64_t* count) override;
  int Add() override;
  int AddRecords(const std::byte* images, std::size_t records, std::size_t* added) override;
  int Put() override;
  int Get(int key) override;
  int Set() override;
  int Next() override;
  bool ScanSeesOneState() const override { return true; }
  int Delete() override;
  int Empty() override;
  void SetCurrent(std::int64_t row) override { current = {row, false}; }
  std::string SelectList(const std::string& alias) const override {
    return SqliteSelectList(columns, alias);
  }
  std::string Parameter(int i) const override { return "?" + std::to_string(i); }

  std::shared_ptr<SqliteDatabase> db;
  std::shared_ptr<SqliteConnection> connection_;
  SqliteStatement insert;  // ?1.. the columns (then the order number, see next_order)
  // AddRecords stores up to rows_per_insert records an INSERT: inserts[n] stores n rows
  // (its parameters the columns of the first row, then of the second, …), prepared when
  // first needed from insert_head and one row_values a row. 1: one Add a record.
  std::size_t rows_per_insert = 1;
  std::vector<SqliteStatement> inserts;
  std::string insert_head;  // INSERT INTO "T" ("A","B") VALUES
  std::string row_values;   // (?,?)
  SqliteStatement update;   // ?1.. the columns, then the order number
  SqliteStatement remove;   // ?1 the order number
  SqliteStatement count;
  SqliteStatement scan;  // rows with order number > ?1, in order
  SqliteStatement empty;
  std::vector<SqliteStatement> get;           // per key: first row whose key columns = ?1..
  std::vector<std::vector<int>> key_columns;  // per key: indexes into `columns`
  DecimalScratch scratch;  // kDecimalTextSize bytes per column (and row of an INSERT)
  // A table made before order numbers were kept from reuse (its order column lacks
  // AUTOINCREMENT): ADD takes the number from next_order, which keeps the highest number
  // ever given in a side table, and names it in the insert.
  bool numbers_own_rows = false;
  SqliteStatement next_order;          // ?1 the table's name; returns the number
  std::string count_key;               // the table's name for the connection's counts
  SqliteDatabase::CurrentRow current;  // order number of the current record; 0: none
  bool current_registered = false;     // `current` is entered in the connection
  SqliteDatabase::Cursor cursor;       // the scan statement while NEXT reads through it
  std::int64_t last_read = 0;          // order number of the last record NEXT read
  bool positioned = false;             // SET has run
  platform::File share_lock;  // holds the locks that tell other processes how the table is open
};

}  // namespace rt

#endif  // STRATUS_RUNTIME_SQLITE_TABLE_H_
