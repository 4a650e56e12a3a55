// layout_text.h - the layout of the records stratus-xml moves: which elements and attributes
// become which fields, in a small text format that `stratus-xml layout` prints and
// `--layout FILE` reads.
//
// The text format, one statement a line; blank lines and text after '#' are ignored:
//
//   file items                  the element that encloses the records (optional)
//   record item                 the record element
//   field id LONG attribute     a field: name, type, options
//   field name STRING(20)
//   field price DECIMAL(7,2)
//   field tag STRING(8) DIM(3)  a repeated element: up to 3 values
//   group place                 a nested element whose children are fields
//     field lat DECIMAL(7,5)
//   end
//   field notes MEMO(65536)     a long text kept beside the record (top level only)
//   key id                      the primary key: top-level fields, comma separated
//   namespace xmlns:dc http://purl.org/dc/elements/1.1/
//                               a namespace declaration written on the file element
//
// Names are the element (or attribute) names exactly as the document spells them. Types:
// LONG (32-bit integer), REAL (double), DECIMAL(p,s) (exact, 1 <= p <= 31, s <= p),
// STRING(n) (n bytes, blank padded) and MEMO(n) (up to n bytes, stored apart from the
// record). Options: DIM(n) makes a field repeat up to n times; `attribute` (top-level
// fields) writes the value as an attribute of the record element on export.
#ifndef STRATUS_CLI_LAYOUT_TEXT_H_
#define STRATUS_CLI_LAYOUT_TEXT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/layout.h"

namespace rt {
class File;
}

namespace cli {

enum class Kind { Long, Real, Decimal, String, Memo, Group };

struct FieldDescription {
  std::string name;          // element or attribute name
  Kind kind = Kind::String;
  std::uint32_t size = 1;    // STRING width, MEMO maximum
  int precision = 0;         // DECIMAL
  int scale = 0;             // DECIMAL
  std::uint32_t dims = 1;    // DIM(n); 1 for a single value
  bool attribute = false;    // written as an attribute of the record element
  std::vector<FieldDescription> members;  // a group's fields
};

struct LayoutDescription {
  std::string file_element;    // may be empty: records anywhere
  std::string record_element;
  std::vector<FieldDescription> fields;
  std::vector<std::string> key;  // primary key field names; empty: none
  // Namespace declarations (attribute name "xmlns" or "xmlns:p", and the URI) that the
  // document's element names need.
  std::vector<std::pair<std::string, std::string>> namespaces;
};

// The layout as text in the format above (ends with a line end).
std::string FormatLayout(const LayoutDescription& layout);

// Reads the text format. A mistake throws Failure(kExitBadInput) naming `source` and the
// line: "<source>:<line>: <what>".
LayoutDescription ParseLayout(std::string_view text, std::string_view source);

// Checks what the text format cannot say by itself (a key naming no top-level field, a
// memo inside a group, a repeated group, names met twice); throws like ParseLayout.
void CheckLayout(const LayoutDescription& layout, std::string_view source);

// The record layer's view of a layout: the record's layout (external names are the
// element names) and, for a table, its memos and key.
class BuiltLayout {
 public:
  explicit BuiltLayout(const LayoutDescription& layout);

  const std::shared_ptr<const rt::Layout>& record() const { return record_; }
  // Declares the memos and the primary key on `file` (closed). False, with the table's
  // declaration error, when the table refuses them.
  bool Declare(rt::File& file) const;
  // The memos' element names, in the order the table declares them.
  const std::vector<std::string>& memo_names() const { return memo_names_; }
  // Record field numbers (from 1) of the top-level fields written as attributes.
  const std::vector<int>& attribute_fields() const { return attribute_fields_; }
  // Record field numbers of the fields that repeat (DIM above 1).
  const std::vector<int>& array_fields() const { return array_fields_; }

 private:
  std::shared_ptr<const rt::Layout> record_;
  std::vector<std::string> memo_labels_;
  std::vector<std::uint32_t> memo_sizes_;
  std::vector<std::string> memo_names_;
  std::vector<int> key_fields_;
  std::vector<int> attribute_fields_;
  std::vector<int> array_fields_;
};

// What a layout may hold; the reader refuses more, naming the line, before it builds it.
inline constexpr int kMaxLayoutDepth = 256;     // nested groups
inline constexpr int kMaxLayoutFields = 10000;  // fields and groups
inline constexpr std::uint64_t kMaxRecordBytes = std::uint64_t{1} << 30;
inline constexpr std::uint32_t kMaxKeyWidth = 1024;  // bytes of a STRING key field
inline constexpr std::size_t kMaxLayoutFileBytes = std::size_t{1} << 20;

// Whether `name` is an XML element or attribute name, with at most one "prefix:" (a byte
// from 0x80 counts as a letter: UTF-8).
bool IsXmlName(std::string_view name);

// Whether `name` can name a table, a key or a memo: a letter or '_', then letters, digits
// and '_', at most 64 characters.
bool IsIdentifier(std::string_view name);

// `name` made into an identifier: other characters become '_', a leading digit gets "T_".
std::string ToIdentifier(std::string_view name);

}  // namespace cli

#endif  // STRATUS_CLI_LAYOUT_TEXT_H_
