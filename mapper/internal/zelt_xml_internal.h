// zelt_xml_internal.h - helpers shared by the source files of ZeltXML. Not for users of the
// class.
#ifndef STRATUS_MAPPER_ZELT_XML_INTERNAL_H_
#define STRATUS_MAPPER_ZELT_XML_INTERNAL_H_

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "mapper/internal/reader_verdict.h"
#include "mapper/zelt_xml.h"
#include "runtime/group.h"

namespace zelt::internal {

// ---- Lower case: the one lower-casing of the mapper ------------------------------------------

// ASCII lower case by table (bytes of 128 and above stay as they are).
struct LowerTable {
  std::array<unsigned char, 256> map{};
  constexpr LowerTable() {
    for (int c = 0; c < 256; ++c) {
      map[static_cast<std::size_t>(c)] =
          static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    }
  }
};
inline constexpr LowerTable kLower{};

inline char ToLower(char c) {
  return static_cast<char>(kLower.map[static_cast<unsigned char>(c)]);
}

// Whether `text` lower-cased equals `lower` (which is already in lower case).
inline bool EqualsLower(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ToLower(text[i]) != lower[i]) return false;
  }
  return true;
}

// Whether a and b are equal ignoring ASCII case.
inline bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ToLower(a[i]) != ToLower(b[i])) return false;
  }
  return true;
}

// `text` in lower case, written into `out` (whose capacity is reused).
inline void AssignLower(std::string& out, std::string_view text) {
  out.assign(text);
  for (char& c : out) c = ToLower(c);
}

// ---- Byte scans: the reader's and the writer's searches over text --------------------------

// Blank, tab, carriage return or line feed: white space in markup.
inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// ---- Byte classes: one table of flags for the reader and the writer -------------------------

enum ByteClass : std::uint8_t {
  kNameEndByte = 1,   // ends an element name in a tag: white space, '/', '>'
  kColonByte = 2,     // ':', which the options may edit in a name
  kDecodedByte = 4,   // the reader's text decoding may do more than copy it: & < tab CR LF
  kEscapedByte = 8,   // the writer escapes it in text: & < >
  kControlByte = 16,  // a control character XML cannot carry: below 32 but tab, LF, CR
  kHighByte = 32,     // 128 and above: part of a multi-byte character or a Latin-1 letter
  kReturnByte = 64,   // a carriage return, which the writer gives as the reference &#13;
  kSpaceByte = 128,   // white space in markup: blank, tab, CR, LF
};

constexpr std::array<std::uint8_t, 256> MakeByteClasses() {
  std::array<std::uint8_t, 256> classes{};
  auto mark = [&](std::initializer_list<char> bytes, std::uint8_t flag) {
    for (const char c : bytes) classes[static_cast<unsigned char>(c)] |= flag;
  };
  mark({' ', '\t', '\r', '\n', '/', '>'}, kNameEndByte);
  mark({':'}, kColonByte);
  mark({'&', '<', '\t', '\r', '\n'}, kDecodedByte);
  mark({'&', '<', '>'}, kEscapedByte);
  for (int b = 0; b < 32; ++b) {
    if (b != '\t' && b != '\n' && b != '\r') classes[b] |= kControlByte;
  }
  for (int b = 128; b < 256; ++b) classes[b] |= kHighByte;
  classes[static_cast<unsigned char>('\r')] |= kReturnByte;
  mark({' ', '\t', '\r', '\n'}, kSpaceByte);
  return classes;
}
inline constexpr std::array<std::uint8_t, 256> kByteClasses = MakeByteClasses();

// Whether byte `c` has any of the class flags `flags`.
inline bool HasClass(char c, std::uint8_t flags) {
  return (kByteClasses[static_cast<unsigned char>(c)] & flags) != 0;
}

// Whether [p, end) is white space only (or empty).
inline bool IsBlank(const char* p, const char* end) {
  while (p < end && HasClass(*p, kSpaceByte)) ++p;
  return p == end;
}

// Whether `c` ends an element name in a tag.
inline bool IsNameEnd(char c) { return HasClass(c, kNameEndByte); }

// The eight bytes at p.
inline std::uint64_t Word(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}

// Whether a[0, n) and b[0, n) are the same bytes, eight at a time where they can be (the
// last eight may overlap the ones before: names are mostly 8 to 16 bytes).
inline bool SameBytes(const char* a, const char* b, std::size_t n) {
  if (n >= 8) {
    for (std::size_t k = 0; k + 8 < n; k += 8) {
      if (Word(a + k) != Word(b + k)) return false;
    }
    return Word(a + n - 8) == Word(b + n - 8);
  }
  if (n >= 4) {
    std::uint32_t x0, y0, x1, y1;
    std::memcpy(&x0, a, 4);
    std::memcpy(&y0, b, 4);
    std::memcpy(&x1, a + n - 4, 4);
    std::memcpy(&y1, b + n - 4, 4);
    return ((x0 ^ y0) | (x1 ^ y1)) == 0;
  }
  for (std::size_t k = 0; k < n; ++k) {
    if (a[k] != b[k]) return false;
  }
  return true;
}

// The bytes of `word` equal to `c`, each marked by its high bit. The lowest mark is exact
// (the first equal byte); marks above it may be false.
inline std::uint64_t ByteMarks(std::uint64_t word, char c) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  const std::uint64_t x = word ^ (kOnes * static_cast<unsigned char>(c));
  return (x - kOnes) & ~x & kHigh;
}

// Whether the eight bytes in `word` include the byte `c`.
inline bool WordHas(std::uint64_t word, char c) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  const std::uint64_t x = word ^ (kOnes * static_cast<unsigned char>(c));
  return ((x - kOnes) & ~x & kHigh) != 0;
}

// Whether `text` holds no ':' (eight bytes at a time, the last eight overlapping).
inline bool NoColon(const char* text, std::size_t n) {
  if (n >= 8) {
    for (std::size_t k = 0; k + 8 < n; k += 8) {
      if (WordHas(Word(text + k), ':')) return false;
    }
    return !WordHas(Word(text + n - 8), ':');
  }
  if (n >= 4) {
    std::uint32_t head, tail;
    std::memcpy(&head, text, 4);
    std::memcpy(&tail, text + n - 4, 4);
    return !WordHas((std::uint64_t{tail} << 32) | head, ':');
  }
  for (std::size_t k = 0; k < n; ++k) {
    if (text[k] == ':') return false;
  }
  return true;
}

// target := text. A text no longer than the target's current one (a tag name after the
// one before, mostly) is copied in place without the library's general replace.
inline void AssignShort(std::string& target, std::string_view text) {
  const std::size_t n = text.size();
  if (n > target.size() || n > 16 || n < 4) {
    target.assign(text);
    return;
  }
  // Both parts are read before either is written, so `text` may lie inside `target`.
  if (n >= 8) {
    const std::uint64_t head = Word(text.data());
    const std::uint64_t tail = Word(text.data() + n - 8);
    std::memcpy(target.data(), &head, 8);
    std::memcpy(target.data() + n - 8, &tail, 8);
  } else {
    std::uint32_t head, tail;
    std::memcpy(&head, text.data(), 4);
    std::memcpy(&tail, text.data() + n - 4, 4);
    std::memcpy(target.data(), &head, 4);
    std::memcpy(target.data() + n - 4, &tail, 4);
  }
  target.resize(n);
}

// `text` without trailing blanks (inline: the reader calls it for every element).
inline std::string_view TrimBlanks(std::string_view text) {
  std::size_t n = text.size();
  while (n > 0 && text[n - 1] == ' ') --n;
  return text.substr(0, n);
}

// `text` without leading blanks.
inline std::string_view TrimLeft(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  return text.substr(i);
}

// `text` cut to at most `max` characters.
inline std::string_view Cut(std::string_view text, std::size_t max) {
  return text.size() > max ? text.substr(0, max) : text;
}

// target := text without trailing blanks, cut to `max` characters.
inline void AssignTrimmed(std::string& target, std::string_view text, std::size_t max) {
  target.assign(Cut(TrimRight(text), max));
}

// First `c` in [p, end), or nullptr. Most runs the reader looks across are a few bytes
// (between tags, inside a name or a value): they are looked at eight bytes at a time, where
// the call to memchr would cost more; longer ones go to memchr.
inline const char* FindByte(const char* p, const char* end, char c) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  const std::uint64_t pattern = kOnes * static_cast<unsigned char>(c);
  const char* const short_end = end - p > 32 ? p + 32 : end;
  for (; short_end - p >= 8; p += 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    const std::uint64_t x = word ^ pattern;
    // The lowest marked byte is the first equal one (marks above it may be false).
    const std::uint64_t marks = (x - kOnes) & ~x & kHigh;
    if (marks != 0) return p + (__builtin_ctzll(marks) >> 3);
  }
  if (short_end == end) {
    for (; p < end; ++p) {
      if (*p == c) return p;
    }
    return nullptr;
  }
  return static_cast<const char*>(std::memchr(p, c, static_cast<std::size_t>(end - p)));
}

// Sixteen bytes as one value of the compiler's vector extension: the comparisons below
// become a few vector instructions where the machine has them (SSE2 on x86-64), plain code
// elsewhere.
using Bytes16 = unsigned char __attribute__((vector_size(16)));

// The sixteen bytes at p.
inline Bytes16 Load16(const char* p) {
  Bytes16 bytes;
  std::memcpy(&bytes, p, 16);
  return bytes;
}

// Where the first byte that a comparison of sixteen bytes marked (all its bits set) stands;
// 16 when none is.
template <typename Marks>
unsigned FirstMarked16(Marks marks) {
  static_assert(sizeof marks == 16);
  std::uint64_t half[2];
  std::memcpy(half, &marks, 16);
  if (half[0] != 0) return static_cast<unsigned>(__builtin_ctzll(half[0]) >> 3);
  if (half[1] != 0) return 8 + static_cast<unsigned>(__builtin_ctzll(half[1]) >> 3);
  return 16;
}

// Where the first byte of p[0, 16) that is not white space in markup (blank, tab, CR, LF)
// stands; 16 when there is none.
inline unsigned FirstNonSpace16(const char* p) {
  const Bytes16 bytes = Load16(p);
  return FirstMarked16(~((bytes == ' ') | (bytes == '\t') | (bytes == '\r') | (bytes == '\n')));
}

// First '<' in [p, end), or nullptr, as FindByte; *text tells whether anything but white
// space stands before it (or before `end`, when there is none). The white space between
// tags (a line end and the indentation, mostly) is passed over sixteen bytes at a time.
inline const char* NextTag(const char* p, const char* end, bool* text) {
  for (; end - p >= 16; p += 16) {
    if (const unsigned first = FirstNonSpace16(p); first != 16) {
      p += first;
      *text = *p != '<';
      return *text ? FindByte(p, end, '<') : p;
    }
  }
  while (p < end && HasClass(*p, kSpaceByte)) ++p;
  *text = p < end && *p != '<';
  return *text ? FindByte(p, end, '<') : (p < end ? p : nullptr);
}

// First occurrence of `what` in `text`, or npos (memmem: fast on long texts).
inline std::size_t FindText(std::string_view text, std::string_view what) {
  const void* found = ::memmem(text.data(), text.size(), what.data(), what.size());
  return found == nullptr ? std::string_view::npos
                          : static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
}

// Position of the first "<!--" in `text`, or npos. Looks for the '!', which is rare in
// documents, rather than for the '<', which is everywhere.
inline std::size_t FindCommentOpen(std::string_view text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  const char* p = begin + (text.empty() ? 0 : 1);
  while (p < end) {
    p = static_cast<const char*>(std::memchr(p, '!', static_cast<std::size_t>(end - p)));
    if (p == nullptr) return std::string_view::npos;
    if (p[-1] == '<' && end - p >= 3 && p[1] == '-' && p[2] == '-') {
      return static_cast<std::size_t>(p - 1 - begin);
    }
    ++p;
  }
  return std::string_view::npos;
}

// Whether the text data[0, n) holds `what` at `at`.
inline bool StartsWith(const char* data, size_t n, size_t at, std::string_view what) {
  return at + what.size() <= n && std::memcmp(data + at, what.data(), what.size()) == 0;
}

// Position of the first `what` in data[0, n) at or after `from`, or npos.
inline size_t FindFrom(const char* data, size_t n, size_t from, std::string_view what) {
  if (from >= n) return std::string_view::npos;
  const size_t found = FindText(std::string_view(data + from, n - from), what);
  return found == std::string_view::npos ? found : from + found;
}

// ---- Characters out: UTF-8 and references, for the reader's decoding and the writer -------

// The UTF-8 bytes of the character c at dst (1 to 4); returns their count.
inline std::size_t PutUtf8(std::uint32_t c, char* dst) {
  if (c < 0x80) {
    dst[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    dst[0] = static_cast<char>(0xC0 | (c >> 6));
    dst[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    dst[0] = static_cast<char>(0xE0 | (c >> 12));
    dst[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    dst[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  dst[0] = static_cast<char>(0xF0 | (c >> 18));
  dst[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  dst[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  dst[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

// "&#n;" for the character c.
inline std::size_t PutReference(std::uint32_t c, char* dst) {
  if (c < 1000 && c >= 100) {  // the usual case, a byte of 128 and above: six characters
    dst[0] = '&';
    dst[1] = '#';
    dst[2] = static_cast<char>('0' + c / 100);
    dst[3] = static_cast<char>('0' + c / 10 % 10);
    dst[4] = static_cast<char>('0' + c % 10);
    dst[5] = ';';
    return 6;
  }
  dst[0] = '&';
  dst[1] = '#';
  char* end = std::to_chars(dst + 2, dst + 12, c).ptr;
  *end++ = ';';
  return static_cast<std::size_t>(end - dst);
}

// Whether the encoding named `name` keeps ASCII as ASCII bytes, as the writer writes and
// the reader reads; false for UTF-16, UTF-32, UCS-2/4, UTF-7 and the EBCDIC code pages.
inline bool KeepsAscii(std::string_view name) {
  for (const std::string_view prefix :
       {"utf-16",  "utf16",         "utf-32",    "utf32",   "ucs-2",  "ucs2",    "ucs-4",
        "ucs4",    "iso-10646-ucs", "csunicode", "unicode", "utf-7",  "utf7",    "ebcdic",
        "cp037",   "ibm037",        "ibm-037",   "cp500",   "ibm500", "ibm-500", "cp1047",
        "ibm1047", "ibm-1047",      "cp1140",    "ibm01140"}) {
    if (name.size() >= prefix.size() && EqualsLower(name.substr(0, prefix.size()), prefix)) {
      return false;
    }
  }
  return true;
}

// The encoding a document's first bytes show when it is one the reader cannot read (a
// byte-order mark or the "<?" of UTF-16 or UTF-32, "<?xm" in EBCDIC), else empty.
inline std::string_view UnreadableEncodingOf(std::string_view head) {
  auto starts = [&](std::string_view bytes) { return head.substr(0, bytes.size()) == bytes; };
  using namespace std::string_view_literals;
  if (starts("\x00\x00\xFE\xFF"sv) || starts("\x00\x00\x00<"sv)) return "UTF-32";
  if (starts("\xFF\xFE\x00\x00"sv) || starts("<\x00\x00\x00"sv)) return "UTF-32";
  if (starts("\xFE\xFF"sv) || starts("\xFF\xFE"sv)) return "UTF-16";
  if (starts("\x00<\x00"sv) || starts("<\x00?\x00"sv) || starts("<\x00"sv)) return "UTF-16";
  if (starts("\x4C\x6F\xA7\x94"sv)) return "EBCDIC";
  return {};
}

// Whether XML 1.0 lets a document carry the character `code`.
inline bool IsXmlChar(std::uint32_t code) {
  return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
         (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

// What ReadCharacterReference found.
struct CharacterReference {
  enum class Kind : std::uint8_t {
    kNone,       // text[0, 2) is not "&#", or the digits are bad or name no XML character
    kCutShort,   // the text ends before the reference does
    kCharacter,  // a reference to `code`, `length` bytes through its ';'
  };
  Kind kind = Kind::kNone;
  std::uint32_t code = 0;
  std::size_t length = 0;
};

// The character reference "&#n;" or "&#xh;" at text[0]. Leading zeros are allowed at any
// length: only the value counts, and it must be a character XML carries.
inline CharacterReference ReadCharacterReference(std::string_view text) {
  using Kind = CharacterReference::Kind;
  CharacterReference found;
  if (text.size() < 2) {
    found.kind = text.empty() || text[0] == '&' ? Kind::kCutShort : Kind::kNone;
    return found;
  }
  if (text[0] != '&' || text[1] != '#') return found;
  std::size_t i = 2;
  if (i == text.size()) {
    found.kind = Kind::kCutShort;
    return found;
  }
  const bool hex = text[i] == 'x';
  if (hex) ++i;
  const std::size_t first = i;
  while (i < text.size() && text[i] == '0') ++i;
  std::uint32_t value = 0;
  for (std::size_t significant = 0; i < text.size(); ++i) {
    const char c = text[i];
    std::uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint32_t>(c - '0');
    } else if (hex && (c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
      digit = static_cast<std::uint32_t>((c | 0x20) - 'a' + 10);
    } else {
      break;
    }
    if (++significant > 7) return found;  // beyond U+10FFFF whatever the digits
    value = value * (hex ? 16 : 10) + digit;
  }
  if (i == text.size()) {
    found.kind = Kind::kCutShort;
    return found;
  }
  if (i == first || text[i] != ';' || !IsXmlChar(value)) return found;
  found.kind = Kind::kCharacter;
  found.code = value;
  found.length = i + 1;
  return found;
}

// The '>' that closes a declaration such as <!DOCTYPE ...> starting at data[at] ("<!"),
// past an internal subset in brackets, quoted texts and comments that may hold '>'; npos
// when the text ends first.
inline size_t DeclarationEnd(const char* data, size_t n, size_t at) {
  int depth = 0;
  char quote = 0;
  for (size_t p = at + 2; p < n; ++p) {
    const char c = data[p];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[') {
      ++depth;
    } else if (c == ']') {
      if (depth > 0) --depth;
    } else if (c == '>' && depth == 0) {
      return p;
    } else if (c == '<' && depth > 0 && StartsWith(data, n, p, "<!--")) {
      const size_t end = FindFrom(data, n, p + 4, "-->");
      if (end == std::string_view::npos) return end;
      p = end + 2;
    }
  }
  return std::string_view::npos;
}

// Whether p[0, n) holds an '&' or a byte of 128 and above (eight bytes at a time).
inline bool HasAmpersandOrHighByte(const char* p, size_t n) {
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    const std::uint64_t word = Word(p + k);
    if ((word & kHigh) != 0 || WordHas(word, '&')) return true;
  }
  for (; k < n; ++k) {
    if (p[k] == '&' || static_cast<unsigned char>(p[k]) >= 0x80) return true;
  }
  return false;
}

// ---- Shared by the reader's files ----------------------------------------------------------

// The positions messages name (TextPosition, LineAndColumn, PositionText) are in
// reader_verdict.h.

// The record buffer of the bound structure, by the binding flags in the order group,
// table, queue: G, R, or the queue's buffer. A null group when nothing fitting is bound.
const rt::Group& BoundRecord(const ZeltXML& xml);

// The value a load stores in table field `field` (-k: the k-th memo or blob) for the
// element text `text`: with BlobsAsBase64, a blob's text decoded from base64 (a text that
// is not base64 is stored as it stands); anything else unchanged. The view is valid until
// the next call on this thread. (base64.cpp)
std::string_view BlobValue(const ZeltXML& xml, int field, std::string_view text);

}  // namespace zelt::internal

#endif  // STRATUS_MAPPER_ZELT_XML_INTERNAL_H_
