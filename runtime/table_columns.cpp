// table_columns.cpp - what both table drivers share: a record's stored columns (the column
// plan), quoted identifiers, the CREATE INDEX statements of a file's keys, and the one
// vocabulary of their errors.

#include <cctype>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "runtime/database_name.h"
#include "runtime/internal/table_driver.h"

namespace rt {
namespace {

ColumnKind KindOf(const FieldInfo& field) {
  if (field.dims > 1) return ColumnKind::kBytes;
  switch (field.type) {
    case FieldType::String:
      return ColumnKind::kString;
    case FieldType::CString:
      return ColumnKind::kCString;
    case FieldType::PString:
      return ColumnKind::kPString;
    case FieldType::Byte:
      return ColumnKind::kByte;
    case FieldType::Short:
      return ColumnKind::kShort;
    case FieldType::UShort:
      return ColumnKind::kUShort;
    case FieldType::Long:
      return ColumnKind::kLong;
    case FieldType::ULong:
      return ColumnKind::kULong;
    case FieldType::Real:
      return ColumnKind::kReal;
    case FieldType::SReal:
      return ColumnKind::kSReal;
    case FieldType::Decimal:
      return ColumnKind::kDecimal;
    case FieldType::Group:
      break;
  }
  return ColumnKind::kBytes;
}

// Whether field n has bytes of its own: not a group (its members have) and not declared
// OVER another field, itself or through an enclosing group.
bool HasOwnColumn(const Layout& layout, int n) {
  const FieldInfo& field = layout.field(n);
  if (field.is_group()) return false;
  for (int f = n; f != 0; f = layout.field(f).parent) {
    if (layout.field(f).over != 0) return false;
  }
  return true;
}

// A column name from a field label: the part after the prefix, with any character other
// than a letter, digit or '_' turned into '_'.
std::string ColumnName(const FieldInfo& field) {
  std::string_view label = field.label;
  if (auto colon = label.rfind(':'); colon != std::string_view::npos)
    label.remove_prefix(colon + 1);
  std::string name(label);
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') c = '_';
  }
  if (name.empty()) name.push_back('F');
  return name;
}

std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

}  // namespace

std::vector<File::Column> MakeColumns(const File& file) {
  const Layout& layout = file.layout();
  std::vector<File::Column> columns;
  std::map<std::string, int> taken;  // upper-case names in use
  taken[kOrderColumn] = 1;
  for (int n = 1; n <= layout.field_count(); ++n) {
    if (!HasOwnColumn(layout, n)) continue;
    const FieldInfo& field = layout.field(n);
    File::Column column;
    column.name = ColumnName(field);
    if (taken.count(Upper(column.name)) != 0) {
      // A name met before gets '_' and the field number; should another field have that
      // name already (a label "X_3" and a second "X" as field 3), a further '_' and a
      // counter, until the name is free.
      column.name.push_back('_');
      column.name.append(std::to_string(n));
      const std::string base = column.name;
      for (int extra = 2; taken.count(Upper(column.name)) != 0; ++extra)
        column.name = base + "_" + std::to_string(extra);
    }
    taken[Upper(column.name)] = 1;
    column.kind = KindOf(field);
    column.field = &field;
    column.offset = field.offset;
    column.size = field.total_size();
    columns.push_back(std::move(column));
  }
  for (int k = 1; k <= file.MemoCount() + file.BlobCount(); ++k) {
    File::Column column;
    column.name = std::string(file.FieldLabel(-k));
    column.kind = k <= file.MemoCount() ? ColumnKind::kMemo : ColumnKind::kBlob;
    column.extra = -k;
    columns.push_back(std::move(column));
  }
  return columns;
}

int ColumnOfField(const std::vector<File::Column>& columns, const File& file, int n) {
  if (n < 1 || n > file.FieldCount()) return -1;
  const FieldInfo* field = &file.layout().field(n);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].field == field) return static_cast<int>(i);
  }
  return -1;
}
std::string QuoteIdentifier(std::string_view name) {
  std::string quoted;
  quoted.reserve(name.size() + 2);
  quoted.push_back('"');
  for (char c : name) {
    quoted.push_back(c);
    if (c == '"') quoted.push_back('"');
  }
  quoted.push_back('"');
  return quoted;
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

int DriverError(DriverFault fault, std::string_view native_text, std::string_view database) {
  struct Meaning {
    int code;
    const char* what;
  };
  static constexpr Meaning kMeanings[] = {
      {kDuplicateKey, "Creates Duplicate Key"}, {kFileLocked, "File Is Already Locked"},
      {kAccessDenied, "Access Denied"},         {kNoMemory, "Insufficient Memory"},
      {kDriverError, "Damaged database"},       {kDriverError, "Connection failed"},
      {kFileLocked, "Timed out"},               {kDriverError, "Database error"},
  };
  const Meaning& meaning = kMeanings[static_cast<std::size_t>(fault)];
  std::string text = meaning.what;
  if (!native_text.empty()) text.append(" (").append(native_text).append(")");
  text.append(": ").append(ShownDatabaseName(database));
  return Fail(meaning.code, std::move(text));
}

}  // namespace rt
