// What only the server driver has: batched loads inside a transaction, row locks between
// sessions, a lost connection, the password of the URI, the column types other programs see.
// (Everything both drivers share runs in table_test, view_test and the others.)
#include "runtime/pg/pg_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "runtime/record_services.h"
#include "runtime/table.h"
#include "runtime/transaction.h"
#include "runtime/view.h"
#include "tests/fixtures/pg_test_server.h"

namespace rt {
namespace {

class PgTableTest : public fixtures::PgServerTest {
 protected:
  void SetUp() override {
    PgServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    database_ = server().CreateDatabase("pgtable");
    uri_ = server().Uri(database_);
  }
  ~PgTableTest() override {
    if (InTransaction()) ROLLBACK();
    if (!database_.empty())
      (void)server().AdminExec("DROP DATABASE IF EXISTS " + database_ + " WITH (FORCE)");
  }

  // Lines: NO (LONG), TEXT STRING(8); a key over NO that is not unique, so that ADDs inside
  // a transaction are batched; a memo.
  std::unique_ptr<File> Lines(const std::string& uri) {
    auto file = std::make_unique<File>(
        LayoutBuilder().Prefix("LIN").Long("No").String("Text", 8).Build(), "lines", uri);
    EXPECT_EQ(file->AddKey("BY_NO", {1}), 0);
    EXPECT_EQ(file->AddMemo("NOTE", 30), 0);
    return file;
  }
  std::unique_ptr<File> Lines() { return Lines(uri_); }

  static int AddLine(File& file, int no, const std::string& text) {
    CLEAR(file);
    WHAT(file, 1).Assign(std::int64_t{no});
    WHAT(file, 2).Assign(text);
    file.SetValue(-1, "note " + std::to_string(no));
    return ADD(file);
  }

  static std::string Text(const File& file, int n) {
    std::string text(WHAT(file, n).Text());
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }

  // Whether the superuser's `condition` (SQL) holds in the test's database.
  bool Holds(const std::string& condition) {
    return server()
        .AdminExec("DO $$BEGIN IF NOT (" + condition + ") THEN RAISE EXCEPTION 'no'; END IF; END$$",
                   database_)
        .empty();
  }

  // Polls `condition` until it holds (false after two minutes: the test fails).
  bool Await(const std::string& condition) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!Holds(condition)) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  std::string database_;
  std::string uri_;
};

// ADDs inside a transaction go to the server in one stream; whatever reads next (RECORDS,
// GET, NEXT, a view, COMMIT) sees them all, and ROLLBACK takes them all back.
TEST_F(PgTableTest, BatchedAddsAreSeenByEveryReadAndUndoneByRollback) {
  constexpr int kRows = 3000;
  auto lines = Lines();
  ASSERT_EQ(CREATE(*lines), 0) << ERROR();
  ASSERT_EQ(OPEN(*lines, kOpenShared), 0) << ERROR();
  ASSERT_EQ(AddLine(*lines, 0, "before"), 0);
  for (bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    ASSERT_EQ(LOGOUT(1, *lines), 0) << ERROR();
    EXPECT_EQ(RECORDS(*lines), 1);
    for (int no = 1; no <= kRows; ++no) ASSERT_EQ(AddLine(*lines, no, "n"), 0) << ERROR();
    EXPECT_EQ(RECORDS(*lines), kRows + 1);  // kept and counted: nothing asked of the server
    ASSERT_EQ(PUT(*lines), 0) << ERROR();   // the last ADD is current
    CLEAR(*lines);
    WHAT(*lines, 1).Assign("2999");
    ASSERT_EQ(GET(*lines, 1), 0) << ERROR();
    EXPECT_EQ(lines->Value(-1), "note 2999");
    ASSERT_EQ(SET(*lines), 0);
    int seen = 0;
    while (NEXT(*lines) == 0) {
      if (seen > 0) {
        EXPECT_EQ(Text(*lines, 1), std::to_string(seen));  // file order
      }
      ++seen;
    }
    EXPECT_EQ(seen, kRows + 1);
    ASSERT_EQ(commit ? COMMIT() : ROLLBACK(), 0) << ERROR();
    EXPECT_EQ(RECORDS(*lines), commit ? kRows + 1 : 1);
  }
  // Another session sees the committed rows.
  std::int64_t elsewhere = -1;
  std::thread other([&] {
    auto mine = Lines();
    if (OPEN(*mine, kOpenReadOnly) == 0) elsewhere = RECORDS(*mine);
  });
  other.join();
  EXPECT_EQ(elsewhere, kRows + 1);
}

// A value the server refuses (a text with a zero byte): outside a transaction the ADD fails;
// in a batch the call that ends the batch fails, and so does the transaction: nothing of it
// is kept, and no call reports a success it did not have.
TEST_F(PgTableTest, ARefusedValueFailsItsCallOrItsBatchsTransaction) {
  auto lines = Lines();
  ASSERT_EQ(CREATE(*lines), 0) << ERROR();
  ASSERT_EQ(OPEN(*lines, kOpenShared), 0) << ERROR();
  auto add_bad = [&](int no) {
    CLEAR(*lines);
    WHAT(*lines, 1).Assign(std::int64_t{no});
    lines->record().data()[4 + 1] = std::byte{0};  // inside TEXT
    return ADD(*lines);
  };
  EXPECT_EQ(add_bad(1), kFileSystemError);
  EXPECT_NE(std::string(ERROR()).find("0x00"), std::string::npos) << ERROR();
  EXPECT_EQ(RECORDS(*lines), 0);

  for (const char* ends : {"COMMIT", "GET", "RECORDS"}) {
    SCOPED_TRACE(ends);
    const std::string how = ends;
    ASSERT_EQ(LOGOUT(1, *lines), 0) << ERROR();
    ASSERT_EQ(AddLine(*lines, 1, "good"), 0);
    (void)add_bad(2);  // batched: it may only fail later
    ASSERT_EQ(AddLine(*lines, 3, "good"), 0);
    if (how == "GET") {
      EXPECT_NE(GET(*lines, 1), 0);
    } else if (how == "RECORDS") {
      // (counted from the server: no count was kept before the batch)
      EXPECT_EQ(RECORDS(*lines), 0);
      EXPECT_NE(ERRORCODE(), 0);
    }
    EXPECT_NE(COMMIT(), 0);
    EXPECT_FALSE(InTransaction());
    EXPECT_EQ(RECORDS(*lines), 0) << ERROR();
  }
}

// Deferred checks of a table with a unique key: the ADDs of a transaction go in one stream,
// the first refused one is named by FailedAdd (a key stored before, or one added earlier in
// the stream), every later ADD and COMMIT fail and nothing of the transaction stays.
TEST_F(PgTableTest, DeferredChecksNameTheFirstRefusedAdd) {
  auto make = [&](const std::string& name) {
    auto file = std::make_unique<File>(
        LayoutBuilder().Prefix("LIN").Long("No").String("Text", 8).Build(), name, uri_);
    EXPECT_EQ(file->AddKey("BY_NO", {1}, kKeyPrimary), 0);
    EXPECT_EQ(file->AddKey("BY_TEXT", {2}), 0);
    EXPECT_EQ(file->AddMemo("NOTE", 30), 0);
    EXPECT_EQ(CREATE(*file), 0) << ERROR();
    EXPECT_EQ(OPEN(*file, kOpenShared), 0) << ERROR();
    return file;
  };
  auto lines = make("keyed");
  ASSERT_EQ(AddLine(*lines, 7, "stored"), 0);
  struct Case {
    const char* name;
    std::vector<int> keys;  // the transaction's ADDs
    std::int64_t refused;   // FailedAdd; 0: none
  };
  const Case cases[] = {
      {"none", {1, 2, 3}, 0},
      {"stored key", {1, 2, 7, 3, 7}, 3},
      {"within the stream", {1, 2, 3, 2, 1}, 4},
      {"the first", {7, 1}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(DeferAddChecks(*lines, AddChecks::kDeferred));
    ASSERT_EQ(LOGOUT(1, *lines), 0) << ERROR();
    for (int key : c.keys) ASSERT_EQ(AddLine(*lines, key, "n"), 0) << ERROR();
    if (c.refused == 0) {
      EXPECT_EQ(COMMIT(), 0) << ERROR();
      EXPECT_EQ(FailedAdd(*lines), 0);
      EXPECT_EQ(RECORDS(*lines), 4);
      CLEAR(*lines);
      WHAT(*lines, 1).Assign("2");
      ASSERT_EQ(GET(*lines, 1), 0) << ERROR();
      EXPECT_EQ(lines->Value(-1), "note 2");
      ASSERT_TRUE(DeferAddChecks(*lines, AddChecks::kEach));
      ASSERT_EQ(EMPTY(*lines), 0);
      ASSERT_EQ(AddLine(*lines, 7, "stored"), 0);
      continue;
    }
    EXPECT_EQ(RECORDS(*lines), 0);  // a read sends the stream: the refusal shows
    EXPECT_EQ(ERRORCODE(), kDuplicateKey);
    EXPECT_EQ(FailedAdd(*lines), c.refused);
    EXPECT_EQ(AddLine(*lines, 100, "later"), kDuplicateKey);
    EXPECT_EQ(COMMIT(), kDuplicateKey);
    EXPECT_FALSE(InTransaction());
    EXPECT_EQ(FailedAdd(*lines), c.refused);  // until the next transaction
    EXPECT_EQ(RECORDS(*lines), 1) << ERROR();
  }
  // Outside a transaction each ADD is checked at once.
  EXPECT_EQ(AddLine(*lines, 7, "again"), kDuplicateKey);
  // Replacing needs a primary key that is the only unique key.
  auto unkeyed = Lines();
  ASSERT_EQ(CREATE(*unkeyed), 0) << ERROR();
  ASSERT_EQ(OPEN(*unkeyed, kOpenShared), 0) << ERROR();
  EXPECT_FALSE(DeferAddChecks(*unkeyed, AddChecks::kDeferredReplacing));
  EXPECT_TRUE(DeferAddChecks(*unkeyed, AddChecks::kDeferred));
}

// Deferred checks over long transactions: the rows go straight into the table in segments
// (one COPY each, a new one every block of order numbers), and the server may refuse a row
// while later ones are still being sent, or at the segment's end; wherever it stops, the
// first refused ADD is named exactly, whether its key was stored before, added in an
// earlier segment of the transaction or earlier in its own, and nothing of the transaction
// stays.
TEST_F(PgTableTest, DeferredChecksNameTheRefusedAddInAnySegment) {
  auto wide = std::make_unique<File>(
      LayoutBuilder().Prefix("WID").Long("No").String("Text", 600).Build(), "wide", uri_);
  ASSERT_EQ(wide->AddKey("BY_NO", {1}, kKeyUnique), 0);
  ASSERT_EQ(wide->AddMemo("NOTE", 200000), 0);
  ASSERT_EQ(CREATE(*wide), 0) << ERROR();
  ASSERT_EQ(OPEN(*wide, kOpenShared), 0) << ERROR();
  std::size_t note_size = 0;
  auto add = [&](int no) {
    CLEAR(*wide);
    WHAT(*wide, 1).Assign(std::int64_t{no});
    WHAT(*wide, 2).Assign(std::string(590, 'x') + std::to_string(no));
    wide->SetValue(-1, std::string(note_size, 'n'));
    return ADD(*wide);
  };
  ASSERT_EQ(add(-1), 0);  // stored before
  struct Case {
    const char* name;
    int rows;                   // ADDs of 1, 2, … rows
    int again_at;               // where a key repeats (0: none) …
    int again_key;              // … and which key
    std::size_t note_size = 0;  // each record's memo: segments cut by their bytes
  };
  const Case cases[] = {
      {"early in a long segment", 900, 3, 1},
      {"shown by the ADD that begins the next segment", 1500, 900, 5},
      {"a key stored before, in the second segment", 1500, 1200, -1},
      {"a key of the first segment, in the second", 1500, 1300, 400},
      {"a key of its own segment, the third", 2600, 2500, 2100},
      {"a key of an earlier segment cut by its bytes", 300, 250, 100, 100000},
      {"none", 2100, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    note_size = c.note_size;
    ASSERT_TRUE(DeferAddChecks(*wide, AddChecks::kDeferred));
    ASSERT_EQ(LOGOUT(1, *wide), 0) << ERROR();
    int failed_at = 0;  // the ADD that failed, if one did
    for (int i = 1; i <= c.rows && failed_at == 0; ++i) {
      const int code = add(i == c.again_at ? c.again_key : i);
      if (code != 0) {
        ASSERT_EQ(code, kDuplicateKey) << ERROR();
        failed_at = i;
      }
    }
    if (c.again_at == 0) {
      EXPECT_EQ(failed_at, 0);
      ASSERT_EQ(COMMIT(), 0) << ERROR();
      EXPECT_EQ(RECORDS(*wide), c.rows + 1);
      continue;
    }
    if (failed_at == 0) {
      EXPECT_EQ(RECORDS(*wide), 0);  // a read sends the rest: the refusal shows
      EXPECT_EQ(ERRORCODE(), kDuplicateKey);
    } else {
      EXPECT_GE(failed_at, c.again_at);
      EXPECT_EQ(add(c.rows + 1), kDuplicateKey) << "the transaction's ADDs go on failing";
    }
    EXPECT_EQ(FailedAdd(*wide), c.again_at);
    EXPECT_EQ(COMMIT(), kDuplicateKey);
    EXPECT_FALSE(InTransaction());
    EXPECT_EQ(RECORDS(*wide), 1) << ERROR();
  }
}

// Replacing: a key stored before or added earlier in the stream keeps its record's place in
// file order and takes the last values given for it, as GET then PUT (or ADD) would do.
TEST_F(PgTableTest, DeferredReplacingKeepsThePlaceAndTakesTheLastValues) {
  auto lines = std::make_unique<File>(
      LayoutBuilder().Prefix("LIN").Long("No").String("Text", 8).Build(), "keyed", uri_);
  ASSERT_EQ(lines->AddKey("BY_NO", {1}, kKeyPrimary), 0);
  ASSERT_EQ(lines->AddMemo("NOTE", 30), 0);
  ASSERT_EQ(CREATE(*lines), 0) << ERROR();
  ASSERT_EQ(OPEN(*lines, kOpenShared), 0) << ERROR();
  ASSERT_EQ(AddLine(*lines, 1, "one"), 0);
  ASSERT_EQ(AddLine(*lines, 2, "two"), 0);
  ASSERT_TRUE(DeferAddChecks(*lines, AddChecks::kDeferredReplacing));
  ASSERT_EQ(LOGOUT(1, *lines), 0) << ERROR();
  for (const auto& [no, text] : std::vector<std::pair<int, std::string>>{
           {3, "three"}, {2, "TWO"}, {4, "four"}, {3, "THREE"}, {3, "3"}, {2, "2"}})
    ASSERT_EQ(AddLine(*lines, no, text), 0) << ERROR();
  EXPECT_EQ(PUT(*lines), kRecordNotAvailable);  // no current record after a replacing ADD
  EXPECT_EQ(RECORDS(*lines), 4) << ERROR();
  ASSERT_EQ(COMMIT(), 0) << ERROR();
  ASSERT_EQ(SET(*lines), 0);
  std::vector<std::string> rows;
  while (NEXT(*lines) == 0)
    rows.push_back(Text(*lines, 1) + ":" + Text(*lines, 2) + ":" + std::string(lines->Value(-1)));
  EXPECT_EQ(rows, (std::vector<std::string>{"1:one:note 1", "2:2:note 2", "3:3:note 3",
                                            "4:four:note 4"}));
}

// A row being changed by another session: a write outside a transaction waits the usual
// second, then fails with 32; inside LOGOUT it waits up to LOGOUT's seconds and goes on once
// the other session commits.
TEST_F(PgTableTest, RowLocksWaitThenFailWith32) {
  auto lines = Lines();
  ASSERT_EQ(CREATE(*lines), 0) << ERROR();
  ASSERT_EQ(OPEN(*lines, kOpenShared), 0);
  ASSERT_EQ(AddLine(*lines, 1, "one"), 0);

  std::atomic<int> stage{0};  // 1: the holder has the row (or failed); 2: it may commit
  std::atomic<int> holder_code{-1};
  std::thread holder([&] {
    auto mine = Lines();
    int code = OPEN(*mine, kOpenShared);
    if (code == 0) code = LOGOUT(1, *mine);
    CLEAR(*mine);
    WHAT(*mine, 1).Assign("1");
    if (code == 0) code = GET(*mine, 1);
    WHAT(*mine, 2).Assign("holder");
    if (code == 0) code = PUT(*mine);
    if (code != 0) holder_code = code;
    stage = 1;
    while (code == 0 && stage != 2) std::this_thread::yield();
    if (code == 0) code = COMMIT();
    holder_code = code;
  });
  // Every way out of the test lets the holder end first.
  struct Release {
    std::atomic<int>& stage;
    std::thread& thread;
    ~Release() {
      stage = 2;
      thread.join();
    }
  } release_holder{stage, holder};
  while (stage == 0) std::this_thread::yield();
  ASSERT_EQ(holder_code, -1) << "the holder failed";

  CLEAR(*lines);
  WHAT(*lines, 1).Assign("1");
  ASSERT_EQ(GET(*lines, 1), 0);  // reading does not wait
  WHAT(*lines, 2).Assign("mine");
  EXPECT_EQ(PUT(*lines), kFileLocked);
  EXPECT_EQ(DELETE(*lines), kFileLocked);

  // The holder commits once a session of this database waits for a lock: this one's PUT.
  std::thread waiter_seen([&] {
    if (!Await("EXISTS (SELECT 1 FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND "
               "datname = current_database())"))
      ADD_FAILURE() << "nobody waits for the row";
    stage = 2;
  });
  struct Join {
    std::thread& thread;
    ~Join() { thread.join(); }
  } join_waiter_seen{waiter_seen};
  ASSERT_EQ(LOGOUT(120, *lines), 0);
  EXPECT_EQ(PUT(*lines), 0) << ERROR();
  ASSERT_EQ(COMMIT(), 0);
  while (holder_code == -1) std::this_thread::yield();
  EXPECT_EQ(holder_code, 0);
  CLEAR(*lines);
  WHAT(*lines, 1).Assign("1");
  ASSERT_EQ(GET(*lines, 1), 0);
  EXPECT_EQ(Text(*lines, 2), "mine");
}

// The server ends the session: every call after fails with the server's text, none reports
// a success; a new OPEN gets a new connection.
TEST_F(PgTableTest, ALostConnectionIsAnErrorNeverASuccess) {
  auto lines = Lines();
  ASSERT_EQ(CREATE(*lines), 0) << ERROR();
  ASSERT_EQ(OPEN(*lines, kOpenShared), 0);
  ASSERT_EQ(AddLine(*lines, 1, "kept"), 0);
  ASSERT_EQ(LOGOUT(1, *lines), 0);
  ASSERT_EQ(AddLine(*lines, 2, "lost"), 0);  // batched
  const std::string kill =
      "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + database_ +
      "' AND pid <> pg_backend_pid()";
  ASSERT_EQ(server().AdminExec(kill), "");
  ASSERT_TRUE(Await("NOT EXISTS (SELECT 1 FROM pg_stat_activity WHERE datname = '" + database_ +
                    "' AND pid <> pg_backend_pid())"));
  (void)AddLine(*lines, 3, "lost");  // batched: it may fail only at COMMIT
  EXPECT_EQ(COMMIT(), kFileSystemError);
  EXPECT_NE(std::string(ERROR()).find("terminat"), std::string::npos) << ERROR();
  EXPECT_EQ(ADD(*lines), kFileSystemError);
  EXPECT_EQ(RECORDS(*lines), 0);
  EXPECT_EQ(ERRORCODE(), kFileSystemError);
  CLOSE(*lines);
  ASSERT_EQ(OPEN(*lines, kOpenShared), 0) << ERROR();
  EXPECT_EQ(RECORDS(*lines), 1);
}

// A batch's transaction opens in the message that begins its COPY: when that message fails
// (the table dropped meanwhile by another session), the ADD fails, COMMIT does too, and the
// session goes on.
TEST_F(PgTableTest, AFailedFirstMessageFailsTheAddAndTheTransaction) {
  auto lines = Lines();
  ASSERT_EQ(CREATE(*lines), 0) << ERROR();
  ASSERT_EQ(OPEN(*lines, kOpenShared), 0) << ERROR();
  ASSERT_EQ(server().AdminExec("DROP TABLE lines", database_), "");
  ASSERT_EQ(LOGOUT(1, *lines), 0) << ERROR();
  EXPECT_NE(AddLine(*lines, 1, "gone"), 0);
  EXPECT_NE(COMMIT(), 0);
  EXPECT_FALSE(InTransaction());
  ASSERT_EQ(CREATE(*lines), 0) << ERROR();
  EXPECT_EQ(RECORDS(*lines), 0) << ERROR();
}

// The password of the URI never shows: not in ERROR() after a failed connection, a missing
// table or a failed statement.
TEST_F(PgTableTest, ThePasswordNeverShows) {
  const std::string password = server().password();
  struct Case {
    std::string uri;
    int expected;
  };
  const Case cases[] = {
      {server().UriWithPassword("wrong-Secret-1", database_), kFileSystemError},
      {uri_, kFileNotFound},  // no table yet
      {server().UriWithPassword(password, "no_such_database"), kFileSystemError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    auto lines = Lines(c.uri);
    EXPECT_EQ(OPEN(*lines), c.expected);
    const std::string shown(ERROR());
    EXPECT_FALSE(shown.empty());
    for (const std::string& secret :
         {password, fixtures::PercentEncode(password), std::string("wrong-Secret-1")})
      EXPECT_EQ(shown.find(secret), std::string::npos) << shown;
  }
}

// Other programs read the tables in the server's own types, and the names as declared.
TEST_F(PgTableTest, ColumnsHaveTheServersTypes) {
  File file(LayoutBuilder()
                .Prefix("K")
                .String("Str", 4)
                .Long("L")
                .ULong("UL")
                .Real("R")
                .SReal("SR")
                .Decimal("D", 9, 2)
                .Short("Arr")
                .Dim(2)
                .Build(),
            "kinds", uri_);
  ASSERT_EQ(file.AddKey("BY_L", {2}, kKeyUnique), 0);
  ASSERT_EQ(file.AddMemo("NOTES", 10), 0);
  ASSERT_EQ(file.AddBlob("DATA"), 0);
  ASSERT_EQ(CREATE(file), 0) << ERROR();
  const std::pair<const char*, const char*> columns[] = {
      {"ROWNO__", "bigint"}, {"STR", "text"},           {"L", "bigint"},
      {"UL", "bigint"},      {"R", "double precision"}, {"SR", "double precision"},
      {"D", "text"},         {"ARR", "bytea"},          {"NOTES", "text"},
      {"DATA", "bytea"}};
  for (const auto& [column, type] : columns) {
    EXPECT_TRUE(Holds(std::string("(SELECT data_type FROM information_schema.columns WHERE "
                                  "table_name = 'kinds' AND column_name = '") +
                      column + "') = '" + type + "'"))
        << column << " is not " << type;
  }
  EXPECT_TRUE(
      Holds("(SELECT indisunique FROM pg_index WHERE indexrelid = "
            "'\"kinds_BY_L\"'::regclass)"));
  ASSERT_EQ(OPEN(file, kOpenShared), 0);
  WHAT(file, 2).Assign("7");
  ASSERT_EQ(ADD(file), 0);
  EXPECT_EQ(ADD(file), kDuplicateKey);
  WHAT(file, 6).Assign("-12.5");
  ASSERT_EQ(LOGOUT(1, file), 0);
  WHAT(file, 2).Assign("8");
  ASSERT_EQ(ADD(file), 0);
  WHAT(file, 2).Assign("7");
  EXPECT_EQ(ADD(file), kDuplicateKey);  // at once, inside a transaction too
  ASSERT_EQ(COMMIT(), 0);
  EXPECT_TRUE(Holds("(SELECT \"D\" FROM kinds WHERE \"L\" = 8) = '-12.50'"));
}

// The server's SQLSTATEs sorted into the drivers' one vocabulary (table_driver.h).
TEST(PgFaults, SqlStatesSortIntoTheVocabulary) {
  const struct {
    const char* sqlstate;
    PgStatus::Kind kind;
    DriverFault fault;
  } cases[] = {
      {"23505", PgStatus::Kind::kServer, DriverFault::kDuplicate},
      {"55P03", PgStatus::Kind::kServer, DriverFault::kLocked},
      {"40P01", PgStatus::Kind::kServer, DriverFault::kLocked},
      {"57014", PgStatus::Kind::kServer, DriverFault::kTimeout},
      {"42501", PgStatus::Kind::kServer, DriverFault::kNoPermission},
      {"25006", PgStatus::Kind::kServer, DriverFault::kNoPermission},
      {"28P01", PgStatus::Kind::kConnection, DriverFault::kNoPermission},
      {"53200", PgStatus::Kind::kServer, DriverFault::kOutOfMemory},
      {"XX001", PgStatus::Kind::kServer, DriverFault::kDamaged},
      {"08006", PgStatus::Kind::kServer, DriverFault::kConnectionLost},
      {"", PgStatus::Kind::kConnection, DriverFault::kConnectionLost},
      {"XX000", PgStatus::Kind::kServer, DriverFault::kOther},
      {"42P01", PgStatus::Kind::kServer, DriverFault::kOther},
  };
  for (const auto& c : cases) {
    PgStatus status;
    status.kind = c.kind;
    status.sqlstate = c.sqlstate;
    EXPECT_EQ(PgFault(status), c.fault) << c.sqlstate;
  }
}

}  // namespace
}  // namespace rt
