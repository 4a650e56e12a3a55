// pg_table.cpp - the PostgreSQL driver (placeholder).
#include "platform/error.h"
#include "runtime/internal/table_driver.h"

namespace rt {
int CreatePgTable(File&) { SetError(kNotSupported); return kNotSupported; }
int OpenPgTable(File&, int, std::unique_ptr<File::Driver>*) { SetError(kNotSupported); return kNotSupported; }
int OpenPgView(ViewPlan, std::unique_ptr<View::Driver>*) { SetError(kNotSupported); return kNotSupported; }
}  // namespace rt
