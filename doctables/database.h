// database.h - the few things the document tables need of a database: make tables, add
// rows fast, read tables back in row order, keep the layout text; on SQLite (a file) or a
// PostgreSQL server (a URI), chosen by the name.
//
// Every value is a bound parameter or a COPY field, every name a quoted identifier: no text
// of a document ever becomes SQL. Messages name the database as rt::ShownDatabaseName shows
// it, without a password.
#ifndef STRATUS_DOCTABLES_DATABASE_H_
#define STRATUS_DOCTABLES_DATABASE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "doctables/schema.h"

namespace doctables {

// One value of a row: absent (NULL) or a text (numbers in their canonical text).
struct Cell {
  bool null = true;
  std::string_view text;
};

// A value read back. Numbers come as kInteger or kReal where the database keeps them so, or
// as their text.
struct Field {
  enum class Kind { kNull, kInteger, kReal, kText, kBlob } kind = Kind::kNull;
  std::int64_t integer = 0;
  double real = 0;
  std::string_view text;  // kText, kBlob: valid until the next row
};

// Adds rows to one table: id__, the parent columns, pos__, then the table's columns.
class RowSink {
 public:
  virtual ~RowSink() = default;
  // Adds one row; false (nothing added) when the table's unique key holds the row's key
  // already. Throws Error(kDatabase) on any other failure.
  virtual bool Add(const std::vector<Cell>& row) = 0;
  // Sends what is buffered. Throws on failure.
  virtual void Flush() = 0;
};

// Rows of a query, in its order.
class RowSource {
 public:
  virtual ~RowSource() = default;
  // Moves to the next row; false after the last. Throws Error(kDatabase) on failure.
  virtual bool Next() = 0;
  virtual const Field& field(std::size_t i) const = 0;
  virtual std::size_t width() const = 0;
};

struct TableColumn {
  std::string name;
  std::string type;  // as declared
};

class Database {
 public:
  // Opens the database `name`: an SQLite file (made when `create` and missing) or a
  // PostgreSQL URI. Throws Error(kDatabase) when it cannot.
  static std::unique_ptr<Database> Open(const std::string& name, bool create);
  virtual ~Database() = default;

  const std::string& shown_name() const { return shown_; }
  virtual bool postgresql() const = 0;

  virtual void Begin() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;

  virtual bool TableExists(const std::string& table) = 0;
  // Columns of a table or view, in order; empty when there is none.
  virtual std::vector<TableColumn> Columns(const std::string& table) = 0;
  // The greatest id__ of `table`, 0 when empty.
  virtual std::int64_t MaxId(const std::string& table) = 0;

  // Makes `table` (with `unique` columns as its unique key, when given).
  void CreateTable(const Table& table, const std::vector<std::string>& unique);
  // Drops `table` when it exists.
  void DropTable(const std::string& table);
  virtual std::unique_ptr<RowSink> Inserter(const Table& table) = 0;
  // SELECT `columns` FROM `table` ORDER BY `order` (empty: no order). Several may be open at
  // once, inside a transaction.
  virtual std::unique_ptr<RowSource> Select(const std::string& table,
                                            const std::vector<std::string>& columns,
                                            const std::string& order) = 0;
  // id__ of the row of `table` whose `columns` hold `values`, when there is one.
  virtual std::optional<std::int64_t> FindRow(const std::string& table,
                                              const std::vector<std::string>& columns,
                                              const std::vector<Cell>& values) = 0;
  // Deletes the rows of `table` whose `column` is `id`; returns the ids deleted.
  virtual std::vector<std::int64_t> DeleteRows(const std::string& table, const std::string& column,
                                               std::int64_t id) = 0;

  // The layout text kept for the record table `table`, when there is one.
  std::optional<std::string> StoredLayout(const std::string& table);
  void StoreLayout(const std::string& table, const std::string& text);

  static std::string Quote(std::string_view identifier);

 protected:
  explicit Database(std::string shown) : shown_(std::move(shown)) {}
  virtual void Execute(const std::string& sql) = 0;
  virtual std::optional<std::string> QueryText(const std::string& sql, const std::string& param) = 0;
  virtual void ExecuteWith(const std::string& sql, const std::vector<std::string>& params) = 0;
  [[noreturn]] void Fail(const std::string& what) const;

 private:
  std::string shown_;
};

inline constexpr const char* kLayoutsTable = "stratus_xml_tables";

// While it lives, its process is the one import that writes to a server database. Imports
// into one PostgreSQL database take turns, so that two never give out the same row numbers,
// make the same table or store the same layout at once: a session advisory lock, held on a
// connection of its own for the whole run (batches included) and gone with the process.
class WriterTurn {
 public:
  virtual ~WriterTurn() = default;
};
// Waits for the turn on the server database `name`, as long as another import holds it;
// SIGINT or SIGTERM (platform::CatchInterrupts) end the wait with Error(kInterrupted). nullptr
// for an SQLite file, whose write transactions take turns by themselves. Throws
// Error(kDatabase) when the server cannot be reached.
std::unique_ptr<WriterTurn> TakeWriterTurn(const std::string& name);
// The keys of that lock, pg_advisory_lock(kWriterLockClass, kWriterLockObject).
inline constexpr int kWriterLockClass = 0x53545854;  // "STXT"
inline constexpr int kWriterLockObject = 1;

std::unique_ptr<Database> OpenSqlite(const std::string& name, bool create);
// Removes the SQLite file `name` (and its journal) when it holds no table, deciding under
// its write lock: another import that opened the file meanwhile either committed a table
// into it first, which keeps the file, or finds it gone when it writes and fails.
void RemoveEmptySqliteFile(const std::string& name);
std::unique_ptr<Database> OpenPostgresql(const std::string& name);
std::unique_ptr<WriterTurn> TakePostgresqlWriterTurn(const std::string& name);

}  // namespace doctables

#endif  // STRATUS_DOCTABLES_DATABASE_H_
