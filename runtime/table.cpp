// table.cpp - the FILE services: declaration, properties, the opens of this process, and
// the services, which the table's driver (table_driver.h) carries out.

#include "runtime/table.h"

#include <cctype>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <utility>

#include "platform/error.h"
#include "platform/os.h"
#include "runtime/internal/table_driver.h"
#include "runtime/record_services.h"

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

bool Conflicts(int a, int b) {
  return (ModeDeniesRead(a) && ModeReads(b)) || (ModeDeniesWrite(a) && ModeWrites(b)) ||
         (ModeDeniesRead(b) && ModeReads(a)) || (ModeDeniesWrite(b) && ModeWrites(a));
}

// Opens are known by the database file's canonical name and the table's name in lower case
// (SQL names are case-blind), so that every spelling of either meets the others.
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

}  // namespace

int ShareConflict(const File& file) {
  return Fail(kAccessDenied, "Access Denied: table " + file.table_name() +
                                 " is open elsewhere in a conflicting mode");
}

namespace {

// Whether the table is open (else sets 37).
int NeedOpen(const File& file) {
  if (!file.is_open() || file.driver() == nullptr)
    return Fail(kFileNotOpen, "File Not Open: " + file.table_name());
  return 0;
}

int NeedWritable(const File& file) {
  if (int code = NeedOpen(file)) return code;
  if (!ModeWrites(STATUS(file)))  // kStatusReadOnly has access bits 0
    return Fail(kAccessDenied, "Access Denied: table " + file.table_name() + " is open read only");
  return 0;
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
  return FindTableDriver(file.name_).create_table(file);
}

int OPEN(File& file, int mode) {
  if (file.open_) return Fail(kAlreadyOpen);
  if (!file.declaration_error_.empty())
    return Fail(kInvalidRecordDeclaration, file.declaration_error_);
  if ((mode & 0xF) > 2 || (mode >> 4) > 4 || mode < 0)
    return Fail(kAccessDenied, "Invalid access mode " + std::to_string(mode));
  if (file.name_.empty()) return Fail(kFileNotFound, "No database file named");
  std::unique_ptr<File::Driver> driver;
  if (int code = FindTableDriver(file.name_).open_table(file, mode, &driver)) return code;
  if (!Register(file, driver->share_key, mode)) return ShareConflict(file);
  driver->registered = true;
  if (int code = driver->LockShare(mode)) {
    Unregister(file, driver->share_key);
    driver->registered = false;
    return code;
  }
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
  if (NeedOpen(file)) return 0;
  std::int64_t count = 0;
  if (file.driver_->Records(&count) != 0) return 0;
  return count;
}

int ADD(File& file) {
  if (int code = NeedWritable(file)) return code;
  return file.driver_->Add();
}

int AddRecords(File& file, const std::byte* images, std::size_t count, std::size_t* added) {
  std::size_t stored = 0;
  int code = NeedWritable(file);
  if (code == 0) code = count == 0 ? Succeed() : file.driver()->AddRecords(images, count, &stored);
  if (added != nullptr) *added = stored;
  return code;
}

int File::Driver::AddRecords(const std::byte* images, std::size_t count, std::size_t* added) {
  const Group& record = file.record();
  const std::vector<std::byte> kept(record.record(), record.record() + record.size());
  int code = 0;
  for (*added = 0; *added < count; ++*added) {
    std::memcpy(record.record(), images + *added * record.size(), record.size());
    if ((code = Add()) != 0) break;
  }
  std::memcpy(record.record(), kept.data(), kept.size());
  return code;
}

int SendAdds(File& file) {
  if (int code = NeedOpen(file)) return code;
  return file.driver()->SendAdds();
}

bool ScanSeesOneState(const File& file) {
  return file.is_open() && file.driver()->ScanSeesOneState();
}

bool DeferAddChecks(File& file, AddChecks checks) {
  if (!file.is_open()) return checks == AddChecks::kEach;
  return file.driver()->DeferAddChecks(checks);
}

std::int64_t FailedAdd(const File& file) {
  return file.is_open() ? file.driver()->FailedAdd() : 0;
}

int PUT(File& file) {
  if (int code = NeedWritable(file)) return code;
  return file.driver_->Put();
}

int GET(File& file, int key) {
  if (int code = NeedOpen(file)) return code;
  if (key < 1 || key > file.KeyCount())
    return Fail(kInvalidRecordDeclaration,
                "No key " + std::to_string(key) + " in table " + file.table_name_);
  return file.driver_->Get(key);
}

int SET(File& file) {
  if (int code = NeedOpen(file)) return code;
  return file.driver_->Set();
}

int NEXT(File& file) {
  if (int code = NeedOpen(file)) return code;
  return file.driver_->Next();
}

int DELETE(File& file) {
  if (int code = NeedWritable(file)) return code;
  return file.driver_->Delete();
}

int EMPTY(File& file) {
  if (int code = NeedWritable(file)) return code;
  return file.driver_->Empty();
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

std::string DisplayName(const File& file) {
  return ShownDatabaseName(file.name());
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
