// infer.cpp - one streamed reading of the document collects, for each element type, how
// often it occurs in its parent, in which order children come, whether text stands beside
// child elements and what its values look like; then the tables are decided and named.
#include "doctables/infer.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "doctables/internal/names.h"
#include "doctables/internal/values.h"
#include "platform/os.h"

namespace doctables {

namespace {

// Turns one pass of parser events into a schema of tables. ReadAll drives Start, Text and End,
// which keep a stack of open elements and gather facts per element type; a type is found by its
// parent and name, so one name under two parents is two types unless it is the record or nested in
// its like. Decide then picks the record, settles child order, marks the types that need a table
// and makes tables and columns, each step reading what the earlier ones left. A type without a
// table is inlined: its columns go to the nearest table above it.
struct NodeFacts {
  ValueKinds text;
  std::vector<ValueKinds> attributes;  // parallel to Node::attributes
  bool text_seen = false;
  bool had_children = false;
  // Set when one parent holds two of this type; one each in two parents does not count.
  bool repeats = false;
  bool recursive = false;
  std::int64_t count = 0;
  std::set<std::pair<Node*, Node*>> before;  // child a came right before child b
};

// An open element. Frames are reused from one element to the next (their vectors and
// text keep their memory).
struct Frame {
  Node* node = nullptr;
  std::vector<std::pair<Node*, int>> counts;  // children seen so far, how often
  std::vector<Node*> finished_runs;           // children whose run of repeats has ended
  Node* last_child = nullptr;
  bool saw_child = false;
  bool saw_words = false;  // a text piece that is not only white space
  std::string text;

  void Reset(Node* type) {
    node = type;
    counts.clear();
    finished_runs.clear();
    last_child = nullptr;
    saw_child = false;
    saw_words = false;
    text.clear();
  }
};

class Inferrer {
 public:
  Inferrer(const Source& source, const InferOptions& options)
      : options_(options), input_(source, options.lenient) {}

  Inference Run() {
    ReadAll(input_, *this);
    if (schema_.root == nullptr) throw Error(ErrorKind::kInput, input_.path() + ": no root element");
    if (!options_.record.empty() && schema_.record == nullptr) {
      throw Error(ErrorKind::kInput, input_.path() + ": no element " + options_.record);
    }
    Decide();
    Inference result;
    // Counted before the move below, which takes the record node out of schema_.
    result.records = Facts(schema_.record).count;
    result.schema = std::move(schema_);
    return result;
  }

 private:
  // Grows facts_ on demand, so a reference from an earlier call may dangle once a node with a
  // higher index is asked for.
  NodeFacts& Facts(Node* node) {
    if (facts_.size() <= node->index) facts_.resize(node->index + 1);
    return facts_[node->index];
  }

  // Finds or makes the type of an element about to open: the root, a known child of the parent,
  // the record, an open ancestor of that name, else a new node. For list > item > list the inner
  // list takes the outer one's type, so the type graph gets a loop instead of growing with the
  // document's depth.
  Node* TypeOf(std::string_view name) {
    if (depth_ == 0) {
      if (schema_.root == nullptr) {
        schema_.root = schema_.AddNode(std::string(name));
        if (name == options_.record) schema_.record = schema_.root;
      }
      return schema_.root;
    }
    Node* parent = frames_[depth_ - 1].node;
    Node* type = parent->Child(name);
    if (type != nullptr) return type;
    if (!options_.record.empty() && name == options_.record && schema_.record != nullptr) {
      type = schema_.record;
    }
    // Goes from the innermost open element outwards, the parent included, so the nearest one of
    // that name wins.
    for (std::size_t at = depth_; type == nullptr && at-- > 0;) {
      if (frames_[at].node->name == name) {
        type = frames_[at].node;
        Facts(type).recursive = true;
      }
    }
    if (type == nullptr) {
      type = schema_.AddNode(std::string(name));
      if (!options_.record.empty() && name == options_.record) schema_.record = type;
    }
    // Reached only when the parent did not know the child yet, so neither list gets the same link
    // twice.
    parent->children.push_back(type);
    type->parents.push_back(parent);
    return type;
  }

 public:  // ReadAll's handler
  void Start() {
    if (platform::Interrupted()) throw Error(ErrorKind::kInterrupted, "interrupted");
    Node* type = TypeOf(input_.name());
    ++Facts(type).count;
    if (depth_ > 0) NoteChild(frames_[depth_ - 1], type);
    NodeFacts& facts = Facts(type);
    input_.Attributes([&](std::string_view name, std::string_view value) {
      auto at = std::find(type->attributes.begin(), type->attributes.end(), name);
      if (at == type->attributes.end()) {
        type->attributes.emplace_back(name);
        facts.attributes.emplace_back();
        at = type->attributes.end() - 1;
      }
      facts.attributes[at - type->attributes.begin()].Add(value);
    });
    // Growing frames_ moves the frames, so NoteChild must be done with the parent's frame before
    // this.
    if (depth_ == frames_.size()) frames_.emplace_back();
    frames_[depth_++].Reset(type);
  }

  // For the children a a b a: the second a sets repeats, b ends the run of a and records (a, b),
  // and the last a is found among the finished runs, which makes the parent unordered.
  void NoteChild(Frame& parent, Node* child) {
    parent.saw_child = true;
    if (parent.last_child != child) {
      const auto& runs = parent.finished_runs;
      if (std::find(runs.begin(), runs.end(), child) != runs.end()) parent.node->unordered = true;
      if (parent.last_child != nullptr) {
        parent.finished_runs.push_back(parent.last_child);
        Facts(parent.node).before.insert({parent.last_child, child});
      }
      parent.last_child = child;
    }
    auto count = std::find_if(parent.counts.begin(), parent.counts.end(),
                              [&](const auto& seen) { return seen.first == child; });
    if (count == parent.counts.end()) {
      parent.counts.emplace_back(child, 1);
    } else if (++count->second == 2) {
      Facts(child).repeats = true;
    }
  }

  void Text(std::string_view text) {
    if (depth_ == 0) return;
    Frame& frame = frames_[depth_ - 1];
    if (!IsBlank(text)) frame.saw_words = true;
    // End uses the text only of an element without children, so collecting stops at the first
    // child. saw_words goes on being set, so words after the last child still make the element
    // mixed.
    if (!frame.saw_child) frame.text.append(text);
  }

  void End() {
    Frame& frame = frames_[--depth_];
    NodeFacts& facts = Facts(frame.node);
    if (frame.saw_child) {
      facts.had_children = true;
      if (frame.saw_words) frame.node->mixed = true;
    } else {
      facts.text_seen = true;
      // An empty element adds an empty text as its value.
      facts.text.Add(frame.text);
    }
  }

 private:

  // ---- Deciding the tables -------------------------------------------------------------

  void Decide() {
    if (schema_.record == nullptr) schema_.record = ChooseRecord();
    schema_.record->record = true;
    schema_.latin1 = options_.latin1;
    // The order is settled for all nodes first, because MarkTable reads unordered, which
    // OrderChildren may still set.
    for (const auto& node : schema_.nodes) OrderChildren(*node);
    for (const auto& node : schema_.nodes) MarkTable(*node);
    Names names(options_.table, options_.taken);
    MakeTables(names);
    LinkTables(schema_);
    schema_.record_table = schema_.record->table;
  }

  Node* ChooseRecord() {
    // Breadth first from the root: the shallowest element type that repeats.
    std::vector<Node*> level{schema_.root};
    // A type can be its own descendant; without this set, such a document with no repeats would
    // keep the search going round.
    std::unordered_set<Node*> seen{schema_.root};
    while (!level.empty()) {
      std::vector<Node*> next;
      for (Node* node : level) {
        for (Node* child : node->children) {
          if (Facts(child).repeats) return child;
          if (seen.insert(child).second) next.push_back(child);
        }
      }
      level = std::move(next);
    }
    return schema_.root->children.empty() ? schema_.root : schema_.root->children.front();
  }

  // Children in an order every instance keeps (a topological order of "came before",
  // first seen first); an element whose children have no such order is unordered.
  void OrderChildren(Node& node) {
    // Only neighbours are recorded. With a c in one parent and a b c in the next, the children are
    // first seen as a, c, b; c must wait for b, so the result is a, b, c.
    const auto& before = Facts(&node).before;
    std::vector<Node*> ordered;
    std::vector<Node*> left = node.children;
    while (!left.empty()) {
      auto ready = std::find_if(left.begin(), left.end(), [&](Node* candidate) {
        return std::none_of(left.begin(), left.end(), [&](Node* other) {
          return other != candidate && before.count({other, candidate}) != 0;
        });
      });
      // Happens with a b in one parent and b a in another. NoteChild cannot notice that, since it
      // compares children within one parent only.
      if (ready == left.end()) {
        node.unordered = true;
        return;  // a cycle: keep the order first seen
      }
      ordered.push_back(*ready);
      left.erase(ready);
    }
    node.children = std::move(ordered);
  }

  // What stays unmarked is inlined, so it must occur at most once in its parent and under a single
  // parent type.
  void MarkTable(Node& node) {
    const NodeFacts& facts = Facts(&node);
    bool table = &node == schema_.root || node.record || facts.repeats || facts.recursive ||
                 node.parents.size() > 1 || node.mixed || node.unordered;
    for (Node* parent : node.parents) table = table || parent->ordered_by_position();
    if (table) tables_.insert(&node);
    // The holders of a shared or self-nested type get tables as well, instead of being inlined.
    if (node.parents.size() > 1 || facts.recursive) {
      for (Node* parent : node.parents) tables_.insert(parent);
    }
  }

  // Tables in document order of their elements' first appearance (parents first).
  void MakeTables(Names& names) {
    std::vector<Node*> order;
    std::unordered_set<Node*> seen;
    CollectTables(schema_.root, order, seen);
    for (Node* node : order) {
      const std::string name = node == schema_.record && !options_.table.empty()
                                   ? options_.table
                                   : names.TableName(*node);
      Table* table = schema_.AddTable(node, name, false);
      node->table = table;
      // One set of names serves the table's element and those inlined into it, as their columns
      // stand side by side.
      ColumnNames columns(*table);
      AddColumns(*table, *node, node, columns);
      // Text between children is not one value of the row, so its pieces go to a second table
      // whose parent is the element's own.
      if (node->mixed) {
        Table* pieces = schema_.AddTable(node, names.TextTableName(name), true);
        pieces->parents.push_back(table);
        auto text = std::make_unique<Column>();
        text->name = "text";
        text->node = node;
        pieces->columns.push_back(std::move(text));
      }
    }
  }

  void CollectTables(Node* node, std::vector<Node*>& order, std::unordered_set<Node*>& seen) {
    // Stops the walk at types reached twice, through a second parent or through their own
    // descendants.
    if (!seen.insert(node).second) return;
    if (tables_.count(node) != 0) order.push_back(node);
    for (Node* child : node->children) CollectTables(child, order, seen);
  }

  // The columns of `node` (the table's element, or one inlined into it) and of the
  // elements inlined below it.
  void AddColumns(Table& table, Node& top, Node* node, ColumnNames& names) {
    const NodeFacts& facts = Facts(node);
    // An inlined element with children may have neither text nor attributes to show that it was
    // there. One without children needs no such column, because it gets a text column.
    if (node != &top && !node->children.empty()) {
      node->presence = AddColumn(table, node, ColumnRole::kPresence, "",
                                 names.Presence(top, *node), nullptr);
    }
    for (std::size_t i = 0; i < node->attributes.size(); ++i) {
      const std::string& attribute = node->attributes[i];
      node->attribute_columns[attribute] =
          AddColumn(table, node, ColumnRole::kAttribute, attribute,
                    names.Attribute(top, *node, attribute), &facts.attributes[i]);
    }
    if (!node->mixed && facts.text_seen) {
      node->text = AddColumn(table, node, ColumnRole::kText, "",
                             names.Text(top, *node, node->presence != nullptr), &facts.text);
    }
    for (Node* child : node->children) {
      // A loop of types always passes through a recursive type or the record, and both have
      // tables, so this recursion ends.
      if (tables_.count(child) == 0) AddColumns(table, top, child, names);
    }
  }

  Column* AddColumn(Table& table, Node* node, ColumnRole role, const std::string& attribute,
                    std::string name, const ValueKinds* kinds) {
    auto column = std::make_unique<Column>();
    column->name = std::move(name);
    column->role = role;
    column->node = node;
    column->attribute = attribute;
    if (kinds != nullptr) {
      kinds->Decide(*column);
    } else {
      column->type = ColumnType::kInteger;
    }
    table.columns.push_back(std::move(column));
    // The column is on the heap, so the pointer stays good while the vector grows and the node can
    // keep it.
    return table.columns.back().get();
  }

  const InferOptions& options_;
  XmlInput input_;
  Schema schema_;
  std::vector<Frame> frames_;
  std::size_t depth_ = 0;  // frames in use
  std::vector<NodeFacts> facts_;  // by Node::index
  std::unordered_set<Node*> tables_;
};

}  // namespace

// out is assigned after Run has returned, so it keeps its old contents when Run throws.
Status Infer(const Source& source, const InferOptions& options, Inference* out) {
  return Guarded([&] { *out = Inferrer(source, options).Run(); });
}

}  // namespace doctables
