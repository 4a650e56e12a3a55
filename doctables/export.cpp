// export.cpp - the document rebuilt from its tables. Each table is read once, in row order
// (which is document order); a depth-first walk of the element types takes from each table
// the rows that belong to the element being written.
#include "doctables/export.h"

#include <charconv>
#include <memory>
#include <unordered_map>

#include "doctables/database.h"
#include "doctables/layout_text.h"
#include "doctables/internal/values.h"
#include "doctables/xml_output.h"

namespace doctables {

namespace {

// A row taken from its table: what the walk needs once the table's cursor has moved on.
struct RowData {
  // The number that the parent columns of child rows are compared with.
  std::int64_t id = 0;
  std::vector<std::string> values;
  // 1 where the column held a value, 0 for NULL. This tells an empty text, which is written, from
  // an absent one, which is not.
  std::vector<char> present;
};

// Reads one table with a row of lookahead: the walk can ask whom the current row belongs to and
// where it stands before it takes it. Rows come by ascending id__ and are never revisited.
class Cursor {
 public:
  // The order of the selected columns fixes the indexes used below: 0 is id__, then the parents,
  // pos__ and the table's own columns. With two parents, pos__ is field 3 and the first own column
  // field 4.
  Cursor(Database& db, const Table& table, bool latin1) : table_(table), latin1_(latin1) {
    std::vector<std::string> columns{kIdColumn};
    for (const Table* parent : table.parents) columns.push_back(Table::ParentColumn(*parent));
    columns.push_back(kPositionColumn);
    for (const auto& column : table.columns) columns.push_back(column->name);
    source_ = db.Select(table.name, columns, kIdColumn);
    Advance();
  }

  bool has_row() const { return has_row_; }
  // Whether the current row belongs to row `id` of `parent`.
  bool BelongsTo(const Table* parent, std::int64_t id) const {
    // False after the last row, for a table that is no parent of this one, and for a NULL parent
    // column, so loops that test this end without a separate check.
    if (!has_row_) return false;
    const int index = table_.ParentIndex(parent);
    if (index < 0) return false;
    const Field& field = source_->field(1 + static_cast<std::size_t>(index));
    return field.kind != Field::Kind::kNull && Integer(field) == id;
  }
  // Needs a current row; the callers test BelongsTo() first.
  std::int64_t position() const { return Integer(source_->field(1 + table_.parents.size())); }

  // Takes the current row and moves on.
  void Take(RowData& row) {
    row.id = Integer(source_->field(0));
    const std::size_t first = table_.parents.size() + 2;
    // A RowData may be used again. Resizing can leave texts of the previous row in `values`, while
    // `present` is cleared in full, so a value counts only where its flag is 1.
    row.values.resize(table_.columns.size());
    row.present.assign(table_.columns.size(), 0);
    for (std::size_t i = 0; i < table_.columns.size(); ++i) {
      const Field& field = source_->field(first + i);
      if (field.kind == Field::Kind::kNull) continue;
      row.present[i] = 1;
      row.values[i] = Text(field, *table_.columns[i]);
    }
    // Has to come last: the fields' texts are valid only until the next row, and by now they have
    // been copied into `row`.
    Advance();
  }

 private:
  void Advance() { has_row_ = source_->Next(); }

  // Accepts whichever form the database returned. A real loses its fraction, and a text that does
  // not start with a number gives 0.
  static std::int64_t Integer(const Field& field) {
    if (field.kind == Field::Kind::kInteger) return field.integer;
    if (field.kind == Field::Kind::kReal) return static_cast<std::int64_t>(field.real);
    std::int64_t value = 0;
    std::from_chars(field.text.data(), field.text.data() + field.text.size(), value);
    return value;
  }

  // The column's type decides the form, not only the way the value was stored: an integer 5 in a
  // decimal column of scale 2 is formatted as 5.0 with that scale. Text in a column that is not
  // kReal is returned digit for digit, with no detour through a double.
  std::string Text(const Field& field, const Column& column) const {
    double real = 0;
    switch (field.kind) {
      case Field::Kind::kInteger:
        if (column.type == ColumnType::kDecimal) return FormatDecimal(static_cast<double>(field.integer), column.scale);
        if (column.type == ColumnType::kReal) return FormatReal(static_cast<double>(field.integer));
        return std::to_string(field.integer);
      case Field::Kind::kReal:
        real = field.real;
        break;
      case Field::Kind::kText:
      case Field::Kind::kBlob:
        if (column.type != ColumnType::kReal) {
          return latin1_ ? Latin1ToUtf8(field.text) : std::string(field.text);
        }
        std::from_chars(field.text.data(), field.text.data() + field.text.size(), real);
        break;
      case Field::Kind::kNull:
        return {};
    }
    if (column.type == ColumnType::kDecimal) return FormatDecimal(real, column.scale);
    return FormatReal(real);
  }

  const Table& table_;
  bool latin1_;
  std::unique_ptr<RowSource> source_;
  bool has_row_ = false;
};

// Walks the element types from the root and pulls rows from the cursors as it goes. Nothing is
// searched for: a row is written when the walk reaches its parent while the row is current, so the
// order of the walk and the order of the ids have to agree.
class Exporter {
 public:
  Exporter(Database& db, Schema& schema, XmlOutput& out, ExportReport& report)
      : db_(db), schema_(schema), out_(out), report_(report) {}

  void Run() {
    // Stored bytes are converted only for an SQLite database whose layout is marked latin1;
    // PostgreSQL texts are used as they come.
    const bool latin1 = schema_.latin1 && !db_.postgresql();
    for (const auto& table : schema_.tables) {
      for (std::size_t i = 0; i < table->columns.size(); ++i) index_[table->columns[i].get()] = i;
      // Every table's cursor is opened here and stays open for the whole walk, and each reads its
      // first row at once. Select() allows several only inside a transaction, which Export() has
      // begun.
      cursors_.emplace(table.get(), std::make_unique<Cursor>(db_, *table, latin1));
    }
    Cursor& roots = *cursors_.at(schema_.root->table);
    if (!roots.has_row()) {
      throw Error(ErrorKind::kDatabase, db_.shown_name() + ": table " + schema_.root->table->name +
                                            " holds no document");
    }
    RowData root;
    roots.Take(root);
    // An XML document has one root element, so the first row supplies its tag and attributes, and
    // the content of further rows goes inside it. Three root rows give one root holding three
    // contents.
    StartTag(*schema_.root, root);
    Content(*schema_.root, root);
    std::int64_t documents = 1;
    while (roots.has_row()) {
      roots.Take(root);
      Content(*schema_.root, root);
      ++documents;
    }
    // The root does not pass through TableElement(), which counts the other records.
    if (schema_.root->record) report_.records += documents;
    out_.End(schema_.root->name);
  }

 private:
  // Gives nullptr both for no column and for a NULL. `row` must come from the table that holds
  // `column`, as the index is a place within that table. The pointer is good only while `row` is
  // unchanged.
  const std::string* Value(const RowData& row, const Column* column) const {
    if (column == nullptr) return nullptr;
    const std::size_t at = index_.at(column);
    return row.present[at] ? &row.values[at] : nullptr;
  }

  void StartTag(const Node& node, const RowData& row) {
    out_.Start(node.name, node.mixed);
    for (const std::string& attribute : node.attributes) {
      if (const std::string* value = Value(row, node.AttributeColumn(attribute))) {
        out_.Attribute(attribute, *value);
      }
    }
  }

  // An element whose columns are in `row` (its own table's row, or its owner's).
  void Element(const Node& node, const RowData& row) {
    StartTag(node, row);
    Content(node, row);
    out_.End(node.name);
  }

  // The row is local, so it survives while nested elements take theirs. Taking it also moves the
  // cursor on, which is what lets the loops in Content() and ContentByPosition() finish.
  void TableElement(const Node& node) {
    RowData row;
    cursors_.at(node.table)->Take(row);
    if (node.record) ++report_.records;
    Element(node, row);
  }

  void Content(const Node& node, const RowData& row) {
    if (node.ordered_by_position()) {
      ContentByPosition(node, row);
      return;
    }
    if (const std::string* text = Value(row, node.text)) out_.Text(*text);
    for (const Node* child : node.children) {
      if (child->table != nullptr) {
        // An element without a table of its own is written from its owner's row, so row.id is the
        // owner's id here. If rows 1 and 2 belong to parent 1 and row 3 to parent 2, the loop for
        // parent 1 stops at row 3 and leaves it current for parent 2.
        Cursor& cursor = *cursors_.at(child->table);
        while (cursor.BelongsTo(node.owner, row.id)) TableElement(*child);
      } else if (Present(*child, row)) {
        Element(*child, row);
      }
    }
  }

  // Decides whether an element kept in its owner's row existed. The first kind of evidence
  // available settles it: the presence column, else the text column, else any attribute with a
  // value. Child elements are not consulted.
  bool Present(const Node& node, const RowData& row) const {
    if (node.presence != nullptr) return Value(row, node.presence) != nullptr;
    if (node.text != nullptr) return Value(row, node.text) != nullptr;
    for (const auto& [name, column] : node.attribute_columns) {
      if (Value(row, column) != nullptr) return true;
    }
    return false;
  }

  // Children (all in tables of their own) and text pieces, merged by their positions.
  void ContentByPosition(const Node& node, const RowData& row) {
    const Table* pieces = node.mixed ? schema_.TextTable(&node) : nullptr;
    if (const std::string* text = Value(row, node.text)) out_.Text(*text);
    // Each round writes the piece or child with the lowest position among the current rows of this
    // parent. With text at 1 and 3 and a child at 2, the rounds write text, child, text.
    for (;;) {
      const Node* next = nullptr;
      Cursor* best = nullptr;
      for (const Node* child : node.children) {
        Cursor* cursor = cursors_.at(child->table).get();
        // The strict comparison gives equal positions to the child listed first, and below to a
        // child before a text piece.
        if (cursor->BelongsTo(node.table, row.id) && (best == nullptr || cursor->position() < best->position())) {
          best = cursor;
          next = child;
        }
      }
      if (pieces != nullptr) {
        Cursor* cursor = cursors_.at(pieces).get();
        if (cursor->BelongsTo(node.table, row.id) && (best == nullptr || cursor->position() < best->position())) {
          RowData piece;
          cursor->Take(piece);
          // The piece has been taken even when it is NULL; otherwise the same row would be met
          // again in the next round.
          if (piece.present[0]) out_.Text(piece.values[0]);
          continue;
        }
      }
      // Neither a child nor a text piece of this parent is left.
      if (next == nullptr) return;
      TableElement(*next);
    }
  }

  Database& db_;
  Schema& schema_;
  XmlOutput& out_;
  ExportReport& report_;
  std::unordered_map<const Table*, std::unique_ptr<Cursor>> cursors_;
  std::unordered_map<const Column*, std::size_t> index_;
};

// ---- Any other table or view -------------------------------------------------------------

// `name` made an XML name: other characters become '_', and one that cannot start a name
// gets '_' in front.
std::string XmlName(const std::string& name) {
  // Works on bytes: those from 0x80 up are kept, so UTF-8 letters stay whole. "2nd col" becomes
  // "_2nd_col", and an empty name "_".
  std::string out;
  for (char c : name) {
    const bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' ||
                    (static_cast<unsigned char>(c) >= 0x80);
    out += ok ? c : '_';
  }
  if (out.empty() || std::isdigit(static_cast<unsigned char>(out[0])) || out[0] == '-' || out[0] == '.') {
    out = "_" + out;
  }
  return out;
}

// Two digits a byte, high half first, so byte 0x0A is "0A".
std::string Hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (char c : bytes) {
    out += kDigits[(static_cast<unsigned char>(c) >> 4) & 0xF];
    out += kDigits[static_cast<unsigned char>(c) & 0xF];
  }
  return out;
}

// The scale of a declared DECIMAL(p,s) or NUMERIC(p,s), else -1.
int DeclaredScale(const std::string& type) {
  // For "NUMERIC(10,2)" the number after the comma is 2; atoi stops at the bracket. "DECIMAL(10)"
  // has no comma and gives -1, as does a type with a comma but another name.
  const std::size_t comma = type.find(',');
  if (comma == std::string::npos) return -1;
  std::string upper;
  for (char c : type) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper.find("DEC") == std::string::npos && upper.find("NUMERIC") == std::string::npos) return -1;
  return std::atoi(type.c_str() + comma + 1);
}

void ExportPlain(Database& db, const std::string& table, XmlOutput& out, ExportReport& report) {
  const std::vector<TableColumn> columns = db.Columns(table);
  // Columns() returns an empty list for an unknown table, so this is the test for existence.
  if (columns.empty()) throw Error(ErrorKind::kDatabase, db.shown_name() + ": no table " + table);
  std::vector<std::string> names, elements;
  std::vector<int> scales;
  for (const TableColumn& column : columns) {
    names.push_back(column.name);
    elements.push_back(XmlName(column.name));
    scales.push_back(DeclaredScale(column.type));
  }
  // No order is requested: a view need not have an id__ to sort by. Rows come as the database
  // returns them.
  const auto rows = db.Select(table, names, "");
  const std::string root = XmlName(table);
  out.Start(root, false);
  while (rows->Next()) {
    out.Start("row", false);
    for (std::size_t i = 0; i < names.size(); ++i) {
      const Field& field = rows->field(i);
      std::string text;
      switch (field.kind) {
        // Continues the loop over the columns, so a NULL leaves its element out, while an empty
        // text still gets one.
        case Field::Kind::kNull: continue;
        case Field::Kind::kInteger:
          // Scale 0 needs no decimals, and printing the integer directly avoids a double, which is
          // exact for whole numbers only up to 2^53.
          text = scales[i] > 0 ? FormatDecimal(static_cast<double>(field.integer), scales[i]) : std::to_string(field.integer);
          break;
        case Field::Kind::kReal:
          text = scales[i] >= 0 ? FormatDecimal(field.real, scales[i]) : FormatReal(field.real);
          break;
        case Field::Kind::kText: text = std::string(field.text); break;
        case Field::Kind::kBlob: text = Hex(field.text); break;
      }
      out.Start(elements[i], false);
      out.Text(text);
      out.End(elements[i]);
    }
    out.End("row");
    ++report.records;
  }
  out.End(root);
}

}  // namespace

Status Export(const std::string& database, const std::string& table, const std::string& out,
              const ExportOptions& options, ExportReport* report) {
  *report = ExportReport();
  // Exceptions from the work below end here as a Status. The report was reset before, so a failed
  // call leaves no counts of an earlier one, though it may hold those reached so far.
  return Guarded([&] {
    const auto db = Database::Open(database, false);
    // Tested before the output is made, so an encoding that cannot be written does not touch
    // `out`.
    if (!XmlOutput::Writes(options.encoding)) {
      throw Error(ErrorKind::kUsage, "encoding " + options.encoding +
                                         " cannot be written (UTF-8, ISO-8859-1, US-ASCII, ISO-8859-n, windows-125n)");
    }
    db->Begin();  // one consistent reading; cursors on a server live in a transaction
    const auto stored = db->StoredLayout(table);
    XmlOutput output(out, options.encoding, options.indent);
    if (stored) {
      Schema schema;
      const Status parsed = ParseLayout(*stored, db->shown_name() + ": layout of table " + table, &schema);
      // Thrown again as an Error so that Guarded() returns the parser's own kind and message.
      if (!parsed.ok()) throw Error(parsed.kind, parsed.message);
      report->whole_document = true;
      Exporter(*db, schema, output, *report).Run();
    } else {
      ExportPlain(*db, table, output, *report);
    }
    // Reached only when the whole document has been written; an exception on the way skips it.
    output.Commit();
    // The transaction served reading only, so there is nothing to commit.
    db->Rollback();
  });
}

Status HasTablesLayout(const std::string& database, const std::string& table, bool* has) {
  *has = false;
  // On failure `has` stays false, so the answer means something only when the returned Status is
  // ok.
  return Guarded([&] {
    const auto db = Database::Open(database, false);
    *has = db->StoredLayout(table).has_value();
  });
}

}  // namespace doctables
