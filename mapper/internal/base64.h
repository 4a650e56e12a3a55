// base64.h - base64 (RFC 4648, with padding) for blobs written as text and read back.
// Shared by the writer and the reader of ZeltXML; internal to mapper/.
#ifndef STRATUS_MAPPER_BASE64_H_
#define STRATUS_MAPPER_BASE64_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace zelt::base64 {

// Bytes the encoding of `size` bytes takes.
inline constexpr std::size_t EncodedSize(std::size_t size) { return (size + 2) / 3 * 4; }

// Writes the encoding of src[0, size) at dst (EncodedSize(size) bytes); returns that size.
std::size_t Encode(const char* src, std::size_t size, char* dst);

// Decodes `text` into `out`; blanks, tabs and line ends anywhere are skipped. False (and
// `out` unspecified) when the text is not base64: another character, a wrong length, or
// padding anywhere but at the end.
bool Decode(std::string_view text, std::string& out);

}  // namespace zelt::base64

#endif  // STRATUS_MAPPER_BASE64_H_
