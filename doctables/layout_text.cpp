// layout_text.cpp - writing and reading the layout text.
#include "doctables/layout_text.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <unordered_set>

#include "doctables/internal/names.h"

namespace doctables {

namespace {

// ---- Writing ---------------------------------------------------------------------------

std::string Word(std::string_view word) {
  // The empty word counts as not plain: written bare it would vanish, and the reader would take
  // the next word in its place.
  const bool plain = !word.empty() && std::none_of(word.begin(), word.end(), [](char c) {
    return std::isspace(static_cast<unsigned char>(c)) || c == '#' || c == '"' || c == '\\';
  });
  if (plain) return std::string(word);
  std::string quoted = "\"";
  for (char c : word) {
    // NextWord drops the backslash and takes the character after it as it is, which undoes this.
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

class Writer {
 public:
  explicit Writer(const Schema& schema) : schema_(schema) {}

  std::string Run() {
    // Reader passes over this line as a comment; IsTablesLayout is what looks for it.
    out_ = std::string(kLayoutHeader) + "\n";
    out_ += std::string("encoding ") + (schema_.latin1 ? "ISO-8859-1" : "UTF-8") + "\n";
    if (schema_.record_table != nullptr) out_ += "record " + Word(schema_.record_table->name) + "\n";
    if (!schema_.key.empty()) {
      out_ += "key";
      for (const std::string& column : schema_.key) out_ += " " + Word(column);
      out_ += "\n";
    }
    Element(*schema_.root, 0);
    return out_;
  }

 private:
  // Writes the element's own words on one line, then its attributes and children two blanks
  // deeper, then its end. With neither attributes nor children the end goes on the same line.
  void Element(const Node& node, int depth) {
    const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
    // Marked as written before its children are visited, so a part inside a part comes out as a
    // ref and the recursion ends.
    if (!written_.insert(&node).second) {
      // A node met twice must have a table, as its name is read unchecked. MarkTable sees to that
      // for types with several parents and for the root, and Resolve links refs only to elements
      // with tables.
      out_ += indent + "ref " + Word(node.name) + " " + Word(node.table->name) + "\n";
      return;
    }
    out_ += indent + "element " + Word(node.name);
    if (node.table != nullptr) out_ += " table " + Word(node.table->name);
    if (node.presence != nullptr) out_ += " presence " + Word(node.presence->name);
    if (node.text != nullptr) out_ += " text " + Word(node.text->name) + " " + TypeName(*node.text);
    if (node.mixed) out_ += " mixed " + Word(schema_.TextTable(&node)->name);
    if (node.unordered) out_ += " unordered";
    if (node.attributes.empty() && node.children.empty()) {
      out_ += " end\n";
      return;
    }
    out_ += "\n";
    for (const std::string& attribute : node.attributes) {
      const Column* column = node.AttributeColumn(attribute);
      // An attribute without a column has no place in the tables and is left out of the layout.
      if (column == nullptr) continue;
      out_ += indent + "  attribute " + Word(attribute) + " " + Word(column->name) + " " +
              TypeName(*column) + "\n";
    }
    for (const Node* child : node.children) Element(*child, depth + 1);
    out_ += indent + "end\n";
  }

  const Schema& schema_;
  std::string out_;
  std::unordered_set<const Node*> written_;
};

// ---- Reading ---------------------------------------------------------------------------

class Reader {
 public:
  Reader(std::string_view text, const std::string& where) : text_(text), where_(where) {}

  // Collects the statements first and looks names up in Resolve, so the record statement may name
  // a table that comes further down.
  Schema Run() {
    std::string word;
    while (NextWord(word)) {
      if (word == "encoding") {
        const std::string encoding = Expect("an encoding");
        if (encoding == "ISO-8859-1") {
          schema_.latin1 = true;
        } else if (encoding != "UTF-8") {
          Fail("encoding is UTF-8 or ISO-8859-1, not " + encoding);
        }
      } else if (word == "record") {
        record_table_ = Expect("a table name");
      } else if (word == "key") {
        while (!PeekIs({"element", "record", "encoding", "key"})) schema_.key.push_back(Expect("a column name"));
      } else if (word == "element") {
        if (schema_.root != nullptr) Fail("a second root element");
        schema_.root = Element(nullptr, 1);
      } else {
        Fail("unknown statement " + word);
      }
    }
    if (schema_.root == nullptr) Fail("no element");
    Resolve();
    return std::move(schema_);
  }

 private:
  // Reports the line in line_. Callers that find an error late set line_ back first, so that the
  // message points at the cause and not at the place where reading stopped.
  [[noreturn]] void Fail(const std::string& what) const {
    throw Error(ErrorKind::kInput, where_ + ":" + std::to_string(line_) + ": " + what);
  }

  // Gives the next word, bare or quoted, or false at the end of the text with word left empty;
  // Element relies on that to tell a missing end.
  bool NextWord(std::string& word) {
    word.clear();
    for (;;) {
      while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) {
        if (text_[at_++] == '\n') ++line_;
      }
      if (at_ < text_.size() && text_[at_] == '#') {
        while (at_ < text_.size() && text_[at_] != '\n') ++at_;
        // The comment's line end is still unread; the loop above takes it and counts the line.
        continue;
      }
      break;
    }
    if (at_ >= text_.size()) return false;
    if (text_[at_] == '"') {
      for (++at_; at_ < text_.size() && text_[at_] != '"'; ++at_) {
        // After a backslash the next character is taken literally, so an escaped quote does not
        // close the word.
        if (text_[at_] == '\\' && at_ + 1 < text_.size()) ++at_;
        if (text_[at_] == '\n') Fail("a quoted word runs past its line");
        word += text_[at_];
      }
      if (at_ >= text_.size()) Fail("a quoted word has no closing quote");
      ++at_;
      return true;
    }
    while (at_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[at_])) &&
           text_[at_] != '#') {
      word += text_[at_++];
    }
    return true;
  }

  std::string Expect(const char* what) {
    std::string word;
    if (!NextWord(word)) Fail(std::string("the layout ends where ") + what + " was due");
    return word;
  }

  // Looks at the next word without using it up. line_ goes back together with at_, or line ends
  // would be counted twice. At the end of the text the answer is false, so a loop waiting for one
  // of the words must check for the end itself.
  bool PeekIs(std::initializer_list<const char*> words) {
    const std::size_t at = at_;
    const int line = line_;
    std::string word;
    const bool more = NextWord(word);
    at_ = at;
    line_ = line;
    return more && std::any_of(words.begin(), words.end(), [&](const char* w) { return word == w; });
  }

  // A null owner means that the table is not known yet; Element fills it in once it has read the
  // element's own words.
  Column* NewColumn(Table* owner, Node* node, ColumnRole role, std::string name) {
    auto column = std::make_unique<Column>();
    column->name = std::move(name);
    column->role = role;
    column->node = node;
    // pending_ and owned_ grow together, so one index serves both in Resolve.
    pending_.push_back({column.get(), owner, line_});
    owned_.push_back(std::move(column));
    return owned_.back().get();
  }

  void Type(Column* column) {
    const std::string type = Expect("a type");
    column->type = ColumnType::kText;
    if (type == "INTEGER") {
      column->type = ColumnType::kInteger;
    } else if (type == "REAL") {
      column->type = ColumnType::kReal;
    } else if (type.rfind("DECIMAL(", 0) == 0) {
      int precision = 0, scale = 0;
      char close = 0;
      // The type must be a single word. DECIMAL(10,2) fills all three places, giving 10, 2 and the
      // bracket, while DECIMAL(10, 2) is cut at the blank and yields only the 10.
      if (std::sscanf(type.c_str(), "DECIMAL(%d,%d%c", &precision, &scale, &close) != 3 ||
          close != ')' || precision < 1 || precision > 15 || scale < 0 || scale > precision) {
        Fail("DECIMAL(p,s) takes 1 <= p <= 15 and 0 <= s <= p: " + type);
      }
      column->type = ColumnType::kDecimal;
      column->precision = precision;
      column->scale = scale;
    } else if (type != "TEXT") {
      Fail("unknown type " + type + " (INTEGER, REAL, DECIMAL(p,s) or TEXT)");
    }
  }

  // Reads one element after its opening word, up to and including its end: first its own words in
  // whatever order, then attributes, children and refs.
  Node* Element(Node* parent, int depth) {
    // The root has depth 1. The limit also bounds this function's recursion.
    if (depth > kMaxLayoutDepth) Fail("elements nested deeper than " + std::to_string(kMaxLayoutDepth));
    if (++elements_ > kMaxLayoutElements) Fail("more than " + std::to_string(kMaxLayoutElements) + " elements");
    const int opened = line_;
    Node* node = schema_.AddNode(Expect("an element name"));
    if (parent != nullptr) node->parents.push_back(parent);
    Table* owner = parent != nullptr ? parent_owner_ : nullptr;
    std::string word;
    while (!PeekIs({"element", "attribute", "ref", "end"})) {
      if (!NextWord(word)) {
        // By now line_ is at the end of the text; the line where the element began is of more use.
        line_ = opened;
        Fail("element " + node->name + " has no end");
      }
      if (word == "table") {
        node->table = schema_.AddTable(node, Expect("a table name"), false);
        tables_[node->table->name] = node;
      } else if (word == "presence") {
        // The owner is left open because the table word may still follow on the element's line.
        node->presence = NewColumn(nullptr, node, ColumnRole::kPresence, Expect("a column name"));
        node->presence->type = ColumnType::kInteger;
      } else if (word == "text") {
        node->text = NewColumn(nullptr, node, ColumnRole::kText, Expect("a column name"));
        Type(node->text);
      } else if (word == "mixed") {
        node->mixed = true;
        mixed_names_.emplace_back(node, Expect("a table name"));
      } else if (word == "unordered") {
        node->unordered = true;
      } else {
        Fail("unknown word " + word + " in element " + node->name);
      }
    }
    // An element's own table takes its columns; otherwise they go where the parent's go. In the
    // example in layout_text.h, the presence column of address lands in part.
    if (node->table != nullptr) owner = node->table;
    if (owner == nullptr) Fail("the root element needs a table");
    // Only this element's columns can still lack an owner, since its parent's were settled before
    // its children were read.
    for (auto& column : pending_) {
      if (column.owner == nullptr) column.owner = owner;
    }
    // Children without a table inherit this owner. The old one is put back at the end for the
    // siblings that follow.
    Table* saved_owner = parent_owner_;
    parent_owner_ = owner;
    while (NextWord(word) && word != "end") {
      if (word == "element") {
        node->children.push_back(Element(node, depth + 1));
      } else if (word == "attribute") {
        const std::string name = Expect("an attribute name");
        if (node->AttributeColumn(name) != nullptr) Fail("attribute " + name + " twice");
        Column* column = NewColumn(owner, node, ColumnRole::kAttribute, Expect("a column name"));
        column->attribute = name;
        Type(column);
        node->attributes.push_back(name);
        node->attribute_columns[name] = column;
      } else if (word == "ref") {
        const std::string name = Expect("an element name");
        // Braces are evaluated left to right, so line_ is read after the table name and is the
        // line that name stands on.
        refs_.push_back({node, name, Expect("a table name"), line_});
        // Keeps the child's place in the order until Resolve; the table named may belong to an
        // element not read yet.
        node->children.push_back(nullptr);
      } else {
        Fail("unknown statement " + word + " in element " + node->name);
      }
    }
    // Without an end, word is empty here, because NextWord clears it before it finds the text used
    // up.
    if (word != "end") {
      line_ = opened;
      Fail("element " + node->name + " has no end");
    }
    parent_owner_ = saved_owner;
    return node;
  }

  void Resolve() {
    // Refs are filled in as they were read, so the first empty place in a parent's children is the
    // one this ref left.
    for (const Ref& ref : refs_) {
      line_ = ref.line;
      const auto found = tables_.find(ref.table);
      // The element's name must match as well as the table, so a ref to an existing table under
      // another name is refused.
      if (found == tables_.end() || found->second->name != ref.name) {
        Fail("ref " + ref.name + " " + ref.table + ": no element " + ref.name + " with table " + ref.table);
      }
      *std::find(ref.parent->children.begin(), ref.parent->children.end(), nullptr) = found->second;
      found->second->parents.push_back(ref.parent);
    }
    // Columns go to their tables in the order written; names are checked per table.
    std::map<Table*, std::set<std::string, NoCaseLess>> names;
    for (std::size_t i = 0; i < owned_.size(); ++i) {
      auto& column = owned_[i];
      const Pending& pending = pending_[i];  // made together with the column
      line_ = pending.line;
      // id__ and pos__ are kept for the system columns. Names are compared without case within one
      // table: Id after id fails, while two tables may each have an id.
      if (column->name == "id__" || column->name == "pos__" ||
          !names[pending.owner].insert(column->name).second) {
        Fail("column " + column->name + " twice in table " + pending.owner->name);
      }
      // Only ownership moves; the nodes' pointers to the column stay good.
      pending.owner->columns.push_back(std::move(column));
    }
    std::set<std::string, NoCaseLess> table_names;
    for (const auto& table : schema_.tables) {
      if (!table_names.insert(table->name).second) Fail("table " + table->name + " twice");
    }
    // Waits until now because table may follow mixed on the element's line. The pieces table gets
    // the same form as in MakeTables of infer.cpp: the element's table as parent and one column
    // named text.
    for (const auto& [node, name] : mixed_names_) {
      if (node->table == nullptr) Fail("mixed element " + node->name + " needs a table");
      if (!table_names.insert(name).second) Fail("table " + name + " twice");
      Table* pieces = schema_.AddTable(node, name, true);
      pieces->parents.push_back(node->table);
      auto text = std::make_unique<Column>();
      text->name = "text";
      text->node = node;
      pieces->columns.push_back(std::move(text));
    }
    // Table names are known to be distinct here, so at most one matches.
    for (const auto& table : schema_.tables) {
      if (table->name == record_table_) {
        schema_.record_table = table.get();
        schema_.record = table->node;
        table->node->record = true;
      }
    }
    // A layout must name its record table, even if it has only one.
    if (schema_.record_table == nullptr) {
      Fail(record_table_.empty() ? "no record statement" : "record " + record_table_ + ": no such table");
    }
    // Needs the record table found and its columns moved in above. Columns of elements inlined
    // into that table count too.
    for (const std::string& column : schema_.key) {
      const auto& columns = schema_.record_table->columns;
      if (std::none_of(columns.begin(), columns.end(), [&](const auto& c) { return c->name == column; })) {
        Fail("key " + column + ": no such column in table " + record_table_);
      }
    }
    LinkTables(schema_);
  }

  struct Pending {
    Column* column;
    Table* owner;
    int line;
  };
  struct Ref {
    Node* parent;
    std::string name;
    std::string table;
    int line;
  };

  std::string_view text_;
  std::string where_;
  std::size_t at_ = 0;
  int line_ = 1;
  int elements_ = 0;
  Schema schema_;
  std::string record_table_;
  // The table that takes the columns of the enclosing element, as Element keeps it during the
  // recursion.
  Table* parent_owner_ = nullptr;
  // Holds the columns until Resolve hands them to their tables; the nodes point to them meanwhile.
  std::vector<std::unique_ptr<Column>> owned_;
  std::vector<Pending> pending_;
  std::vector<Ref> refs_;
  // By exact name, elements' own tables only; the tables of text pieces are not in it, so a ref
  // cannot name one.
  std::map<std::string, Node*> tables_;
  std::vector<std::pair<Node*, std::string>> mixed_names_;
};

}  // namespace

// A text shorter than the header gives false, as substr stops at its end. The header must be the
// very first thing, with no blank before it.
bool IsTablesLayout(std::string_view text) { return text.substr(0, kLayoutHeader.size()) == kLayoutHeader; }

std::string FormatLayout(const Schema& schema) { return Writer(schema).Run(); }

// out is assigned only when the whole layout has been read and resolved, so an error leaves it as
// it was.
Status ParseLayout(std::string_view text, const std::string& where, Schema* out) {
  return Guarded([&] { *out = Reader(text, where).Run(); });
}

}  // namespace doctables
