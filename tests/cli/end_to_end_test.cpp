// stratus-xml run as a program: documents into new and existing tables and back, update by
// key, zipped documents with a password, malformed documents and bad command lines; the
// tables of fixed layouts (a layout in the earlier format given with --layout) with their
// own options. The cases that store tables run twice: on SQLite files and on a PostgreSQL
// server.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "cli_test_support.h"
#include "tests/fixtures/pg_test_server.h"
#include "tests/fixtures/table_drivers.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/fixtures/xml_tree.h"

namespace {

using cli_test::ParseRecords;
using cli_test::RunProgram;

// A feed with what documents carry: record attributes, entities, a nested element, an
// element repeated a varying number of times, integers, decimals, a long text, a
// non-ASCII letter.
std::string Feed() {
  const std::string long_text(1500, 'x');
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<catalog>\n"
         "  <part id=\"10\" kind=\"bolt\">\n"
         "    <name>Bolt &amp; nut &lt;M4&gt;</name>\n"
         "    <price>0.25</price>\n"
         "    <stock>1200</stock>\n"
         "    <tag>metal</tag>\n"
         "    <tag>small</tag>\n"
         "    <origin><city>K\xc3\xb6ln</city><zip>50667</zip></origin>\n"
         "    <notes>" + long_text + "</notes>\n"
         "  </part>\n"
         "  <part id=\"11\" kind=\"gear\">\n"
         "    <name>Gear \"big\"</name>\n"
         "    <price>12.5</price>\n"
         "    <stock>-3</stock>\n"
         "    <tag>metal</tag>\n"
         "    <origin><city>Lyon</city><zip>69001</zip></origin>\n"
         "    <notes>short</notes>\n"
         "  </part>\n"
         "  <part id=\"12\" kind=\"washer\">\n"
         "    <name>Washer</name>\n"
         "    <price>0.05</price>\n"
         "    <stock>0</stock>\n"
         "    <tag>a</tag>\n"
         "    <tag>b</tag>\n"
         "    <tag>c</tag>\n"
         "    <origin><city>Turku</city><zip>20100</zip></origin>\n"
         "    <notes></notes>\n"
         "  </part>\n"
         "</catalog>\n";
}

// Values that a decimal field keeps by value, not by text: 12.5 comes back as 12.50.
cli_test::Record Normalised(cli_test::Record record) {
  for (auto& [name, values] : record) {
    for (std::string& value : values) {
      if (name == "price" && value.find('.') != std::string::npos && value.size() - value.find('.') == 2) {
        value += "0";
      }
    }
  }
  return record;
}

// Queries that read alike on both stores (the columns are the document's own names).
const std::string kIdsAndNames = "select \"id\", \"name\" from \"item\" order by \"id\"";
const std::string kIds = "select \"id\" from \"item\" order by \"id\"";

// An import's summary line without its time (" in 0.05 s"), which varies from run to run.
std::string WithoutTime(const std::string& text) {
  return std::regex_replace(text, std::regex(" in [0-9]+\\.[0-9]+ s"), "");
}

class CliEndToEnd : public ::testing::Test {
 protected:
  fixtures::TempDir dir_{"stratus_cli"};

  void Write(const std::string& name, const std::string& text) {
    fixtures::WriteFile(dir_.Path(name), text);
  }
  std::string Count(const std::string& db, const std::string& table) {
    return cli_test::Query(dir_, db, "select count(*) from \"" + table + "\"");
  }
  // Writes to `name` the layout of one table of fixed-width fields that `layout --fixed`
  // infers from `doc`: given with --layout, an import makes a table as earlier versions did.
  void WriteFixedLayout(const std::string& doc, const std::string& name) {
    const auto printed = RunProgram(dir_, {"layout", "--fixed", doc});
    ASSERT_EQ(printed.exit_code, 0) << printed.err;
    ASSERT_NE(printed.out.find("\nrecord "), std::string::npos) << printed.out;
    Write(name, printed.out);
  }
};

// A case that runs on each table driver. Its databases are called by file names
// ("shop.db"): on SQLite those files in the case's folder, on the server a fresh database
// for each name, reached with the test role's password in the URI (table_drivers.h).
class CliOnEachStore : public CliEndToEnd,
                       public ::testing::WithParamInterface<fixtures::TableDriver> {
 protected:
  void SetUp() override { databases_.SetUp(); }

  bool on_server() const { return databases_.on_server(); }

  // The database called `name`, as the program's DB argument.
  std::string Db(const std::string& name) { return databases_.Database(name); }
  // The database as the program's messages show it: a URI without its password.
  std::string Shown(const std::string& name) {
    const std::string db = Db(name);
    if (!on_server()) return db;
    return "postgresql://" + std::string(fixtures::PgTestServer::kRole) + ":****@127.0.0.1:" +
           std::to_string(databases_.server()->port()) + db.substr(db.rfind('/'));
  }

  // Runs the program; on the server, checks that the password shows nowhere.
  cli_test::Result Run(const std::vector<std::string>& args, const std::string& input = {}) {
    const cli_test::Result result = RunProgram(dir_, args, input);
    if (on_server()) {
      const std::string& password = databases_.server()->password();
      EXPECT_EQ(result.err.find(password), std::string::npos) << result.err;
      EXPECT_EQ(result.out.find(password), std::string::npos) << result.out;
    }
    return result;
  }

  // Rows of `sql` on database `name` (identifiers quoted, so that both stores read it alike).
  std::string Query(const std::string& name, const std::string& sql) {
    return on_server() ? cli_test::PgQuery(Db(name), sql) : cli_test::Query(dir_, Db(name), sql);
  }
  std::string Count(const std::string& name, const std::string& table) {
    return Query(name, "select count(*) from \"" + table + "\"");
  }
  bool HasTable(const std::string& name, const std::string& table) {
    const std::string sql =
        on_server() ? "select table_name from information_schema.tables where table_name = '"
                    : "select name from sqlite_master where name = '";
    return !Query(name, sql + table + "'").empty();
  }
  // The stored columns of `table` and their types.
  std::string Schema(const std::string& name, const std::string& table) {
    return Query(name, on_server() ? "select column_name, data_type from "
                                     "information_schema.columns where table_name = '" +
                                         table + "' order by ordinal_position"
                                   : "select sql from sqlite_master where name = '" + table + "'");
  }

  fixtures::TableDatabases databases_{GetParam(), dir_};
};

INSTANTIATE_TEST_SUITE_P(Drivers, CliOnEachStore, fixtures::kAllTableDrivers,
                         fixtures::TableDriverName);

TEST_P(CliOnEachStore, FeedIntoNewTablesAndBackGivesTheSameDocument) {
  Write("feed.xml", Feed());
  const auto imported = Run({"import", "feed.xml", Db("shop.db")});
  ASSERT_EQ(imported.exit_code, 0) << imported.err;
  // 29 values: the attributes and texts that are not only white space (the empty notes
  // element has none). The tables: catalog, part and tag.
  EXPECT_EQ(WithoutTime(imported.err), "stratus-xml: imported 3 records into table part of " +
                                           Shown("shop.db") +
                                           " (3 new); 3 tables; 29 values read, 29 stored\n");
  EXPECT_EQ(imported.out, "");
  // The layout is kept beside the tables, in the same database; no fixed layout is made.
  EXPECT_EQ(Query("shop.db", "select \"name\" from \"stratus_xml_tables\""), "part\n");
  EXPECT_FALSE(HasTable("shop.db", "stratus_xml_layouts"));

  // Columns named as the document names them; the element that occurs once (origin) is
  // inlined with a presence column; the repeated one (tag) is a table of its own, whose rows
  // refer to their part's row.
  EXPECT_EQ(Query("shop.db", "select \"id\", \"kind\", \"name\", \"stock\", \"origin\", \"city\", "
                             "\"zip\", length(\"notes\") from \"part\" order by \"id__\""),
            "10|bolt|Bolt & nut <M4>|1200|1|K\xc3\xb6ln|50667|1500\n"
            "11|gear|Gear \"big\"|-3|1|Lyon|69001|5\n"
            "12|washer|Washer|0|1|Turku|20100|0\n");
  EXPECT_EQ(Query("shop.db", "select p.\"id\", t.\"tag\" from \"part\" p join \"tag\" t on "
                             "t.\"part__id\" = p.\"id__\" order by t.\"id__\""),
            "10|metal\n10|small\n11|metal\n12|a\n12|b\n12|c\n");
  EXPECT_EQ(Query("shop.db", "select count(*) from \"tag\" where \"pos__\" is null"), "0\n");

  const auto exported = Run({"export", Db("shop.db"), "part", "back.xml"});
  ASSERT_EQ(exported.exit_code, 0) << exported.err;
  EXPECT_NE(exported.err.find("exported 3 records of table part to back.xml"), std::string::npos)
      << exported.err;
  // The same document, in UTF-8.
  const std::string back = fixtures::ReadFile(dir_.Path("back.xml"));
  EXPECT_EQ(fixtures::TreeDifference(Feed(), back), "") << back;
  EXPECT_NE(back.find("encoding=\"UTF-8\""), std::string::npos) << back;
  EXPECT_NE(back.find("K\xc3\xb6ln"), std::string::npos) << back;
}

TEST_P(CliOnEachStore, ExportOptionsWriteTheSameDocument) {
  Write("feed.xml", Feed());
  ASSERT_EQ(Run({"import", "feed.xml", Db("shop.db"), "--quiet"}).exit_code, 0);
  struct Case {
    std::vector<std::string> options;
    std::string declared;  // the encoding the declaration names
    std::string koeln;     // how the city's name is spelled in the bytes written
  };
  const std::vector<Case> cases = {
      {{}, "UTF-8", "K\xc3\xb6ln"},
      {{"--one-line"}, "UTF-8", "K\xc3\xb6ln"},
      {{"--encoding", "UTF-8"}, "UTF-8", "K\xc3\xb6ln"},
      {{"--encoding", "ISO-8859-1"}, "ISO-8859-1", "K\xf6ln"},
      {{"--encoding", "US-ASCII"}, "US-ASCII", "K&#"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"export", Db("shop.db"), "part", "out.xml"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto result = Run(args);
    ASSERT_EQ(result.exit_code, 0) << c.declared << "\n" << result.err;
    const std::string text = fixtures::ReadFile(dir_.Path("out.xml"));
    EXPECT_EQ(fixtures::TreeDifference(Feed(), text), "") << text;
    EXPECT_NE(text.find("encoding=\"" + c.declared + "\""), std::string::npos) << text;
    EXPECT_NE(text.find(c.koeln), std::string::npos) << c.declared;
    if (c.options == std::vector<std::string>{"--one-line"}) {
      EXPECT_EQ(text.find("\n  <part"), std::string::npos) << text;
    }
  }

  // The options of fixed layouts, and a zip archive as OUT, are refused for tables an
  // import of a document made: bad usage, nothing written.
  Write("fixed.layout", "file catalog\nrecord part\nfield id LONG\n");
  const std::vector<std::vector<std::string>> refused = {
      {"out.xml", "--soap"},
      {"out.xml", "--rss"},
      {"out.xml", "--record", "item"},
      {"out.xml", "--file", "parts"},
      {"out.xml", "--layout", "fixed.layout"},
      {"out.zip"},
      {"out.zip", "--password", "k3y"},
  };
  for (const auto& options : refused) {
    std::filesystem::remove(dir_.Path("out.xml"));
    std::vector<std::string> args = {"export", Db("shop.db"), "part"};
    args.insert(args.end(), options.begin(), options.end());
    const auto result = Run(args);
    const std::string shown = options[0] + (options.size() > 1 ? " " + options[1] : "");
    EXPECT_EQ(result.exit_code, 2) << shown << "\n" << result.err;
    EXPECT_FALSE(result.err.empty()) << shown;
    EXPECT_FALSE(std::filesystem::exists(dir_.Path(options[0]))) << shown;
  }
}

// A table of a fixed layout (given in the earlier format) keeps its export options: a SOAP
// envelope, an RSS feed, other record and file elements.
TEST_P(CliOnEachStore, FixedLayoutExportOptionsKeepTheDocumentWellFormed) {
  Write("feed.xml", Feed());
  ASSERT_NO_FATAL_FAILURE(WriteFixedLayout("feed.xml", "feed.layout"));
  const auto imported = Run({"import", "feed.xml", Db("shop.db"), "--layout", "feed.layout"});
  ASSERT_EQ(imported.exit_code, 0) << imported.err;
  EXPECT_NE(imported.err.find("imported 3 records into table part of " + Shown("shop.db") + " "),
            std::string::npos)
      << imported.err;
  EXPECT_NE(imported.err.find("every element matched a field"), std::string::npos)
      << imported.err;
  // The layout is kept beside the table, in the same database.
  EXPECT_EQ(Query("shop.db", "select \"TABLE_NAME\" from \"stratus_xml_layouts\""), "part\n");
  struct Case {
    std::vector<std::string> options;
    std::string record;
  };
  const std::vector<Case> cases = {
      {{}, "part"},
      {{"--one-line"}, "part"},
      {{"--soap"}, "part"},
      {{"--rss", "--record", "item"}, "item"},
      {{"--encoding", "UTF-8"}, "part"},
      {{"--record", "p", "--file", "parts"}, "p"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"export", Db("shop.db"), "part", "out.xml"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto result = Run(args);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const auto parsed = ParseRecords(fixtures::ReadFile(dir_.Path("out.xml")), c.record);
    EXPECT_TRUE(parsed.well_formed) << fixtures::ReadFile(dir_.Path("out.xml"));
    EXPECT_EQ(parsed.records.size(), 3u) << c.options.size();
  }

  // Without options the records come back as they were (a decimal field keeps the value).
  ASSERT_EQ(Run({"export", Db("shop.db"), "part", "back.xml"}).exit_code, 0);
  const auto original = ParseRecords(Feed(), "part");
  const auto back = ParseRecords(fixtures::ReadFile(dir_.Path("back.xml")), "part");
  ASSERT_TRUE(back.well_formed) << fixtures::ReadFile(dir_.Path("back.xml"));
  EXPECT_EQ(back.root, "catalog");
  ASSERT_EQ(back.records.size(), original.records.size());
  for (std::size_t i = 0; i < original.records.size(); ++i) {
    EXPECT_EQ(Normalised(back.records[i]), Normalised(original.records[i])) << "record " << i + 1;
  }
}

// New tables hold UTF-8 text unless --latin1 says ISO-8859-1; either way the document comes
// back the same, and a character ISO-8859-1 cannot spell fails the import, keeping nothing.
TEST_P(CliOnEachStore, TextIsUtf8UnlessLatin1IsAsked) {
  const std::string doc = "<items><item><city>K\xc3\xb6ln</city></item>"
                          "<item><city>Turku</city></item></items>";
  Write("cities.xml", doc);
  for (const std::string& db : {std::string("utf8.db"), std::string("latin1.db")}) {
    std::vector<std::string> args = {"import", "cities.xml", Db(db)};
    if (db == "latin1.db") args.push_back("--latin1");
    const auto imported = Run(args);
    ASSERT_EQ(imported.exit_code, 0) << db << "\n" << imported.err;
    const auto exported = Run({"export", Db(db), "item", "back.xml"});
    ASSERT_EQ(exported.exit_code, 0) << db << "\n" << exported.err;
    const std::string back = fixtures::ReadFile(dir_.Path("back.xml"));
    EXPECT_EQ(fixtures::TreeDifference(doc, back), "") << db << "\n" << back;
  }
  // A server database keeps its own encoding; an SQLite file holds the bytes as they are.
  if (!on_server()) {
    EXPECT_EQ(Query("utf8.db", "select hex(\"city\") from \"item\" order by \"id__\""),
              "4BC3B66C6E\n5475726B75\n");
    EXPECT_EQ(Query("latin1.db", "select hex(\"city\") from \"item\" order by \"id__\""),
              "4BF66C6E\n5475726B75\n");
  }

  Write("euro.xml", "<items>\n<item><city>K\xc3\xb6ln</city></item>\n"
                    "<item><city>5 \xe2\x82\xac</city></item>\n</items>\n");
  const auto refused = Run({"import", "euro.xml", Db("euro.db"), "--latin1"});
  EXPECT_EQ(refused.exit_code, 1) << refused.err;
  EXPECT_NE(refused.err.find("euro.xml:3:"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("ISO-8859-1"), std::string::npos) << refused.err;
  EXPECT_FALSE(HasTable("euro.db", "item"));
}

TEST_F(CliEndToEnd, RssFeedWithNamespacedElementsBackAsAFeed) {
  const std::string feed =
      "<?xml version=\"1.0\"?>\n<rss version=\"2.0\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n<channel>\n"
      "<title>News</title><link>http://example.com/</link>\n"
      "<item><title>First</title><link>http://example.com/1?a=1&amp;b=2</link>"
      "<dc:creator>Ann</dc:creator><category>x</category><category>y</category></item>\n"
      "<item><title>Second</title><link>http://example.com/2</link>"
      "<dc:creator>Bob</dc:creator></item>\n</channel>\n</rss>\n";
  Write("feed.rss", feed);

  // The whole feed, channel and namespace declaration included, is kept and written back.
  const auto imported = RunProgram(dir_, {"import", "feed.rss", "news.db"});
  ASSERT_EQ(imported.exit_code, 0) << imported.err;
  EXPECT_TRUE(std::regex_search(
      WithoutTime(imported.err),
      std::regex("imported 2 records into table item of news\\.db \\(2 new\\); [0-9]+ tables; "
                 "([0-9]+) values read, \\1 stored\n$")))
      << imported.err;
  ASSERT_EQ(RunProgram(dir_, {"export", "news.db", "item", "back.rss"}).exit_code, 0);
  const std::string back = fixtures::ReadFile(dir_.Path("back.rss"));
  EXPECT_EQ(fixtures::TreeDifference(feed, back), "") << back;

  // A fixed layout holds the records only; --rss writes them as a feed again.
  ASSERT_NO_FATAL_FAILURE(WriteFixedLayout("feed.rss", "feed.layout"));
  const auto fixed = RunProgram(dir_, {"import", "feed.rss", "fixed.db", "--layout", "feed.layout"});
  ASSERT_EQ(fixed.exit_code, 0) << fixed.err;
  // The channel's own elements are outside the records: not counted as unmatched.
  EXPECT_NE(fixed.err.find("imported 2 records into table item of fixed.db"), std::string::npos)
      << fixed.err;
  EXPECT_NE(fixed.err.find("every element matched a field"), std::string::npos) << fixed.err;
  ASSERT_EQ(RunProgram(dir_, {"export", "fixed.db", "item", "fixed.rss", "--rss"}).exit_code, 0);
  const auto original = ParseRecords(feed, "item");
  const auto records = ParseRecords(fixtures::ReadFile(dir_.Path("fixed.rss")), "item");
  ASSERT_TRUE(records.well_formed) << fixtures::ReadFile(dir_.Path("fixed.rss"));
  EXPECT_EQ(records.root, "rss");
  EXPECT_EQ(records.records, original.records);
}

TEST_P(CliOnEachStore, IntoExistingTablesAddsRecordsByTheirStoredLayout) {
  Write("first.xml", "<items><item><id>1</id><name>Bolt</name></item>"
                     "<item><id>2</id><name>Nut</name></item></items>");
  // The second document has another element order and an element the tables lack.
  Write("second.xml", "<items><item><name>Gear</name><id>3</id><color>red</color></item>"
                      "</items>");
  ASSERT_EQ(Run({"import", "first.xml", Db("shop.db")}).exit_code, 0);
  const auto second = Run({"import", "second.xml", Db("shop.db")});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(WithoutTime(second.err), "stratus-xml: imported 1 record into table item of " +
                                         Shown("shop.db") +
                                         " (1 new); 2 tables; 3 values read, 2 stored, "
                                         "1 left out: color (1)\n");
  EXPECT_EQ(Query("shop.db", kIdsAndNames), "1|Bolt\n2|Nut\n3|Gear\n");
  EXPECT_FALSE(HasTable("shop.db", "color"));
}

TEST_P(CliOnEachStore, UpdateByKey) {
  Write("first.xml", "<items><item><id>1</id><name>Bolt</name><tag>a</tag></item>"
                     "<item><id>2</id><name>Nut</name><tag>b</tag><tag>c</tag></item></items>");
  Write("again.xml", "<items>\n<item><id>3</id><name>Gear</name></item>\n"
                     "  <item><id>2</id><name>Hex</name><tag>d</tag></item>\n</items>");
  ASSERT_EQ(Run({"import", "first.xml", Db("shop.db"), "--key", "id"}).exit_code, 0);

  // Without --update a known key is an error naming the record's line, and nothing of the
  // document is kept, not even the record before it.
  const auto refused = Run({"import", "again.xml", Db("shop.db")});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("again.xml:3:3: record 2 has a key"), std::string::npos)
      << refused.err;
  EXPECT_EQ(Query("shop.db", kIdsAndNames), "1|Bolt\n2|Nut\n");
  EXPECT_EQ(Count("shop.db", "tag"), "3\n");

  const auto updated = Run({"import", "again.xml", Db("shop.db"), "--update"});
  ASSERT_EQ(updated.exit_code, 0) << updated.err;
  EXPECT_NE(updated.err.find("imported 2 records into table item of " + Shown("shop.db") +
                             " (1 new)"),
            std::string::npos)
      << updated.err;
  // The old record goes with the rows below it; the new one takes its place at the end.
  EXPECT_EQ(Query("shop.db", "select \"id\", \"name\" from \"item\" order by \"id__\""),
            "1|Bolt\n3|Gear\n2|Hex\n");
  EXPECT_EQ(Query("shop.db", "select i.\"id\", t.\"tag\" from \"item\" i join \"tag\" t on "
                             "t.\"item__id\" = i.\"id__\" order by t.\"id__\""),
            "1|a\n2|d\n");

  // A text column holds any length: a longer text than the first document's is kept whole.
  Write("longer.xml", "<items><item><id>1</id><name>Bolt M4 with a longer name</name></item></items>");
  const auto longer = Run({"import", "longer.xml", Db("shop.db"), "--update"});
  ASSERT_EQ(longer.exit_code, 0) << longer.err;
  EXPECT_NE(longer.err.find("(0 new)"), std::string::npos) << longer.err;
  EXPECT_EQ(Query("shop.db", "select \"name\" from \"item\" where \"id\" = 1"),
            "Bolt M4 with a longer name\n");
}

// A table of a fixed layout updates a record field by field: a memo the document leaves out
// stays, and a text longer than its field is cut to the field's width.
TEST_P(CliOnEachStore, FixedLayoutUpdateByKeyKeepsMemosTheDocumentLeavesOut) {
  const std::string long_a(1500, 'a'), long_b(1600, 'b');
  Write("first.xml", "<items><item><id>1</id><name>Bolt</name><notes>" + long_a + "</notes></item>"
                     "<item><id>2</id><name>Nut</name><notes>" + long_b + "</notes></item></items>");
  Write("again.xml", "<items><item><id>2</id><notes>short</notes></item>"
                     "<item><id>1</id></item></items>");
  ASSERT_NO_FATAL_FAILURE(WriteFixedLayout("first.xml", "first.layout"));
  ASSERT_EQ(Run({"import", "first.xml", Db("shop.db"), "--layout", "first.layout", "--key", "id"})
                .exit_code,
            0);
  EXPECT_TRUE(HasTable("shop.db", "stratus_xml_layouts"));
  const auto updated = Run({"import", "again.xml", Db("shop.db"), "--update"});
  ASSERT_EQ(updated.exit_code, 0) << updated.err;
  EXPECT_NE(updated.err.find("imported 2 records into table item of " + Shown("shop.db") +
                             " (0 new)"),
            std::string::npos)
      << updated.err;
  EXPECT_EQ(Query("shop.db", "select \"ID\", \"NAME\", length(\"NOTES\") from \"item\" order by \"ID\""),
            "1|Bolt|1500\n2|Nut|5\n");

  // The fields are as wide as the first document needed; a longer text is cut to the width,
  // and the summary says so.
  Write("longer.xml", "<items><item><id>1</id><name>Bolt M4</name></item></items>");
  const auto cut = Run({"import", "longer.xml", Db("shop.db"), "--update"});
  ASSERT_EQ(cut.exit_code, 0) << cut.err;
  EXPECT_NE(cut.err.find("1 text cut to the field's width"), std::string::npos) << cut.err;
  EXPECT_EQ(Query("shop.db", "select \"NAME\" from \"item\" where \"ID\" = 1"), "Bolt\n");
}

// A table of a fixed layout names the first record whose key it holds, stored before or
// given earlier in the document, though a server checks a whole batch of them at once;
// nothing of the batch stays.
TEST_P(CliOnEachStore, FixedLayoutDuplicateKeyNamesItsRecord) {
  Write("first.xml", "<items><item><id>1</id><name>Bolt</name></item>"
                     "<item><id>2</id><name>Nut</name></item></items>");
  ASSERT_NO_FATAL_FAILURE(WriteFixedLayout("first.xml", "first.layout"));
  ASSERT_EQ(Run({"import", "first.xml", Db("shop.db"), "--layout", "first.layout", "--key", "id"})
                .exit_code,
            0);
  struct Case {
    const char* doc;
    const char* where;
  };
  const Case cases[] = {
      {"<items>\n<item><id>3</id></item>\n<item><id>4</id></item>\n  <item><id>3</id></item>\n"
       "<item><id>2</id></item>\n</items>",
       "again.xml:4:3: record 3 has a key"},
      {"<items>\n<item><id>5</id></item>\n <item><id>2</id></item>\n<item><id>5</id></item>\n"
       "</items>",
       "again.xml:3:2: record 2 has a key"},
  };
  // Many records after the refused one, so that a server finds it while the rows go on.
  std::string many = "<items>\n";
  for (int id = 3; id <= 1502; ++id)
    many += "<item><id>" + std::to_string(id == 502 ? 2 : id) + "</id></item>\n";
  many += "</items>\n";
  const std::string many_where = "again.xml:501:1: record 500 has a key";
  std::vector<Case> all(std::begin(cases), std::end(cases));
  all.push_back({many.c_str(), many_where.c_str()});
  for (const Case& c : all) {
    Write("again.xml", c.doc);
    const auto refused = Run({"import", "again.xml", Db("shop.db")});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.err.find(c.where), std::string::npos) << refused.err;
    EXPECT_EQ(Query("shop.db", "select \"ID\" from \"item\" order by \"ID\""), "1\n2\n");
  }
}

// A fixed layout with an attribute field, a repeated field and a memo: repeated elements
// fill the field's places in turn (one too many matches nothing), an attribute or element
// of no field is counted, and an export writes the attribute back on the record element and
// the repeated field as its element repeated, blank places left out.
TEST_F(CliEndToEnd, FixedLayoutRepeatedFieldsAndAttributesGoAndComeBack) {
  Write("tags.layout",
        "record item\nfield id LONG attribute\nfield name STRING(6)\n"
        "field tag STRING(4) DIM(3)\nfield notes MEMO(100)\nkey id\n");
  Write("tags.xml",
        "<items><item id=\"1\" extra=\"q\"><name>Bolt &amp; nut</name><tag>a</tag><tag>b</tag>"
        "<tag>c</tag><tag>d</tag><notes>n1</notes><color>red</color></item>"
        "<item id=\"2\"><name>Nut</name><tag></tag><tag>z</tag></item></items>");
  const auto imported =
      RunProgram(dir_, {"import", "tags.xml", "tags.db", "--layout", "tags.layout"});
  ASSERT_EQ(imported.exit_code, 0) << imported.err;
  EXPECT_NE(WithoutTime(imported.err)
                .find("imported 2 records into table item of tags.db (2 new); 3 elements matched "
                      "no field: tag, color, extra; 1 text cut to the field's width"),
            std::string::npos)
      << imported.err;
  const auto exported = RunProgram(dir_, {"export", "tags.db", "item", "back.xml"});
  ASSERT_EQ(exported.exit_code, 0) << exported.err;
  EXPECT_NE(exported.err.find("exported 2 records"), std::string::npos) << exported.err;
  EXPECT_EQ(fixtures::ReadFile(dir_.Path("back.xml")),
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<item>\r\n"
            "  <item id=\"1\">\r\n    <name>Bolt &amp;</name>\r\n    <tag>a</tag>\r\n"
            "    <tag>b</tag>\r\n    <tag>c</tag>\r\n    <notes><![CDATA[n1]]></notes>\r\n"
            "  </item>\r\n  <item id=\"2\">\r\n    <name>Nut</name>\r\n    <tag>z</tag>\r\n"
            "    <notes></notes>\r\n  </item>\r\n</item>\r\n");
}

TEST_F(CliEndToEnd, ZippedDocumentWithAPassword) {
  Write("feed.xml", Feed());
  bool zipped = false;
  cli_test::Shell(dir_, "zip -q -P 'pa ss' feed.zip feed.xml", &zipped);
  ASSERT_TRUE(zipped);

  const auto wrong = RunProgram(dir_, {"import", "feed.zip", "wrong.db", "--password", "nope"});
  EXPECT_EQ(wrong.exit_code, 1);
  EXPECT_NE(wrong.err.find("feed.zip"), std::string::npos);
  EXPECT_EQ(wrong.err.find("nope"), std::string::npos) << "the password is never shown";

  const auto imported = RunProgram(dir_, {"import", "feed.zip", "shop.db", "--password", "pa ss"});
  ASSERT_EQ(imported.exit_code, 0) << imported.err;
  EXPECT_EQ(imported.err.find("pa ss"), std::string::npos);
  EXPECT_EQ(Count("shop.db", "part"), "3\n");
  EXPECT_EQ(Count("shop.db", "tag"), "6\n");

  // The archive is recognised by its content too, and the password can come from stdin.
  std::filesystem::copy_file(dir_.Path("feed.zip"), dir_.Path("feed.dat"));
  const auto by_content =
      RunProgram(dir_, {"import", "feed.dat", "other.db", "--password", "-"}, "pa ss\n");
  ASSERT_EQ(by_content.exit_code, 0) << by_content.err;
  EXPECT_EQ(Count("other.db", "part"), "3\n");
  // A layout is inferred from an archive alike.
  const auto layout = RunProgram(dir_, {"layout", "feed.zip", "--password", "pa ss"});
  ASSERT_EQ(layout.exit_code, 0) << layout.err;
  EXPECT_NE(layout.out.find("record part\n"), std::string::npos) << layout.out;

  // A table of a fixed layout is exported into an archive with a password, read back by
  // unzip.
  ASSERT_NO_FATAL_FAILURE(WriteFixedLayout("feed.xml", "feed.layout"));
  ASSERT_EQ(RunProgram(dir_, {"import", "feed.zip", "fixed.db", "--password", "pa ss", "--layout",
                              "feed.layout"})
                .exit_code,
            0);
  const auto exported =
      RunProgram(dir_, {"export", "fixed.db", "part", "back.zip", "--password", "k3y"});
  ASSERT_EQ(exported.exit_code, 0) << exported.err;
  EXPECT_EQ(exported.err.find("k3y"), std::string::npos) << exported.err;
  bool unzipped = false;
  const std::string text = cli_test::Shell(dir_, "unzip -P k3y -p back.zip", &unzipped);
  ASSERT_TRUE(unzipped);
  const auto back = ParseRecords(text, "part");
  EXPECT_TRUE(back.well_formed);
  EXPECT_EQ(back.records.size(), 3u);
}

TEST_P(CliOnEachStore, MalformedDocumentIntoANewTable) {
  Write("bad.xml", "<items>\n  <item><id>1</id><name>Bolt</nam></item>\n</items>\n");
  const auto result = Run({"import", "bad.xml", Db("shop.db")});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(std::regex_search(result.err, std::regex("^stratus-xml: bad\\.xml:2:[0-9]+: ")))
      << result.err;
  EXPECT_FALSE(HasTable("shop.db", "item"));
}

// With the table named, an existing table's layout is not inferred, so only the import's
// own strict reading sees the markup.
TEST_P(CliOnEachStore, MalformedDocumentIntoAnExistingTableChangesNothing) {
  Write("good.xml", "<items><item><id>1</id><name>Bolt</name></item></items>");
  Write("bad.xml", "<items>\n  <item><id>2</id><name>Nut</name></item>\n"
                   "  <item><id>3</id><name>Gear</nam></item>\n</items>\n");
  ASSERT_EQ(Run({"import", "good.xml", Db("shop.db")}).exit_code, 0);
  const auto result = Run({"import", "bad.xml", Db("shop.db"), "--table", "item"});
  EXPECT_EQ(result.exit_code, 1) << result.err;
  EXPECT_TRUE(std::regex_search(result.err, std::regex("^stratus-xml: bad\\.xml:3:[0-9]+: ")))
      << result.err;
  EXPECT_EQ(Query("shop.db", kIdsAndNames), "1|Bolt\n");

  // --lenient takes what libxml2's recovery can read: at least the well-formed record.
  const auto lenient = Run({"import", "bad.xml", Db("shop.db"), "--table", "item", "--lenient"});
  EXPECT_EQ(lenient.exit_code, 0) << lenient.err;
  EXPECT_TRUE(Query("shop.db", kIdsAndNames).starts_with("1|Bolt\n2|Nut\n"))
      << Query("shop.db", kIdsAndNames);
}

TEST_P(CliOnEachStore, BatchesCommitAsTheyGo) {
  Write("good.xml", "<items><item><id>1</id><name>Bolt</name></item></items>");
  ASSERT_EQ(Run({"import", "good.xml", Db("shop.db"), "--key", "id"}).exit_code, 0);

  // A record the table refuses ends the import; the batches before it stay, as the
  // message says.
  Write("dup.xml", "<items>\n<item><id>2</id><name>Nut</name></item>\n"
                   "<item><id>3</id><name>Gear</name></item>\n"
                   "<item><id>1</id><name>Bolt</name></item>\n</items>");
  const auto refused = Run({"import", "dup.xml", Db("shop.db"), "--table", "item", "--batch", "1"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("dup.xml:4:1: record 3"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("the 2 records of the batches before it stay committed"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(Query("shop.db", kIds), "1\n2\n3\n");
}

// More records than the engine's commit interval (1000) and than a table's first block of
// order numbers, in one transaction and in batches.
TEST_P(CliOnEachStore, LargerDocumentsInOneTransactionAndInBatches) {
  std::string doc = "<items>\n";
  for (int id = 1; id <= 2500; ++id) {
    doc += "<item><id>" + std::to_string(id) + "</id><name>n" + std::to_string(id % 7) +
           "</name></item>\n";
  }
  Write("many.xml", doc + "</items>\n");
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, std::vector<std::string>{"--batch", "2000"}}) {
    std::vector<std::string> args = {"import", "many.xml", Db("shop.db"), "--quiet"};
    args.insert(args.end(), options.begin(), options.end());
    const auto result = Run(args);
    ASSERT_EQ(result.exit_code, 0) << options.size() << "\n" << result.err;
  }
  EXPECT_EQ(Count("shop.db", "item"), "5000\n");
  EXPECT_EQ(Query("shop.db", "select count(distinct \"id\"), sum(\"id\") from \"item\""),
            "2500|6252500\n");
}

// A document is read from its file in pieces of a megabyte: a record whose start tag is cut
// by a piece's end is still found, counted and placed by line and column.
TEST_F(CliEndToEnd, RecordAcrossTheReadingsPiecesIsPlaced) {
  Write("one.xml", "<items><item><id>1</id><name>Bolt</name></item></items>");
  ASSERT_EQ(RunProgram(dir_, {"import", "one.xml", "shop.db", "--key", "id"}).exit_code, 0);
  constexpr size_t kPiece = size_t{1} << 20;
  std::string doc = "<items>\n";
  int id = 1;
  int lines = 2;
  while (doc.size() < kPiece - 200) {
    doc += "<item><id>" + std::to_string(++id) + "</id><name>n</name></item>\n";
    ++lines;
  }
  doc += std::string(kPiece - 3 - doc.size(), ' ');  // "<item" of the next starts 3 bytes before
  const std::string column = std::to_string(doc.size() - doc.rfind('\n'));
  doc += "<item><id>1</id><name>again</name></item>\n</items>\n";
  Write("big.xml", doc);
  const auto refused = RunProgram(dir_, {"import", "big.xml", "shop.db"});
  EXPECT_EQ(refused.exit_code, 1);
  const std::string where = "big.xml:" + std::to_string(lines) + ":" + column + ": record " +
                            std::to_string(id) + " has a key";
  EXPECT_NE(refused.err.find(where), std::string::npos) << refused.err;
  EXPECT_EQ(Count("shop.db", "item"), "1\n");
}

// With --batch the document is read whole, strictly, before the first batch commits.
TEST_P(CliOnEachStore, MalformedMarkupIsFoundBeforeTheFirstBatch) {
  Write("good.xml", "<items><item><id>1</id><name>Bolt</name></item></items>");
  ASSERT_EQ(Run({"import", "good.xml", Db("shop.db"), "--key", "id"}).exit_code, 0);
  Write("bad.xml", "<items>\n<item><id>4</id><name>Nut</name></item>\n"
                   "<item><id>5</id><name>Gear</nam></item>\n</items>");
  const auto bad = Run({"import", "bad.xml", Db("shop.db"), "--table", "item", "--batch", "1"});
  EXPECT_EQ(bad.exit_code, 1) << bad.err;
  EXPECT_TRUE(std::regex_search(bad.err, std::regex("^stratus-xml: bad\\.xml:3:[0-9]+: ")))
      << bad.err;
  EXPECT_EQ(Query("shop.db", kIds), "1\n");
}

TEST_F(CliEndToEnd, BadUsageEndsWithTwo) {
  Write("feed.xml", Feed());
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"import"},
      {"import", "feed.xml"},
      {"import", "feed.xml", "shop.db", "--batch", "0"},
      {"import", "feed.xml", "shop.db", "--batch", "many"},
      {"import", "feed.xml", "shop.db", "--no-such-option"},
      {"import", "feed.xml", "shop.db", "--update"},
      {"import", "feed.xml", "shop.db", "--key", "nosuchfield"},
      {"import", "feed.xml", "shop.db", "--layout", "missing.layout"},
      {"export", "shop.db", "part"},
      {"export", "shop.db", "part", "out.xml", "--lenient"},
      {"layout"},
  };
  for (const auto& args : cases) {
    const auto result = RunProgram(dir_, args);
    std::string line;
    for (const auto& a : args) line += a + " ";
    EXPECT_EQ(result.exit_code, 2) << line << "\n" << result.err;
    EXPECT_FALSE(result.err.empty()) << line;
  }
}

// A usage message that quotes a server URI shows it without its password.
TEST_F(CliEndToEnd, BadUsageHidesAPasswordItQuotes) {
  Write("feed.xml", Feed());
  const std::string uri = "postgresql://shop:s3cret@db.example.com/shop";
  const std::vector<std::vector<std::string>> cases = {
      {"layout", "feed.xml", uri},
      {"export", uri, "part", "out.xml", "extra"},
      {"import", "feed.xml", uri, "--batch", uri},
  };
  for (const auto& args : cases) {
    const auto result = RunProgram(dir_, args);
    EXPECT_EQ(result.exit_code, 2) << args[0] << "\n" << result.err;
    EXPECT_EQ(result.err.find("s3cret"), std::string::npos) << result.err;
  }
}

TEST_F(CliEndToEnd, FileAndDatabaseErrorsEndWithThree) {
  Write("feed.xml", Feed());
  Write("other.xml", "<x><y><z>1</z></y><y><z>2</z></y></x>");
  ASSERT_EQ(RunProgram(dir_, {"import", "other.xml", "shop.db", "--table", "part"}).exit_code, 0);
  const std::vector<std::vector<std::string>> cases = {
      {"import", "missing.xml", "shop.db"},
      {"import", "feed.xml", "no/such/folder/shop.db"},
      {"export", "missing.db", "part", "out.xml"},
      {"export", "shop.db", "nosuchtable", "out.xml"},
      {"export", "shop.db", "part", "no/such/folder/out.xml"},
  };
  for (const auto& args : cases) {
    const auto result = RunProgram(dir_, args);
    EXPECT_EQ(result.exit_code, 3) << args[1] << " " << args[2] << "\n" << result.err;
    EXPECT_TRUE(result.err.starts_with("stratus-xml: ")) << result.err;
  }
}

TEST_P(CliOnEachStore, LayoutPrintedIsTheLayoutImportUses) {
  Write("feed.xml", Feed());
  const auto printed = Run({"layout", "feed.xml"});
  ASSERT_EQ(printed.exit_code, 0) << printed.err;
  EXPECT_NE(printed.out.find("record part\n"), std::string::npos) << printed.out;
  Write("feed.layout", printed.out);
  ASSERT_EQ(Run({"import", "feed.xml", Db("a.db")}).exit_code, 0);
  ASSERT_EQ(Run({"import", "feed.xml", Db("b.db"), "--layout", "feed.layout"}).exit_code, 0);
  EXPECT_NE(Schema("a.db", "part"), "");
  EXPECT_EQ(Schema("a.db", "part"), Schema("b.db", "part"));

  // A mistake in a layout file is bad input, named by file and line.
  Write("bad.layout", "record part\nfield id LONG\nfield name TEXT(3)\n");
  const auto bad = Run({"import", "feed.xml", Db("c.db"), "--layout", "bad.layout"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.err.find("bad.layout:3: unknown type 'TEXT(3)'"), std::string::npos) << bad.err;
}

// Cases of a server only: its URI, its password and what fails there.
class CliOnServer : public CliEndToEnd {
 protected:
  void SetUp() override {
    databases_.SetUp();
    server_ = databases_.server();
  }
  // The server database made for the test under `name`.
  std::string MadeDatabase(const std::string& name) {
    const std::string uri = databases_.Database(name);
    return uri.substr(uri.rfind('/') + 1);
  }
  // The URI of `database` with the test role and `password` (none: without one).
  std::string Uri(const std::string& database, const std::string& password = {}) const {
    if (!password.empty()) return server_->UriWithPassword(password, database);
    return "postgresql://" + std::string(fixtures::PgTestServer::kRole) + "@127.0.0.1:" +
           std::to_string(server_->port()) + "/" + database;
  }
  std::string Shown(const std::string& database) const {
    return "postgresql://" + std::string(fixtures::PgTestServer::kRole) + ":****@127.0.0.1:" +
           std::to_string(server_->port()) + "/" + database;
  }

  fixtures::TableDatabases databases_{fixtures::TableDriver::kPostgres, dir_};
  fixtures::PgTestServer* server_ = nullptr;
};

// The server's refusal is shown with the database it came from, never with the password.
TEST_F(CliOnServer, WrongPasswordIsNamedWithoutThePassword) {
  Write("feed.xml", Feed());
  ASSERT_NO_FATAL_FAILURE(WriteFixedLayout("feed.xml", "feed.layout"));
  const std::string database = MadeDatabase("shop.db");
  const std::string wrong = "Wr0ng:p@ss/w%rd";
  const std::string uri = Uri(database, wrong);
  const std::vector<std::vector<std::string>> cases = {
      {"import", "feed.xml", uri},
      {"import", "feed.xml", uri, "--key", "id", "--batch", "2"},
      {"import", "feed.xml", uri, "--layout", "feed.layout"},
      {"export", uri, "part", "out.xml"},
      {"export", uri, "part", "out.xml", "--soap"},
  };
  for (const auto& args : cases) {
    const auto result = RunProgram(dir_, args);
    EXPECT_EQ(result.exit_code, 3) << args[0] << "\n" << result.err;
    EXPECT_TRUE(result.err.starts_with("stratus-xml: " + Shown(database) + ": ")) << result.err;
    EXPECT_NE(result.err.find("password authentication failed"), std::string::npos)
        << result.err;
    for (const std::string& secret : {std::string("Wr0ng"), fixtures::PercentEncode(wrong)}) {
      EXPECT_EQ(result.err.find(secret), std::string::npos) << result.err;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.Path("out.xml")));
}

// A URI without a password takes it from PGPASSWORD (or ~/.pgpass), as every libpq program
// does, so that it need not stand on the command line.
TEST_F(CliOnServer, PasswordFromTheEnvironment) {
  Write("feed.xml", Feed());
  const std::string uri = Uri(MadeDatabase("shop.db"));
  const std::vector<std::string> environment = {"PGPASSWORD=" + server_->password()};
  const auto imported = RunProgram(dir_, {"import", "feed.xml", uri}, {}, environment);
  ASSERT_EQ(imported.exit_code, 0) << imported.err;
  EXPECT_NE(imported.err.find("imported 3 records into table part of " + uri + " "),
            std::string::npos)
      << imported.err;
  const auto exported = RunProgram(dir_, {"export", uri, "part", "back.xml"}, {}, environment);
  ASSERT_EQ(exported.exit_code, 0) << exported.err;
  const std::string back = fixtures::ReadFile(dir_.Path("back.xml"));
  EXPECT_EQ(fixtures::TreeDifference(Feed(), back), "") << back;
}

// What SQLite answers with a missing file or table, the server answers alike: exit 3, the
// message naming the database.
TEST_F(CliOnServer, DatabaseErrorsEndWithThree) {
  Write("feed.xml", Feed());
  const std::string database = MadeDatabase("shop.db");
  const std::string uri = Uri(database, server_->password());
  ASSERT_EQ(RunProgram(dir_, {"import", "feed.xml", uri, "--quiet"}).exit_code, 0);
  const std::string missing = Uri("no_such_database", server_->password());
  const std::string nobody_there = "postgresql://" + std::string(fixtures::PgTestServer::kRole) +
                                   ":" + fixtures::PercentEncode(server_->password()) +
                                   "@127.0.0.1:1/" + database;
  struct Case {
    std::vector<std::string> args;
    std::string says;  // part of the message
  };
  const std::vector<Case> cases = {
      {{"import", "feed.xml", missing}, "database \"no_such_database\" does not exist"},
      {{"export", missing, "part", "out.xml"}, "database \"no_such_database\" does not exist"},
      {{"export", uri, "nosuchtable", "out.xml"}, "table nosuchtable"},
      {{"import", "feed.xml", nobody_there}, "Connection refused"},
      {{"export", nobody_there, "part", "out.xml"}, "Connection refused"},
  };
  for (const Case& c : cases) {
    const auto result = RunProgram(dir_, c.args);
    EXPECT_EQ(result.exit_code, 3) << c.args[0] << " " << c.says << "\n" << result.err;
    EXPECT_TRUE(result.err.starts_with("stratus-xml: postgresql://stratus_test:****@"))
        << result.err;
    EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find(server_->password()), std::string::npos) << result.err;
  }
}

// An import into a table of a fixed layout shows progress on a terminal only (the `script`
// command gives the program one), and not with --quiet; the summary line ends every run,
// on the document path too.
TEST_F(CliEndToEnd, ProgressOnlyOnATerminal) {
  Write("feed.xml", Feed());
  ASSERT_NO_FATAL_FAILURE(WriteFixedLayout("feed.xml", "feed.layout"));
  const auto piped = RunProgram(dir_, {"import", "feed.xml", "a.db", "--layout", "feed.layout"});
  ASSERT_EQ(piped.exit_code, 0) << piped.err;
  EXPECT_EQ(piped.err.find("records/s"), std::string::npos) << piped.err;
  EXPECT_EQ(piped.err.find('\r'), std::string::npos);

  const std::string program = cli_test::Quote(cli_test::kProgram);
  bool ran = false;
  const std::string shown = cli_test::Shell(
      dir_, "script -qec " + cli_test::Quote(program + " import feed.xml b.db --layout feed.layout") +
               " /dev/null",
      &ran);
  ASSERT_TRUE(ran) << shown;
  EXPECT_NE(shown.find("records/s"), std::string::npos) << shown;
  EXPECT_NE(shown.find("imported 3 records into table part of b.db"), std::string::npos);

  const std::string quiet = cli_test::Shell(
      dir_,
      "script -qec " + cli_test::Quote(program + " import feed.xml c.db --layout feed.layout --quiet") +
          " /dev/null",
      &ran);
  ASSERT_TRUE(ran) << quiet;
  EXPECT_EQ(quiet.find("records/s"), std::string::npos) << quiet;
  EXPECT_NE(quiet.find("imported 3 records into table part of c.db"), std::string::npos);

  const std::string tables = cli_test::Shell(
      dir_, "script -qec " + cli_test::Quote(program + " import feed.xml d.db") + " /dev/null",
      &ran);
  ASSERT_TRUE(ran) << tables;
  EXPECT_NE(tables.find("imported 3 records into table part of d.db (3 new)"), std::string::npos)
      << tables;
}

// Table names are quoted wherever they are used: a name given with --table need not be an
// identifier, and the tables come back by it.
TEST_P(CliOnEachStore, AGivenTableNameIsTakenAsItIs) {
  Write("feed.xml", Feed());
  const auto imported = Run({"import", "feed.xml", Db("shop.db"), "--table", "bad name"});
  ASSERT_EQ(imported.exit_code, 0) << imported.err;
  EXPECT_NE(imported.err.find("imported 3 records into table bad name of "), std::string::npos)
      << imported.err;
  EXPECT_TRUE(HasTable("shop.db", "bad name"));
  EXPECT_FALSE(HasTable("shop.db", "part"));
  const auto exported = Run({"export", Db("shop.db"), "bad name", "back.xml"});
  ASSERT_EQ(exported.exit_code, 0) << exported.err;
  const std::string back = fixtures::ReadFile(dir_.Path("back.xml"));
  EXPECT_EQ(fixtures::TreeDifference(Feed(), back), "") << back;
}

TEST_F(CliEndToEnd, VersionIsTheProjectVersion) {
  const auto result = RunProgram(dir_, {"--version"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, std::string("stratus-xml ") + STRATUS_VERSION + "\n");
}

}  // namespace
