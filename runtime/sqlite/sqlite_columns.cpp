// sqlite_columns.cpp - moving a record's fields, memos and blobs to and from SQLite
// columns, and SQLite's status as the table layer's error. This is the hot path of ADD, PUT,
// GET and NEXT: no allocation per record for plain fields (values are bound straight from the
// record bytes).

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/error.h"
#include "runtime/internal/field_codec.h"
#include "runtime/sqlite/sqlite_table.h"

namespace rt {
namespace {

// Pads `bytes` [from, size) with the field's cleared bytes.
void PadFrom(const File& file, const File::Column& column, std::byte* bytes, std::size_t from) {
  // Also keeps the unsigned subtraction below from wrapping when the value already fills the
  // field.
  if (from >= column.size) return;
  const std::byte* clear = file.layout().clear_image() + column.offset;
  std::memcpy(bytes + from, clear + from, column.size - from);
}

// Cuts text that is too long and overwrites the whole field, so nothing of the previous record
// stays behind a shorter value.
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
      // One byte is held back, so at least one zero always ends the text.
      std::size_t n = std::min<std::size_t>(length, column.size - 1);
      std::memcpy(bytes, text, n);
      std::memset(bytes + n, 0, column.size - n);
      break;
    }
    default: {  // kPString
      // The length byte can count no further than 255. A 300-byte field takes at most 255
      // characters, and the 44 bytes after them are zeroed.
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
  // 0.0 == -0.0 is true, so only the sign bit tells the two zeros apart.
  return std::isnan(value) || (value == 0 && std::signbit(value));
}

// The blob is bound straight from the record and is sizeof(T) long, 8 bytes for a double and 4 for
// a float. LoadNumber recognises it by that length.
template <typename T>
void BindNumber(sqlite3_stmt* stmt, int param, const std::byte* bytes) {
  const T value = LoadValue<T>(bytes);
  if (StoredAsBytes(value))
    sqlite3_bind_blob(stmt, param, bytes, sizeof(T), SQLITE_STATIC);
  else
    sqlite3_bind_double(stmt, param, static_cast<double>(value));
}

// A result column's value, read with sqlite3_value_* instead of one sqlite3_column_* call per
// property: each of those looks the column up again and checks the connection's memory
// state afterwards. SQLite calls the value unprotected, safe to read only while no other
// thread uses the connection; the table layer's connections are each used by one thread
// (opened with SQLITE_OPEN_NOMUTEX). The value and its text are valid until the next step.
sqlite3_value* ColumnValue(sqlite3_stmt* stmt, int i) {
  return sqlite3_column_value(stmt, i);
}

template <typename T>
void LoadNumber(sqlite3_stmt* stmt, int i, std::byte* bytes) {
  sqlite3_value* stored = ColumnValue(stmt, i);
  // Only a blob of exactly this type's size is taken as raw bytes. Anything else goes through
  // SQLite's own conversion to a number, where NULL gives 0.
  if (sqlite3_value_type(stored) == SQLITE_BLOB && sqlite3_value_bytes(stored) == sizeof(T)) {
    std::memcpy(bytes, sqlite3_value_blob(stored), sizeof(T));
    return;
  }
  const T value = static_cast<T>(sqlite3_value_double(stored));
  std::memcpy(bytes, &value, sizeof value);
}

// An empty value bound as a zero-length TEXT or BLOB rather than NULL.
constexpr char kEmpty[1] = {0};

}  // namespace

// The order column comes first, so when this list opens a SELECT, columns[0] is result column 1
// and LoadColumns has to start there.
std::string SqliteSelectList(const std::vector<File::Column>& columns,
                             const std::string& qualifier) {
  std::string prefix = qualifier.empty() ? "" : QuoteIdentifier(qualifier) + ".";
  std::string list = prefix + QuoteIdentifier(kOrderColumn);
  for (const File::Column& column : columns) list += "," + prefix + QuoteIdentifier(column.name);
  return list;
}

// The scratch must outlive the execution of the statement and not be resized before then, since
// decimal texts are bound in it without a copy. It only grows, so later records reuse it.
void BindColumns(sqlite3_stmt* stmt, int first, const std::vector<File::Column>& columns,
                 const File& file, DecimalScratch& scratch, const std::vector<int>* only) {
  // Sized for all columns even when `only` picks a few, because a decimal's slot follows its index
  // in `columns`.
  if (scratch.size() < columns.size() * kDecimalTextSize)
    scratch.resize(columns.size() * kDecimalTextSize);
  BindImage(stmt, first, columns, file, file.record().record(), scratch.data(), only);
}

// Binds fields from `record`, which need not be the file's current buffer; memos and blobs still
// come from `file`. SQLITE_STATIC means SQLite keeps the pointers, so record, decimals and memo
// values must stay unchanged until the statement has run or is bound again.
void BindImage(sqlite3_stmt* stmt, int first, const std::vector<File::Column>& columns,
               const File& file, const std::byte* record, char* decimals,
               const std::vector<int>* only) {
  static_assert(kDecimalTextSize >= codec::kNumberTextSize);
  // A null `only` means all columns, while an empty list binds nothing.
  const std::size_t count = only ? only->size() : columns.size();
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t index = only ? static_cast<std::size_t>((*only)[i]) : i;
    const File::Column& column = columns[index];
    // Parameters follow the position in the selection, not the column index. With first = 1 and
    // only = {0, 3}, column 3 goes to parameter 2 but uses decimal slot 3.
    const int param = first + static_cast<int>(i);
    const std::byte* bytes = record + column.offset;
    const char* text = reinterpret_cast<const char*>(bytes);
    switch (column.kind) {
      case ColumnKind::kString: {
        // Trailing blanks are not stored; StoreTextColumn puts them back on reading. An all-blank
        // field becomes empty text, not NULL.
        const std::size_t n = codec::WithoutTrailingBlanks(text, column.size);
        sqlite3_bind_text(stmt, param, n ? text : kEmpty, static_cast<int>(n), SQLITE_STATIC);
        break;
      }
      case ColumnKind::kCString: {
        // The search stops at the field's end, so a field without a zero byte is bound at its full
        // size.
        const void* zero = std::memchr(text, 0, column.size);
        std::size_t n =
            zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - text) : column.size;
        sqlite3_bind_text(stmt, param, n ? text : kEmpty, static_cast<int>(n), SQLITE_STATIC);
        break;
      }
      case ColumnKind::kPString: {
        // A length byte larger than the field is cut to what fits: in a 21-byte field, 200 becomes
        // 20.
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
        // Values above 2147483647 do not fit the int of sqlite3_bind_int, so this type needs the
        // 64-bit call.
        sqlite3_bind_int64(stmt, param, LoadValue<std::uint32_t>(bytes));
        break;
      case ColumnKind::kReal:
        BindNumber<double>(stmt, param, bytes);
        break;
      case ColumnKind::kSReal:
        BindNumber<float>(stmt, param, bytes);
        break;
      case ColumnKind::kDecimal: {
        // Each column has its own slot, because the text of an earlier decimal is still bound when
        // the next one is converted.
        char* buffer = decimals + index * kDecimalTextSize;
        std::string_view value = codec::LoadText(*column.field, bytes, column.size, buffer);
        sqlite3_bind_text(stmt, param, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
        break;
      }
      case ColumnKind::kBytes:
        sqlite3_bind_blob(stmt, param, bytes, static_cast<int>(column.size), SQLITE_STATIC);
        break;
      case ColumnKind::kMemo: {
        std::string_view value = file.Value(column.extra);
        // An empty view may have a null data pointer, which SQLite would bind as NULL.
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

// Result columns are read by position from `first`, so the SELECT must list them in the order of
// `columns`. The record buffer is overwritten in place, and memos and blobs go to the file.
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
        sqlite3_value* stored = ColumnValue(stmt, i);
        // The text is fetched before its length: the call may convert the value, and the byte
        // count then refers to the converted text.
        const char* text = reinterpret_cast<const char*>(sqlite3_value_text(stored));
        std::size_t n = static_cast<std::size_t>(sqlite3_value_bytes(stored));
        // NULL is stored as empty text, so the field becomes blank or zero-filled according to its
        // kind.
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
        // Read as 64 bits so that values above 2147483647 arrive whole. NULL reads as 0, as for
        // the other integer kinds.
        StoreInteger<std::uint32_t>(bytes, sqlite3_column_int64(stmt, i));
        break;
      case ColumnKind::kReal:
        LoadNumber<double>(stmt, i, bytes);
        break;
      case ColumnKind::kSReal:
        LoadNumber<float>(stmt, i, bytes);
        break;
      case ColumnKind::kDecimal: {
        // Tested before the text is fetched, since SQLite leaves the type undefined after a
        // conversion. NULL gives the field its cleared bytes.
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
        // SQLite returns a null pointer both for NULL and for a zero-length blob; either way the
        // whole field is padded with its cleared bytes.
        if (blob != nullptr)
          std::memcpy(bytes, blob, n);
        else
          n = 0;
        PadFrom(file, column, bytes, n);
        break;
      }
      case ColumnKind::kMemo:
      case ColumnKind::kBlob: {
        // Fetched before the byte count below, which must describe the value in the form asked for
        // here.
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

// Connections report extended result codes, whose low byte is the primary code.
// SQLITE_CONSTRAINT_UNIQUE is 2067, and 2067 & 0xff is 19, SQLITE_CONSTRAINT.
DriverFault SqliteFault(int code) {
  switch (code & 0xff) {
    case SQLITE_CONSTRAINT:
      // The full code is needed here, as the primary one does not tell which constraint failed.
      // Only unique and primary key violations count as duplicates; a NOT NULL failure, for
      // example, is kOther.
      return code == SQLITE_CONSTRAINT_UNIQUE || code == SQLITE_CONSTRAINT_PRIMARYKEY
                 ? DriverFault::kDuplicate
                 : DriverFault::kOther;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return DriverFault::kLocked;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return DriverFault::kNoPermission;
    case SQLITE_NOMEM:
      return DriverFault::kOutOfMemory;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return DriverFault::kDamaged;
    case SQLITE_INTERRUPT:
      return DriverFault::kTimeout;
    default:
      return DriverFault::kOther;
  }
}

// Works from the code and message saved in `status`, so later calls on the connection cannot
// change what is reported.
int SqliteError(const SqliteStatus& status, const std::string& name) {
  return DriverError(SqliteFault(status.code), status.text, name);
}

}  // namespace rt
