// Which record a table's current record is: PUT and DELETE reach the record that was read or
// added, or answer 33 when it is gone; never another record that came after it. Also the
// record count that RECORDS keeps, under every kind of writer.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "platform/error.h"
#include "runtime/record_services.h"
#include "runtime/table.h"
#include "runtime/transaction.h"
#include "tests/fixtures/table_drivers.h"

namespace rt {
namespace {

namespace fs = std::filesystem;

constexpr const char* kChildEnv = "STRATUS_IDENTITY_CHILD_DB";

std::shared_ptr<const Layout> ItemLayout() {
  return LayoutBuilder().Prefix("ITM").Long("Id").String("Name", 10).Build();
}

std::unique_ptr<File> Items(const std::string& db) {
  auto file = std::make_unique<File>(ItemLayout(), "items", db);
  EXPECT_EQ(file->AddKey("BY_ID", {1}, kKeyPrimary), 0);
  EXPECT_EQ(file->AddMemo("NOTE", 20), 0);
  return file;
}

int AddItem(File& file, int id, const std::string& name) {
  CLEAR(file);
  WHAT(file, 1).Assign(std::int64_t{id});
  WHAT(file, 2).Assign(name);
  return ADD(file);
}

int GetItem(File& file, int id) {
  CLEAR(file);
  WHAT(file, 1).Assign(std::int64_t{id});
  return GET(file, 1);
}

std::string Text(const File& file, int n) {
  std::string text(WHAT(file, n).Text());
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// "id:name" of every record in file order, read through a File of its own.
std::string Contents(const std::string& db) {
  auto reader = Items(db);
  if (OPEN(*reader, kOpenReadOnly) != 0) return "cannot open: " + std::string(ERROR());
  std::string out;
  SET(*reader);
  while (NEXT(*reader) == 0)
    out += (out.empty() ? "" : " ") + Text(*reader, 1) + ":" + Text(*reader, 2);
  return out;
}

// Runs SQL on the database file through a connection of SQLite's own.
void RawSql(const std::string& db, const std::string& sql) {
  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
  char* message = nullptr;
  const int rc = sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &message);
  EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "");
  sqlite3_free(message);
  sqlite3_close(handle);
}

// The items table as the first releases made it: its order column an INTEGER PRIMARY KEY
// without AUTOINCREMENT, whose numbers SQLite gives again once the highest is deleted.
void MakeOlderTable(const std::string& db) {
  RawSql(db,
         "PRAGMA journal_mode=WAL;"
         "CREATE TABLE \"items\" (\"ROWNO__\" INTEGER PRIMARY KEY, \"Id\" INTEGER, \"Name\" TEXT,"
         " \"NOTE\" TEXT);"
         "CREATE UNIQUE INDEX \"items_BY_ID\" ON \"items\" (\"Id\");");
}

// The child's part of the test between processes: deletes item 3 and adds item 99.
void ChildReplacesItem3(const char* db) {
  auto items = Items(db);
  if (OPEN(*items, kOpenShared) != 0) std::_Exit(3);
  if (GetItem(*items, 3) != 0 || DELETE(*items) != 0) std::_Exit(4);
  if (AddItem(*items, 99, "child") != 0) std::_Exit(5);
  std::_Exit(0);
}

enum class Other { kSameThread, kOtherThread, kOtherProcess };

// Where the items are: a new or an older SQLite table, or a table on the test server.
enum class Store { kNewTable, kOlderTable, kServer };

class TableIdentityTest : public ::testing::TestWithParam<Store> {
 protected:
  TableIdentityTest() {
    if (const char* child = std::getenv(kChildEnv)) ChildReplacesItem3(child);
  }
  void SetUp() override {
    databases_.SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    db_ = databases_.Database("items.db");
    if (GetParam() == Store::kOlderTable) MakeOlderTable(db_);
    auto items = Items(db_);
    EXPECT_EQ(CREATE(*items), 0) << ERROR();
  }
  ~TableIdentityTest() override {
    if (InTransaction()) ROLLBACK();
  }

  // Deletes item 3 (the highest numbered record) and adds item 99, through another File of
  // this thread, another thread's connection, or another process.
  void ReplaceItem3(Other other) {
    switch (other) {
      case Other::kSameThread: {
        auto b = Items(db_);
        ASSERT_EQ(OPEN(*b, kOpenShared), 0);
        ASSERT_EQ(GetItem(*b, 3), 0);
        ASSERT_EQ(DELETE(*b), 0);
        ASSERT_EQ(AddItem(*b, 99, "b"), 0);
        break;
      }
      case Other::kOtherThread: {
        std::thread thread([&] { ReplaceItem3(Other::kSameThread); });
        thread.join();
        break;
      }
      case Other::kOtherProcess: {
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        const std::string command =
            std::string(kChildEnv) + "='" + db_ + "' '" + self + "' --gtest_filter='" +
            ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "." +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
        break;
      }
    }
  }

  fixtures::TempDir temp_{"stratus_identity"};
  fixtures::TableDatabases databases_{
      GetParam() == Store::kServer ? fixtures::TableDriver::kPostgres
                                   : fixtures::TableDriver::kSqlite,
      temp_};
  std::string db_;
};

// a reads item 3 (by GET, by NEXT, or adds it); someone else deletes it and adds item 99,
// which SQLite would give the freed number of an older table. a's PUT and DELETE then answer 33 and leave 99
// as it is.
TEST_P(TableIdentityTest, DeletedCurrentRecordIsNeverTakenForANewOne) {
  enum class How { kGet, kNext, kAdd };
  struct Case {
    How how;
    Other other;
  };
  const Case cases[] = {
      {How::kGet, Other::kSameThread},    {How::kNext, Other::kSameThread},
      {How::kAdd, Other::kSameThread},    {How::kGet, Other::kOtherThread},
      {How::kAdd, Other::kOtherThread},   {How::kGet, Other::kOtherProcess},
      {How::kNext, Other::kOtherProcess},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.how) * 10 + static_cast<int>(c.other));
    {
      auto reset = Items(db_);
      ASSERT_EQ(OPEN(*reset, kOpenShared), 0);
      ASSERT_EQ(EMPTY(*reset), 0);
    }
    auto a = Items(db_);
    ASSERT_EQ(OPEN(*a, kOpenShared), 0);
    ASSERT_EQ(AddItem(*a, 1, "one"), 0);
    ASSERT_EQ(AddItem(*a, 2, "two"), 0);
    switch (c.how) {
      case How::kGet:
        ASSERT_EQ(AddItem(*a, 3, "three"), 0);
        ASSERT_EQ(GetItem(*a, 3), 0);
        break;
      case How::kNext:
        ASSERT_EQ(AddItem(*a, 3, "three"), 0);
        ASSERT_EQ(SET(*a), 0);
        for (int i = 0; i < 3; ++i) ASSERT_EQ(NEXT(*a), 0);
        ASSERT_EQ(Text(*a, 1), "3");
        break;
      case How::kAdd:
        ASSERT_EQ(AddItem(*a, 3, "three"), 0);
        break;
    }
    ReplaceItem3(c.other);
    WHAT(*a, 2).Assign("stale");
    EXPECT_EQ(PUT(*a), kRecordNotAvailable);
    EXPECT_EQ(DELETE(*a), kRecordNotAvailable);
    EXPECT_EQ(PUT(*a), kRecordNotAvailable);  // and stays without a current record
    EXPECT_EQ(Contents(db_),
              std::string("1:one 2:two 99:") + (c.other == Other::kOtherProcess ? "child" : "b"));
    EXPECT_EQ(RECORDS(*a), 3);
  }
}

// A record added inside a transaction that is rolled back is no current record any more,
// whether the next record comes from this File, another one, or after a new transaction.
TEST_P(TableIdentityTest, RollbackForgetsTheAddedCurrentRecord) {
  auto a = Items(db_);
  auto b = Items(db_);
  ASSERT_EQ(OPEN(*a, kOpenShared), 0);
  ASSERT_EQ(OPEN(*b, kOpenShared), 0);
  ASSERT_EQ(AddItem(*a, 1, "one"), 0);

  ASSERT_EQ(LOGOUT(1, *a), 0);
  ASSERT_EQ(AddItem(*a, 2, "gone"), 0);
  ASSERT_EQ(ROLLBACK(), 0);
  ASSERT_EQ(AddItem(*b, 3, "b"), 0);
  WHAT(*a, 2).Assign("stale");
  EXPECT_EQ(PUT(*a), kRecordNotAvailable);
  EXPECT_EQ(DELETE(*a), kRecordNotAvailable);
  EXPECT_EQ(Contents(db_), "1:one 3:b");

  // A committed ADD stays current; a record read before a rolled-back transaction too.
  ASSERT_EQ(LOGOUT(1, *a), 0);
  ASSERT_EQ(AddItem(*a, 4, "four"), 0);
  ASSERT_EQ(COMMIT(), 0);
  ASSERT_EQ(GetItem(*b, 1), 0);
  ASSERT_EQ(LOGOUT(1, *a), 0);
  ASSERT_EQ(AddItem(*a, 5, "gone"), 0);
  ASSERT_EQ(ROLLBACK(), 0);
  WHAT(*b, 2).Assign("uno");
  EXPECT_EQ(PUT(*b), 0);
  ASSERT_EQ(GetItem(*a, 4), 0);
  WHAT(*a, 2).Assign("vier");
  EXPECT_EQ(PUT(*a), 0);
  ASSERT_EQ(AddItem(*b, 6, "six"), 0);
  EXPECT_EQ(Contents(db_), "1:uno 3:b 4:vier 6:six");
}

// RECORDS keeps its count up to date whoever writes: this File, another File on the same
// connection, another connection, a rollback, EMPTY.
TEST_P(TableIdentityTest, RecordsCountsEveryWriter) {
  auto a = Items(db_);
  auto b = Items(db_);
  ASSERT_EQ(OPEN(*a, kOpenShared), 0);
  ASSERT_EQ(OPEN(*b, kOpenShared), 0);
  EXPECT_EQ(RECORDS(*a), 0);
  ASSERT_EQ(AddItem(*a, 1, "a"), 0);
  EXPECT_EQ(RECORDS(*a), 1);
  ASSERT_EQ(AddItem(*b, 2, "b"), 0);
  EXPECT_EQ(RECORDS(*a), 2);
  EXPECT_EQ(AddItem(*b, 2, "dup"), kDuplicateKey);
  EXPECT_EQ(RECORDS(*a), 2);
  std::thread other([&] {
    auto c = Items(db_);
    ASSERT_EQ(OPEN(*c, kOpenShared), 0);
    ASSERT_EQ(AddItem(*c, 3, "c"), 0);
    ASSERT_EQ(AddItem(*c, 4, "c"), 0);
    ASSERT_EQ(GetItem(*c, 1), 0);
    ASSERT_EQ(DELETE(*c), 0);
  });
  other.join();
  EXPECT_EQ(RECORDS(*a), 3);
  ASSERT_EQ(LOGOUT(1, *a), 0);
  ASSERT_EQ(AddItem(*a, 5, "a"), 0);
  ASSERT_EQ(GetItem(*b, 2), 0);
  ASSERT_EQ(DELETE(*b), 0);
  EXPECT_EQ(RECORDS(*b), 3);
  ASSERT_EQ(ROLLBACK(), 0);
  EXPECT_EQ(RECORDS(*b), 3);
  ASSERT_EQ(GetItem(*b, 3), 0);
  ASSERT_EQ(DELETE(*b), 0);
  EXPECT_EQ(DELETE(*b), kRecordNotAvailable);
  EXPECT_EQ(RECORDS(*a), 2);
  ASSERT_EQ(EMPTY(*b), 0);
  EXPECT_EQ(RECORDS(*a), 0);
}

INSTANTIATE_TEST_SUITE_P(Stores, TableIdentityTest,
                         ::testing::Values(Store::kNewTable, Store::kOlderTable, Store::kServer),
                         [](const ::testing::TestParamInfo<Store>& param_info) {
                           switch (param_info.param) {
                             case Store::kNewTable:
                               return std::string("NewTable");
                             case Store::kOlderTable:
                               return std::string("OlderTable");
                             case Store::kServer:
                               break;
                           }
                           return std::string("Postgres");
                         });

}  // namespace
}  // namespace rt
