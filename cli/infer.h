// infer.h - works out a layout from a document's records.
//
// Every record is looked at: element and attribute names become fields; a value that is
// always a whole number that fits 32 bits becomes LONG (a larger one DECIMAL(p,0)), a value
// that is always a decimal number a DECIMAL of the digits seen, anything else a STRING as
// wide as the longest value in bytes. A top-level text longer than kMemoWidth bytes becomes
// a MEMO. An element met more than once in one record becomes a repeated STRING field
// (DIM), an element with child elements a group. Numbers are only inferred where the text
// reads back the same: no leading zeros, no '+', no blanks, no empty values.
#ifndef STRATUS_CLI_INFER_H_
#define STRATUS_CLI_INFER_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "cli/layout_text.h"

namespace cli {

// Texts longer than this (in bytes) are kept as a MEMO when the element allows one.
inline constexpr std::uint32_t kMemoWidth = 1024;

// Elements nested deeper than this (the root is at depth 0) make a document that is refused
// (libxml2's own default limit, which XML_PARSE_HUGE lifts).
inline constexpr int kMaxElementDepth = 256;

struct Inference {
  LayoutDescription layout;
  std::int64_t records = 0;  // records seen
};

// A document held in memory (`text`), or read from the file `file` as the reading goes
// (when `file` is not empty).
struct DocumentSource {
  std::string_view text;
  std::string file;
};

// Reads the whole document and infers the layout of its records. `record` names
// the record element; empty: the first element, shallowest first, that its parent holds
// more than once (else the root's only child element). With `strict`, malformed markup
// throws Failure(kExitBadInput, "<source>:<line>:<column>: <what>"); otherwise the reading
// recovers where it can. A document without records, or with elements nested deeper than
// kMaxElementDepth, throws Failure(kExitBadInput, "<source>:<line>:<column>: <what>").
Inference InferLayout(const DocumentSource& document, std::string_view record, bool strict,
                      std::string_view source);
inline Inference InferLayout(std::string_view text, std::string_view record, bool strict,
                             std::string_view source) {
  return InferLayout(DocumentSource{text, {}}, record, strict, source);
}

}  // namespace cli

#endif  // STRATUS_CLI_INFER_H_
