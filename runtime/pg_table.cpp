// pg_table.cpp - the PostgreSQL driver: tables on a server, the session's transactions, and
// moving a record's columns to and from the server's values.

#include "runtime/internal/pg_table.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <map>
#include <utility>

#include "platform/error.h"
#include "runtime/internal/field_codec.h"

namespace rt {
namespace {

// A statement's wait for a lock held by another session, outside a transaction (inside one:
// the seconds given to LOGOUT).
constexpr int kUsualLockWaitMs = 1000;
// NEXT reads pages that grow from the first to the last size, so that a short look at a
// table reads little and a long scan few times.
constexpr int kFirstPageRows = 16;
constexpr int kLastPageRows = 1024;
// Order numbers taken from the sequence at a time for batched ADDs.
constexpr int kNumberBlock = 1000;

// All integer kinds share bigint, because the largest kULong value, 4294967295, does not fit a
// 32-bit signed column. The string kinds, decimals and memos fall to the default, text.
const char* PgColumnType(ColumnKind kind) {
  switch (kind) {
    case ColumnKind::kByte:
    case ColumnKind::kShort:
    case ColumnKind::kUShort:
    case ColumnKind::kLong:
    case ColumnKind::kULong:
      return "bigint";
    case ColumnKind::kReal:
    case ColumnKind::kSReal:
      return "double precision";
    case ColumnKind::kBytes:
    case ColumnKind::kBlob:
      return "bytea";
    default:
      return "text";
  }
}

// Has to agree kind by kind with PgColumnType and with the Add call BindPgColumns makes. The
// binary COPY of AddBatched depends on this most, since the server converts no types there.
PgType ParamType(ColumnKind kind) {
  switch (kind) {
    case ColumnKind::kByte:
    case ColumnKind::kShort:
    case ColumnKind::kUShort:
    case ColumnKind::kLong:
    case ColumnKind::kULong:
      return PgType::kInt64;
    case ColumnKind::kReal:
    case ColumnKind::kSReal:
      return PgType::kDouble;
    case ColumnKind::kBytes:
    case ColumnKind::kBlob:
      return PgType::kBytes;
    default:
      return PgType::kText;
  }
}

// Copies instead of casting the pointer, because a field's offset in the record need not be
// aligned for T.
template <typename T>
T Load(const std::byte* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// Clamps to the range of T instead of wrapping, as the server's bigint can hold more than the
// field: 300 read into a kByte column becomes 255, and -5 becomes 0.
template <typename T>
void StoreInteger(std::byte* bytes, std::int64_t value) {
  if (value < static_cast<std::int64_t>(std::numeric_limits<T>::min()))
    value = std::numeric_limits<T>::min();
  if (value > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
    value = std::numeric_limits<T>::max();
  const T stored = static_cast<T>(value);
  std::memcpy(bytes, &stored, sizeof stored);
}

// Cuts text that is too long and fills the rest of the field, so nothing of the previous record
// remains. "ABCDE" in a 4-byte column becomes "ABCD" as kString, "ABC" and a zero as kCString, and
// the length 3 followed by "ABC" as kPString.
void StoreText(const File::Column& column, std::byte* bytes, std::string_view text) {
  switch (column.kind) {
    case ColumnKind::kString: {
      const std::size_t n = std::min<std::size_t>(text.size(), column.size);
      std::memcpy(bytes, text.data(), n);
      std::memset(bytes + n, ' ', column.size - n);
      break;
    }
    case ColumnKind::kCString: {
      const std::size_t n = std::min<std::size_t>(text.size(), column.size - 1);
      std::memcpy(bytes, text.data(), n);
      std::memset(bytes + n, 0, column.size - n);
      break;
    }
    default: {  // kPString
      // One byte goes to the length, which cannot say more than 255 however large the column is.
      const std::size_t room = std::min<std::size_t>(column.size - 1, 255);
      const std::size_t n = std::min(text.size(), room);
      bytes[0] = static_cast<std::byte>(n);
      std::memcpy(bytes + 1, text.data(), n);
      std::memset(bytes + 1 + n, 0, column.size - 1 - n);
      break;
    }
  }
}

// Pads `bytes` [from, size) with the field's cleared bytes.
void PadFrom(const File& file, const File::Column& column, std::byte* bytes, std::size_t from) {
  if (from >= column.size) return;
  const std::byte* clear = file.layout().clear_image() + column.offset;
  std::memcpy(bytes + from, clear + from, column.size - from);
}

// `only` holds indexes into `columns`, and its order is the order of the parameters. BindPgColumns
// must be given the same list when the statement is executed; Get does so through key_columns.
std::vector<PgType> ColumnTypes(const std::vector<File::Column>& columns,
                                const std::vector<int>* only = nullptr) {
  std::vector<PgType> types;
  const std::size_t count = only ? only->size() : columns.size();
  for (std::size_t i = 0; i < count; ++i)
    types.push_back(ParamType(columns[only ? static_cast<std::size_t>((*only)[i]) : i].kind));
  return types;
}

// ---- SQL made from the declaration --------------------------------------------------------

// Every name the server must keep as it is: PostgreSQL cuts longer names (silently), which
// could make two indexes one.
int CheckNames(const File& file, const std::vector<File::Column>& columns) {
  std::vector<std::string> names = {file.table_name()};
  for (const File::Column& column : columns) names.push_back(column.name);
  // The joined index name has to fit as a whole: a 40-byte table name and a 30-byte label each
  // fit, but with the underscore they make 71 bytes. CreateIndexSql builds the same name, so the
  // two must change together.
  for (int k = 1; k <= file.KeyCount(); ++k)
    names.push_back(file.table_name() + "_" + file.Key(k).label);
  for (const std::string& name : names) {
    if (!PgIdentifierFits(name))
      return Fail(kInvalidRecordDeclaration,
                  "Invalid Record Declaration: the name " + name +
                      " is longer than a PostgreSQL server keeps (63 bytes)");
  }
  return 0;
}

// The order column identifies a row for PUT, DELETE and the scan. BY DEFAULT lets the identity
// fill it for a plain INSERT, yet accepts the number that a batched row brings along. A table that
// exists already is left as it is, even when its columns differ; that comes out when OpenPgTable
// prepares its statements.
std::string CreateTableSql(const File& file, const std::vector<File::Column>& columns) {
  std::string sql = "CREATE TABLE IF NOT EXISTS " + PgQuoteIdentifier(file.table_name()) + " (" +
                    PgQuoteIdentifier(kOrderColumn) +
                    " bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY";
  for (const File::Column& column : columns)
    sql += ", " + PgQuoteIdentifier(column.name) + " " + PgColumnType(column.kind);
  return sql + ")";
}

// The unique indexes made here are what the INSERT's ON CONFLICT clause reacts to. An index that
// already has the name is kept without a comparison of its columns.
std::vector<std::string> CreateIndexSql(const File& file,
                                        const std::vector<File::Column>& columns) {
  std::vector<std::string> statements;
  for (int k = 1; k <= file.KeyCount(); ++k) {
    const KeyInfo& key = file.Key(k);
    std::string list;
    for (int field : key.fields) {
      if (!list.empty()) list += ",";
      list += PgQuoteIdentifier(
          columns[static_cast<std::size_t>(ColumnOfField(columns, file, field))].name);
    }
    statements.push_back(std::string("CREATE ") + (key.unique ? "UNIQUE " : "") +
                         "INDEX IF NOT EXISTS " +
                         PgQuoteIdentifier(file.table_name() + "_" + key.label) + " ON " +
                         PgQuoteIdentifier(file.table_name()) + " (" + list + ")");
  }
  return statements;
}

// Builds the table's statements once, at open. The columns take $1 to $n in the order of
// d.columns, and UPDATE adds the order number after them: with three columns it ends in WHERE
// order=$4. After a failure the remaining steps are skipped, so the first error is the one
// returned, and OpenPgTable judges from it whether the declaration fits the table.
PgStatus PrepareStatements(const File& file, PgTable& d) {
  PgDatabase& db = d.session->db();
  const std::string table = PgQuoteIdentifier(file.table_name());
  const std::string order = PgQuoteIdentifier(kOrderColumn);
  const std::vector<PgType> types = ColumnTypes(d.columns);
  std::string names, values, sets;
  for (std::size_t i = 0; i < d.columns.size(); ++i) {
    const std::string param = "$" + std::to_string(i + 1);
    const std::string name = PgQuoteIdentifier(d.columns[i].name);
    names += (i ? "," : "") + name;
    values += (i ? "," : "") + param;
    sets += (i ? "," : "") + name + "=" + param;
  }
  const std::string select = "SELECT " + PgSelectList(d.columns, "") + " FROM " + table;
  const std::string after = "$" + std::to_string(d.columns.size() + 1);
  // A duplicate of a unique key inserts nothing and returns no row: the transaction goes on,
  // as it does after a refused ADD in SQLite.
  const std::string insert =
      names.empty() ? "INSERT INTO " + table + " DEFAULT VALUES"
                    : "INSERT INTO " + table + " (" + names + ") VALUES (" + values + ")";
  PgStatus status =
      db.Prepare(insert + " ON CONFLICT DO NOTHING RETURNING " + order, types, &d.insert);
  if (sets.empty()) sets = order + "=" + order;  // without columns PUT still finds the record
  std::vector<PgType> update_types = types;
  update_types.push_back(PgType::kInt64);
  if (status.ok())
    status = db.Prepare("UPDATE " + table + " SET " + sets + " WHERE " + order + "=" + after,
                        update_types, &d.update);
  if (status.ok())
    status =
        db.Prepare("DELETE FROM " + table + " WHERE " + order + "=$1", {PgType::kInt64}, &d.remove);
  if (status.ok()) status = db.Prepare("SELECT count(*) FROM " + table, {}, &d.count);
  // Reads on from a position instead of keeping a cursor open. ORDER BY is needed for more than
  // looks: Next takes the last number delivered as the bound of the following page, so an
  // unordered page would lose rows.
  if (status.ok())
    status = db.Prepare(select + " WHERE " + order + ">$1 ORDER BY " + order + " LIMIT $2",
                        {PgType::kInt64, PgType::kInt64}, &d.scan);
  if (status.ok()) status = db.Prepare("DELETE FROM " + table, {}, &d.empty);
  for (int k = 1; status.ok() && k <= file.KeyCount(); ++k) {
    std::vector<int> key;
    std::string where;
    for (int field : file.Key(k).fields) {
      // The position in `key` gives the parameter number: the second field of a key is compared
      // with $2, whatever its place in the record.
      key.push_back(ColumnOfField(d.columns, file, field));
      where += (where.empty() ? "" : " AND ") +
               PgQuoteIdentifier(d.columns[static_cast<std::size_t>(key.back())].name) + "=$" +
               std::to_string(key.size());
    }
    d.get.emplace_back();
    // Where several records share the key value, the one with the lowest order number is returned.
    status = db.Prepare(select + " WHERE " + where + " ORDER BY " + order + " LIMIT 1",
                        ColumnTypes(d.columns, &key), &d.get.back());
    // `get` and `key_columns` grow together, so key number k is found at index k - 1 in both.
    d.key_columns.push_back(std::move(key));
  }
  // COPY has no ON CONFLICT: one duplicate would fail the whole batch. These two are therefore
  // prepared only for tables without a unique key.
  if (status.ok() && d.batchable) {
    // One round trip draws a whole block, a sequence value for each row of generate_series.
    status = db.Prepare("SELECT nextval(pg_catalog.pg_get_serial_sequence($1, '" +
                            std::string(kOrderColumn) + "')) FROM generate_series(1, $2)",
                        {PgType::kText, PgType::kInt64}, &d.numbers);
    d.copy_sql = "COPY " + table + " (" + order + (names.empty() ? "" : ",") + names +
                 ") FROM STDIN (FORMAT binary)";
  }
  return status;
}

// Whether a statement failed because the table's stored columns do not match the
// declaration (a column or the table missing, a value of another type).
bool DeclarationMismatch(const PgStatus& status) {
  return status.Is("42703") || status.Is(kPgUndefinedTable) || status.Is("42804") ||
         status.Is("42883");
}

}  // namespace

// ---- Errors --------------------------------------------------------------------------------

int PgError(const PgStatus& status, const std::string& name) {
  // The tests go from the specific to the general, and the last return takes whatever is left, so
  // a new case belongs above it. A lock timeout, a deadlock and a canceled statement all count as
  // a locked file. Duplicates arrive here from PUT, while the plain INSERT reports them by
  // returning no row.
  if (status.ok()) return 0;
  if (status.Is(kPgUniqueViolation)) return Fail(kDuplicateKey);
  if (status.Is(kPgLockNotAvailable) || status.Is(kPgDeadlockDetected) ||
      status.Is(kPgQueryCanceled))
    return Fail(kFileLocked, "File Is Already Locked (" + status.text + "): " + name);
  if (status.Is(kPgInsufficientPrivilege) || status.Is(kPgReadOnlyTransaction))
    return Fail(kAccessDenied, "Access Denied (" + status.text + "): " + name);
  return Fail(kFileSystemError, "Database error (" + status.text + "): " + name);
}

// ---- Columns -------------------------------------------------------------------------------

std::string PgSelectList(const std::vector<File::Column>& columns, const std::string& alias) {
  // The order number comes first, which is why the callers of LoadPgColumns start one column after
  // it: Get and Next pass 1.
  const std::string prefix = alias.empty() ? "" : PgQuoteIdentifier(alias) + ".";
  std::string list = prefix + PgQuoteIdentifier(kOrderColumn);
  for (const File::Column& column : columns) list += "," + prefix + PgQuoteIdentifier(column.name);
  return list;
}

// Appends to what `params` already holds and clears nothing, so the caller decides where the order
// number goes: AddBatched adds it before the columns, Put after them. With `only`, just those
// columns are bound, in that order.
void BindPgColumns(PgParams& params, const std::vector<File::Column>& columns, const File& file,
                   const std::vector<int>* only) {
  const std::byte* record = file.record().record();
  const std::size_t count = only ? only->size() : columns.size();
  char decimal[codec::kNumberTextSize];
  for (std::size_t i = 0; i < count; ++i) {
    const File::Column& column = columns[only ? static_cast<std::size_t>((*only)[i]) : i];
    const std::byte* bytes = record + column.offset;
    const char* text = reinterpret_cast<const char*>(bytes);
    switch (column.kind) {
      case ColumnKind::kString: {
        // Trailing spaces are padding and are not sent: "AB" in a 4-byte field goes out as two
        // characters, a blank field as empty text. Stored values and key values in Get are trimmed
        // alike, so they compare equal, and StoreText pads again on reading.
        std::size_t n = column.size;
        while (n > 0 && text[n - 1] == ' ') --n;
        params.AddText({text, n});
        break;
      }
      case ColumnKind::kCString: {
        // A field filled to its last byte has no terminator; the whole column is then the text.
        const void* zero = std::memchr(text, 0, column.size);
        params.AddText({text, zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - text)
                                   : column.size});
        break;
      }
      case ColumnKind::kPString:
        // The length byte is program data and may exceed the field: 200 in a 10-byte column is
        // taken as 9, so the read stays inside the column.
        params.AddText({text + 1, std::min<std::size_t>(static_cast<std::uint8_t>(bytes[0]),
                                                        column.size - 1)});
        break;
      case ColumnKind::kByte:
        params.AddInt64(Load<std::uint8_t>(bytes));
        break;
      case ColumnKind::kShort:
        params.AddInt64(Load<std::int16_t>(bytes));
        break;
      case ColumnKind::kUShort:
        params.AddInt64(Load<std::uint16_t>(bytes));
        break;
      case ColumnKind::kLong:
        params.AddInt64(Load<std::int32_t>(bytes));
        break;
      case ColumnKind::kULong:
        params.AddInt64(Load<std::uint32_t>(bytes));
        break;
      case ColumnKind::kReal:
        params.AddDouble(Load<double>(bytes));
        break;
      case ColumnKind::kSReal:
        params.AddDouble(static_cast<double>(Load<float>(bytes)));
        break;
      case ColumnKind::kDecimal:
        params.AddText(codec::LoadText(*column.field, bytes, column.size, decimal));
        break;
      case ColumnKind::kBytes:
        // Sent at full size, since trailing spaces or zeros may be data here.
        params.AddBytes({text, column.size});
        break;
      case ColumnKind::kMemo:
        params.AddText(file.Value(column.extra));
        break;
      case ColumnKind::kBlob:
        params.AddBytes(file.Value(column.extra));
        break;
    }
  }
}

// Expects the result's columns in the order of `columns`, as PgSelectList writes them, with
// `first` the position of the first one. Fixed-size fields are written straight into the record
// buffer, while memos and blobs go through SetValue.
void LoadPgColumns(const PgResult& result, int row, int first,
                   const std::vector<File::Column>& columns, File& file) {
  std::byte* record = file.record().record();
  int i = first;
  for (const File::Column& column : columns) {
    const int at = i++;
    std::byte* bytes = record + column.offset;
    switch (column.kind) {
      case ColumnKind::kString:
      case ColumnKind::kCString:
      case ColumnKind::kPString:
        StoreText(column, bytes, result.Bytes(row, at));
        break;
      case ColumnKind::kByte:
        StoreInteger<std::uint8_t>(bytes, result.Int64(row, at));
        break;
      case ColumnKind::kShort:
        StoreInteger<std::int16_t>(bytes, result.Int64(row, at));
        break;
      case ColumnKind::kUShort:
        StoreInteger<std::uint16_t>(bytes, result.Int64(row, at));
        break;
      case ColumnKind::kLong:
        StoreInteger<std::int32_t>(bytes, result.Int64(row, at));
        break;
      case ColumnKind::kULong:
        StoreInteger<std::uint32_t>(bytes, result.Int64(row, at));
        break;
      case ColumnKind::kReal: {
        const double value = result.Double(row, at);
        std::memcpy(bytes, &value, sizeof value);
        break;
      }
      case ColumnKind::kSReal: {
        // A value written by BindPgColumns was a float widened to double, so narrowing it gives
        // the same float back.
        const auto value = static_cast<float>(result.Double(row, at));
        std::memcpy(bytes, &value, sizeof value);
        break;
      }
      case ColumnKind::kDecimal:
        // A null has no digits to convert; the field gets its cleared bytes instead.
        if (result.IsNull(row, at))
          PadFrom(file, column, bytes, 0);
        else
          codec::StoreText(*column.field, bytes, column.size, result.Bytes(row, at));
        break;
      case ColumnKind::kBytes: {
        const std::string_view value = result.Bytes(row, at);
        const std::size_t n = std::min<std::size_t>(value.size(), column.size);
        // An empty value may come with a null pointer, which memcpy must not be given even for
        // zero bytes.
        if (n != 0) std::memcpy(bytes, value.data(), n);
        PadFrom(file, column, bytes, n);
        break;
      }
      case ColumnKind::kMemo:
      case ColumnKind::kBlob:
        file.SetValue(column.extra, result.Bytes(row, at));
        break;
    }
  }
}

// ---- Session -------------------------------------------------------------------------------

PgStatus PgSession::Acquire(const std::string& uri, std::shared_ptr<PgSession>* session) {
  // Gives the tables of one thread that use the same connection one common session, so that they
  // share its transaction, its COPY and its change counter. The map holds weak pointers, so the
  // tables alone keep a session alive.
  std::shared_ptr<PgDatabase> db;
  if (PgStatus status = PgDatabase::Acquire(uri, &db); !status.ok()) return status;
  thread_local std::map<const PgDatabase*, std::weak_ptr<PgSession>> sessions;
  // Without this sweep, a dead entry could be found for a new database object at the address of an
  // old one, and lock() would hand out a null session.
  std::erase_if(sessions, [](const auto& entry) { return entry.second.expired(); });
  if (auto it = sessions.find(db.get()); it != sessions.end()) {
    *session = it->second.lock();
    return {};
  }
  if (PgStatus status = db->SetLockWait(kUsualLockWaitMs); !status.ok()) return status;
  auto made = std::make_shared<PgSession>(std::move(db));
  // The key is read back from the session, because `db` has been moved from.
  sessions[made->db_.get()] = made;
  *session = std::move(made);
  return {};
}

// Ends the running COPY, if there is one, so that its rows reach the server. The connection takes
// no other statement while a COPY runs, so the operations call this, directly or through
// FlushSession, before they send one. `copying` is cleared first: after a failure too there is no
// COPY left to end twice.
PgStatus PgSession::Flush() {
  if (copying == nullptr) return {};
  copying = nullptr;
  return db_->CopyEnd();
}

// Brings the tables' memory in line with the server. Counts hold for one transaction only, and the
// new change number makes pages be read again, as they may show rows that were undone. After a
// rollback, a current record that was added in the transaction no longer exists and is forgotten;
// after a commit it is an ordinary one.
void PgSession::TransactionEnded(bool committed) {
  counts.clear();
  ++changes;
  for (PgTable* table : tables) {
    if (committed)
      table->current.added_in_transaction = false;
    else if (table->current.added_in_transaction)
      table->current = {};
    // Unused numbers are dropped. The sequence does not give them out again, so this leaves gaps
    // but no duplicates.
    table->free_numbers.clear();
    table->next_free = 0;
  }
}

int PgSession::Begin(int seconds) {
  if (PgStatus status = Flush(); !status.ok()) return PgError(status, display_name());
  PgStatus status = db_->Begin();
  // Inside the transaction a statement waits up to `seconds` for another session's lock.
  if (status.ok()) status = db_->SetLockWait(seconds * 1000, /*transaction_only=*/true);
  if (!status.ok()) {
    // When the lock wait could not be set, the transaction just begun is undone, so a caller that
    // gets an error is not left inside one.
    if (db_->InTransaction()) (void)db_->Rollback();
    return PgError(status, display_name());
  }
  counts.clear();
  return Succeed();
}

int PgSession::Commit() {
  // The batch's rows must be in before the commit. If ending the COPY fails, Commit is skipped and
  // the rollback below runs.
  PgStatus status = Flush();
  if (status.ok()) status = db_->Commit();
  // A transaction that cannot be committed is undone, so that nothing half-done stays.
  if (!status.ok() && db_->InTransaction()) (void)db_->Rollback();
  // Called on failure as well, with false, so that the tables forget records that were undone.
  TransactionEnded(status.ok());
  if (!status.ok()) return PgError(status, display_name());
  return Succeed();
}

// Aborts the COPY instead of ending it, as its rows would be undone anyway. Both steps are tried,
// and the first failure is the one reported.
int PgSession::Rollback() {
  PgStatus status;
  if (copying != nullptr) {
    copying = nullptr;
    status = db_->CopyAbort();
  }
  if (db_->InTransaction()) {
    if (PgStatus undone = db_->Rollback(); status.ok()) status = undone;
  }
  TransactionEnded(false);
  if (!status.ok()) return PgError(status, display_name());
  return Succeed();
}

// ---- Creating and opening ------------------------------------------------------------------

int CreatePgTable(File& file) {
  const std::string shown = ShownDatabaseName(file.name());
  std::shared_ptr<PgSession> session;
  if (PgStatus status = PgSession::Acquire(file.name(), &session); !status.ok())
    return PgError(status, shown);
  if (PgStatus status = session->Flush(); !status.ok()) return PgError(status, shown);
  const std::vector<File::Column> columns = MakeColumns(file);
  // Checked before any SQL is sent, so a name that is too long leaves nothing behind on the
  // server.
  if (int code = CheckNames(file, columns)) return code;
  PgDatabase& db = session->db();
  // One transaction for the table and its indexes, unless the thread has one open.
  const bool own = !db.InTransaction();
  PgStatus status = own ? db.Begin() : PgStatus{};
  if (status.ok()) status = db.Exec(CreateTableSql(file, columns));
  for (const std::string& sql : CreateIndexSql(file, columns)) {
    if (status.ok()) status = db.Exec(sql);
  }
  if (own) {
    if (status.ok()) status = db.Commit();
    if (!status.ok() && db.InTransaction()) (void)db.Rollback();
  }
  if (!status.ok()) return PgError(status, shown);
  return Succeed();
}

// Nothing is handed out until all steps have succeeded: on an early return `opened` stays
// untouched and the driver is destroyed here. The existence test comes before preparing, so that a
// missing table is reported as not found and not as a wrong declaration.
int OpenPgTable(File& file, int mode, std::unique_ptr<File::Driver>* opened) {
  (void)mode;  // the services checked it; LockShare announces it
  const std::string shown = ShownDatabaseName(file.name());
  auto driver = std::make_unique<PgTable>(file);
  if (PgStatus status = PgSession::Acquire(file.name(), &driver->session); !status.ok())
    return PgError(status, shown);
  PgSession& session = *driver->session;
  if (PgStatus status = session.Flush(); !status.ok()) return PgError(status, shown);
  bool exists = false;
  if (PgStatus status = session.db().TableExists(file.table_name(), &exists); !status.ok())
    return PgError(status, shown);
  if (!exists)
    return Fail(kFileNotFound, "File Not Found: table " + file.table_name() + " in " + shown);
  driver->columns = MakeColumns(file);
  if (int code = CheckNames(file, driver->columns)) return code;
  driver->batchable = true;
  // A single unique key is enough to turn batching off.
  for (int k = 1; k <= file.KeyCount(); ++k) driver->batchable &= !file.Key(k).unique;
  driver->count_key = LowerName(file.table_name());
  driver->share_key = session.display_name();
  if (PgStatus status = PrepareStatements(file, *driver); !status.ok()) {
    if (DeclarationMismatch(status))
      return Fail(kInvalidRecordDeclaration, "Invalid Record Declaration: table " +
                                                 file.table_name() + " (" + status.text + ")");
    return PgError(status, shown);
  }
  // The session keeps a plain pointer, so that TransactionEnded can reach the table; the
  // destructor takes it out again.
  session.tables.push_back(driver.get());
  *opened = std::move(driver);
  return 0;
}

// ---- The open table ------------------------------------------------------------------------

PgTable::~PgTable() {
  // The session is empty when OpenPgTable failed to acquire one.
  if (!session) return;
  // The batch's rows go to the server; should that fail, the transaction has failed and
  // COMMIT says so.
  if (session->copying == this) (void)session->Flush();
  std::erase(session->tables, this);
}

// The locks live in the member share_lock, so they stay with this table until it is released or
// destroyed. A conflict comes back with an ok status and has to be tested separately.
int PgTable::LockShare(int mode) {
  bool conflict = false;
  if (PgStatus status =
          PgShareLock::Take(session->shared_db(), file.table_name(), mode, &share_lock, &conflict);
      !status.ok())
    return PgError(status, session->display_name());
  if (conflict) return ShareConflict(file);
  return 0;
}

// After a failed write the kept counts may no longer be true, so all of them are dropped and
// Records asks the server again.
int PgTable::Failed(const PgStatus& status, bool write) {
  if (write) session->counts.clear();
  return PgError(status, session->display_name());
}

// With keep_own, a COPY into this very table may go on, while that of another table is ended,
// since the connection runs one at a time. A failure counts as a write failure, because rows
// already counted may be lost.
int PgTable::FlushSession(bool keep_own) {
  if (session->copying == nullptr || (keep_own && session->copying == this)) return 0;
  if (PgStatus status = session->Flush(); !status.ok()) return Failed(status, true);
  return 0;
}

int PgTable::Records(std::int64_t* records) {
  // Inside a transaction the count is kept, and its own writes keep it up to date; outside
  // one any other session may have changed the table since.
  const bool keep = session->db().InTransaction();
  if (keep) {
    // A kept count includes rows still in the COPY, so the batch need not end: with 100 kept,
    // three batched ADDs make it 103 without a query.
    if (auto it = session->counts.find(count_key); it != session->counts.end()) {
      *records = it->second;
      return Succeed();
    }
  }
  if (int code = FlushSession()) return code;
  PgResult result;
  params.Clear();
  if (PgStatus status = session->db().Execute(count, params, &result); !status.ok())
    return Failed(status, false);
  *records = result.Int64(0, 0);
  if (keep) session->counts[count_key] = *records;
  return Succeed();
}

// May send a statement and reuses `params`. The caller must therefore have ended the COPY when no
// number is left, and must fill `params` afterwards.
PgStatus PgTable::NextNumber(std::int64_t* number) {
  // True before the first block as well as after the last number of one.
  if (next_free == free_numbers.size()) {
    params.Clear();
    // The server function parses this argument as an identifier; without the quotes it would fold
    // the name to lower case.
    params.AddText(PgQuoteIdentifier(file.table_name()));
    params.AddInt64(kNumberBlock);
    PgResult result;
    if (PgStatus status = session->db().Execute(numbers, params, &result); !status.ok())
      return status;
    free_numbers.clear();
    next_free = 0;
    for (int row = 0; row < result.rows(); ++row) free_numbers.push_back(result.Int64(row, 0));
  }
  *number = free_numbers[next_free++];
  return {};
}

// An ADD streamed into the session's COPY (see pg_table.h).
int PgTable::AddBatched() {
  // Taking numbers is a statement of its own: it ends this table's COPY too.
  const bool numbers_left = next_free < free_numbers.size();
  // With blocks of 1000, the first 1000 ADDs can share one COPY; the next one ends it, draws a new
  // block and begins another.
  if (int code = FlushSession(/*keep_own=*/numbers_left)) return code;
  std::int64_t number = 0;
  if (PgStatus status = NextNumber(&number); !status.ok()) return Failed(status, true);
  PgDatabase& db = session->db();
  if (session->copying == nullptr) {
    if (PgStatus status = db.CopyBegin(copy_sql); !status.ok()) return Failed(status, true);
    // Set only once the COPY has begun, so that Flush does not try to end one that never started.
    session->copying = this;
  }
  params.Clear();
  params.AddInt64(number);
  BindPgColumns(params, columns, file);
  if (PgStatus status = db.CopyRow(params); !status.ok()) {
    // Cleared so that no later Flush ends a COPY that has been aborted.
    session->copying = nullptr;
    (void)db.CopyAbort();
    return Failed(status, true);
  }
  // The number was drawn beforehand, so the record can be named though the server has not
  // confirmed it yet. A following PUT or DELETE flushes the COPY first and then finds the row.
  current = {number, true};
  ++session->changes;
  // A count is raised only where one is kept; creating an entry here would claim a table of one
  // record.
  if (auto it = session->counts.find(count_key); it != session->counts.end()) ++it->second;
  return Succeed();
}

int PgTable::Add() {
  PgDatabase& db = session->db();
  const bool in_transaction = db.InTransaction();
  // Batched rows can fail as late as the end of the COPY, which is acceptable only where COMMIT
  // can still report it. Outside a transaction each ADD is its own statement.
  if (batchable && in_transaction) return AddBatched();
  if (int code = FlushSession()) return code;
  params.Clear();
  BindPgColumns(params, columns, file);
  PgResult result;
  if (PgStatus status = db.Execute(insert, params, &result); !status.ok())
    return Failed(status, true);
  ++session->changes;
  if (result.rows() == 0) return Fail(kDuplicateKey);  // ON CONFLICT DO NOTHING
  current = {result.Int64(0, 0), in_transaction};
  if (auto it = session->counts.find(count_key); it != session->counts.end()) ++it->second;
  return Succeed();
}

// The flush comes first, so that a record just added in a batch is on the server when the UPDATE
// looks for it. The number of records does not change, so a kept count stays.
int PgTable::Put() {
  if (int code = FlushSession()) return code;
  // Order numbers are never given twice, so the number names the record that was read or
  // added, or none at all when it has been deleted meanwhile.
  if (current.row == 0) return Fail(kRecordNotAvailable);
  params.Clear();
  BindPgColumns(params, columns, file);
  params.AddInt64(current.row);
  PgResult result;
  // A duplicate key fails this statement only: the transaction goes on.
  if (PgStatus status = session->db().ExecuteGuarded(update, params, &result); !status.ok())
    return Failed(status, true);
  ++session->changes;
  // No row was hit: the record is gone, and forgetting it makes further PUTs fail without a query.
  if (result.affected_rows() == 0) {
    current = {};
    return Fail(kRecordNotAvailable);
  }
  return Succeed();
}

// Takes the key values from the record buffer and, on a hit, overwrites the whole buffer with the
// record found. The scan position last_read is not touched, so a GET between two NEXTs does not
// move the scan.
int PgTable::Get(int key) {
  if (int code = FlushSession()) return code;
  const auto k = static_cast<std::size_t>(key - 1);
  params.Clear();
  BindPgColumns(params, columns, file, &key_columns[k]);
  PgResult result;
  if (PgStatus status = session->db().Execute(get[k], params, &result); !status.ok())
    return Failed(status, false);
  // On a miss, the record buffer and the current record stay as they were.
  if (result.rows() == 0) return Fail(kRecordNotFound);
  current = {result.Int64(0, 0), false};
  LoadPgColumns(result, 0, 1, columns, file);
  return Succeed();
}

// Sends no query of its own. Starting from the lowest 64-bit value lets the first page begin with
// the table's smallest order number.
int PgTable::Set() {
  if (int code = FlushSession()) return code;
  last_read = std::numeric_limits<std::int64_t>::min();
  positioned = true;
  page_valid = false;
  page_size = kFirstPageRows;
  return Succeed();
}

// Delivers rows from a page held in memory and asks the server only when the page is used up or
// outdated. last_read moves only when a row is delivered, so a failed read can be repeated from
// the same place.
int PgTable::Next() {
  if (!positioned) return Fail(kRecordNotAvailable);
  if (int code = FlushSession()) return code;
  // Any write of this session makes the page stale. Say rows 1 to 16 were read, 5 was the last
  // delivered and 7 is then deleted: the new page starts after 5 and gives 6, then 8.
  if (page_valid && page_changes != session->changes) page_valid = false;
  if (!page_valid || page_row >= page.rows()) {
    params.Clear();
    params.AddInt64(last_read);
    params.AddInt64(page_size);
    PgResult result;
    if (PgStatus status = session->db().Execute(scan, params, &result); !status.ok())
      return Failed(status, false);
    page = std::move(result);
    page_row = 0;
    page_changes = session->changes;
    page_valid = true;
    // Pages run 16, 32, 64 and so on, reaching 1024 with the seventh. SET starts over at 16.
    page_size = std::min(page_size * 2, kLastPageRows);
    if (page.rows() == 0) {
      page_valid = false;  // the next NEXT looks again from here
      return Fail(kRecordNotAvailable);
    }
  }
  last_read = page.Int64(page_row, 0);
  current = {last_read, false};
  LoadPgColumns(page, page_row, 1, columns, file);
  ++page_row;
  return Succeed();
}

int PgTable::Delete() {
  if (int code = FlushSession()) return code;
  if (current.row == 0) return Fail(kRecordNotAvailable);
  params.Clear();
  params.AddInt64(current.row);
  PgResult result;
  if (PgStatus status = session->db().ExecuteGuarded(remove, params, &result); !status.ok())
    return Failed(status, true);
  ++session->changes;
  // Forgotten before the result is looked at: whether this statement removed the row or it was
  // gone already, there is no current record now.
  current = {};
  if (result.affected_rows() == 0) return Fail(kRecordNotAvailable);
  // Reached only when a row was really removed, so a kept count is not lowered for a record that
  // another session had deleted.
  if (auto it = session->counts.find(count_key); it != session->counts.end()) --it->second;
  return Succeed();
}

int PgTable::Empty() {
  if (int code = FlushSession()) return code;
  params.Clear();
  if (PgStatus status = session->db().ExecuteGuarded(empty, params); !status.ok())
    return Failed(status, true);
  ++session->changes;
  current = {};
  // Inside a transaction the new count is known without asking. Outside one nothing is kept, as
  // other sessions may add rows at once.
  if (session->db().InTransaction()) session->counts[count_key] = 0;
  return Succeed();
}

}  // namespace rt
