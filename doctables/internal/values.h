// internal/values.h - which SQL type a column of document texts can have, and the texts of stored
// numbers.
//
// A column is a number only where every value's text reads back the same from the stored
// number: INTEGER for canonical whole numbers of 64 bits ("0", "-12", no '+', no leading
// zero, no blanks); DECIMAL(p,s) where every value has exactly s > 0 digits after the point
// and at most 15 digits in all (exact in a double); REAL where every text is the shortest
// form of its double (as FormatReal writes it). Everything else is TEXT.
#ifndef STRATUS_DOCTABLES_INTERNAL_VALUES_H_
#define STRATUS_DOCTABLES_INTERNAL_VALUES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "doctables/schema.h"

namespace doctables {

// The values seen for one column, as they come.
class ValueKinds {
 public:
  void Add(std::string_view text);
  bool seen() const { return seen_; }
  // Sets the column's type, precision and scale from what was seen.
  void Decide(Column& column) const;

 private:
  bool seen_ = false;
  bool integer_ = true;
  bool real_ = true;
  bool decimal_ = true;
  int scale_ = -1;
  int precision_ = 0;
};

// The value of a canonical integer text, when it is one.
std::optional<std::int64_t> ParseInteger(std::string_view text);
// The value of a text that is the shortest form of a finite double, when it is one.
std::optional<double> ParseShortestReal(std::string_view text);
// Scale and digits of a fixed-point text ("-12.50": 2 and 4), when it is one.
std::optional<std::pair<int, int>> DecimalShape(std::string_view text);

// Whether `text` may be stored in `column` and read back the same.
bool Fits(const Column& column, std::string_view text);

// The shortest text that reads back as `value`.
std::string FormatReal(double value);
// `value` with exactly `scale` digits after the point.
std::string FormatDecimal(double value, int scale);

// Whether `text` holds only XML white space (or nothing).
bool IsBlank(std::string_view text);

// UTF-8 to ISO-8859-1; nullopt when a character has no ISO-8859-1 form.
std::optional<std::string> Utf8ToLatin1(std::string_view text);
std::string Latin1ToUtf8(std::string_view text);

}  // namespace doctables

#endif  // STRATUS_DOCTABLES_INTERNAL_VALUES_H_
