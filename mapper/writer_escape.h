// writer_escape.h - the writer's text transforms, shared by the writer's source files.
//
// Internal to mapper/writer*.cpp. Each transform copies a value's text from the record
// into the output buffer in one pass, producing exactly the bytes that the documented
// edit passes (entity escaping, split CDATA end markers, decimal references, ISO-8859-1
// to UTF-8) would produce in place. The destination must have room for
// kMaxGrowth * size bytes; nothing is allocated.
#ifndef STRATUS_MAPPER_WRITER_ESCAPE_H_
#define STRATUS_MAPPER_WRITER_ESCAPE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zelt::writer {

// The most bytes one source byte can become: a byte of 128 or more as "&#233;".
inline constexpr std::size_t kMaxGrowth = 6;

// Escapes "&", "<" and ">" as entities; with `decimal` bytes of 128 and above become
// "&#n;", else with `utf8` they become their two-byte UTF-8 form. Returns bytes written.
std::size_t EscapeText(const char* src, std::size_t size, char* dst, bool decimal,
                       bool utf8);

// Text inside a CDATA section: every "]]>" becomes "]]]]><![CDATA[>", and with `utf8`
// bytes of 128 and above become UTF-8. Returns bytes written.
std::size_t EscapeCData(const char* src, std::size_t size, char* dst, bool utf8);

// Raw text: copied, with `utf8` bytes of 128 and above becoming UTF-8.
std::size_t CopyRaw(const char* src, std::size_t size, char* dst, bool utf8);

// Decimal text of a non-negative number; returns the bytes written (at most 20).
std::size_t FormatCount(char* dst, std::int64_t value);

}  // namespace zelt::writer

#endif  // STRATUS_MAPPER_WRITER_ESCAPE_H_
