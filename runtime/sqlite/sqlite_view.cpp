// sqlite_view.cpp - the SQLite driver's views: the join read through one statement on the
// tables' shared connection, resumed from its position after any other work there.

#include <sqlite3.h>

#include <utility>

#include "platform/error.h"
#include "runtime/sqlite/sqlite_table.h"

namespace rt {
namespace {

struct SqliteView final : View::Driver {
  ~SqliteView() override {
    if (db && cursor.stmt != nullptr) db->RemoveCursor(&cursor);
  }
  int Set() override;
  int Next() override;

  std::shared_ptr<SqliteDatabase> db;  // declared first: outlives the statements
  ViewPlan plan;
  SqliteStatement query;          // every row, in view order
  SqliteStatement resume;         // the rows after the position ?1, ?2, … (one per table)
  SqliteDatabase::Cursor cursor;  // the statement NEXT reads through while it is live
  // The position: the order numbers of the last row NEXT delivered, one per view table
  // (kNoRecord for a table that had no record in it). A scan that has to start again (after
  // any other operation on the connection) goes on from there, seeking straight to it.
  std::vector<std::int64_t> position;
  bool has_position = false;
  bool positioned = false;
};

int SqliteView::Set() {
  db->ParkCursors();
  has_position = false;
  positioned = true;
  ClearError();
  return 0;
}

int SqliteView::Next() {
  if (!positioned) return Fail(kRecordNotAvailable);
  if (!cursor.live) {
    // (Re)start: from the first row, or from the row after the position.
    db->ParkCursors();
    cursor.stmt = has_position ? resume.get() : query.get();
    sqlite3_reset(cursor.stmt);
    if (has_position) {
      for (std::size_t i = 0; i < position.size(); ++i)
        sqlite3_bind_int64(cursor.stmt, static_cast<int>(i) + 1, position[i]);
    }
    cursor.live = true;
  }
  sqlite3_stmt* stmt = cursor.stmt;
  const int rc = sqlite3_step(stmt);
  if (rc != SQLITE_ROW) {
    SqliteStatus status = db->Status(rc);
    sqlite3_reset(stmt);
    cursor.live = false;
    positioned = false;
    if (rc == SQLITE_DONE) return Fail(kRecordNotAvailable);
    return SqliteError(status, db->path());
  }
  for (std::size_t i = 0; i < plan.tables.size(); ++i) {
    File& file = *plan.tables[i];
    const int first = plan.first_column[i];
    if (sqlite3_column_type(stmt, first) == SQLITE_NULL) {  // an outer join without a match
      position[i] = kNoRecord;
      CLEAR(file);
      continue;
    }
    position[i] = sqlite3_column_int64(stmt, first);
    if (file.driver()) file.driver()->SetCurrent(position[i]);
    LoadColumns(stmt, first + 1, file.driver()->columns, file);
  }
  has_position = true;
  ClearError();
  return 0;
}

}  // namespace

int OpenSqliteView(ViewPlan plan, std::unique_ptr<View::Driver>* opened) {
  auto view = std::make_unique<SqliteView>();
  view->db = static_cast<SqliteTable*>(plan.tables[0]->driver())->db;
  SqliteStatus status = view->db->Prepare(plan.query, &view->query);
  if (status.ok()) status = view->db->Prepare(plan.resume, &view->resume);
  if (!status.ok()) return SqliteError(status, view->db->path());
  view->position.assign(plan.tables.size(), kNoRecord);
  view->plan = std::move(plan);
  view->db->ParkCursors();
  view->positioned = true;
  view->cursor.stmt = view->query.get();
  view->db->AddCursor(&view->cursor);
  *opened = std::move(view);
  return 0;
}

}  // namespace rt
