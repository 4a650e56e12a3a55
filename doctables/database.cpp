// database.cpp - what both databases share: choosing one by name, the CREATE TABLE text,
// the kept layouts.
#include "doctables/database.h"

#include "doctables/error.h"
#include "runtime/database_name.h"

namespace doctables {

// `create` matters to SQLite only; for a server name it is ignored.
std::unique_ptr<Database> Database::Open(const std::string& name, bool create) {
  if (rt::IsServerDatabaseName(name)) return OpenPostgresql(name);
  return OpenSqlite(name, create);
}

std::unique_ptr<WriterTurn> TakeWriterTurn(const std::string& name) {
  if (!rt::IsServerDatabaseName(name)) return nullptr;
  return TakePostgresqlWriterTurn(name);
}

// Doubling an inner quote keeps it part of the name: a"b becomes "a""b". Both databases read it
// so.
std::string Database::Quote(std::string_view identifier) {
  std::string quoted = "\"";
  for (char c : identifier) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

void Database::Fail(const std::string& what) const {
  throw Error(ErrorKind::kDatabase, shown_ + ": " + what);
}

// The columns are made in the order id__, parents, pos__, own columns, which is also the order in
// which a RowSink takes a row's cells. Change both together.
void Database::CreateTable(const Table& table, const std::vector<std::string>& unique) {
  const bool pg = postgresql();
  const std::string integer = pg ? "bigint" : "INTEGER";
  std::string sql = "CREATE TABLE " + Quote(table.name) + " (" + Quote(kIdColumn) + " " +
                    integer + " PRIMARY KEY";
  for (const Table* parent : table.parents) {
    sql += ", " + Quote(Table::ParentColumn(*parent)) + " " + integer;
  }
  sql += ", " + Quote(kPositionColumn) + " " + integer;
  for (const auto& column : table.columns) {
    sql += ", " + Quote(column->name) + " " + SqlType(*column, pg);
  }
  Execute(sql + ")");
  if (!unique.empty()) {
    std::string columns;
    for (const std::string& column : unique) columns += (columns.empty() ? "" : ", ") + Quote(column);
    // In both databases a unique index by default treats NULLs as distinct, so rows with a NULL in
    // a key column do not collide.
    Execute("CREATE UNIQUE INDEX " + Quote(table.name + "__key") + " ON " + Quote(table.name) +
            " (" + columns + ")");
  }
}

void Database::DropTable(const std::string& table) {
  Execute("DROP TABLE IF EXISTS " + Quote(table));
}

std::optional<std::string> Database::StoredLayout(const std::string& table) {
  // Without this test the query would fail in a database that has never kept a layout. Callers see
  // nullopt, as for a table without one.
  if (!TableExists(kLayoutsTable)) return std::nullopt;
  return QueryText("SELECT layout FROM " + Quote(kLayoutsTable) + " WHERE name = " +
                       (postgresql() ? "$1" : "?1"),
                   table);
}

void Database::StoreLayout(const std::string& table, const std::string& text) {
  Execute("CREATE TABLE IF NOT EXISTS " + Quote(kLayoutsTable) +
          " (name TEXT PRIMARY KEY, layout TEXT NOT NULL)");
  const std::string p1 = postgresql() ? "$1" : "?1";
  const std::string p2 = postgresql() ? "$2" : "?2";
  // Storing again for the same name replaces the text: `excluded` is the row that the conflict
  // kept from being inserted.
  ExecuteWith("INSERT INTO " + Quote(kLayoutsTable) + " (name, layout) VALUES (" + p1 + ", " + p2 +
                  ") ON CONFLICT (name) DO UPDATE SET layout = excluded.layout",
              {table, text});
}

}  // namespace doctables
