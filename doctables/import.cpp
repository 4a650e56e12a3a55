// import.cpp - the streamed import: one reading of the document, a row per table element,
// added when its end tag is read (its columns are then complete). Row numbers are given
// out when a start tag is read, so they follow document order in every table.
#include "doctables/import.h"

#include <charconv>
#include <filesystem>
#include <memory>
#include <unordered_map>

#include "doctables/database.h"
#include "doctables/infer.h"
#include "doctables/layout_text.h"
#include "doctables/internal/names.h"
#include "doctables/internal/values.h"
#include "platform/os.h"
#include "runtime/database_name.h"

namespace doctables {

namespace {

constexpr int kReplaceAttempts = 3;

struct OpenRow {
  const Table* table = nullptr;
  std::int64_t id = 0;
  int parent = -1;  // which parent column is set
  std::int64_t parent_id = 0;
  std::int64_t position = 0;
  std::vector<std::string> values;
  std::vector<char> present;
};

// An open element. Frames are reused from one element to the next.
struct Frame {
  const Node* node = nullptr;  // nullptr: an element the tables leave out
  std::string left_out;        // where the values of a left-out element are counted
  int row = -1;                // the open row its columns go to
  bool own_row = false;
  std::int64_t children = 0;   // positions given out to children and text pieces
  bool saw_child = false;
  std::string text;
  std::int64_t start_line = 0;  // where the start tag is (record elements)

  void Reset(const Node* type) {
    node = type;
    left_out.clear();
    row = -1;
    own_row = false;
    children = 0;
    saw_child = false;
    text.clear();
    start_line = 0;
  }
};

struct TableState {
  std::unique_ptr<RowSink> sink;
  std::int64_t last_id = 0;
};

class Importer {
 public:
  Importer(const Source& source, const std::string& database, const ImportOptions& options,
           ImportReport& report)
      : source_(source), options_(options), report_(report), database_(database) {
    turn_ = TakeWriterTurn(database);
    // A new SQLite file is only made once the document has shown what it holds, and goes
    // again when the import fails: a failed import leaves nothing behind.
    std::error_code ec;
    new_file_ = !rt::IsServerDatabaseName(database) && !std::filesystem::exists(database, ec);
    if (!new_file_) db_ = Database::Open(database, true);
  }

  ~Importer() {
    if (!new_file_ || succeeded_ || report_.committed > 0) return;
    db_.reset();
    RemoveEmptySqliteFile(database_);
  }

  void Run() {
    ChooseSchema();
    if (new_file_) db_ = Database::Open(database_, true);
    Index();
    db_->Begin();
    try {
      ChooseAgainIfMadeMeanwhile();
      PrepareTables();
      Stream();
      for (auto& [table, state] : states_) state.sink->Flush();
      db_->Commit();
      succeeded_ = true;
    } catch (...) {
      db_->Rollback();
      throw;
    }
  }

 private:
  // ---- Which tables ------------------------------------------------------------------

  Schema Parse(const std::string& text, const std::string& where) {
    Schema schema;
    const Status status = ParseLayout(text, where, &schema);
    if (!status.ok()) throw Error(status.kind, status.message);
    return schema;
  }

  bool UseStored(const std::string& table) {
    if (db_ == nullptr) return false;  // a database yet to be made holds nothing
    if (const auto stored = db_->StoredLayout(table)) {
      schema_ = Parse(*stored, db_->shown_name() + ": layout of table " + table);
      return true;
    }
    return false;
  }

  Inference Infer(bool avoid_taken) {
    InferOptions infer;
    infer.record = options_.record;
    infer.table = options_.table;
    infer.lenient = options_.lenient;
    infer.latin1 = options_.latin1;
    if (avoid_taken && db_ != nullptr) {
      infer.taken = [this](const std::string& name) { return db_->TableExists(name); };
    }
    Inference inference;
    const Status status = doctables::Infer(source_, infer, &inference);
    if (!status.ok()) throw Error(status.kind, status.message);
    read_whole_ = true;
    return inference;
  }

  void ChooseSchema() {
    created_ = false;
    if (!options_.table.empty() && UseStored(options_.table)) {
      CheckKeyOptions();
      return;
    }
    if (!options_.layout_text.empty()) {
      schema_ = Parse(options_.layout_text, "--layout");
      if (!options_.table.empty()) schema_.record_table->name = options_.table;
      if (UseStored(schema_.record_table->name)) {
        CheckKeyOptions();
        return;
      }
    } else {
      Inference inference = Infer(false);
      inferred_record_table_ = inference.schema.record_table->name;
      if (UseStored(inferred_record_table_)) {
        CheckKeyOptions();
        return;
      }
      bool clash = false;
      for (const auto& table : inference.schema.tables) {
        clash = clash || (db_ != nullptr && db_->TableExists(table->name));
      }
      schema_ = clash ? std::move(Infer(true).schema) : std::move(inference.schema);
    }
    created_ = true;
    if (!options_.key.empty()) schema_.key = options_.key;
    for (const std::string& column : schema_.key) {
      if (ColumnOf(*schema_.record_table, column) == nullptr) {
        throw Error(ErrorKind::kUsage, "--key " + column + ": table " + schema_.record_table->name +
                                           " has no such column");
      }
    }
    CheckKeyOptions();
  }

  // The record element asked for, and the element asked to hold the records, are there.
  void CheckRecordOptions() {
    const Node& record = *schema_.record;
    if (!options_.record.empty() && record.name != options_.record) {
      throw Error(ErrorKind::kUsage, "table " + schema_.record_table->name + " holds <" +
                                         record.name + "> records, not <" + options_.record + ">");
    }
    if (options_.file.empty()) return;
    for (const Node* parent : record.parents) {
      if (parent->name == options_.file) return;
    }
    throw Error(ErrorKind::kInput, source_.path + ": no element " + options_.file +
                                       " holds the records (" + record.name + ")");
  }

  void CheckKeyOptions() {
    CheckRecordOptions();
    if (!created_ && !options_.key.empty() && options_.key != schema_.key) {
      throw Error(ErrorKind::kUsage, "table " + schema_.record_table->name +
                                         " exists already; its key cannot be changed");
    }
    if (options_.update && schema_.key.empty()) {
      throw Error(ErrorKind::kUsage, "--update needs a key: give --key COLUMN");
    }
  }

  static const Column* ColumnOf(const Table& table, const std::string& name) {
    for (const auto& column : table.columns) {
      if (column->name == name) return column.get();
    }
    return nullptr;
  }

  // Another import (of an SQLite file: they take turns only at the write transaction) may
  // have made tables since the schema was chosen: one of the tables to be made, or the
  // record table the document's names give, whose stored layout, had it been there, would
  // have been used (its tables then looked taken, and other names were chosen). The choice
  // is then made again, now that no other import can write: the record table is used as
  // that import made it.
  void ChooseAgainIfMadeMeanwhile() {
    if (!created_) return;
    bool made = false;
    for (const auto& table : schema_.tables) made = made || db_->TableExists(table->name);
    if (!made && !inferred_record_table_.empty() &&
        inferred_record_table_ != schema_.record_table->name) {
      made = db_->StoredLayout(inferred_record_table_).has_value();
    }
    if (!made) return;
    ChooseSchema();
    Index();
  }

  void Index() {
    key_columns_.clear();
    for (const std::string& name : schema_.key) {
      key_columns_.push_back(ColumnOf(*schema_.record_table, name)->position);
    }
    report_.record_table = schema_.record_table->name;
    report_.created = created_;
    report_.tables = static_cast<std::int64_t>(schema_.tables.size());
  }

  void PrepareTables() {
    for (const auto& table : schema_.tables) {
      // A table dropped since the import that made it is made again.
      if (created_ || !db_->TableExists(table->name)) {
        db_->CreateTable(*table, table.get() == schema_.record_table ? schema_.key
                                                                       : std::vector<std::string>());
      }
    }
    if (created_) db_->StoreLayout(schema_.record_table->name, FormatLayout(schema_));
    for (const auto& table : schema_.tables) {
      TableState& state = states_[table.get()];
      state.sink = db_->Inserter(*table);
      state.last_id = created_ ? 0 : db_->MaxId(table->name);
    }
    if (options_.batch > 0 && !read_whole_ && !options_.lenient) CheckWholeDocument();
  }

  // Batches commit as the import goes: malformed markup must be found before the first.
  void CheckWholeDocument() {
    XmlInput input(source_, false);
    while (input.Next()) {
      if (platform::Interrupted()) throw Error(ErrorKind::kInterrupted, "interrupted");
    }
  }

  // ---- The reading -------------------------------------------------------------------
 public:  // ReadAll's handler

  void Stream() {
    XmlInput input(source_, options_.lenient);
    input_ = &input;
    ReadAll(input, *this);
    input_ = nullptr;
  }

  const Node* TypeOf(std::string_view name) {
    if (depth_ == 0) {
      if (name != schema_.root->name) {
        throw Error(ErrorKind::kInput, input_->Where() + ": the root element is " + std::string(name) +
                                           "; the tables of " + schema_.record_table->name +
                                           " hold documents of " + schema_.root->name);
      }
      return schema_.root;
    }
    const Frame& parent = frames_[depth_ - 1];
    return parent.node == nullptr ? nullptr : parent.node->Child(name);
  }

  void Start() {
    const std::string_view name = input_->name();
    const Node* node = TypeOf(name);
    if (depth_ == frames_.size()) frames_.emplace_back();
    Frame& frame = frames_[depth_];
    frame.Reset(node);
    if (depth_ > 0) {
      Frame& parent = frames_[depth_ - 1];
      if (parent.node != nullptr) LeaveOutTextBesideChild(parent);
      parent.saw_child = true;
      FlushPiece(parent);
      frame.row = parent.row;
      if (node == nullptr) {
        frame.left_out = parent.node == nullptr ? parent.left_out : std::string(name);
        report_.left_out[frame.left_out];  // named even when it holds no value
      }
      ++parent.children;
    }
    if (node != nullptr && node->table != nullptr) OpenTableRow(frame, *node->table);
    if (node != nullptr && node->record) frame.start_line = input_->Line();
    if (node != nullptr && node->presence != nullptr) Set(frame.row, node->presence, "1");
    input_->Attributes([&](std::string_view attribute, std::string_view value) {
      ++report_.values_read;
      const Column* column = node == nullptr ? nullptr : node->AttributeColumn(attribute);
      if (column == nullptr) {
        LeftOut(node == nullptr ? frame.left_out : std::string(name) + "/@" + std::string(attribute));
      } else {
        Value(frame.row, column, value,
              [&] { return std::string(name) + "/@" + std::string(attribute); });
      }
    });
    ++depth_;
  }

  void OpenTableRow(Frame& frame, const Table& table) {
    const int parent_row = frame.row;
    frame.row = static_cast<int>(rows_used_);
    frame.own_row = true;
    if (rows_used_ == rows_.size()) rows_.emplace_back();
    OpenRow& row = rows_[rows_used_++];
    row.table = &table;
    row.id = ++states_[&table].last_id;
    row.parent = -1;
    if (parent_row >= 0) {
      row.parent = table.ParentIndex(rows_[static_cast<std::size_t>(parent_row)].table);
      row.parent_id = rows_[static_cast<std::size_t>(parent_row)].id;
      row.position = frames_[depth_ - 1].children;
    } else {
      row.position = 1;
    }
    row.values.resize(table.columns.size());
    row.present.assign(table.columns.size(), 0);
  }

  void Text(std::string_view text) {
    if (depth_ == 0) return;
    Frame& frame = frames_[depth_ - 1];
    if (frame.node == nullptr) {
      if (!IsBlank(text)) {
        ++report_.values_read;
        LeftOut(frame.left_out);
      }
      return;
    }
    if (frame.node->mixed || !frame.saw_child) {
      frame.text.append(text);
    } else if (!IsBlank(text)) {
      ++report_.values_read;
      LeftOut(frame.node->name + "/text()");
    }
  }

  // Text that stands before a child element of an element whose table keeps no pieces.
  void LeaveOutTextBesideChild(Frame& parent) {
    if (parent.node->mixed || parent.saw_child) return;
    if (!IsBlank(parent.text)) {
      ++report_.values_read;
      LeftOut(parent.node->name + "/text()");
    }
    parent.text.clear();
  }

  // A mixed element's text piece, as a row of its text table.
  void FlushPiece(Frame& frame) {
    if (frame.node == nullptr || !frame.node->mixed || frame.text.empty()) return;
    const Table* pieces = schema_.TextTable(frame.node);
    const OpenRow& owner = rows_[static_cast<std::size_t>(frame.row)];
    const bool words = !IsBlank(frame.text);
    if (words) ++report_.values_read;
    std::int64_t id = ++states_[pieces].last_id;
    cells_.clear();
    const std::string id_text = std::to_string(id);
    const std::string parent_text = std::to_string(owner.id);
    const std::string position_text = std::to_string(++frame.children);
    const std::string text = Stored(frame.text, pieces->columns.front().get(), frame.node->name + "/text()");
    cells_.push_back({false, id_text});
    cells_.push_back({false, parent_text});
    cells_.push_back({false, position_text});
    cells_.push_back({false, text});
    (void)states_[pieces].sink->Add(cells_);
    ++report_.rows;
    if (words) ++report_.values_stored;
    frame.text.clear();
  }

  void End() {
    Frame& frame = frames_[--depth_];
    if (frame.node != nullptr) {
      if (frame.node->mixed) {
        FlushPiece(frame);
      } else if (!frame.saw_child) {
        const bool words = !IsBlank(frame.text);
        if (words) ++report_.values_read;
        if (frame.node->text != nullptr) {
          Value(frame.row, frame.node->text, frame.text, [&] { return frame.node->name + "/text()"; },
                words);
        } else if (words) {
          LeftOut(frame.node->name + "/text()");
        }
      }
      if (frame.own_row) CloseTableRow(frame);
    }
  }

  // ---- Values ------------------------------------------------------------------------
 private:

  void LeftOut(const std::string& where) { ++report_.left_out[where]; }

  // The text as the table keeps it: ISO-8859-1 tables hold only what that can spell.
  std::string Stored(std::string_view text, const Column* column, const std::string& where) {
    if (!schema_.latin1) return std::string(text);
    const auto latin1 = Utf8ToLatin1(text);
    if (!latin1) {
      throw Error(ErrorKind::kInput, input_->Where() + ": " + where + " holds a character that " +
                                         "ISO-8859-1 cannot spell (column " + column->name + ")");
    }
    return db_->postgresql() ? std::string(text) : *latin1;
  }

  template <typename Where>
  void Value(int row, const Column* column, std::string_view text, Where where, bool counted = true) {
    if (!Fits(*column, text)) {
      if (!options_.lenient) {
        std::string shown(text.substr(0, 40));
        if (text.size() > 40) shown += "...";
        throw Error(ErrorKind::kInput, input_->Where() + ": " + where() + " \"" + shown +
                                           "\" does not fit column " + column->name + " (" +
                                           TypeName(*column) + ")");
      }
      if (counted) LeftOut(where() + " (not " + TypeName(*column) + ")");
      return;
    }
    if (schema_.latin1) {
      Set(row, column, Stored(text, column, where()));
    } else {
      Set(row, column, text);
    }
    if (counted) ++report_.values_stored;
  }

  void Set(int row, const Column* column, std::string_view text) {
    OpenRow& open = rows_[static_cast<std::size_t>(row)];
    const auto at = static_cast<std::size_t>(column->position);
    open.values[at].assign(text);
    open.present[at] = 1;
  }

  // ---- Rows --------------------------------------------------------------------------

  void CloseTableRow(Frame& frame) {
    OpenRow& row = rows_[static_cast<std::size_t>(frame.row)];
    const Table& table = *row.table;
    BuildCells(row);
    if (!states_[&table].sink->Add(cells_)) Replace(frame, row);
    ++report_.rows;
    if (&table == schema_.record_table) {
      ++report_.records;
      if (options_.batch > 0 && report_.records % options_.batch == 0) CommitBatch();
    }
    --rows_used_;
    if (platform::Interrupted()) throw Error(ErrorKind::kInterrupted, "interrupted");
  }

  static std::string_view Number(char (&buffer)[24], std::int64_t value) {
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string_view(buffer, static_cast<std::size_t>(end - buffer));
  }

  void BuildCells(const OpenRow& row) {
    const Table& table = *row.table;
    cells_.assign(table.parents.size() + 2 + table.columns.size(), Cell{});
    cells_[0] = {false, Number(numbers_[0], row.id)};
    if (row.parent >= 0) {
      cells_[1 + static_cast<std::size_t>(row.parent)] = {false, Number(numbers_[1], row.parent_id)};
    }
    cells_[table.parents.size() + 1] = {false, Number(numbers_[2], row.position)};
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
      if (row.present[i]) cells_[table.parents.size() + 2 + i] = {false, row.values[i]};
    }
  }

  // The record's key is in the table already: with --update the old record (and all that
  // hangs below it) gives way to this one.
  void Replace(const Frame& frame, const OpenRow& row) {
    const Table& table = *row.table;
    if (!options_.update) {
      throw Error(ErrorKind::kInput, input_->WhereStart(frame.start_line, frame.node->name) +
                                         ": record " + std::to_string(report_.records + 1) +
                                         " has a key that table " + table.name +
                                         " holds already (use --update to update it)");
    }
    std::vector<std::string> names;
    std::vector<Cell> values;
    for (std::size_t i = 0; i < key_columns_.size(); ++i) {
      names.push_back(schema_.key[i]);
      values.push_back(cells_[table.parents.size() + 2 + static_cast<std::size_t>(key_columns_[i])]);
    }
    // Another writer may add or remove the key between the reading and the adding: the key
    // is read again, a few times, before the record counts as one that cannot be replaced.
    for (int attempt = 0; attempt < kReplaceAttempts; ++attempt) {
      const auto old = db_->FindRow(table.name, names, values);
      if (old) {
        DeleteBelow(table, *old);
        (void)db_->DeleteRows(table.name, kIdColumn, *old);
      }
      if (states_[&table].sink->Add(cells_)) {
        if (old) ++report_.replaced;
        return;
      }
    }
    throw Error(ErrorKind::kDatabase, db_->shown_name() + ": the record with the key of record " +
                                          std::to_string(report_.records + 1) +
                                          " cannot be replaced");
  }

  void DeleteBelow(const Table& table, std::int64_t id) {
    for (const Table* child : table.children) {
      for (std::int64_t child_id : db_->DeleteRows(child->name, Table::ParentColumn(table), id)) {
        DeleteBelow(*child, child_id);
      }
    }
  }

  void CommitBatch() {
    db_->Commit();
    report_.committed = report_.records;
    db_->Begin();
  }

  const Source& source_;
  const ImportOptions& options_;
  ImportReport& report_;
  std::string database_;
  bool new_file_ = false;
  bool succeeded_ = false;
  std::unique_ptr<WriterTurn> turn_;  // outlives db_, whose transaction ends first
  std::unique_ptr<Database> db_;
  Schema schema_;
  bool created_ = false;
  bool read_whole_ = false;
  std::string inferred_record_table_;  // the record table of the document's own names
  XmlInput* input_ = nullptr;
  std::unordered_map<const Table*, TableState> states_;
  std::vector<int> key_columns_;
  std::vector<Frame> frames_;
  std::size_t depth_ = 0;  // frames in use
  std::vector<OpenRow> rows_;
  std::size_t rows_used_ = 0;
  std::vector<Cell> cells_;
  char numbers_[3][24] = {};
};

}  // namespace

Status Import(const Source& source, const std::string& database, const ImportOptions& options,
              ImportReport* report) {
  *report = ImportReport();
  return Guarded([&] { Importer(source, database, options, *report).Run(); });
}

}  // namespace doctables
