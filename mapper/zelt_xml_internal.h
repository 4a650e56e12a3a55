// zelt_xml_internal.h - helpers shared by the source files of ZeltXML. Not for users of the
// class.
#ifndef STRATUS_MAPPER_ZELT_XML_INTERNAL_H_
#define STRATUS_MAPPER_ZELT_XML_INTERNAL_H_

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "mapper/zelt_xml.h"
#include "runtime/group.h"

namespace zelt::internal {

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

// The record buffer of the bound structure, by the binding flags in the order group,
// table, queue: G, R, or the queue's buffer. A null group when nothing fitting is bound.
const rt::Group& BoundRecord(const ZeltXML& xml);

}  // namespace zelt::internal

#endif  // STRATUS_MAPPER_ZELT_XML_INTERNAL_H_
