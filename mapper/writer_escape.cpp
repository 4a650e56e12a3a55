// writer_escape.cpp - one-pass text transforms of the writer (see writer_escape.h).
#include "mapper/writer_escape.h"

#include <array>
#include <charconv>

namespace zelt::writer {
namespace {

// Byte classes for entity escaping: which bytes need more than a copy.
enum : std::uint8_t { kPlain = 0, kMarkup = 1, kHigh = 2 };

constexpr std::array<std::uint8_t, 256> MakeClasses() {
  std::array<std::uint8_t, 256> classes{};
  classes['&'] = kMarkup;
  classes['<'] = kMarkup;
  classes['>'] = kMarkup;
  for (int b = 128; b < 256; ++b) classes[b] = kHigh;
  return classes;
}
constexpr std::array<std::uint8_t, 256> kClasses = MakeClasses();

inline std::size_t PutUtf8(unsigned char b, char* dst) {
  dst[0] = static_cast<char>(0xC0 + (b >> 6));
  dst[1] = static_cast<char>(0x80 + (b & 0x3F));
  return 2;
}

inline std::size_t PutDecimal(unsigned char b, char* dst) {
  dst[0] = '&';
  dst[1] = '#';
  dst[2] = static_cast<char>('0' + b / 100);
  dst[3] = static_cast<char>('0' + b / 10 % 10);
  dst[4] = static_cast<char>('0' + b % 10);
  dst[5] = ';';
  return 6;
}

// Whether any of the 8 bytes in `word` is "&", "<" or ">" (or, with `high`, 128 or more).
// A byte is zero in x exactly when (x - 1) borrows into its top bit while x's top bit is 0.
inline bool HasSpecial(std::uint64_t word, bool high) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kTops = 0x8080808080808080ULL;
  auto has_zero = [](std::uint64_t x) { return (x - kOnes) & ~x & kTops; };
  std::uint64_t hits = has_zero(word ^ (kOnes * '&')) | has_zero(word ^ (kOnes * '<')) |
                       has_zero(word ^ (kOnes * '>'));
  if (high) hits |= word & kTops;
  return hits != 0;
}

// Length of the run from `src` of bytes that copy unchanged. `mask` selects the classes
// that stop the run.
inline std::size_t PlainRun(const unsigned char* src, std::size_t size, std::uint8_t mask) {
  std::size_t i = 0;
  if (mask & kMarkup) {
    const bool high = (mask & kHigh) != 0;
    while (i + 8 <= size) {
      std::uint64_t word;
      std::memcpy(&word, src + i, 8);
      if (HasSpecial(word, high)) break;
      i += 8;
    }
  }
  while (i < size && !(kClasses[src[i]] & mask)) ++i;
  return i;
}

}  // namespace

std::size_t EscapeText(const char* src, std::size_t size, char* dst, bool decimal,
                       bool utf8) {
  const auto* in = reinterpret_cast<const unsigned char*>(src);
  const std::uint8_t mask = (decimal || utf8) ? (kMarkup | kHigh) : kMarkup;
  char* out = dst;
  std::size_t i = 0;
  while (i < size) {
    const std::size_t run = PlainRun(in + i, size - i, mask);
    std::memcpy(out, in + i, run);
    out += run;
    i += run;
    if (i == size) break;
    const unsigned char b = in[i++];
    switch (b) {
      case '&': std::memcpy(out, "&amp;", 5); out += 5; break;
      case '<': std::memcpy(out, "&lt;", 4); out += 4; break;
      case '>': std::memcpy(out, "&gt;", 4); out += 4; break;
      default: out += decimal ? PutDecimal(b, out) : PutUtf8(b, out); break;
    }
  }
  return static_cast<std::size_t>(out - dst);
}

std::size_t EscapeCData(const char* src, std::size_t size, char* dst, bool utf8) {
  char* out = dst;
  std::size_t i = 0;
  while (i < size) {
    const auto b = static_cast<unsigned char>(src[i]);
    if (b == ']' && i + 2 < size && src[i + 1] == ']' && src[i + 2] == '>') {
      // Close the section after the two brackets and reopen it before the ">".
      std::memcpy(out, "]]]]><![CDATA[>", 15);
      out += 15;
      i += 3;
    } else if (b >= 128 && utf8) {
      out += PutUtf8(b, out);
      ++i;
    } else {
      *out++ = static_cast<char>(b);
      ++i;
    }
  }
  return static_cast<std::size_t>(out - dst);
}

std::size_t CopyRaw(const char* src, std::size_t size, char* dst, bool utf8) {
  if (!utf8) {
    std::memcpy(dst, src, size);
    return size;
  }
  const auto* in = reinterpret_cast<const unsigned char*>(src);
  char* out = dst;
  std::size_t i = 0;
  while (i < size) {
    const std::size_t run = PlainRun(in + i, size - i, kHigh);
    std::memcpy(out, in + i, run);
    out += run;
    i += run;
    if (i < size) out += PutUtf8(in[i++], out);
  }
  return static_cast<std::size_t>(out - dst);
}

std::size_t FormatCount(char* dst, std::int64_t value) {
  return static_cast<std::size_t>(std::to_chars(dst, dst + 20, value).ptr - dst);
}

}  // namespace zelt::writer
