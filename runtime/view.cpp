// view.cpp - VIEW services: one SQL join over the tables' shared connection, read by the
// tables' driver (table_driver.h), and the binding stack.

#include "runtime/view.h"

#include <limits>
#include <utility>

#include "platform/error.h"
#include "runtime/internal/table_driver.h"
#include "runtime/record_services.h"

namespace rt {

namespace {

// The SQL literal of kNoRecord.
constexpr const char* kNoRecordSql = "(-9223372036854775807-1)";

// Turns a zero-based position into a one-based alias, so position 0 gives v1 and the suffix equals
// the table number that Join returns and takes as `parent`.
std::string Alias(std::size_t t) {
  std::string alias(1, 'v');
  alias += std::to_string(t + 1);
  return alias;
}

}  // namespace

// The primary is table 1 and has no parent or key; its join kind is never used, because OPEN
// handles position 0 before it looks at the kind. Only the address is kept, so the File must
// outlive its use by the view.
View::View(File& primary) {
  tables_.push_back({&primary, 0, 0, {}, JoinKind::kOuter});
}

View::~View() = default;

// Keeps the first declaration error only, so that OPEN can report it even if the results of Join
// and Project were ignored; the caller still gets the current error.
int View::Mistake(std::string text) {
  if (declaration_error_.empty()) declaration_error_ = text;
  return Fail(kInvalidRecordDeclaration, std::move(text));
}

// Returns the new table's number, or 0 on failure. A parent has to be in the view already, so
// parents always precede their children and the ON clauses built in OPEN refer only to aliases
// introduced earlier.
int View::Join(File& table, int key, std::vector<int> link_fields, JoinKind kind, int parent) {
  if (open_) {
    Fail(kAlreadyOpen);
    return 0;
  }
  for (const ViewTable& t : tables_) {
    if (t.file == &table) return (Mistake("Table joined twice: " + table.table_name()), 0);
  }
  if (parent < 1 || parent > TableCount())
    return (Mistake("Join to a table the view does not have: " + std::to_string(parent)), 0);
  if (key < 1 || key > table.KeyCount())
    return (Mistake("Join on a key that " + table.table_name() + " does not have"), 0);
  const std::size_t key_size = table.Key(key).fields.size();
  // Fewer links than key fields are allowed: with a three-field key and two links, only the first
  // two key fields are compared.
  if (link_fields.empty() || link_fields.size() > key_size)
    return (Mistake("Join of " + table.table_name() + ": wrong number of linking fields"), 0);
  File& parent_file = Table(parent);
  // The columns are worked out from the layout because the parent need not be open yet. Groups and
  // fields declared OVER others have no column and are refused below, as are arrays.
  const std::vector<File::Column> parent_columns = MakeColumns(parent_file);
  for (int field : link_fields) {
    if (ColumnOfField(parent_columns, parent_file, field) < 0 ||
        parent_file.FieldDimension(field) != 0)
      return (Mistake("Join of " + table.table_name() + ": linking field " + std::to_string(field) +
                      " is not a plain stored field"),
              0);
  }
  tables_.push_back({&table, parent, key, std::move(link_fields), kind});
  fields_resolved_ = false;
  ClearError();
  return TableCount();
}

int View::Project(int table, int field) {
  if (open_) return Fail(kAlreadyOpen);
  if (table < 1 || table > TableCount() || field < 1 || field > Table(table).FieldCount())
    return Mistake("Projected field " + std::to_string(table) + "." + std::to_string(field) +
                   " does not exist");
  projected_.push_back({table, field});
  fields_resolved_ = false;
  ClearError();
  return 0;
}

// Builds the field list on first use after a change: projected fields first, in call order, then
// all fields of each table without a projection. If table 1 has two fields and only field 3 of
// table 2 is projected, the list is 2.3, 1.1, 1.2.
void View::ResolveFields() const {
  if (fields_resolved_) return;
  fields_ = projected_;
  for (int t = 1; t <= TableCount(); ++t) {
    bool projected = false;
    for (const ViewField& f : projected_) projected = projected || f.table == t;
    if (projected) continue;
    for (int n = 1; n <= Table(t).FieldCount(); ++n) fields_.push_back({t, n});
  }
  fields_resolved_ = true;
}

int View::FieldCount() const {
  ResolveFields();
  return static_cast<int>(fields_.size());
}

// The bounds check also fills fields_ through FieldCount, so it must come before the indexing.
int View::FieldTable(int n) const {
  if (n < 1 || n > FieldCount()) return 0;
  return fields_[static_cast<std::size_t>(n - 1)].table;
}

int View::FieldNumber(int n) const {
  if (n < 1 || n > FieldCount()) return 0;
  return fields_[static_cast<std::size_t>(n - 1)].field;
}

// Checks the declaration and the tables, builds the query and its resuming form, and passes both
// to the primary table's driver. The view changes only once open_view has succeeded, so a failed
// OPEN leaves it closed.
int OPEN(View& view) {
  if (view.open_) return Fail(kAlreadyOpen);
  if (!view.declaration_error_.empty())
    return Fail(kInvalidRecordDeclaration, view.declaration_error_);
  std::shared_ptr<Connection> connection;
  for (const View::ViewTable& t : view.tables_) {
    if (!t.file->is_open() || !t.file->driver())
      return Fail(kFileNotOpen, "File Not Open: " + t.file->table_name());
    if (!connection) connection = t.file->driver()->connection();
    if (t.file->driver()->connection()->identity() != connection->identity())
      return Fail(kInvalidRecordDeclaration,
                  "The tables of a view must be in one database: " + t.file->table_name());
  }
  // SELECT every table's columns FROM the primary table JOINed by the others' keys, in the
  // order of the tables' order numbers (a missing record of an outer join first).
  const File::Driver& sql = *view.tables_[0].file->driver();
  ViewPlan plan;
  std::string select, from, order, params;
  int column = 0;
  for (std::size_t i = 0; i < view.tables_.size(); ++i) {
    const View::ViewTable& t = view.tables_[i];
    const File::Driver& driver = *t.file->driver();
    plan.tables.push_back(t.file);
    plan.first_column.push_back(column);
    // Each table takes one result column more than its stored ones. With 4 and 2 stored columns,
    // the tables start at 0 and 5.
    column += 1 + static_cast<int>(driver.columns.size());
    if (i != 0) {
      select += ',';
      order += ',';
      params += ',';
    }
    select += driver.SelectList(Alias(i));
    const std::string number = QuoteIdentifier(Alias(i)) + "." + QuoteIdentifier(kOrderColumn);
    // An outer join without a match yields NULL, which would make the row comparison in the
    // resuming query unknown and drop rows. The smallest 64-bit integer replaces it and sorts
    // first.
    order += i == 0 ? number : "coalesce(" + number + "," + kNoRecordSql + ")";
    params += sql.Parameter(static_cast<int>(i) + 1);
    if (i == 0) {
      from = QuoteIdentifier(t.file->table_name()) + " AS " + QuoteIdentifier(Alias(i));
      continue;
    }
    const std::size_t p = static_cast<std::size_t>(t.parent - 1);
    const File& parent = *view.tables_[p].file;
    const auto& parent_columns = parent.driver()->columns;
    const auto& own_columns = driver.columns;
    from += std::string(t.kind == JoinKind::kInner ? " JOIN " : " LEFT JOIN ") +
            QuoteIdentifier(t.file->table_name()) + " AS " + QuoteIdentifier(Alias(i)) + " ON ";
    const KeyInfo& key = t.file->Key(t.key);
    // Link k is matched with key field k, so the order of the linking fields matters.
    for (std::size_t k = 0; k < t.link_fields.size(); ++k) {
      const int own = ColumnOfField(own_columns, *t.file, key.fields[k]);
      const int theirs = ColumnOfField(parent_columns, parent, t.link_fields[k]);
      from += std::string(k ? " AND " : "") + QuoteIdentifier(Alias(i)) + "." +
              QuoteIdentifier(own_columns[static_cast<std::size_t>(own)].name) + "=" +
              QuoteIdentifier(Alias(p)) + "." +
              QuoteIdentifier(parent_columns[static_cast<std::size_t>(theirs)].name);
    }
  }
  const std::string base = "SELECT " + select + " FROM " + from;
  plan.query = base + " ORDER BY " + order;
  // The first term lets the database seek to the position in the primary table; the row
  // value then skips the rows of that primary record already delivered.
  plan.resume = base + " WHERE " + QuoteIdentifier(Alias(0)) + "." + QuoteIdentifier(kOrderColumn) +
                ">=" + sql.Parameter(1) + " AND (" + order + ")>(" + params + ") ORDER BY " + order;
  std::unique_ptr<View::Driver> driver;
  const TableDriver& tables = FindTableDriver(view.tables_[0].file->name());
  if (int code = tables.open_view(std::move(plan), &driver)) return code;
  view.driver_ = std::move(driver);
  view.open_ = true;
  ClearError();
  return 0;
}

// Drops the driver but keeps the joins and projections, so the view can be extended and opened
// again. Closing a closed view also succeeds.
int CLOSE(View& view) {
  view.driver_.reset();
  view.open_ = false;
  ClearError();
  return 0;
}

int STATUS(const View& view) {
  return view.open_ ? 1 : 0;
}

int SET(View& view) {
  if (!view.open_) return Fail(kFileNotOpen);
  return view.driver_->Set();
}

int NEXT(View& view) {
  if (!view.open_) return Fail(kFileNotOpen);
  return view.driver_->Next();
}

// ---- Binding stack -------------------------------------------------------------------------

namespace {

// `current` holds the records bound at this level; `saved` holds the outer levels, innermost last.
struct Bindings {
  std::vector<Group> current;
  std::vector<std::vector<Group>> saved;
};

// Each thread has its own stack, so no locking is needed and bindings made on one thread are not
// seen on another.
Bindings& ThreadBindings() {
  thread_local Bindings bindings;
  return bindings;
}

}  // namespace

// Starts an empty level: the outer bindings are set aside, not inherited, until the matching
// POPBIND.
void PUSHBIND() {
  Bindings& b = ThreadBindings();
  b.saved.push_back(std::move(b.current));
  b.current.clear();
}

void BIND(const File& table) {
  BIND(table.record());
}

void BIND(const Group& record) {
  ThreadBindings().current.push_back(record);
}

// Discards this level's bindings and restores the previous ones. Without a matching PUSHBIND it
// just empties the current level.
void POPBIND() {
  Bindings& b = ThreadBindings();
  if (b.saved.empty()) {
    b.current.clear();
    return;
  }
  b.current = std::move(b.saved.back());
  b.saved.pop_back();
}

// The reference is to the calling thread's live list, so a later PUSHBIND, BIND or POPBIND changes
// it and can invalidate iterators into it.
const std::vector<Group>& BoundRecords() {
  return ThreadBindings().current;
}

int BindDepth() {
  return static_cast<int>(ThreadBindings().saved.size());
}

}  // namespace rt
