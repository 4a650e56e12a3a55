// outcomes_test.cpp - a run that fails never says it succeeded, and stores or writes nothing
// it should not: counts that fail, runs that match no record, commits that fail, an OUT that
// is the database, encodings and names the writer cannot produce.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/cli_test_support.h"
#include "tests/fixtures/pg_test_server.h"
#include "tests/fixtures/table_drivers.h"
#include "tests/fixtures/temp_dir.h"

namespace {

using cli_test::RunProgram;

const char kFeed[] =
    "<shop><items><item><id>1</id><name>one</name></item>"
    "<item><id>2</id><name>two</name></item></items></shop>";

std::string Joined(const std::vector<std::string>& args) {
  std::string line;
  for (const auto& a : args) line += a + " ";
  return line;
}

class CliOutcomes : public ::testing::TestWithParam<fixtures::TableDriver> {
 protected:
  void SetUp() override {
    databases_.SetUp();
    fixtures::WriteFile(dir_.Path("feed.xml"), kFeed);
  }
  bool on_server() const { return databases_.on_server(); }
  std::string Db() { return databases_.Database("shop.db"); }
  std::string Query(const std::string& sql) {
    return on_server() ? cli_test::PgQuery(Db(), sql) : cli_test::Query(dir_, Db(), sql);
  }
  std::string Count() { return Query("select count(*) from \"item\""); }
  bool HasTable(const std::string& table) {
    const std::string sql =
        on_server() ? "select table_name from information_schema.tables where table_name = '"
                    : "select name from sqlite_master where name = '";
    return !Query(sql + table + "'").empty();
  }

  fixtures::TempDir dir_{"stratus_cli_outcomes"};
  fixtures::TableDatabases databases_{GetParam(), dir_};
};

INSTANTIATE_TEST_SUITE_P(Drivers, CliOutcomes, fixtures::kAllTableDrivers,
                         fixtures::TableDriverName);

// A mistyped --file or --record reads no record: the run fails, and neither a new table nor
// its layout is kept, so that the next import with the right names works as the first.
TEST_P(CliOutcomes, AnImportThatMatchesNoRecordFailsAndKeepsNothing) {
  const std::vector<std::vector<std::string>> misses = {
      {"--file", "nosuch"},
      {"--record", "nosuch"},
      {"--file", "items", "--record", "nosuch"},
  };
  // Into tables of documents and of a fixed layout, in one transaction or in batches.
  fixtures::WriteFile(dir_.Path("fixed.layout"),
                      "file items\nrecord item\nfield id LONG\nfield name STRING(20)\n");
  const std::vector<std::vector<std::string>> kinds = {
      {},
      {"--batch", "1"},
      {"--layout", "fixed.layout"},
      {"--layout", "fixed.layout", "--batch", "1"}};
  for (const auto& kind : kinds) {
    for (const auto& miss : misses) {
      std::vector<std::string> args = {"import", "feed.xml", Db(), "--table", "item"};
      args.insert(args.end(), kind.begin(), kind.end());
      args.insert(args.end(), miss.begin(), miss.end());
      const auto result = RunProgram(dir_, args);
      EXPECT_EQ(result.exit_code, 1) << Joined(args) << "\n" << result.err;
      EXPECT_EQ(result.err.find("into table"), std::string::npos) << result.err;
      EXPECT_FALSE(HasTable("item")) << Joined(args);
    }
  }
  ASSERT_EQ(RunProgram(dir_, {"import", "feed.xml", Db()}).exit_code, 0);
  EXPECT_EQ(Count(), "2\n");
  // Into the existing table: nothing changes either.
  const auto again = RunProgram(dir_, {"import", "feed.xml", Db(), "--file", "nosuch"});
  EXPECT_EQ(again.exit_code, 1) << again.err;
  EXPECT_EQ(Count(), "2\n");
  EXPECT_EQ(RunProgram(dir_, {"import", "feed.xml", Db()}).exit_code, 0);
  EXPECT_EQ(Count(), "4\n");
}

// A table dropped by another program is made again from its stored layout.
TEST_P(CliOutcomes, ATableDroppedOutsideIsMadeAgain) {
  ASSERT_EQ(RunProgram(dir_, {"import", "feed.xml", Db()}).exit_code, 0);
  Query("drop table \"item\"");
  ASSERT_FALSE(HasTable("item"));
  const auto again = RunProgram(dir_, {"import", "feed.xml", Db()});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(Count(), "2\n");
}

// Encodings the writer cannot produce and element names no parser would read are refused
// before OUT is touched; those it can produce come out as documents libxml2 reads.
TEST_P(CliOutcomes, ExportWritesOnlyWhatItCanLabelTruly) {
  ASSERT_EQ(RunProgram(dir_, {"import", "feed.xml", Db()}).exit_code, 0);
  const std::vector<std::vector<std::string>> refused = {
      {"--encoding", "UTF-16"},    {"--encoding", "utf-32"}, {"--encoding", "nonsense"},
      {"--encoding", "EBCDIC-US"}, {"--file", "a:b:c"},      {"--file", "p:shop"},
      {"--record", "1item"},       {"--record", "a b"},
  };
  for (const auto& options : refused) {
    std::vector<std::string> args = {"export", Db(), "item", "out.xml"};
    args.insert(args.end(), options.begin(), options.end());
    const auto result = RunProgram(dir_, args);
    EXPECT_EQ(result.exit_code, 2) << Joined(options) << "\n" << result.err;
    EXPECT_FALSE(std::filesystem::exists(dir_.Path("out.xml"))) << Joined(options);
  }
  for (const char* encoding : {"UTF-8", "ISO-8859-1", "US-ASCII", "windows-1252"}) {
    const auto result =
        RunProgram(dir_, {"export", Db(), "item", "out.xml", "--encoding", encoding});
    ASSERT_EQ(result.exit_code, 0) << encoding << "\n" << result.err;
    const auto parsed = cli_test::ParseRecords(fixtures::ReadFile(dir_.Path("out.xml")), "item");
    EXPECT_EQ(parsed.records.size(), 2u) << encoding;
  }
  const auto help = RunProgram(dir_, {"export", "--help"});
  EXPECT_NE(help.out.find("US-ASCII"), std::string::npos) << help.out;
}

// No run leaves a file beside an SQLite database: neither the one that tells other processes
// how its tables are open, nor a journal; a run that fails neither.
TEST(CliFilesBesideTheDatabase, NoRunLeavesOne) {
  fixtures::TempDir dir("stratus_cli_beside");
  fixtures::WriteFile(dir.Path("feed.xml"), kFeed);
  fixtures::WriteFile(dir.Path("fixed.layout"),
                      "file items\nrecord item\nfield id LONG\nfield name STRING(20)\n");
  std::filesystem::create_directory(dir.Path("db"));
  const std::vector<std::vector<std::string>> runs = {
      {"import", "feed.xml", "db/shop.db"},
      {"import", "feed.xml", "db/shop.db", "--update"},  // fails: no key
      {"export", "db/shop.db", "item", "out.xml"},
      {"export", "db/shop.db", "nosuch", "out.xml"},  // fails
      {"layout", "feed.xml"},
      {"layout", "--fixed", "feed.xml"},
      {"import", "feed.xml", "db/fixed.db", "--layout", "fixed.layout"},
      {"import", "feed.xml", "db/fixed.db", "--layout", "fixed.layout", "--batch", "1"},
      {"export", "db/fixed.db", "item", "out.xml"},
  };
  for (const auto& run : runs) {
    (void)RunProgram(dir, run);
    std::string beside;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path("db"))) {
      const std::string name = entry.path().filename().string();
      if (name != "shop.db" && name != "fixed.db") beside += name + " ";
    }
    EXPECT_EQ(beside, "") << "after " << Joined(run);
  }
}

class CliOutIsTheDatabase : public ::testing::Test {
 protected:
  fixtures::TempDir dir_{"stratus_cli_out"};
};

// However OUT is spelt, the database itself (or its journal) is never written over.
TEST_F(CliOutIsTheDatabase, IsRefusedByIdentity) {
  fixtures::WriteFile(dir_.Path("feed.xml"), kFeed);
  ASSERT_EQ(RunProgram(dir_, {"import", "feed.xml", "shop.db"}).exit_code, 0);
  std::filesystem::create_symlink(dir_.Path("shop.db"), dir_.Path("link.xml"));
  const std::string folder = dir_.path().filename().string();
  for (const std::string& out :
       {std::string("shop.db"), std::string("./shop.db"), "../" + folder + "/shop.db",
        dir_.Path("shop.db"), std::string("link.xml")}) {
    const auto result = RunProgram(dir_, {"export", "shop.db", "item", out});
    EXPECT_EQ(result.exit_code, 2) << out << "\n" << result.err;
    EXPECT_EQ(cli_test::Query(dir_, "shop.db", "select count(*) from \"item\""), "2\n") << out;
  }
}

// On a server: a count that fails (the table is locked past lock_timeout) fails the export
// and keeps the old OUT; a commit that fails shows no summary.
class CliOnServerOutcomes : public ::testing::Test {
 protected:
  void SetUp() override {
    databases_.SetUp();
    fixtures::WriteFile(dir_.Path("feed.xml"), kFeed);
  }
  fixtures::TempDir dir_{"stratus_cli_server_outcomes"};
  fixtures::TableDatabases databases_{fixtures::TableDriver::kPostgres, dir_};
};

TEST_F(CliOnServerOutcomes, AFailedReadDuringExportIsAFailure) {
  const std::string db = databases_.Database("shop");
  ASSERT_EQ(RunProgram(dir_, {"import", "feed.xml", db}).exit_code, 0);
  fixtures::WriteFile(dir_.Path("out.xml"), "old");
  PGconn* holder = PQconnectdb(db.c_str());
  ASSERT_EQ(PQstatus(holder), CONNECTION_OK);
  PQclear(PQexec(holder, "BEGIN"));
  PGresult* locked = PQexec(holder, "LOCK TABLE \"item\" IN ACCESS EXCLUSIVE MODE");
  ASSERT_EQ(PQresultStatus(locked), PGRES_COMMAND_OK);
  PQclear(locked);
  const auto result =
      RunProgram(dir_, {"export", db + "?options=-c%20lock_timeout%3D100", "item", "out.xml"});
  PQclear(PQexec(holder, "ROLLBACK"));
  PQfinish(holder);
  EXPECT_EQ(result.exit_code, 3) << result.err;
  EXPECT_EQ(result.err.find("exported"), std::string::npos) << result.err;
  EXPECT_EQ(fixtures::ReadFile(dir_.Path("out.xml")), "old");
}

TEST_F(CliOnServerOutcomes, NoSummaryWhenTheCommitFails) {
  const std::string db = databases_.Database("shop");
  ASSERT_EQ(RunProgram(dir_, {"import", "feed.xml", db}).exit_code, 0);
  // A constraint checked at commit time, which every insert breaks.
  const std::string setup =
      "create function refuse() returns trigger language plpgsql as "
      "$$begin raise exception 'refused at commit'; end$$;"
      "create constraint trigger refuse after insert on \"item\" deferrable initially "
      "deferred for each row execute function refuse()";
  cli_test::PgQuery(db, setup);
  const auto result = RunProgram(dir_, {"import", "feed.xml", db});
  EXPECT_EQ(result.exit_code, 3) << result.err;
  EXPECT_EQ(result.err.find("imported"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("commit"), std::string::npos) << result.err;
  EXPECT_EQ(cli_test::PgQuery(db, "select count(*) from \"item\""), "2\n");
}

// Under --batch, a connection lost at record 5 keeps the batches before it, and says so; a
// statement timeout is told as what it is, not as a lock.
TEST_F(CliOnServerOutcomes, BatchFailuresOnTheServerSayWhatStays) {
  const std::string db = databases_.Database("shop");
  ASSERT_EQ(RunProgram(dir_, {"import", "feed.xml", db}).exit_code, 0);
  std::string six = "<shop><items>";
  for (int id = 3; id <= 8; ++id)
    six += "<item><id>" + std::to_string(id) + "</id><name>n</name></item>";
  fixtures::WriteFile(dir_.Path("six.xml"), six + "</items></shop>");
  cli_test::PgQuery(db,
                    "create function cut() returns trigger language plpgsql as $$begin "
                    "perform pg_terminate_backend(pg_backend_pid()); return new; end$$;"
                    "create trigger cut before insert on \"item\" for each row when "
                    "(new.\"id\" = 7) execute function cut()");
  const auto lost = RunProgram(dir_, {"import", "six.xml", db, "--batch", "2"});
  EXPECT_EQ(lost.exit_code, 3) << lost.err;
  EXPECT_NE(lost.err.find("stay committed"), std::string::npos) << lost.err;
  EXPECT_EQ(cli_test::PgQuery(db, "select count(*) from \"item\""), "6\n");

  cli_test::PgQuery(db,
                    "drop trigger cut on \"item\";"
                    "create function slow() returns trigger language plpgsql as $$begin "
                    "perform pg_sleep(30); return new; end$$;"
                    "create trigger slow before insert on \"item\" for each row when "
                    "(new.\"id\" = 7) execute function slow()");
  const auto timed_out =
      RunProgram(dir_, {"import", "six.xml", db + "?options=-c%20statement_timeout%3D200"});
  EXPECT_NE(timed_out.exit_code, 0) << timed_out.err;
  EXPECT_EQ(timed_out.err.find("Locked"), std::string::npos) << timed_out.err;
  EXPECT_EQ(timed_out.err.find("imported"), std::string::npos) << timed_out.err;
}

}  // namespace
