// Record layouts: the fields of a fixed-layout record, their types, offsets and sizes.
//
// A layout is built once in code with LayoutBuilder and then shared, immutable, by every
// record, queue and table that uses it (std::shared_ptr<const Layout>).
//
//   auto layout = rt::LayoutBuilder()
//                     .Prefix("RES")
//                     .String("Name", 30).Name("name")
//                     .Long("Count")
//                     .Group("Place")
//                       .Real("Lat").Real("Lon")
//                     .End()
//                     .Short("Readings").Dim(24)
//                     .Build();
//
// Fields are numbered from 1 in declaration order. A nested group is a field of its own,
// followed by its members; an array (DIM) is one field whose elements are addressed by
// number. Bytes are laid out one after another with no padding, in declaration order; a
// field declared OVER another takes no bytes of its own but shares the bytes of that field.
//
// Storage of each type (all numbers in the machine's byte order, little endian here):
//   STRING(n)     n bytes, text padded with blanks.
//   CSTRING(n)    n bytes, text of at most n-1 bytes followed by a zero byte, rest zeros.
//   PSTRING(n)    n bytes (2..256): a length byte, then at most n-1 text bytes, rest zeros.
//   BYTE          1 byte unsigned.    SHORT / USHORT  2 bytes.    LONG / ULONG  4 bytes.
//   REAL          8 bytes (double).   SREAL           4 bytes (float).
//   DECIMAL(p,s)  packed decimal of p/2+1 bytes, 1 <= p <= 31, 0 <= s <= p: the first
//                 nibble is the sign (0 positive, 0xD negative), then the digits, most
//                 significant first, as many as fit (2*bytes-1); the value is the digit
//                 string times 10^-s. Zero is always stored positive.
//   GROUP         its members' bytes; its size is the sum of theirs.
//
// Labels are identifiers and are kept in upper case ("RES:NAME"); external names are kept
// exactly as given.
#ifndef STRATUS_RUNTIME_LAYOUT_H_
#define STRATUS_RUNTIME_LAYOUT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace rt {

enum class FieldType : std::uint8_t {
  String, CString, PString, Byte, Short, UShort, Long, ULong, Real, SReal, Decimal, Group
};

// The type's name as the run time spells it: "STRING", "CSTRING", "PSTRING", "BYTE",
// "SHORT", "USHORT", "LONG", "ULONG", "REAL", "SREAL", "DECIMAL", "GROUP".
std::string_view TypeName(FieldType type);

// Whether the type holds text (STRING, CSTRING, PSTRING).
constexpr bool IsStringType(FieldType type) {
  return type == FieldType::String || type == FieldType::CString || type == FieldType::PString;
}

// One field of a layout. Offsets are from the start of the record.
struct FieldInfo {
  std::string label;          // upper case, with the prefix: "RES:NAME"
  std::string external_name;  // as declared; empty when none
  FieldType type = FieldType::String;
  std::uint32_t offset = 0;   // first byte of the field (of element 1 for an array)
  std::uint32_t size = 0;     // bytes of ONE element (a group: its members' bytes)
  std::uint32_t dims = 1;     // element count; 1 for a plain field
  std::uint8_t precision = 0; // DECIMAL only: digits in all
  std::uint8_t scale = 0;     // DECIMAL only: digits after the point
  int over = 0;               // number of the field whose bytes it shares; 0 for none
  int members = 0;            // a group: fields inside it, nested ones included; else 0
  int parent = 0;             // number of the enclosing group; 0 at the top level

  // Bytes of the whole field: size * dims.
  std::uint32_t total_size() const { return size * dims; }
  // The external name where declared, else the label.
  const std::string& name() const { return external_name.empty() ? label : external_name; }
  bool is_group() const { return type == FieldType::Group; }
};

// An immutable record layout. Build one with LayoutBuilder.
class Layout {
 public:
  int field_count() const { return static_cast<int>(fields_.size()); }
  // Field n, 1 <= n <= field_count().
  const FieldInfo& field(int n) const { return fields_[static_cast<std::size_t>(n - 1)]; }
  std::uint32_t record_size() const { return record_size_; }

  // Number of the first field whose label, label without its prefix, or external name
  // equals `name` ignoring letter case; 0 when none.
  int FindField(std::string_view name) const;

  // The record cleared: STRING fields blank, CSTRING/PSTRING empty, numbers zero. A record
  // is cleared by copying this image (or the slice of it for a nested group).
  const std::byte* clear_image() const { return clear_image_.data(); }

 private:
  friend class LayoutBuilder;
  Layout() = default;

  std::vector<FieldInfo> fields_;
  std::uint32_t record_size_ = 0;
  std::vector<std::byte> clear_image_;
};

// Builds a layout field by field. Modifiers (Dim, Over, Name) apply to the field declared
// last and must come before the next field is declared; Group() opens a group whose members
// follow until the matching End(). A mistake (STRING(0), PSTRING over 256, DECIMAL with
// p > 31 or s > p, DIM(0), DIM on a group, OVER an unknown field or one too small, a
// modifier with no field, End() without Group(), Group() without End(), an empty label) is
// remembered: Build() then returns nullptr, sets error 47 (Invalid Record Declaration)
// and error() tells what was wrong. Not thread-safe; use one builder per thread.
class LayoutBuilder {
 public:
  LayoutBuilder();
  ~LayoutBuilder();
  LayoutBuilder(const LayoutBuilder&) = delete;
  LayoutBuilder& operator=(const LayoutBuilder&) = delete;

  // Prefix for the labels declared after it that carry none ("RES" makes "Name" into
  // "RES:NAME"). A label that already contains ':' is taken as it stands.
  LayoutBuilder& Prefix(std::string_view prefix);

  LayoutBuilder& String(std::string_view label, std::uint32_t size);
  LayoutBuilder& CString(std::string_view label, std::uint32_t size);
  LayoutBuilder& PString(std::string_view label, std::uint32_t size);
  LayoutBuilder& Byte(std::string_view label);
  LayoutBuilder& Short(std::string_view label);
  LayoutBuilder& UShort(std::string_view label);
  LayoutBuilder& Long(std::string_view label);
  LayoutBuilder& ULong(std::string_view label);
  LayoutBuilder& Real(std::string_view label);
  LayoutBuilder& SReal(std::string_view label);
  LayoutBuilder& Decimal(std::string_view label, int precision, int scale);
  LayoutBuilder& Group(std::string_view label);
  LayoutBuilder& End();

  // The last field becomes an array of n elements.
  LayoutBuilder& Dim(std::uint32_t n);
  // The last field shares the bytes of the earlier field `label` (its whole size must fit).
  LayoutBuilder& Over(std::string_view label);
  // The last field's external name.
  LayoutBuilder& Name(std::string_view external_name);

  // The finished layout, or nullptr after a mistake (see above).
  std::shared_ptr<const Layout> Build();

  // What was wrong; empty when nothing.
  const std::string& error() const { return error_; }

 private:
  struct OpenGroup;
  LayoutBuilder& Add(std::string_view label, FieldType type, std::uint32_t size);
  void FinishPending();
  void Fail(std::string message);
  std::string MakeLabel(std::string_view label) const;

  std::unique_ptr<Layout> layout_;
  std::string prefix_;
  std::string error_;
  std::vector<OpenGroup> open_groups_;
  std::uint32_t cursor_ = 0;   // next free byte
  int pending_ = 0;            // field declared last and not yet placed; 0 none
  bool pending_opens_group_ = false;
};

}  // namespace rt

#endif  // STRATUS_RUNTIME_LAYOUT_H_
