// The streamed load (StreamLoad): a document read from a file through a moving window
// gives the same table, load report and outcome as the same file read whole, whatever the
// window's size; so every case runs with windows of a few bytes, which puts window edges
// inside names, references, UTF-8 sequences, comments, CDATA sections and records. Also:
// a stretch longer than the window's limit, a document from a pipe.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mapper/internal/reader_driver.h"
#include "mapper/zelt_xml.h"
#include "platform/os.h"
#include "runtime/record_services.h"
#include "runtime/table.h"
#include "tests/fixtures/temp_dir.h"

namespace {

// Describes one case's table, loader settings and element names. The defaults give a table with a
// primary key on the id and no memo, loaded from "item" elements inside "file", so a case sets
// just the values it varies.
struct Options {
  bool keyed = true;
  bool memo = false;
  // Goes to UpdateFileOnLoad. A record whose key matches a row in `before` then changes that row
  // instead of adding one.
  bool update = false;
  bool strict = false;
  bool ignore_comments = false;
  bool keep_utf8 = false;
  bool grouped = false;  // CITY inside a group PLACE
  zelt::LONG match_by_number = 0;
  // Number of records in a committed batch. The tests lower it so that a failure falls between two
  // commits and shows what was kept.
  zelt::LONG commit = 1000;
  zelt::LONG max_records = 0;
  // An empty name makes a record out of a single value, as the case "each value a record" does.
  const char* record = "item";
  const char* file = "file";
  // Rows stored before the load: "id:name:city[:notes]".
  std::vector<std::string> before;
};

// CasesLoadWhatTheyShould looks a case up by name and takes the first match, so names must stay
// distinct. The document is a std::string because one of them holds NUL bytes.
struct Case {
  const char* name;
  std::string doc;
  Options options;
};

// What a load left: its result, error, report and the table's rows.
struct Outcome {
  zelt::LONG result = 0;
  zelt::LONG error = 0;
  std::string error_text;
  zelt::LONG stored = 0;
  zelt::LONG unmatched = 0;
  std::vector<std::string> unmatched_names;
  zelt::LONG stopped_at = 0;
  int stopped_by = 0;
  std::int64_t fault_line = 0, fault_column = 0;
  std::string encoding;
  std::vector<std::string> rows;
};

// Gives the text that failure messages print and that operator== compares. A field of Outcome
// therefore counts in the comparison through its place in this text.
std::string Describe(const Outcome& o) {
  std::string text = "result " + std::to_string(o.result) + ", error " + std::to_string(o.error) +
                     " \"" + o.error_text + "\", stored " + std::to_string(o.stored) +
                     ", unmatched " + std::to_string(o.unmatched) + " [";
  for (const std::string& name : o.unmatched_names) text += name + " ";
  text += "], stopped at " + std::to_string(o.stopped_at) + " by " + std::to_string(o.stopped_by) +
          ", encoding \"" + o.encoding + "\", rows:";
  for (const std::string& row : o.rows) text += "\n  " + row;
  return text;
}

// Where an error stopped the load: the whole-text load reports the end of its text, which
// a streamed load has not read; it reports where the error came.
bool operator==(Outcome a, Outcome b) {
  // Testing one side is enough: if the other load stopped for a different reason, the two texts
  // still differ in their "by" number. The parameters are copies, so clearing the positions leaves
  // the callers' outcomes as they were.
  if (a.stopped_by == static_cast<int>(zelt::LoadReport::Stop::kError))
    a.stopped_at = b.stopped_at = 0;
  return Describe(a) == Describe(b);
}

class ReaderStream : public ::testing::Test {
 protected:
  // Builds, creates and opens a table of the shape the options ask for, then stores the rows of
  // `before`. The caller owns the table and closes it. Failures are reported with EXPECT, since
  // gtest's ASSERT macros return without a value and cannot be used in a function that returns
  // one.
  std::unique_ptr<rt::File> MakeTable(const Options& o) {
    rt::LayoutBuilder builder;
    // The loads set RemovePrefix, so the documents name the fields without "Itm".
    builder.Prefix("Itm").Long("Id").String("Name", 20);
    // The group takes a field number of its own: Id 1, Name 2, Place 3, City 4. Field() makes up
    // for that shift, and code that reaches the city by number has to go through it.
    if (o.grouped) builder.Group("Place");
    builder.String("City", 20);
    if (o.grouped) builder.End();
    auto layout = builder.Build();
    // The counter gives each table a new database (t0.db, t1.db and so on), so no load sees rows
    // that an earlier one in the same test left.
    auto file = std::make_unique<rt::File>(layout, "items",
                                           dir_.Path("t" + std::to_string(tables_++) + ".db"));
    // The key and the memo are part of the table's definition, so they are added before CREATE.
    if (o.keyed) {
      EXPECT_EQ(file->AddKey("BY_ID", {1}, rt::kKeyPrimary), 0);
    }
    if (o.memo) {
      EXPECT_EQ(file->AddMemo("NOTES", 100), 0);
    }
    EXPECT_EQ(rt::CREATE(*file), 0);
    EXPECT_EQ(rt::OPEN(*file, rt::kOpenShared), 0);
    // Each row needs at least three parts, because the id, name and city are read from it without
    // a check on their number. A fourth part is the memo and may be missing.
    for (const std::string& row : o.before) {
      std::vector<std::string> parts;
      size_t at = 0;
      // Splits at the colons, so a value cannot hold one. For "2:old:oldcity" the colons at 1 and
      // 5 give "2" and "old", and `at` ends at 6; the push after the loop adds the rest,
      // "oldcity".
      for (size_t colon; (colon = row.find(':', at)) != std::string::npos; at = colon + 1) {
        parts.push_back(row.substr(at, colon - at));
      }
      parts.push_back(row.substr(at));
      // Resets the record, so that the row being built does not start from the values of the one
      // before.
      rt::CLEAR(*file);
      for (int n = 1; n <= 3; ++n) {
        rt::WHAT(file->record(), Field(o, n)).Assign(parts[static_cast<size_t>(n - 1)]);
      }
      // Memos are numbered downwards from -1, apart from the layout's fields, so NOTES is value -1
      // here and in Rows().
      if (o.memo && parts.size() > 3) file->SetValue(-1, parts[3]);
      EXPECT_EQ(rt::ADD(*file), 0);
    }
    return file;
  }

  // Field n (1 id, 2 name, 3 city) of the layout.
  static int Field(const Options& o, int n) { return o.grouped && n == 3 ? 4 : n; }

  // Turns the table into lines of the form "id:name:city", with ":notes" added when there is a
  // memo. An empty field leaves its colon in place, so a row with no city reads "1:ab:".
  static std::vector<std::string> Rows(rt::File& file, const Options& o) {
    const bool memo = o.memo;
    std::vector<std::string> rows;
    // Sets the table to be read in file order, not by key: the update test expects the ids 2, 9,
    // 4, with the added row last. The expected rows depend on this order.
    rt::SET(file);
    while (rt::NEXT(file) == 0) {
      std::string row;
      for (int n = 1; n <= 3; ++n) {
        if (n > 1) row += ":";
        // The string fields have a fixed width of 20, so the padding is cut off before the text is
        // compared.
        row += zelt::TrimRight(rt::WHAT(file.record(), Field(o, n)).Text());
      }
      if (memo) row += ":" + std::string(file.Value(-1));
      rows.push_back(row);
    }
    return rows;
  }

  // Loads the document from a file into a new table; streamed with a window of `window`
  // bytes, or whole when `window` is 0.
  Outcome LoadFile(const Case& c, size_t window, zelt::LONG limit = 64 * 1024 * 1024) {
    // The same path serves each load and is written again each time. Error texts that name the
    // document therefore agree between loads, and the test of a failing read can build the path to
    // watch for itself.
    const std::string path = dir_.Path("doc.xml");
    fixtures::WriteFile(path, c.doc);
    std::unique_ptr<rt::File> table = MakeTable(c.options);
    zelt::ZeltXML xml;
    xml.RemovePrefix = 1;
    xml.StrictLoad = c.options.strict ? 1 : 0;
    xml.IgnoreComments = c.options.ignore_comments ? 1 : 0;
    xml.KeepUTF8 = c.options.keep_utf8 ? 1 : 0;
    xml.UpdateFileOnLoad = c.options.update ? 1 : 0;
    xml.CommitFileRecords = c.options.commit;
    xml.MaxNumberOfRecords = c.options.max_records;
    xml.MatchByNumber = c.options.match_by_number;
    // With a window of 0 the streaming settings keep their defaults and `limit` is not used. The
    // window's first size is set through LoadDriver, while its limit is a property of the object.
    if (window > 0) {
      xml.StreamLoad = 1;
      xml.StreamWindowLimit = limit;
      zelt::LoadDriver::SetStreamWindow(xml, window);
    }
    Outcome o;
    o.result = xml.Load(*table, path, c.options.file, c.options.record);
    o.error = xml.Error;
    o.error_text = xml.ErrorStr;
    // Each load has a database of its own, which a table's error names: the same for all.
    if (const size_t at = o.error_text.find(table->name()); at != std::string::npos)
      o.error_text.replace(at, table->name().size(), "<database>");
    // The values are copied into the outcome because xml, which keeps the report, ends with this
    // function.
    const zelt::LoadReport& report = xml.LastLoadReport();
    o.stored = report.RecordsStored;
    o.unmatched = report.UnmatchedElements;
    o.fault_line = report.FaultLine;
    o.fault_column = report.FaultColumn;
    o.unmatched_names = report.UnmatchedNames;
    o.stopped_at = report.StoppedAt;
    o.stopped_by = static_cast<int>(report.StoppedBy);
    o.encoding = xml.LoadEncoding;
    // The rows are read back through the same open table, so this has to come before CLOSE.
    o.rows = Rows(*table, c.options);
    rt::CLOSE(*table);
    return o;
  }

  fixtures::TempDir dir_{"zelt_reader_stream"};
  // Numbers the databases within one test; gtest builds a new fixture, with a new directory, for
  // the next.
  int tables_ = 0;
};

// Gives one record on a line for each id from first to last, both included. Id 8 gives the name n8
// and the city c1, since 8 % 7 is 1. The line breaks matter to the strict cases, whose errors give
// line numbers.
std::string Items(int first, int last) {
  std::string doc;
  for (int id = first; id <= last; ++id) {
    doc += "<item><id>" + std::to_string(id) + "</id><name>n" + std::to_string(id) +
           "</name><city>c" + std::to_string(id % 7) + "</city></item>\n";
  }
  return doc;
}

// Builds the option sets first and then pairs them with documents. Several sets start as copies of
// an earlier one, so a change to that one, or to the order of these lines, reaches the copies too.
std::vector<Case> Cases() {
  Options strict;
  strict.strict = true;
  Options ignore;
  ignore.ignore_comments = true;
  Options utf8;
  utf8.keep_utf8 = true;
  Options small_batches;
  // Ten records in batches of three leave one over, so the last batch is a short one.
  small_batches.commit = 3;
  Options limited;
  limited.max_records = 4;
  Options update;
  update.update = true;
  // The plain update document brings the ids 1, 2, 3 and 9: rows 2 and 9 are there to be changed,
  // 1 and 3 are new.
  update.before = {"2:old:oldcity", "9:keep:kept"};
  Options update_memo = update;
  update_memo.memo = true;
  update_memo.before = {"2:old:oldcity:old notes", "9:keep:kept:kept notes"};
  Options no_key;
  no_key.keyed = false;
  Options each_value = no_key;
  each_value.record = "";
  Options duplicate;
  // The document's ids run 1, 2, 3, 4, 5, 3. Batches of two are complete after 2 and after 4, so
  // the second 3 arrives while the batch with 5 is open.
  duplicate.commit = 2;
  Options memo;
  memo.memo = true;
  Options grouped;
  grouped.grouped = true;
  // Each element fills the field after the last one filled: a record read again from its
  // start after the window's end starts again from its first field.
  Options by_number;
  by_number.match_by_number = 1;
  Options grouped_update = grouped;
  grouped_update.update = true;
  grouped_update.memo = true;
  // Ids 1 and 3 are already stored and 2 is not, so grouped records are both changed and added in
  // one load.
  grouped_update.before = {"1:old:oldcity:n1", "3:three:c3:n3"};
  // An entry with {} uses the default options. The UTF-16 document without a mark passes its
  // length, 8, because a plain C string would end at its first NUL. In "comments that removal
  // brings together", taking <!--x--> out of a<!<!--x-->--y-->b leaves a<!--y-->b, which reads as
  // a comment again.
  return {
      {"many records", "<?xml version=\"1.0\"?>\n<file>\n" + Items(1, 40) + "</file>\n", {}},
      {"fields by number", "<file>\n" + Items(1, 12) + "</file>\n", by_number},
      {"an encoding the reader does not read",
       "<?xml version=\"1.0\" encoding=\"UTF-7\"?><file><item><id>1</id></item></file>",
       {}},
      {"an end tag taken for the file element",
       "<?xml version=\"1.0\"?><item><id>1</id></item></file><item><id>2</id></item>",
       {}},
      {"Latin-1 bytes and references",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><file><item><id>1</id><name>Z\xFCrich "
       "&amp; &#233;&#x65E5;</name><city>&lt;&gt;&quot;&apos;&unknown;</city></item>"
       "<item><id>2</id><name>\xE9\xE8\xE0</name></item></file>",
       {}},
      {"UTF-8 sequences",
       "<file><item><id>1</id><name>Z\xC3\xBCrich \xE6\x97\xA5\xE6\x9C\xAC"
       "</name><city>\xF0\x9F\x98\x80 &#x1F600;</city></item>"
       "<item><id>2</id><name>\xC3\xA9\xC3\xA9\xC3\xA9</name></item></file>",
       {}},
      {"UTF-8 kept",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><file><item><id>1</id><name>"
       "\xE6\x97\xA5\xE6\x9C\xAC &#233;</name></item></file>",
       utf8},
      {"comments everywhere",
       "<!-- head --><file><!-- before --><item><id>1</id><name>a<!-- in -->b</name>"
       "<!-- x --></item><!----><item><id>2</id><!-- <item><id>99</id></item> --><name>c"
       "</name></item></file><!-- after -->",
       {}},
      {"comments that removal brings together",
       "<file><item><id>1</id><name>a<!<!--x-->--y-->b</name></item><item><id>2</id>"
       "<name><<!---->!--z-->q</name></item></file>",
       {}},
      {"comments kept",
       "<file><item><id>1</id><name>a<!-- in -->b</name><!-- x --></item>"
       "<!-- <item><id>7</id></item> --><item><id>2</id></item></file>",
       ignore},
      {"unclosed comment keeps the rest",
       "<file><item><id>1</id><name>a</name></item><!-- open <item><id>2</id></item>"
       "<item><id>3</id></item></file>",
       {}},
      {"CDATA sections",
       "<file><item><id>1</id><name><![CDATA[<!-- not a comment -->]]></name>"
       "<city><![CDATA[</item>]]]]><![CDATA[>]]></city></item><item><id>2</id>"
       "<name>x<![CDATA[y]]>z</name></item></file>",
       {}},
      {"unclosed CDATA section",
       "<file><item><id>1</id><name><![CDATA[a</name></item><!-- c -->"
       "<item><id>2</id></item></file>",
       {}},
      {"processing instructions and a DOCTYPE",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<!DOCTYPE file [ <!ENTITY e \"x>\"> ]>"
       "<?pi a?><file><?pi b?><item><?pi c?><id>1</id><name>a<?pi d?>b</name></item></file>",
       {}},
      {"attributes and self-closing records",
       "<file><item id=\"1\" name=\"a&gt;b\" city='q\"'/><item id=\"2\" name=\"x>y\">"
       "<city>c</city></item><item id=\"3\"/></file>",
       {}},
      {"unmatched and nested elements",
       "<file><item><id>1</id><extra><item><id>5</id></item></extra><name>a<b>c</b></name>"
       "<name2>z</name2></item><item><id>2</id><name>n<name>inner</name>m</name></item></file>",
       {}},
      {"text outside the file element",
       "<pre><item><id>9</id></item></pre><file><item><id>1"
       "</id></item></file><item><id>8</id></item>",
       {}},
      {"no file element", "<other><item><id>1</id></item></other>", {}},
      {"malformed: cut short",
       "<file><item><id>1</id><name>a</name></item><item><id>2</id><na",
       {}},
      {"malformed: stray and missing end tags",
       "<file></x><item><id>1</id><name>a</item><item><id>2</id></name></item>"
       "<item><id>3</id></item></file>",
       {}},
      {"malformed: unclosed start tag",
       "<file><item><id>1</id></item><item id=\"2\" <id>3</id>"
       "</item></file>",
       {}},
      {"strict, well-formed", "<?xml version=\"1.0\"?>\n<file>\n" + Items(1, 12) + "</file>\n",
       strict},
      {"strict, malformed late",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<file>\n" + Items(1, 9) +
           "<item><id>10</id><name>\xC3\xA9t\xC3\xA9 "
           "&bad;</name></item>\n</file>\n",
       strict},
      {"strict, unclosed element", "<file>\n" + Items(1, 5) + "<item><id>6</id>", strict},
      // An encoding the reader does not read is refused as such, before the strict check.
      {"strict, UTF-16 without a byte-order mark", std::string("<\0f\0/\0>\0", 8), strict},
      {"strict, UTF-16 declared",
       "<?xml version=\"1.0\" encoding=\"UTF-16\"?><file>" + Items(1, 2) + "</file>", strict},
      {"strict, Latin-1 columns",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<file><item><id>1</id><name>\xE9\xE9"
       "</nome></item></file>",
       strict},
      {"small batches", "<file>" + Items(1, 10) + "</file>", small_batches},
      {"record limit", "<file>" + Items(1, 10) + "</file>", limited},
      {"duplicate key rolls back its batch",
       "<file>" + Items(1, 5) + "<item><id>3</id></item>" + Items(6, 8) + "</file>", duplicate},
      {"update by key", "<file>" + Items(1, 3) + "<item><id>9</id><city>new</city></item></file>",
       update},
      {"update by key with memos",
       "<file><item><id>2</id><notes>new notes</notes></item><item><id>9</id><name>n9</name>"
       "</item><item><id>4</id><notes>four</notes></item></file>",
       update_memo},
      {"memos", "<file><item><id>1</id><notes>a &amp; b<!-- c --></notes></item></file>", memo},
      {"each value a record", "<file><id>1</id><name>a</name><x>y</x><city>b</city></file>",
       each_value},
      {"empty document", "", {}},
      {"groups", "<file><item><id>1</id><place><city>in</city></place><city>out</city></item>"
                 "<item><id>2</id><place city=\"attr\"/><name>b</name></item><item><id>3</id>"
                 "<place><x><place>deep</place></x><city>c</city></place></item></file>",
       grouped},
      {"groups, update with memos",
       "<file><item><id>1</id><place><city>new</city></place><notes>a</notes></item>"
       "<item><id>2</id><place><city>two</city></place></item><item><id>3</id><name>t</name>"
       "</item></file>",
       grouped_update},
  };
}

TEST_F(ReaderStream, GivesWhatTheWholeTextGivesForEveryWindow) {
  for (const Case& c : Cases()) {
    // The whole-text load is the reference, made once for a case; the seven streamed loads that
    // follow are held against it.
    const Outcome whole = LoadFile(c, 0);
    // One byte puts an edge after each byte of the document, and the odd sizes move the edges to
    // different places within a record. At 1 << 20 bytes each document fits in the window, which
    // runs the streaming code with no edge at all.
    for (const size_t window :
         {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{13}, size_t{64}, size_t{1} << 20}) {
      const Outcome streamed = LoadFile(c, window);
      EXPECT_TRUE(streamed == whole)
          << c.name << ", window " << window << "\nwhole: " << Describe(whole)
          << "\nstreamed: " << Describe(streamed);
    }
  }
}

// The cases' outcomes are those a reader of the documents expects, so that the comparison
// above compares loads that read something.
TEST_F(ReaderStream, CasesLoadWhatTheyShould) {
  const std::vector<Case> cases = Cases();
  // Returns a copy of the named case. An unknown name fails the test but still returns a case, so
  // the checks after it can run.
  auto find = [&](std::string_view name) {
    for (const Case& c : cases) {
      if (name == c.name) return c;
    }
    ADD_FAILURE() << name;
    return cases.front();
  };
  EXPECT_EQ(LoadFile(find("many records"), 7).rows.size(), 40u);
  // The comment inside the first name goes and its two halves join to "ab". The record with id 99
  // stands inside a comment and must not appear.
  EXPECT_EQ(LoadFile(find("comments everywhere"), 7).rows,
            (std::vector<std::string>{"1:ab:", "2:c:"}));
  const Outcome strict = LoadFile(find("strict, malformed late"), 5);
  EXPECT_EQ(strict.error, zelt::kMalformedXmlError);
  EXPECT_EQ(strict.error_text, "Malformed XML: Entity 'bad' not defined at line 12, column 33");
  EXPECT_EQ(strict.fault_line, 12);
  EXPECT_EQ(strict.fault_column, 33);
  // Nine good records come before the fault, and a strict load still stores none of them.
  EXPECT_TRUE(strict.rows.empty());
  // In record 1 the city inside the group counts and the one after it does not. In record 2 the
  // value comes from an attribute of the group. In record 3 the city within the unmatched <x> is
  // passed over.
  EXPECT_EQ(LoadFile(find("groups"), 3).rows,
            (std::vector<std::string>{"1::in", "2:b:attr", "3::c"}));
  const Outcome update = LoadFile(find("update by key with memos"), 3);
  // Fields that a record does not bring keep their stored values: row 2 keeps its name and city,
  // row 9 its city and notes. Id 4 had no row, so it is added at the end.
  EXPECT_EQ(update.rows, (std::vector<std::string>{"2:old:oldcity:new notes",
                                                   "9:n9:kept:kept notes", "4:::four"}));
}

// A window grows past its first size when a record needs it, up to the limit. The ordinary records
// here are 54 bytes long and fit in 128; the seventh, with its name of 300 characters, is 336 and
// does not.
TEST_F(ReaderStream, StretchLongerThanTheLimitFailsAndKeepsCommittedBatches) {
  Case c{"long record",
         "<file>" + Items(1, 6) + "<item><id>7</id><name>" + std::string(300, 'x') +
             "</name></item>" + Items(8, 9) + "</file>",
         {}};
  c.options.commit = 2;
  const Outcome o = LoadFile(c, 16, 128);
  EXPECT_EQ(o.result, zelt::kStreamError);
  EXPECT_NE(o.error_text.find("StreamWindowLimit (128 bytes)"), std::string::npos) << o.error_text;
  EXPECT_EQ(o.rows.size(), 6u);  // three committed batches; the open batch was empty
  // A limit the record fits in reads it.
  EXPECT_EQ(LoadFile(c, 16, 1024).rows.size(), 9u);
}

// A read that fails part-way ends the load as a failed read of the whole text does, with
// the batches committed before it kept and the open one rolled back.
TEST_F(ReaderStream, ReadFailingPartWayKeepsCommittedBatches) {
  Case c{"read fails", "<file>" + Items(1, 30) + "</file>", {}};
  c.options.commit = 4;
  const std::string path = dir_.Path("doc.xml");
  // Declared before the fault scope, as `path` is, because the function given to it refers to
  // both.
  int reads = 0;
  // Called for file operations; a return of 0 lets one go ahead. The tests before ++reads keep the
  // table's own reads and the writing of the document out of the count, so it is the 20th read of
  // the document that fails.
  platform::FaultScope fault([&](platform::Op op, std::string_view file) {
    return op == platform::Op::Read && file == path && ++reads == 20 ? platform::kErrIo : 0;
  });
  // The document is about 1,675 bytes long. At 64 bytes a read, 20 reads fall some two thirds of
  // the way through it, which leaves records on both sides of the failure.
  const Outcome o = LoadFile(c, 64);
  EXPECT_EQ(o.result, -5);
  EXPECT_EQ(o.error_text, "Error - Could not read Data (WinAPI Error = " +
                              std::to_string(platform::kErrIo) + "). Filename = " + path);
  // The exact number of rows depends on how the reader sizes its reads, so the test asks for some
  // rows, fewer than 30, in whole batches of four.
  EXPECT_GT(o.rows.size(), 0u);
  EXPECT_LT(o.rows.size(), 30u);
  EXPECT_EQ(o.rows.size() % 4, 0u);  // whole batches only
}

TEST_F(ReaderStream, ReadsFromAPipe) {
  const std::string fifo = dir_.Path("feed");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string doc = "<file>" + Items(1, 50) + "</file>";
  // Opening a pipe for writing waits until a reader opens the other end, so this has to run on a
  // thread of its own. An ASSERT in here leaves just the lambda, not the test.
  auto feed = [&] {
    auto out = platform::File::Open(fifo, platform::kWrite);
    ASSERT_TRUE(out.ok());
    (void)out.value.Write(doc.data(), doc.size());
  };
  Options o;
  std::unique_ptr<rt::File> table = MakeTable(o);
  zelt::ZeltXML xml;
  xml.RemovePrefix = 1;
  xml.StreamLoad = 1;
  zelt::LoadDriver::SetStreamWindow(xml, 64);
  std::thread writer(feed);
  // An EXPECT, not an ASSERT: leaving the test before the join would destroy a running
  // std::thread, which ends the whole program.
  EXPECT_EQ(xml.Load(*table, fifo, "file", "item"), 0) << xml.ErrorStr;
  writer.join();
  EXPECT_EQ(Rows(*table, o).size(), 50u);

  // A strict load must read the document twice; a pipe can be read once.
  xml.StrictLoad = 1;
  // The first writer is finished with the pipe, so a second one offers the same document again.
  // Its open also waits for a reader: the join below returns because the refused load opens the
  // pipe before it gives up.
  std::thread writer2(feed);
  EXPECT_EQ(xml.Load(*table, fifo, "file", "item"), zelt::kStreamError);
  writer2.join();
  EXPECT_NE(std::string(xml.ErrorStr).find("read only once"), std::string::npos);
  rt::CLOSE(*table);
}

}  // namespace
