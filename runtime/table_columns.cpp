// table_columns.cpp - a record's stored columns, and moving its fields, memos and blobs
// to and from SQLite columns. This is the hot path of ADD, PUT, GET and NEXT: no allocation
// per record for plain fields (values are bound straight from the record bytes).

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

#include "platform/error.h"
#include "runtime/internal/field_codec.h"
#include "runtime/sqlite/sqlite_table.h"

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

// Pads `bytes` [from, size) with the field's cleared bytes.
void PadFrom(const File& file, const File::Column& column, std::byte* bytes, std::size_t from) {
  if (from >= column.size) return;
  const std::byte* clear = file.layout().clear_image() + column.offset;
  std::memcpy(bytes + from, clear + from, column.size - from);
}

void StoreTextColumn(const File::Column& column, std::byte* bytes, const char* text,
                     std::size_t length) {
  switch (column.kind) {
    case ColumnKind::kString: {
      std::size_t n = std::min<std::size_t>(length, column.size);
      std::memcpy(bytes, text, n);
      std::memset(bytes + n, ' ', column.size - n);
      break;
    }
    case ColumnKind::kCString: {
      std::size_t n = std::min<std::size_t>(length, column.size - 1);
      std::memcpy(bytes, text, n);
      std::memset(bytes + n, 0, column.size - n);
      break;
    }
    default: {  // kPString
      std::size_t room = std::min<std::size_t>(column.size - 1, 255);
      std::size_t n = std::min(length, room);
      bytes[0] = static_cast<std::byte>(n);
      std::memcpy(bytes + 1, text, n);
      std::memset(bytes + 1 + n, 0, column.size - 1 - n);
      break;
    }
  }
}

// SQLite keeps neither a NaN (it becomes NULL) nor the sign of a zero (a REAL column stores
// -0.0 as the integer 0). Such a REAL or SREAL value is stored as a BLOB of its bytes instead;
// every other number as a REAL.
template <typename T>
bool StoredAsBytes(T value) {
  return std::isnan(value) || (value == 0 && std::signbit(value));
}

template <typename T>
void BindNumber(sqlite3_stmt* stmt, int param, const std::byte* bytes) {
  const T value = LoadValue<T>(bytes);
  if (StoredAsBytes(value))
    sqlite3_bind_blob(stmt, param, bytes, sizeof(T), SQLITE_STATIC);
  else
    sqlite3_bind_double(stmt, param, static_cast<double>(value));
}

template <typename T>
void LoadNumber(sqlite3_stmt* stmt, int i, std::byte* bytes) {
  if (sqlite3_column_type(stmt, i) == SQLITE_BLOB && sqlite3_column_bytes(stmt, i) == sizeof(T)) {
    std::memcpy(bytes, sqlite3_column_blob(stmt, i), sizeof(T));
    return;
  }
  const T value = static_cast<T>(sqlite3_column_double(stmt, i));
  std::memcpy(bytes, &value, sizeof value);
}

// An empty value bound as a zero-length TEXT or BLOB rather than NULL.
constexpr char kEmpty[1] = {0};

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

std::string SqliteSelectList(const std::vector<File::Column>& columns,
                             const std::string& qualifier) {
  std::string prefix = qualifier.empty() ? "" : QuoteIdentifier(qualifier) + ".";
  std::string list = prefix + QuoteIdentifier(kOrderColumn);
  for (const File::Column& column : columns) list += "," + prefix + QuoteIdentifier(column.name);
  return list;
}

void BindColumns(sqlite3_stmt* stmt, int first, const std::vector<File::Column>& columns,
                 const File& file, DecimalScratch& scratch, const std::vector<int>* only) {
  static_assert(kDecimalTextSize >= codec::kNumberTextSize);
  const std::byte* record = file.record().record();
  const std::size_t count = only ? only->size() : columns.size();
  if (scratch.size() < columns.size() * kDecimalTextSize)
    scratch.resize(columns.size() * kDecimalTextSize);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t index = only ? static_cast<std::size_t>((*only)[i]) : i;
    const File::Column& column = columns[index];
    const int param = first + static_cast<int>(i);
    const std::byte* bytes = record + column.offset;
    const char* text = reinterpret_cast<const char*>(bytes);
    switch (column.kind) {
      case ColumnKind::kString: {
        std::size_t n = column.size;
        while (n > 0 && text[n - 1] == ' ') --n;
        sqlite3_bind_text(stmt, param, n ? text : kEmpty, static_cast<int>(n), SQLITE_STATIC);
        break;
      }
      case ColumnKind::kCString: {
        const void* zero = std::memchr(text, 0, column.size);
        std::size_t n =
            zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - text) : column.size;
        sqlite3_bind_text(stmt, param, n ? text : kEmpty, static_cast<int>(n), SQLITE_STATIC);
        break;
      }
      case ColumnKind::kPString: {
        std::size_t n = std::min<std::size_t>(static_cast<std::uint8_t>(bytes[0]), column.size - 1);
        sqlite3_bind_text(stmt, param, text + 1, static_cast<int>(n), SQLITE_STATIC);
        break;
      }
      case ColumnKind::kByte:
        sqlite3_bind_int(stmt, param, LoadValue<std::uint8_t>(bytes));
        break;
      case ColumnKind::kShort:
        sqlite3_bind_int(stmt, param, LoadValue<std::int16_t>(bytes));
        break;
      case ColumnKind::kUShort:
        sqlite3_bind_int(stmt, param, LoadValue<std::uint16_t>(bytes));
        break;
      case ColumnKind::kLong:
        sqlite3_bind_int(stmt, param, LoadValue<std::int32_t>(bytes));
        break;
      case ColumnKind::kULong:
        sqlite3_bind_int64(stmt, param, LoadValue<std::uint32_t>(bytes));
        break;
      case ColumnKind::kReal:
        BindNumber<double>(stmt, param, bytes);
        break;
      case ColumnKind::kSReal:
        BindNumber<float>(stmt, param, bytes);
        break;
      case ColumnKind::kDecimal: {
        char* buffer = scratch.data() + index * kDecimalTextSize;
        std::string_view value = codec::LoadText(*column.field, bytes, column.size, buffer);
        sqlite3_bind_text(stmt, param, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
        break;
      }
      case ColumnKind::kBytes:
        sqlite3_bind_blob(stmt, param, bytes, static_cast<int>(column.size), SQLITE_STATIC);
        break;
      case ColumnKind::kMemo: {
        std::string_view value = file.Value(column.extra);
        sqlite3_bind_text(stmt, param, value.empty() ? kEmpty : value.data(),
                          static_cast<int>(value.size()), SQLITE_STATIC);
        break;
      }
      case ColumnKind::kBlob: {
        std::string_view value = file.Value(column.extra);
        sqlite3_bind_blob64(stmt, param, value.empty() ? kEmpty : value.data(), value.size(),
                            SQLITE_STATIC);
        break;
      }
    }
  }
}

void LoadColumns(sqlite3_stmt* stmt, int first, const std::vector<File::Column>& columns,
                 File& file) {
  std::byte* record = file.record().record();
  int index = first;
  for (const File::Column& column : columns) {
    const int i = index++;
    std::byte* bytes = record + column.offset;
    switch (column.kind) {
      case ColumnKind::kString:
      case ColumnKind::kCString:
      case ColumnKind::kPString: {
        const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        std::size_t n = static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
        StoreTextColumn(column, bytes, text ? text : kEmpty, text ? n : 0);
        break;
      }
      case ColumnKind::kByte:
        StoreInteger<std::uint8_t>(bytes, sqlite3_column_int64(stmt, i));
        break;
      case ColumnKind::kShort:
        StoreInteger<std::int16_t>(bytes, sqlite3_column_int64(stmt, i));
        break;
      case ColumnKind::kUShort:
        StoreInteger<std::uint16_t>(bytes, sqlite3_column_int64(stmt, i));
        break;
      case ColumnKind::kLong:
        StoreInteger<std::int32_t>(bytes, sqlite3_column_int64(stmt, i));
        break;
      case ColumnKind::kULong:
        StoreInteger<std::uint32_t>(bytes, sqlite3_column_int64(stmt, i));
        break;
      case ColumnKind::kReal:
        LoadNumber<double>(stmt, i, bytes);
        break;
      case ColumnKind::kSReal:
        LoadNumber<float>(stmt, i, bytes);
        break;
      case ColumnKind::kDecimal: {
        if (sqlite3_column_type(stmt, i) == SQLITE_NULL) {
          PadFrom(file, column, bytes, 0);
          break;
        }
        const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        std::size_t n = static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
        codec::StoreText(*column.field, bytes, column.size,
                         std::string_view(text ? text : kEmpty, text ? n : 0));
        break;
      }
      case ColumnKind::kBytes: {
        const void* blob = sqlite3_column_blob(stmt, i);
        std::size_t n = std::min<std::size_t>(
            static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)), column.size);
        if (blob != nullptr)
          std::memcpy(bytes, blob, n);
        else
          n = 0;
        PadFrom(file, column, bytes, n);
        break;
      }
      case ColumnKind::kMemo:
      case ColumnKind::kBlob: {
        const void* value = column.kind == ColumnKind::kMemo
                                ? static_cast<const void*>(sqlite3_column_text(stmt, i))
                                : sqlite3_column_blob(stmt, i);
        std::size_t n = static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
        file.SetValue(column.extra, value ? std::string_view(static_cast<const char*>(value), n)
                                          : std::string_view());
        break;
      }
    }
  }
}

int SqliteError(const DbStatus& status, const std::string& name) {
  int code = kFileSystemError;
  std::string text;
  switch (status.code & 0xff) {
    case SQLITE_CONSTRAINT:
      code =
          (status.code == SQLITE_CONSTRAINT_UNIQUE || status.code == SQLITE_CONSTRAINT_PRIMARYKEY)
              ? kDuplicateKey
              : kFileSystemError;
      break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      code = kFileLocked;
      break;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      code = kAccessDenied;
      break;
    case SQLITE_NOMEM:
      code = kNoMemory;
      break;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      text = "Damaged database file (" + status.text + "): " + name;
      break;
    default:
      break;
  }
  if (code == kFileSystemError && text.empty())
    text = "Database error (" + status.text + "): " + name;
  if (text.empty())
    SetError(code);
  else
    SetError(code, text);
  return code;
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

}  // namespace rt
