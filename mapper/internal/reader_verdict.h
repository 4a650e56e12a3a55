// reader_verdict.h - StrictLoad's verdict on a document: libxml2's push parser reads the
// bytes the load reads and says whether they are well-formed XML 1.0, and where the first
// fault is; it also collects the internal general entities the document's internal subset
// declares, which a strict load expands in its values. Internal to the mapper.
//
// The parser never fetches anything: no network, no external DTD or entity is loaded (a
// reference to an external entity is left as written), and libxml2's own limits against
// entity-expansion bombs stay on. One construct (a text, a CDATA section, a comment or an
// attribute value) longer than libxml2's 10 MB limit fails the verdict.
#ifndef STRATUS_MAPPER_READER_VERDICT_H_
#define STRATUS_MAPPER_READER_VERDICT_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace zelt::internal {

// The line and column of a place in a document, both from 1.
struct TextPosition {
  std::int64_t line = 1;
  std::int64_t column = 1;
};

// The line and column of `offset` in `text`; with `utf8`, a UTF-8 sequence counts as one
// column.
TextPosition LineAndColumn(std::string_view text, size_t offset, bool utf8);
// "line L, column C", as a message names the position.
std::string PositionText(TextPosition position);

// The internal general entities of a document (name, replacement text as declared, with its
// character references already replaced). The first declaration of a name is the one that
// counts.
struct DeclaredEntities {
  std::map<std::string, std::string, std::less<>> by_name;
};

// The most bytes ExpandDeclaredEntities writes for one value; references beyond it are left
// as written. libxml2's verdict, which runs before the load reads any value, refuses
// documents whose entities expand that far.
inline constexpr size_t kMaxExpandedValue = size_t{64} << 20;

// `text` (element text or an attribute value as written) with every reference to a declared
// entity replaced by its replacement text, expanded in turn (references to the predefined
// entities and character references stay for the value decoding to read). CDATA sections,
// comments and processing instructions are copied as they stand. Returns `text` itself when
// it refers to no declared entity; otherwise a view valid until the next call on this thread.
std::string_view ExpandDeclaredEntities(const DeclaredEntities& entities, std::string_view text);

// The first fault libxml2 found: its message (without its line end) and where.
struct XmlFault {
  std::string what;
  TextPosition at;
};

// One document's verdict, fed in pieces in document order. Not copyable; one thread.
class XmlVerdict {
 public:
  XmlVerdict();
  ~XmlVerdict();
  XmlVerdict(const XmlVerdict&) = delete;
  XmlVerdict& operator=(const XmlVerdict&) = delete;

  // Reads the next bytes of the document. False once the document is known not to be
  // well-formed (fault() says why); more bytes change nothing then.
  [[nodiscard]] bool Feed(std::string_view bytes);
  // The document has ended: true when it is well-formed.
  [[nodiscard]] bool Finish();
  const XmlFault& fault() const { return fault_; }
  // The internal general entities declared so far; null when there are none.
  std::shared_ptr<const DeclaredEntities> entities() const;

  struct Parser;  // libxml2's context and the callbacks' state (reader_verdict.cpp)

 private:
  bool Push(const char* bytes, size_t size, bool terminate);
  bool Verdict();

  std::unique_ptr<Parser> parser_;
  std::string head_;  // the first bytes, held until the encoding can be told from them
  bool ended_ = false;
  bool failed_ = false;
  XmlFault fault_;
};

}  // namespace zelt::internal

#endif  // STRATUS_MAPPER_READER_VERDICT_H_
