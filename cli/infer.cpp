// infer.cpp - layout inference over libxml2's streaming reader (no tree is built).
#include "cli/infer.h"

#include <libxml/xmlreader.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cli/failure.h"
#include "platform/os.h"

namespace cli {

namespace {

// ---- Reading ------------------------------------------------------------------------------

struct ReaderError {
  bool set = false;
  int line = 0;
  int column = 0;
  std::string message;
};

// libxml2 calls this with the `error_` of a Pass as `context`. It records the first error and
// returns early for later ones, which often just follow from the first; warnings lie below
// XML_ERR_ERROR and are dropped. Nothing is thrown here: Pass::Next() looks at `set` after the
// read and raises the Failure.
void KeepFirstError(void* context, xmlErrorPtr error) {
  auto* first = static_cast<ReaderError*>(context);
  if (first->set || error == nullptr || error->level < XML_ERR_ERROR) return;
  first->set = true;
  first->line = error->line;
  // For parser errors libxml2 passes the column in `int2`.
  first->column = error->int2;
  first->message = error->message != nullptr ? error->message : "malformed XML";
  // libxml2 ends its messages with a newline, which would break the one-line failure message.
  while (!first->message.empty() &&
         (first->message.back() == '\n' || first->message.back() == ' ')) {
    first->message.pop_back();
  }
}

// One pass of libxml2's reader over the document; Next() is false at the end, and throws on
// malformed markup when strict.
class Pass {
 public:
  // Strict mode opens a streaming reader; otherwise a recovered tree is built and a reader walks
  // it, so the other methods work the same on both. `source` is kept as a view and must outlive
  // the Pass.
  Pass(const DocumentSource& document, bool strict, std::string_view source)
      : strict_(strict), source_(source) {
    // NONET keeps the parser from fetching anything over the network. HUGE lifts libxml2's
    // built-in size and depth limits, so Next() has to enforce a depth limit itself.
    const int options = XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_NOWARNING;
    const std::string_view text = document.text;
    const bool file = !document.file.empty();
    if (strict) {
      // From a file the reader reads on as it goes: memory does not grow with the document.
      reader_ = file ? xmlReaderForFile(document.file.c_str(), nullptr, options)
                     : xmlReaderForMemory(text.data(), static_cast<int>(text.size()), nullptr,
                                          nullptr, options);
      if (reader_ != nullptr) {
        // The reader keeps the address of `error_`, so a Pass must stay where it was made; copying
        // is deleted below.
        xmlTextReaderSetStructuredErrorHandler(reader_, KeepFirstError, &error_);
      }
    } else {
      // The streaming reader gives up at the first fault; the parser's recovery mode does
      // not, but builds a tree, which is then walked the same way.
      const int recover = options | XML_PARSE_RECOVER | XML_PARSE_NOERROR;
      tree_ = file ? xmlReadFile(document.file.c_str(), nullptr, recover)
                   : xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                   recover);
      if (tree_ != nullptr) reader_ = xmlReaderWalker(tree_);
    }
    // A null reader means that the document could not be opened or that recovery gave no tree to
    // walk.
    if (reader_ == nullptr) throw Failure(kExitBadInput, std::string(source_) + ": not XML");
  }
  ~Pass() {
    // The reader goes first because it may still point into the tree. A walker does not own its
    // document, so the tree has to be freed separately.
    xmlFreeTextReader(reader_);
    if (tree_ != nullptr) xmlFreeDoc(tree_);
  }
  Pass(const Pass&) = delete;
  Pass& operator=(const Pass&) = delete;

  // Moves to the next node of any type. An interrupt is checked before each read, so a long
  // document can be stopped between nodes; the count 0 passed on gives the message that nothing
  // was kept.
  bool Next() {
    if (platform::Interrupted()) throw Interrupted(std::string(source_), 0);
    const int got = xmlTextReaderRead(reader_);
    // Both conditions are needed: libxml2 can report an error, such as an undeclared namespace
    // prefix, and still deliver the node with a result of 1.
    if (strict_ && (got < 0 || error_.set)) {
      const std::string where = error_.set ? std::to_string(error_.line) + ":" +
                                                 std::to_string(error_.column) + ": "
                                           : std::string();
      throw Failure(kExitBadInput, std::string(source_) + ":" + where +
                                       (error_.set ? error_.message : "malformed XML"));
    }
    // The root has depth 0, so with a limit of 256 an element at depth 255 is still accepted and
    // one at depth 256 ends the reading.
    if (got == 1 && Type() == XML_READER_TYPE_ELEMENT && Depth() >= kMaxElementDepth) TooDeep();
    return got == 1;
  }
  // Elements nested deeper than kMaxElementDepth end the reading: what is built from the
  // elements (fields, groups) is as deep as they are.
  [[noreturn]] void TooDeep() const {
    long line = xmlTextReaderGetParserLineNumber(reader_);
    long column = xmlTextReaderGetParserColumnNumber(reader_);
    if (tree_ != nullptr) {  // the tree walker has no parser; the node knows its line
      line = xmlGetLineNo(xmlTextReaderCurrentNode(reader_));
      column = 1;
    }
    throw Failure(kExitBadInput, std::string(source_) + ":" + std::to_string(line) + ":" +
                                     std::to_string(column) + ": elements nested deeper than " +
                                     std::to_string(kMaxElementDepth));
  }
  int Type() const { return xmlTextReaderNodeType(reader_); }
  int Depth() const { return xmlTextReaderDepth(reader_); }
  bool IsEmpty() const { return xmlTextReaderIsEmptyElement(reader_) == 1; }
  std::string Name() const { return Text(xmlTextReaderConstName(reader_)); }
  std::string Value() const { return Text(xmlTextReaderConstValue(reader_)); }
  // The element's attributes as (name, value), namespace declarations left out.
  // Namespace declarations go to `namespaces` (the first of each name is kept).
  std::vector<std::pair<std::string, std::string>> Attributes(
      std::vector<std::pair<std::string, std::string>>* namespaces = nullptr) {
    std::vector<std::pair<std::string, std::string>> attributes;
    if (xmlTextReaderHasAttributes(reader_) != 1) return attributes;
    // This moves the reader's cursor onto the attribute nodes, so Name() and Value() now read the
    // attribute instead of the element.
    while (xmlTextReaderMoveToNextAttribute(reader_) == 1) {
      std::string name = Name();
      if (name == "xmlns" || name.starts_with("xmlns:")) {
        if (namespaces != nullptr &&
            std::none_of(namespaces->begin(), namespaces->end(),
                         [&](const auto& known) { return known.first == name; })) {
          namespaces->emplace_back(std::move(name), Value());
        }
        continue;
      }
      attributes.emplace_back(std::move(name), Value());
    }
    // The cursor must return to the element, since callers ask IsEmpty() after collecting the
    // attributes.
    xmlTextReaderMoveToElement(reader_);
    return attributes;
  }

 private:
  static std::string Text(const xmlChar* text) {
    // libxml2 returns null for a node without a name or value; it becomes an empty string.
    return text != nullptr ? std::string(reinterpret_cast<const char*>(text)) : std::string();
  }

  xmlDocPtr tree_ = nullptr;
  xmlTextReaderPtr reader_ = nullptr;
  bool strict_;
  std::string_view source_;
  ReaderError error_;
};

// ---- Finding the record element ------------------------------------------------------------

struct Boundaries {
  std::string file;
  std::string record;
};

// Finds the record element and its parent in a pass of its own. A given name is settled at its
// first occurrence. Otherwise children are counted by name within one parent element, and the
// shallowest name to reach two wins; at equal depth the one that got there first stays.
Boundaries FindRecord(const DocumentSource& text, std::string_view record, bool strict,
                      std::string_view source) {
  struct Frame {
    std::string name;
    // The counts belong to one open element, not to its name: two <b> elements holding one <c>
    // apiece do not make <c> repeated.
    std::unordered_map<std::string, int> children;
  };
  std::vector<Frame> stack;
  Boundaries best;
  int best_depth = -1;
  std::vector<std::string> root_children;
  Pass pass(text, strict, source);
  while (pass.Next()) {
    const int type = pass.Type();
    if (type == XML_READER_TYPE_END_ELEMENT) {
      if (!stack.empty()) stack.pop_back();
      continue;
    }
    if (type != XML_READER_TYPE_ELEMENT) continue;
    const std::string name = pass.Name();
    if (!record.empty() && name == record) {
      return {stack.empty() ? std::string() : stack.back().name, name};
    }
    if (record.empty() && !stack.empty()) {
      Frame& parent = stack.back();
      const int count = ++parent.children[name];
      if (stack.size() == 1 && count == 1) root_children.push_back(name);
      // The element itself is not on the stack yet, so a child of the root sees a size of 1 and
      // gets depth 0.
      const int depth = static_cast<int>(stack.size()) - 1;
      // In <a><b><c/><c/></b><d/><d/></a>, the second <c> sets `best` at depth 1; the second <d>
      // then replaces it at depth 0 and ends the search.
      if (count == 2 && (best_depth < 0 || depth < best_depth)) {
        best = {parent.name, name};
        best_depth = depth;
        if (depth == 0) return best;  // nothing lies shallower than the root's children
      }
    }
    // The reader gives no end node for an empty element such as <c/>; pushing it would leave a
    // frame that nothing pops.
    if (!pass.IsEmpty()) stack.push_back({name, {}});
  }
  if (!record.empty()) {
    throw Failure(kExitBadInput, std::string(source) + ": no <" + std::string(record) +
                                     "> element in the document");
  }
  if (best_depth >= 0) return best;
  // A document with a single record has no repetition to go by, so one distinct child name under
  // the root is taken. The empty file element lets InferLayout match the record by name under any
  // parent.
  if (root_children.size() == 1) return {std::string(), root_children[0]};
  throw Failure(kExitBadInput, std::string(source) +
                                   ": no repeated element to take as the record; name it "
                                   "with --record");
}

// ---- Collecting the fields -----------------------------------------------------------------

struct Node {
  std::string name;
  bool group = false;
  // Starts true and is cleared by any sighting as an element or as an attribute below the record
  // element. ToSpec() then writes the field as an attribute only if the flag survived the whole
  // document.
  bool only_attribute = true;         // seen only as an attribute of the record element
  bool from_group_attribute = false;  // first seen as an attribute of a group element
  std::vector<std::unique_ptr<Node>> children;
  // Points at nodes owned by `children`. They are held by unique_ptr, so inserting in the middle
  // of the vector moves the owners and leaves these pointers valid.
  std::unordered_map<std::string, Node*> by_name;
  // Values seen (leaf).
  std::int64_t values = 0;
  std::int64_t empties = 0;
  bool all_int = true;
  bool all_decimal = true;
  bool beyond_long = false;
  int int_digits = 0;
  int scale = 0;
  std::size_t max_len = 0;
  // Occurrences inside one parent element, and the most seen.
  std::uint32_t count = 0;
  std::uint32_t max_count = 0;

  // The child named so, made at `position` (default: last) when new.
  Node* Child(const std::string& child_name, std::size_t position = SIZE_MAX) {
    auto it = by_name.find(child_name);
    if (it != by_name.end()) return it->second;
    auto child = std::make_unique<Node>();
    child->name = child_name;
    Node* made = child.get();
    // `position` is clamped to the current size, so the default SIZE_MAX appends.
    children.insert(children.begin() + static_cast<std::ptrdiff_t>(
                                           std::min(position, children.size())),
                    std::move(child));
    by_name.emplace(child_name, made);
    return made;
  }
  void Seen() {
    ++count;
    max_count = std::max(max_count, count);
  }
  // Resets the counts of the direct children when a new parent element opens; `max_count` stays. A
  // deeper group is reset in turn when its own element opens.
  void StartInstance() {
    for (auto& child : children) child->count = 0;
  }

  // `max_len` takes the full text, blanks included, so that a STRING of that width holds it. A
  // blank or empty value counts in `empties`, and one of those is enough to keep ToSpec() from
  // choosing a number type.
  void AddValue(std::string_view text) {
    ++values;
    max_len = std::max(max_len, text.size());
    std::size_t b = 0, e = text.size();
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (b < e && blank(text[b])) ++b;
    while (e > b && blank(text[e - 1])) --e;
    const std::string_view number = text.substr(b, e - b);
    if (number.empty()) {
      ++empties;
      return;
    }
    ClassifyNumber(number);
  }

  // Narrows the flags for one non-empty value; they are only ever cleared, so a single misfit
  // decides for the field. "12" keeps both, "12.5" clears `all_int`, and "007", "12." or "1e5"
  // clear both.
  void ClassifyNumber(std::string_view text) {
    std::size_t i = text[0] == '-' ? 1 : 0;
    const std::size_t digits_start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    const std::size_t digits = i - digits_start;
    // A leading zero (other than "0" itself) or "-0" would not read back the same.
    const bool clean = digits > 0 && (text[digits_start] != '0' || digits == 1) &&
                       !(digits_start == 1 && digits == 1 && text[1] == '0' && i == text.size());
    if (!clean) {
      all_int = all_decimal = false;
      return;
    }
    if (i == text.size()) {
      int_digits = std::max(int_digits, static_cast<int>(digits));
      // The digit count is tested first so that std::stoll, which throws on overflow, is not given
      // a longer number. "2147483648" has 10 digits and is caught by the comparison instead.
      if (digits > 10 || std::stoll(std::string(text)) > 2147483647LL ||
          std::stoll(std::string(text)) < -2147483648LL) {
        beyond_long = true;
      }
      return;
    }
    all_int = false;
    if (text[i] != '.' || i + 1 == text.size()) {
      all_decimal = false;
      return;
    }
    const std::size_t fraction_start = ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i != text.size()) {
      all_decimal = false;
      return;
    }
    // The two maxima are kept apart because they may come from different values: "123.4" and
    // "5.678" give 3 and 3, hence DECIMAL(6,3).
    int_digits = std::max(int_digits, static_cast<int>(digits));
    scale = std::max(scale, static_cast<int>(i - fraction_start));
  }

  // Turns what was collected into a field, trying the narrowest types first. `top` is true for the
  // direct children of the record; attributes and memos are possible only there, as CheckFields()
  // demands.
  FieldDescription ToSpec(bool top) const {
    FieldDescription f;
    f.name = name;
    if (group) {
      f.kind = Kind::Group;
      for (const auto& child : children) f.members.push_back(child->ToSpec(false));
      return f;
    }
    f.attribute = top && only_attribute;
    // A field whose values were all empty still needs a width of at least 1, the smallest the
    // layout parser accepts.
    const std::uint32_t width = static_cast<std::uint32_t>(std::max<std::size_t>(1, max_len));
    const bool numeric = values > 0 && empties == 0;
    if (max_count > 1) {
      f.kind = Kind::String;
      f.size = width;
      f.dims = max_count;
    } else if (numeric && all_int && !beyond_long) {
      f.kind = Kind::Long;
    } else if (numeric && (all_int || all_decimal) && int_digits + scale <= 31) {
      f.kind = Kind::Decimal;
      f.precision = std::max(1, int_digits + scale);
      f.scale = scale;
    } else if (top && !f.attribute && max_len > kMemoWidth && IsIdentifier(name)) {
      f.kind = Kind::Memo;
      // Leaves room for longer texts than those seen: 1500 bytes give 65536, 40000 bytes give
      // 80000. The cap of 1u << 30 is the largest width the layout parser accepts.
      f.size = static_cast<std::uint32_t>(
          std::min<std::size_t>(std::max<std::size_t>(65536, max_len * 2), 1u << 30));
    } else {
      f.kind = Kind::String;
      f.size = width;
    }
    return f;
  }
};

// An element that is open inside a record. Its attributes wait here until its end, because only
// then is it known whether it is a group or a plain value.
struct Frame {
  Node* node;
  std::string text;
  bool has_children = false;
  std::vector<std::pair<std::string, std::string>> attributes;
};

// Attributes of the record element (`of_record`) are kept apart so that they can be
// written back as attributes; those of a group come first among its fields, as they come
// first in its element.
void AddAttributes(Node& owner, const std::vector<std::pair<std::string, std::string>>& list,
                   bool of_record, bool of_group) {
  std::size_t position = SIZE_MAX;
  if (of_group) {
    position = 0;
    // Skips the attributes placed by earlier elements of this group. On a first group with
    // children x, y and attributes a, b, a goes to 0 and b to 1, giving a, b, x, y.
    while (position < owner.children.size() && owner.children[position]->from_group_attribute) {
      ++position;
    }
  }
  for (const auto& [attr_name, value] : list) {
    Node* field = owner.Child(attr_name, position);
    // A field that already has values came from a child element of the same name; it keeps its
    // place and is not marked.
    if (of_group && field->values == 0) field->from_group_attribute = true;
    if (position != SIZE_MAX) position = std::min(position + 1, owner.children.size());
    if (!of_record) field->only_attribute = false;
    field->Seen();
    field->AddValue(value);
  }
}

void MarkElement(Node& node) { node.only_attribute = false; }

}  // namespace

// Reads the document twice from the start: FindRecord() settles the names, then this pass merges
// the records into one Node tree that ToSpec() turns into fields. `stack` is empty outside a
// record; its bottom frame is the record and the frames above are the open elements within it.
Inference InferLayout(const DocumentSource& text, std::string_view record, bool strict,
                      std::string_view source) {
  const Boundaries boundaries = FindRecord(text, record, strict, source);
  Node root;
  root.name = boundaries.record;
  root.group = true;
  Inference result;
  std::vector<Frame> stack;
  std::vector<std::string> path;  // element names outside records
  Pass pass(text, strict, source);
  while (pass.Next()) {
    const int type = pass.Type();
    if (stack.empty()) {
      if (type == XML_READER_TYPE_END_ELEMENT) {
        if (!path.empty()) path.pop_back();
        continue;
      }
      if (type != XML_READER_TYPE_ELEMENT) continue;
      std::string name = pass.Name();
      // With a known file element the record must be its direct child, so an element of the same
      // name elsewhere is not taken as a record.
      const bool in_file = boundaries.file.empty() || (!path.empty() && path.back() == boundaries.file);
      if (name == boundaries.record && in_file) {
        root.StartInstance();
        Frame frame{&root, {}, true, pass.Attributes(&result.layout.namespaces)};
        AddAttributes(root, frame.attributes, true, false);
        if (pass.IsEmpty()) {
          ++result.records;
        } else {
          stack.push_back(std::move(frame));
        }
        continue;
      }
      (void)pass.Attributes(&result.layout.namespaces);
      if (!pass.IsEmpty()) path.push_back(std::move(name));
      continue;
    }
    if (type == XML_READER_TYPE_ELEMENT) {
      Frame& parent = stack.back();
      parent.has_children = true;
      Node* child = parent.node->Child(pass.Name());
      child->Seen();
      MarkElement(*child);
      Frame frame{child, {}, false, pass.Attributes(&result.layout.namespaces)};
      if (pass.IsEmpty()) {
        if (child->group) {
          AddAttributes(*child, frame.attributes, false, true);
        } else {
          child->AddValue({});
          AddAttributes(*parent.node, frame.attributes, false, false);
        }
        continue;
      }
      child->StartInstance();
      stack.push_back(std::move(frame));
    } else if (type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_CDATA ||
               type == XML_READER_TYPE_SIGNIFICANT_WHITESPACE ||
               type == XML_READER_TYPE_WHITESPACE) {
      // Text may come in several nodes, for example around a CDATA section or a comment, so it is
      // joined before it is judged as one value.
      stack.back().text += pass.Value();
    } else if (type == XML_READER_TYPE_END_ELEMENT) {
      Frame frame = std::move(stack.back());
      stack.pop_back();
      if (stack.empty()) {
        ++result.records;
        continue;
      }
      // An element with children becomes a group for good, and its own text is dropped. Otherwise
      // its text is the value and its attributes become fields beside it: <price
      // cur="EUR">5</price> gives `price` and `cur` in the same parent.
      if (frame.has_children) {
        frame.node->group = true;
        AddAttributes(*frame.node, frame.attributes, false, true);
      } else {
        frame.node->AddValue(frame.text);
        AddAttributes(*stack.back().node, frame.attributes, false, false);
      }
    }
  }
  // Records that hold neither child elements nor attributes give no fields, and a layout without
  // fields is refused by the parser too.
  if (result.records == 0 || root.children.empty()) {
    throw Failure(kExitBadInput, std::string(source) + ": no <" + boundaries.record +
                                     "> records with fields in the document");
  }
  result.layout.file_element = boundaries.file;
  result.layout.record_element = boundaries.record;
  for (const auto& child : root.children) result.layout.fields.push_back(child->ToSpec(true));
  return result;
}

}  // namespace cli
