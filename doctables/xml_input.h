// xml_input.h - a document read node by node with libxml2's streaming reader.
//
// Entities the document declares in its own DTD subset are expanded (within libxml2's
// limits against expansion bombs); nothing outside the document is ever fetched: an
// external entity is an error. CDATA sections come as text. Memory does not grow with the
// document: a file or pipe is read as the reading goes.
#ifndef STRATUS_DOCTABLES_XML_INPUT_H_
#define STRATUS_DOCTABLES_XML_INPUT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace doctables {

// A document: the file `path` ("-" is standard input), or `text` held in memory (then
// `path` only names it in messages).
struct Source {
  std::string path;
  std::string_view text;
  bool in_memory = false;
};

class XmlInput {
 public:
  enum class Kind { kStart, kEnd, kText, kOther };

  // Opens `source`. With `lenient`, malformed markup is read as well as possible; otherwise
  // it fails. Throws Error(kDatabase) when the file cannot be opened.
  XmlInput(const Source& source, bool lenient);
  ~XmlInput();
  XmlInput(const XmlInput&) = delete;
  XmlInput& operator=(const XmlInput&) = delete;

  // Moves to the next node; false at the end of the document. Throws Error(kInput) with
  // "DOC:LINE:COLUMN: what" on malformed markup (or a depth past kMaxDepth).
  bool Next();
  Kind kind() const { return kind_; }
  // kStart, kEnd: the element's qualified name; kText: the text.
  std::string_view name() const;
  std::string_view text() const;
  // kStart: the element has no content (<a/>); no kEnd follows.
  bool empty_element() const;
  // kStart: calls see(name, value) for each attribute (namespace declarations included) in
  // document order.
  template <typename See>
  void Attributes(See see);
  // Line and column where the reading stands.
  std::pair<std::int64_t, std::int64_t> Position() const;
  // "DOC:LINE:COLUMN" of the reading's position.
  std::string Where() const;
  const std::string& path() const { return path_; }

  static constexpr int kMaxDepth = 256;

  struct State;  // the reader and its file (xml_input.cpp)

 private:
  bool MoveToNextAttribute();
  std::string_view AttributeName() const;
  std::string_view AttributeValue() const;
  void MoveToElement();
  [[noreturn]] void Fail() const;
  std::int64_t ColumnOf(std::int64_t line, const std::string& tag) const;

  std::unique_ptr<State> state_;
  std::string path_;
  Source source_;
  Kind kind_ = Kind::kOther;
};

template <typename See>
void XmlInput::Attributes(See see) {
  while (MoveToNextAttribute()) see(AttributeName(), AttributeValue());
  MoveToElement();
}

}  // namespace doctables

#endif  // STRATUS_DOCTABLES_XML_INPUT_H_
