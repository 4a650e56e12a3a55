// What an import keeps, leaves out and refuses; typed columns that SQL can query.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "doctables/export.h"
#include "doctables/import.h"
#include "doctables/infer.h"
#include "doctables/layout_text.h"
#include "doctables/internal/values.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/fixtures/xml_tree.h"

namespace {

// Imports small XML texts into a SQLite file in a temporary folder and judges the result by the
// returned status, the counters in the report and the rows that plain SQL finds. Run does the
// import and fills report_, Query opens the same file directly through sqlite3, and ExportedText
// writes a table back as XML for a comparison of trees. Several tests import twice, because the
// second run must cope with the tables and key the first one left. The last two tests use no
// database: they check the choice of column types and the layout parser's messages.
constexpr const char* kParts =
    "<?xml version=\"1.0\"?>\n"
    "<parts>\n"
    "  <part id=\"1\">\n"
    "    <name>Bolt &amp; nut</name>\n"
    "    <price>0.25</price>\n"
    "    <tag>metal</tag>\n"
    "    <tag>small</tag>\n"
    "  </part>\n"
    "  <part id=\"2\">\n"
    "    <name>Gear</name>\n"
    "    <price>12.5</price>\n"
    "    <tag>metal</tag>\n"
    "  </part>\n"
    "</parts>\n";

// Overlaps kParts at id 2 and adds id 3. Tables made from kParts have no place for colour, so an
// update stores seven of the eight values here. Each part has its own line, so a test can expect
// the line number of the clashing record.
constexpr const char* kPrices =
    "<parts>\n"
    "  <part id=\"2\"><name>Gear</name><price>11.9</price><tag>steel</tag><colour>red</colour></part>\n"
    "  <part id=\"3\"><name>Washer</name><price>0.05</price></part>\n"
    "</parts>\n";

class Import : public ::testing::Test {
 protected:
  // The name is only a label that error messages quote, as in "parts.xml:5:"; no such file is
  // written. Every call passes the same report_, and the tests read it as describing the last run
  // alone.
  doctables::Status Run(const char* name, const char* text, const doctables::ImportOptions& options) {
    return doctables::Import({name, text, true}, db_, options, &report_);
  }
  std::string ExportedText(const std::string& table) {
    const std::string out = dir_.Path("out.xml");
    doctables::ExportReport report;
    const doctables::Status status = doctables::Export(db_, table, out, {}, &report);
    // EXPECT rather than ASSERT, because a fatal assertion returns void and cannot stand in a
    // function that returns a string.
    EXPECT_TRUE(status.ok()) << status.message;
    std::ifstream in(out, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Errors from SQL are not reported here: a failing statement just yields no rows, which then
  // differs from the expected text. Fields are joined by "|" and each row ends in ";", so two rows
  // of one column read "a;b;". Tests also use it for DROP and CREATE.
  std::string Query(const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(db_.c_str(), &db);
    std::string rows;
    sqlite3_exec(
        db, sql.c_str(),
        [](void* out, int n, char** values, char**) {
          auto* text = static_cast<std::string*>(out);
          // SQLite passes SQL NULL as a null pointer, which must not reach std::string, so it is
          // spelled out as NULL.
          for (int i = 0; i < n; ++i) *text += std::string(i > 0 ? "|" : "") + (values[i] ? values[i] : "NULL");
          *text += ";";
          // Any other return value would make sqlite3_exec stop after this row.
          return 0;
        },
        &rows, nullptr);
    // Closing at once means no connection of the test is left open on the file when the next
    // import writes to it.
    sqlite3_close(db);
    return rows;
  }
  std::string InferredLayout(const char* text) {
    doctables::Inference inference;
    EXPECT_TRUE(doctables::Infer({"doc.xml", text, true}, {}, &inference).ok());
    return doctables::FormatLayout(inference.schema);
  }

  // Must stay above db_, whose initialiser calls dir_.Path; members are initialised in the order
  // of declaration.
  fixtures::TempDir dir_;
  std::string db_ = dir_.Path("shop.db");
  doctables::ImportReport report_;
};

TEST_F(Import, TypedColumnsAnswerSql) {
  ASSERT_TRUE(Run("parts.xml", kParts, {}).ok());
  EXPECT_EQ(Query("SELECT name FROM part WHERE price > 5"), "Gear;");
  EXPECT_EQ(Query("SELECT typeof(id), typeof(price) FROM part WHERE id = 1"), "integer|real;");
  // id__ and part__id link the rows and are separate from the id attribute of the document.
  // Ordering by tag.id__ gives the tags in document order.
  EXPECT_EQ(Query("SELECT part.name, tag.tag FROM part JOIN tag ON tag.part__id = part.id__ "
                  "ORDER BY tag.id__"),
            "Bolt & nut|metal;Bolt & nut|small;Gear|metal;");
}

TEST_F(Import, UpdateByKeyReplacesTheRecordAndEverythingBelowIt) {
  doctables::ImportOptions options;
  options.key = {"id"};
  ASSERT_TRUE(Run("parts.xml", kParts, options).ok());
  // The second run names no key, so matching id 2 depends on the key that the first import left
  // with the tables.
  options.key.clear();
  options.update = true;
  const doctables::Status status = Run("prices.xml", kPrices, options);
  ASSERT_TRUE(status.ok()) << status.message;
  EXPECT_EQ(report_.records, 2);
  EXPECT_EQ(report_.replaced, 1);
  EXPECT_EQ(report_.left_out.at("colour"), 1);
  // Part 2 brings five values and part 3 three: eight read, seven stored, and colour makes the
  // difference.
  EXPECT_EQ(report_.values_read, report_.values_stored + 1);
  // Gear's old tag "metal" is gone and "steel" is there once, so the child rows were replaced and
  // not added to. The "metal" that remains belongs to part 1.
  EXPECT_EQ(Query("SELECT tag FROM tag ORDER BY id__"), "metal;small;steel;");
  EXPECT_EQ(fixtures::TreeDifference(
                "<parts><part id=\"1\"><name>Bolt &amp; nut</name><price>0.25</price><tag>metal</tag>"
                "<tag>small</tag></part><part id=\"2\"><name>Gear</name><price>11.9</price>"
                "<tag>steel</tag></part><part id=\"3\"><name>Washer</name><price>0.05</price></part></parts>",
                ExportedText("part")),
            "");
}

TEST_F(Import, AKeyTheTableHoldsFailsWithoutUpdateAndKeepsNothing) {
  doctables::ImportOptions options;
  options.key = {"id"};
  ASSERT_TRUE(Run("parts.xml", kParts, options).ok());
  const doctables::Status status = Run("prices.xml", kPrices, {});
  EXPECT_EQ(status.kind, doctables::ErrorKind::kInput);
  EXPECT_NE(status.message.find("prices.xml:2:"), std::string::npos) << status.message;
  EXPECT_NE(status.message.find("use --update"), std::string::npos) << status.message;
  EXPECT_EQ(Query("SELECT count(*) FROM part"), "2;");
}

TEST_F(Import, AUsersLayoutLeavesOutWhatItOmitsAndSaysSo) {
  std::string layout = InferredLayout(kParts);
  // These lines must match the output of FormatLayout exactly, indentation included. If its format
  // changes, the assertion below stops the test and prints the layout.
  for (const char* line : {"    attribute id id INTEGER\n", "    element tag table tag text tag TEXT end\n"}) {
    const std::size_t at = layout.find(line);
    ASSERT_NE(at, std::string::npos) << layout;
    layout.erase(at, std::string(line).size());
  }
  doctables::ImportOptions options;
  options.layout_text = layout;
  ASSERT_TRUE(Run("parts.xml", kParts, options).ok());
  // Part 1 has five values and part 2 has four. Only the two names and two prices still have
  // columns; the three tags and two ids make up the other five, so nothing goes uncounted.
  EXPECT_EQ(report_.values_read, 9);
  EXPECT_EQ(report_.values_stored, 4);
  EXPECT_EQ(report_.left_out.at("tag"), 3);
  EXPECT_EQ(report_.left_out.at("part/@id"), 2);
}

TEST_F(Import, AValueThatDoesNotFitItsColumnFailsUnlessLenient) {
  std::string layout = InferredLayout(kParts);
  const std::size_t at = layout.find("price REAL");
  ASSERT_NE(at, std::string::npos);
  // Ten is the length of "price REAL". Neither 0.25 nor 12.5 can then be held by the column.
  layout.replace(at, 10, "price INTEGER");
  doctables::ImportOptions options;
  options.layout_text = layout;
  doctables::Status status = Run("parts.xml", kParts, options);
  EXPECT_EQ(status.kind, doctables::ErrorKind::kInput);
  EXPECT_NE(status.message.find("parts.xml:5:"), std::string::npos) << status.message;
  EXPECT_NE(status.message.find("does not fit column price (INTEGER)"), std::string::npos) << status.message;
  // This check has to come before any Query, since sqlite3_open can itself create a missing
  // database file.
  EXPECT_FALSE(std::filesystem::exists(db_)) << "a failed import into a new file leaves none";

  options.lenient = true;
  status = Run("parts.xml", kParts, options);
  ASSERT_TRUE(status.ok()) << status.message;
  EXPECT_EQ(report_.left_out.at("price/text() (not INTEGER)"), 2);
  // count(price) skips NULL, so zero means that neither refused value was stored in some other
  // form.
  EXPECT_EQ(Query("SELECT count(price) FROM part"), "0;");
}

TEST_F(Import, LaterDocumentsKeepTheTablesAndTheirFailuresKeepNothing) {
  ASSERT_TRUE(Run("parts.xml", kParts, {}).ok());
  // A table dropped since is made again.
  Query("DROP TABLE tag");
  ASSERT_TRUE(Run("parts.xml", kParts, {}).ok());
  // Three and not six: the first import's tags went with the dropped table. The part table was
  // kept, and with no key given it now holds both copies, four rows.
  EXPECT_EQ(Query("SELECT count(*) FROM tag"), "3;");
  // Another root, a malformed document: an error, and the tables stay as they were.
  doctables::ImportOptions options;
  options.table = "part";
  EXPECT_EQ(Run("other.xml", "<items><part/></items>", options).kind, doctables::ErrorKind::kInput);
  // The part element is still open when the end tag of parts arrives, so the document breaks after
  // a record has begun. The count of four below shows that id 9 was not kept.
  const doctables::Status broken = Run("broken.xml", "<parts><part id=\"9\"></parts>", options);
  EXPECT_EQ(broken.kind, doctables::ErrorKind::kInput);
  EXPECT_NE(broken.message.find("broken.xml:1:"), std::string::npos) << broken.message;
  EXPECT_EQ(Query("SELECT count(*) FROM part"), "4;");
}

TEST_F(Import, BatchesBeforeAFailureStayCommitted) {
  ASSERT_TRUE(Run("parts.xml", kParts, {}).ok());
  doctables::ImportOptions options;
  options.table = "part";
  // With one record to a batch, id 7 is committed before "x" fails to fit the INTEGER column id.
  // The table then has the two parts from before and this one.
  options.batch = 1;
  const doctables::Status status =
      Run("more.xml", "<parts><part id=\"7\"/><part id=\"x\"/></parts>", options);
  EXPECT_EQ(status.kind, doctables::ErrorKind::kInput);
  EXPECT_EQ(report_.committed, 1);
  EXPECT_EQ(Query("SELECT count(*) FROM part"), "3;");
}

TEST_F(Import, NothingOutsideTheDocumentIsReadAndDepthIsBounded) {
  const std::string secret = dir_.Path("secret.txt");
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the import could reach it.
  std::ofstream(secret) << "secret";
  const std::string external = "<!DOCTYPE r [<!ENTITY e SYSTEM \"" + secret + "\">]><r><i>&e;</i><i/></r>";
  const doctables::Status status = Run("external.xml", external.c_str(), {});
  // Refusing the document and importing it without the file's text are both accepted. If it is
  // imported, table i must exist, as a failed query would give an empty string instead of "0;".
  if (status.ok()) {
    EXPECT_EQ(Query("SELECT count(*) FROM i WHERE i LIKE '%secret%'"), "0;");
  }

  std::string deep;
  for (int i = 0; i < 300; ++i) deep += "<a>";
  for (int i = 0; i < 300; ++i) deep += "</a>";
  const doctables::Status too_deep = Run("deep.xml", deep.c_str(), {});
  EXPECT_EQ(too_deep.kind, doctables::ErrorKind::kInput);
  EXPECT_NE(too_deep.message.find("nested deeper than 256"), std::string::npos) << too_deep.message;
}

TEST_F(Import, AnyOtherTableOrViewIsWrittenAsRowsOfItsColumns) {
  ASSERT_TRUE(Run("parts.xml", kParts, {}).ok());
  // The view tests three things at once: the space in its name becomes an underscore in the root
  // element, a computed column is written like a stored one, and a NULL column gives no element at
  // all.
  Query("CREATE VIEW \"cheap parts\" AS SELECT part.name, part.price, count(tag.id__) AS tags, "
        "NULL AS missing FROM part LEFT JOIN tag ON tag.part__id = part.id__ GROUP BY part.id__");
  EXPECT_EQ(fixtures::TreeDifference("<cheap_parts><row><name>Bolt &amp; nut</name><price>0.25</price>"
                                     "<tags>2</tags></row><row><name>Gear</name><price>12.5</price>"
                                     "<tags>1</tags></row></cheap_parts>",
                                     ExportedText("cheap parts")),
            "");
  doctables::ExportReport report;
  const doctables::Status missing = doctables::Export(db_, "nosuch", dir_.Path("x.xml"), {}, &report);
  EXPECT_EQ(missing.kind, doctables::ErrorKind::kDatabase);
  EXPECT_NE(missing.message.find("no table nosuch"), std::string::npos) << missing.message;
}

TEST(Values, ANumberColumnOnlyWhereEveryTextComesBackTheSame) {
  struct Case {
    std::vector<const char*> texts;
    const char* type;
  };
  // The texts of a case form one column, and a single text can decide its type:
  // 9223372036854775808 is one past the largest signed 64-bit integer and turns its column to
  // REAL. Spelling counts as well as value, so 007 and +3 stay TEXT. For 12.50, 0.25 and -1.10,
  // two decimals throughout and at most four digits give DECIMAL(4,2), while 1.2 beside 1.10 has
  // no common scale.
  const Case cases[] = {
      {{"1", "-12", "0", "9223372036854775807"}, "INTEGER"},
      {{"1", "9223372036854775808"}, "REAL"},
      {{"007"}, "TEXT"},
      {{"-0"}, "TEXT"},
      {{"+3"}, "TEXT"},
      {{" 4"}, "TEXT"},
      {{""}, "TEXT"},
      {{"12.50", "0.25", "-1.10"}, "DECIMAL(4,2)"},
      {{"-0.00"}, "TEXT"},
      {{"1.2", "1.10"}, "TEXT"},
      {{"0.25", "12.5", "1e+22", "5"}, "REAL"},
      {{"1e22"}, "TEXT"},
      {{"nan"}, "TEXT"},
      {{"inf"}, "TEXT"},
      {{"1234567890.123456"}, "REAL"},
      {{"12345678901234.56", "0.10"}, "TEXT"},
  };
  for (const Case& c : cases) {
    doctables::ValueKinds kinds;
    for (const char* text : c.texts) kinds.Add(text);
    doctables::Column column;
    kinds.Decide(column);
    EXPECT_EQ(doctables::TypeName(column), c.type) << c.texts.front();
  }
}

TEST(LayoutText, MistakesNameTheirLine) {
  // Each expected text is only a part of the message. An element without an end is reported at the
  // line that opens it, not at the end of the text.
  const std::pair<const char*, const char*> cases[] = {
      {"# stratus-xml tables\nrecord r\nelement r table r\n", ":3: element r has no end"},
      {"# stratus-xml tables\nrecord r\nelement r table r\n  frobnicate\nend\n", ":4: unknown"},
      {"# stratus-xml tables\nrecord r\nelement r table r text r NUMBER end\n", ":3: unknown type NUMBER"},
      {"# stratus-xml tables\nrecord x\nelement r table r end\n", "record x: no such table"},
      {"# stratus-xml tables\nrecord r\nelement r table r\n attribute a c TEXT\n attribute b c TEXT\nend\n",
       ":5: column c twice in table r"},
      {"# stratus-xml tables\nrecord r\nelement r\nend\n", ":3: the root element needs a table"},
      {"# stratus-xml tables\nrecord r\nelement r table r\n ref s s\nend\n", ":4: ref s s"},
  };
  for (const auto& [text, message] : cases) {
    doctables::Schema schema;
    const doctables::Status status = doctables::ParseLayout(text, "l.txt", &schema);
    EXPECT_EQ(status.kind, doctables::ErrorKind::kInput) << text;
    EXPECT_NE(status.message.find(message), std::string::npos) << status.message;
  }
  std::string deep = "# stratus-xml tables\nrecord r\nelement r table r\n";
  // None of these elements is closed, so the depth limit has to be reported before the missing
  // ends are. The parser must stop early and not descend 20000 levels.
  for (int i = 0; i < 20000; ++i) deep += "element a\n";
  doctables::Schema schema;
  EXPECT_NE(doctables::ParseLayout(deep, "l.txt", &schema).message.find("deeper than 256"), std::string::npos);
}

}  // namespace
