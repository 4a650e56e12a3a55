// xml_input.h - a document read node by node, streamed through libxml2's SAX2 push parser.
//
// Entities the document declares in its own DTD subset are expanded (within libxml2's
// limits against expansion bombs), and attribute defaults declared there are applied;
// nothing outside the document is ever fetched: an external entity is an error. CDATA
// sections come as text. Memory does not grow with the document: a file or pipe is read in
// pieces as the reading goes.
#ifndef STRATUS_DOCTABLES_XML_INPUT_H_
#define STRATUS_DOCTABLES_XML_INPUT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
  // "DOC:LINE:COLUMN: what" on malformed markup (or elements nested deeper than kMaxDepth).
  bool Next();
  Kind kind() const { return current_->kind; }
  // kStart, kEnd: the element's qualified name; kText: the text (adjacent pieces joined).
  std::string_view name() const { return current_->name; }
  std::string_view text() const { return current_->text; }
  // Always false: an empty element is a kStart followed by its kEnd.
  bool empty_element() const { return false; }
  // kStart: calls see(name, value) for each attribute (namespace declarations first) in
  // document order.
  template <typename See>
  void Attributes(See see) const {
    for (std::size_t i = 0; i < current_->attributes; ++i) {
      see(std::string_view(current_->names[i]), std::string_view(current_->values[i]));
    }
  }
  // Line and column of the current node (the column is looked up in the document again:
  // for messages only).
  std::pair<std::int64_t, std::int64_t> Position() const;
  // "DOC:LINE:COLUMN" of the current node.
  std::string Where() const;
  // The line of the current node; WhereStart(line, name) makes the message position of a
  // start tag of `name` on that line.
  std::int64_t Line() const { return current_->line; }
  std::string WhereStart(std::int64_t line, std::string_view name) const;
  const std::string& path() const { return path_; }

  static constexpr int kMaxDepth = 256;

  // A node as the parser handed it out (xml_input.cpp fills them).
  struct Event {
    Kind kind = Kind::kOther;
    std::string name;
    std::string text;
    std::vector<std::string> names;   // attributes: the first `attributes` are in use
    std::vector<std::string> values;
    std::size_t attributes = 0;
    std::int64_t line = 0;
  };
  struct State;  // the parser and its file (xml_input.cpp)

 private:
  bool Refill();
  [[noreturn]] void Fail() const;
  std::int64_t ColumnOf(std::int64_t line, const std::string& tag) const;

  std::unique_ptr<State> state_;
  std::string path_;
  Source source_;
  const Event* current_ = nullptr;
};

// Reads `input` to its end, handing each node to `handler`: Start(), End(), Text(text).
template <typename Handler>
void ReadAll(XmlInput& input, Handler& handler) {
  while (input.Next()) {
    switch (input.kind()) {
      case XmlInput::Kind::kStart:
        handler.Start();
        break;
      case XmlInput::Kind::kEnd:
        handler.End();
        break;
      case XmlInput::Kind::kText:
        handler.Text(input.text());
        break;
      case XmlInput::Kind::kOther:
        break;
    }
  }
}

}  // namespace doctables

#endif  // STRATUS_DOCTABLES_XML_INPUT_H_
