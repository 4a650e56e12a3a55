// database_name.cpp - database names as the table layer tells them apart and shows them.
#include "runtime/database_name.h"

#include "runtime/pg/pg_database.h"

namespace rt {

bool IsServerDatabaseName(std::string_view name) {
  return IsPgUri(name);
}

std::string ShownDatabaseName(std::string_view name) {
  return IsPgUri(name) ? RedactPgUri(name) : std::string(name);
}

}  // namespace rt
