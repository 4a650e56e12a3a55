// schema.cpp - element types, tables and their SQL types.
#include "doctables/schema.h"

#include <algorithm>

namespace doctables {

// Builds the graph of element types and tables and links the two. AddNode and AddTable create the
// objects, which the Schema owns, and the rest of the program connects them through plain
// pointers. Once each type that needs a table has one in node->table, LinkTables derives owners,
// parents, children and column positions, so it has to run again after tables or columns change.
Node* Node::Child(std::string_view child_name) const {
  for (Node* child : children) {
    if (child->name == child_name) return child;
  }
  return nullptr;
}

Column* Node::AttributeColumn(std::string_view attribute_name) const {
  const auto found = attribute_columns.find(attribute_name);
  return found == attribute_columns.end() ? nullptr : found->second;
}

int Table::ParentIndex(const Table* parent) const {
  const auto found = std::find(parents.begin(), parents.end(), parent);
  return found == parents.end() ? -1 : static_cast<int>(found - parents.begin());
}

// The vector holds pointers, so returned Node addresses stay valid as it grows. The index is the
// place in `nodes`: the first node gets 0.
Node* Schema::AddNode(std::string name) {
  nodes.push_back(std::make_unique<Node>());
  nodes.back()->name = std::move(name);
  nodes.back()->index = nodes.size() - 1;
  return nodes.back().get();
}

// Sets the link from table to node but not node->table, which stays with the caller.
Table* Schema::AddTable(Node* node, std::string name, bool text_pieces) {
  tables.push_back(std::make_unique<Table>());
  Table* table = tables.back().get();
  table->name = std::move(name);
  table->node = node;
  table->text_pieces = text_pieces;
  return table;
}

Table* Schema::TextTable(const Node* node) const {
  for (const auto& table : tables) {
    if (table->text_pieces && table->node == node) return table.get();
  }
  return nullptr;
}

std::string SqlType(const Column& column, bool postgresql) {
  switch (column.type) {
    case ColumnType::kInteger:
      return postgresql ? "bigint" : "INTEGER";
    case ColumnType::kReal:
      return postgresql ? "double precision" : "REAL";
    case ColumnType::kDecimal:
      // A precision of 10 and a scale of 2 give `numeric(10,2)` or `DECIMAL(10,2)`.
      return (postgresql ? "numeric(" : "DECIMAL(") + std::to_string(column.precision) + "," +
             std::to_string(column.scale) + ")";
    case ColumnType::kText:
      return postgresql ? "text" : "TEXT";
  }
  return "TEXT";
}

std::string TypeName(const Column& column) { return SqlType(column, false); }

}  // namespace doctables

namespace doctables {

namespace {

void LinkOwners(Node* node, Table* owner, std::vector<Node*>& seen) {
  // Recursive types make the graph cyclic; without this test the walk would not end. A type
  // reached twice keeps the owner from its first visit.
  if (std::find(seen.begin(), seen.end(), node) != seen.end()) return;
  seen.push_back(node);
  node->owner = node->table != nullptr ? node->table : owner;
  for (Node* child : node->children) LinkOwners(child, node->owner, seen);
}

}  // namespace

void LinkTables(Schema& schema) {
  std::vector<Node*> seen;
  LinkOwners(schema.root, nullptr, seen);
  for (const auto& table : schema.tables) {
    table->children.clear();
    // Clearing first makes repeated calls give the same links. A text-piece table keeps the
    // parents it was given, since the loop below skips it.
    if (!table->text_pieces) table->parents.clear();
  }
  for (const auto& table : schema.tables) {
    if (table->text_pieces) continue;
    for (Node* parent : table->node->parents) {
      // Two inlined parents can share one owner table, and the index test then adds that table,
      // and so its id column, once. Parents not reachable from the root may have no owner and are
      // passed over.
      if (parent->owner != nullptr && table->ParentIndex(parent->owner) < 0) {
        table->parents.push_back(parent->owner);
      }
    }
  }
  // Runs after all parents are set, because children are their reverse. Positions count data
  // columns alone: the first after the system columns is 0.
  for (const auto& table : schema.tables) {
    for (Table* parent : table->parents) parent->children.push_back(table.get());
    for (std::size_t i = 0; i < table->columns.size(); ++i) {
      table->columns[i]->position = static_cast<int>(i);
    }
  }
}

}  // namespace doctables
