// pg_view.cpp - the PostgreSQL driver's views: the join read a page at a time, each page the
// rows after the position of the last row delivered (keyset), so that nothing stays open on
// the server between calls.

#include <algorithm>
#include <utility>

#include "platform/error.h"
#include "runtime/pg/pg_table.h"

namespace rt {
namespace {

constexpr int kFirstPageRows = 16;
constexpr int kLastPageRows = 1024;

struct PgView final : View::Driver {
  int Set() override;
  int Next() override;
  int ReadPage();

  std::shared_ptr<PgSession> session;
  ViewPlan plan;
  PgStatement query;   // the first rows, in view order; $1 how many
  PgStatement resume;  // the rows after the position $1.. (one per table); then how many
  PgParams params;
  // The position: the order numbers of the last row NEXT delivered, one per view table
  // (kNoRecord for a table that had no record in it).
  std::vector<std::int64_t> position;
  bool has_position = false;
  bool positioned = false;
  PgResult page;
  int page_row = 0;
  int page_size = kFirstPageRows;
  std::uint64_t page_changes = 0;
  bool page_valid = false;
};

int PgView::Set() {
  if (PgStatus status = session->Flush(); !status.ok())
    return PgError(status, session->display_name());
  has_position = false;
  positioned = true;
  page_valid = false;
  page_size = kFirstPageRows;
  ClearError();
  return 0;
}

int PgView::ReadPage() {
  params.Clear();
  if (has_position) {
    for (std::int64_t number : position) params.AddInt64(number);
  }
  params.AddInt64(page_size);
  PgResult result;
  if (PgStatus status = session->db().Execute(has_position ? resume : query, params, &result);
      !status.ok())
    return PgError(status, session->display_name());
  page = std::move(result);
  page_row = 0;
  page_changes = session->changes;
  page_valid = true;
  page_size = std::min(page_size * 2, kLastPageRows);
  return 0;
}

int PgView::Next() {
  if (!positioned) return Fail(kRecordNotAvailable);
  if (PgStatus status = session->Flush(); !status.ok())
    return PgError(status, session->display_name());
  // A page read before this session wrote again is read again from the position.
  if (page_valid && page_changes != session->changes) page_valid = false;
  if (!page_valid || page_row >= page.rows()) {
    if (int code = ReadPage()) return code;
    if (page.rows() == 0) {
      page_valid = false;
      positioned = false;
      return Fail(kRecordNotAvailable);
    }
  }
  for (std::size_t i = 0; i < plan.tables.size(); ++i) {
    File& file = *plan.tables[i];
    const int first = plan.first_column[i];
    if (page.IsNull(page_row, first)) {  // an outer join without a match
      position[i] = kNoRecord;
      CLEAR(file);
      continue;
    }
    position[i] = page.Int64(page_row, first);
    file.driver()->SetCurrent(position[i]);
    LoadPgColumns(page, page_row, first + 1, file.driver()->columns, file);
  }
  ++page_row;
  has_position = true;
  ClearError();
  return 0;
}

}  // namespace

int OpenPgView(ViewPlan plan, std::unique_ptr<View::Driver>* opened) {
  auto view = std::make_unique<PgView>();
  view->session = static_cast<PgTable*>(plan.tables[0]->driver())->session;
  PgSession& session = *view->session;
  if (PgStatus status = session.Flush(); !status.ok())
    return PgError(status, session.display_name());
  const std::size_t tables = plan.tables.size();
  std::vector<PgType> types(tables, PgType::kInt64);
  types.push_back(PgType::kInt64);
  PgStatus status = session.db().Prepare(plan.query + " LIMIT $1", {PgType::kInt64}, &view->query);
  if (status.ok())
    status = session.db().Prepare(plan.resume + " LIMIT $" + std::to_string(tables + 1), types,
                                  &view->resume);
  if (!status.ok()) return PgError(status, session.display_name());
  view->position.assign(tables, kNoRecord);
  view->plan = std::move(plan);
  view->positioned = true;
  *opened = std::move(view);
  return 0;
}

}  // namespace rt
