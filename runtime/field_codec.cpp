#include "runtime/internal/field_codec.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>
#include <type_traits>

namespace rt::codec {
namespace {

using Int128 = __int128;

// ---- Raw bytes ------------------------------------------------------------------------------

template <typename T>
T Load(const std::byte* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

template <typename T>
void Store(std::byte* bytes, T value) {
  std::memcpy(bytes, &value, sizeof value);
}

// Copies `text` into `size` bytes, cut or padded with `fill`.
void CopyPadded(std::byte* bytes, std::uint32_t size, std::string_view text, int fill) {
  const std::size_t n = text.size() < size ? text.size() : size;
  if (n != 0) std::memmove(bytes, text.data(), n);  // an empty text may have no data
  std::memset(bytes + n, fill, size - n);
}

// ---- Reading numbers from text --------------------------------------------------------------

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The text without surrounding blanks and without a '+' that starts a number.
std::string_view NumberText(std::string_view text) {
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && IsBlank(text[first])) ++first;
  while (last > first && IsBlank(text[last - 1])) --last;
  text = text.substr(first, last - first);
  if (text.size() > 1 && text[0] == '+' && (text[1] == '.' || (text[1] >= '0' && text[1] <= '9'))) {
    text.remove_prefix(1);
  }
  return text;
}

// A number too large or too small for a double: let strtod say which (rare path).
template <typename Float>
Float OutOfRange(const char* first, const char* last) {
  const std::string copy(first, last);
  if constexpr (sizeof(Float) == sizeof(float)) {
    return std::strtof(copy.c_str(), nullptr);
  } else {
    return std::strtod(copy.c_str(), nullptr);
  }
}

// The floating-point value the longest numeric prefix spells; 0 when none.
template <typename Float>
Float ParseFloat(std::string_view text) {
  text = NumberText(text);
  // A number starts with a digit or a point, or is infinity spelt out as the whole text,
  // or NaN spelt as LoadText writes it ("nan", "-nan"), so that a saved value reads back
  // as itself; words that merely begin like "inf" or "nan" ("Information", "nancy") spell
  // none and give 0, and so do other spellings of NaN ("NaN").
  const std::size_t lead = !text.empty() && text[0] == '-' ? 1 : 0;
  const bool digits =
      lead < text.size() && ((text[lead] >= '0' && text[lead] <= '9') || text[lead] == '.');
  Float value = 0;
  const char* end = text.data() + text.size();
  if (!digits) {
    const auto spelt = std::from_chars(text.data(), end, value);
    const bool whole = spelt.ec == std::errc() && spelt.ptr == end;
    if (whole && std::isinf(value)) return value;
    if (text == "nan" || text == "-nan") return whole ? value : 0;
    return 0;
  }
  const auto result = std::from_chars(text.data(), end, value);
  if (result.ec == std::errc::result_out_of_range) return OutOfRange<Float>(text.data(), result.ptr);
  if (result.ec != std::errc()) return 0;
  return value;
}

// A number read for an integer field: exact when the text is an integer, else a double.
struct Parsed {
  bool exact = true;
  std::int64_t integer = 0;
  double real = 0;
};

Parsed ParseNumber(std::string_view text) {
  text = NumberText(text);
  Parsed parsed;
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, parsed.integer);
  const bool fraction_follows =
      result.ec == std::errc() && result.ptr != end &&
      (*result.ptr == '.' || *result.ptr == 'e' || *result.ptr == 'E');
  if (result.ec == std::errc() && !fraction_follows) return parsed;
  parsed.exact = false;
  parsed.integer = 0;
  parsed.real = ParseFloat<double>(text);
  return parsed;
}

template <typename T>
T Saturate(const Parsed& number) {
  constexpr auto kMin = std::numeric_limits<T>::min();
  constexpr auto kMax = std::numeric_limits<T>::max();
  if (number.exact) {
    if (number.integer < static_cast<std::int64_t>(kMin)) return kMin;
    if (number.integer > static_cast<std::int64_t>(kMax)) return kMax;
    return static_cast<T>(number.integer);
  }
  const double value = std::trunc(number.real);
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(kMin)) return kMin;
  if (value >= static_cast<double>(kMax)) return kMax;
  return static_cast<T>(value);
}

// ---- DECIMAL --------------------------------------------------------------------------------

constexpr unsigned kNegativeNibble = 0xD;

// 10^0 .. 10^38.
struct PowersOfTen {
  Int128 value[39];
  constexpr PowersOfTen() : value() {
    value[0] = 1;
    for (int i = 1; i < 39; ++i) value[i] = value[i - 1] * 10;
  }
};
constexpr PowersOfTen kPowersOfTen;

Int128 PowerOfTen(int exponent) { return kPowersOfTen.value[exponent]; }

// Nibble i of a packed decimal (0 is the sign).
unsigned Nibble(const std::byte* bytes, std::uint32_t i) {
  const auto byte = static_cast<unsigned>(bytes[i / 2]);
  return i % 2 == 0 ? byte >> 4 : byte & 0xF;
}

// The digits of a packed decimal as an integer, with its sign.
Int128 LoadDecimal(const FieldInfo& field, const std::byte* bytes) {
  const std::uint32_t nibbles = field.size * 2;
  // Up to 18 digits the sum fits 64 bits, which is much faster than 128.
  std::uint64_t head = 0;
  std::uint32_t i = 1;
  for (; i < nibbles && i <= 18; ++i) {
    const unsigned digit = Nibble(bytes, i);
    head = head * 10 + (digit > 9 ? 0 : digit);
  }
  Int128 value = head;
  for (; i < nibbles; ++i) {
    const unsigned digit = Nibble(bytes, i);
    value = value * 10 + (digit > 9 ? 0 : digit);
  }
  return Nibble(bytes, 0) == kNegativeNibble ? -value : value;
}

void StoreDecimal(const FieldInfo& field, std::byte* bytes, Int128 value) {
  const bool negative = value < 0;
  Int128 magnitude = negative ? -value : value;
  const Int128 largest = PowerOfTen(field.precision) - 1;
  if (magnitude > largest) magnitude = largest;
  std::memset(bytes, 0, field.size);
  std::uint32_t i = field.size * 2 - 1;
  const auto put = [&](unsigned digit) {
    bytes[i / 2] |= static_cast<std::byte>(i % 2 == 0 ? digit << 4 : digit);
    --i;
  };
  for (; magnitude > std::numeric_limits<std::uint64_t>::max(); magnitude /= 10) {
    put(static_cast<unsigned>(magnitude % 10));
  }
  for (auto low = static_cast<std::uint64_t>(magnitude); low != 0 && i > 0; low /= 10) {
    put(static_cast<unsigned>(low % 10));
  }
  if (negative && value != 0) bytes[0] |= static_cast<std::byte>(kNegativeNibble << 4);
}

// A decimal number as written: [-] integer digits [. fraction digits] [e [sign] digits].
struct DecimalText {
  bool negative = false;
  std::string_view integer;   // digits before the point
  std::string_view fraction;  // digits after it
  long exponent = 0;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The digits at the start of `text`.
std::string_view LeadingDigits(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && IsDigit(text[n])) ++n;
  return text.substr(0, n);
}

// Reads the number at the start of `text`; false when it spells none.
bool ScanDecimal(std::string_view text, DecimalText* number) {
  number->negative = !text.empty() && text[0] == '-';
  if (number->negative) text.remove_prefix(1);
  number->integer = LeadingDigits(text);
  text.remove_prefix(number->integer.size());
  if (!text.empty() && text[0] == '.') {
    number->fraction = LeadingDigits(text.substr(1));
    text.remove_prefix(1 + number->fraction.size());
  }
  if (number->integer.empty() && number->fraction.empty()) return false;
  if (text.size() < 2 || (text[0] != 'e' && text[0] != 'E')) return true;
  text.remove_prefix(1);  // the 'e'
  const bool exponent_negative = text[0] == '-';
  if (text[0] == '-' || text[0] == '+') text.remove_prefix(1);
  for (char c : LeadingDigits(text)) {
    if (number->exponent < 100000) number->exponent = number->exponent * 10 + (c - '0');
  }
  if (exponent_negative) number->exponent = -number->exponent;
  return true;
}

// The number as an integer scaled by 10^scale, rounded half away from zero and held to
// `largest` in magnitude.
Int128 ScaleDecimal(const DecimalText& number, int scale, Int128 largest) {
  // The digits d1..dn (integer part, then fraction) times 10^shift give the result.
  const auto digit_at = [&](long k) {
    const auto at = static_cast<std::size_t>(k);
    const std::size_t whole = number.integer.size();
    return (at < whole ? number.integer[at] : number.fraction[at - whole]) - '0';
  };
  const auto count = static_cast<long>(number.integer.size() + number.fraction.size());
  const long shift = number.exponent + scale - static_cast<long>(number.fraction.size());
  const long kept = shift < 0 ? count + shift : count;
  // The first 18 digits are summed in 64 bits (faster), the rest in 128.
  std::uint64_t head = 0;
  long k = 0;
  for (; k < kept && k < 18; ++k) head = head * 10 + static_cast<unsigned>(digit_at(k));
  Int128 value = head;
  bool saturated = value > largest;
  for (; k < kept && !saturated; ++k) {
    value = value * 10 + digit_at(k);
    saturated = value > largest;
  }
  if (!saturated && kept >= 0 && kept < count && digit_at(kept) >= 5) ++value;
  if (shift > 0 && !saturated && value != 0) {
    const Int128 scale_up = PowerOfTen(static_cast<int>(std::min(shift, 38L)));
    saturated = shift > 38 || value > largest / scale_up;
    if (!saturated) value *= scale_up;
  }
  if (saturated || value > largest) value = largest;
  return number.negative ? -value : value;
}

// The value of `text` for a DECIMAL of `scale` places and at most `largest` (0 when the
// text spells no number).
Int128 ParseDecimal(std::string_view text, int scale, Int128 largest) {
  DecimalText number;
  if (!ScanDecimal(NumberText(text), &number)) return 0;
  return ScaleDecimal(number, scale, largest);
}

// Writes a scaled decimal integer as text fixed to `scale` places.
std::string_view FormatDecimal(Int128 value, int scale, char* out) {
  char digits[48];
  int n = 0;
  const bool negative = value < 0;
  Int128 magnitude = negative ? -value : value;
  for (; magnitude > std::numeric_limits<std::uint64_t>::max(); magnitude /= 10) {
    digits[n++] = static_cast<char>('0' + static_cast<int>(magnitude % 10));
  }
  auto low = static_cast<std::uint64_t>(magnitude);
  do {
    digits[n++] = static_cast<char>('0' + static_cast<int>(low % 10));
    low /= 10;
  } while (low != 0);
  while (n <= scale) digits[n++] = '0';  // at least one digit before the point
  char* p = out;
  if (negative) *p++ = '-';
  for (int k = n - 1; k >= 0; --k) {
    *p++ = digits[k];
    if (k == scale && scale > 0) *p++ = '.';
  }
  return {out, static_cast<std::size_t>(p - out)};
}

// ---- Plain number texts ---------------------------------------------------------------------

// Most number texts are plain: an optional '-', digits, and perhaps a point with digits
// after it; no blanks, no '+', no exponent, nothing after the number. Such a text, of at
// most 18 digits, is read here in one pass; the general rules read it to the same value,
// and every other text goes their way.
struct PlainNumber {
  bool negative = false;
  std::uint64_t digits = 0;  // every digit, the point left out
  int count = 0;             // digits in all
  int fraction = 0;          // digits after the point
  bool point = false;
  std::string_view text;     // the text read (set where a caller needs it again)
};

bool ReadPlain(std::string_view text, PlainNumber* number) {
  const char* p = text.data();
  const char* const end = p + text.size();
  if (p != end && *p == '-') {
    number->negative = true;
    ++p;
  }
  std::uint64_t digits = 0;
  const char* const first = p;
  for (; p != end && static_cast<unsigned>(*p - '0') <= 9; ++p) {
    digits = digits * 10 + static_cast<unsigned>(*p - '0');  // wraps only past 18 digits
  }
  const auto whole = static_cast<int>(p - first);
  if (whole == 0 || whole > 18) return false;
  int fraction = 0;
  if (p != end) {
    if (*p != '.') return false;
    const char* const after_point = ++p;
    for (; p != end && static_cast<unsigned>(*p - '0') <= 9; ++p) {
      digits = digits * 10 + static_cast<unsigned>(*p - '0');
    }
    fraction = static_cast<int>(p - after_point);
    if (p != end || fraction == 0 || whole + fraction > 18) return false;
    number->point = true;
  }
  number->digits = digits;
  number->count = whole + fraction;
  number->fraction = fraction;
  return true;
}

// 10^0 .. 10^18 as exact integers, and 10^0 .. 10^22 as exact doubles.
constexpr std::uint64_t kPow10[19] = {1ULL,
                                      10ULL,
                                      100ULL,
                                      1000ULL,
                                      10000ULL,
                                      100000ULL,
                                      1000000ULL,
                                      10000000ULL,
                                      100000000ULL,
                                      1000000000ULL,
                                      10000000000ULL,
                                      100000000000ULL,
                                      1000000000000ULL,
                                      10000000000000ULL,
                                      100000000000000ULL,
                                      1000000000000000ULL,
                                      10000000000000000ULL,
                                      100000000000000000ULL,
                                      1000000000000000000ULL};

// An integer field's value of a plain text without a point.
template <typename T>
bool StorePlainInteger(std::byte* bytes, std::string_view text) {
  PlainNumber number;
  if (!ReadPlain(text, &number) || number.point) return false;
  Parsed parsed;
  const auto magnitude = static_cast<std::int64_t>(number.digits);
  parsed.integer = number.negative ? -magnitude : magnitude;
  Store(bytes, Saturate<T>(parsed));
  return true;
}

// A REAL's or SREAL's value of a plain text whose digits and power of ten are both exact in
// the type: their quotient is then the nearest value, as the general reading gives.
template <typename Float>
bool StorePlainReal(std::byte* bytes, const PlainNumber& number) {
  constexpr bool kSingle = sizeof(Float) == sizeof(float);
  constexpr std::uint64_t kExactDigits = kSingle ? (1ULL << 24) : (1ULL << 53);
  constexpr int kExactPower = kSingle ? 10 : 22;
  if (number.digits > kExactDigits || number.fraction > kExactPower) return false;
  Float value = static_cast<Float>(number.digits);
  if (number.fraction != 0) value /= static_cast<Float>(kPow10[number.fraction]);
  Store(bytes, number.negative ? -value : value);
  return true;
}

template <typename Float>
bool StorePlainReal(std::byte* bytes, std::string_view text) {
  PlainNumber number;
  return ReadPlain(text, &number) && StorePlainReal<Float>(bytes, number);
}

// A DECIMAL's value of a plain text (at most 18 digits), scaled, rounded half away from
// zero and held to `largest` as ScaleDecimal does.
bool ParsePlainDecimal(std::string_view text, int scale, Int128 largest, Int128* value) {
  PlainNumber number;
  if (!ReadPlain(text, &number)) return false;
  Int128 magnitude;
  if (number.fraction <= scale) {
    magnitude = number.digits;
    const int shift = scale - number.fraction;
    if (magnitude > largest) {
      magnitude = largest;
    } else if (shift > 0 && magnitude != 0) {
      const Int128 scale_up = PowerOfTen(shift);
      magnitude = magnitude > largest / scale_up ? largest : magnitude * scale_up;
    }
  } else {
    const int dropped = number.fraction - scale;
    magnitude = number.digits / kPow10[dropped];
    const std::uint64_t next_digit = number.digits / kPow10[dropped - 1] % 10;
    if (magnitude > largest) {
      magnitude = largest;
    } else if (next_digit >= 5) {
      ++magnitude;
      if (magnitude > largest) magnitude = largest;
    }
  }
  *value = number.negative ? -magnitude : magnitude;
  return true;
}

// ---- Writing numbers as text ----------------------------------------------------------------

template <typename T>
std::string_view FormatNumber(T value, char* out) {
  const auto result = std::to_chars(out, out + kNumberTextSize, value);
  return {out, static_cast<std::size_t>(result.ptr - out)};
}

template <typename T>
int CompareNumbers(T a, T b) {
  if constexpr (std::is_floating_point_v<T>) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) - std::isnan(b);
  }
  return a < b ? -1 : (b < a ? 1 : 0);
}

int CompareBytes(const std::byte* a, std::size_t a_size, const std::byte* b, std::size_t b_size) {
  const std::size_t n = a_size < b_size ? a_size : b_size;
  const int order = n == 0 ? 0 : std::memcmp(a, b, n);
  if (order != 0) return order;
  return a_size < b_size ? -1 : (a_size > b_size ? 1 : 0);
}

std::size_t CStringLength(const std::byte* bytes, std::uint32_t size) {
  const void* zero = std::memchr(bytes, 0, size);
  return zero ? static_cast<std::size_t>(static_cast<const std::byte*>(zero) - bytes) : size;
}

std::size_t PStringLength(const std::byte* bytes, std::uint32_t size) {
  const auto length = static_cast<std::size_t>(bytes[0]);
  return length < size ? length : size - 1;
}

// An integer field's value of `text`: plain texts directly, others by the general rules.
template <typename T>
void StoreIntegerText(std::byte* bytes, std::string_view text) {
  if (!StorePlainInteger<T>(bytes, text)) Store(bytes, Saturate<T>(ParseNumber(text)));
}

// A DECIMAL's value of `text` (out of line: its 128-bit work would cost every other type
// saved registers).
[[gnu::noinline]] void StoreDecimalText(const FieldInfo& field, std::byte* bytes,
                                        std::string_view text) {
  const int scale = field.scale;
  const Int128 largest = PowerOfTen(field.precision) - 1;
  Int128 value;
  if (!ParsePlainDecimal(text, scale, largest, &value)) value = ParseDecimal(text, scale, largest);
  StoreDecimal(field, bytes, value);
}

}  // namespace

void StoreText(const FieldInfo& field, std::byte* bytes, std::uint32_t size,
               std::string_view text) {
  if (IsRaw(field, size)) {
    CopyPadded(bytes, size, text, ' ');
    return;
  }
  switch (field.type) {
    case FieldType::String:
      CopyPadded(bytes, size, text, ' ');
      return;
    case FieldType::CString:
      CopyPadded(bytes, size - 1, text, 0);
      bytes[size - 1] = std::byte{0};
      return;
    case FieldType::PString: {
      const std::uint32_t room = size - 1 < 255 ? size - 1 : 255;
      const std::size_t n = text.size() < room ? text.size() : room;
      CopyPadded(bytes + 1, size - 1, text.substr(0, n), 0);
      bytes[0] = static_cast<std::byte>(n);
      return;
    }
    case FieldType::Byte: StoreIntegerText<std::uint8_t>(bytes, text); return;
    case FieldType::Short: StoreIntegerText<std::int16_t>(bytes, text); return;
    case FieldType::UShort: StoreIntegerText<std::uint16_t>(bytes, text); return;
    case FieldType::Long: StoreIntegerText<std::int32_t>(bytes, text); return;
    case FieldType::ULong: StoreIntegerText<std::uint32_t>(bytes, text); return;
    case FieldType::Real:
      if (!StorePlainReal<double>(bytes, text)) Store(bytes, ParseFloat<double>(text));
      return;
    case FieldType::SReal:
      if (!StorePlainReal<float>(bytes, text)) Store(bytes, ParseFloat<float>(text));
      return;
    case FieldType::Decimal: StoreDecimalText(field, bytes, text); return;
    case FieldType::Group: return;  // handled as raw above
  }
}

int FitOfText(const FieldInfo& field, std::uint32_t size, std::string_view text) {
  constexpr int kExact = 0;
  constexpr int kNoNumber = 1;
  constexpr int kOutOfRange = 2;
  if (IsRaw(field, size) || IsStringType(field.type)) return kExact;
  text = NumberText(text);
  if (text.empty()) return kExact;
  double value = 0;
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value);
  if (result.ptr != end ||
      (result.ec != std::errc() && result.ec != std::errc::result_out_of_range)) {
    return kNoNumber;
  }
  const bool real = field.type == FieldType::Real || field.type == FieldType::SReal;
  if (!std::isfinite(value) && !(real && result.ec == std::errc())) return kNoNumber;
  if (result.ec == std::errc::result_out_of_range) return kOutOfRange;
  auto beyond = [&](double low, double high) {
    const double whole = std::trunc(value);
    return whole < low || whole > high ? kOutOfRange : kExact;
  };
  switch (field.type) {
    case FieldType::Byte:
      return beyond(0, 255);
    case FieldType::Short:
      return beyond(-32768, 32767);
    case FieldType::UShort:
      return beyond(0, 65535);
    case FieldType::Long:
      return beyond(-2147483648.0, 2147483647.0);
    case FieldType::ULong:
      return beyond(0, 4294967295.0);
    case FieldType::Real:
      return kExact;
    case FieldType::SReal: {
      const float single = static_cast<float>(value);
      const bool lost = (std::isinf(single) && std::isfinite(value)) || (single == 0 && value != 0);
      return lost ? kOutOfRange : kExact;
    }
    case FieldType::Decimal: {
      // Held to the largest the field holds: 10^(p-s) less one unit of its last place.
      const double limit = std::pow(10.0, field.precision - field.scale) -
                           0.5 * std::pow(10.0, -static_cast<int>(field.scale));
      return std::fabs(value) >= limit ? kOutOfRange : kExact;
    }
    default:
      return kExact;
  }
}

namespace {

// An integer field's value of a plain text without a point, and its fit: the digits are
// exact, so the range is checked on them (as FitOfText's double holds them for every value
// near a limit).
template <typename T>
int StorePlainIntegerFit(std::byte* bytes, const PlainNumber& number) {
  const auto magnitude = static_cast<std::int64_t>(number.digits);
  Parsed parsed;
  parsed.integer = number.negative ? -magnitude : magnitude;
  Store(bytes, Saturate<T>(parsed));
  const bool inside = parsed.integer >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
                      parsed.integer <= static_cast<std::int64_t>(std::numeric_limits<T>::max());
  return inside ? 0 : 2;
}

// StoreTextFit of a plain number text into a number field; -1 when the text's kind is left
// to the general rules (a DECIMAL, a point in an integer field).
int StorePlainFit(const FieldInfo& field, std::byte* bytes, const PlainNumber& number) {
  constexpr int kGeneral = -1;
  switch (field.type) {
    case FieldType::Byte:
      return number.point ? kGeneral : StorePlainIntegerFit<std::uint8_t>(bytes, number);
    case FieldType::Short:
      return number.point ? kGeneral : StorePlainIntegerFit<std::int16_t>(bytes, number);
    case FieldType::UShort:
      return number.point ? kGeneral : StorePlainIntegerFit<std::uint16_t>(bytes, number);
    case FieldType::Long:
      return number.point ? kGeneral : StorePlainIntegerFit<std::int32_t>(bytes, number);
    case FieldType::ULong:
      return number.point ? kGeneral : StorePlainIntegerFit<std::uint32_t>(bytes, number);
    // At most 18 digits: finite in a float, and never so small that it becomes 0.
    case FieldType::Real:
      if (!StorePlainReal<double>(bytes, number)) Store(bytes, ParseFloat<double>(number.text));
      return 0;
    case FieldType::SReal:
      if (!StorePlainReal<float>(bytes, number)) Store(bytes, ParseFloat<float>(number.text));
      return 0;
    default:
      return kGeneral;
  }
}

}  // namespace

int StoreTextFit(const FieldInfo& field, std::byte* bytes, std::uint32_t size,
                 std::string_view text) {
  if (!IsRaw(field, size) && !IsStringType(field.type)) {
    PlainNumber number;
    if (ReadPlain(text, &number)) {
      number.text = text;
      const int fit = StorePlainFit(field, bytes, number);
      if (fit >= 0) return fit;
    }
    // The fit first: the text may overlap the field's bytes.
    const int fit = FitOfText(field, size, text);
    StoreText(field, bytes, size, text);
    return fit;
  }
  StoreText(field, bytes, size, text);
  return 0;
}

std::string_view LoadText(const FieldInfo& field, const std::byte* bytes, std::uint32_t size,
                          char* number_buffer) {
  const auto* chars = reinterpret_cast<const char*>(bytes);
  if (IsRaw(field, size)) return {chars, size};
  switch (field.type) {
    case FieldType::String: return {chars, size};
    case FieldType::CString: return {chars, CStringLength(bytes, size)};
    case FieldType::PString: return {chars + 1, PStringLength(bytes, size)};
    case FieldType::Byte: return FormatNumber(Load<std::uint8_t>(bytes), number_buffer);
    case FieldType::Short: return FormatNumber(Load<std::int16_t>(bytes), number_buffer);
    case FieldType::UShort: return FormatNumber(Load<std::uint16_t>(bytes), number_buffer);
    case FieldType::Long: return FormatNumber(Load<std::int32_t>(bytes), number_buffer);
    case FieldType::ULong: return FormatNumber(Load<std::uint32_t>(bytes), number_buffer);
    case FieldType::Real: return FormatNumber(Load<double>(bytes), number_buffer);
    case FieldType::SReal: return FormatNumber(Load<float>(bytes), number_buffer);
    case FieldType::Decimal:
      return FormatDecimal(LoadDecimal(field, bytes), field.scale, number_buffer);
    case FieldType::Group: break;
  }
  return {chars, size};
}

void StoreInteger(const FieldInfo& field, std::byte* bytes, std::int64_t value) {
  Parsed number;
  number.integer = value;
  switch (field.type) {
    case FieldType::Byte: Store(bytes, Saturate<std::uint8_t>(number)); return;
    case FieldType::Short: Store(bytes, Saturate<std::int16_t>(number)); return;
    case FieldType::UShort: Store(bytes, Saturate<std::uint16_t>(number)); return;
    case FieldType::Long: Store(bytes, Saturate<std::int32_t>(number)); return;
    case FieldType::ULong: Store(bytes, Saturate<std::uint32_t>(number)); return;
    case FieldType::Real: Store(bytes, static_cast<double>(value)); return;
    case FieldType::SReal: Store(bytes, static_cast<float>(value)); return;
    case FieldType::Decimal: {
      // Held to the field's range before scaling, so the product cannot overflow.
      const Int128 largest = PowerOfTen(field.precision) - 1;
      const Int128 bound = largest / PowerOfTen(field.scale) + 1;
      const Int128 whole = std::clamp<Int128>(value, -bound, bound);
      StoreDecimal(field, bytes, whole * PowerOfTen(field.scale));
      return;
    }
    default: {
      char text[kNumberTextSize];
      StoreText(field, bytes, field.size, FormatNumber(value, text));
      return;
    }
  }
}

void StoreReal(const FieldInfo& field, std::byte* bytes, double value) {
  switch (field.type) {
    case FieldType::Real: Store(bytes, value); return;
    case FieldType::SReal: Store(bytes, static_cast<float>(value)); return;
    default: {
      Parsed number;
      number.exact = false;
      number.real = value;
      switch (field.type) {
        case FieldType::Byte: Store(bytes, Saturate<std::uint8_t>(number)); return;
        case FieldType::Short: Store(bytes, Saturate<std::int16_t>(number)); return;
        case FieldType::UShort: Store(bytes, Saturate<std::uint16_t>(number)); return;
        case FieldType::Long: Store(bytes, Saturate<std::int32_t>(number)); return;
        case FieldType::ULong: Store(bytes, Saturate<std::uint32_t>(number)); return;
        default: {
          char text[kNumberTextSize];
          StoreText(field, bytes, field.size, FormatNumber(value, text));
          return;
        }
      }
    }
  }
}

int Compare(const FieldInfo& field, const std::byte* a, const std::byte* b, std::uint32_t size) {
  if (IsRaw(field, size)) return CompareBytes(a, size, b, size);
  switch (field.type) {
    case FieldType::String: return CompareBytes(a, size, b, size);
    case FieldType::CString:
      return CompareBytes(a, CStringLength(a, size), b, CStringLength(b, size));
    case FieldType::PString:
      return CompareBytes(a + 1, PStringLength(a, size), b + 1, PStringLength(b, size));
    case FieldType::Byte: return CompareNumbers(Load<std::uint8_t>(a), Load<std::uint8_t>(b));
    case FieldType::Short: return CompareNumbers(Load<std::int16_t>(a), Load<std::int16_t>(b));
    case FieldType::UShort: return CompareNumbers(Load<std::uint16_t>(a), Load<std::uint16_t>(b));
    case FieldType::Long: return CompareNumbers(Load<std::int32_t>(a), Load<std::int32_t>(b));
    case FieldType::ULong: return CompareNumbers(Load<std::uint32_t>(a), Load<std::uint32_t>(b));
    case FieldType::Real: return CompareNumbers(Load<double>(a), Load<double>(b));
    case FieldType::SReal: return CompareNumbers(Load<float>(a), Load<float>(b));
    case FieldType::Decimal: return CompareNumbers(LoadDecimal(field, a), LoadDecimal(field, b));
    case FieldType::Group: break;
  }
  return CompareBytes(a, size, b, size);
}

namespace {

// Writes `value` most significant byte first.
template <typename T>
void PutBigEndian(T value, unsigned char* out) {
  for (std::size_t i = 0; i < sizeof value; ++i) {
    out[sizeof value - 1 - i] = static_cast<unsigned char>(value & 0xFF);
    value = static_cast<T>(value >> 8);
  }
}

// Signed integers become unsigned with the sign bit flipped, so that byte order is value order.
template <typename Signed, typename Unsigned>
void PutSigned(Signed value, unsigned char* out) {
  constexpr Unsigned kSignBit = Unsigned{1} << (sizeof(Unsigned) * 8 - 1);
  PutBigEndian(static_cast<Unsigned>(static_cast<Unsigned>(value) ^ kSignBit), out);
}

// IEEE numbers: negative ones have every bit flipped, others only the sign bit; -0 is 0 and
// every NaN the largest key (Compare treats them as equal and after everything else).
template <typename Float, typename Bits>
void PutFloat(Float value, unsigned char* out) {
  constexpr Bits kSignBit = Bits{1} << (sizeof(Bits) * 8 - 1);
  Bits bits;
  if (std::isnan(value)) {
    bits = ~Bits{0};
  } else {
    if (value == 0) value = 0;
    std::memcpy(&bits, &value, sizeof bits);
    bits = (bits & kSignBit) ? static_cast<Bits>(~bits) : static_cast<Bits>(bits | kSignBit);
  }
  PutBigEndian(bits, out);
}

}  // namespace

std::size_t SortKeySize(const FieldInfo& field, std::uint32_t size) {
  if (IsRaw(field, size)) return size;
  switch (field.type) {
    case FieldType::Decimal: return sizeof(Int128);
    case FieldType::PString: return size - 1;
    default: return size;
  }
}

void WriteSortKey(const FieldInfo& field, const std::byte* bytes, std::uint32_t size,
                  bool descending, unsigned char* out) {
  const std::size_t key_size = SortKeySize(field, size);
  const auto copy_text = [&](const std::byte* text, std::size_t length) {
    std::memcpy(out, text, length);
    std::memset(out + length, 0, key_size - length);
  };
  if (IsRaw(field, size)) {
    std::memcpy(out, bytes, size);
  } else {
    switch (field.type) {
      case FieldType::String: std::memcpy(out, bytes, size); break;
      case FieldType::CString: copy_text(bytes, CStringLength(bytes, size)); break;
      case FieldType::PString: copy_text(bytes + 1, PStringLength(bytes, size)); break;
      case FieldType::Byte: out[0] = static_cast<unsigned char>(bytes[0]); break;
      case FieldType::Short: PutSigned<std::int16_t, std::uint16_t>(Load<std::int16_t>(bytes), out); break;
      case FieldType::UShort: PutBigEndian(Load<std::uint16_t>(bytes), out); break;
      case FieldType::Long: PutSigned<std::int32_t, std::uint32_t>(Load<std::int32_t>(bytes), out); break;
      case FieldType::ULong: PutBigEndian(Load<std::uint32_t>(bytes), out); break;
      case FieldType::Real: PutFloat<double, std::uint64_t>(Load<double>(bytes), out); break;
      case FieldType::SReal: PutFloat<float, std::uint32_t>(Load<float>(bytes), out); break;
      case FieldType::Decimal:
        PutSigned<Int128, unsigned __int128>(LoadDecimal(field, bytes), out);
        break;
      case FieldType::Group: std::memcpy(out, bytes, size); break;
    }
  }
  if (descending) {
    for (std::size_t i = 0; i < key_size; ++i) out[i] = static_cast<unsigned char>(~out[i]);
  }
}

}  // namespace rt::codec
