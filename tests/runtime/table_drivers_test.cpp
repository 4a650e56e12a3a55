// The table of drivers: a table's NAME picks its driver by its scheme, and a server name in a
// build without the PostgreSQL driver fails with a message that says so, naming the database
// without its password. The drivers' one vocabulary of errors: the same mistake gives the
// same number and the same form of message on every driver.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <string_view>

#include "platform/error.h"
#include "runtime/database_name.h"
#include "runtime/internal/table_driver.h"
#include "runtime/layout.h"
#include "runtime/record_services.h"
#include "runtime/sqlite/sqlite_table.h"
#include "runtime/table.h"
#include "tests/fixtures/table_drivers.h"

namespace rt {
namespace {

TEST(DatabaseNames, SchemeTellsServersFromFiles) {
  for (const char* name : {"postgresql://u@h/db", "postgres://h/db", "postgresql://"})
    EXPECT_TRUE(IsServerDatabaseName(name)) << name;
  for (const char* name : {"people.db", "/tmp/a://b", "Postgresql://h/db", "mysql://h/db",
                           "file:people.db", "://h/db", "1pg://h/db", ""})
    EXPECT_FALSE(IsServerDatabaseName(name)) << name;
  EXPECT_EQ(ShownDatabaseName("postgres://u:secret@h/db?password=x&a=1"),
            "postgres://u:****@h/db?password=****&a=1");
  EXPECT_EQ(ShownDatabaseName("u:secret@people.db"), "u:secret@people.db");
}

TEST(TableDrivers, ServerNameWithoutTheDriverFailsClearly) {
  if (STRATUS_HAS_POSTGRESQL) GTEST_SKIP() << "this build has the PostgreSQL driver";
  const std::string name = "postgresql://user:secret@127.0.0.1:1/db";
  File file(LayoutBuilder().Prefix("P").Long("Id").Build(), "people", name);
  auto expect_refused = [](int code) {
    EXPECT_EQ(code, kDriverError);
    const std::string text(ERROR());
    EXPECT_NE(text.find("no PostgreSQL driver"), std::string::npos) << text;
    EXPECT_NE(text.find("postgresql://user:****@127.0.0.1:1/db"), std::string::npos) << text;
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  };
  expect_refused(CREATE(file));
  expect_refused(OPEN(file, 0x42));
}

TEST(DriverErrors, EachFaultHasItsNumberAndNamesTheDatabaseWithoutPassword) {
  const struct {
    DriverFault fault;
    int code;
    const char* what;
  } cases[] = {
      {DriverFault::kDuplicate, kDuplicateKey, "Creates Duplicate Key"},
      {DriverFault::kLocked, kFileLocked, "File Is Already Locked"},
      {DriverFault::kNoPermission, kAccessDenied, "Access Denied"},
      {DriverFault::kOutOfMemory, kNoMemory, "Insufficient Memory"},
      {DriverFault::kDamaged, kDriverError, "Damaged database"},
      {DriverFault::kConnectionLost, kDriverError, "Connection failed"},
      {DriverFault::kTimeout, kFileLocked, "Timed out"},
      {DriverFault::kOther, kDriverError, "Database error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DriverError(c.fault, "native text", "/data/people.db"), c.code);
    EXPECT_EQ(ERRORCODE(), c.code);
    EXPECT_EQ(ERROR(), std::string(c.what) + " (native text): /data/people.db");
    EXPECT_EQ(DriverError(c.fault, "", "postgresql://u:secret@h/db?password=also"), c.code);
    EXPECT_EQ(ERROR(), std::string(c.what) + ": postgresql://u:****@h/db?password=****");
  }
}

TEST(DriverErrors, SqliteResultCodesSortIntoTheVocabulary) {
  const struct {
    int code;
    DriverFault fault;
  } cases[] = {
      {SQLITE_CONSTRAINT_UNIQUE, DriverFault::kDuplicate},
      {SQLITE_CONSTRAINT_PRIMARYKEY, DriverFault::kDuplicate},
      {SQLITE_CONSTRAINT_NOTNULL, DriverFault::kOther},
      {SQLITE_BUSY, DriverFault::kLocked},
      {SQLITE_LOCKED_SHAREDCACHE, DriverFault::kLocked},
      {SQLITE_READONLY, DriverFault::kNoPermission},
      {SQLITE_PERM, DriverFault::kNoPermission},
      {SQLITE_NOMEM, DriverFault::kOutOfMemory},
      {SQLITE_CORRUPT, DriverFault::kDamaged},
      {SQLITE_NOTADB, DriverFault::kDamaged},
      {SQLITE_INTERRUPT, DriverFault::kTimeout},
      {SQLITE_IOERR_WRITE, DriverFault::kOther},
  };
  for (const auto& c : cases) EXPECT_EQ(SqliteFault(c.code), c.fault) << c.code;
}

// The same mistake on either driver: the same number, and a message of the same form that
// names the database as it may be shown.
class DriverErrorTest : public fixtures::TableDriverTest {};

TEST_P(DriverErrorTest, DuplicateKeyReadsTheSameOnEveryDriver) {
  const std::string db = Database("dup.db");
  File file(LayoutBuilder().Prefix("D").Long("Id").Build(), "dups", db);
  ASSERT_EQ(file.AddKey("BY_ID", {1}, kKeyPrimary), 0);
  ASSERT_EQ(CREATE(file), 0) << ERROR();
  ASSERT_EQ(OPEN(file, 0x42), 0) << ERROR();
  WHAT(file, 1).Assign(std::int64_t{7});
  ASSERT_EQ(ADD(file), 0) << ERROR();
  EXPECT_EQ(ADD(file), kDuplicateKey);
  const std::string text(ERROR());
  EXPECT_EQ(text.rfind("Creates Duplicate Key (", 0), 0u) << text;
  const std::string shown = "): " + ShownDatabaseName(db);
  EXPECT_TRUE(text.ends_with(shown)) << text;
  CLOSE(file);
}

INSTANTIATE_TEST_SUITE_P(Drivers, DriverErrorTest, fixtures::kAllTableDrivers,
                         fixtures::TableDriverName);

}  // namespace
}  // namespace rt
