// names.cpp - table and column names.
#include "doctables/internal/names.h"

#include <algorithm>
#include <cctype>

namespace doctables {

namespace {

// Turns element and attribute names into SQL names for tables and columns. For a node it lists
// candidates, starting with the local name and putting ancestors' names in front, and Unique takes
// the first one that is still free in the form Safe gives it. If none is free, the first candidate
// is numbered from 2 upwards. A chosen name goes into used_, so results depend on the order of
// calls, and names that must not collide have to come from the same Names or ColumnNames object.
constexpr std::size_t kMaxName = 63;

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

std::string Flat(std::string_view name) {
  std::string flat(name);
  std::replace(flat.begin(), flat.end(), ':', '_');
  return flat;
}

// A candidate made safe: not a system column's form, within the length limit.
std::string Safe(std::string name) {
  if (name.empty()) name = "value";
  // The extra underscore keeps a document's names off the system columns: `id__` becomes `id___`,
  // and `rec__id` becomes `rec__id_`, which no longer equals the parent column of a table `rec`.
  if (EndsWith(name, "__") || EndsWith(name, "__id")) name += "_";
  // A name of 70 bytes is cut to 55, while one of exactly 63 stays whole.
  if (name.size() > kMaxName) name.resize(kMaxName - 8);
  return name;
}

// The local names of the elements from `top` (not included) down to `node`.
std::vector<std::string> PathBelow(const Node& top, const Node& node) {
  std::vector<std::string> path;
  // Follows first parents, so a type with several parents is named by one of its paths. The path
  // is empty when `node` is `top` itself.
  for (const Node* at = &node; at != nullptr && at != &top;
       at = at->parents.empty() ? nullptr : at->parents.front()) {
    path.insert(path.begin(), std::string(LocalName(at->name)));
  }
  return path;
}

// "c", "b_c", "a_b_c" for the path a, b, c.
std::vector<std::string> Suffixes(const std::vector<std::string>& path, const std::string& end) {
  std::vector<std::string> names;
  std::string name = end;
  for (auto part = path.rbegin(); part != path.rend(); ++part) {
    // Grows from the innermost name outwards: the path a, b with the end `id` gives `b_id`, then
    // `a_b_id`.
    name = *part + (name.empty() ? "" : "_" + name);
    names.push_back(name);
  }
  if (path.empty() && !end.empty()) names.push_back(end);
  return names;
}

}  // namespace

std::string_view LocalName(std::string_view name) {
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool NoCaseLess::operator()(const std::string& a, const std::string& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
  });
}

Names::Names(std::string prefix, std::function<bool(const std::string&)> taken)
    : prefix_(std::move(prefix)), taken_(std::move(taken)) {
  used_.insert("stratus_xml_layouts");
  used_.insert("stratus_xml_tables");
}

// Needs at least one candidate, because the fallback builds on the first: if `item` and
// `list_item` are both taken, it tries `item_2`, then `item_3`.
std::string Names::Unique(const std::vector<std::string>& candidates) {
  auto free = [&](const std::string& name) {
    return used_.count(name) == 0 && (!taken_ || !taken_(name));
  };
  for (const std::string& candidate : candidates) {
    const std::string name = Safe(candidate);
    if (free(name)) return *used_.insert(name).first;
  }
  const std::string base = Safe(candidates.front());
  for (int n = 2;; ++n) {
    const std::string name = base + "_" + std::to_string(n);
    if (free(name)) return *used_.insert(name).first;
  }
}

std::string Names::TableName(const Node& node) {
  std::vector<std::string> candidates;
  std::string name(LocalName(node.name));
  for (const Node* parent = node.parents.empty() ? nullptr : node.parents.front();;) {
    candidates.push_back(prefix_.empty() ? name : prefix_ + "_" + name);
    if (parent == nullptr) break;
    name = std::string(LocalName(parent->name)) + "_" + name;
    // A type that is its own first parent ends the climb; otherwise the loop would repeat its
    // name.
    parent = parent->parents.empty() || parent->parents.front() == parent
                 ? nullptr
                 : parent->parents.front();
    // Stops after five candidates, that is, the element's name with up to four ancestors in front.
    if (candidates.size() > 4) break;
  }
  candidates.push_back(prefix_.empty() ? Flat(node.name) : prefix_ + "_" + Flat(node.name));
  return Unique(candidates);
}

std::string Names::TextTableName(const std::string& table) { return Unique({table + "_text"}); }

ColumnNames::ColumnNames(const Table&) {}

std::string ColumnNames::Unique(std::vector<std::string> candidates) {
  for (const std::string& candidate : candidates) {
    const std::string name = Safe(candidate);
    if (name != "id__" && name != "pos__" && used_.count(name) == 0) {
      return *used_.insert(name).first;
    }
  }
  const std::string base = Safe(candidates.front());
  for (int n = 2;; ++n) {
    const std::string name = base + "_" + std::to_string(n);
    if (used_.count(name) == 0) return *used_.insert(name).first;
  }
}

// `node` has to lie below `top`: the path supplies the candidates, and Unique needs one.
std::string ColumnNames::Presence(const Node& top, const Node& node) {
  return Unique(Suffixes(PathBelow(top, node), ""));
}

std::string ColumnNames::Attribute(const Node& top, const Node& node,
                                   const std::string& attribute) {
  // Namespace declarations keep their full name, so `xmlns:x` becomes `xmlns_x`; by its local name
  // it would be just `x`, like an ordinary attribute.
  const bool declaration = attribute == "xmlns" || attribute.rfind("xmlns:", 0) == 0;
  const std::string local = declaration ? Flat(attribute) : std::string(LocalName(attribute));
  std::vector<std::string> candidates = Suffixes(PathBelow(top, node), local);
  if (&node == &top) candidates.push_back(std::string(LocalName(top.name)) + "_" + local);
  candidates.push_back(Flat(attribute));
  candidates.push_back(local + "_attribute");
  return Unique(candidates);
}

std::string ColumnNames::Text(const Node& top, const Node& node, bool has_presence) {
  std::vector<std::string> path = PathBelow(top, node);
  // The path from `top` to itself is empty, so the table's own element is named here to give its
  // text column a name.
  if (&node == &top) path = {std::string(LocalName(top.name))};
  // With a presence column, the text asks for `c_text` instead of competing for the plain `c` that
  // Presence also starts from.
  std::vector<std::string> candidates = Suffixes(path, has_presence ? "text" : "");
  candidates.push_back(Flat(node.name));
  candidates.push_back(std::string(LocalName(node.name)) + "_text");
  return Unique(candidates);
}

}  // namespace doctables
