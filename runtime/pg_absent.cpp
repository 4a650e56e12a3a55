// pg_absent.cpp - the PostgreSQL entries of the table of drivers in a build without
// PostgreSQL (STRATUS_POSTGRESQL=OFF): every table or view on a server fails, saying why.
#include <string>

#include "runtime/database_name.h"
#include "runtime/internal/table_driver.h"

namespace rt {
namespace {

int NotBuiltIn(const std::string& name) {
  return Fail(kDriverError, "This build of Stratus has no PostgreSQL driver "
                            "(built with STRATUS_POSTGRESQL=OFF): " + ShownDatabaseName(name));
}

}  // namespace

int CreatePgTable(File& file) {
  return NotBuiltIn(file.name());
}

int OpenPgTable(File& file, int, std::unique_ptr<File::Driver>*) {
  return NotBuiltIn(file.name());
}

int OpenPgView(ViewPlan plan, std::unique_ptr<View::Driver>*) {
  return NotBuiltIn(plan.tables.empty() ? std::string() : plan.tables[0]->name());
}

}  // namespace rt
