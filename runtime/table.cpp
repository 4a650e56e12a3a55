// table.cpp - the FILE services over SQLite.

#include "runtime/table.h"

#include <sqlite3.h>

#include <cctype>
#include <limits>
#include <map>
#include <mutex>
#include <utility>

#include "platform/error.h"
#include "platform/os.h"
#include "runtime/record_services.h"
#include "runtime/internal/table_driver.h"

namespace rt {
namespace {

constexpr std::size_t kMaxNameLength = 64;

// A name the caller gives (table, key, memo, blob): a letter or '_', then letters, digits
// and '_'. Quoting would make any name safe in SQL; the check keeps names portable and
// mistakes visible.
bool IsIdentifier(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameLength) return false;
  if (!std::isalpha(static_cast<unsigned char>(name[0])) && name[0] != '_') return false;
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  }
  return true;
}

std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

int Fail(int code) {
  SetError(code);
  return code;
}

int Fail(int code, std::string text) {
  SetError(code, text);
  return code;
}

int Succeed() {
  ClearError();
  return 0;
}

// ---- Sharing between opens of one table in this process --------------------------------

struct OpenEntry {
  const File* file;
  int mode;
};

std::mutex& OpensMutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<std::pair<std::string, std::string>, std::vector<OpenEntry>>& Opens() {
  static std::map<std::pair<std::string, std::string>, std::vector<OpenEntry>> opens;
  return opens;
}

bool Reads(int mode) {
  return (mode & 0xF) != 1;
}
bool Writes(int mode) {
  return (mode & 0xF) != 0;
}
bool DeniesRead(int mode) {
  return (mode >> 4) == 1 || (mode >> 4) == 3;
}
bool DeniesWrite(int mode) {
  return (mode >> 4) == 1 || (mode >> 4) == 2;
}

bool Conflicts(int a, int b) {
  return (DeniesRead(a) && Reads(b)) || (DeniesWrite(a) && Writes(b)) ||
         (DeniesRead(b) && Reads(a)) || (DeniesWrite(b) && Writes(a));
}

// Opens are known by the database file's canonical name and the table's name in lower case
// (SQL names are case-blind), so that every spelling of either meets the others.
std::string LowerName(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

bool Register(const File& file, const std::string& database, int mode) {
  std::lock_guard<std::mutex> lock(OpensMutex());
  auto& entries = Opens()[{database, LowerName(file.table_name())}];
  for (const OpenEntry& entry : entries) {
    if (Conflicts(entry.mode, mode)) return false;
  }
  entries.push_back({&file, mode});
  return true;
}

void Unregister(const File& file, const std::string& database) {
  std::lock_guard<std::mutex> lock(OpensMutex());
  auto it = Opens().find({database, LowerName(file.table_name())});
  if (it == Opens().end()) return;
  std::erase_if(it->second, [&](const OpenEntry& e) { return e.file == &file; });
  if (it->second.empty()) Opens().erase(it);
}

// ---- Sharing between processes -----------------------------------------------------------
//
// Other processes learn how a table is open from shared byte-range locks (os.h) on a file
// next to the database, "<name>-lock". Each table owns four bytes of it, at four times a
// hash of its name (case-blind, as SQL names are):
//   +0 R   open for reading        +2 DR  denies reading
//   +1 W   open for writing        +3 DW  denies writing
// An open takes shared locks on the bytes that describe it, then looks whether anyone else
// holds a byte it conflicts with (a reader with DR, a writer with DW, a denier of reading
// with R, a denier of writing with W). Taking before looking means that of two opens racing
// at least one sees the other. The locks belong to the open table's own descriptor, so
// they go with CLOSE, and with the process when it dies.
//
// The locks are not put on the database file itself: closing any descriptor of a file
// drops every classic POSIX lock the process holds on it, which would silently take
// SQLite's own locks away from its connections in this process.

constexpr const char* kShareLockSuffix = "-lock";

std::int64_t ShareLockOffset(std::string_view table) {
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (char c : table) {
    hash ^= static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(c)));
    hash *= 1099511628211ull;
  }
  return static_cast<std::int64_t>(hash & 0xFFFFFFFFu) * 4;
}

enum ShareByte { kOpenForRead = 0, kOpenForWrite = 1, kDeniesRead = 2, kDeniesWrite = 3 };

int ShareConflict(const File& file) {
  return Fail(kAccessDenied, "Access Denied: table " + file.table_name() +
                                 " is open elsewhere in a conflicting mode");
}

// Takes the locks that describe `mode` in `*lock` and checks them against other processes'.
int LockShare(const File& file, int mode, os::File* lock) {
  const std::string path = file.name() + kShareLockSuffix;
  auto opened = os::File::Open(path, os::kReadWrite | os::kCreate);
  if (!opened.ok()) opened = os::File::Open(path, os::kRead);  // shared locks need only read
  if (!opened.ok()) {
    // A plain reader that cannot make the file (a folder it may not write to) goes on
    // unannounced: only an open that denies reading would have wanted to know of it.
    if (!Writes(mode) && !DeniesRead(mode) && !DeniesWrite(mode)) return 0;
    if (opened.error == os::kErrAccess) return Fail(kAccessDenied, "Access Denied: " + path);
    return Fail(kFileSystemError,
                "File System Error: " + path + ": " + os::SystemErrorText(opened.error));
  }
  const std::int64_t base = ShareLockOffset(file.table_name());
  const bool mine[4] = {Reads(mode), Writes(mode), DeniesRead(mode), DeniesWrite(mode)};
  // For each byte this open holds, the byte of the others it must not meet.
  const ShareByte against[4] = {kDeniesRead, kDeniesWrite, kOpenForRead, kOpenForWrite};
  for (int byte = 0; byte < 4; ++byte) {
    if (!mine[byte]) continue;
    if (os::Status status = os::LockRange(opened.value, base + byte, 1, os::LockKind::kShared);
        !status.ok())
      return Fail(kFileSystemError,
                  "File System Error: " + path + ": " + os::SystemErrorText(status.error));
  }
  for (int byte = 0; byte < 4; ++byte) {
    if (!mine[byte]) continue;
    auto held =
        os::RangeLockedByOthers(opened.value, base + against[byte], 1, os::LockKind::kExclusive);
    if (!held.ok())
      return Fail(kFileSystemError,
                  "File System Error: " + path + ": " + os::SystemErrorText(held.error));
    if (held.value) return ShareConflict(file);
  }
  *lock = std::move(opened.value);
  return 0;
}

// ---- SQL made from the declaration ------------------------------------------------------

const char* SqlType(ColumnKind kind) {
  switch (kind) {
    case ColumnKind::kByte:
    case ColumnKind::kShort:
    case ColumnKind::kUShort:
    case ColumnKind::kLong:
    case ColumnKind::kULong:
      return "INTEGER";
    case ColumnKind::kReal:
    case ColumnKind::kSReal:
      return "REAL";
    case ColumnKind::kBytes:
    case ColumnKind::kBlob:
      return "BLOB";
    default:
      return "TEXT";
  }
}

std::string CreateTableSql(const File& file, const std::vector<File::Column>& columns) {
  std::string sql = "CREATE TABLE IF NOT EXISTS " + QuoteIdentifier(file.table_name()) + " (" +
                    QuoteIdentifier(kOrderColumn) + " INTEGER PRIMARY KEY AUTOINCREMENT";
  for (const File::Column& column : columns)
    sql += ", " + QuoteIdentifier(column.name) + " " + SqlType(column.kind);
  return sql + ")";
}

std::string KeyWhere(const std::vector<File::Column>& columns, const std::vector<int>& key) {
  std::string where;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (i != 0) where += " AND ";
    where += QuoteIdentifier(columns[static_cast<std::size_t>(key[i])].name) + "=?" +
             std::to_string(i + 1);
  }
  return where;
}

std::vector<std::string> CreateIndexSql(const File& file,
                                        const std::vector<File::Column>& columns) {
  std::vector<std::string> statements;
  for (int k = 1; k <= file.KeyCount(); ++k) {
    const KeyInfo& key = file.Key(k);
    std::string list;
    for (int field : key.fields) {
      if (!list.empty()) list += ",";
      list += QuoteIdentifier(
          columns[static_cast<std::size_t>(ColumnOfField(columns, file, field))].name);
    }
    statements.push_back(std::string("CREATE ") + (key.unique ? "UNIQUE " : "") +
                         "INDEX IF NOT EXISTS " +
                         QuoteIdentifier(file.table_name() + "_" + key.label) + " ON " +
                         QuoteIdentifier(file.table_name()) + " (" + list + ")");
  }
  return statements;
}

// The side table that keeps, for tables made without AUTOINCREMENT, the highest order number
// ever given, so that a number is never given twice (as AUTOINCREMENT does for the others).
constexpr const char* kOrderNumbers = "ROWNO__SEQ";

// Whether the CREATE TABLE text of a table declares its order column AUTOINCREMENT.
bool HasAutoincrement(const std::string& sql) {
  return sql.find(QuoteIdentifier(kOrderColumn) + " INTEGER PRIMARY KEY AUTOINCREMENT") !=
         std::string::npos;
}

// The next order number of a table that keeps its own (File::Driver::numbers_own_rows): one
// more than the highest of the table's numbers and of every number it ever gave. Runs
// inside the caller's savepoint, as the insert that uses the number does.
DbStatus NextOrderNumber(const File& file, File::Driver& d, std::int64_t* number) {
  Database& db = *d.db;
  if (!d.next_order) {
    const std::string side = QuoteIdentifier(kOrderNumbers);
    const std::string highest = "(SELECT coalesce(max(" + QuoteIdentifier(kOrderColumn) +
                                "),0) FROM " + QuoteIdentifier(file.table_name()) + ")";
    DbStatus status = db.Exec("CREATE TABLE IF NOT EXISTS " + side +
                              " (name TEXT PRIMARY KEY COLLATE NOCASE, seq INTEGER NOT NULL)");
    if (status.ok())
      status = db.Prepare("INSERT INTO " + side + " (name, seq) VALUES (?1, " + highest +
                              " + 1) ON CONFLICT(name) DO UPDATE SET seq = max(seq, " + highest +
                              ") + 1 RETURNING seq",
                          &d.next_order);
    if (!status.ok()) return status;
  }
  sqlite3_stmt* stmt = d.next_order.get();
  sqlite3_bind_text(stmt, 1, file.table_name().data(), static_cast<int>(file.table_name().size()),
                    SQLITE_STATIC);
  const int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) *number = sqlite3_column_int64(stmt, 0);
  DbStatus status = db.Status(rc);
  sqlite3_reset(stmt);
  return status;
}

DbStatus PrepareStatements(const File& file, File::Driver& d) {
  Database& db = *d.db;
  const std::string table = QuoteIdentifier(file.table_name());
  const std::string order = QuoteIdentifier(kOrderColumn);
  std::string names, params, sets;
  for (std::size_t i = 0; i < d.columns.size(); ++i) {
    std::string param = "?" + std::to_string(i + 1);
    if (i != 0) {
      names += ",";
      params += ",";
      sets += ",";
    }
    names += QuoteIdentifier(d.columns[i].name);
    params += param;
    sets += QuoteIdentifier(d.columns[i].name) + "=" + param;
  }
  const std::string select = "SELECT " + SelectList(d.columns, "") + " FROM " + table;
  const std::string after = "?" + std::to_string(d.columns.size() + 1);
  DbStatus status;
  if (d.numbers_own_rows) {
    status = db.Prepare("INSERT INTO " + table + " (" + names + (names.empty() ? "" : ",") + order +
                            ") VALUES (" + params + (params.empty() ? "" : ",") + after + ")",
                        &d.insert);
  } else if (d.columns.empty()) {
    status = db.Prepare("INSERT INTO " + table + " DEFAULT VALUES", &d.insert);
  } else {
    status =
        db.Prepare("INSERT INTO " + table + " (" + names + ") VALUES (" + params + ")", &d.insert);
  }
  // Without columns PUT still has to find the record.
  if (sets.empty()) sets = order + "=" + order;
  if (status.ok())
    status =
        db.Prepare("UPDATE " + table + " SET " + sets + " WHERE " + order + "=" + after, &d.update);
  if (status.ok())
    status = db.Prepare("DELETE FROM " + table + " WHERE " + order + "=?1", &d.remove);
  if (status.ok()) status = db.Prepare("SELECT count(*) FROM " + table, &d.count);
  if (status.ok())
    status = db.Prepare(select + " WHERE " + order + ">?1 ORDER BY " + order, &d.scan);
  if (status.ok()) status = db.Prepare("DELETE FROM " + table, &d.empty);
  for (int k = 1; status.ok() && k <= file.KeyCount(); ++k) {
    std::vector<int> key;
    for (int field : file.Key(k).fields) key.push_back(ColumnOfField(d.columns, file, field));
    d.get.emplace_back();
    status = db.Prepare(
        select + " WHERE " + KeyWhere(d.columns, key) + " ORDER BY " + order + " LIMIT 1",
        &d.get.back());
    d.key_columns.push_back(std::move(key));
  }
  return status;
}

// Whether the table is open (else sets 37). Every service but NEXT then parks the
// connection's live cursors (sqlite_database.h), so that it works on fresh data.
int NeedOpen(const File& file, const File::Driver* driver, bool park = true) {
  if (!file.is_open() || driver == nullptr)
    return Fail(kFileNotOpen, "File Not Open: " + file.table_name());
  if (park) driver->db->ParkCursors();
  return 0;
}

// Runs a statement that returns no rows; its bindings are set. Resets it afterwards.
DbStatus Run(File::Driver& d, Statement& stmt) {
  const int rc = sqlite3_step(stmt.get());
  DbStatus status = d.db->Status(rc);  // before the reset, which may change the message
  sqlite3_reset(stmt.get());
  return status;
}

// Maps a failure to open or create the database file.
int OpenFailure(const DbStatus& status, const std::string& name) {
  if ((status.code & 0xff) == SQLITE_CANTOPEN) {
    if (!os::Exists(name)) return Fail(kFileNotFound, "File Not Found: " + name);
    return Fail(kAccessDenied, "Access Denied: " + name);
  }
  return SqliteError(status, name);
}

}  // namespace

// ---- Declaration -------------------------------------------------------------------------

File::File(std::shared_ptr<const Layout> layout, std::string_view table_name, std::string_view name)
    : record_(std::move(layout)), name_(name), table_name_(table_name) {
  if (!IsIdentifier(table_name_)) declaration_error_ = "Bad table name '" + table_name_ + "'";
}

File::~File() {
  if (driver_) {
    if (driver_->registered) Unregister(*this, driver_->share_key);
    driver_.reset();
  }
}

int File::Mistake(std::string text) {
  if (declaration_error_.empty()) declaration_error_ = text;
  return Fail(kInvalidRecordDeclaration, std::move(text));
}

int File::CheckDeclarable() {
  if (open_) return Fail(kAlreadyOpen);
  return 0;
}

bool File::NameTaken(std::string_view label) const {
  std::string upper = Upper(label);
  if (upper == kOrderColumn) return true;
  for (const Column& column : MakeColumns(*this)) {
    if (Upper(column.name) == upper) return true;
  }
  return false;
}

int File::SetName(std::string_view name) {
  if (int code = CheckDeclarable()) return code;
  name_ = name;
  return Succeed();
}

int File::AddKey(std::string_view label, std::vector<int> fields, int flags) {
  if (int code = CheckDeclarable()) return code;
  if (!IsIdentifier(label)) return Mistake("Bad key name '" + std::string(label) + "'");
  std::string upper = Upper(label);
  for (const KeyInfo& key : keys_) {
    if (key.label == upper) return Mistake("Key declared twice: " + upper);
  }
  if (fields.empty()) return Mistake("Key without fields: " + upper);
  const std::vector<Column> columns = MakeColumns(*this);
  for (int field : fields) {
    if (field < 1 || field > FieldCount() || ColumnOfField(columns, *this, field) < 0 ||
        layout().field(field).dims > 1)
      return Mistake("Key " + upper + ": field " + std::to_string(field) +
                     " is not a plain stored field");
  }
  const bool primary = (flags & kKeyPrimary) != 0;
  if (primary && PrimaryKey() != 0) return Mistake("Second primary key: " + upper);
  keys_.push_back({upper, std::move(fields), primary || (flags & kKeyUnique) != 0, primary});
  return Succeed();
}

int File::AddMemo(std::string_view label, std::uint32_t max_size) {
  if (int code = CheckDeclarable()) return code;
  if (!IsIdentifier(label) || NameTaken(label))
    return Mistake("Bad or repeated memo name '" + std::string(label) + "'");
  if (max_size == 0) return Mistake("Memo of size 0: " + std::string(label));
  memos_.push_back({Upper(label), max_size, {}});
  return Succeed();
}

int File::AddBlob(std::string_view label) {
  if (int code = CheckDeclarable()) return code;
  if (!IsIdentifier(label) || NameTaken(label))
    return Mistake("Bad or repeated blob name '" + std::string(label) + "'");
  blobs_.push_back({Upper(label), 0, {}});
  return Succeed();
}

// ---- Properties --------------------------------------------------------------------------

int File::FieldCount() const {
  return layout().field_count();
}

const File::Extra* File::ExtraAt(int n) const {
  if (n >= 0) return nullptr;
  std::size_t k = static_cast<std::size_t>(-static_cast<std::int64_t>(n)) - 1;
  if (k < memos_.size()) return &memos_[k];
  k -= memos_.size();
  return k < blobs_.size() ? &blobs_[k] : nullptr;
}

std::string_view File::FieldLabel(int n) const {
  if (n >= 1 && n <= FieldCount()) return layout().field(n).label;
  const Extra* extra = ExtraAt(n);
  return extra ? std::string_view(extra->label) : std::string_view();
}

int File::FieldDimension(int n) const {
  if (n < 1 || n > FieldCount()) return 0;
  std::uint32_t dims = layout().field(n).dims;
  return dims > 1 ? static_cast<int>(dims) : 0;
}

std::uint32_t File::FieldSize(int n) const {
  if (n >= 1 && n <= FieldCount()) return layout().field(n).size;
  const Extra* extra = ExtraAt(n);
  return extra ? extra->max_size : 0;
}

std::string_view File::FieldTypeName(int n) const {
  if (n >= 1 && n <= FieldCount()) return TypeName(layout().field(n).type);
  const Extra* extra = ExtraAt(n);
  if (extra == nullptr) return {};
  return extra->max_size != 0 ? "MEMO" : "BLOB";
}

bool File::FieldIsOver(int n) const {
  return n >= 1 && n <= FieldCount() && layout().field(n).over != 0;
}

std::string_view File::Value(int n) const {
  const Extra* extra = ExtraAt(n);
  return extra ? std::string_view(extra->value) : std::string_view();
}

bool File::SetValue(int n, std::string_view value) {
  Extra* extra = const_cast<Extra*>(ExtraAt(n));
  if (extra == nullptr) return false;
  if (extra->max_size != 0 && value.size() > extra->max_size)
    value = value.substr(0, extra->max_size);
  extra->value.assign(value);
  return true;
}

int File::PrimaryKey() const {
  for (int k = 1; k <= KeyCount(); ++k) {
    if (Key(k).primary) return k;
  }
  return 0;
}

// ---- Services ----------------------------------------------------------------------------

int CREATE(File& file) {
  if (!file.declaration_error_.empty())
    return Fail(kInvalidRecordDeclaration, file.declaration_error_);
  if (file.name_.empty()) return Fail(kFileNotFound, "No database file named");
  std::shared_ptr<Database> db;
  if (DbStatus status = Database::Acquire(file.name_, true, &db); !status.ok())
    return OpenFailure(status, file.name_);
  if (db->read_only()) return Fail(kAccessDenied, "Access Denied: " + file.name_);
  db->ParkCursors();
  const std::vector<File::Column> columns = MakeColumns(file);
  // One transaction for the table and its indexes, unless the thread has one open.
  const bool own = !db->InTransaction();
  DbStatus status = own ? db->Exec("BEGIN IMMEDIATE") : DbStatus{};
  if (status.ok()) status = db->Exec(CreateTableSql(file, columns));
  for (const std::string& sql : CreateIndexSql(file, columns)) {
    if (status.ok()) status = db->Exec(sql);
  }
  if (own) {
    if (status.ok()) status = db->Exec("COMMIT");
    if (!status.ok() && db->InTransaction()) (void)db->Exec("ROLLBACK");
  }
  if (!status.ok()) return SqliteError(status, file.name_);
  return Succeed();
}

int OPEN(File& file, int mode) {
  if (file.open_) return Fail(kAlreadyOpen);
  if (!file.declaration_error_.empty())
    return Fail(kInvalidRecordDeclaration, file.declaration_error_);
  if ((mode & 0xF) > 2 || (mode >> 4) > 4 || mode < 0)
    return Fail(kAccessDenied, "Invalid access mode " + std::to_string(mode));
  if (file.name_.empty()) return Fail(kFileNotFound, "No database file named");
  auto driver = std::make_unique<File::Driver>();
  if (DbStatus status = Database::Acquire(file.name_, false, &driver->db); !status.ok())
    return OpenFailure(status, file.name_);
  bool exists = false;
  std::string table_sql;
  if (DbStatus status = driver->db->TableSql(file.table_name_, &exists, &table_sql); !status.ok())
    return SqliteError(status, file.name_);
  if (!exists)
    return Fail(kFileNotFound, "File Not Found: table " + file.table_name_ + " in " + file.name_);
  if (Writes(mode) && driver->db->read_only())
    return Fail(kAccessDenied, "Access Denied: " + file.name_ + " can only be read");
  driver->columns = MakeColumns(file);
  driver->numbers_own_rows = !HasAutoincrement(table_sql);
  driver->count_key = LowerName(file.table_name_);
  driver->share_key = driver->db->canonical_path();
  if (DbStatus status = PrepareStatements(file, *driver); !status.ok()) {
    if ((status.code & 0xff) == SQLITE_ERROR)
      return Fail(kInvalidRecordDeclaration, "Invalid Record Declaration: table " +
                                                 file.table_name_ + " (" + status.text + ")");
    return SqliteError(status, file.name_);
  }
  if (!Register(file, driver->share_key, mode)) return ShareConflict(file);
  driver->registered = true;
  if (int code = LockShare(file, mode, &driver->share_lock)) {
    Unregister(file, driver->share_key);
    return code;
  }
  driver->cursor.stmt = driver->scan.get();
  driver->db->AddCursor(&driver->cursor);
  driver->db->AddCurrentRow(&driver->current);
  driver->current_registered = true;
  file.driver_ = std::move(driver);
  file.mode_ = mode;
  file.open_ = true;
  return Succeed();
}

int CLOSE(File& file) {
  if (file.driver_) {
    if (file.driver_->registered) Unregister(file, file.driver_->share_key);
    file.driver_.reset();
  }
  file.open_ = false;
  file.mode_ = 0;
  return Succeed();
}

int STATUS(const File& file) {
  if (!file.open_) return 0;
  return file.mode_ == 0 ? kStatusReadOnly : file.mode_;
}

std::int64_t RECORDS(File& file) {
  if (NeedOpen(file, file.driver_.get())) return 0;
  File::Driver& d = *file.driver_;
  // Counting reads the whole table; the count is kept on the connection while only its own
  // writes, which keep it up to date, change the table.
  std::int64_t count = 0;
  if (d.db->CachedCount(d.count_key, &count)) {
    Succeed();
    return count;
  }
  sqlite3_stmt* stmt = d.count.get();
  const int rc = sqlite3_step(stmt);
  count = rc == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : 0;
  DbStatus status = d.db->Status(rc);
  sqlite3_reset(stmt);
  if (!status.ok()) {
    SqliteError(status, file.name_);
    return 0;
  }
  d.db->SetCount(d.count_key, count);
  Succeed();
  return count;
}

namespace {

int NeedWritable(File& file, const File::Driver* driver) {
  if (int code = NeedOpen(file, driver)) return code;
  if (!Writes(STATUS(file)))  // kStatusReadOnly has access bits 0
    return Fail(kAccessDenied, "Access Denied: table " + file.table_name() + " is open read only");
  return 0;
}

// A write failed: the kept record counts may no longer hold (SQLite may even have undone
// the whole transaction).
int WriteFailed(File::Driver& d, const DbStatus& status, const std::string& name) {
  d.db->ForgetCounts();
  return SqliteError(status, name);
}

// Stores a new record of a table that numbers its own rows, inside a savepoint: the number
// is taken and the record inserted, or neither.
DbStatus InsertNumbered(const File& file, File::Driver& d) {
  Database& db = *d.db;
  DbStatus status = db.Exec("SAVEPOINT add_record");
  if (!status.ok()) return status;
  std::int64_t number = 0;
  status = NextOrderNumber(file, d, &number);
  if (status.ok()) {
    BindColumns(d.insert.get(), 1, d.columns, file, d.scratch);
    sqlite3_bind_int64(d.insert.get(), static_cast<int>(d.columns.size()) + 1, number);
    status = Run(d, d.insert);
  }
  if (!status.ok()) (void)db.Exec("ROLLBACK TO add_record");
  if (DbStatus released = db.Exec("RELEASE add_record"); status.ok()) status = released;
  return status;
}

}  // namespace

int ADD(File& file) {
  if (int code = NeedWritable(file, file.driver_.get())) return code;
  File::Driver& d = *file.driver_;
  const bool in_transaction = d.db->InTransaction();
  DbStatus status;
  if (d.numbers_own_rows) {
    status = InsertNumbered(file, d);
  } else {
    BindColumns(d.insert.get(), 1, d.columns, file, d.scratch);
    status = Run(d, d.insert);
  }
  if (!status.ok()) return WriteFailed(d, status, file.name_);
  d.current = {sqlite3_last_insert_rowid(d.db->handle()), in_transaction};
  d.db->AdjustCount(d.count_key, 1);
  return Succeed();
}

int PUT(File& file) {
  if (int code = NeedWritable(file, file.driver_.get())) return code;
  File::Driver& d = *file.driver_;
  // Order numbers are never given twice, so the number names the record that was read or
  // added, or none at all when it has been deleted meanwhile.
  if (d.current.row == 0) return Fail(kRecordNotAvailable);
  BindColumns(d.update.get(), 1, d.columns, file, d.scratch);
  sqlite3_bind_int64(d.update.get(), static_cast<int>(d.columns.size()) + 1, d.current.row);
  if (DbStatus status = Run(d, d.update); !status.ok()) return WriteFailed(d, status, file.name_);
  if (sqlite3_changes(d.db->handle()) == 0) {
    d.current = {};
    return Fail(kRecordNotAvailable);
  }
  return Succeed();
}

int GET(File& file, int key) {
  if (int code = NeedOpen(file, file.driver_.get())) return code;
  File::Driver& d = *file.driver_;
  if (key < 1 || key > file.KeyCount())
    return Fail(kInvalidRecordDeclaration,
                "No key " + std::to_string(key) + " in table " + file.table_name_);
  Statement& stmt = d.get[static_cast<std::size_t>(key - 1)];
  BindColumns(stmt.get(), 1, d.columns, file, d.scratch,
              &d.key_columns[static_cast<std::size_t>(key - 1)]);
  const int rc = sqlite3_step(stmt.get());
  if (rc == SQLITE_ROW) {
    d.current = {sqlite3_column_int64(stmt.get(), 0), false};
    LoadColumns(stmt.get(), 1, d.columns, file);
  }
  DbStatus status = d.db->Status(rc);
  sqlite3_reset(stmt.get());
  if (rc == SQLITE_DONE) return Fail(kRecordNotFound);
  if (!status.ok()) return SqliteError(status, file.name_);
  return Succeed();
}

int SET(File& file) {
  if (int code = NeedOpen(file, file.driver_.get())) return code;
  File::Driver& d = *file.driver_;
  d.last_read = std::numeric_limits<std::int64_t>::min();
  d.positioned = true;
  return Succeed();
}

int NEXT(File& file) {
  if (int code = NeedOpen(file, file.driver_.get(), /*park=*/false)) return code;
  File::Driver& d = *file.driver_;
  if (!d.positioned) return Fail(kRecordNotAvailable);
  sqlite3_stmt* stmt = d.scan.get();
  if (!d.cursor.live) {  // (re)start after the last record read
    d.db->ParkCursors();
    sqlite3_reset(stmt);
    sqlite3_bind_int64(stmt, 1, d.last_read);
    d.cursor.live = true;
  }
  int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) {
    d.last_read = sqlite3_column_int64(stmt, 0);
    d.current = {d.last_read, false};
    LoadColumns(stmt, 1, d.columns, file);
    return Succeed();
  }
  // At the end, or failed: release the read; the next NEXT looks again from here.
  DbStatus status = d.db->Status(rc);
  sqlite3_reset(stmt);
  d.cursor.live = false;
  if (rc == SQLITE_DONE) return Fail(kRecordNotAvailable);
  return SqliteError(status, file.name_);
}

int DELETE(File& file) {
  if (int code = NeedWritable(file, file.driver_.get())) return code;
  File::Driver& d = *file.driver_;
  if (d.current.row == 0) return Fail(kRecordNotAvailable);
  sqlite3_bind_int64(d.remove.get(), 1, d.current.row);
  if (DbStatus status = Run(d, d.remove); !status.ok()) return WriteFailed(d, status, file.name_);
  const bool deleted = sqlite3_changes(d.db->handle()) != 0;
  d.current = {};
  if (!deleted) return Fail(kRecordNotAvailable);
  d.db->AdjustCount(d.count_key, -1);
  return Succeed();
}

int EMPTY(File& file) {
  if (int code = NeedWritable(file, file.driver_.get())) return code;
  File::Driver& d = *file.driver_;
  if (DbStatus status = Run(d, d.empty); !status.ok()) return WriteFailed(d, status, file.name_);
  d.current = {};
  d.db->SetCount(d.count_key, 0);
  return Succeed();
}

int CLEAR(File& file) {
  CLEAR(file.record());
  for (auto& memo : file.memos_) memo.value.clear();
  for (auto& blob : file.blobs_) blob.value.clear();
  return Succeed();
}

std::string_view NAME(const File& file) {
  return file.name();
}

std::string_view WHO(const File& file, int n) {
  return WHO(file.record(), n);
}
Any WHAT(const File& file, int n, int k) {
  return WHAT(file.record(), n, k);
}
bool ISGROUP(const File& file, int n) {
  return ISGROUP(file.record(), n);
}
int HOWMANY(const File& file, int n) {
  return HOWMANY(file.record(), n);
}
Group GETGROUP(const File& file, int n) {
  return GETGROUP(file.record(), n);
}

}  // namespace rt
