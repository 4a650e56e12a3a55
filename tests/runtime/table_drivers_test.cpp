// The table of drivers: a table's NAME picks its driver by its scheme, and a server name in a
// build without the PostgreSQL driver fails with a message that says so, naming the database
// without its password.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/error.h"
#include "runtime/database_name.h"
#include "runtime/layout.h"
#include "runtime/table.h"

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

}  // namespace
}  // namespace rt
