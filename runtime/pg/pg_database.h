// pg_database.h - one PostgreSQL connection (libpq), its prepared statements and results.
//
// Internal to the run-time table layer; nothing outside runtime/ includes it. A PgDatabase is
// one connection to one server database named by a connection URI
// ("postgresql://user:password@host:port/dbname?param=value", as libpq takes it). A
// connection is used by one thread only.
//
// Values never travel inside SQL text: every value is a bound parameter (PgParams), sent in
// binary form, and the SQL that the table layer builds holds only identifiers quoted by
// PgQuoteIdentifier. Results of statements with parameters come back in binary form too, so
// that integers, floating-point numbers, texts and bytea read back exactly.
//
// Failures are returned as a PgStatus: the server's SQLSTATE and message, or the client's
// message when the connection failed or was lost. A lost connection is never a success: the
// call that meets it fails, and so does every later call on that connection.
//
// Secrets: the password of a URI is taken out before the URI reaches libpq and handed over
// as a separate connection parameter, so no message of libpq can repeat it; every name that
// this module shows (display_name(), error texts) is the URI with its password replaced by
// "****" (RedactPgUri, which is RedactSecrets).
#ifndef STRATUS_RUNTIME_PG_DATABASE_H_
#define STRATUS_RUNTIME_PG_DATABASE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct pg_conn;
struct pg_result;

namespace rt {

// SQLSTATEs that the table layer tells apart.
inline constexpr std::string_view kPgUniqueViolation = "23505";
inline constexpr std::string_view kPgLockNotAvailable = "55P03";  // NOWAIT, lock_timeout
inline constexpr std::string_view kPgDeadlockDetected = "40P01";
inline constexpr std::string_view kPgQueryCanceled = "57014";  // statement_timeout
inline constexpr std::string_view kPgUndefinedTable = "42P01";
inline constexpr std::string_view kPgInsufficientPrivilege = "42501";
inline constexpr std::string_view kPgReadOnlyTransaction = "25006";
inline constexpr std::string_view kPgInFailedTransaction = "25P02";
inline constexpr std::string_view kPgCharacterNotInRepertoire = "22021";

// Result of a call into libpq.
struct [[nodiscard]] PgStatus {
  enum class Kind : std::uint8_t {
    kOk,
    kServer,      // the server refused the statement; `sqlstate` says why
    kConnection,  // the connection could not be made, or it was lost
    kClient,      // refused before anything was sent (a bad URI, parameters of wrong types)
  };
  Kind kind = Kind::kOk;
  std::string sqlstate;  // five characters when the server sent one, else empty
  std::string text;      // the server's (or libpq's) message on one line
  std::string detail;    // the server's DETAIL line, when it sent one

  bool ok() const { return kind == Kind::kOk; }
  bool connection_lost() const { return kind == Kind::kConnection; }
  bool Is(std::string_view state) const { return sqlstate == state; }
};

// Whether `name` is a PostgreSQL connection URI ("postgresql://" or "postgres://").
bool IsPgUri(std::string_view name);

// `uri` with the password (of the user part, and a "password" parameter) replaced by
// "****"; any other text unchanged. Safe to show and to log.
std::string RedactPgUri(std::string_view uri);

// `name` as a quoted identifier: double quotes around it and embedded double quotes
// doubled. PostgreSQL keeps at most 63 bytes of a name (PgIdentifierFits).
std::string PgQuoteIdentifier(std::string_view name);
bool PgIdentifierFits(std::string_view name);

// Types of parameters.
enum class PgType : std::uint8_t {
  kText,    // text: the bytes as they are (the server checks their encoding; no zero bytes)
  kBytes,   // bytea: any bytes
  kInt64,   // int8
  kDouble,  // float8
};

// The values for one execution: typed, copied, sent in binary form. Reusable: Clear()
// keeps the memory.
class PgParams {
 public:
  void Clear();
  void AddText(std::string_view text) { Add(PgType::kText, text.data(), text.size()); }
  void AddBytes(std::string_view bytes) { Add(PgType::kBytes, bytes.data(), bytes.size()); }
  void AddInt64(std::int64_t value);
  void AddDouble(double value);
  void AddNull(PgType type);

  int size() const { return static_cast<int>(types_.size()); }
  PgType type(int i) const { return types_[static_cast<std::size_t>(i)]; }

 private:
  friend class PgDatabase;
  void Add(PgType type, const void* data, std::size_t size);

  std::string bytes_;                // every value, one after the other
  std::vector<std::size_t> starts_;  // per value: offset in bytes_
  std::vector<int> lengths_;         // per value: byte count, -1 for NULL
  std::vector<PgType> types_;
};

// The data format of a COPY FROM STDIN. Binary takes each value as the column's type sends
// it; text takes each as its input function reads it (the server sets up less for each row:
// see PgDatabase::CopyFormatForLoads).
enum class PgCopyFormat { kBinary, kText };

// One row of a COPY, its values written straight into the COPY's data: the calls of PgParams
// without gathering the values first. Made by PgDatabase::CopyRowBegin, which has been told
// how many values follow; add exactly those, then call PgDatabase::CopyRowEnd.
class PgCopyRow {
 public:
  void AddText(std::string_view text);
  void AddBytes(std::string_view bytes);
  void AddInt64(std::int64_t value);
  void AddDouble(double value);
  void AddNull(PgType type);

 private:
  friend class PgDatabase;
  PgCopyRow(std::string* data, PgCopyFormat format) : data_(data), format_(format) {}
  void Add(const void* bytes, std::size_t size);
  // Text: the tab before every value but the first.
  void Separate();

  std::string* data_;
  PgCopyFormat format_;
  bool first_ = true;
};

// An owned query result; cleared when destroyed. Rows and columns count from 0. Results of
// Execute / Query are binary; those of Exec are text (Int64 and Double read both).
class PgResult {
 public:
  PgResult() = default;
  explicit PgResult(pg_result* result) : result_(result) {}
  PgResult(PgResult&& other) noexcept : result_(other.result_) { other.result_ = nullptr; }
  PgResult& operator=(PgResult&& other) noexcept;
  PgResult(const PgResult&) = delete;
  PgResult& operator=(const PgResult&) = delete;
  ~PgResult();

  int rows() const;
  int columns() const;
  bool IsNull(int row, int column) const;
  // The value's bytes: a text's bytes, a bytea's raw bytes (binary results). Valid while
  // the result lives.
  std::string_view Bytes(int row, int column) const;
  // An int2, int4, int8 or bool column (0 for NULL and for other types).
  std::int64_t Int64(int row, int column) const;
  // A float4 or float8 column (also integers); 0 for NULL.
  double Double(int row, int column) const;
  // The command's tag ("INSERT 0 1", "COMMIT", "ROLLBACK", …).
  std::string_view command_tag() const;
  // Rows that an INSERT, UPDATE or DELETE changed.
  std::int64_t affected_rows() const;

 private:
  pg_result* result_ = nullptr;
};

class PgDatabase;

// A statement prepared on the server with typed parameters ($1, $2, …). Move-only; when
// destroyed the server's statement is dropped at the connection's next Prepare. It may
// outlive its connection (it then does nothing).
class PgStatement {
 public:
  PgStatement() = default;
  PgStatement(PgStatement&& other) noexcept;
  PgStatement& operator=(PgStatement&& other) noexcept;
  PgStatement(const PgStatement&) = delete;
  PgStatement& operator=(const PgStatement&) = delete;
  ~PgStatement();

  explicit operator bool() const { return !name_.empty(); }
  const std::vector<PgType>& types() const { return types_; }

 private:
  friend class PgDatabase;
  void Drop();

  std::weak_ptr<std::vector<std::string>> unused_;  // the connection's list of dropped names
  std::string name_;
  std::vector<PgType> types_;
};

class PgDatabase {
 public:
  // A new connection to `uri` (IsPgUri). The status's texts never hold the password.
  static PgStatus Connect(std::string_view uri, std::unique_ptr<PgDatabase>* db);
  // The connection that this thread has open on `uri`, or a new one; a connection that was
  // lost is replaced (its present users keep failing; the next Acquire gets a fresh one).
  static PgStatus Acquire(const std::string& uri, std::shared_ptr<PgDatabase>* db);

  ~PgDatabase();
  PgDatabase(const PgDatabase&) = delete;
  PgDatabase& operator=(const PgDatabase&) = delete;

  // The URI without its password (RedactPgUri), for messages.
  const std::string& display_name() const { return display_name_; }
  pg_conn* handle() const { return conn_; }
  // The server process serving this connection.
  int backend_pid() const;
  // Whether the connection has been lost (every call now fails).
  bool connection_lost() const;

  // Runs SQL text made by the table layer itself (never containing values); it may hold
  // several statements. Text results.
  PgStatus Exec(const std::string& sql, PgResult* result = nullptr);
  // Runs one statement with parameters, unprepared. Binary results.
  PgStatus Query(const std::string& sql, const PgParams& params, PgResult* result = nullptr);
  // Prepares `sql` whose parameters $1.. have `types`.
  PgStatus Prepare(const std::string& sql, std::vector<PgType> types, PgStatement* stmt);
  // Runs a prepared statement; `params` must match its types. Binary results.
  PgStatus Execute(const PgStatement& stmt, const PgParams& params, PgResult* result = nullptr);
  // As Execute; inside a transaction a failure undoes only this statement (a savepoint),
  // so that the transaction stays usable, as after a failed statement outside one.
  PgStatus ExecuteGuarded(const PgStatement& stmt, const PgParams& params,
                          PgResult* result = nullptr);

  // How long a statement waits for a lock that another session holds (a row being changed,
  // a table being altered), in ms, before it fails with kPgLockNotAvailable: for the rest of
  // the session, or with `transaction_only` until the open transaction ends. 0 waits (almost)
  // not at all: 1 ms.
  PgStatus SetLockWait(int milliseconds, bool transaction_only = false);

  // Transactions. Commit fails (and the transaction is gone) when the server rolled it back
  // instead, because a statement inside it had failed: the status then carries that
  // statement's SQLSTATE and text.
  PgStatus Begin();
  // As Begin followed by SetLockWait(lock_wait_ms, true), without a round trip of its own:
  // the statements that open the transaction go to the server in one message with the next
  // statement the connection runs (before it, in its own message, when that statement has
  // parameters). It fails only when the connection is known to be lost; a failure to open
  // the transaction fails that next statement. InTransaction() holds from here on, and a
  // Commit or Rollback before anything was sent sends nothing.
  PgStatus BeginLater(int lock_wait_ms);
  PgStatus Commit();
  PgStatus Rollback();
  // Whether a transaction is open (a failed one waiting for Rollback included).
  bool InTransaction() const;

  // Bulk loading: COPY ... FROM STDIN, in `format` as the statement names it (FORMAT binary,
  // or the default text format), its columns of exactly the types of the rows' values (text,
  // bytea, bigint, double precision; binary COPY does not convert).
  // Between CopyBegin and CopyEnd / CopyAbort no other call may be made on the connection.
  // Rows go to the server in chunks; a failure of the server (a duplicate key, a bad value)
  // shows at CopyEnd at the latest and undoes the whole COPY. CopyEnd gives the row count.
  // `before`, when not empty, is SQL text of the table layer's own (one or more statements,
  // no values) that the server runs first, in the same message as the COPY: the last of its
  // results goes to `*before_result`; when it fails, so does CopyBegin, and no COPY begins.
  PgStatus CopyBegin(const std::string& sql, const std::string& before = {},
                     PgResult* before_result = nullptr,
                     PgCopyFormat format = PgCopyFormat::kBinary);
  // The format for loads of many short COPYs: text, as the server fills its buffer of rows
  // by their text's length, where a binary COPY makes and drops a row slot for each of up to
  // 1000 rows (a load committing every 1000 rows took the server about half as long again).
  // Binary when the client encoding may hide a backslash's byte inside a character.
  PgCopyFormat CopyFormatForLoads() const;
  PgStatus CopyRow(const PgParams& row);
  // The same, the row's `values` values written by the caller through the PgCopyRow (valid
  // until CopyRowEnd); CopyRowEnd sends the data when enough has gathered. A CopyRowBegin
  // outside a COPY writes nothing and CopyRowEnd then fails.
  PgCopyRow CopyRowBegin(int values);
  PgStatus CopyRowEnd();
  PgStatus CopyEnd(std::int64_t* rows = nullptr);
  // Ends the COPY without keeping any of its rows.
  PgStatus CopyAbort();
  // From here to the end of the COPY under way, keeps a copy of the data written (header and
  // rows), so that it may be sent again by another COPY of the same columns: TakeKeptCopyData
  // after CopyEnd or CopyAbort gives it (the rows written before a failure included).
  void KeepCopyData();
  std::string TakeKeptCopyData();
  std::size_t KeptCopyBytes() const { return copy_kept_.size(); }
  // Sends `data` (TakeKeptCopyData of another COPY of the same columns) as this COPY's data,
  // in place of anything written since CopyBegin.
  PgStatus CopyResend(std::string data);
  bool InCopy() const { return in_copy_; }

  // Whether `table` exists in the connection's current schema (the name compared exactly).
  PgStatus TableExists(std::string_view table, bool* exists);

  // `text` as a string literal of SQL for this connection (quotes, and backslashes where the
  // server takes them as escapes, doubled): for names in SQL text that runs without
  // parameters, never for values. Empty when libpq refuses (text not in the client encoding).
  std::string QuoteLiteral(std::string_view text) const;

 private:
  PgDatabase(pg_conn* conn, std::string display_name);
  // Turns a libpq result into a status (taking ownership of `raw`), keeping the result
  // in `*result` when it succeeded and one is wanted.
  PgStatus Finish(pg_result* raw, PgResult* result);
  PgStatus ConnectionStatus() const;
  PgStatus Run(const PgStatement& stmt, const PgParams& params, PgResult* result);
  PgStatus DropUnusedStatements();
  PgStatus CopyFlush();
  // The statements of a transaction begun by BeginLater and not sent yet (empty when none),
  // forgotten once taken.
  std::string TakePendingBegin() { return std::exchange(pending_begin_, {}); }
  PgStatus SendPendingBegin();
  PgStatus CopyFinish(const char* abort_reason, std::int64_t* rows);

  pg_conn* conn_;
  int process_;  // the process that made the connection
  std::string display_name_;
  std::shared_ptr<std::vector<std::string>> unused_statements_;
  std::uint64_t statement_counter_ = 0;
  PgStatus transaction_failure_;   // the failure that aborted the open transaction
  std::string pending_begin_;      // BeginLater's statements, each ending in ';', not sent yet
  int session_lock_wait_ms_ = -1;  // SetLockWait's for the session; -1: not known
  std::string copy_buffer_;        // COPY data not sent yet
  std::string copy_scratch_;       // where a row begun outside a COPY goes
  std::string copy_kept_;          // KeepCopyData: the data sent so far
  PgCopyFormat copy_format_ = PgCopyFormat::kBinary;
  bool keep_copy_data_ = false;
  PgStatus copy_failure_;  // the server ended the COPY while its data was being sent
  bool in_copy_ = false;
  bool lost_ = false;      // the server ended the connection (libpq may not know yet)
  std::string lost_text_;  // what was said then
};

}  // namespace rt

#endif  // STRATUS_RUNTIME_PG_DATABASE_H_
