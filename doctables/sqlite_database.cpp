// sqlite_database.cpp - the document tables in an SQLite file.
#include <sqlite3.h>

#include <charconv>

#include "doctables/database.h"
#include "doctables/error.h"
#include "platform/os.h"

namespace doctables {

namespace {

// Stores and reads document tables in an SQLite file through prepared statements. A sink keeps one
// INSERT and runs it for each row, so no rows wait in a buffer and reads need no flush. A source
// steps its SELECT one row at a time. Both go through Step, which raises errors but returns
// constraint violations to its caller, and this is how Add reports a duplicate key. Sinks and
// sources refer to the database object and must not be used after it is gone.
constexpr int kBusyMilliseconds = 5000;

// Owns one prepared statement. Finalizing a null pointer does nothing in SQLite, so an instance
// that was never prepared can be destroyed as well.
class Statement {
 public:
  Statement() = default;
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt** out() { return &stmt_; }
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

class SqliteDatabase;

class SqliteSink : public RowSink {
 public:
  SqliteSink(SqliteDatabase& db, const Table& table);
  bool Add(const std::vector<Cell>& row) override;
  void Flush() override {}

 private:
  SqliteDatabase& db_;
  std::vector<ColumnType> types_;
  Statement insert_;
};

// Text and blob fields are views into memory of the statement and stay valid until the next call
// of Next.
class SqliteSource : public RowSource {
 public:
  SqliteSource(SqliteDatabase& db, const std::string& sql);
  bool Next() override;
  const Field& field(std::size_t i) const override { return fields_[i]; }
  std::size_t width() const override { return fields_.size(); }

 private:
  SqliteDatabase& db_;
  Statement select_;
  std::vector<Field> fields_;
};

class SqliteDatabase : public Database {
 public:
  SqliteDatabase(const std::string& name, bool create) : Database(name) {
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(name.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
      // SQLite usually hands out a handle even when opening fails; it carries the message and
      // still has to be closed. The text is copied before the close.
      const std::string what = db_ != nullptr ? sqlite3_errmsg(db_) : "cannot open";
      sqlite3_close(db_);
      db_ = nullptr;
      Fail(create ? "cannot open (" + what + ")" : "no such database");
    }
    sqlite3_extended_result_codes(db_, 1);
    // Waits up to 5 seconds for another connection's lock before reporting that the database is
    // busy.
    sqlite3_busy_timeout(db_, kBusyMilliseconds);
  }
  ~SqliteDatabase() override {
    // Autocommit is off while a transaction is open. The rollback is explicit because
    // sqlite3_close_v2 delays the real close while statements are still alive, and the transaction
    // would stay open with it.
    if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db_);
  }

  bool postgresql() const override { return false; }
  // IMMEDIATE takes the write lock at once, so a conflict with another writer shows up here and
  // not at the first insert.
  void Begin() override { Execute("BEGIN IMMEDIATE"); }
  void Commit() override { Execute("COMMIT"); }
  void Rollback() override {
    if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }

  bool TableExists(const std::string& table) override {
    Statement stmt;
    // SQLite compares table names without regard to ASCII case, so the lookup does the same.
    Prepare("SELECT 1 FROM sqlite_master WHERE type IN ('table','view') AND name = ?1 COLLATE NOCASE",
            stmt);
    sqlite3_bind_text(stmt.get(), 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
    return Step(stmt) == SQLITE_ROW;
  }

  std::vector<TableColumn> Columns(const std::string& table) override {
    Statement stmt;
    Prepare("SELECT name, type FROM pragma_table_info(?1)", stmt);
    sqlite3_bind_text(stmt.get(), 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
    std::vector<TableColumn> columns;
    while (Step(stmt) == SQLITE_ROW) {
      columns.push_back({Text(stmt, 0), Text(stmt, 1)});
    }
    return columns;
  }

  std::int64_t MaxId(const std::string& table) override {
    Statement stmt;
    Prepare("SELECT max(" + Quote(kIdColumn) + ") FROM " + Quote(table), stmt);
    // max() over an empty table gives one row with NULL, which sqlite3_column_int64 reads as 0.
    return Step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt.get(), 0) : 0;
  }

  std::unique_ptr<RowSink> Inserter(const Table& table) override {
    return std::make_unique<SqliteSink>(*this, table);
  }

  std::unique_ptr<RowSource> Select(const std::string& table, const std::vector<std::string>& columns,
                                    const std::string& order) override {
    std::string sql = "SELECT ";
    for (std::size_t i = 0; i < columns.size(); ++i) sql += (i > 0 ? ", " : "") + Quote(columns[i]);
    sql += " FROM " + Quote(table);
    if (!order.empty()) sql += " ORDER BY " + Quote(order);
    return std::make_unique<SqliteSource>(*this, sql);
  }

  std::optional<std::int64_t> FindRow(const std::string& table, const std::vector<std::string>& columns,
                                      const std::vector<Cell>& values) override {
    std::string sql = "SELECT " + Quote(kIdColumn) + " FROM " + Quote(table) + " WHERE ";
    for (std::size_t i = 0; i < columns.size(); ++i) {
      sql += (i > 0 ? " AND " : "") + Quote(columns[i]) + " = ?" + std::to_string(i + 1);
    }
    Statement stmt;
    Prepare(sql, stmt);
    // Values are bound as text, and SQLite applies the column's affinity in the comparison, so the
    // text `42` finds the integer 42 in an INTEGER column. A null value matches nothing.
    for (std::size_t i = 0; i < values.size(); ++i) BindText(stmt, static_cast<int>(i + 1), values[i]);
    if (Step(stmt) != SQLITE_ROW) return std::nullopt;
    return sqlite3_column_int64(stmt.get(), 0);
  }

  std::vector<std::int64_t> DeleteRows(const std::string& table, const std::string& column,
                                       std::int64_t id) override {
    std::vector<std::int64_t> ids;
    Statement stmt;
    Prepare("DELETE FROM " + Quote(table) + " WHERE " + Quote(column) + " = ?1 RETURNING " +
                Quote(kIdColumn),
            stmt);
    sqlite3_bind_int64(stmt.get(), 1, id);
    while (Step(stmt) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(stmt.get(), 0));
    return ids;
  }

  // ---- for the sink and the source ----

  void Prepare(const std::string& sql, Statement& stmt) {
    if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), stmt.out(), nullptr) !=
        SQLITE_OK) {
      Fail(sqlite3_errmsg(db_));
    }
  }
  // Extended codes keep the basic code in the low byte: a UNIQUE violation is 2067, and 2067 &
  // 0xFF is 19, SQLITE_CONSTRAINT. Such results are returned, not raised, so callers that treat
  // them as errors must test for them.
  int Step(Statement& stmt) {
    const int result = sqlite3_step(stmt.get());
    if (result != SQLITE_ROW && result != SQLITE_DONE &&
        (result & 0xFF) != SQLITE_CONSTRAINT) {
      Fail(sqlite3_errmsg(db_));
    }
    return result;
  }
  // SQLITE_STATIC makes SQLite use the cell's own memory, which must stay unchanged until the
  // statement has run.
  void BindText(Statement& stmt, int at, const Cell& cell) {
    if (cell.null) {
      sqlite3_bind_null(stmt.get(), at);
    } else {
      sqlite3_bind_text(stmt.get(), at, cell.text.data(), static_cast<int>(cell.text.size()),
                        SQLITE_STATIC);
    }
  }
  static std::string Text(Statement& stmt, int column) {
    const auto* text = sqlite3_column_text(stmt.get(), column);
    // NULL becomes an empty string.
    return text == nullptr ? std::string() : reinterpret_cast<const char*>(text);
  }

 protected:
  void Execute(const std::string& sql) override {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      // The message is allocated by SQLite, so it is copied and freed before the error is raised.
      const std::string what = message != nullptr ? message : sqlite3_errmsg(db_);
      sqlite3_free(message);
      Fail(what);
    }
  }
  std::optional<std::string> QueryText(const std::string& sql, const std::string& param) override {
    Statement stmt;
    Prepare(sql, stmt);
    sqlite3_bind_text(stmt.get(), 1, param.data(), static_cast<int>(param.size()), SQLITE_TRANSIENT);
    if (Step(stmt) != SQLITE_ROW) return std::nullopt;
    return Text(stmt, 0);
  }
  void ExecuteWith(const std::string& sql, const std::vector<std::string>& params) override {
    Statement stmt;
    Prepare(sql, stmt);
    for (std::size_t i = 0; i < params.size(); ++i) {
      sqlite3_bind_text(stmt.get(), static_cast<int>(i + 1), params[i].data(),
                        static_cast<int>(params[i].size()), SQLITE_TRANSIENT);
    }
    // Step lets constraint violations through; for a plain statement they are errors.
    if ((Step(stmt) & 0xFF) == SQLITE_CONSTRAINT) Fail(sqlite3_errmsg(db_));
  }

 private:
  sqlite3* db_ = nullptr;
};

SqliteSink::SqliteSink(SqliteDatabase& db, const Table& table) : db_(db) {
  // The leading integers are id__, the parent ids and pos__. One parent and the columns kReal and
  // kText give five types and so five placeholders.
  types_.assign(table.parents.size() + 2, ColumnType::kInteger);
  std::string sql = "INSERT INTO " + Database::Quote(table.name) + " VALUES (?";
  for (const auto& column : table.columns) types_.push_back(column->type);
  for (std::size_t i = 1; i < types_.size(); ++i) sql += ", ?";
  db_.Prepare(sql + ")", insert_);
}

bool SqliteSink::Add(const std::vector<Cell>& row) {
  sqlite3_stmt* stmt = insert_.get();
  for (std::size_t i = 0; i < row.size(); ++i) {
    const Cell& cell = row[i];
    const int at = static_cast<int>(i + 1);
    if (cell.null) {
      sqlite3_bind_null(stmt, at);
    } else if (types_[i] == ColumnType::kInteger) {
      std::int64_t value = 0;
      std::from_chars(cell.text.data(), cell.text.data() + cell.text.size(), value);
      sqlite3_bind_int64(stmt, at, value);
    } else if (types_[i] == ColumnType::kReal || types_[i] == ColumnType::kDecimal) {
      double value = 0;
      std::from_chars(cell.text.data(), cell.text.data() + cell.text.size(), value);
      sqlite3_bind_double(stmt, at, value);
    } else {
      sqlite3_bind_text(stmt, at, cell.text.data(), static_cast<int>(cell.text.size()), SQLITE_STATIC);
    }
  }
  const int result = db_.Step(insert_);
  // The reset readies the statement for the next row but keeps the old bindings, so a row must
  // supply a cell for every column.
  sqlite3_reset(stmt);
  // False means that a constraint, such as the unique key, kept the row out.
  return (result & 0xFF) != SQLITE_CONSTRAINT;
}

SqliteSource::SqliteSource(SqliteDatabase& db, const std::string& sql) : db_(db) {
  db_.Prepare(sql, select_);
  fields_.resize(static_cast<std::size_t>(sqlite3_column_count(select_.get())));
}

bool SqliteSource::Next() {
  if (db_.Step(select_) != SQLITE_ROW) return false;
  sqlite3_stmt* stmt = select_.get();
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    Field& field = fields_[i];
    const int at = static_cast<int>(i);
    // SQLite stores a type with each value, not one per column, so the kind is looked up again for
    // every row.
    switch (sqlite3_column_type(stmt, at)) {
      case SQLITE_NULL:
        field.kind = Field::Kind::kNull;
        break;
      case SQLITE_INTEGER:
        field.kind = Field::Kind::kInteger;
        field.integer = sqlite3_column_int64(stmt, at);
        break;
      case SQLITE_FLOAT:
        field.kind = Field::Kind::kReal;
        field.real = sqlite3_column_double(stmt, at);
        break;
      case SQLITE_BLOB: {
        const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt, at));
        field.kind = Field::Kind::kBlob;
        field.text = std::string_view(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt, at)));
        break;
      }
      default: {
        // The text is fetched before its length because sqlite3_column_text may convert the value,
        // and the byte count has to describe the converted form.
        const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt, at));
        field.kind = Field::Kind::kText;
        field.text = std::string_view(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt, at)));
        break;
      }
    }
  }
  return true;
}

}  // namespace

std::unique_ptr<Database> OpenSqlite(const std::string& name, bool create) {
  return std::make_unique<SqliteDatabase>(name, create);
}

void RemoveEmptySqliteFile(const std::string& name) {
  sqlite3* db = nullptr;
  // Without the create flag a missing file stays missing instead of being made by this call.
  if (sqlite3_open_v2(name.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, kBusyMilliseconds);
    sqlite3_stmt* tables = nullptr;
    // The write lock is taken before counting, so no other connection can add a table between the
    // count and the removal. If a step fails or the schema has an entry, the file is left alone.
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master", -1, &tables, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(tables) == SQLITE_ROW && sqlite3_column_int64(tables, 0) == 0) {
      for (const char* end : {"", "-journal", "-wal", "-shm"}) (void)platform::Unlink(name + end);
    }
    sqlite3_finalize(tables);
    // If BEGIN failed there is nothing to roll back, and the resulting error is ignored.
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  // A failed open can leave a handle too, so the close stands outside the condition.
  sqlite3_close_v2(db);
}

}  // namespace doctables
