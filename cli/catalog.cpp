// catalog.cpp - the stored layouts, through the record layer's tables.
#include "cli/catalog.h"

#include "cli/failure.h"
#include "platform/error.h"
#include "runtime/database_name.h"
#include "runtime/layout.h"
#include "runtime/record_services.h"
#include "runtime/table.h"

namespace cli {

namespace {

constexpr std::uint32_t kLayoutTextSize = 1u << 24;

// Only describes the table and opens nothing. The key added first is the key 1 that the GET calls
// use, and the memo is reached as field -1.
std::unique_ptr<rt::File> MakeCatalogFile(const std::string& db) {
  auto layout = rt::LayoutBuilder().String("TABLE_NAME", 64).Build();
  auto file = std::make_unique<rt::File>(layout, kCatalogTable, db);
  (void)file->AddKey("BY_TABLE", {1}, rt::kKeyPrimary | rt::kKeyUnique);
  (void)file->AddMemo("LAYOUT", kLayoutTextSize);
  return file;
}

// Call this straight after the failed operation: the message takes its reason from rt::ERROR(),
// which a later record call could replace.
[[noreturn]] void DatabaseFailure(const std::string& db, const std::string& what) {
  throw Failure(kExitFileError,
                rt::ShownDatabaseName(db) + ": " + what + " (" + std::string(rt::ERROR()) + ")");
}

}  // namespace

Catalog::Catalog(const std::string& db) : db_(db), file_(MakeCatalogFile(db)) {}

// Defined here because the header only declares rt::File, and unique_ptr needs the complete type
// to delete it.
Catalog::~Catalog() = default;

bool Catalog::OpenToRead() {
  if (rt::OPEN(*file_, rt::kOpenReadOnly) == 0) return true;
  // A missing file is an ordinary answer for a reader, so only other errors throw.
  if (rt::ERRORCODE() == rt::kFileNotFound) return false;
  DatabaseFailure(db_, "cannot read the stored layouts");
}

void Catalog::OpenToWrite() {
  // CREATE runs on every call, so it must also return 0 for a catalog that already exists.
  if (rt::CREATE(*file_) != 0) DatabaseFailure(db_, "cannot create the stored layouts");
  if (rt::OPEN(*file_, rt::kOpenShared) != 0) DatabaseFailure(db_, "cannot open the stored layouts");
}

std::optional<std::string> Catalog::Find(const std::string& table) {
  rt::CLEAR(*file_);
  rt::WHAT(file_->record(), 1).Assign(table);
  if (rt::GET(*file_, 1) != 0) {
    if (rt::ERRORCODE() == rt::kRecordNotFound) return std::nullopt;
    DatabaseFailure(db_, "cannot read the stored layouts");
  }
  // Returned as a copy, so it stays valid when the next call clears the record.
  return std::string(file_->Value(-1));
}

void Catalog::Store(const std::string& table, const std::string& layout_text) {
  rt::CLEAR(*file_);
  rt::WHAT(file_->record(), 1).Assign(table);
  // The GET chooses between PUT and ADD, and it comes before SetValue so that the new text is set
  // on the fetched record.
  const bool exists = rt::GET(*file_, 1) == 0;
  file_->SetValue(-1, layout_text);
  if ((exists ? rt::PUT(*file_) : rt::ADD(*file_)) != 0) {
    DatabaseFailure(db_, "cannot store the layout of table " + table);
  }
}

void Catalog::Remove(const std::string& table) {
  rt::CLEAR(*file_);
  rt::WHAT(file_->record(), 1).Assign(table);
  // The GET makes the record current for the DELETE below; a table with no stored layout is left
  // without error.
  if (rt::GET(*file_, 1) != 0) {
    if (rt::ERRORCODE() == rt::kRecordNotFound) return;
    DatabaseFailure(db_, "cannot read the stored layouts");
  }
  if (rt::DELETE(*file_) != 0) DatabaseFailure(db_, "cannot remove the layout of table " + table);
}

}  // namespace cli
