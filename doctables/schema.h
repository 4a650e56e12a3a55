// schema.h - how a document's elements map onto related tables.
//
// A Schema is a tree of element types (Node), one per element name at each path of the
// document, with two exceptions that make it a graph: every occurrence of the record element
// is one type, wherever it stands, and an element nested inside an element of its own name
// (at any depth) is the type of that ancestor (recursion).
//
// Each type is either a table of its own or inlined into the table of its nearest table
// ancestor (hybrid inlining):
//   - a table: the root, the record element, an element that occurs more than once in one
//     parent, a recursive element, the parent of a type with several parents, an element
//     whose children do not always come in one order ("unordered") or that holds text beside
//     child elements ("mixed"), and every child of such an element;
//   - inlined: everything else (an element that occurs at most once in its parent). Its
//     attributes and text are columns of the table it is inlined into; so is a presence
//     column when it can have child elements.
//
// Every table has the system columns id__ (the row's number, in document order), one
// <parent table>__id column per table its element can stand in (NULL but for the one it
// stands in), and pos__ (its position among its parent element's children, counting
// elements and text pieces from 1). A mixed element's text pieces are rows of a table of
// their own, "<table>_text", with the same system columns and one TEXT column.
#ifndef STRATUS_DOCTABLES_SCHEMA_H_
#define STRATUS_DOCTABLES_SCHEMA_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace doctables {

// The SQL type of a column. kDecimal keeps `scale` digits after the point.
enum class ColumnType { kInteger, kReal, kDecimal, kText };

// What a column holds for its element: an attribute's value, the element's own text, or
// 1 when the element is present (NULL when absent).
enum class ColumnRole { kAttribute, kText, kPresence };

struct Node;
struct Table;

struct Column {
  std::string name;
  ColumnType type = ColumnType::kText;
  int precision = 0;  // kDecimal: digits in all
  int scale = 0;      // kDecimal: digits after the point
  ColumnRole role = ColumnRole::kText;
  Node* node = nullptr;    // the element it belongs to
  std::string attribute;   // kAttribute: the attribute's name as written
  int position = -1;       // its place among its table's columns (LinkTables sets it)
};

// One element type. Names are qualified names as the document writes them ("rdf:about").
struct Node {
  std::string name;
  std::vector<Node*> children;          // in the order they are written back
  std::vector<Node*> parents;           // the types it stands in (more than one: merged)
  std::vector<std::string> attributes;  // in the order first seen
  Table* table = nullptr;               // its own table, when it is one
  Table* owner = nullptr;               // the table its columns are in (its own or an ancestor's)
  Column* text = nullptr;               // its own text
  Column* presence = nullptr;           // 1 when present (inlined elements with children)
  std::map<std::string, Column*, std::less<>> attribute_columns;
  bool mixed = false;      // text pieces beside child elements: pieces kept in order
  bool unordered = false;  // children written back by their positions
  bool record = false;
  std::size_t index = 0;  // its place in Schema::nodes

  Node* Child(std::string_view child_name) const;
  Column* AttributeColumn(std::string_view attribute_name) const;
  bool ordered_by_position() const { return mixed || unordered; }
};

struct Table {
  std::string name;
  Node* node = nullptr;               // the element type whose rows it holds
  bool text_pieces = false;           // the text pieces of node (a mixed element)
  std::vector<Table*> parents;        // one <parent>__id column each
  std::vector<std::unique_ptr<Column>> columns;  // after the system columns
  std::vector<Table*> children;       // tables whose parents include this one

  // The name of the column that refers to `parent` ("<parent>__id").
  static std::string ParentColumn(const Table& parent) { return parent.name + "__id"; }
  int ParentIndex(const Table* parent) const;
};

inline constexpr const char* kIdColumn = "id__";
inline constexpr const char* kPositionColumn = "pos__";

// The whole mapping: element types and tables, owned here.
struct Schema {
  Node* root = nullptr;
  Node* record = nullptr;
  Table* record_table = nullptr;
  bool latin1 = false;  // the tables hold ISO-8859-1 text (else UTF-8)
  std::vector<std::string> key;  // the record table's unique key columns, if any
  std::vector<std::unique_ptr<Node>> nodes;
  std::vector<std::unique_ptr<Table>> tables;  // parents before children

  Schema() = default;
  Schema(Schema&&) = default;
  Schema& operator=(Schema&&) = default;

  Node* AddNode(std::string name);
  Table* AddTable(Node* node, std::string name, bool text_pieces);
  // The text-piece table of a mixed element's table.
  Table* TextTable(const Node* node) const;
};

// Sets every element's owner table and every table's parent and child tables from the
// element types and the tables they have (node->table).
void LinkTables(Schema& schema);

// SQL type text of `column` for SQLite ("INTEGER", "REAL", "DECIMAL(p,s)", "TEXT") or
// PostgreSQL ("bigint", "double precision", "numeric(p,s)", "text").
std::string SqlType(const Column& column, bool postgresql);
// "INTEGER", "REAL", "DECIMAL(p,s)" or "TEXT": the layout text's spelling.
std::string TypeName(const Column& column);

}  // namespace doctables

#endif  // STRATUS_DOCTABLES_SCHEMA_H_
