// table_drivers.cpp - the one table of table drivers, by the scheme of a database's name.
#include <iterator>

#include "runtime/internal/database_uri.h"
#include "runtime/internal/table_driver.h"

namespace rt {
namespace {

constexpr TableDriver kDrivers[] = {
    {"", "SQLite", CreateSqliteTable, OpenSqliteTable, OpenSqliteView},
    {"postgresql", "PostgreSQL", CreatePgTable, OpenPgTable, OpenPgView},
    {"postgres", "PostgreSQL", CreatePgTable, OpenPgTable, OpenPgView},
};

}  // namespace

const TableDriver& FindTableDriver(std::string_view name) {
  const std::string_view scheme = DatabaseScheme(name);
  for (const TableDriver& driver : kDrivers) {
    if (driver.scheme == scheme) return driver;
  }
  return kDrivers[0];
}

}  // namespace rt
