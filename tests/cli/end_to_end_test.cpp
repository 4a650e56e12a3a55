// stratus-xml run as a program: documents into new and existing tables and back, update by
// key, zipped documents with a password, malformed documents and bad command lines.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "cli_test_support.h"
#include "tests/fixtures/temp_dir.h"

namespace {

using cli_test::ParseRecords;
using cli_test::Query;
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

class CliEndToEnd : public ::testing::Test {
 protected:
  fixtures::TempDir dir_{"stratus_cli"};

  void Write(const std::string& name, const std::string& text) {
    fixtures::WriteFile(dir_.Path(name), text);
  }
  std::string Count(const std::string& db, const std::string& table) {
    return Query(dir_, db, "select count(*) from \"" + table + "\"");
  }
};

TEST_F(CliEndToEnd, FeedIntoANewTableAndBackGivesTheSameRecords) {
  Write("feed.xml", Feed());
  const auto imported = RunProgram(dir_, {"import", "feed.xml", "shop.db"});
  ASSERT_EQ(imported.exit_code, 0) << imported.err;
  EXPECT_NE(imported.err.find("imported 3 records into table part of shop.db"), std::string::npos)
      << imported.err;
  EXPECT_NE(imported.err.find("every element matched a field"), std::string::npos);
  EXPECT_EQ(imported.out, "");

  const auto exported = RunProgram(dir_, {"export", "shop.db", "part", "back.xml"});
  ASSERT_EQ(exported.exit_code, 0) << exported.err;
  EXPECT_NE(exported.err.find("exported 3 records of table part to back.xml"), std::string::npos);

  const auto original = ParseRecords(Feed(), "part");
  const auto back = ParseRecords(fixtures::ReadFile(dir_.Path("back.xml")), "part");
  ASSERT_TRUE(back.well_formed) << fixtures::ReadFile(dir_.Path("back.xml"));
  EXPECT_EQ(back.root, "catalog");
  ASSERT_EQ(back.records.size(), original.records.size());
  for (std::size_t i = 0; i < original.records.size(); ++i) {
    EXPECT_EQ(Normalised(back.records[i]), Normalised(original.records[i])) << "record " << i + 1;
  }
}

TEST_F(CliEndToEnd, ExportOptionsKeepTheDocumentWellFormed) {
  Write("feed.xml", Feed());
  ASSERT_EQ(RunProgram(dir_, {"import", "feed.xml", "shop.db", "--quiet"}).exit_code, 0);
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
    std::vector<std::string> args = {"export", "shop.db", "part", "out.xml"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto result = RunProgram(dir_, args);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const auto parsed = ParseRecords(fixtures::ReadFile(dir_.Path("out.xml")), c.record);
    EXPECT_TRUE(parsed.well_formed) << fixtures::ReadFile(dir_.Path("out.xml"));
    EXPECT_EQ(parsed.records.size(), 3u) << c.options.size();
  }
}

TEST_F(CliEndToEnd, RssFeedWithNamespacedElementsBackAsAFeed) {
  Write("feed.rss",
        "<?xml version=\"1.0\"?>\n<rss version=\"2.0\" "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n<channel>\n"
        "<title>News</title><link>http://example.com/</link>\n"
        "<item><title>First</title><link>http://example.com/1?a=1&amp;b=2</link>"
        "<dc:creator>Ann</dc:creator><category>x</category><category>y</category></item>\n"
        "<item><title>Second</title><link>http://example.com/2</link>"
        "<dc:creator>Bob</dc:creator></item>\n</channel>\n</rss>\n");
  const auto imported = RunProgram(dir_, {"import", "feed.rss", "news.db"});
  ASSERT_EQ(imported.exit_code, 0) << imported.err;
  // The channel's own elements are outside the records: not counted as unmatched.
  EXPECT_NE(imported.err.find("imported 2 records into table item of news.db"),
            std::string::npos);
  EXPECT_NE(imported.err.find("every element matched a field"), std::string::npos)
      << imported.err;
  ASSERT_EQ(RunProgram(dir_, {"export", "news.db", "item", "back.rss", "--rss"}).exit_code, 0);
  const auto original = ParseRecords(fixtures::ReadFile(dir_.Path("feed.rss")), "item");
  const auto back = ParseRecords(fixtures::ReadFile(dir_.Path("back.rss")), "item");
  ASSERT_TRUE(back.well_formed) << fixtures::ReadFile(dir_.Path("back.rss"));
  EXPECT_EQ(back.root, "rss");
  EXPECT_EQ(back.records, original.records);
}

TEST_F(CliEndToEnd, IntoAnExistingTableAddsRecordsByItsStoredLayout) {
  Write("first.xml", "<items><item><id>1</id><name>Bolt</name></item>"
                     "<item><id>2</id><name>Nut</name></item></items>");
  // The second document has another element order and an element the table lacks.
  Write("second.xml", "<items><item><name>Gear</name><id>3</id><color>red</color></item>"
                      "</items>");
  ASSERT_EQ(RunProgram(dir_, {"import", "first.xml", "shop.db"}).exit_code, 0);
  const auto second = RunProgram(dir_, {"import", "second.xml", "shop.db"});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_NE(second.err.find("1 element matched no field: color"), std::string::npos) << second.err;
  EXPECT_EQ(Query(dir_, "shop.db", "select ID, NAME from item order by ID"),
            "1|Bolt\n2|Nut\n3|Gear\n");
}

TEST_F(CliEndToEnd, UpdateByKey) {
  Write("first.xml", "<items><item><id>1</id><name>Bolt</name></item>"
                     "<item><id>2</id><name>Nut</name></item></items>");
  Write("again.xml", "<items>\n<item><id>3</id><name>Gear</name></item>\n"
                     "  <item><id>2</id><name>Hex</name></item>\n</items>");
  ASSERT_EQ(RunProgram(dir_, {"import", "first.xml", "shop.db", "--key", "id"}).exit_code, 0);

  // Without --update a known key is an error naming the record's line, and nothing of the
  // document is kept, not even the record before it.
  const auto refused = RunProgram(dir_, {"import", "again.xml", "shop.db"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("again.xml:3:3: record 2"), std::string::npos) << refused.err;
  EXPECT_EQ(Query(dir_, "shop.db", "select ID, NAME from item order by ID"), "1|Bolt\n2|Nut\n");

  const auto updated = RunProgram(dir_, {"import", "again.xml", "shop.db", "--update"});
  ASSERT_EQ(updated.exit_code, 0) << updated.err;
  EXPECT_NE(updated.err.find("imported 2 records into table item of shop.db (1 new)"),
            std::string::npos)
      << updated.err;
  EXPECT_EQ(Query(dir_, "shop.db", "select ID, NAME from item order by ID"),
            "1|Bolt\n2|Hex\n3|Gear\n");

  // The table's fields are as wide as the first document needed; a longer text is cut to
  // the width, and the summary says so.
  Write("longer.xml", "<items><item><id>1</id><name>Bolt M4</name></item></items>");
  const auto cut = RunProgram(dir_, {"import", "longer.xml", "shop.db", "--update"});
  ASSERT_EQ(cut.exit_code, 0) << cut.err;
  EXPECT_NE(cut.err.find("1 text cut to the field's width"), std::string::npos) << cut.err;
  EXPECT_EQ(Query(dir_, "shop.db", "select NAME from item where ID = 1"), "Bolt\n");
}

TEST_F(CliEndToEnd, UpdateByKeyKeepsMemosTheDocumentLeavesOut) {
  const std::string long_a(1500, 'a'), long_b(1600, 'b');
  Write("first.xml", "<items><item><id>1</id><notes>" + long_a + "</notes></item>"
                     "<item><id>2</id><notes>" + long_b + "</notes></item></items>");
  Write("again.xml", "<items><item><id>2</id><notes>short</notes></item>"
                     "<item><id>1</id></item></items>");
  ASSERT_EQ(RunProgram(dir_, {"import", "first.xml", "shop.db", "--key", "id"}).exit_code, 0);
  const auto updated = RunProgram(dir_, {"import", "again.xml", "shop.db", "--update"});
  ASSERT_EQ(updated.exit_code, 0) << updated.err;
  EXPECT_NE(updated.err.find("imported 2 records into table item of shop.db (0 new)"),
            std::string::npos)
      << updated.err;
  EXPECT_EQ(Query(dir_, "shop.db", "select ID, length(NOTES) from item order by ID"),
            "1|1500\n2|5\n");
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

  // The archive is recognised by its content too, and the password can come from stdin.
  std::filesystem::copy_file(dir_.Path("feed.zip"), dir_.Path("feed.dat"));
  const auto by_content =
      RunProgram(dir_, {"import", "feed.dat", "other.db", "--password", "-"}, "pa ss\n");
  ASSERT_EQ(by_content.exit_code, 0) << by_content.err;
  EXPECT_EQ(Count("other.db", "part"), "3\n");

  // Exported into an archive with a password, read back by unzip.
  ASSERT_EQ(RunProgram(dir_, {"export", "shop.db", "part", "back.zip", "--password", "k3y"}).exit_code, 0);
  bool unzipped = false;
  const std::string text = cli_test::Shell(dir_, "unzip -P k3y -p back.zip", &unzipped);
  ASSERT_TRUE(unzipped);
  const auto back = ParseRecords(text, "part");
  EXPECT_TRUE(back.well_formed);
  EXPECT_EQ(back.records.size(), 3u);
}

TEST_F(CliEndToEnd, MalformedDocumentIntoANewTable) {
  Write("bad.xml", "<items>\n  <item><id>1</id><name>Bolt</nam></item>\n</items>\n");
  const auto result = RunProgram(dir_, {"import", "bad.xml", "shop.db"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(std::regex_search(result.err, std::regex("^stratus-xml: bad\\.xml:2:[0-9]+: ")))
      << result.err;
  EXPECT_EQ(Query(dir_, "shop.db", "select name from sqlite_master where name = 'item'"), "");
}

// With the table named, an existing table's layout is not inferred, so only the engine's
// strict reading sees the markup.
TEST_F(CliEndToEnd, MalformedDocumentIntoAnExistingTableChangesNothing) {
  Write("good.xml", "<items><item><id>1</id><name>Bolt</name></item></items>");
  Write("bad.xml", "<items>\n  <item><id>2</id><name>Nut</name></item>\n"
                   "  <item><id>3</id><name>Gear</nam></item>\n</items>\n");
  ASSERT_EQ(RunProgram(dir_, {"import", "good.xml", "shop.db"}).exit_code, 0);
  const auto result = RunProgram(dir_, {"import", "bad.xml", "shop.db", "--table", "item"});
  EXPECT_EQ(result.exit_code, 1) << result.err;
  EXPECT_TRUE(std::regex_search(result.err, std::regex("^stratus-xml: bad\\.xml:3:[0-9]+: ")))
      << result.err;
  EXPECT_EQ(Query(dir_, "shop.db", "select ID, NAME from item"), "1|Bolt\n");

  // --lenient takes what the engine can read.
  const auto lenient =
      RunProgram(dir_, {"import", "bad.xml", "shop.db", "--table", "item", "--lenient"});
  EXPECT_EQ(lenient.exit_code, 0) << lenient.err;
}

TEST_F(CliEndToEnd, BatchesCommitAsTheyGo) {
  Write("good.xml", "<items><item><id>1</id><name>Bolt</name></item></items>");
  ASSERT_EQ(RunProgram(dir_, {"import", "good.xml", "shop.db", "--key", "id"}).exit_code, 0);

  // A record the table refuses ends the import; the batches before it stay, as the
  // message says.
  Write("dup.xml", "<items>\n<item><id>2</id><name>Nut</name></item>\n"
                   "<item><id>3</id><name>Gear</name></item>\n"
                   "<item><id>1</id><name>Bolt</name></item>\n</items>");
  const auto refused =
      RunProgram(dir_, {"import", "dup.xml", "shop.db", "--table", "item", "--batch", "1"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("dup.xml:4:1: record 3"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("the 2 records of the batches before it stay committed"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(Query(dir_, "shop.db", "select ID from item order by ID"), "1\n2\n3\n");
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
  EXPECT_EQ(Query(dir_, "shop.db", "select count(*) from item"), "1\n");
}

// Needs the engine's strict reading: only the engine sees the markup of an existing table's
// document.
TEST_F(CliEndToEnd, MalformedMarkupIsFoundBeforeTheFirstBatch) {
  Write("good.xml", "<items><item><id>1</id><name>Bolt</name></item></items>");
  ASSERT_EQ(RunProgram(dir_, {"import", "good.xml", "shop.db", "--key", "id"}).exit_code, 0);
  Write("bad.xml", "<items>\n<item><id>4</id><name>Nut</name></item>\n"
                   "<item><id>5</id><name>Gear</nam></item>\n</items>");
  const auto bad =
      RunProgram(dir_, {"import", "bad.xml", "shop.db", "--table", "item", "--batch", "1"});
  EXPECT_EQ(bad.exit_code, 1) << bad.err;
  EXPECT_TRUE(std::regex_search(bad.err, std::regex("^stratus-xml: bad\\.xml:3:[0-9]+: ")))
      << bad.err;
  EXPECT_EQ(Query(dir_, "shop.db", "select ID from item order by ID"), "1\n");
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
      {"import", "feed.xml", "shop.db", "--table", "bad name"},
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

TEST_F(CliEndToEnd, LayoutPrintedIsTheLayoutImportUses) {
  Write("feed.xml", Feed());
  const auto printed = RunProgram(dir_, {"layout", "feed.xml"});
  ASSERT_EQ(printed.exit_code, 0) << printed.err;
  EXPECT_NE(printed.out.find("record part\n"), std::string::npos) << printed.out;
  Write("feed.layout", printed.out);
  ASSERT_EQ(RunProgram(dir_, {"import", "feed.xml", "a.db"}).exit_code, 0);
  ASSERT_EQ(RunProgram(dir_, {"import", "feed.xml", "b.db", "--layout", "feed.layout"}).exit_code, 0);
  const std::string schema = "select sql from sqlite_master where name = 'part'";
  EXPECT_EQ(Query(dir_, "a.db", schema), Query(dir_, "b.db", schema));

  // A mistake in a layout file is bad input, named by file and line.
  Write("bad.layout", "record part\nfield id LONG\nfield name TEXT(3)\n");
  const auto bad = RunProgram(dir_, {"import", "feed.xml", "c.db", "--layout", "bad.layout"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.err.find("bad.layout:3: unknown type 'TEXT(3)'"), std::string::npos) << bad.err;
}

// Progress shows on a terminal only (the `script` command gives the program one), and not
// with --quiet; the summary line ends every run.
TEST_F(CliEndToEnd, ProgressOnlyOnATerminal) {
  Write("feed.xml", Feed());
  const auto piped = RunProgram(dir_, {"import", "feed.xml", "a.db"});
  ASSERT_EQ(piped.exit_code, 0) << piped.err;
  EXPECT_EQ(piped.err.find("records/s"), std::string::npos) << piped.err;
  EXPECT_EQ(piped.err.find('\r'), std::string::npos);

  const std::string program = cli_test::Quote(cli_test::kProgram);
  bool ran = false;
  const std::string shown = cli_test::Shell(
      dir_, "script -qec " + cli_test::Quote(program + " import feed.xml b.db") + " /dev/null",
      &ran);
  ASSERT_TRUE(ran) << shown;
  EXPECT_NE(shown.find("records/s"), std::string::npos) << shown;
  EXPECT_NE(shown.find("imported 3 records into table part of b.db"), std::string::npos);

  const std::string quiet = cli_test::Shell(
      dir_,
      "script -qec " + cli_test::Quote(program + " import feed.xml c.db --quiet") + " /dev/null",
      &ran);
  ASSERT_TRUE(ran) << quiet;
  EXPECT_EQ(quiet.find("records/s"), std::string::npos) << quiet;
  EXPECT_NE(quiet.find("imported 3 records into table part of c.db"), std::string::npos);
}

TEST_F(CliEndToEnd, VersionIsTheProjectVersion) {
  const auto result = RunProgram(dir_, {"--version"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, std::string("stratus-xml ") + STRATUS_VERSION + "\n");
}

}  // namespace
