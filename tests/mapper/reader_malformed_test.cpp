// Malformed documents never crash the reader and never make it read outside the text:
// every prefix of a rich document, unbalanced tags, stray "<" and "&", NUL bytes, a huge
// name, deep nesting. Each document is held in memory of exactly its size, so that
// AddressSanitizer (the sanitizer build of this suite) sees any read past its end.
#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "mapper/zelt_xml.h"
#include "reader_test_util.h"
#include "runtime/queue.h"
#include "runtime/record_services.h"

namespace {

using reader_test::ExactText;

std::shared_ptr<const rt::Layout> RichLayout() {
  return rt::LayoutBuilder()
      .Prefix("Itm")
      .Long("Id")
      .String("Name", 12)
      .String("Price", 6).Dim(3)
      .Group("Address")
      .String("Street", 12)
      .Group("Geo")
      .String("Lat", 8)
      .End()
      .End()
      .String("Item", 40)
      .String("Notes", 20)
      .Build();
}

const char kRich[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!-- head -->\r\n"
    "<queue kind=\"x\">\r\n"
    "<item id=\"1\" name=\"a&amp;b\"><price__2>\xC3\xA9</price__2>"
    "<address street=\"s\">\r\n<geo><lat>1.5</lat></geo></address>"
    "<notes><![CDATA[x]]]]><![CDATA[>y]]></notes><zz><item>in</item></zz></item>\r\n"
    "<item/><item><name>n &lt; m</name><itm:id>7</itm:id></item>\r\n"
    "</queue>";

// The option sets every malformed document is read with.
std::vector<std::function<void(zelt::ZeltXML&)>> OptionSets() {
  return {
      [](zelt::ZeltXML&) {},
      [](zelt::ZeltXML& x) {
        x.RemovePrefix = 1;
        x.StoreWholeRecord = 1;
      },
      [](zelt::ZeltXML& x) {
        x.IgnoreGroupTags = 1;
        x.IgnoreComments = 1;
        x.DontLoadBlankStrings = 1;
      },
      [](zelt::ZeltXML& x) { x.MatchByNumber = 2; },
  };
}

// Loads `doc` into a group and into a queue with every option set, with and without a
// file element.
void ReadEverywhere(std::string_view doc) {
  const auto layout = RichLayout();
  for (const auto& options : OptionSets()) {
    for (const char* file : {"queue", ""}) {
      ExactText text(doc);
      rt::Record record(layout);
      zelt::ZeltXML group_xml;
      options(group_xml);
      group_xml.Load(record, text.view(), text.size(), file, "item");
      rt::Queue queue(layout);
      zelt::ZeltXML queue_xml;
      options(queue_xml);
      queue_xml.Load(queue, text.view(), text.size(), file, "item");
      zelt::ZeltXML no_record;
      options(no_record);
      no_record.Load(queue, text.view(), text.size(), file, "");
    }
  }
}

TEST(ReaderMalformed, RichDocumentLoadsWhole) {
  rt::Queue queue(RichLayout());
  zelt::ZeltXML xml;
  xml.RemovePrefix = 1;
  ExactText text(kRich);
  EXPECT_EQ(xml.Load(queue, text.view(), text.size()), 0);
  EXPECT_EQ(rt::RECORDS(queue), 3);
  rt::GET(queue, 1);
  EXPECT_EQ(reader_test::Text(queue.record(), 2), "a&b");
  EXPECT_EQ(reader_test::Text(queue.record(), 3, 2), "\xE9");
  EXPECT_EQ(reader_test::Text(queue.record(), 7), "1.5");
  EXPECT_EQ(reader_test::Text(queue.record(), 9), "x]]>y");
  rt::GET(queue, 3);
  EXPECT_EQ(reader_test::Text(queue.record(), 1), "7");
}

// Line and column of the position `offset` in `text`, as StrictLoad reports them.
std::string Where(std::string_view text, size_t offset) {
  size_t line = 1, column = 1;
  for (size_t k = 0; k < offset; ++k) {
    if (text[k] == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(text[k]) & 0xC0) != 0x80) {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// The error StrictLoad gives for `doc`, or "" when it loads.
std::string StrictError(std::string_view doc) {
  ExactText text(doc);
  rt::Queue queue(RichLayout());
  zelt::ZeltXML xml;
  xml.StrictLoad = 1;
  const zelt::LONG result = xml.Load(queue, text.view(), text.size(), "queue", "item");
  const zelt::LoadReport& report = xml.LastLoadReport();
  if (result == 0) {
    EXPECT_EQ(report.FaultLine, 0);
    return "";
  }
  EXPECT_EQ(result, zelt::kMalformedXmlError);
  EXPECT_EQ(rt::RECORDS(queue), 0);
  // The report carries the position the message names, as numbers.
  EXPECT_TRUE(xml.ErrorStr.ends_with(" at line " + std::to_string(report.FaultLine) +
                                     ", column " + std::to_string(report.FaultColumn)))
      << xml.ErrorStr;
  return xml.ErrorStr;
}

TEST(ReaderMalformed, EveryTruncationOfARichDocument) {
  const std::string doc = kRich;
  EXPECT_EQ(StrictError(doc), "");
  for (size_t length = 0; length <= doc.size(); ++length) {
    SCOPED_TRACE(length);
    const std::string_view prefix = std::string_view(doc).substr(0, length);
    ReadEverywhere(prefix);
    if (length == 0 || length == doc.size()) continue;
    // Cut short, the document is malformed: StrictLoad says so, at a place that lies
    // within the text it was given.
    const std::string error = StrictError(prefix);
    ASSERT_EQ(error.rfind("Malformed XML: ", 0), 0u) << error;
    const size_t at = error.rfind(" at line ");
    ASSERT_NE(at, std::string::npos) << error;
    bool inside = false;
    for (size_t offset = 0; offset <= length && !inside; ++offset) {
      inside = error.substr(at + 4) == Where(prefix, offset);
    }
    EXPECT_TRUE(inside) << error;
  }
  // Where some cuts break it.
  const struct {
    size_t keep;
    const char* error;
  } cuts[] = {
      {doc.find("<!-- head") + 6, "Comment not terminated at line 2, column 7"},
      {doc.find("<item id") + 10, "AttValue: ' expected at line 4, column 11"},
      {doc.find("y]]>"), "CDATA section not finished at line 5, column 67"},
      {doc.find("</queue>"), "Premature end of data in tag queue at line 7, column 1"},
  };
  for (const auto& cut : cuts) {
    EXPECT_EQ(StrictError(std::string_view(doc).substr(0, cut.keep)),
              std::string("Malformed XML: ") + cut.error);
  }
}

TEST(ReaderMalformed, BrokenDocuments) {
  const std::string huge_name(10000, 'n');
  std::string nested = "<queue><item>";
  for (int i = 0; i < 1000; ++i) nested += "<address>";
  nested += "<street>deep</street>";
  for (int i = 0; i < 1000; ++i) nested += "</address>";
  nested += "</item></queue>";
  const std::vector<std::string> docs = {
      "<queue><item><id>1</name></item></queue>",
      "<queue><item></address></geo><id>2</id></item></item></queue></queue>",
      "<queue><item><address><address><geo></item></queue>",
      "<queue><item>< <id>3</id> <</item>< /queue><",
      "<queue><item><name>a & b &amp &lt &#</name>&</item>&",
      std::string("<queue><item><name>a\0b</name>\0<id>\0</id></item>\0</queue>", 52),
      "<queue><item><" + huge_name + ">x</" + huge_name + "><id>4</id></item></queue>",
      "<queue><item " + huge_name + "=\"1\" id=\"5\"></item></queue>",
      "<" + huge_name,
      nested,
      "<queue><item><notes><![CDATA[never closed</notes></item></queue>",
      "<queue><item><notes><![CDATA[a]]><![CDATA[>]]]]></notes></item></queue>",
      "<queue><item id=\"1 name=\"2\"></item><item id='3'/></queue>",
      "<queue><item><?pi x?><!DOCTYPE y><id>6</id></item></queue>",
      "<!--<!--<!-- --><queue><item><id>7<!--</id></item></queue>",
      "</></><><//><item/><item></></item>",
      "<queue", "<queue>", "<queue><item", "<queue><item>", "<", "&", "]]>", "<![CDATA[",
  };
  for (const std::string& doc : docs) {
    SCOPED_TRACE(doc.substr(0, 60));
    ReadEverywhere(doc);
  }
  // What StrictLoad finds in the first of them, and where.
  const char* const errors[] = {
      "Opening and ending tag mismatch: id line 1 and name at line 1, column 26",
      "Opening and ending tag mismatch: item line 1 and address at line 1, column 24",
      "Opening and ending tag mismatch: geo line 1 and item at line 1, column 44",
      "StartTag: invalid element name at line 1, column 15",
      "xmlParseEntityRef: no name at line 1, column 23",
  };
  for (size_t k = 0; k < std::size(errors); ++k) {
    EXPECT_EQ(StrictError(docs[k]), std::string("Malformed XML: ") + errors[k]) << docs[k];
  }
  // StrictLoad refuses exactly what libxml2 refuses.
  for (const std::string& doc : docs) {
    xmlDocPtr parsed = xmlReadMemory(doc.data(), static_cast<int>(doc.size()), "doc.xml", nullptr,
                                     XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                                         XML_PARSE_HUGE);
    const bool well_formed = parsed != nullptr;
    xmlFreeDoc(parsed);
    EXPECT_EQ(StrictError(doc).empty(), well_formed) << doc.substr(0, 60);
  }
}

// A structure nested deeper than the 100 group levels that are tracked.
TEST(ReaderMalformed, StructureDeeperThanTheTrackedLevels) {
  rt::LayoutBuilder builder;
  builder.Prefix("D");
  for (int i = 0; i < 120; ++i) builder.Group("G" + std::to_string(i));
  builder.String("Leaf", 8);
  for (int i = 0; i < 120; ++i) builder.End();
  builder.String("Top", 8);
  const auto layout = builder.Build();
  ASSERT_NE(layout, nullptr);
  std::string doc = "<r>";
  for (int i = 0; i < 120; ++i) doc += "<g" + std::to_string(i) + ">";
  doc += "<leaf>x</leaf>";
  for (int i = 119; i >= 0; --i) doc += "</g" + std::to_string(i) + ">";
  doc += "<top>t</top></r>";
  rt::Record record(layout);
  zelt::ZeltXML xml;
  xml.RemovePrefix = 1;
  ExactText text(doc);
  EXPECT_EQ(xml.Load(record, text.view(), text.size(), "", "r"), 0);
  EXPECT_LE(xml._GroupLevel, zelt::kMaxGroupLevels);
  EXPECT_EQ(reader_test::Text(record, 122), "t");
}

}  // namespace
