// writer_escape.cpp - one-pass text transforms of the writer (see writer_escape.h).
#include "mapper/internal/writer_escape.h"

#include <array>
#include <bit>
#include <charconv>

#include "mapper/internal/zelt_xml_internal.h"

namespace zelt::writer {
namespace {

using internal::PutReference;
using internal::PutUtf8;

// The writer's byte classes (from the mapper's one table): which bytes need more than a copy.
// Each byte has at most one of them. A carriage return is a class of its own: every XML
// parser reads a raw CR (and CR LF) as a line feed, so a value's CR is written as the
// reference "&#13;", which reads back as CR.
enum : std::uint8_t {
  kPlain = 0,
  kMarkup = internal::kEscapedByte,
  kHigh = internal::kHighByte,
  kControl = internal::kControlByte,
  kReturn = internal::kReturnByte,
};
inline std::uint8_t ClassOf(unsigned char b) {
  return internal::kByteClasses[b] & (kMarkup | kHigh | kControl | kReturn);
}

// Reads the UTF-8 character at src[0, size) (size >= 1, src[0] >= 0x80). Returns its
// length, 0 when the bytes are no character XML can carry (a broken or overlong
// sequence, a surrogate, U+FFFE, U+FFFF, beyond U+10FFFF).
inline std::size_t ReadUtf8(const unsigned char* src, std::size_t size, std::uint32_t* c) {
  const unsigned char b = src[0];
  std::size_t n;
  std::uint32_t value;
  std::uint32_t least;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
    value = b & 0x1F;
    least = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    value = b & 0x0F;
    least = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    value = b & 0x07;
    least = 0x10000;
  } else {
    return 0;
  }
  if (size < n) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((src[k] & 0xC0) != 0x80) return 0;
    value = (value << 6) | (src[k] & 0x3F);
  }
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF) ||
      value == 0xFFFE || value == 0xFFFF) {
    return 0;
  }
  *c = value;
  return n;
}

// The bytes of `word` (8 of the text, the first in the lowest byte) that are of a class in
// `mask`, or may be, each marked by its top bit: "&", "<", ">" exactly; bytes below 32
// (tab, line feed and carriage return too) and bytes of 128 and above. The lowest mark is
// exact: it is the first byte that needs a look. A byte is zero in x exactly when (x - 1)
// borrows into its top bit while x's top bit is 0.
inline std::uint64_t WordMarks(std::uint64_t word, std::uint8_t mask) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kTops = 0x8080808080808080ULL;
  auto has_zero = [](std::uint64_t x) { return (x - kOnes) & ~x & kTops; };
  // Bytes below 32: (x - 32) borrows into the top bit of a byte below 32 (top bit clear).
  std::uint64_t hits = (word - kOnes * 0x20) & ~word & kTops;
  if (mask & kMarkup) {
    hits |= has_zero(word ^ (kOnes * '&')) | has_zero(word ^ (kOnes * '<')) |
            has_zero(word ^ (kOnes * '>'));
  }
  if (mask & kHigh) hits |= word & kTops;
  return hits;
}

// Length of the run from `src` of bytes that copy unchanged: bytes whose class is not in
// `mask` (tab, line feed and carriage return are plain).
inline std::size_t PlainRun(const unsigned char* src, std::size_t size, std::uint8_t mask) {
  std::size_t i = 0;
  for (;;) {
    while (i + 8 <= size) {
      std::uint64_t word;
      std::memcpy(&word, src + i, 8);
      if (WordMarks(word, mask) != 0) break;
      i += 8;
    }
    const std::size_t end = i + 8 < size ? i + 8 : size;
    while (i < end && !(ClassOf(src[i]) & mask)) ++i;
    if (i < end || i == size) return i;
  }
}

// What becomes of a character of 128 and above (code c, from `length` source bytes at
// `src`) in text: written at `out`; returns the bytes written.
inline std::size_t PutHigh(std::uint32_t c, const unsigned char* src, std::size_t length,
                           char* out, const ValueFormat& format) {
  if (format.decimal || format.out == Charset::kAscii ||
      (format.out == Charset::kLatin1 && c > 0xFF)) {
    return PutReference(c, out);
  }
  if (format.out == Charset::kLatin1) {
    *out = static_cast<char>(c);
    return 1;
  }
  if (format.keep_utf8) {  // UTF-8 in, UTF-8 out: the bytes as they are
    std::memcpy(out, src, length);
    return length;
  }
  return PutUtf8(c, out);
}

// The mask of classes that stop a plain run for `format` (text and raw text).
inline std::uint8_t TextMask(const ValueFormat& format, bool escape) {
  std::uint8_t mask = kControl;
  if (escape) mask |= kMarkup | kReturn;
  // Latin-1 text for Latin-1 output copies its high bytes unchanged.
  if (format.keep_utf8 || format.decimal || format.out != Charset::kLatin1) mask |= kHigh;
  return mask;
}

// The length of a character reference "&#n;" or "&#xh;" at src[0, size) (src[0] is '&')
// to a character beyond ISO-8859-1 that XML can carry; 0 for anything else. A Latin-1
// field keeps such a character as its reference when it is loaded, so it is written back
// as a reference, not as the text "&amp;#n;".
inline std::size_t KeptReference(const unsigned char* src, std::size_t size) {
  const internal::CharacterReference found =
      internal::ReadCharacterReference(std::string_view(reinterpret_cast<const char*>(src), size));
  if (found.kind != internal::CharacterReference::Kind::kCharacter || found.code <= 0xFF) {
    return 0;
  }
  return found.length;
}

}  // namespace

std::size_t EscapeText(const char* src, std::size_t size, char* dst, const ValueFormat& format,
                       bool escape, std::uint32_t* bad) {
  const auto* in = reinterpret_cast<const unsigned char*>(src);
  const std::uint8_t mask = TextMask(format, escape);
  char* out = dst;
  std::size_t i = 0;
  while (i < size) {
    if (i + 8 <= size) {
      // Eight bytes at a time: all of them go out as they came in, and where one needs a
      // look, the output goes on from that byte. The room for the whole text (kMaxGrowth
      // bytes a byte) takes the word's bytes past it.
      std::uint64_t word;
      std::memcpy(&word, in + i, 8);
      std::memcpy(out, &word, 8);
      const std::uint64_t marks = WordMarks(word, mask);
      if (marks == 0) {
        out += 8;
        i += 8;
        continue;
      }
      const auto plain = static_cast<std::size_t>(std::countr_zero(marks) >> 3);
      out += plain;
      i += plain;
    }
    const unsigned char b = in[i];
    if (!(ClassOf(b) & mask)) {
      *out++ = static_cast<char>(b);
      ++i;
      continue;
    }
    switch (ClassOf(b)) {
      case kMarkup:
        if (b == '&') {
          const std::size_t kept = format.keep_utf8 ? 0 : KeptReference(in + i, size - i);
          if (kept != 0) {
            std::memcpy(out, in + i, kept);
            out += kept;
            i += kept;
            break;
          }
          std::memcpy(out, "&amp;", 5);
          out += 5;
        } else {
          std::memcpy(out, b == '<' ? "&lt;" : "&gt;", 4);
          out += 4;
        }
        ++i;
        break;
      case kReturn:
        std::memcpy(out, "&#13;", 5);
        out += 5;
        ++i;
        break;
      case kControl:
        if (!format.replace_bad) {
          *bad = b;
          return kFailed;
        }
        *out++ = kReplacement;
        ++i;
        break;
      default: {  // 128 and above
        std::uint32_t c = b;
        std::size_t length = 1;
        if (format.keep_utf8) {
          length = ReadUtf8(in + i, size - i, &c);
          if (length == 0) {
            if (!format.replace_bad) {
              *bad = b;
              return kFailed;
            }
            *out++ = kReplacement;
            ++i;
            break;
          }
        }
        out += PutHigh(c, in + i, length, out, format);
        i += length;
        break;
      }
    }
  }
  return static_cast<std::size_t>(out - dst);
}

std::size_t EscapeCData(const char* src, std::size_t size, char* dst, const ValueFormat& format,
                        std::uint32_t* bad) {
  const auto* in = reinterpret_cast<const unsigned char*>(src);
  char* out = dst;
  std::size_t i = 0;
  while (i < size) {
    const unsigned char b = in[i];
    if (b == ']' && i + 2 < size && in[i + 1] == ']' && in[i + 2] == '>') {
      // Close the section after the two brackets and reopen it before the ">".
      std::memcpy(out, "]]]]><![CDATA[>", 15);
      out += 15;
      i += 3;
      continue;
    }
    if (b == '\r') {
      // A section holds no references: close it around the run of CRs.
      std::memcpy(out, "]]>", 3);
      out += 3;
      for (; i < size && in[i] == '\r'; ++i) {
        std::memcpy(out, "&#13;", 5);
        out += 5;
      }
      std::memcpy(out, "<![CDATA[", 9);
      out += 9;
      continue;
    }
    const std::uint8_t cls = ClassOf(b);
    if (cls == kControl) {
      if (!format.replace_bad) {
        *bad = b;
        return kFailed;
      }
      *out++ = kReplacement;
      ++i;
      continue;
    }
    if (cls != kHigh) {
      *out++ = static_cast<char>(b);
      ++i;
      continue;
    }
    std::uint32_t c = b;
    std::size_t length = 1;
    if (format.keep_utf8) {
      length = ReadUtf8(in + i, size - i, &c);
      if (length == 0) {
        if (!format.replace_bad) {
          *bad = b;
          return kFailed;
        }
        *out++ = kReplacement;
        ++i;
        continue;
      }
    }
    // A section holds no references: a character the output cannot carry as bytes
    // sends the whole value back to be written as text.
    if (format.out == Charset::kAscii || (format.out == Charset::kLatin1 && c > 0xFF)) {
      return kNeedsText;
    }
    if (format.out == Charset::kLatin1) {
      *out++ = static_cast<char>(c);
    } else if (format.keep_utf8) {
      std::memcpy(out, in + i, length);
      out += length;
    } else {
      out += PutUtf8(c, out);
    }
    i += length;
  }
  return static_cast<std::size_t>(out - dst);
}

std::size_t CopyChecked(const char* src, std::size_t size, char* dst, bool replace_bad,
                        std::uint32_t* bad) {
  const auto* in = reinterpret_cast<const unsigned char*>(src);
  std::size_t i = 0;
  while (i < size) {
    const std::size_t run = PlainRun(in + i, size - i, kControl);
    std::memcpy(dst + i, in + i, run);
    i += run;
    if (i == size) break;
    if (!replace_bad) {
      *bad = in[i];
      return kFailed;
    }
    dst[i++] = kReplacement;
  }
  return size;
}

namespace {

bool IsNameStart(std::uint32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
  }
  return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
         (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(std::uint32_t c) {
  if (IsNameStart(c)) return true;
  return (c >= '0' && c <= '9') || c == '-' || c == '.' || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

}  // namespace

bool IsXmlName(std::string_view name, bool utf8) {
  if (name.empty()) return false;
  const auto* in = reinterpret_cast<const unsigned char*>(name.data());
  std::size_t i = 0;
  bool first = true;
  while (i < name.size()) {
    std::uint32_t c = in[i];
    std::size_t length = 1;
    if (c >= 0x80 && utf8) {
      length = ReadUtf8(in + i, name.size() - i, &c);
      if (length == 0) return false;
    }
    if (!(first ? IsNameStart(c) : IsNameChar(c))) return false;
    first = false;
    i += length;
  }
  return true;
}

bool HasHighBytes(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

std::string Latin1ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  char bytes[4];
  for (const char c : text) out.append(bytes, PutUtf8(static_cast<unsigned char>(c), bytes));
  return out;
}

std::size_t FormatCount(char* dst, std::int64_t value) {
  return static_cast<std::size_t>(std::to_chars(dst, dst + 20, value).ptr - dst);
}

}  // namespace zelt::writer
