// The PostgreSQL connection wrapper against a real server: URIs and their passwords, values
// through bound parameters, the server's error texts, transactions and lost connections.
#include "runtime/pg/pg_database.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "tests/fixtures/pg_test_server.h"

namespace rt {
namespace {

using fixtures::PgServerTest;

// ---- URIs (no server needed) -------------------------------------------------------------

TEST(PgUriTest, RedactsThePasswordWhereverLibpqTakesOne) {
  // `shown` is the exact expected output, so a case fails if the function hides too little and
  // also if it changes anything besides the password.
  struct Case {
    const char* uri;
    const char* shown;
  };
  // The password starts at the first colon of the user part, so `a:b` is hidden whole, and an
  // empty one still becomes `****`. `pass%77ord` counts as `password` because %77 is 'w', yet the
  // key is shown as it was written. An '@' or ':' after the host part is no sign of a password.
  const Case cases[] = {
      {"postgresql://u:secret@h:5432/db", "postgresql://u:****@h:5432/db"},
      {"postgres://u:se%40cr%2Fet@h/db", "postgres://u:****@h/db"},
      {"postgresql://u:a:b@h/db", "postgresql://u:****@h/db"},
      {"postgresql://u:@h/db", "postgresql://u:****@h/db"},
      {"postgresql://u:secret@[::1]:5432/db", "postgresql://u:****@[::1]:5432/db"},
      {"postgresql://u:secret@h1:1,h2:2/db?sslmode=disable",
       "postgresql://u:****@h1:1,h2:2/db?sslmode=disable"},
      {"postgresql://h/db?password=secret", "postgresql://h/db?password=****"},
      {"postgresql://h/db?sslmode=disable&password=secret&connect_timeout=3",
       "postgresql://h/db?sslmode=disable&password=****&connect_timeout=3"},
      {"postgresql://u:one@h/db?password=two", "postgresql://u:****@h/db?password=****"},
      {"postgresql://h/db?pass%77ord=secret", "postgresql://h/db?pass%77ord=****"},
      // Nothing to hide: unchanged.
      {"postgresql://u@h/db", "postgresql://u@h/db"},
      {"postgresql://h/db@x", "postgresql://h/db@x"},
      {"postgresql://h/db?passwordx=1", "postgresql://h/db?passwordx=1"},
      {"postgresql://", "postgresql://"},
      {"/data/shop:secret@x.db", "/data/shop:secret@x.db"},
  };
  for (const Case& c : cases) EXPECT_EQ(RedactPgUri(c.uri), c.shown) << c.uri;
}

TEST(PgUriTest, KnowsAConnectionUriFromAFileName) {
  // The bare scheme with nothing after it counts too: libpq then takes host and database from its
  // defaults.
  for (const char* uri : {"postgresql://h/db", "postgres://h/db", "postgresql://"})
    EXPECT_TRUE(IsPgUri(uri)) << uri;
  // The scheme must stand at the very start, in lower case and with both slashes. A path that
  // merely contains it is a file name, and so is libpq's other notation of `key=value` pairs.
  for (const char* name : {"shop.db", "/data/postgresql://x", "file:shop.db", "Postgresql://h/db",
                           "postgresql:/h/db", "host=h dbname=db", ""})
    EXPECT_FALSE(IsPgUri(name)) << name;
}

TEST(PgUriTest, QuotesIdentifiers) {
  // The result is wrapped in double quotes and each quote inside is doubled. `a""b` holds two of
  // them, so four stand between `a` and `b`.
  EXPECT_EQ(PgQuoteIdentifier("people"), "\"people\"");
  EXPECT_EQ(PgQuoteIdentifier("we\"ird"), "\"we\"\"ird\"");
  EXPECT_EQ(PgQuoteIdentifier("a\"\"b"), "\"a\"\"\"\"b\"");
  // PostgreSQL keeps 63 bytes of a name in a standard build and cuts longer ones, so two long
  // names could end up as the same table. An empty name is no identifier, and a zero byte would
  // end the SQL text early.
  EXPECT_TRUE(PgIdentifierFits(std::string(63, 'x')));
  EXPECT_FALSE(PgIdentifierFits(std::string(64, 'x')));
  EXPECT_FALSE(PgIdentifierFits(""));
  EXPECT_FALSE(PgIdentifierFits(std::string("a\0b", 3)));
}

// ---- Against the server -------------------------------------------------------------------

class PgDatabaseTest : public PgServerTest {
 protected:
  // Gives null when connecting fails, after recording a non-fatal failure: ASSERT_* cannot be used
  // in a function that returns a value. Callers therefore check the pointer with ASSERT_TRUE
  // before they use it.
  std::unique_ptr<PgDatabase> Connect() {
    std::unique_ptr<PgDatabase> db;
    PgStatus status = PgDatabase::Connect(server().Uri(), &db);
    EXPECT_TRUE(status.ok()) << status.text;
    return db;
  }

  // A fresh table `name`: id bigint unique, name text, score float8, data bytea.
  void MakeTable(PgDatabase& db, const std::string& name) {
    // The name is quoted once here, so tests may pass names with quotes, spaces or semicolons.
    const std::string table = PgQuoteIdentifier(name);
    // Both statements go in one Exec. The DROP lets a test start empty even if the server still
    // has a table of that name, and the UNIQUE on `id` is what the duplicate key tests run into.
    PgStatus status = db.Exec("DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table +
                              " (id bigint UNIQUE, name text, score float8, data bytea)");
    ASSERT_TRUE(status.ok()) << status.text;
  }

  // Gives -1 when the query yields no row, so a failed count cannot pass for an empty table in the
  // checks that expect 0.
  std::int64_t Count(PgDatabase& db, const std::string& table) {
    PgResult result;
    PgStatus status = db.Exec("SELECT count(*) FROM " + PgQuoteIdentifier(table), &result);
    EXPECT_TRUE(status.ok()) << status.text;
    return result.rows() == 1 ? result.Int64(0, 0) : -1;
  }

  // Ends `victim`'s server process from another connection and waits until it is gone.
  void Terminate(const PgDatabase& victim) {
    // A connection of its own is needed: the victim may be inside a transaction or a COPY, and it
    // must not notice its end before the test makes its next call.
    auto other = Connect();
    ASSERT_TRUE(other);
    PgParams params;
    // The pid travels as a 64-bit value and the cast in the SQL brings it to the `int` the
    // function takes.
    params.AddInt64(victim.backend_pid());
    PgResult result;
    // With a timeout (60000 ms) pg_terminate_backend waits for the process to end instead of just
    // sending the signal. Without it the victim's next statement could still succeed and the tests
    // would depend on timing.
    PgStatus status = other->Query("SELECT pg_terminate_backend($1::int, 60000)", params, &result);
    ASSERT_TRUE(status.ok()) << status.text;
    // The function returns a boolean, which Int64 reads as 1 for true. False would mean the
    // process was still there after the wait.
    ASSERT_EQ(result.Int64(0, 0), 1) << "the server process was not ended";
  }
};

TEST_F(PgDatabaseTest, ConnectsWithThePasswordOfTheUri) {
  // The password holds '@', ':', '/', '%', '?', '&' and '#', percent-encoded in the URI.
  const std::string uri = server().Uri();
  std::unique_ptr<PgDatabase> db;
  PgStatus status = PgDatabase::Connect(uri, &db);
  ASSERT_TRUE(status.ok()) << status.text;
  // The display name may appear in messages, so it has to be the redacted URI and must not hold
  // the plain password, which the next line checks as well.
  EXPECT_EQ(db->display_name(), RedactPgUri(uri));
  EXPECT_EQ(db->display_name().find(server().password()), std::string::npos);
  PgResult result;
  ASSERT_TRUE(db->Exec("SELECT current_user", &result).ok());
  // Asking the server who is logged in shows that the user part of the URI was decoded and used,
  // not a default such as the operating system's user.
  EXPECT_EQ(result.Bytes(0, 0), fixtures::PgTestServer::kRole);
}

TEST_F(PgDatabaseTest, APasswordAsAParameterWorksToo) {
  // The password is percent-encoded here as well: a raw '&' or '#' in it would otherwise end the
  // parameter early or change its meaning.
  const std::string uri =
      "postgresql://" + std::string(fixtures::PgTestServer::kRole) +
      "@127.0.0.1:" + std::to_string(server().port()) + "/" +
      std::string(fixtures::PgTestServer::kDatabase) +
      "?sslmode=disable&password=" + fixtures::PercentEncode(server().password());
  std::unique_ptr<PgDatabase> db;
  PgStatus status = PgDatabase::Connect(uri, &db);
  ASSERT_TRUE(status.ok()) << status.text;
  EXPECT_EQ(db->display_name().find(server().password()), std::string::npos);
}

TEST_F(PgDatabaseTest, FailedConnectionsNeverShowThePassword) {
  const std::string secret = "Sekr1t-Word";
  const std::string port = std::to_string(server().port());
  const std::string role(fixtures::PgTestServer::kRole);
  // `says` must be found in the message and `secret` must not. Together they demand an error text
  // that still explains the failure, not one that is blanked out entirely.
  struct Case {
    std::string uri;
    PgStatus::Kind kind;
    const char* says;  // part of the message
    std::string secret;
  };
  // The cases fail at different stages. `%zz` and `%0@` lack two hex digits and a `key=value`
  // string is no URI, all reported as kClient. An unknown parameter, a port of `abc`, a wrong
  // password and a missing database are reported as kConnection. For the missing database the real
  // password is used, so that is the one to look for.
  const Case cases[] = {
      {server().UriWithPassword(secret), PgStatus::Kind::kConnection,
       "password authentication failed", secret},
      {"postgresql://" + role + ":" + secret + "%zz@127.0.0.1:" + port + "/x",
       PgStatus::Kind::kClient, "percent-encoding", secret},
      {"postgresql://" + role + ":" + secret + "%0@127.0.0.1:" + port + "/x",
       PgStatus::Kind::kClient, "percent-encoding", secret},
      {"postgresql://" + role + ":" + secret + "@127.0.0.1:" + port + "/x?nosuch=1",
       PgStatus::Kind::kConnection, "nosuch", secret},
      {"postgresql://" + role + "@127.0.0.1:" + port + "/x?password=" + secret + "&port=abc",
       PgStatus::Kind::kConnection, "abc", secret},
      {server().Uri("no_such_db"), PgStatus::Kind::kConnection, "no_such_db", server().password()},
      {"host=127.0.0.1 password=" + secret, PgStatus::Kind::kClient, "Not a PostgreSQL", secret},
  };
  for (const Case& c : cases) {
    std::unique_ptr<PgDatabase> db;
    PgStatus status = PgDatabase::Connect(c.uri, &db);
    EXPECT_FALSE(status.ok()) << c.uri;
    EXPECT_EQ(status.kind, c.kind) << c.uri << ": " << status.text;
    EXPECT_NE(status.text.find(c.says), std::string::npos) << c.uri << ": " << status.text;
    EXPECT_EQ(status.text.find(c.secret), std::string::npos) << status.text;
    // A failed Connect leaves the caller's pointer null, so there is no half-open object to use by
    // mistake.
    EXPECT_EQ(db, nullptr);
  }
}

TEST_F(PgDatabaseTest, ValuesGoInAndComeBackExactly) {
  auto db = Connect();
  ASSERT_TRUE(db);
  MakeTable(*db, "values");
  // All 256 byte values in order, including zero and sequences that are not valid UTF-8. Only a
  // bytea column can hold this, so it is not used for `name`.
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<char>(b));
  struct Row {
    std::int64_t id;
    std::string name;
    double score;
    std::string data;
  };
  // Each row mixes limits of its types with text that looks like something else: SQL with quotes,
  // placeholders such as `$1`, and the four characters `\x41`, which must not come back as the
  // single byte 'A'. Empty strings stand beside a string holding one zero byte, to show that
  // lengths are kept.
  const Row rows[] = {
      {1, "O'Brien \"quoted\"; DROP TABLE \"values\"; --", 0.1, every_byte},
      {std::numeric_limits<std::int64_t>::min(), "", -0.0, std::string(1, '\0')},
      {std::numeric_limits<std::int64_t>::max(), "Z\xC3\xBCrich \xE2\x82\xAC", 1e300, ""},
      {-1, "$1 ?1 %s \\x00 E'\\''", std::numeric_limits<double>::denorm_min(), "\\x41"},
  };
  // Prepared once and executed for each row. The declared types have to match the parameters in
  // number and order, or Execute refuses them.
  PgStatement insert;
  ASSERT_TRUE(db->Prepare("INSERT INTO \"values\" VALUES ($1, $2, $3, $4)",
                          {PgType::kInt64, PgType::kText, PgType::kDouble, PgType::kBytes}, &insert)
                  .ok());
  PgParams params;
  for (const Row& row : rows) {
    // The Add calls append, so a reused PgParams must be cleared first or the second row would
    // carry eight values.
    params.Clear();
    params.AddInt64(row.id);
    params.AddText(row.name);
    params.AddDouble(row.score);
    params.AddBytes(row.data);
    PgResult result;
    PgStatus status = db->Execute(insert, params, &result);
    ASSERT_TRUE(status.ok()) << status.text;
    EXPECT_EQ(result.affected_rows(), 1);
  }
  params.Clear();
  params.AddInt64(99);
  // A NULL is added with its type, so that it still matches the type declared for that position in
  // Prepare.
  params.AddNull(PgType::kText);
  params.AddNull(PgType::kDouble);
  params.AddNull(PgType::kBytes);
  ASSERT_TRUE(db->Execute(insert, params).ok());

  PgStatement select;
  ASSERT_TRUE(db->Prepare("SELECT id, name, score, data FROM \"values\" WHERE id = $1",
                          {PgType::kInt64}, &select)
                  .ok());
  for (const Row& row : rows) {
    params.Clear();
    params.AddInt64(row.id);
    PgResult result;
    ASSERT_TRUE(db->Execute(select, params, &result).ok());
    ASSERT_EQ(result.rows(), 1) << row.id;
    EXPECT_EQ(result.Int64(0, 0), row.id);
    EXPECT_EQ(result.Bytes(0, 1), row.name);
    EXPECT_EQ(result.Double(0, 2), row.score);
    // -0.0 == 0.0 is true, so the comparison above would miss a lost sign.
    EXPECT_EQ(std::signbit(result.Double(0, 2)), std::signbit(row.score));
    EXPECT_EQ(result.Bytes(0, 3), row.data) << row.id;
    // The third row's data is empty: a zero-length value and NULL must stay distinguishable.
    EXPECT_FALSE(result.IsNull(0, 3));
  }
  params.Clear();
  params.AddInt64(99);
  PgResult nulls;
  ASSERT_TRUE(db->Execute(select, params, &nulls).ok());
  ASSERT_EQ(nulls.rows(), 1);
  // Column 0 is the id the row was found by, so the check starts at 1.
  for (int column = 1; column < 4; ++column) EXPECT_TRUE(nulls.IsNull(0, column)) << column;

  // A text value compared in SQL, unprepared: the quotes are data, not SQL.
  params.Clear();
  // This name contains `DROP TABLE "values"`. Were it pasted into the SQL, the row would not be
  // found or the table would be gone.
  params.AddText(rows[0].name);
  PgResult found;
  ASSERT_TRUE(db->Query("SELECT id FROM \"values\" WHERE name = $1", params, &found).ok());
  ASSERT_EQ(found.rows(), 1);
  EXPECT_EQ(found.Int64(0, 0), 1);
  // Four rows from the array and the one with NULLs.
  EXPECT_EQ(Count(*db, "values"), 5);
}

TEST_F(PgDatabaseTest, QuotedNamesAreTablesOfTheirOwn) {
  auto db = Connect();
  ASSERT_TRUE(db);
  const std::string odd = "we\"ird name; DROP";
  MakeTable(*db, odd);
  // Quoted names keep their case, so the upper-case spelling is a different table that does not
  // exist.
  for (const auto& [name, exists] : std::vector<std::pair<std::string, bool>>{
           {odd, true}, {"WE\"IRD NAME; DROP", false}, {"no_such_table", false}}) {
    // Starts as the opposite of what is expected, so a TableExists that reports success without
    // setting its result fails the test.
    bool found = !exists;
    PgStatus status = db->TableExists(name, &found);
    ASSERT_TRUE(status.ok()) << status.text;
    EXPECT_EQ(found, exists) << name;
  }
  EXPECT_EQ(Count(*db, odd), 0);
}

TEST_F(PgDatabaseTest, AFailedStatementGivesTheServersText) {
  auto db = Connect();
  ASSERT_TRUE(db);
  MakeTable(*db, "failing");
  PgStatement insert;
  ASSERT_TRUE(db->Prepare("INSERT INTO failing (id, name) VALUES ($1, $2)",
                          {PgType::kInt64, PgType::kText}, &insert)
                  .ok());
  PgParams params;
  params.AddInt64(7);
  params.AddText("first");
  // Row 7 is the one that the duplicate cases below collide with.
  ASSERT_TRUE(db->Execute(insert, params).ok());

  struct Case {
    const char* what;
    std::string sqlstate;
    const char* says;
    // Each call is wrapped in a function so that it runs inside the loop. All cases share one
    // connection, so a case that left it unusable would show up in the next one.
    std::function<PgStatus()> run;
  };
  PgParams duplicate;
  duplicate.AddInt64(7);
  duplicate.AddText("again");
  PgParams bad_text;
  bad_text.AddInt64(8);
  // 0xE9 announces a three-byte character in UTF-8, but the text ends there, so the server refuses
  // it.
  bad_text.AddText("caf\xE9");  // ISO-8859-1, not UTF-8
  // Two texts where the statement was prepared for an integer and a text. The mismatch is expected
  // with an empty SQLSTATE, because it is not the server that reports it.
  PgParams wrong_types;
  wrong_types.AddText("7");
  wrong_types.AddText("x");
  const Case cases[] = {
      {"duplicate key", std::string(kPgUniqueViolation),
       "duplicate key value violates unique constraint",
       [&] { return db->Execute(insert, duplicate); }},
      {"missing table", std::string(kPgUndefinedTable), "relation \"nosuch\" does not exist",
       [&] { return db->Exec("SELECT * FROM nosuch"); }},
      {"bad encoding", std::string(kPgCharacterNotInRepertoire), "invalid byte sequence",
       [&] { return db->Execute(insert, bad_text); }},
      {"syntax", "42601", "syntax error", [&] { return db->Exec("SELEC 1"); }},
      {"prepare", std::string(kPgUndefinedTable), "does not exist",
       [&] {
         // Prepare itself must fail: the server looks up the table while it parses the statement,
         // not only when it is executed.
         PgStatement unused;
         return db->Prepare("DELETE FROM nosuch WHERE id = $1", {PgType::kInt64}, &unused);
       }},
      {"parameter types", "", "Parameters do not match",
       [&] { return db->Execute(insert, wrong_types); }},
  };
  for (const Case& c : cases) {
    PgStatus status = c.run();
    EXPECT_FALSE(status.ok()) << c.what;
    // An error in a statement must not be taken for a lost connection, or callers would give up a
    // connection that still works.
    EXPECT_FALSE(status.connection_lost()) << c.what;
    EXPECT_EQ(status.sqlstate, c.sqlstate) << c.what << ": " << status.text;
    EXPECT_NE(status.text.find(c.says), std::string::npos) << c.what << ": " << status.text;
  }
  // The duplicate's detail names the key; the connection is still good afterwards.
  PgStatus status = db->Execute(insert, duplicate);
  EXPECT_NE(status.detail.find("already exists"), std::string::npos) << status.detail;
  // Just the first insert is left: neither the duplicates nor the row with id 8 was stored.
  EXPECT_EQ(Count(*db, "failing"), 1);
}

TEST_F(PgDatabaseTest, TransactionsKeepOrUndoTheirChanges) {
  auto db = Connect();
  // A second session sees only what has been committed, which makes it the judge of whether
  // changes were kept.
  auto other = Connect();
  ASSERT_TRUE(db && other);
  MakeTable(*db, "moves");
  PgStatement insert;
  ASSERT_TRUE(db->Prepare("INSERT INTO moves (id) VALUES ($1)", {PgType::kInt64}, &insert).ok());
  // `guarded` picks between the two ways of running the same prepared insert: ExecuteGuarded
  // undoes a failed statement alone, Execute lets the failure spoil the open transaction.
  auto add = [&](std::int64_t id, bool guarded = false) {
    PgParams params;
    params.AddInt64(id);
    return guarded ? db->ExecuteGuarded(insert, params) : db->Execute(insert, params);
  };

  EXPECT_FALSE(db->InTransaction());
  ASSERT_TRUE(db->Begin().ok());
  EXPECT_TRUE(db->InTransaction());
  ASSERT_TRUE(add(1).ok());
  ASSERT_TRUE(add(2).ok());
  EXPECT_EQ(Count(*other, "moves"), 0) << "seen before COMMIT";
  ASSERT_TRUE(db->Commit().ok());
  EXPECT_FALSE(db->InTransaction());
  EXPECT_EQ(Count(*other, "moves"), 2);

  ASSERT_TRUE(db->Begin().ok());
  ASSERT_TRUE(add(3).ok());
  ASSERT_TRUE(db->Rollback().ok());
  // Still the two rows from the commit above, so id 3 was undone.
  EXPECT_EQ(Count(*other, "moves"), 2);

  // A guarded failure undoes only itself: the rest of the transaction is kept.
  ASSERT_TRUE(db->Begin().ok());
  ASSERT_TRUE(add(4, true).ok());
  // Id 1 is already committed, so this collides. That the insert of 5 then succeeds proves the
  // transaction was not left in its failed state.
  PgStatus duplicate = add(1, true);
  EXPECT_TRUE(duplicate.Is(kPgUniqueViolation)) << duplicate.text;
  ASSERT_TRUE(add(5, true).ok());
  ASSERT_TRUE(db->Commit().ok());
  // Ids 1, 2, 4 and 5.
  EXPECT_EQ(Count(*other, "moves"), 4);

  // An unguarded failure spoils the transaction: COMMIT must not report success, and it
  // tells what went wrong.
  ASSERT_TRUE(db->Begin().ok());
  ASSERT_TRUE(add(6).ok());
  EXPECT_TRUE(add(1).Is(kPgUniqueViolation));
  // After an error the server refuses further statements until the transaction ends, so this
  // reports that state and not a problem with id 7.
  PgStatus later = add(7);
  EXPECT_TRUE(later.Is(kPgInFailedTransaction)) << later.text;
  EXPECT_TRUE(db->InTransaction());
  // The server answers COMMIT on a failed transaction with a plain ROLLBACK and no error. The
  // wrapper has to turn that into a failure, and it reports the first error (the duplicate key),
  // not the later "in failed transaction".
  PgStatus commit = db->Commit();
  EXPECT_FALSE(commit.ok());
  EXPECT_TRUE(commit.Is(kPgUniqueViolation)) << commit.sqlstate << " " << commit.text;
  EXPECT_NE(commit.text.find("duplicate key"), std::string::npos) << commit.text;
  EXPECT_FALSE(db->InTransaction());
  EXPECT_EQ(Count(*other, "moves"), 4);

  // Guarded statements outside a transaction behave as plain ones.
  EXPECT_TRUE(add(1, true).Is(kPgUniqueViolation));
  EXPECT_TRUE(add(8, true).ok());
  // Only id 8 was added: the guarded duplicate failed without leaving a transaction open behind
  // it.
  EXPECT_EQ(Count(*other, "moves"), 5);
}

// The same COPY in each format, its statement and how CopyBegin is told.
struct CopyFormatCase {
  const char* what;
  std::string sql;
  PgCopyFormat format;
};
// The FORMAT in the SQL and the enum must agree: the server decodes the data by the first, while
// CopyBegin is told by the second how rows are to be written. Text is the server's default, so
// that statement names no format.
const CopyFormatCase kCopyFormats[] = {
    {"binary", "COPY bulk (id, name, score, data) FROM STDIN (FORMAT binary)",
     PgCopyFormat::kBinary},
    {"text", "COPY bulk (id, name, score, data) FROM STDIN", PgCopyFormat::kText},
};

// Binary COPY: every row of a bulk load arrives exactly, or none does.
class PgCopyTest : public PgDatabaseTest {
 protected:
  void SetUp() override {
    PgDatabaseTest::SetUp();
    // The base SetUp can only return from itself when it skips or fails, so its outcome is checked
    // here before a connection is tried.
    if (IsSkipped() || HasFatalFailure()) return;
    db_ = Connect();
    ASSERT_TRUE(db_);
    MakeTable(*db_, "bulk");
  }

  // Binary, to go with the format CopyBegin assumes when it is given none. Tests that try both
  // formats use kCopyFormats instead.
  static const std::string kCopy;

  // Row i of a load: every kind of value, a NULL name now and then.
  static bool NullName(int i) { return i % 7 == 3; }
  static std::string Name(int i) { return "row " + std::to_string(i) + " 'quoted' \"x\" \xC3\xA9"; }
  // The length cycles from 0 to 299 (row 300 is empty) and the bytes wrap around at 256. Row 3,
  // for example, gives the bytes 3, 10 and 17. Contents differ between neighbouring rows, so
  // swapped or shifted data is noticed.
  static std::string Data(int i) {
    std::string bytes(static_cast<std::size_t>(i % 300), '\0');
    for (std::size_t b = 0; b < bytes.size(); ++b) bytes[b] = static_cast<char>(b * 7 + i);
    return bytes;
  }
  // Into a PgParams (cleared first) or a PgCopyRow.
  template <class Values>
  static void RowValues(int i, Values* row) {
    // One PgParams is reused from row to row and must be emptied first. A PgCopyRow comes new from
    // CopyRowBegin for each row.
    if constexpr (std::is_same_v<Values, PgParams>) row->Clear();
    row->AddInt64(i);
    if (NullName(i))
      row->AddNull(PgType::kText);
    else
      row->AddText(Name(i));
    // Most thirds have no exact double, so a format that wrote too few digits would be caught by
    // the exact comparison later.
    row->AddDouble(i / 3.0);
    row->AddBytes(Data(i));
  }

  // Loads the rows and compares them one by one. It expects an empty table, as the ids start at 1
  // each time.
  void LoadAndCheckRows(const CopyFormatCase& format);

  std::unique_ptr<PgDatabase> db_;
};

const std::string PgCopyTest::kCopy =
    "COPY bulk (id, name, score, data) FROM STDIN (FORMAT binary)";

TEST_F(PgCopyTest, LoadsEveryRowExactly) {
  for (const CopyFormatCase& format : kCopyFormats) {
    SCOPED_TRACE(format.what);
    // Both formats load the same ids into the same table, so the second pass would hit the unique
    // constraint without this.
    ASSERT_TRUE(db_->Exec("TRUNCATE bulk").ok());
    LoadAndCheckRows(format);
  }
}

void PgCopyTest::LoadAndCheckRows(const CopyFormatCase& format) {
  constexpr int kRows = 5000;  // more than one chunk
  // The empty string and null pointer mean that no statements go ahead of the COPY and no result
  // is wanted.
  ASSERT_TRUE(db_->CopyBegin(format.sql, {}, nullptr, format.format).ok());
  EXPECT_TRUE(db_->InCopy());
  PgParams row;
  for (int i = 1; i <= kRows; ++i) {
    // Rows gathered as parameters and rows written straight into the data, interleaved.
    PgStatus status;
    // Even rows go through a PgParams, odd ones through a PgCopyRow. Alternating shows that both
    // ways append to the same stream without disturbing each other's rows.
    if (i % 2 == 0) {
      RowValues(i, &row);
      status = db_->CopyRow(row);
    } else {
      // The argument is the number of fields about to be added, and RowValues adds exactly four.
      // CopyRowEnd closes the row and gives the status that the Add calls do not.
      PgCopyRow direct = db_->CopyRowBegin(4);
      RowValues(i, &direct);
      status = db_->CopyRowEnd();
    }
    ASSERT_TRUE(status.ok()) << status.text;
  }
  std::int64_t rows = 0;
  // Errors the server finds in the data surface here, so the load counts as successful only once
  // CopyEnd says so. It also hands back the number of rows loaded.
  PgStatus status = db_->CopyEnd(&rows);
  ASSERT_TRUE(status.ok()) << status.text;
  EXPECT_EQ(rows, kRows);
  EXPECT_FALSE(db_->InCopy());

  PgStatement select;
  ASSERT_TRUE(db_->Prepare("SELECT id, name, score, data FROM bulk ORDER BY id", {}, &select).ok());
  PgResult result;
  ASSERT_TRUE(db_->Execute(select, PgParams(), &result).ok());
  ASSERT_EQ(result.rows(), kRows);
  for (int i = 1; i <= kRows; ++i) {
    // Ordered by id, row index 0 holds id 1. The ASSERT on the id stops at the first gap, since
    // everything after it would be compared with the wrong row.
    const int r = i - 1;
    ASSERT_EQ(result.Int64(r, 0), i);
    EXPECT_EQ(result.IsNull(r, 1), NullName(i)) << i;
    if (!NullName(i)) {
      EXPECT_EQ(result.Bytes(r, 1), Name(i));
    }
    EXPECT_EQ(result.Double(r, 2), i / 3.0) << i;
    EXPECT_EQ(result.Bytes(r, 3), Data(i)) << i;
  }
}

// Values that the text format writes with escapes or by name come back as they were sent,
// in either format and by either way of writing a row.
TEST_F(PgCopyTest, AwkwardValuesComeBackExactly) {
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<char>(b));
  struct Row {
    std::int64_t id;
    std::optional<std::string> name;  // nullopt: NULL
    double score;
    std::string data;
  };
  // In the text format `\N` stands for NULL and a line with `\.` ends the data, so as values they
  // must be escaped to come back as plain strings. Tabs, newlines, returns and backslashes
  // separate or escape fields there. The doubles cover those written by name (NaN, the infinities)
  // and the extremes, where every digit counts.
  const Row rows[] = {
      {std::numeric_limits<std::int64_t>::min(), "back\\slash\\", 0.1, every_byte},
      {std::numeric_limits<std::int64_t>::max(), "tab\tnew\nline\rreturn", -0.0, "\\\n\t"},
      {-1, "\\N", std::numeric_limits<double>::quiet_NaN(), ""},
      {0, "\\.", std::numeric_limits<double>::infinity(), "\\."},
      {1, "", -std::numeric_limits<double>::infinity(), std::string(1, '\0')},
      {2, std::nullopt, std::numeric_limits<double>::denorm_min(), "x"},
      {3, "  spaces  \xC3\xA9", std::numeric_limits<double>::max(), "\\x00"},
      {4, "\\\t\\n", std::numeric_limits<double>::lowest(), "\r\n"},
      {5, "1e400", 1.0 / 3.0, "NULL"},
  };
  // Generic in the target because PgParams and PgCopyRow offer the same Add calls, so both ways
  // get identical values.
  auto values = [](const Row& r, auto* out) {
    out->AddInt64(r.id);
    if (r.name)
      out->AddText(*r.name);
    else
      out->AddNull(PgType::kText);
    out->AddDouble(r.score);
    out->AddBytes(r.data);
  };
  PgStatement select;
  ASSERT_TRUE(db_->Prepare("SELECT id, name, score, data FROM bulk ORDER BY id", {}, &select).ok());
  // Four loads in all: two formats, each with both ways of writing a row.
  for (const CopyFormatCase& format : kCopyFormats) {
    for (const bool direct : {false, true}) {
      SCOPED_TRACE(std::string(format.what) + (direct ? ", PgCopyRow" : ", PgParams"));
      ASSERT_TRUE(db_->Exec("TRUNCATE bulk").ok());
      ASSERT_TRUE(db_->CopyBegin(format.sql, {}, nullptr, format.format).ok());
      for (const Row& r : rows) {
        if (direct) {
          PgCopyRow row = db_->CopyRowBegin(4);
          values(r, &row);
          ASSERT_TRUE(db_->CopyRowEnd().ok());
        } else {
          PgParams row;
          values(r, &row);
          ASSERT_TRUE(db_->CopyRow(row).ok());
        }
      }
      PgStatus status = db_->CopyEnd();
      ASSERT_TRUE(status.ok()) << status.text;
      PgResult result;
      ASSERT_TRUE(db_->Execute(select, PgParams(), &result).ok());
      ASSERT_EQ(result.rows(), static_cast<int>(std::size(rows)));
      // The query returns rows by id while the array is in another order, so a sorted copy is
      // needed to compare by position. The smallest int64 comes first, then -1, 0 and so on.
      std::vector<Row> sorted(std::begin(rows), std::end(rows));
      std::sort(sorted.begin(), sorted.end(),
                [](const Row& a, const Row& b) { return a.id < b.id; });
      for (int i = 0; i < result.rows(); ++i) {
        const Row& r = sorted[static_cast<std::size_t>(i)];
        SCOPED_TRACE(r.id);
        EXPECT_EQ(result.Int64(i, 0), r.id);
        // Fatal on a mismatch, because the code below compares the text only when one is expected.
        ASSERT_EQ(result.IsNull(i, 1), !r.name.has_value());
        if (r.name) {
          EXPECT_EQ(result.Bytes(i, 1), *r.name);
        }
        const double score = result.Double(i, 2);
        // NaN is not equal to itself, so it needs its own check.
        if (std::isnan(r.score)) {
          EXPECT_TRUE(std::isnan(score));
        } else {
          EXPECT_EQ(score, r.score);
          EXPECT_EQ(std::signbit(score), std::signbit(r.score));
        }
        EXPECT_EQ(result.Bytes(i, 3), r.data);
      }
    }
  }
}

// A zero byte in a text value is refused, in either format: never a value cut short there.
TEST_F(PgCopyTest, AZeroByteInTextIsRefusedInEitherFormat) {
  for (const CopyFormatCase& format : kCopyFormats) {
    SCOPED_TRACE(format.what);
    ASSERT_TRUE(db_->CopyBegin(format.sql, {}, nullptr, format.format).ok());
    PgCopyRow row = db_->CopyRowBegin(4);
    row.AddInt64(1);
    // The length is given (6 + 1 + 5 = 12), as a string built from the bare literal would end at
    // the zero byte and test nothing.
    row.AddText(std::string("before\0after", 12));
    row.AddDouble(0);
    row.AddBytes("");
    // Writing the row succeeds, and the refusal comes only with CopyEnd.
    EXPECT_TRUE(db_->CopyRowEnd().ok());
    PgStatus status = db_->CopyEnd();
    EXPECT_EQ(status.sqlstate, kPgCharacterNotInRepertoire) << status.text;
    EXPECT_EQ(Count(*db_, "bulk"), 0);
  }
}

// Loads take the text format, but not where the client encoding's characters may hold the
// byte of a backslash, which the text format would read as an escape.
TEST_F(PgCopyTest, LoadsTakeTextUnlessTheEncodingHidesBackslashes) {
  struct Case {
    const char* encoding;
    PgCopyFormat format;
  };
  // UTF8 comes again at the end, after encodings that need binary, to show that the answer follows
  // the current setting and does not stick to an earlier one.
  const Case cases[] = {
      {"UTF8", PgCopyFormat::kText},   {"LATIN1", PgCopyFormat::kText},
      {"SJIS", PgCopyFormat::kBinary}, {"BIG5", PgCopyFormat::kBinary},
      {"GBK", PgCopyFormat::kBinary},  {"UTF8", PgCopyFormat::kText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoding);
    // The encoding is changed with plain SQL, not through a call of the wrapper, so
    // CopyFormatForLoads has to learn of it from the connection.
    ASSERT_TRUE(db_->Exec(std::string("SET client_encoding TO '") + c.encoding + "'").ok());
    EXPECT_EQ(db_->CopyFormatForLoads(), c.format);
  }
}

TEST_F(PgCopyTest, AFailedLoadKeepsNoneOfItsRows) {
  struct Case {
    const char* what;
    std::string sqlstate;
    const char* says;
    std::function<void(PgParams*)> bad_row;  // sent after 100 good rows
  };
  // The duplicate is a second row 5 within the same load. One field where the COPY names four
  // columns gives 22P04, and a 12-byte text where a float8 needs 8 bytes gives 22P03. Where `says`
  // is empty it matches any message, so the code alone decides.
  const Case cases[] = {
      {"duplicate key", std::string(kPgUniqueViolation), "duplicate key",
       [](PgParams* row) { RowValues(5, row); }},
      {"bad encoding", std::string(kPgCharacterNotInRepertoire), "invalid byte sequence",
       [](PgParams* row) {
         row->Clear();
         row->AddInt64(1000);
         row->AddText("caf\xE9");
         row->AddDouble(0);
         row->AddBytes("");
       }},
      {"too few fields", "22P04", "",
       [](PgParams* row) {
         row->Clear();
         row->AddInt64(1001);
       }},
      {"wrong type", "22P03", "",
       [](PgParams* row) {
         row->Clear();
         row->AddInt64(1002);
         row->AddText("x");
         row->AddText("not a float8");
         row->AddBytes("");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(db_->CopyBegin(kCopy).ok());
    PgParams row;
    for (int i = 1; i <= 100; ++i) {
      RowValues(i, &row);
      ASSERT_TRUE(db_->CopyRow(row).ok());
    }
    c.bad_row(&row);
    // CopyRow passes data on without waiting for the server's verdict, so a bad row is not an
    // error yet and callers must look at CopyEnd.
    PgStatus sent = db_->CopyRow(row);
    EXPECT_TRUE(sent.ok()) << sent.text;  // the server finds out later
    PgStatus status = db_->CopyEnd();
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(status.sqlstate, c.sqlstate) << status.text;
    EXPECT_NE(status.text.find(c.says), std::string::npos) << status.text;
    EXPECT_FALSE(status.connection_lost());
    EXPECT_FALSE(db_->InCopy());
    // The hundred good rows are gone too. The next case depends on that, as it sends the same ids
    // again.
    EXPECT_EQ(Count(*db_, "bulk"), 0);
  }
}

// A COPY begun in one message with the statements before it (a transaction begun later, a
// query whose result the caller wants): their results come back, and a failure anywhere in
// the message fails CopyBegin, starts no COPY and leaves a failed transaction that COMMIT
// does not report as a success.
TEST_F(PgCopyTest, StatementsSentWithTheCopyFailItOrGiveTheirResult) {
  ASSERT_TRUE(db_->BeginLater(1000).ok());
  // Already true although nothing has been sent: callers see a transaction from BeginLater on.
  EXPECT_TRUE(db_->InTransaction());
  PgResult before;
  ASSERT_TRUE(db_->CopyBegin(kCopy, "SELECT 1; SELECT 41 + 1", &before).ok());
  PgParams row;
  RowValues(1, &row);
  ASSERT_TRUE(db_->CopyRow(row).ok());
  ASSERT_TRUE(db_->CopyEnd().ok());
  // Of several statements it is the last one's result that comes back: 42, not 1. It is read after
  // the load here, so the COPY has not overwritten it.
  EXPECT_EQ(before.Int64(0, 0), 42);
  ASSERT_TRUE(db_->Commit().ok());
  EXPECT_FALSE(db_->InTransaction());
  // This row stays for the rest of the test, which is why the failing cases below expect a count
  // of 1 and not 0.
  EXPECT_EQ(Count(*db_, "bulk"), 1);

  struct Case {
    const char* what;
    std::string before;
    std::string copy;
    std::string sqlstate;
  };
  // 1/0 gives 22012 (division by zero), and the statement after it must not hide that. In the
  // second case the leading SELECT succeeds and the COPY is what fails.
  const Case cases[] = {
      {"a statement before the COPY", "SELECT 1; SELECT 1/0; SELECT 2", kCopy, "22012"},
      {"the COPY itself", "SELECT 1", "COPY no_such_table FROM STDIN (FORMAT binary)",
       std::string(kPgUndefinedTable)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(db_->BeginLater(1000).ok());
    PgStatus status = db_->CopyBegin(c.copy, c.before, &before);
    EXPECT_EQ(status.sqlstate, c.sqlstate) << status.text;
    EXPECT_FALSE(db_->InCopy());
    // The failed message still opened the transaction, so the caller has to end it. Commit does
    // so, and repeats the original error.
    EXPECT_TRUE(db_->InTransaction());
    PgStatus commit = db_->Commit();
    EXPECT_FALSE(commit.ok());
    EXPECT_EQ(commit.sqlstate, c.sqlstate) << commit.text;
    EXPECT_FALSE(db_->InTransaction());
    EXPECT_EQ(Count(*db_, "bulk"), 1);
  }
  // A transaction that sent nothing commits and rolls back as nothing.
  for (bool commit : {true, false}) {
    ASSERT_TRUE(db_->BeginLater(1000).ok());
    // No statement followed BeginLater, so there is nothing on the server to end and both calls
    // must succeed and clear the state.
    EXPECT_TRUE((commit ? db_->Commit() : db_->Rollback()).ok());
    EXPECT_FALSE(db_->InTransaction());
  }
}

// A transaction begun later opens with the next statement, whatever its kind, and holds its
// lock wait; on a connection lost before that, the statement and COMMIT fail.
TEST_F(PgCopyTest, ATransactionBegunLaterOpensWithTheNextStatement) {
  auto other = Connect();
  ASSERT_TRUE(other);
  PgStatement insert;
  ASSERT_TRUE(db_->Prepare("INSERT INTO bulk (id) VALUES ($1)", {PgType::kInt64}, &insert).ok());
  // The three ways of running a statement: Exec with plain SQL, Query with parameters, and Execute
  // of a prepared statement. Each must bring the pending BEGIN with it.
  for (const char* how : {"text", "parameters", "prepared"}) {
    SCOPED_TRACE(how);
    const std::string kind = how;
    ASSERT_TRUE(db_->BeginLater(1234).ok());
    PgParams params;
    params.AddInt64(7);
    PgStatus status = kind == "text" ? db_->Exec("INSERT INTO bulk (id) VALUES (7)")
                      : kind == "parameters"
                          ? db_->Query("INSERT INTO bulk (id) VALUES ($1)", params)
                          : db_->Execute(insert, params);
    ASSERT_TRUE(status.ok()) << status.text;
    PgResult wait;
    ASSERT_TRUE(db_->Exec("SHOW lock_timeout", &wait).ok());
    // SHOW picks the largest unit that divides evenly, so 1234 is shown as `1234ms` while 1000
    // would read `1s`. That is why this test uses uneven numbers where it reads the setting back.
    EXPECT_EQ(wait.Bytes(0, 0), "1234ms");
    EXPECT_EQ(Count(*other, "bulk"), 0) << "seen before COMMIT";
    // The rollback also frees id 7 for the next way, which inserts the same row.
    ASSERT_TRUE(db_->Rollback().ok());
  }
  // The wait of a transaction is its own, whatever the session's.
  ASSERT_TRUE(db_->SetLockWait(1234).ok());
  // One wait equal to the session's and one that differs. The first catches a shortcut that skips
  // the setting, the second a transaction's wait that outlives its COMMIT.
  for (int wait : {1234, 77}) {
    ASSERT_TRUE(db_->BeginLater(wait).ok());
    PgResult shown;
    ASSERT_TRUE(db_->Exec("SHOW lock_timeout", &shown).ok());
    EXPECT_EQ(shown.Bytes(0, 0), std::to_string(wait) + "ms");
    ASSERT_TRUE(db_->Commit().ok());
    ASSERT_TRUE(db_->Exec("SHOW lock_timeout", &shown).ok());
    EXPECT_EQ(shown.Bytes(0, 0), "1234ms");
  }
  ASSERT_TRUE(db_->BeginLater(1000).ok());
  Terminate(*db_);
  // This is the first message since BeginLater, so it is where the pending BEGIN meets the lost
  // connection.
  PgStatus status = db_->CopyBegin(kCopy, "SELECT 1");
  EXPECT_TRUE(status.connection_lost()) << status.text;
  EXPECT_FALSE(db_->InCopy());
  // Not the empty transaction that commits as nothing: a statement was tried and failed, so
  // success here would hide lost work.
  EXPECT_FALSE(db_->Commit().ok());
  EXPECT_FALSE(db_->BeginLater(1000).ok());
  EXPECT_EQ(Count(*other, "bulk"), 0);
}

TEST_F(PgCopyTest, AnAbandonedLoadKeepsNothingAndTheConnectionGoesOn) {
  ASSERT_TRUE(db_->CopyBegin(kCopy).ok());
  PgParams row;
  RowValues(1, &row);
  ASSERT_TRUE(db_->CopyRow(row).ok());
  // The server ends an aborted COPY with an error, but that is the outcome asked for, so CopyAbort
  // reports success.
  PgStatus status = db_->CopyAbort();
  EXPECT_TRUE(status.ok()) << status.text;
  EXPECT_FALSE(db_->InCopy());
  EXPECT_EQ(Count(*db_, "bulk"), 0);
  // Inside a transaction the COPY fails it, as any failed statement does.
  ASSERT_TRUE(db_->Begin().ok());
  ASSERT_TRUE(db_->CopyBegin(kCopy).ok());
  ASSERT_TRUE(db_->CopyAbort().ok());
  // The abort itself was fine, yet the transaction around it is failed and cannot be committed.
  EXPECT_FALSE(db_->Commit().ok());
  EXPECT_EQ(Count(*db_, "bulk"), 0);
}

TEST_F(PgCopyTest, CopyIsOnlyForCopyBegin) {
  // Exec has no way to feed or read the data of a COPY, so both directions are refused as a client
  // error. The connection must also be brought out of its COPY state, or the SELECT that follows
  // could not run.
  for (const char* sql : {"COPY bulk FROM STDIN", "COPY bulk TO STDOUT"}) {
    PgStatus status = db_->Exec(sql);
    EXPECT_FALSE(status.ok()) << sql;
    EXPECT_EQ(status.kind, PgStatus::Kind::kClient) << sql << ": " << status.text;
    PgResult result;
    EXPECT_TRUE(db_->Exec("SELECT 1", &result).ok()) << "the connection is stuck after " << sql;
  }
  // The statement is valid SQL but starts no COPY, so CopyBegin has to fail and leave no load
  // open.
  EXPECT_FALSE(db_->CopyBegin("SELECT 1").ok());
  EXPECT_FALSE(db_->InCopy());
  EXPECT_FALSE(db_->CopyRow(PgParams()).ok());
  // CopyRowBegin returns the row itself and no status, so without an open COPY the error can only
  // come from CopyRowEnd.
  PgCopyRow stray = db_->CopyRowBegin(1);
  stray.AddInt64(1);
  EXPECT_FALSE(db_->CopyRowEnd().ok());
  EXPECT_FALSE(db_->CopyEnd().ok());
  EXPECT_TRUE(db_->Exec("SELECT 1").ok());
}

TEST_F(PgCopyTest, ALostConnectionFailsTheLoad) {
  ASSERT_TRUE(db_->CopyBegin(kCopy).ok());
  PgParams row;
  RowValues(1, &row);
  ASSERT_TRUE(db_->CopyRow(row).ok());
  Terminate(*db_);
  // Rows are buffered and sent in chunks, so CopyRow may go on succeeding for a while after the
  // connection has died. The loop stops at the first failure, but does not require one.
  for (int i = 2; i <= 2000; ++i) {  // past a chunk: sending may notice the loss, or not
    RowValues(i, &row);
    if (!db_->CopyRow(row).ok()) break;
  }
  // Whether or not a CopyRow failed, CopyEnd must report the loss, as it is the call that callers
  // rely on for the outcome.
  PgStatus status = db_->CopyEnd();
  EXPECT_FALSE(status.ok());
  EXPECT_TRUE(status.connection_lost()) << status.text;
  EXPECT_FALSE(status.text.empty());
  auto other = Connect();
  ASSERT_TRUE(other);
  EXPECT_EQ(Count(*other, "bulk"), 0);
}

TEST_F(PgDatabaseTest, ALockedRowFailsAfterTheWait) {
  auto holder = Connect();
  auto waiter = Connect();
  ASSERT_TRUE(holder && waiter);
  MakeTable(*holder, "locked");
  ASSERT_TRUE(holder->Exec("INSERT INTO locked (id, name) VALUES (1, 'a'), (2, 'b')").ok());
  ASSERT_TRUE(holder->Begin().ok());
  // FOR UPDATE keeps row 1 locked until the holder commits. Row 2 stays free for comparison.
  ASSERT_TRUE(holder->Exec("SELECT id FROM locked WHERE id = 1 FOR UPDATE").ok());

  PgStatement update;
  ASSERT_TRUE(
      waiter->Prepare("UPDATE locked SET name = 'changed' WHERE id = $1", {PgType::kInt64}, &update)
          .ok());
  auto change = [&](std::int64_t id) {
    PgParams params;
    params.AddInt64(id);
    // Guarded, so that in the case with a transaction the timeout undoes just this update.
    // Unguarded, the change of row 2 and the commit after it would fail.
    return waiter->ExecuteGuarded(update, params);
  };
  struct Case {
    const char* what;
    int wait_ms;
    bool transaction_only;
  };
  // To the server a lock_timeout of 0 means waiting without limit, so a wait of 0 cannot be handed
  // over as it stands: here it must fail at once with a lock timeout. The last case sets the wait
  // for one transaction only, hence the Begin before it.
  const Case cases[] = {
      {"no wait", 0, false}, {"a short wait", 30, false}, {"a wait for one transaction", 30, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.transaction_only) {
      ASSERT_TRUE(waiter->Begin().ok());
    }
    ASSERT_TRUE(waiter->SetLockWait(c.wait_ms, c.transaction_only).ok());
    PgStatus status = change(1);
    EXPECT_TRUE(status.Is(kPgLockNotAvailable)) << status.sqlstate << " " << status.text;
    EXPECT_NE(status.text.find("lock timeout"), std::string::npos) << status.text;
    EXPECT_FALSE(status.connection_lost());
    EXPECT_TRUE(change(2).ok()) << "a row nobody holds";
    if (c.transaction_only) {
      ASSERT_TRUE(waiter->Commit().ok());
    }
  }
  ASSERT_TRUE(holder->Commit().ok());
  // With the lock gone the same prepared update works, so the timeouts left the waiter's
  // connection and statement usable.
  EXPECT_TRUE(change(1).ok());
  PgResult result;
  ASSERT_TRUE(holder->Exec("SELECT count(*) FROM locked WHERE name = 'changed'", &result).ok());
  // Both rows: 1 just now, 2 during the cases.
  EXPECT_EQ(result.Int64(0, 0), 2);
}

TEST_F(PgDatabaseTest, ALostConnectionIsAnErrorFromThenOn) {
  struct Case {
    const char* what;
    bool in_transaction;
    bool prepared;
  };
  const Case cases[] = {
      {"idle", false, false},
      {"in a transaction", true, false},
      {"prepared statement", false, true},
      {"prepared statement in a transaction", true, true},
  };
  auto observer = Connect();
  ASSERT_TRUE(observer);
  MakeTable(*observer, "lost");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto db = Connect();
    ASSERT_TRUE(db);
    // Prepared while the connection is alive, since the cases with `prepared` use it after the
    // loss.
    PgStatement insert;
    ASSERT_TRUE(db->Prepare("INSERT INTO lost (id) VALUES ($1)", {PgType::kInt64}, &insert).ok());
    if (c.in_transaction) {
      ASSERT_TRUE(db->Begin().ok());
      PgParams params;
      params.AddInt64(1);
      // A row that was written but not committed: the server must drop it along with the
      // connection.
      ASSERT_TRUE(db->Execute(insert, params).ok());
    }
    Terminate(*db);
    PgParams params;
    params.AddInt64(2);
    // With no transaction open, a quiet reconnect and retry might look harmless, but it would
    // store row 2 or 3 and the count at the end would show it.
    PgStatus status =
        c.prepared ? db->Execute(insert, params) : db->Exec("INSERT INTO lost (id) VALUES (3)");
    EXPECT_FALSE(status.ok());
    EXPECT_TRUE(status.connection_lost());
    EXPECT_FALSE(status.text.empty());
    EXPECT_TRUE(db->connection_lost());
    // Every later call fails too, COMMIT above all.
    for (PgStatus again : {db->Exec("SELECT 1"), db->Execute(insert, params), db->Commit(),
                           db->Begin(), db->Rollback()}) {
      // The list is built before the loop starts, so all five calls have run by now, in the order
      // written. A COMMIT that reported success here would tell the caller that lost changes were
      // kept.
      EXPECT_FALSE(again.ok());
      EXPECT_TRUE(again.connection_lost()) << again.text;
      EXPECT_FALSE(again.text.empty());
    }
    bool exists = false;
    EXPECT_FALSE(db->TableExists("lost", &exists).ok());
    // Checked from the observer, whose connection was not ended. It covers row 1 of the open
    // transaction and the statement tried after the loss.
    EXPECT_EQ(Count(*observer, "lost"), 0) << "the lost transaction's rows were kept";
  }
}

TEST_F(PgDatabaseTest, TheServersLastWordsAreTheText) {
  auto db = Connect();
  ASSERT_TRUE(db);
  Terminate(*db);
  PgStatus status = db->Exec("SELECT 1");
  ASSERT_TRUE(status.connection_lost());
  // Either the server's own message, or libpq's account of the closed connection.
  EXPECT_TRUE(status.text.find("terminating connection") != std::string::npos ||
              status.text.find("server closed the connection") != std::string::npos)
      << status.text;
  // libpq's messages end in a newline and may span several lines; the wrapper's text is a single
  // line.
  EXPECT_EQ(status.text.find('\n'), std::string::npos);
}

TEST_F(PgDatabaseTest, AcquireSharesAConnectionPerThreadAndReplacesALostOne) {
  std::shared_ptr<PgDatabase> first, second;
  ASSERT_TRUE(PgDatabase::Acquire(server().Uri(), &first).ok());
  ASSERT_TRUE(PgDatabase::Acquire(server().Uri(), &second).ok());
  EXPECT_EQ(first, second);
  Terminate(*first);
  // The failing statement comes first, so Acquire is tested with a loss that the shared connection
  // has already noticed.
  EXPECT_FALSE(first->Exec("SELECT 1").ok());
  std::shared_ptr<PgDatabase> fresh;
  ASSERT_TRUE(PgDatabase::Acquire(server().Uri(), &fresh).ok());
  // `first` is still held, so the new object cannot have been given the same address and the
  // comparison means something.
  EXPECT_NE(fresh, first);
  EXPECT_TRUE(fresh->Exec("SELECT 1").ok());
  EXPECT_TRUE(first->connection_lost()) << "the old users must keep failing";
}

TEST_F(PgDatabaseTest, DroppedStatementsLeaveTheServer) {
  auto db = Connect();
  ASSERT_TRUE(db);
  // The view lists the prepared statements of this session alone. It is queried as plain SQL, so
  // the query does not count itself.
  auto prepared = [&] {
    PgResult result;
    EXPECT_TRUE(db->Exec("SELECT count(*) FROM pg_prepared_statements", &result).ok());
    return result.Int64(0, 0);
  };
  // Each `stmt` dies at the end of its pass. If that did not release the server's copy, the count
  // after the loop would be 21 instead of 1.
  for (int i = 0; i < 20; ++i) {
    PgStatement stmt;
    ASSERT_TRUE(db->Prepare("SELECT $1::int8 + 1", {PgType::kInt64}, &stmt).ok());
    PgParams params;
    params.AddInt64(i);
    PgResult result;
    ASSERT_TRUE(db->Execute(stmt, params, &result).ok());
    EXPECT_EQ(result.Int64(0, 0), i + 1);
  }
  PgStatement kept;
  ASSERT_TRUE(db->Prepare("SELECT 1", {}, &kept).ok());
  EXPECT_EQ(prepared(), 1);
  // Moving a statement keeps it; replacing one drops the old.
  PgStatement moved = std::move(kept);
  // `moved` holds "SELECT 1" at this point, and preparing into it must drop that one on the
  // server. With `another` this leaves two, not three.
  ASSERT_TRUE(db->Prepare("SELECT 2", {}, &moved).ok());
  PgStatement another;
  ASSERT_TRUE(db->Prepare("SELECT 3", {}, &another).ok());
  EXPECT_EQ(prepared(), 2);
  EXPECT_TRUE(db->Execute(moved, PgParams()).ok());
  EXPECT_FALSE(db->Execute(kept, PgParams()).ok());  // moved from: no statement
}

TEST_F(PgDatabaseTest, AStatementMayOutliveItsConnection) {
  // Declared outside the block so that it is destroyed after the connection. Its destructor then
  // has nothing to release on a server and must not reach for the PgDatabase that is gone.
  PgStatement stmt;
  {
    auto db = Connect();
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->Prepare("SELECT 1", {}, &stmt).ok());
  }
  // The handle does not learn that its connection has closed, so being true means that a statement
  // was prepared, not that it can still be executed.
  EXPECT_TRUE(static_cast<bool>(stmt));
}

}  // namespace
}  // namespace rt
