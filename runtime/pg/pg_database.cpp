// pg_database.cpp - PostgreSQL connections over libpq, shared per thread and URI.

#include "runtime/pg/pg_database.h"

#include <libpq-fe.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

#include "platform/os.h"
#include "runtime/database_name.h"
#include "runtime/internal/database_uri.h"
#include "runtime/internal/table_driver.h"

namespace rt {
namespace {

constexpr std::size_t kMaxIdentifierBytes = 63;

// Type numbers of the server's built-in types (pg_type.oid; fixed for all versions).
constexpr Oid kBoolOid = 16;
constexpr Oid kByteaOid = 17;
constexpr Oid kInt8Oid = 20;
constexpr Oid kInt2Oid = 21;
constexpr Oid kInt4Oid = 23;
constexpr Oid kTextOid = 25;
constexpr Oid kOidOid = 26;
constexpr Oid kFloat4Oid = 700;
constexpr Oid kFloat8Oid = 701;

constexpr int kBinary = 1;

Oid TypeOid(PgType type) {
  switch (type) {
    case PgType::kText:
      return kTextOid;
    case PgType::kBytes:
      return kByteaOid;
    case PgType::kInt64:
      return kInt8Oid;
    case PgType::kDouble:
      return kFloat8Oid;
  }
  return kTextOid;
}

// libpq's multi-line messages ("...\n\tThis probably means...") on one line.
std::string OneLine(const char* message) {
  std::string line;
  bool space = false;
  for (const char* p = message ? message : ""; *p != '\0'; ++p) {
    const char c = *p;
    if (c == '\n' || c == '\t' || c == '\r' || c == ' ') {
      space = !line.empty();
      continue;
    }
    if (space) line.push_back(' ');
    space = false;
    line.push_back(c);
  }
  return line;
}

PgStatus ClientError(std::string text) {
  PgStatus status;
  status.kind = PgStatus::Kind::kClient;
  status.text = std::move(text);
  return status;
}

void DropNotice(void*, const char*) {}

// ---- Binary values ---------------------------------------------------------------------------

std::uint64_t ReadBigEndian(const char* bytes, int size) {
  std::uint64_t value = 0;
  for (int i = 0; i < size; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

void AppendBigEndian(std::string* out, std::uint64_t value) {
  char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((value >> (56 - 8 * i)) & 0xFF);
  out->append(bytes, sizeof bytes);
}

std::map<std::string, std::weak_ptr<PgDatabase>>& ThreadConnections() {
  thread_local std::map<std::string, std::weak_ptr<PgDatabase>> connections;
  return connections;
}

}  // namespace

bool IsPgUri(std::string_view name) {
  return IsServerDatabaseName(name);
}

std::string RedactPgUri(std::string_view uri) {
  return RedactSecrets(uri);
}

std::string PgQuoteIdentifier(std::string_view name) {
  return QuoteIdentifier(name);  // both databases quote alike (table_columns.cpp)
}

bool PgIdentifierFits(std::string_view name) {
  return !name.empty() && name.size() <= kMaxIdentifierBytes &&
         name.find('\0') == std::string_view::npos;
}

// ---- PgParams ----------------------------------------------------------------------------------

void PgParams::Clear() {
  bytes_.clear();
  starts_.clear();
  lengths_.clear();
  types_.clear();
}

void PgParams::Add(PgType type, const void* data, std::size_t size) {
  starts_.push_back(bytes_.size());
  bytes_.append(static_cast<const char*>(data), size);
  lengths_.push_back(static_cast<int>(size));
  types_.push_back(type);
}

void PgParams::AddInt64(std::int64_t value) {
  starts_.push_back(bytes_.size());
  AppendBigEndian(&bytes_, static_cast<std::uint64_t>(value));
  lengths_.push_back(8);
  types_.push_back(PgType::kInt64);
}

void PgParams::AddDouble(double value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  starts_.push_back(bytes_.size());
  AppendBigEndian(&bytes_, bits);
  lengths_.push_back(8);
  types_.push_back(PgType::kDouble);
}

void PgParams::AddNull(PgType type) {
  starts_.push_back(bytes_.size());
  lengths_.push_back(-1);
  types_.push_back(type);
}

// ---- PgResult ----------------------------------------------------------------------------------

PgResult& PgResult::operator=(PgResult&& other) noexcept {
  if (this != &other) {
    PQclear(result_);
    result_ = other.result_;
    other.result_ = nullptr;
  }
  return *this;
}

PgResult::~PgResult() {
  PQclear(result_);
}

int PgResult::rows() const {
  return result_ ? PQntuples(result_) : 0;
}

int PgResult::columns() const {
  return result_ ? PQnfields(result_) : 0;
}

bool PgResult::IsNull(int row, int column) const {
  return result_ == nullptr || PQgetisnull(result_, row, column) != 0;
}

std::string_view PgResult::Bytes(int row, int column) const {
  if (IsNull(row, column)) return {};
  return {PQgetvalue(result_, row, column),
          static_cast<std::size_t>(PQgetlength(result_, row, column))};
}

std::int64_t PgResult::Int64(int row, int column) const {
  if (IsNull(row, column)) return 0;
  const char* value = PQgetvalue(result_, row, column);
  const Oid type = PQftype(result_, column);
  if (PQfformat(result_, column) != kBinary) {
    if (type == kBoolOid) return value[0] == 't' ? 1 : 0;
    return std::strtoll(value, nullptr, 10);
  }
  const int size = PQgetlength(result_, row, column);
  switch (type) {
    case kBoolOid:
      return value[0] != 0 ? 1 : 0;
    case kInt2Oid:
      return static_cast<std::int16_t>(ReadBigEndian(value, size));
    case kInt4Oid:
      return static_cast<std::int32_t>(ReadBigEndian(value, size));
    case kOidOid:
      return static_cast<std::uint32_t>(ReadBigEndian(value, size));
    case kInt8Oid:
      return static_cast<std::int64_t>(ReadBigEndian(value, size));
    default:
      return 0;
  }
}

double PgResult::Double(int row, int column) const {
  if (IsNull(row, column)) return 0;
  const char* value = PQgetvalue(result_, row, column);
  const Oid type = PQftype(result_, column);
  if (PQfformat(result_, column) != kBinary) return std::strtod(value, nullptr);
  if (type == kFloat8Oid) {
    const std::uint64_t bits = ReadBigEndian(value, 8);
    double number = 0;
    std::memcpy(&number, &bits, sizeof number);
    return number;
  }
  if (type == kFloat4Oid) {
    const auto bits = static_cast<std::uint32_t>(ReadBigEndian(value, 4));
    float number = 0;
    std::memcpy(&number, &bits, sizeof number);
    return number;
  }
  return static_cast<double>(Int64(row, column));
}

std::string_view PgResult::command_tag() const {
  return result_ ? std::string_view(PQcmdStatus(result_)) : std::string_view();
}

std::int64_t PgResult::affected_rows() const {
  return result_ ? std::strtoll(PQcmdTuples(result_), nullptr, 10) : 0;
}

// ---- PgStatement -------------------------------------------------------------------------------

PgStatement::PgStatement(PgStatement&& other) noexcept
    : unused_(std::move(other.unused_)),
      name_(std::move(other.name_)),
      types_(std::move(other.types_)) {
  other.name_.clear();
}

PgStatement& PgStatement::operator=(PgStatement&& other) noexcept {
  if (this != &other) {
    Drop();
    unused_ = std::move(other.unused_);
    name_ = std::move(other.name_);
    types_ = std::move(other.types_);
    other.name_.clear();
  }
  return *this;
}

PgStatement::~PgStatement() {
  Drop();
}

void PgStatement::Drop() {
  if (name_.empty()) return;
  if (auto unused = unused_.lock()) unused->push_back(std::move(name_));
  name_.clear();
}

// ---- PgDatabase --------------------------------------------------------------------------------

PgDatabase::PgDatabase(pg_conn* conn, std::string display_name)
    : conn_(conn),
      process_(platform::ProcessId()),
      display_name_(std::move(display_name)),
      unused_statements_(std::make_shared<std::vector<std::string>>()) {}

PgDatabase::~PgDatabase() {
  // A copy inherited through fork must not end its parent's session: the child leaves it.
  if (process_ == platform::ProcessId()) PQfinish(conn_);
}

PgStatus PgDatabase::Connect(std::string_view uri, std::unique_ptr<PgDatabase>* db) {
  // (A name that is not a URI is not shown: it may be libpq's "key=value" form, password
  // and all.)
  if (!IsPgUri(uri)) return ClientError("Not a PostgreSQL connection URI");
  SplitUri split = SplitServerUri(uri);
  split.redacted = RedactSecrets(uri);  // hides more than the split does: any '@' in a password
  if (split.bad_escape)
    return ClientError("Bad percent-encoding in the password of " + split.redacted);
  // Parameters before the URI are defaults that the URI may change; the password after it
  // is the one taken out of it.
  std::vector<const char*> keywords = {"fallback_application_name", "connect_timeout", "dbname"};
  std::vector<const char*> values = {"stratus", "30", split.without_password.c_str()};
  if (split.has_password) {
    keywords.push_back("password");
    values.push_back(split.password.c_str());
  }
  keywords.push_back(nullptr);
  values.push_back(nullptr);
  pg_conn* conn = PQconnectdbParams(keywords.data(), values.data(), /*expand_dbname=*/1);
  if (conn == nullptr) return ClientError("Out of memory connecting to " + split.redacted);
  if (PQstatus(conn) != CONNECTION_OK) {
    PgStatus status;
    status.kind = PgStatus::Kind::kConnection;
    status.text = OneLine(PQerrorMessage(conn));
    PQfinish(conn);
    return status;
  }
  PQsetNoticeProcessor(conn, DropNotice, nullptr);
  db->reset(new PgDatabase(conn, std::move(split.redacted)));
  return {};
}

PgStatus PgDatabase::Acquire(const std::string& uri, std::shared_ptr<PgDatabase>* db) {
  auto& connections = ThreadConnections();
  std::erase_if(connections, [](const auto& entry) { return entry.second.expired(); });
  auto it = connections.find(uri);
  if (it != connections.end()) {
    std::shared_ptr<PgDatabase> found = it->second.lock();
    // A child made by fork has a copy of its parent's connections; their sockets stay the
    // parent's.
    if (found->process_ == platform::ProcessId() && !found->connection_lost()) {
      *db = std::move(found);
      return {};
    }
  }
  std::unique_ptr<PgDatabase> opened;
  if (PgStatus status = Connect(uri, &opened); !status.ok()) return status;
  std::shared_ptr<PgDatabase> shared(std::move(opened));
  connections[uri] = shared;
  *db = std::move(shared);
  return {};
}

int PgDatabase::backend_pid() const {
  return PQbackendPID(conn_);
}

bool PgDatabase::connection_lost() const {
  return lost_ || PQstatus(conn_) != CONNECTION_OK;
}

PgStatus PgDatabase::ConnectionStatus() const {
  PgStatus status;
  status.kind = PgStatus::Kind::kConnection;
  status.text = lost_text_.empty() ? OneLine(PQerrorMessage(conn_)) : lost_text_;
  if (status.text.empty()) status.text = "Connection lost: " + display_name_;
  return status;
}

PgStatus PgDatabase::Finish(pg_result* raw, PgResult* result) {
  PgResult owned(raw);
  if (raw == nullptr) {
    if (connection_lost()) return ConnectionStatus();
    return ClientError(OneLine(PQerrorMessage(conn_)));
  }
  const ExecStatusType state = PQresultStatus(raw);
  if (state == PGRES_COMMAND_OK || state == PGRES_TUPLES_OK || state == PGRES_EMPTY_QUERY) {
    if (result) *result = std::move(owned);
    return {};
  }
  if (state == PGRES_COPY_IN || state == PGRES_COPY_OUT || state == PGRES_COPY_BOTH) {
    // A COPY run as a plain statement would hold the connection: end it at once.
    if (state == PGRES_COPY_OUT) {
      char* data = nullptr;
      while (PQgetCopyData(conn_, &data, 0) > 0) PQfreemem(data);
    } else {
      (void)PQputCopyEnd(conn_, "not a bulk load");
    }
    while (pg_result* extra = PQgetResult(conn_)) PQclear(extra);
    return ClientError("COPY runs only through CopyBegin: " + display_name_);
  }
  PgStatus status;
  if (const char* state_text = PQresultErrorField(raw, PG_DIAG_SQLSTATE))
    status.sqlstate = state_text;
  // After a FATAL the server closes the connection, whether or not libpq has seen the end
  // of it yet.
  const char* severity = PQresultErrorField(raw, PG_DIAG_SEVERITY_NONLOCALIZED);
  if ((severity != nullptr &&
       (std::strcmp(severity, "FATAL") == 0 || std::strcmp(severity, "PANIC") == 0)) ||
      status.sqlstate.starts_with("08"))
    lost_ = true;
  status.kind = connection_lost() ? PgStatus::Kind::kConnection : PgStatus::Kind::kServer;
  if (const char* primary = PQresultErrorField(raw, PG_DIAG_MESSAGE_PRIMARY))
    status.text = OneLine(primary);
  else
    status.text = OneLine(PQresultErrorMessage(raw));
  if (const char* detail = PQresultErrorField(raw, PG_DIAG_MESSAGE_DETAIL))
    status.detail = OneLine(detail);
  if (status.connection_lost()) {
    // The server's last words ("terminating connection ...") when it sent some; libpq's
    // account of the broken connection otherwise.
    if (status.text.empty()) status = ConnectionStatus();
    lost_ = true;
    lost_text_ = status.text;
    return status;
  }
  if (status.text.empty()) status.text = "Statement failed: " + display_name_;
  if (PQtransactionStatus(conn_) == PQTRANS_INERROR && transaction_failure_.ok())
    transaction_failure_ = status;
  return status;
}

PgStatus PgDatabase::Exec(const std::string& sql, PgResult* result) {
  if (lost_) return ConnectionStatus();
  // A simple query may hold several statements: the transaction's opening ones go first. The
  // result is the last statement's, or the first failure (the server runs nothing after it).
  if (!pending_begin_.empty())
    return Finish(PQexec(conn_, (TakePendingBegin() + sql).c_str()), result);
  return Finish(PQexec(conn_, sql.c_str()), result);
}

PgStatus PgDatabase::SendPendingBegin() {
  if (pending_begin_.empty()) return {};
  return Exec({});
}

PgStatus PgDatabase::Query(const std::string& sql, const PgParams& params, PgResult* result) {
  if (PgStatus status = SendPendingBegin(); !status.ok()) return status;
  if (lost_) return ConnectionStatus();
  const int n = params.size();
  std::vector<Oid> types(static_cast<std::size_t>(n));
  std::vector<const char*> values(static_cast<std::size_t>(n));
  std::vector<int> formats(static_cast<std::size_t>(n), kBinary);
  for (std::size_t i = 0; i < types.size(); ++i) {
    types[i] = TypeOid(params.types_[i]);
    values[i] = params.lengths_[i] < 0 ? nullptr : params.bytes_.data() + params.starts_[i];
  }
  return Finish(PQexecParams(conn_, sql.c_str(), n, types.data(), values.data(),
                             params.lengths_.data(), formats.data(), kBinary),
                result);
}

PgStatus PgDatabase::DropUnusedStatements() {
  if (unused_statements_->empty() || PQtransactionStatus(conn_) == PQTRANS_INERROR) return {};
  std::string sql;
  for (const std::string& name : *unused_statements_)
    sql += "DEALLOCATE " + PgQuoteIdentifier(name) + ";";
  unused_statements_->clear();
  return Exec(sql);
}

PgStatus PgDatabase::Prepare(const std::string& sql, std::vector<PgType> types, PgStatement* stmt) {
  if (PgStatus status = SendPendingBegin(); !status.ok()) return status;
  if (lost_) return ConnectionStatus();
  if (PgStatus status = DropUnusedStatements(); !status.ok()) return status;
  std::string name = "stratus_" + std::to_string(++statement_counter_);
  std::vector<Oid> oids;
  for (PgType type : types) oids.push_back(TypeOid(type));
  if (PgStatus status = Finish(
          PQprepare(conn_, name.c_str(), sql.c_str(), static_cast<int>(oids.size()), oids.data()),
          nullptr);
      !status.ok())
    return status;
  PgStatement prepared;
  prepared.unused_ = unused_statements_;
  prepared.name_ = std::move(name);
  prepared.types_ = std::move(types);
  *stmt = std::move(prepared);
  return {};
}

PgStatus PgDatabase::Run(const PgStatement& stmt, const PgParams& params, PgResult* result) {
  if (PgStatus status = SendPendingBegin(); !status.ok()) return status;
  if (lost_) return ConnectionStatus();
  if (!stmt) return ClientError("Statement not prepared: " + display_name_);
  if (params.types_ != stmt.types_)
    return ClientError("Parameters do not match the statement's types: " + display_name_);
  const std::size_t n = params.types_.size();
  std::vector<const char*> values(n);
  std::vector<int> formats(n, kBinary);
  for (std::size_t i = 0; i < n; ++i)
    values[i] = params.lengths_[i] < 0 ? nullptr : params.bytes_.data() + params.starts_[i];
  return Finish(PQexecPrepared(conn_, stmt.name_.c_str(), static_cast<int>(n), values.data(),
                               params.lengths_.data(), formats.data(), kBinary),
                result);
}

PgStatus PgDatabase::Execute(const PgStatement& stmt, const PgParams& params, PgResult* result) {
  return Run(stmt, params, result);
}

PgStatus PgDatabase::ExecuteGuarded(const PgStatement& stmt, const PgParams& params,
                                    PgResult* result) {
  if (PgStatus status = SendPendingBegin(); !status.ok()) return status;
  if (PQtransactionStatus(conn_) != PQTRANS_INTRANS) return Run(stmt, params, result);
  if (PgStatus status = Exec("SAVEPOINT stratus_guard"); !status.ok()) return status;
  PgStatus status = Run(stmt, params, result);
  if (status.ok()) return Exec("RELEASE SAVEPOINT stratus_guard");
  if (status.connection_lost()) return status;
  // The failure is this statement's alone: undo it and forget it as the transaction's.
  if (PgStatus undo = Exec("ROLLBACK TO SAVEPOINT stratus_guard; RELEASE SAVEPOINT stratus_guard");
      !undo.ok())
    return undo;
  transaction_failure_ = {};
  return status;
}

PgStatus PgDatabase::SetLockWait(int milliseconds, bool transaction_only) {
  // The server's 0 would mean "for ever".
  if (milliseconds < 1) milliseconds = 1;
  PgParams params;
  params.AddText(std::to_string(milliseconds) + "ms");
  // The session's wait is known only when set outside a transaction (a rollback undoes it).
  const bool known = !transaction_only && !InTransaction();
  if (!transaction_only) session_lock_wait_ms_ = -1;
  PgStatus status =
      Query(transaction_only ? "SELECT pg_catalog.set_config('lock_timeout', $1, true)"
                             : "SELECT pg_catalog.set_config('lock_timeout', $1, false)",
            params);
  if (status.ok() && known) session_lock_wait_ms_ = milliseconds;
  return status;
}

PgStatus PgDatabase::Begin() {
  transaction_failure_ = {};
  pending_begin_.clear();
  return Exec("BEGIN");
}

PgStatus PgDatabase::BeginLater(int lock_wait_ms) {
  if (connection_lost()) return ConnectionStatus();
  transaction_failure_ = {};
  // The server's 0 would mean "for ever" (as in SetLockWait).
  lock_wait_ms = std::max(lock_wait_ms, 1);
  pending_begin_ = "BEGIN;";
  if (lock_wait_ms != session_lock_wait_ms_)
    pending_begin_ += "SET LOCAL lock_timeout=" + std::to_string(lock_wait_ms) + ";";
  return {};
}

PgStatus PgDatabase::Commit() {
  if (!pending_begin_.empty()) {  // nothing was sent: nothing to commit
    pending_begin_.clear();
    transaction_failure_ = {};
    if (connection_lost()) return ConnectionStatus();
    return {};
  }
  PgStatus failure = std::move(transaction_failure_);
  transaction_failure_ = {};
  PgResult result;
  if (PgStatus status = Exec("COMMIT", &result); !status.ok()) return status;
  // A transaction in which a statement failed ends with ROLLBACK, reported as a success.
  if (result.command_tag() != "ROLLBACK") return {};
  if (failure.ok()) {
    failure.kind = PgStatus::Kind::kServer;
    failure.sqlstate = std::string(kPgInFailedTransaction);
    failure.text = "The transaction was rolled back: a statement in it had failed";
  }
  return failure;
}

PgStatus PgDatabase::Rollback() {
  transaction_failure_ = {};
  if (!pending_begin_.empty()) {  // nothing was sent: nothing to undo
    pending_begin_.clear();
    if (connection_lost()) return ConnectionStatus();
    return {};
  }
  return Exec("ROLLBACK");
}

bool PgDatabase::InTransaction() const {
  if (!pending_begin_.empty()) return true;
  const PGTransactionStatusType state = PQtransactionStatus(conn_);
  return state == PQTRANS_INTRANS || state == PQTRANS_INERROR || state == PQTRANS_ACTIVE;
}

namespace {

// Binary COPY: a signature, flags and header extension length; each row its field count,
// then per field its length (-1: NULL) and bytes; -1 as the field count ends the data.
constexpr char kCopySignature[] = "PGCOPY\n\377\r\n";
// COPY data goes out in pieces of this size, so that the server works on the rows while
// the next ones are made.
constexpr std::size_t kCopyChunk = 64 * 1024;

void AppendInt(std::string* out, std::uint32_t value, int bytes) {
  char big_endian[4];
  for (int i = 0; i < bytes; ++i)
    big_endian[i] = static_cast<char>((value >> (8 * (bytes - 1 - i))) & 0xFF);
  out->append(big_endian, static_cast<std::size_t>(bytes));
}

// Text COPY: one line a row, its values between tabs, \N for NULL; a value's backslashes,
// tabs, newlines and carriage returns escaped by a backslash.
void AppendCopyText(std::string* out, std::string_view text) {
  std::size_t from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char escaped;
    switch (text[i]) {
      case '\\':
        escaped = '\\';
        break;
      case '\t':
        escaped = 't';
        break;
      case '\n':
        escaped = 'n';
        break;
      case '\r':
        escaped = 'r';
        break;
      default:
        continue;
    }
    out->append(text.data() + from, i - from);
    out->push_back('\\');
    out->push_back(escaped);
    from = i + 1;
  }
  out->append(text.data() + from, text.size() - from);
}

// bytea's hex form (\x and two digits a byte), its backslash escaped for the COPY.
void AppendCopyBytes(std::string* out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::size_t at = out->size();
  out->resize(at + 3 + 2 * bytes.size());
  char* to = out->data() + at;
  *to++ = '\\';
  *to++ = '\\';
  *to++ = 'x';
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    *to++ = kHex[byte >> 4];
    *to++ = kHex[byte & 0xF];
  }
}

void AppendCopyInt64(std::string* out, std::int64_t value) {
  char text[24];
  const std::to_chars_result end = std::to_chars(text, text + sizeof text, value);
  out->append(text, static_cast<std::size_t>(end.ptr - text));
}

// The shortest text that reads back as the same double (the server's float8 input rounds
// exactly); the special values by the names the server reads.
void AppendCopyDouble(std::string* out, double value) {
  if (std::isnan(value)) {
    out->append("NaN");
  } else if (std::isinf(value)) {
    out->append(value < 0 ? "-Infinity" : "Infinity");
  } else {
    char text[32];
    const std::to_chars_result end = std::to_chars(text, text + sizeof text, value);
    out->append(text, static_cast<std::size_t>(end.ptr - text));
  }
}

}  // namespace

PgCopyFormat PgDatabase::CopyFormatForLoads() const {
  // The server reads a text COPY's escapes before its characters only in encodings whose
  // characters never hold an ASCII byte; the client-only ones may (a second byte 0x5C).
  const char* name = PQparameterStatus(conn_, "client_encoding");
  if (name == nullptr) return PgCopyFormat::kBinary;
  const std::string_view encoding(name);
  for (const std::string_view embeds_ascii :
       {"SJIS", "SHIFT_JIS_2004", "BIG5", "GBK", "UHC", "GB18030", "JOHAB"}) {
    if (encoding == embeds_ascii) return PgCopyFormat::kBinary;
  }
  return PgCopyFormat::kText;
}

PgStatus PgDatabase::CopyBegin(const std::string& sql, const std::string& before,
                               PgResult* before_result, PgCopyFormat format) {
  if (lost_) return ConnectionStatus();
  if (in_copy_) return ClientError("A COPY is in progress already: " + display_name_);
  // One message: the transaction's opening statements, `before`, then the COPY. The server
  // answers each statement in turn and stops at the first that fails.
  std::string text = TakePendingBegin();
  if (!before.empty()) text += before + ";";
  text += sql;
  if (PQsendQuery(conn_, text.c_str()) != 1) return Finish(nullptr, nullptr);
  PgResult last;
  pg_result* failed = nullptr;
  bool copying = false;
  while (pg_result* raw = PQgetResult(conn_)) {
    const ExecStatusType state = PQresultStatus(raw);
    if (state == PGRES_COPY_IN && failed == nullptr) {
      PQclear(raw);
      copying = true;
      break;  // the COPY's own result comes once its data has ended
    }
    if (state == PGRES_COPY_OUT || state == PGRES_COPY_BOTH || state == PGRES_COPY_IN) {
      if (failed != nullptr) PQclear(failed);
      return Finish(raw, nullptr);  // ends it, reads the rest
    }
    if (failed == nullptr &&
        (state == PGRES_COMMAND_OK || state == PGRES_TUPLES_OK || state == PGRES_EMPTY_QUERY)) {
      last = PgResult(raw);
    } else if (failed == nullptr) {
      failed = raw;  // told once the server has said it is ready again (transaction state)
    } else {
      PQclear(raw);
    }
  }
  if (failed != nullptr) return Finish(failed, nullptr);
  if (!copying) {
    if (connection_lost()) return ConnectionStatus();
    return ClientError("Not a COPY FROM STDIN statement: " + display_name_);
  }
  if (before_result != nullptr) *before_result = std::move(last);
  in_copy_ = true;
  copy_failure_ = {};
  keep_copy_data_ = false;
  copy_format_ = format;
  copy_buffer_.clear();
  if (format == PgCopyFormat::kBinary) {
    copy_buffer_.assign(kCopySignature, sizeof kCopySignature);  // with its zero byte
    AppendInt(&copy_buffer_, 0, 4);
    AppendInt(&copy_buffer_, 0, 4);
  }
  return {};
}

// The row's values, gathered in the wire's binary form, written as a PgCopyRow writes them,
// so that both formats come from one place.
PgStatus PgDatabase::CopyRow(const PgParams& row) {
  if (!in_copy_) return ClientError("No COPY in progress: " + display_name_);
  PgCopyRow out = CopyRowBegin(static_cast<int>(row.size()));
  for (std::size_t i = 0; i < row.types_.size(); ++i) {
    const int length = row.lengths_[i];
    const char* value = row.bytes_.data() + row.starts_[i];
    if (length < 0) {
      out.AddNull(row.types_[i]);
      continue;
    }
    switch (row.types_[i]) {
      case PgType::kText:
        out.AddText({value, static_cast<std::size_t>(length)});
        break;
      case PgType::kBytes:
        out.AddBytes({value, static_cast<std::size_t>(length)});
        break;
      case PgType::kInt64:
        out.AddInt64(static_cast<std::int64_t>(ReadBigEndian(value, 8)));
        break;
      case PgType::kDouble:
        out.AddDouble(std::bit_cast<double>(ReadBigEndian(value, 8)));
        break;
    }
  }
  return CopyRowEnd();
}

void PgCopyRow::Separate() {
  if (!first_) data_->push_back('\t');
  first_ = false;
}

void PgCopyRow::Add(const void* bytes, std::size_t size) {
  AppendInt(data_, static_cast<std::uint32_t>(size), 4);
  data_->append(static_cast<const char*>(bytes), size);
}

void PgCopyRow::AddText(std::string_view text) {
  if (format_ == PgCopyFormat::kBinary) return Add(text.data(), text.size());
  Separate();
  AppendCopyText(data_, text);
}

void PgCopyRow::AddBytes(std::string_view bytes) {
  if (format_ == PgCopyFormat::kBinary) return Add(bytes.data(), bytes.size());
  Separate();
  AppendCopyBytes(data_, bytes);
}

namespace {

// A value of 8 bytes with its length, in one append.
void AppendEightBytes(std::string* data, std::uint64_t value) {
  char bytes[12] = {0, 0, 0, 8};
  for (int i = 0; i < 8; ++i) bytes[4 + i] = static_cast<char>((value >> (56 - 8 * i)) & 0xFF);
  data->append(bytes, sizeof bytes);
}

}  // namespace

void PgCopyRow::AddInt64(std::int64_t value) {
  if (format_ == PgCopyFormat::kText) {
    Separate();
    return AppendCopyInt64(data_, value);
  }
  AppendEightBytes(data_, static_cast<std::uint64_t>(value));
}

void PgCopyRow::AddDouble(double value) {
  if (format_ == PgCopyFormat::kText) {
    Separate();
    return AppendCopyDouble(data_, value);
  }
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  AppendEightBytes(data_, bits);
}

void PgCopyRow::AddNull(PgType) {
  if (format_ == PgCopyFormat::kText) {
    Separate();
    data_->append("\\N");
    return;
  }
  AppendInt(data_, 0xFFFFFFFFu, 4);
}

PgCopyRow PgDatabase::CopyRowBegin(int values) {
  if (!in_copy_) {
    copy_scratch_.clear();  // written into and dropped: CopyRowEnd reports the misuse
    return PgCopyRow(&copy_scratch_, copy_format_);
  }
  if (copy_format_ == PgCopyFormat::kBinary)
    AppendInt(&copy_buffer_, static_cast<std::uint32_t>(values), 2);
  return PgCopyRow(&copy_buffer_, copy_format_);
}

PgStatus PgDatabase::CopyRowEnd() {
  if (!in_copy_) return ClientError("No COPY in progress: " + display_name_);
  if (copy_format_ == PgCopyFormat::kText) copy_buffer_.push_back('\n');
  if (copy_buffer_.size() < kCopyChunk) return {};
  return CopyFlush();
}

PgStatus PgDatabase::CopyFlush() {
  if (copy_buffer_.empty()) return {};
  if (keep_copy_data_) copy_kept_ += copy_buffer_;
  const int sent = PQputCopyData(conn_, copy_buffer_.data(), static_cast<int>(copy_buffer_.size()));
  copy_buffer_.clear();
  if (sent == 1) return {};
  if (connection_lost()) return ConnectionStatus();
  // libpq has seen the server end the COPY (a refused row): the server's reason waits as the
  // COPY's result, and CopyEnd or CopyAbort gives it again.
  pg_result* raw = PQgetResult(conn_);
  const ExecStatusType state = raw != nullptr ? PQresultStatus(raw) : PGRES_FATAL_ERROR;
  if (raw != nullptr && state != PGRES_COPY_IN && state != PGRES_COPY_OUT &&
      state != PGRES_COPY_BOTH) {
    while (pg_result* extra = PQgetResult(conn_)) PQclear(extra);
  }
  PgStatus status = Finish(raw, nullptr);  // (a COPY still going is ended there)
  if (status.ok()) status = ClientError("The COPY ended before its data: " + display_name_);
  copy_failure_ = status;
  return status;
}

void PgDatabase::KeepCopyData() {
  keep_copy_data_ = in_copy_;
  copy_kept_.clear();
}

std::string PgDatabase::TakeKeptCopyData() {
  return std::exchange(copy_kept_, {});
}

PgStatus PgDatabase::CopyResend(std::string data) {
  if (!in_copy_) return ClientError("No COPY in progress: " + display_name_);
  copy_buffer_ = std::move(data);
  return {};
}

PgStatus PgDatabase::CopyFinish(const char* abort_reason, std::int64_t* rows) {
  in_copy_ = false;
  PgStatus status;
  if (copy_failure_.ok() && abort_reason == nullptr) {
    if (keep_copy_data_) copy_kept_ += copy_buffer_;  // the rows, not the end mark
    keep_copy_data_ = false;
    if (copy_format_ == PgCopyFormat::kBinary) AppendInt(&copy_buffer_, 0xFFFF, 2);
    status = CopyFlush();
  }
  keep_copy_data_ = false;
  copy_buffer_.clear();
  copy_buffer_.shrink_to_fit();
  if (!copy_failure_.ok()) return std::exchange(copy_failure_, {});  // its results are read
  if (PQputCopyEnd(conn_, status.ok() ? abort_reason : "the rows could not be sent") != 1 &&
      status.ok())
    status = ConnectionStatus();
  // The COPY's own result, then the end of the results (a lost connection may leave none).
  PgResult result;
  PgStatus outcome = Finish(PQgetResult(conn_), &result);
  while (pg_result* extra = PQgetResult(conn_)) PQclear(extra);
  if (!status.ok()) return status;
  if (outcome.ok() && rows != nullptr) *rows = result.affected_rows();
  return outcome;
}

PgStatus PgDatabase::CopyEnd(std::int64_t* rows) {
  if (!in_copy_) return ClientError("No COPY in progress: " + display_name_);
  return CopyFinish(nullptr, rows);
}

PgStatus PgDatabase::CopyAbort() {
  if (!in_copy_) return {};
  PgStatus status = CopyFinish("abandoned by the client", nullptr);
  // The server answers an abandoned COPY with an error: that is the expected end.
  if (status.kind == PgStatus::Kind::kServer) return {};
  return status;
}

std::string PgDatabase::QuoteLiteral(std::string_view text) const {
  char* quoted = PQescapeLiteral(conn_, text.data(), text.size());
  if (quoted == nullptr) return {};
  std::string literal(quoted);
  PQfreemem(quoted);
  return literal;
}

PgStatus PgDatabase::TableExists(std::string_view table, bool* exists) {
  PgParams params;
  params.AddText(table);
  PgResult result;
  if (PgStatus status =
          Query("SELECT 1 FROM pg_catalog.pg_tables WHERE schemaname = current_schema() AND "
                "tablename = $1",
                params, &result);
      !status.ok())
    return status;
  *exists = result.rows() > 0;
  return {};
}

}  // namespace rt
