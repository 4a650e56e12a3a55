// Faults of the load paths that lost data or memory without a word: start tags written by
// other tools, prefixed group elements, numeric arrays, text that spells no number, stray
// record end tags, the caller's text, a saved text left in XmlData, a late Constructor().
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "mapper/zelt_xml.h"
#include "reader_test_util.h"
#include "runtime/layout.h"
#include "runtime/queue.h"
#include "runtime/record_services.h"

namespace {

using reader_test::ExactText;
using reader_test::Recorder;
using reader_test::Text;

std::shared_ptr<const rt::Layout> Layout() {
  return reader_test::Strings({{"Id", "id"}, {"Name", "name"}, {"City", "city"}});
}

// Every record of the queue as "id:name:city".
std::vector<std::string> Rows(rt::Queue& queue) {
  std::vector<std::string> rows;
  for (int r = 1; r <= rt::RECORDS(queue); ++r) {
    rt::GET(queue, r);
    rows.push_back(Text(queue.record(), 1) + ":" + Text(queue.record(), 2) + ":" +
                   Text(queue.record(), 3));
  }
  return rows;
}

std::vector<std::string> LoadQueue(const std::string& doc, zelt::ZeltXML& xml) {
  rt::Queue queue(Layout());
  ExactText text(doc);
  EXPECT_EQ(xml.Load(queue, text.view(), text.size(), "queue", "item"), 0);
  return Rows(queue);
}

TEST(ReaderFaults, QueuesInTheStylesOfOtherTools) {
  struct Case {
    const char* style;
    std::string doc;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"compact, a blank before '>'",
       "<queue><item><id>1</id><name >a</name><city>x</city></item><item><id>2</id></item>"
       "<item><id>3</id></item></queue>",
       {"1:a:x", "2::", "3::"}},
      {"attributes on the following lines",
       "<queue>\n  <item\n     id=\"1\"\n     name='a'>\n  </item>\n  <item\tid=\"2\"/>\n</queue>",
       {"1:a:", "2::"}},
      {"a start tag longer than 251 characters",
       "<queue><item url=\"" + std::string(400, 'u') + "\" id=\"1\" city='c'><name>n</name>"
       "</item></queue>",
       {"1:n:c"}},
      {"a stray record end tag makes no record",
       "<queue><item><id>1</id></item></item><item><id>2</id></item></queue>", {"1::", "2::"}},
      {"declaration, DOCTYPE and instructions with both boundaries empty",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE id>\n<?pi?><id>1</id><!-- c --><id>2</id>", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    zelt::ZeltXML xml;
    if (c.rows.empty()) {
      // Without boundaries every value element is a record of its own.
      rt::Queue queue(Layout());
      ExactText text(c.doc);
      EXPECT_EQ(xml.Load(queue, text.view(), text.size(), "", ""), 0);
      EXPECT_EQ(Rows(queue), (std::vector<std::string>{"1::", "2::"}));
      continue;
    }
    EXPECT_EQ(LoadQueue(c.doc, xml), c.rows);
  }
}

TEST(ReaderFaults, PrefixedGroupElementsPassTheirAttributesIntoTheGroup) {
  const auto layout = rt::LayoutBuilder()
                          .Prefix("T")
                          .String("Name", 20).Name("name")
                          .Group("Address").Name("address")
                          .String("City", 20).Name("city")
                          .String("Zip", 20).Name("zip")
                          .End()
                          .Build();
  rt::Record record(layout);
  zelt::ZeltXML xml;
  xml.RemovePrefix = 1;
  EXPECT_EQ(reader_test::LoadGroup(xml, record,
                                   "<ns:r><ns:name>n</ns:name><ns:Address city=\"x\">"
                                   "<ns:zip>1</ns:zip></ns:Address></ns:r>"),
            0);
  EXPECT_EQ(Text(record, 1), "n");
  EXPECT_EQ(Text(record, 3), "x");
  EXPECT_EQ(Text(record, 4), "1");
}

TEST(ReaderFaults, NumbersFromText) {
  const auto layout = rt::LayoutBuilder()
                          .Prefix("T")
                          .Long("L").Name("l")
                          .Real("R").Name("r")
                          .SReal("S").Name("s")
                          .Short("H").Name("h")
                          .Real("P").Name("p").Dim(3)
                          .Long("Q").Name("q").Dim(2)
                          .Build();
  struct Case {
    const char* text;
    const char* expected;  // every scalar field
  };
  const Case cases[] = {
      {"Information", "0"}, {"nancy", "0"}, {"infinite", "0"}, {"-information", "0"},
      {"NaN", "0"},         {"x12", "0"},   {" 42 ", "42"},    {"+7", "7"},
      {"1e2", "100"},       {"-3", "-3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    rt::Record record(layout);
    zelt::ZeltXML xml;
    std::string doc = "<r>";
    for (const char* name : {"l", "r", "s", "h"}) {
      doc += std::string("<") + name + ">" + c.text + "</" + name + ">";
    }
    doc += "</r>";
    EXPECT_EQ(reader_test::LoadGroup(xml, record, doc), 0);
    for (int field = 1; field <= 4; ++field) EXPECT_EQ(Text(record, field), c.expected) << field;
  }
  // An array named without "__k" takes the number in its first element.
  rt::Record record(layout);
  zelt::ZeltXML xml;
  EXPECT_EQ(reader_test::LoadGroup(xml, record, "<r><p>2.5</p><q>7</q><p__3>4</p__3></r>"), 0);
  EXPECT_EQ(Text(record, 5, 1), "2.5");
  EXPECT_EQ(Text(record, 5, 2), "0");
  EXPECT_EQ(Text(record, 5, 3), "4");
  EXPECT_EQ(Text(record, 6, 1), "7");
  EXPECT_EQ(Text(record, 6, 2), "0");
}

// A subclass whose RemoveComments writes into the text it is given.
class Shouting : public zelt::ZeltXML {
 public:
  void RemoveComments() override {
    ZeltXML::RemoveComments();
    for (zelt::LONG k = 0; k < BinDataLen; ++k) {
      if (BinData[k] == 'a') BinData[k] = 'A';
    }
  }
};

TEST(ReaderFaults, TheCallersTextIsNeverWritten) {
  const std::string doc = "<queue><item><name>banana</name></item></queue>";
  const std::string copy = doc;
  rt::Queue queue(Layout());
  Shouting xml;
  EXPECT_EQ(xml.Load(queue, doc, static_cast<zelt::LONG>(doc.size())), 0);
  EXPECT_EQ(doc, copy);
  EXPECT_EQ(Rows(queue), (std::vector<std::string>{":bAnAnA:"}));
  // A literal in read-only memory is read as well.
  static constexpr std::string_view kLiteral = "<queue><item><name>a</name></item></queue>";
  EXPECT_EQ(xml.Load(queue, kLiteral, static_cast<zelt::LONG>(kLiteral.size())), 0);
  EXPECT_EQ(Rows(queue), (std::vector<std::string>{":A:"}));
}

TEST(ReaderFaults, SaveAndLoadThroughStringsOnOneObject) {
  rt::Record record(Layout());
  rt::WHAT(record, 2).Assign("saved");
  zelt::ZeltXML xml;
  // Each save leaves its text in XmlData; a string load after it must not lose it (the
  // sanitizer build's leak check sees that).
  for (int round = 0; round < 5; ++round) {
    ASSERT_EQ(xml.Save(record), 0);
    ASSERT_NE(xml.XmlData, nullptr);
    const std::string saved(xml.XmlData, static_cast<size_t>(xml.XmlDataLen));
    rt::CLEAR(record);
    ASSERT_EQ(xml.Load(record, saved, static_cast<zelt::LONG>(saved.size())), 0) << saved;
    EXPECT_EQ(xml.XmlData, nullptr);
    EXPECT_EQ(Text(record, 2), "saved");
  }
  // Load() driven with the documented members alone.
  std::string doc = "<group><data><name>direct</name></data></group>";
  zelt::ZeltXML direct;
  direct.Init(record, "");
  direct._pFileBoundary = "group";
  direct._pRecordBoundary = "data";
  direct.LoadFromString = 1;
  direct.XmlData = doc.data();
  direct.XmlDataLen = static_cast<zelt::LONG>(doc.size());
  EXPECT_EQ(direct.Load(), 0);
  EXPECT_EQ(Text(record, 2), "direct");
  direct.XmlData = nullptr;
  direct.LoadFromString = 0;
}

// A class whose Constructor() runs at the first binding (not declared Constructed<T>).
class LateConstructor : public zelt::ZeltXML {
 public:
  void Constructor() override {
    ZeltXML::Constructor();
    IndentBy = 4;
    RemovePrefix = 1;
    TagCase = 1;
  }
};

TEST(ReaderFaults, ALateConstructorKeepsWhatTheCallerSet) {
  Recorder recorder;
  LateConstructor xml;
  xml.LoggingOn = 1;
  xml.IndentBy = 3;  // set by the caller after construction
  xml.TagCase = 0;   // the default, so not told apart from an untouched option
  rt::Record record(Layout());
  xml.Init(record, "");
  EXPECT_EQ(xml.IndentBy, 3);
  EXPECT_EQ(xml.RemovePrefix, 1);
  EXPECT_EQ(xml.TagCase, 1);
  EXPECT_TRUE(recorder.Logged("Constructor ran at the first binding; kept IndentBy as the "
                              "caller set it"));
  xml.IndentBy = 5;
  xml.Init(record, "");
  EXPECT_EQ(xml.IndentBy, 5) << "Constructor runs once";
}

}  // namespace
