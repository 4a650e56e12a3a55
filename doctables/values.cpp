// values.cpp - number forms that read back the same, and text encodings.
#include "doctables/internal/values.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace doctables {

namespace {

// Decides which column type can hold a set of text values and still give back the same characters,
// and converts text between UTF-8 and Latin-1. ValueKinds::Add narrows the candidate types one
// value at a time with ParseInteger, ParseShortestReal and DecimalShape; Decide then writes the
// surviving type into a Column. Fits runs the same parsers on a single value against a column
// already decided. FormatReal and FormatDecimal turn doubles back into text.
constexpr int kMaxExactDigits = 15;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Digits of a canonical whole-number part: "0" or no leading zero.
bool CanonicalWholePart(std::string_view digits) {
  if (digits.empty()) return false;
  for (char c : digits) {
    if (!IsDigit(c)) return false;
  }
  return digits.size() == 1 || digits[0] != '0';
}

}  // namespace

std::optional<std::int64_t> ParseInteger(std::string_view text) {
  const bool negative = !text.empty() && text[0] == '-';
  const std::string_view digits = negative ? text.substr(1) : text;
  // Leading zeros and "-0" are refused because the number alone could not bring them back: "007"
  // would return as "7".
  if (!CanonicalWholePart(digits) || (negative && digits == "0")) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The digits are already checked, so what fails here is overflow: "9223372036854775808" is one
  // past the largest int64.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string FormatReal(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::optional<double> ParseShortestReal(std::string_view text) {
  if (text.empty() || text.size() > 32) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // from_chars accepts "inf" and "nan", and "-0" would pass the comparison below, so these are
  // turned away by value.
  if (!std::isfinite(value) || (value == 0 && std::signbit(value))) return std::nullopt;
  // Only the spelling FormatReal produces is accepted: "0.10" parses to 0.1, formats as "0.1" and
  // is refused.
  if (FormatReal(value) != text) return std::nullopt;
  return value;
}

std::optional<std::pair<int, int>> DecimalShape(std::string_view text) {
  const bool negative = !text.empty() && text[0] == '-';
  const std::string_view body = negative ? text.substr(1) : text;
  const std::size_t point = body.find('.');
  if (point == std::string_view::npos) return std::nullopt;
  const std::string_view whole = body.substr(0, point);
  const std::string_view fraction = body.substr(point + 1);
  if (!CanonicalWholePart(whole) || fraction.empty()) return std::nullopt;
  bool zero = whole == "0";
  for (char c : fraction) {
    if (!IsDigit(c)) return std::nullopt;
    zero = zero && c == '0';
  }
  if (negative && zero) return std::nullopt;  // "-0.00" would come back without its sign
  const int scale = static_cast<int>(fraction.size());
  // A zero before the point counts as a digit: "12.50" has scale 2 and 4 digits, "0.50" has scale
  // 2 and 3 digits.
  const int digits = static_cast<int>(whole.size()) + scale;
  return std::make_pair(scale, digits);
}

void ValueKinds::Add(std::string_view text) {
  seen_ = true;
  // The kind flags only go from true to false here. An empty text fails all three parsers, which
  // leaves kText.
  if (integer_ && !ParseInteger(text)) integer_ = false;
  if (real_ && !ParseShortestReal(text)) real_ = false;
  if (decimal_) {
    const auto shape = DecimalShape(text);
    // A negative scale_ means no decimal has set it yet; afterwards a different scale rules the
    // kind out. A double keeps any decimal of up to 15 significant digits, but not every longer
    // one.
    if (!shape || (scale_ >= 0 && shape->first != scale_) || shape->second > kMaxExactDigits) {
      decimal_ = false;
    } else {
      scale_ = shape->first;
      precision_ = std::max(precision_, shape->second);
    }
  }
}

void ValueKinds::Decide(Column& column) const {
  column.precision = 0;
  column.scale = 0;
  // Without values the flags prove nothing, hence text. Decimal is tried before real: "1.0" and
  // "2.5" give precision 2, scale 1, while "1" and "2.5" give real because "1" has no point.
  if (!seen_) {
    column.type = ColumnType::kText;
  } else if (integer_) {
    column.type = ColumnType::kInteger;
  } else if (decimal_) {
    column.type = ColumnType::kDecimal;
    column.precision = precision_;
    column.scale = scale_;
  } else if (real_) {
    column.type = ColumnType::kReal;
  } else {
    column.type = ColumnType::kText;
  }
}

bool Fits(const Column& column, std::string_view text) {
  switch (column.type) {
    case ColumnType::kInteger:
      return ParseInteger(text).has_value();
    case ColumnType::kReal:
      return ParseShortestReal(text).has_value();
    case ColumnType::kDecimal: {
      const auto shape = DecimalShape(text);
      return shape && shape->first == column.scale && shape->second <= column.precision;
    }
    case ColumnType::kText:
      return true;
  }
  return true;
}

std::string FormatDecimal(double value, int scale) {
  char buffer[400];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, scale);
  // A huge value or scale can overrun the buffer in fixed notation; the shortest form is returned
  // then.
  if (result.ec != std::errc()) return FormatReal(value);
  return std::string(buffer, result.ptr);
}

bool IsBlank(std::string_view text) {
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
  }
  return true;
}

std::optional<std::string> Utf8ToLatin1(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[++i]);
      // The lead byte's low two bits become the top two of the result: C3 A9 gives 0xC0 | 0x29 =
      // 0xE9.
      out += static_cast<char>(((c & 0x03) << 6) | (next & 0x3F));
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::string Latin1ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace doctables
