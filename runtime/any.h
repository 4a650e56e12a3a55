// ANY: a reference to one field, or one element of an array field, of a record; or a
// detached text value that belongs to no record.
//
// Assigning text converts it with the field's type; reading gives the value as text. A
// reference never owns the record: the record and its layout must outlive every ANY on it.
// Neither Assign nor Text allocates for a reference (the text of a number is built in a
// small buffer inside the ANY), so the XML reader and writer can run through them per field.
//
// Conversions, text to field (Assign):
//   STRING      the text's bytes, cut to the size or padded with blanks.
//   CSTRING     at most size-1 bytes, then a zero byte; the rest of the field is zeros.
//   PSTRING     at most size-1 bytes (and at most 255) after the length byte; rest zeros.
//   numbers     leading and trailing blanks (space, tab, CR, LF) are skipped, then the
//               longest prefix that spells a decimal number is taken ("12 km" -> 12,
//               "+3" -> 3, "1e3" -> 1000, ".5" -> 0.5); text that spells no number gives 0.
//               Integers (BYTE, SHORT, USHORT, LONG, ULONG) drop the fraction (toward zero:
//               "15.9" -> 15, "-2.5" -> -2) and are held to the type's range ("300" in a
//               BYTE -> 255, "-1" in a ULONG -> 0; "nan" -> 0). REAL and SREAL take the
//               nearest value; the whole text "inf", "-inf", "nan" or "-nan" (the forms Text
//               writes) gives infinity or NaN with that sign; a word that only begins so
//               ("nancy") and another spelling of NaN ("NaN") give 0. DECIMAL(p,s) rounds
//               to s places, half away from zero, and a value beyond p digits is held to
//               the largest the field can hold (999.99 for DECIMAL(5,2)), with its sign.
//   GROUP, and a whole array (element 0 of an array field): the text's bytes copied into
//               the field's bytes, cut or padded with blanks.
//
// Field to text (Text), the forms that read back to the same value:
//   STRING      all its bytes, trailing blanks included.
//   CSTRING     the bytes before the first zero byte (all when there is none).
//   PSTRING     the bytes the length byte counts (at most size-1).
//   integers    decimal digits, a '-' when negative, no blanks: "-42".
//   REAL, SREAL the shortest text that reads back to the same double or float: "15",
//               "0.1", "1e+100", "-0", "inf", "nan".
//   DECIMAL     fixed to its scale: DECIMAL(7,2) 15 -> "15.00", -0.5 -> "-0.50"; no
//               point when the scale is 0.
//   GROUP, a whole array: the raw bytes.
//
// The string_view that Text() returns is valid until the next Assign or Text on this ANY,
// or the next change of the field's bytes.
#ifndef STRATUS_RUNTIME_ANY_H_
#define STRATUS_RUNTIME_ANY_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/layout.h"

namespace rt {

class Any {
 public:
  // Longest text of a number (a DECIMAL(31,31) with sign and "0.").
  static constexpr std::size_t kNumberTextSize = 40;

  // A null ANY: refers to nothing, holds nothing.
  Any() = default;

  // A reference to `field` whose bytes start at `bytes`; `element` 0 is the whole field,
  // 1..dims one element (bytes then points at that element). Used by WHAT.
  Any(const FieldInfo& field, std::byte* bytes, std::uint32_t element);

  // A detached value holding `text` (used where a value is not a field).
  static Any Value(std::string_view text);

  Any(const Any& other);
  Any& operator=(const Any& other);  // rebinds: this refers to what `other` refers to
  Any(Any&& other) noexcept;
  Any& operator=(Any&& other) noexcept;
  ~Any() = default;

  // Assigns text, converted with the field's type (see the top of this file). On a
  // detached value, replaces the text. On a null ANY, does nothing.
  void Assign(std::string_view text);

  // Assigns the value of `other`, converted with this field's type (a field copy).
  void Assign(const Any& other);

  // Assigns a number directly (no text round trip); text fields get its text form.
  void Assign(std::int64_t value);
  void Assign(double value);

  // The value as text (see the top of this file); empty for a null ANY.
  std::string_view Text() const;

  // How `text` fits the field, as Assign would store it: kExact also for a text field, a
  // raw field, blank text, a fraction an integer field drops and a DECIMAL's rounding;
  // kNoNumber for text that is not a number as a whole ("abc", "12 km", "nan" for an
  // integer field), which Assign stores as 0 or its leading number; kOutOfRange for a
  // number beyond the type's range, which Assign holds to the limit (REAL, SREAL: beyond
  // the largest finite value or below the smallest, stored as infinity or 0).
  enum class Fit : std::uint8_t { kExact, kNoNumber, kOutOfRange };
  [[nodiscard]] Fit FitOf(std::string_view text) const;

  // Assign(text) and the FitOf(text) it had, in one reading of the text: what a loader
  // that reports lost values calls per value. kExact on a detached or null ANY.
  [[nodiscard]] Fit AssignFit(std::string_view text);

  // Whether the field holds text: STRING, CSTRING, PSTRING (a detached value: true).
  bool IsString() const;

  // Whether this refers to nothing and holds nothing.
  bool IsNull() const { return field_ == nullptr && !detached_; }

  // Whether this holds its own value instead of referring to a field.
  bool IsDetached() const { return detached_; }

  // The field referred to; nullptr when null or detached.
  const FieldInfo* Field() const { return field_; }

  // The element referred to (0 for the whole field).
  std::uint32_t element() const { return element_; }

  // The bytes referred to and their number (one element, or the whole field).
  std::byte* data() const { return bytes_; }
  std::uint32_t size() const { return size_; }

  // Makes this null (the field is not touched).
  void Release();

 private:
  const FieldInfo* field_ = nullptr;
  std::byte* bytes_ = nullptr;
  std::uint32_t size_ = 0;
  std::uint32_t element_ = 0;
  bool detached_ = false;
  std::string value_;                         // the detached value
  mutable char number_[kNumberTextSize] = {}; // Text() of a number
};

using ANY = Any;

}  // namespace rt

#endif  // STRATUS_RUNTIME_ANY_H_
