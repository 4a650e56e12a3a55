// pg_database.cpp - the document tables on a PostgreSQL server, through libpq. Rows of a
// table without a unique key travel in COPY batches; cursors read tables back in pages.
#include <libpq-fe.h>

#include <algorithm>

#include "doctables/database.h"
#include "doctables/error.h"
#include "platform/os.h"
#include "runtime/database_name.h"

namespace doctables {

namespace {

// Stores and reads document tables over one libpq connection, and serializes writers through a
// second one. Rows without a unique key collect in a PgSink's buffer and leave by COPY; rows with
// one are inserted singly, so that a duplicate can be reported. PgDatabase keeps a list of its
// live sinks and flushes them before it commits, selects, searches, deletes or asks for the
// highest id, so these see buffered rows too. Sources read through cursors, which need an open
// transaction, so Begin comes before Select. Sinks and sources refer to the database and must be
// destroyed before it.
constexpr std::size_t kCopyBatchBytes = 1 << 20;
constexpr int kFetchRows = 2000;

// Owns one PGresult and clears it on every way out, including an exception. Copying is disabled
// because two owners would clear the same result twice.
class Result {
 public:
  explicit Result(PGresult* result) : result_(result) {}
  ~Result() { PQclear(result_); }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  PGresult* get() const { return result_; }
  ExecStatusType status() const { return PQresultStatus(result_); }

 private:
  PGresult* result_;
};

class PgDatabase;

// Takes rows for one table in one of two modes, fixed at construction: prepared single inserts
// when `keyed`, buffered COPY otherwise.
class PgSink : public RowSink {
 public:
  PgSink(PgDatabase& db, const Table& table, bool keyed);
  ~PgSink() override;
  bool Add(const std::vector<Cell>& row) override;
  void Flush() override;

 private:
  PgDatabase& db_;
  std::string name_;
  bool keyed_;
  std::string insert_;     // INSERT … ON CONFLICT DO NOTHING, for a table with a unique key
  std::string statement_;  // its name once prepared on the connection
  std::string buffer_;
};

// Reads a query through a server-side cursor, holding one page of rows at a time. Text fields are
// views into that page, so they have to be used or copied before the next call of Next.
class PgSource : public RowSource {
 public:
  PgSource(PgDatabase& db, const std::string& sql);
  ~PgSource() override;
  bool Next() override;
  const Field& field(std::size_t i) const override { return fields_[i]; }
  std::size_t width() const override { return fields_.size(); }

 private:
  PgDatabase& db_;
  std::string cursor_;
  std::unique_ptr<Result> page_;
  int row_ = 0;
  bool done_ = false;
  std::vector<Field> fields_;
};

// Expects the URI form of a connection string. One without parameters gets
// `?client_encoding=UTF8`; one that already has `?sslmode=require` gets `&client_encoding=UTF8`.
// An encoding named by the caller is kept.
std::string WithClientEncoding(const std::string& uri) {
  if (uri.find("client_encoding=") != std::string::npos) return uri;
  return uri + (uri.find('?') == std::string::npos ? "?" : "&") + "client_encoding=UTF8";
}

class PgDatabase : public Database {
 public:
  explicit PgDatabase(const std::string& uri) : Database(rt::ShownDatabaseName(uri)) {
    conn_ = PQconnectdb(WithClientEncoding(uri).c_str());
    if (PQstatus(conn_) != CONNECTION_OK) {
      // The message belongs to the connection, so it is copied before PQfinish frees it. The
      // connection is closed by hand because the destructor does not run when a constructor
      // throws.
      const std::string what = PQerrorMessage(conn_);
      PQfinish(conn_);
      conn_ = nullptr;
      Fail("cannot connect (" + Trimmed(what) + ")");
    }
    Execute("SET client_min_messages = warning");
  }
  ~PgDatabase() override { PQfinish(conn_); }

  bool postgresql() const override { return true; }
  void Begin() override { Execute("BEGIN"); }
  void Commit() override {
    // Buffered rows have to reach the server before COMMIT, or they would not be part of this
    // transaction.
    FlushAll();
    Execute("COMMIT");
  }
  void Rollback() override {
    // The result is dropped unchecked, so a failing ROLLBACK raises no error of its own while
    // another one is being handled. Without an open transaction nothing is sent.
    if (PQtransactionStatus(conn_) != PQTRANS_IDLE) Result(PQexec(conn_, "ROLLBACK"));
  }

  bool TableExists(const std::string& table) override {
    // Accepts tables, views, materialized views and partitioned tables, as long as the search path
    // finds them without a schema name. The match is case-sensitive.
    return QueryText("SELECT 1 FROM pg_class WHERE relname = $1 AND relkind IN ('r','v','m','p') "
                     "AND pg_table_is_visible(oid)",
                     table)
        .has_value();
  }

  std::vector<TableColumn> Columns(const std::string& table) override {
    // Positive attnum values leave out PostgreSQL's own system columns such as ctid. Dropped
    // columns stay in the catalog and have to be filtered out as well.
    Result result(Params("SELECT a.attname, format_type(a.atttypid, a.atttypmod) FROM pg_attribute a "
                         "JOIN pg_class c ON c.oid = a.attrelid WHERE c.relname = $1 AND "
                         "pg_table_is_visible(c.oid) AND a.attnum > 0 AND NOT a.attisdropped "
                         "ORDER BY a.attnum",
                         {table}));
    std::vector<TableColumn> columns;
    for (int i = 0; i < PQntuples(result.get()); ++i) {
      columns.push_back({PQgetvalue(result.get(), i, 0), PQgetvalue(result.get(), i, 1)});
    }
    return columns;
  }

  std::int64_t MaxId(const std::string& table) override {
    FlushAll();
    // max() over an empty table is NULL, which would arrive as an empty string and make stoll
    // throw; coalesce turns it into 0.
    Result result(Params("SELECT coalesce(max(" + Quote(kIdColumn) + "), 0) FROM " + Quote(table), {}));
    return std::stoll(PQgetvalue(result.get(), 0, 0));
  }

  std::unique_ptr<RowSink> Inserter(const Table& table) override {
    // The index `<table>__key` decides the mode once, when the sink is made, so it has to exist by
    // then for duplicates to be skipped. COPY has no ON CONFLICT clause: one duplicate would fail
    // the whole batch.
    const std::string index = table.name + "__key";
    const bool keyed = QueryText("SELECT 1 FROM pg_class WHERE relname = $1 AND relkind = 'i' "
                                 "AND pg_table_is_visible(oid)",
                                 index)
                           .has_value();
    return std::make_unique<PgSink>(*this, table, keyed);
  }

  std::unique_ptr<RowSource> Select(const std::string& table, const std::vector<std::string>& columns,
                                    const std::string& order) override {
    // Rows still in a sink's buffer would be missing from the cursor's result.
    FlushAll();
    std::string sql = "SELECT ";
    for (std::size_t i = 0; i < columns.size(); ++i) sql += (i > 0 ? ", " : "") + Quote(columns[i]);
    sql += " FROM " + Quote(table);
    if (!order.empty()) sql += " ORDER BY " + Quote(order);
    return std::make_unique<PgSource>(*this, sql);
  }

  // Expects as many values as columns, and at least one. If several rows match, whichever the
  // server returns first is taken. A null value matches nothing, since `= NULL` is not true in
  // SQL.
  std::optional<std::int64_t> FindRow(const std::string& table, const std::vector<std::string>& columns,
                                      const std::vector<Cell>& values) override {
    FlushAll();
    std::string sql = "SELECT " + Quote(kIdColumn) + " FROM " + Quote(table) + " WHERE ";
    std::vector<const char*> params;
    std::vector<std::string> texts;
    // The parameters point into these strings. Without the reservation, growth could move short
    // strings, whose characters lie inside the string object, and leave earlier pointers dangling.
    texts.reserve(values.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
      sql += (i > 0 ? " AND " : "") + Quote(columns[i]) + " = $" + std::to_string(i + 1);
      texts.emplace_back(values[i].text);
      params.push_back(values[i].null ? nullptr : texts.back().c_str());
    }
    Result result(PQexecParams(conn_, sql.c_str(), static_cast<int>(params.size()), nullptr,
                               params.data(), nullptr, nullptr, 0));
    Check(result, PGRES_TUPLES_OK);
    if (PQntuples(result.get()) == 0) return std::nullopt;
    return std::stoll(PQgetvalue(result.get(), 0, 0));
  }

  std::vector<std::int64_t> DeleteRows(const std::string& table, const std::string& column,
                                       std::int64_t id) override {
    FlushAll();
    // RETURNING yields the ids of the deleted rows in the same statement, so no separate query is
    // needed before the delete.
    Result result(Params("DELETE FROM " + Quote(table) + " WHERE " + Quote(column) + " = $1 RETURNING " +
                             Quote(kIdColumn),
                         {std::to_string(id)}));
    std::vector<std::int64_t> ids;
    for (int i = 0; i < PQntuples(result.get()); ++i) ids.push_back(std::stoll(PQgetvalue(result.get(), i, 0)));
    return ids;
  }

  // ---- for the sink and the source ----

  PGconn* conn() { return conn_; }
  void Register(PgSink* sink) { sinks_.push_back(sink); }
  // Called by the sink's destructor; a pointer left in the list would be followed by the next
  // FlushAll.
  void Unregister(PgSink* sink) { sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), sink), sinks_.end()); }
  void FlushAll() {
    for (PgSink* sink : sinks_) sink->Flush();
  }
  void Check(const Result& result, ExecStatusType wanted) {
    if (result.status() != wanted) Fail(Trimmed(PQresultErrorMessage(result.get())));
  }
  // The counter gives each cursor its own name on this connection, so several sources can be open
  // at once.
  std::string NextCursorName() { return "doctables_" + std::to_string(++cursors_); }
  std::string NextStatementName() { return "doctables_insert_" + std::to_string(++statements_); }

  void Execute(const std::string& sql) override {
    Result result(PQexec(conn_, sql.c_str()));
    // Both statuses count as success, because the SQL may or may not return rows.
    if (result.status() != PGRES_COMMAND_OK && result.status() != PGRES_TUPLES_OK) {
      Fail(Trimmed(PQresultErrorMessage(result.get())));
    }
  }

 protected:
  std::optional<std::string> QueryText(const std::string& sql, const std::string& param) override {
    Result result(Params(sql, {param}));
    // No row gives nullopt, while a row holding NULL gives an empty string.
    if (PQntuples(result.get()) == 0) return std::nullopt;
    return std::string(PQgetvalue(result.get(), 0, 0));
  }
  void ExecuteWith(const std::string& sql, const std::vector<std::string>& params) override {
    Result result(Params(sql, params));
  }

 private:
  static std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
  }

  // Sends the parameters as text and leaves their types to the server. The caller takes ownership
  // of the returned result.
  PGresult* Params(const std::string& sql, const std::vector<std::string>& params) {
    std::vector<const char*> values;
    for (const std::string& param : params) values.push_back(param.c_str());
    PGresult* result = PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                                    values.data(), nullptr, nullptr, 0);
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      // No Result owns this pointer yet, so it is cleared by hand, after the message it holds has
      // been copied.
      const std::string what = Trimmed(PQresultErrorMessage(result));
      PQclear(result);
      Fail(what);
    }
    return result;
  }

  PGconn* conn_ = nullptr;
  std::vector<PgSink*> sinks_;
  int cursors_ = 0;
  int statements_ = 0;
};

// COPY's text format: backslash, tab, line ends escaped; NULL is \N.
void AppendCopyField(std::string& out, const Cell& cell) {
  // NULL is written as `\N`. A text that consists of those two characters gets its backslash
  // doubled, and an empty text adds nothing, so the three stay distinct.
  if (cell.null) {
    out += "\\N";
    return;
  }
  for (char c : cell.text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
}

PgSink::PgSink(PgDatabase& db, const Table& table, bool keyed)
    : db_(db), name_(Database::Quote(table.name)), keyed_(keyed) {
  db_.Register(this);
  if (keyed_) {
    // The 2 stands for id__ and pos__: with one parent and three data columns the width is 6,
    // giving `$1` to `$6`. No columns are listed, so a row's cells must follow the table's own
    // column order.
    const std::size_t width = table.parents.size() + 2 + table.columns.size();
    insert_ = "INSERT INTO " + name_ + " VALUES ($1";
    for (std::size_t i = 2; i <= width; ++i) insert_ += ", $" + std::to_string(i);
    insert_ += ") ON CONFLICT DO NOTHING";
  }
}

// Rows still buffered are not sent here; Flush or Commit has to run while the sink is alive.
PgSink::~PgSink() { db_.Unregister(this); }

bool PgSink::Add(const std::vector<Cell>& row) {
  if (keyed_) {
    // Each row is one statement, to tell a key held already; prepared once, it is parsed
    // and planned once.
    if (statement_.empty()) {
      const std::string name = db_.NextStatementName();
      Result prepared(PQprepare(db_.conn(), name.c_str(), insert_.c_str(), 0, nullptr));
      db_.Check(prepared, PGRES_COMMAND_OK);
      // Set after the check, so the name is kept only for a statement the server has accepted.
      statement_ = name;
    }
    std::vector<std::string> texts;
    std::vector<const char*> params;
    texts.reserve(row.size());
    for (const Cell& cell : row) {
      texts.emplace_back(cell.text);
      params.push_back(cell.null ? nullptr : texts.back().c_str());
    }
    Result result(PQexecPrepared(db_.conn(), statement_.c_str(), static_cast<int>(params.size()),
                                 params.data(), nullptr, nullptr, 0));
    db_.Check(result, PGRES_COMMAND_OK);
    // ON CONFLICT DO NOTHING reports 0 affected rows when the key is already present, so Add
    // returns false for a duplicate.
    return std::string(PQcmdTuples(result.get())) != "0";
  }
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (i > 0) buffer_ += '\t';
    AppendCopyField(buffer_, row[i]);
  }
  buffer_ += '\n';
  // The size is tested after a whole row is added, so a batch ends on a row boundary and may
  // exceed 1 MiB by part of a row.
  if (buffer_.size() >= kCopyBatchBytes) Flush();
  return true;
}

// Does nothing for a keyed sink, whose buffer stays empty.
void PgSink::Flush() {
  if (buffer_.empty()) return;
  PGconn* conn = db_.conn();
  {
    Result start(PQexec(conn, ("COPY " + name_ + " FROM STDIN").c_str()));
    db_.Check(start, PGRES_COPY_IN);
  }
  const bool sent = PQputCopyData(conn, buffer_.data(), static_cast<int>(buffer_.size())) == 1;
  // Cleared whether or not the send worked, so a later Flush does not send the same rows again.
  buffer_.clear();
  // An error text makes the server abort the COPY instead of accepting a partial batch.
  PQputCopyEnd(conn, sent ? nullptr : "the rows could not be sent");
  // The first result tells how the COPY ended. The rest must be read until null before the
  // connection accepts another command, so the check waits until after that loop.
  Result end(PQgetResult(conn));
  while (PGresult* more = PQgetResult(conn)) PQclear(more);
  db_.Check(end, PGRES_COMMAND_OK);
}

PgSource::PgSource(PgDatabase& db, const std::string& sql) : db_(db), cursor_(db.NextCursorName()) {
  // Without WITH HOLD the cursor lives as long as its transaction, and PostgreSQL refuses to
  // declare it outside one.
  db_.Execute("DECLARE " + cursor_ + " NO SCROLL CURSOR FOR " + sql);
}

PgSource::~PgSource() {
  // In a failed transaction CLOSE would be rejected, and after the transaction ends the cursor is
  // already gone.
  if (PQtransactionStatus(db_.conn()) == PQTRANS_INTRANS) {
    Result(PQexec(db_.conn(), ("CLOSE " + cursor_).c_str()));
  }
}

bool PgSource::Next() {
  if (done_) return false;
  // The first call has no page and leaves row_ at 0; later calls advance it first. For 4500 rows
  // the pages hold 2000, 2000 and 500 rows, and a fourth, empty one ends the reading.
  if (page_ == nullptr || ++row_ >= PQntuples(page_->get())) {
    page_ = std::make_unique<Result>(
        PQexec(db_.conn(), ("FETCH FORWARD " + std::to_string(kFetchRows) + " FROM " + cursor_).c_str()));
    db_.Check(*page_, PGRES_TUPLES_OK);
    row_ = 0;
    fields_.resize(static_cast<std::size_t>(PQnfields(page_->get())));
    if (PQntuples(page_->get()) == 0) {
      done_ = true;
      return false;
    }
  }
  PGresult* page = page_->get();
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    Field& field = fields_[i];
    const int at = static_cast<int>(i);
    if (PQgetisnull(page, row_, at)) {
      field.kind = Field::Kind::kNull;
    } else {
      field.kind = Field::Kind::kText;
      // Values arrive in text format, so numbers are reported as kText too.
      field.text = std::string_view(PQgetvalue(page, row_, at), static_cast<std::size_t>(PQgetlength(page, row_, at)));
    }
  }
  return true;
}

// The turn: a wait in steps of kTurnStepMilliseconds (lock_timeout), so that an interrupt
// is seen while another import holds the lock.
constexpr const char* kTurnStepMilliseconds = "250";

// Holds the writers' lock from construction to destruction. The lock belongs to the session, and
// this object has its own connection, so commits and rollbacks in a PgDatabase do not release it.
class PgWriterTurn : public WriterTurn {
 public:
  explicit PgWriterTurn(const std::string& uri) : shown_(rt::ShownDatabaseName(uri)) {
    conn_ = PQconnectdb(WithClientEncoding(uri).c_str());
    if (PQstatus(conn_) != CONNECTION_OK)
      Fail("cannot connect (" + Trimmed(PQerrorMessage(conn_)) + ")");
    Run(std::string("SET lock_timeout = ") + kTurnStepMilliseconds);
    while (!Try()) {
      // A timed-out attempt is simply repeated unless an interrupt has come in, so an interrupt is
      // noticed after about one step of 250 ms.
      if (!platform::Interrupted()) continue;
      // The constructor has not finished, so the destructor will not close this connection.
      PQfinish(conn_);
      throw Error(ErrorKind::kInterrupted, "interrupted");
    }
  }
  ~PgWriterTurn() override { PQfinish(conn_); }  // the lock goes with the session
  PgWriterTurn(const PgWriterTurn&) = delete;
  PgWriterTurn& operator=(const PgWriterTurn&) = delete;

 private:
  // Whether the lock was taken; false when the step ran out while another holds it.
  bool Try() {
    // Writers exclude one another by asking for the same pair of numbers; the lock is not tied to
    // a table.
    const std::string sql = "SELECT pg_advisory_lock(" + std::to_string(kWriterLockClass) + ", " +
                            std::to_string(kWriterLockObject) + ")";
    Result result(PQexec(conn_, sql.c_str()));
    if (result.status() == PGRES_TUPLES_OK) return true;
    const char* state = PQresultErrorField(result.get(), PG_DIAG_SQLSTATE);
    if (state != nullptr && std::string(state) == "55P03") return false;  // lock_not_available
    Fail(Trimmed(PQresultErrorMessage(result.get())));
  }
  void Run(const std::string& sql) {
    Result result(PQexec(conn_, sql.c_str()));
    if (result.status() != PGRES_COMMAND_OK) Fail(Trimmed(PQresultErrorMessage(result.get())));
  }
  // Closes the connection before throwing because it is called during construction, when no
  // destructor would do so.
  [[noreturn]] void Fail(const std::string& what) {
    PQfinish(conn_);
    conn_ = nullptr;
    throw Error(ErrorKind::kDatabase, shown_ + ": " + what);
  }
  static std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
  }

  std::string shown_;
  PGconn* conn_ = nullptr;
};

}  // namespace

std::unique_ptr<Database> OpenPostgresql(const std::string& name) {
  return std::make_unique<PgDatabase>(name);
}

std::unique_ptr<WriterTurn> TakePostgresqlWriterTurn(const std::string& name) {
  return std::make_unique<PgWriterTurn>(name);
}

}  // namespace doctables
