// Views (VIEW): a read-only projection over a primary table and tables joined to it.
//
//   rt::View orders_by_customer(orders);                // table 1: the primary table
//   int c = orders_by_customer.Join(customers, 1, {2});  // customers' key 1 = orders' field 2
//   orders_by_customer.Project(1, 1);                    // view field 1: orders' field 1
//   orders_by_customer.Project(c, 2);                    // view field 2: customers' field 2
//   rt::OPEN(orders_by_customer);
//   rt::SET(orders_by_customer);
//   while (rt::NEXT(orders_by_customer) == 0) { ... orders.record(), customers.record() ... }
//
// Reading a row (NEXT) fills the record buffers, memos and blobs of every table of the
// view: a joined table that has no matching record (outer join) is cleared. An outer join
// (the default) gives every record of its parent table at least one row; an inner join
// drops the parent's rows that have no match. Rows come in the primary table's file order,
// a parent's matches in the joined table's file order.
//
// Any other operation on the tables' connection between two NEXTs pauses the scan; the
// next NEXT goes on from the last row delivered (it is known by its tables' order numbers),
// so rows deleted or added before it shift nothing: every row still there after it comes
// exactly once.
//
// View fields: the projected fields in the order of the Project calls. A table of which no
// field is projected contributes all its fields (1..FieldCount()), after the projected
// ones, in table order.
//
// All tables of a view must be tables of one database file, open in the same thread
// (OPEN of the view fails with 37 when one is closed, 47 when they are in different
// database files). The view reads through the tables' shared connection, so it sees the
// records that the thread's open transaction has written.
//
// Errors (error.h), set and returned by each service: 37 a closed view (SET, NEXT) or
// table (OPEN); 52 OPEN of an open view; 33 NEXT past the last row (or without SET); 47 a
// mistake in the declaration; 90 the database failed (ERROR() tells how). After the last row
// NEXT keeps answering 33 until SET.
//
// The view refers to its tables and never owns them: they must outlive it. A view is used
// by one thread at a time.
#ifndef STRATUS_RUNTIME_VIEW_H_
#define STRATUS_RUNTIME_VIEW_H_

#include <memory>
#include <string>
#include <vector>

#include "runtime/group.h"
#include "runtime/table.h"

namespace rt {

enum class JoinKind { kOuter, kInner };

class View {
 public:
  // A closed view whose primary table (table 1) is `primary`.
  explicit View(File& primary);
  ~View();  // closes the view
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  // ---- Declaration (while closed; 52 while open, 47 for a mistake) -----------------------
  // Joins `table` to the view table `parent` (1 = primary): a row of `parent` matches the
  // records of `table` whose key `key` fields equal `parent`'s fields `link_fields`, in
  // order (at most as many as the key has; fewer match on the key's leading fields).
  // Returns the joined table's number in the view (2, 3, …), or 0 after a mistake (error
  // 47 is then set).
  int Join(File& table, int key, std::vector<int> link_fields, JoinKind kind = JoinKind::kOuter,
           int parent = 1);
  // Adds field `field` of view table `table` (1 = primary) as the next view field.
  int Project(int table, int field);
  const std::string& declaration_error() const { return declaration_error_; }

  // ---- Properties -----------------------------------------------------------------------
  int TableCount() const { return static_cast<int>(tables_.size()); }
  // View table t (1 <= t <= TableCount()).
  File& Table(int t) const { return *tables_[static_cast<std::size_t>(t - 1)].file; }
  // Number of view fields.
  int FieldCount() const;
  // For view field n: the number of its table in the view (0 when out of range) and its
  // field number in that table's record (0 when out of range).
  int FieldTable(int n) const;
  int FieldNumber(int n) const;
  bool is_open() const { return open_; }

  struct Driver;

 private:
  friend int OPEN(View&);
  friend int CLOSE(View&);
  friend int STATUS(const View&);
  friend int SET(View&);
  friend int NEXT(View&);

  struct ViewTable {
    File* file = nullptr;
    int parent = 0;                // 0 for the primary table
    int key = 0;                   // key of `file` joined on
    std::vector<int> link_fields;  // fields of the parent
    JoinKind kind = JoinKind::kOuter;
  };
  struct ViewField {
    int table = 0;
    int field = 0;
  };
  int Mistake(std::string text);
  void ResolveFields() const;

  std::vector<ViewTable> tables_;
  std::vector<ViewField> projected_;
  mutable std::vector<ViewField> fields_;  // projected_ plus the unprojected tables' fields
  mutable bool fields_resolved_ = false;
  std::string declaration_error_;
  bool open_ = false;
  std::unique_ptr<Driver> driver_;
};

// Opens the view, positioned before its first row: all its tables must be open. 52 when it
// is open already (it stays as it is: position and all).
int OPEN(View& view);
// Closes the view (a closed one stays closed).
int CLOSE(View& view);
// 1 when open, 0 when closed.
int STATUS(const View& view);
// Positions before the first row.
int SET(View& view);
// Reads the next row into the tables' record buffers; 33 past the last row.
int NEXT(View& view);

// ---- Binding stack ----------------------------------------------------------------------
// Names that expressions may use are the records bound on the calling thread. PUSHBIND
// saves the present bindings and starts an empty set; BIND adds a record to the set;
// POPBIND restores the set saved by the matching PUSHBIND (with nothing pushed it empties
// the set). The bound records must outlive their binding.
void PUSHBIND();
void BIND(const File& table);
void BIND(const Group& record);
void POPBIND();
// The records bound now (the innermost set), in BIND order; the depth of saved sets.
const std::vector<Group>& BoundRecords();
int BindDepth();

}  // namespace rt

#endif  // STRATUS_RUNTIME_VIEW_H_
