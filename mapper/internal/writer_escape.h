// writer_escape.h - the writer's text transforms, shared by the writer's source files.
//
// Internal to mapper/writer*.cpp. Each transform copies a value's text from the record
// into the output buffer in one pass, producing exactly the bytes that the documented
// edit passes (entity escaping, split CDATA end markers, decimal references, ISO-8859-1
// to UTF-8) would produce in place, and on top of that keeps the document well-formed:
// a character that XML 1.0 cannot carry (a control character other than tab, line feed
// and carriage return; with UTF-8 fields also a broken UTF-8 sequence, a surrogate,
// U+FFFE and U+FFFF) is never copied, and no byte goes out that the document's encoding
// does not allow. The destination must have room for kMaxGrowth * size bytes; nothing is
// allocated.
#ifndef STRATUS_MAPPER_WRITER_ESCAPE_H_
#define STRATUS_MAPPER_WRITER_ESCAPE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace zelt::writer {

// The most bytes one source byte can become: a byte of 128 or more as "&#233;", a split
// CDATA end marker (3 bytes as 15).
inline constexpr std::size_t kMaxGrowth = 6;

// The most bytes one source byte can become inside a CDATA section: a carriage return as
// "]]>&#13;<![CDATA[".
inline constexpr std::size_t kMaxCDataGrowth = 17;

// The character written in place of one that XML cannot carry, when the caller asked for
// replacement instead of failure.
inline constexpr char kReplacement = '?';

// What the output document's bytes may be.
enum class Charset : std::uint8_t {
  kUtf8,    // UTF-8 (declared "utf-8", no encoding named, or no declaration at all)
  kLatin1,  // ISO-8859-1: every byte is a character
  kAscii,   // any other encoding: only ASCII goes out as bytes, the rest as references
};

// How a value's text is read and written.
struct ValueFormat {
  Charset out = Charset::kLatin1;
  bool keep_utf8 = false;    // the text is UTF-8 (else ISO-8859-1, one byte a character)
  bool decimal = false;      // every character of 128 and above as "&#n;" (text only)
  bool replace_bad = false;  // kReplacement for a character XML cannot carry, not failure
};
// Small enough to be kept in one word by the object that writes.
static_assert(sizeof(ValueFormat) == 4);

// What a transform returns: the bytes written, or one of these two. kFailed: the text holds
// a character XML cannot carry (and replacement was not asked for); *bad receives its code
// (the byte, or for a broken UTF-8 sequence its first byte). kNeedsText: a CDATA section
// cannot hold the text in the output's encoding (it needs character references): write it
// as text.
inline constexpr std::size_t kFailed = static_cast<std::size_t>(-1);
inline constexpr std::size_t kNeedsText = static_cast<std::size_t>(-2);

// Element text: with `escape` "&", "<" and ">" become entities and a carriage return
// "&#13;" (else the text is raw, for values the caller declared safe); characters the
// output cannot carry as bytes become "&#n;"; Latin-1 text for UTF-8 output becomes UTF-8.
std::size_t EscapeText(const char* src, std::size_t size, char* dst, const ValueFormat& format,
                       bool escape, std::uint32_t* bad);

// Text inside a CDATA section: every "]]>" becomes "]]]]><![CDATA[>"; a run of carriage
// returns is written as references between two sections ("]]>&#13;<![CDATA["); other
// characters are converted as for EscapeText, except that no reference can be written
// (kNeedsText). The destination needs room for kMaxCDataGrowth * size bytes.
std::size_t EscapeCData(const char* src, std::size_t size, char* dst, const ValueFormat& format,
                        std::uint32_t* bad);

// The text as it is, only characters XML cannot carry checked (replaced or failed).
std::size_t CopyChecked(const char* src, std::size_t size, char* dst, bool replace_bad,
                        std::uint32_t* bad);

// Whether `name` is an XML 1.0 name, read as UTF-8 (`utf8`) or as ISO-8859-1.
bool IsXmlName(std::string_view name, bool utf8);

// Whether `text` holds a byte of 128 or more.
bool HasHighBytes(std::string_view text);

// `text` (ISO-8859-1) in UTF-8.
std::string Latin1ToUtf8(std::string_view text);

// The text without trailing blanks; fixed-width fields are often mostly padding, so the
// blanks are skipped eight at a time.
inline std::string_view TrimBlanks(std::string_view text) {
  constexpr std::uint64_t kBlanks = 0x2020202020202020ULL;
  std::size_t n = text.size();
  while (n >= 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + n - 8, 8);
    if (word != kBlanks) break;
    n -= 8;
  }
  while (n > 0 && text[n - 1] == ' ') --n;
  return text.substr(0, n);
}

// A text field's value text: without the trailing blanks and the NUL bytes that pad a
// fixed-width field after its text.
inline std::string_view ValueText(std::string_view text) {
  text = TrimBlanks(text);
  std::size_t n = text.size();
  if (n > 0 && text[n - 1] == '\0') {
    while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\0')) --n;
  }
  return text.substr(0, n);
}

// Decimal text of a non-negative number; returns the bytes written (at most 20).
std::size_t FormatCount(char* dst, std::int64_t value);

}  // namespace zelt::writer

#endif  // STRATUS_MAPPER_WRITER_ESCAPE_H_
