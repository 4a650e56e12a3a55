// OPEN modes announced between sessions of one PostgreSQL database.
#include "runtime/pg/pg_share_lock.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/fixtures/pg_test_server.h"

namespace rt {
namespace {

class PgShareLockTest : public fixtures::PgServerTest {
 protected:
  std::shared_ptr<PgDatabase> Connect() {
    std::unique_ptr<PgDatabase> db;
    PgStatus status = PgDatabase::Connect(server().Uri(), &db);
    EXPECT_TRUE(status.ok()) << status.text;
    return std::shared_ptr<PgDatabase>(std::move(db));
  }

  // Takes `mode` on `table` through `db`: true when it was granted.
  static bool Take(const std::shared_ptr<PgDatabase>& db, const char* table, int mode,
                   PgShareLock* lock) {
    bool conflict = false;
    PgStatus status = PgShareLock::Take(db, table, mode, lock, &conflict);
    EXPECT_TRUE(status.ok()) << status.text;
    EXPECT_EQ(lock->held(), !conflict);
    return !conflict;
  }
};

TEST_F(PgShareLockTest, ModesMeetAsOpensOfOneTableMay) {
  struct Case {
    int held;
    int wanted;
    bool granted;
  };
  const Case cases[] = {
      {0x42, 0x42, true},                       // shared writers
      {0x42, 0x00, true},                       // a reader beside a shared writer
      {0x00, 0x42, true},  {0x22, 0x00, true},  // denying writes lets readers in
      {0x00, 0x22, true},  {0x20, 0x20, true},  // two readers that deny writing
      {0x32, 0x01, true},   // denying reads, meeting a writer that does not read
      {0x22, 0x42, false},  // a writer where writing is denied
      {0x42, 0x22, false},  // denying writes to a writer present
      {0x22, 0x22, false}, {0x12, 0x00, false},  // denying everything
      {0x00, 0x12, false}, {0x32, 0x40, false},  // a reader where reading is denied
      {0x40, 0x32, false},
  };
  auto first = Connect();
  auto second = Connect();
  ASSERT_TRUE(first && second);
  for (const Case& c : cases) {
    SCOPED_TRACE("held " + std::to_string(c.held) + ", wanted " + std::to_string(c.wanted));
    PgShareLock held, wanted;
    ASSERT_TRUE(Take(first, "people", c.held, &held));
    {
      // The same connection, and another table, are never in the way.
      PgShareLock same_connection, other_table;
      EXPECT_TRUE(Take(first, "people", c.wanted, &same_connection));
      EXPECT_TRUE(Take(second, "orders", c.wanted, &other_table));
    }
    EXPECT_EQ(Take(second, "people", c.wanted, &wanted), c.granted);
  }
}

TEST_F(PgShareLockTest, TheLocksGoWithReleaseAndWithTheConnection) {
  auto first = Connect();
  auto second = Connect();
  ASSERT_TRUE(first && second);
  PgShareLock exclusive, wanted;
  ASSERT_TRUE(Take(first, "people", 0x12, &exclusive));
  EXPECT_FALSE(Take(second, "PEOPLE", 0x00, &wanted)) << "names are compared case-blind";
  exclusive.Release();
  EXPECT_FALSE(exclusive.held());
  EXPECT_TRUE(Take(second, "people", 0x00, &wanted));
  wanted.Release();

  // A holder whose connection dies (a killed process) leaves nothing behind.
  ASSERT_TRUE(Take(first, "people", 0x12, &exclusive));
  {
    PgParams pid;
    pid.AddInt64(first->backend_pid());
    PgResult result;
    ASSERT_TRUE(second->Query("SELECT pg_terminate_backend($1::int, 60000)", pid, &result).ok());
    ASSERT_EQ(result.Int64(0, 0), 1);
  }
  EXPECT_TRUE(Take(second, "people", 0x12, &wanted));
  exclusive.Release();  // on the lost connection: nothing to do, no harm
  EXPECT_TRUE(wanted.held());
}

TEST_F(PgShareLockTest, ALostConnectionIsAFailureNotAGrant) {
  auto db = Connect();
  ASSERT_TRUE(db);
  auto other = Connect();
  PgParams pid;
  pid.AddInt64(db->backend_pid());
  PgResult result;
  ASSERT_TRUE(other->Query("SELECT pg_terminate_backend($1::int, 60000)", pid, &result).ok());
  PgShareLock lock;
  bool conflict = false;
  PgStatus status = PgShareLock::Take(db, "people", 0x42, &lock, &conflict);
  EXPECT_FALSE(status.ok());
  EXPECT_TRUE(status.connection_lost());
  EXPECT_FALSE(lock.held());
}

}  // namespace
}  // namespace rt
