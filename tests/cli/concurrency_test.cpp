// concurrency_test.cpp - imports that run at the same time as other imports, or as another
// writer of the same table: both succeed, or one fails saying the database is locked and
// keeps nothing; never a false success, never a wrong message. On the server, the imports
// are held at a point the test can see (a lock they wait for in pg_locks) and let go from
// there, so that they truly run at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "doctables/database.h"
#include "tests/cli/cli_test_support.h"
#include "tests/fixtures/pg_test_server.h"
#include "tests/fixtures/table_drivers.h"
#include "tests/fixtures/temp_dir.h"

namespace {

using cli_test::RunProgram;

// A stratus-xml run in the background.
class Child {
 public:
  Child(const fixtures::TempDir& dir, const std::string& name, std::vector<std::string> args)
      : out_(dir.Path(name + ".out")), err_(dir.Path(name + ".err")) {
    args.insert(args.begin(), cli_test::kProgram);
    pid_ = fork();
    if (pid_ != 0) return;
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // A run not waited for (a test that failed half-way) may wait for a lock the test holds.
  ~Child() {
    if (pid_ <= 0 || finished_) return;
    kill(pid_, SIGKILL);
    (void)Finish();
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  cli_test::Result Finish() {
    int status = 0;
    waitpid(pid_, &status, 0);
    finished_ = true;
    cli_test::Result result;
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = fixtures::ReadFile(out_);
    result.err = fixtures::ReadFile(err_);
    return result;
  }

 private:
  std::string out_, err_;
  pid_t pid_ = -1;
  bool finished_ = false;
};

std::string Items(const std::string& name, const std::vector<int>& ids) {
  std::string text = "<shop>";
  for (int id : ids) {
    text += "<item><id>" + std::to_string(id) + "</id><name>" + name + "</name></item>";
  }
  return text + "</shop>";
}

// A session of the test's own on the server database.
class Session {
 public:
  explicit Session(const std::string& uri) : conn_(PQconnectdb(uri.c_str())) {}
  ~Session() { PQfinish(conn_); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool ok() const { return PQstatus(conn_) == CONNECTION_OK; }
  // Runs `sql`; the server's message when it fails, else "".
  std::string Run(const std::string& sql) {
    PGresult* result = PQexec(conn_, sql.c_str());
    const ExecStatusType status = PQresultStatus(result);
    std::string error;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
      error = PQresultErrorMessage(result);
    PQclear(result);
    return error;
  }
  // The first value of a query's first row ("" when none).
  std::string Value(const std::string& sql) {
    PGresult* result = PQexec(conn_, sql.c_str());
    std::string value = PQntuples(result) > 0 ? PQgetvalue(result, 0, 0) : "";
    PQclear(result);
    return value;
  }
  // Waits until `count` other sessions of the database wait for a lock, as pg_stat_activity
  // shows them; false when they do not within a long while (the runs do not wait at all).
  bool WaitForWaiters(int count) {
    return WaitFor(
        "select count(*) from pg_stat_activity where datname = current_database() "
        "and wait_event_type = 'Lock' and pid <> pg_backend_pid()",
        count);
  }
  // Waits until the count `sql` reads is at least `count`.
  bool WaitFor(const std::string& sql, int count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (std::stoi("0" + Value(sql)) >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // polling, not timing
    }
    return false;
  }
  // Waits until another session waits for transaction `xid` to end (a row it changed).
  bool WaitForWaiterOn(const std::string& xid) {
    return WaitFor(
        "select count(*) from pg_locks where locktype = 'transactionid' and not "
        "granted and transactionid::text = '" +
            xid + "'",
        1);
  }
  std::string WriterTurn(bool take) {
    return Run(std::string("select pg_advisory_") + (take ? "lock" : "unlock") + "(" +
               std::to_string(doctables::kWriterLockClass) + ", " +
               std::to_string(doctables::kWriterLockObject) + ")");
  }

 private:
  PGconn* conn_;
};

struct Path {
  const char* name;
  bool fixed;  // a table of a fixed layout (the earlier format, given with --layout)
};

class CliConcurrentOnServer : public ::testing::TestWithParam<Path> {
 protected:
  void SetUp() override {
    databases_.SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    db_ = databases_.Database("shop");
    fixtures::WriteFile(dir_.Path("fixed.layout"),
                        "file shop\nrecord item\nfield id LONG\nfield name STRING(20)\nkey id\n");
  }
  // The arguments of an import of `doc` into the test's table (its kind and key), and `more`.
  std::vector<std::string> Import(const std::string& doc, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"-q", "import", doc, db_};
    if (GetParam().fixed) {
      args.insert(args.end(), {"--layout", "fixed.layout"});
    } else {
      args.insert(args.end(), {"--key", "id"});
    }
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  // A column of the table: the fields of a fixed layout are named in capitals.
  std::string Column(const std::string& name) {
    if (!GetParam().fixed) return name;
    std::string upper;
    for (char c : name) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return "\"" + upper + "\"";
  }
  std::string Rows() {
    return cli_test::PgQuery(
        db_, "select " + Column("id") + ", trim(" + Column("name") + ") from item order by 1");
  }

  fixtures::TempDir dir_{"stratus_cli_concurrency"};
  fixtures::TableDatabases databases_{fixtures::TableDriver::kPostgres, dir_};
  std::string db_;
};

INSTANTIATE_TEST_SUITE_P(Paths, CliConcurrentOnServer,
                         ::testing::Values(Path{"DocumentTables", false},
                                           Path{"FixedLayout", true}),
                         [](const auto& test) { return std::string(test.param.name); });

// Two imports that make the same new table, let go together: one makes it, the other adds
// to it; both succeed and the layout is stored once.
TEST_P(CliConcurrentOnServer, TwoImportsMakingOneNewTable) {
  fixtures::WriteFile(dir_.Path("a.xml"), Items("a", {1, 2}));
  fixtures::WriteFile(dir_.Path("b.xml"), Items("b", {3, 4}));
  Session holder(db_);
  ASSERT_TRUE(holder.ok());
  ASSERT_EQ(holder.WriterTurn(true), "");
  Child a(dir_, "a", Import("a.xml"));
  Child b(dir_, "b", Import("b.xml"));
  const bool waiting = holder.WaitForWaiters(2);
  ASSERT_EQ(holder.WriterTurn(false), "");
  const auto ra = a.Finish(), rb = b.Finish();
  ASSERT_TRUE(waiting) << "the imports did not wait for each other";
  EXPECT_EQ(ra.exit_code, 0) << ra.err;
  EXPECT_EQ(rb.exit_code, 0) << rb.err;
  EXPECT_EQ(Rows(), "1|a\n2|a\n3|b\n4|b\n");
  const char* catalog = GetParam().fixed ? "stratus_xml_layouts" : "stratus_xml_tables";
  EXPECT_EQ(cli_test::PgQuery(db_, std::string("select count(*) from ") + catalog), "1\n");
}

// Two --update imports of the same keys at once: each key once, nothing fails.
TEST_P(CliConcurrentOnServer, TwoUpdatesOfTheSameKeys) {
  fixtures::WriteFile(dir_.Path("old.xml"), Items("old", {1, 2}));
  ASSERT_EQ(RunProgram(dir_, Import("old.xml")).exit_code, 0);
  fixtures::WriteFile(dir_.Path("a.xml"), Items("a", {2, 3}));
  fixtures::WriteFile(dir_.Path("b.xml"), Items("b", {3, 4}));
  for (const char* batch : {"0", "1"}) {
    SCOPED_TRACE(std::string("--batch ") + batch);
    Session holder(db_);
    ASSERT_TRUE(holder.ok());
    ASSERT_EQ(holder.WriterTurn(true), "");
    std::vector<std::string> more = {"--update"};
    if (std::string(batch) != "0") more.insert(more.end(), {"--batch", batch});
    Child a(dir_, "a", Import("a.xml", more));
    Child b(dir_, "b", Import("b.xml", more));
    const bool waiting = holder.WaitForWaiters(2);
    ASSERT_EQ(holder.WriterTurn(false), "");
    const auto ra = a.Finish(), rb = b.Finish();
    ASSERT_TRUE(waiting) << "the imports did not wait for each other";
    EXPECT_EQ(ra.exit_code, 0) << ra.err;
    EXPECT_EQ(rb.exit_code, 0) << rb.err;
    const std::string rows = Rows();
    EXPECT_TRUE(rows == "1|old\n2|a\n3|a\n4|b\n" || rows == "1|old\n2|a\n3|b\n4|b\n") << rows;
  }
}

// A writer other than stratus-xml adds a row with a key of the document and has not
// committed it when the --update import reads that key (finding nothing) and adds its
// record: the adding waits for that writer, and once it has committed the import updates
// the row instead of failing. The import is held before that key by a second writer that
// locks the row of the key before it.
TEST_P(CliConcurrentOnServer, UpdateMeetsAnotherWritersUncommittedKey) {
  fixtures::WriteFile(dir_.Path("old.xml"), Items("old", {1, 2}));
  ASSERT_EQ(RunProgram(dir_, Import("old.xml")).exit_code, 0);
  fixtures::WriteFile(dir_.Path("new.xml"), Items("new", {2, 3, 4}));
  // (A transaction sees pg_stat_activity and pg_locks as they first were: the watcher has
  // none.)
  Session before(db_), adder(db_), watcher(db_);
  ASSERT_TRUE(before.ok() && adder.ok() && watcher.ok());
  ASSERT_EQ(before.Run("begin; select 1 from item where " + Column("id") + " = 2 for update"), "");
  // (An import into a table of a fixed layout holds the table against other writers while
  // its transaction lasts, so that only between batches can another writer add a row.)
  std::vector<std::string> update = {"--update"};
  if (GetParam().fixed) update.insert(update.end(), {"--batch", "10"});
  Child run(dir_, "run", Import("new.xml", update));
  ASSERT_TRUE(watcher.WaitForWaiterOn(before.Value("select pg_current_xact_id()")))
      << "the import did not reach the row of key 2";
  std::string insert = "begin; insert into item (" + Column("id") + ", " + Column("name");
  // (A row number far above the import's own, so that only the key meets.)
  insert += GetParam().fixed ? ") values (3, 'held')" : ", \"id__\") values (3, 'held', 1000)";
  ASSERT_EQ(adder.Run(insert), "");
  ASSERT_EQ(before.Run("commit"), "");
  const bool waiting = watcher.WaitForWaiterOn(adder.Value("select pg_current_xact_id()"));
  ASSERT_EQ(adder.Run("commit"), "");
  const auto result = run.Finish();
  ASSERT_TRUE(waiting) << "the import did not wait for the uncommitted key: " << result.err;
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(Rows(), "1|old\n2|new\n3|new\n4|new\n");
}

// On SQLite two imports started together either both succeed, or one says that the database
// is locked and keeps nothing; what the table holds is what the successful ones say.
TEST(CliConcurrentSqlite, TwoImportsAtOnceBothSucceedOrOneSaysLocked) {
  fixtures::TempDir dir("stratus_cli_concurrency_sqlite");
  fixtures::WriteFile(dir.Path("a.xml"), Items("a", {1, 2}));
  fixtures::WriteFile(dir.Path("b.xml"), Items("b", {3, 4}));
  fixtures::WriteFile(dir.Path("fixed.layout"),
                      "file shop\nrecord item\nfield id LONG\nfield name STRING(20)\nkey id\n");
  fixtures::WriteFile(dir.Path("other.xml"), "<other><o>1</o></other>");
  for (const bool fixed : {false, true}) {
    SCOPED_TRACE(fixed ? "fixed layout" : "document tables");
    const std::string db = dir.Path(fixed ? "fixed.db" : "tables.db");
    // The database exists; the table is new to both.
    ASSERT_EQ(RunProgram(dir, {"-q", "import", "other.xml", db}).exit_code, 0);
    std::vector<std::string> kind = {"--key", "id"};
    if (fixed) kind = {"--layout", "fixed.layout"};
    auto args = [&](const char* doc) {
      std::vector<std::string> all = {"-q", "import", doc, db};
      all.insert(all.end(), kind.begin(), kind.end());
      return all;
    };
    Child a(dir, "a", args("a.xml"));
    Child b(dir, "b", args("b.xml"));
    const auto ra = a.Finish(), rb = b.Finish();
    std::string expected;
    for (const auto* run : {&ra, &rb}) {
      if (run->exit_code != 0) {
        EXPECT_NE(run->err.find("ocked"), std::string::npos) << run->err;
        continue;
      }
      expected += run == &ra ? "1|a\n2|a\n" : "3|b\n4|b\n";
    }
    EXPECT_EQ(cli_test::Query(dir, db, "select id, trim(name) from item order by id"), expected)
        << ra.err << rb.err;
  }
}

}  // namespace
