// internal/names.h - readable, unique table and column names from the document's names.
//
// A table is named after its element's local name, a column after its element's or
// attribute's local name ("id", "name", "name_lang" for an attribute of an inlined element);
// where two would clash (names are compared without case, as SQLite does), the name takes
// its parent's name in front ("address_city"), then a number ("name_2"). Names stay within
// PostgreSQL's 63 bytes and never take the system columns' forms (id__, pos__, *__id).
#ifndef STRATUS_DOCTABLES_INTERNAL_NAMES_H_
#define STRATUS_DOCTABLES_INTERNAL_NAMES_H_

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "doctables/schema.h"

namespace doctables {

// The local part of a qualified name ("rdf:about" → "about").
std::string_view LocalName(std::string_view name);
// Case-insensitive comparison, as table and column names are compared.
struct NoCaseLess {
  bool operator()(const std::string& a, const std::string& b) const;
};

class Names {
 public:
  Names(std::string prefix, std::function<bool(const std::string&)> taken);
  std::string TableName(const Node& node);
  std::string TextTableName(const std::string& table);
  // Marks `name` used (a table name given by the user).
  void Use(const std::string& name) { used_.insert(name); }

 private:
  std::string Unique(const std::vector<std::string>& candidates);
  std::string prefix_;
  std::function<bool(const std::string&)> taken_;
  std::set<std::string, NoCaseLess> used_;
};

class ColumnNames {
 public:
  explicit ColumnNames(const Table& table);
  std::string Presence(const Node& top, const Node& node);
  std::string Attribute(const Node& top, const Node& node, const std::string& attribute);
  std::string Text(const Node& top, const Node& node, bool has_presence);

 private:
  std::string Unique(std::vector<std::string> candidates);
  std::set<std::string, NoCaseLess> used_;
};

}  // namespace doctables

#endif  // STRATUS_DOCTABLES_INTERNAL_NAMES_H_
