// Sharing of a table between processes: a child process holds the table open in one mode
// while this process opens it in another.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/error.h"
#include "runtime/record_services.h"
#include "runtime/table.h"
#include "tests/fixtures/table_drivers.h"

namespace rt {
namespace {

// On every driver: SQLite announces opens by locks on a file beside the database, the
// server by advisory locks of the child's session.
class TableShareTest : public fixtures::TableDriverTest {
 protected:
  void SetUp() override {
    TableDriverTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    db_ = Database("shop.db");
    for (const char* table : {"people", "others"}) {
      File file(Row(), table, db_);
      EXPECT_EQ(CREATE(file), 0) << ERROR();
    }
  }
  ~TableShareTest() override {
    if (child_ > 0) Kill();
  }

  static std::shared_ptr<const Layout> Row() {
    return LayoutBuilder().Prefix("PEO").Long("Id").String("Name", 12).Build();
  }

  // Forks a child that opens `table` with `mode` and, when that worked and it may write,
  // adds one record; then it holds the table until Release() or Kill(). Returns the
  // child's OPEN code.
  int Hold(int mode, const char* table = "people") {
    int ready[2], go[2];
    EXPECT_EQ(pipe(ready), 0);
    EXPECT_EQ(pipe(go), 0);
    child_ = fork();
    if (child_ == 0) {
      close(ready[0]);
      close(go[1]);
      File file(Row(), table, OnServer() ? db_ + "?application_name=" + kChildSession : db_);
      char code = static_cast<char>(OPEN(file, mode));
      if (code == 0 && (mode & 0xF) != 0) {
        WHAT(file.record(), 1).Assign(std::int64_t{1});
        if (ADD(file) != 0) code = 99;
      }
      if (write(ready[1], &code, 1) != 1) _exit(2);
      char byte;
      while (read(go[0], &byte, 1) < 0) {
      }
      _exit(0);  // the table is left open: the process ending must release it
    }
    close(ready[1]);
    close(go[0]);
    go_ = go[1];
    char code = 100;
    EXPECT_EQ(read(ready[0], &code, 1), 1);
    close(ready[0]);
    return code;
  }

  // Lets the child end and waits for it.
  void Release() {
    close(go_);
    Wait();
  }

  void Kill() {
    kill(child_, SIGKILL);
    close(go_);
    Wait();
  }

  void Wait() {
    int status = 0;
    EXPECT_EQ(waitpid(child_, &status, 0), child_);
    child_ = -1;
    if (OnServer()) WaitForChildSessionToEnd();
  }

  // The server ends a session (and drops its locks) when it sees the connection close, a
  // moment after the process died: waits for that.
  void WaitForChildSessionToEnd() {
    const std::string check = std::string(
                                  "DO $$BEGIN IF EXISTS (SELECT 1 FROM pg_stat_activity WHERE "
                                  "application_name = '") +
                              kChildSession +
                              "') THEN RAISE EXCEPTION 'still there'; END IF; END$$";
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!databases().server()->AdminExec(check).empty()) {
      ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the child's session stays";
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  static constexpr const char* kChildSession = "stratus_share_child";

  std::string db_;
  pid_t child_ = -1;
  int go_ = -1;
};

// What this process may do while another holds the table open.
TEST_P(TableShareTest, OpenModesShareAcrossProcesses) {
  struct Case {
    int held;
    int mode;
    int expected;
  };
  const Case cases[] = {
      {kOpenDenyWrite, kOpenShared, kAccessDenied},
      {kOpenDenyWrite, kOpenDenyWrite, kAccessDenied},
      {kOpenDenyWrite, kOpenReadOnly, 0},            // others may read
      {kOpenShared, kOpenDenyWrite, kAccessDenied},  // someone writes already
      {kOpenShared, kOpenShared, 0},
      {kOpenShared, kOpenReadOnly, 0},
      {kOpenReadOnly, kOpenDenyWrite, 0},
      {0x12, kOpenReadOnly, kAccessDenied},  // deny all
      {0x32, kOpenReadOnly, kAccessDenied},  // deny read
      {0x32, 0x01, 0},                       // ... but not writing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.held) + " held, then " + std::to_string(c.mode));
    ASSERT_EQ(Hold(c.held), 0);
    File file(Row(), "people", db_);
    EXPECT_EQ(OPEN(file, c.mode), c.expected);
    EXPECT_EQ(STATUS(file) != 0, c.expected == 0);
    const std::string cross(ERROR());
    if (c.expected == 0 && (c.held & 0xF) != 0 && (c.mode & 0xF) != 1) {
      EXPECT_EQ(RECORDS(file), 1);  // the child's record, through the database's own locking
    }
    CLOSE(file);
    Release();
    if (c.expected != 0) {
      // The same code and text as a conflicting open inside one process.
      File first(Row(), "people", db_);
      File second(Row(), "people", db_);
      ASSERT_EQ(OPEN(first, c.held), 0);
      EXPECT_EQ(OPEN(second, c.mode), c.expected);
      EXPECT_EQ(cross, ERROR());
    }
    File empty(Row(), "people", db_);
    ASSERT_EQ(OPEN(empty, kOpenShared), 0);
    ASSERT_EQ(EMPTY(empty), 0);
  }
}

// A process that ends, or is killed, leaves nothing locked.
TEST_P(TableShareTest, LocksDieWithTheProcess) {
  for (bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed" : "ended");
    ASSERT_EQ(Hold(kOpenDenyWrite), 0);
    File file(Row(), "people", db_);
    ASSERT_EQ(OPEN(file, kOpenShared), kAccessDenied);
    if (killed) {
      Kill();
    } else {
      Release();
    }
    ASSERT_EQ(OPEN(file, kOpenDenyWrite), 0) << ERROR();
    EXPECT_EQ(RECORDS(file), 1);  // the child's record, committed before it died
    // Now this process denies writing to the child.
    EXPECT_EQ(Hold(kOpenShared), kAccessDenied);
    Release();
    EXPECT_EQ(Hold(kOpenReadOnly), 0);
    Release();
    ASSERT_EQ(CLOSE(file), 0);
    EXPECT_EQ(Hold(kOpenShared), 0);  // CLOSE released it
    Release();
    ASSERT_EQ(OPEN(file, kOpenShared), 0);
    ASSERT_EQ(EMPTY(file), 0);
  }
}

// Each table of a database file is shared on its own.
TEST_P(TableShareTest, OtherTablesOfTheFileAreFree) {
  ASSERT_EQ(Hold(kOpenDenyWrite, "people"), 0);
  File others(Row(), "others", db_);
  EXPECT_EQ(OPEN(others, kOpenDenyWrite), 0) << ERROR();
  WHAT(others.record(), 1).Assign(std::int64_t{7});
  EXPECT_EQ(ADD(others), 0) << ERROR();
  File people(Row(), "people", db_);
  EXPECT_EQ(OPEN(people, kOpenShared), kAccessDenied);
  Release();
}

// The file of SQLite's announcements goes with the last open of any process that holds a
// lock on it, and stays while one does; one left by a killed process is used and removed.
TEST_P(TableShareTest, TheLockFileGoesWithTheLastOpen) {
  if (OnServer()) GTEST_SKIP() << "the server keeps its locks in its own memory";
  const std::string lock_file = db_ + "-lock";
  {
    File people(Row(), "people", db_), others(Row(), "others", db_);
    ASSERT_EQ(OPEN(people, kOpenShared), 0);
    ASSERT_EQ(OPEN(others, kOpenReadOnly), 0);
    ASSERT_TRUE(std::filesystem::exists(lock_file));
    ASSERT_EQ(CLOSE(people), 0);
    EXPECT_TRUE(std::filesystem::exists(lock_file)) << "removed under an open table";
    ASSERT_EQ(CLOSE(others), 0);
    EXPECT_FALSE(std::filesystem::exists(lock_file));
  }
  ASSERT_EQ(Hold(kOpenDenyWrite), 0);
  {
    File others(Row(), "others", db_);
    ASSERT_EQ(OPEN(others, kOpenShared), 0);
    ASSERT_EQ(CLOSE(others), 0);
    EXPECT_TRUE(std::filesystem::exists(lock_file)) << "removed under another process's open";
    // The child still denies writing: its lock was not lost with the file.
    File people(Row(), "people", db_);
    EXPECT_EQ(OPEN(people, kOpenShared), kAccessDenied);
  }
  Kill();  // its locks go, its file stays
  ASSERT_TRUE(std::filesystem::exists(lock_file));
  {
    File people(Row(), "people", db_);
    ASSERT_EQ(OPEN(people, kOpenDenyWrite), 0) << ERROR();
    EXPECT_EQ(Hold(kOpenShared), kAccessDenied);  // announced in the file that was left
    Release();
  }
  EXPECT_FALSE(std::filesystem::exists(lock_file));
}

INSTANTIATE_TEST_SUITE_P(Drivers, TableShareTest, fixtures::kAllTableDrivers,
                         fixtures::TableDriverName);

}  // namespace
}  // namespace rt
