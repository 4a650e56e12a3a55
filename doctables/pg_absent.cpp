// pg_absent.cpp - the server database of a build without PostgreSQL
// (STRATUS_POSTGRESQL=OFF): opening one fails, saying why.
#include "doctables/database.h"
#include "doctables/error.h"
#include "runtime/database_name.h"

namespace doctables {

std::unique_ptr<Database> OpenPostgresql(const std::string& name) {
  throw Error(ErrorKind::kDatabase, rt::ShownDatabaseName(name) +
                                        ": this build of Stratus has no PostgreSQL driver "
                                        "(built with STRATUS_POSTGRESQL=OFF)");
}

std::unique_ptr<WriterTurn> TakePostgresqlWriterTurn(const std::string& name) {
  (void)OpenPostgresql(name);  // says why there is none
  return nullptr;
}

}  // namespace doctables
