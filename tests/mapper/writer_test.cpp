// The XML writer: documents of groups and queues byte for byte (the two-entry queue, the
// one-line form, the weather report as a SOAP document, the defaults of the short forms),
// element names, escaping and CDATA, encodings, framing options, arrays and nested groups,
// record limits and the per-record hook. Every document is also read by libxml2.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/weather/example_xml.h"
#include "app/weather/result_group.h"
#include "mapper/zelt_xml.h"
#include "runtime/layout.h"
#include "runtime/queue.h"
#include "runtime/record_services.h"
#include "tests/mapper/writer_test_util.h"

namespace zelt {
namespace {

using testing_writer::ItemLayout;
using testing_writer::Lines;
using testing_writer::ReadFile;
using testing_writer::WellFormed;
using testing_writer::XmlText;

// Clears the buffer, fills fields 1 and 2, then adds the entry, so nothing from the previous entry
// carries over. ASSERT_EQ expands to a plain return and so needs a void function; a failed ADD
// leaves this helper, not the test that called it, which goes on with a shorter queue.
void AddItem(rt::Queue& queue, std::string_view name, std::int64_t qty) {
  rt::CLEAR(queue);
  rt::WHAT(queue, 1).Assign(name);
  rt::WHAT(queue, 2).Assign(qty);
  ASSERT_EQ(rt::ADD(queue), 0);
}

// Gives every document test the same two-entry queue. The names hold an ampersand and angle
// brackets, so the expected texts also show the escaping. The constructor can call AddItem, whose
// ASSERT_EQ could not stand in a constructor directly.
class WriterDocumentTest : public testing_writer::WriterTest {
 protected:
  WriterDocumentTest() : items_(ItemLayout()) {
    AddItem(items_, "Bolt & nut", 5);
    AddItem(items_, "Gear <A>", 12);
  }
  rt::Queue items_;
};

// With nothing but a queue and a path, the save uses the elements queue and item, indents two
// spaces per level, writes names in lower case and turns the colon of ITM:NAME into a period.
TEST_F(WriterDocumentTest, TwoEntryQueueFile) {
  ZeltXML xml;
  ASSERT_EQ(xml.Save(items_, Path("items.xml")), 0);
  const std::string expected = Lines({
      R"(<?xml version="1.0" encoding="ISO-8859-1"?>)",
      "<queue>",
      "  <item>",
      "    <itm.name>Bolt &amp; nut</itm.name>",
      "    <itm.qty>5</itm.qty>",
      "  </item>",
      "  <item>",
      "    <itm.name>Gear &lt;A&gt;</itm.name>",
      "    <itm.qty>12</itm.qty>",
      "  </item>",
      "</queue>",
  });
  const std::string text = ReadFile(Path("items.xml"));
  EXPECT_EQ(text, expected);
  EXPECT_TRUE(WellFormed(text));
  // The name with .tmp added must not be left beside the target once the save has succeeded.
  EXPECT_FALSE(std::filesystem::exists(Path("items.xml.tmp")));
  // The working state must be back at its start values, because the same object can save again; a
  // leftover indent would shift the next document.
  EXPECT_EQ(xml._Indent, 0);
  EXPECT_EQ(xml._GroupLevel, 0);
  EXPECT_EQ(xml._ReplaceColons, 1);
  EXPECT_EQ(xml.BinData, nullptr);  // freed after success
}

TEST_F(WriterDocumentTest, OneLinePerItem) {
  ZeltXML xml;
  xml._SaveOneLinePerItem = 1;
  ASSERT_EQ(xml.Save(items_), 0);
  // The option drops the line breaks inside an item but not the indentation. That is why four
  // spaces stand before each field and two before the closing tag, with a single CR LF after the
  // closing item tag.
  const std::string expected =
      Lines({R"(<?xml version="1.0" encoding="ISO-8859-1"?>)", "<queue>"}) +
      Lines({"  <item>    <itm.name>Bolt &amp; nut</itm.name>    <itm.qty>5</itm.qty>  </item>",
             "  <item>    <itm.name>Gear &lt;A&gt;</itm.name>    <itm.qty>12</itm.qty>  </item>",
             "</queue>"});
  EXPECT_EQ(XmlText(xml), expected);
  // The length is the exact byte count of the document, CR LF pairs included and no terminator
  // counted.
  EXPECT_EQ(xml.XmlDataLen, static_cast<LONG>(expected.size()));
  EXPECT_TRUE(WellFormed(XmlText(xml)));
}


TEST_F(WriterDocumentTest, WeatherReportAsSoapDocument) {
  rt::Record report(app::ResultLayout());
  const char* values[22] = {"1.0", "2", "http://x.example/", "S1", "Q", "ID7", "Zeltville",
                            "Town", "ST", "99", "51.5", "-0.1", "Sunny", "deg;C", "15.0",
                            "in", "0.00", "mph", "4", "mph", "9", "WSW"};
  // WHAT numbers fields from 1 and the array from 0, hence n - 1. The names list further down
  // follows the same order, so a new field in the layout needs an entry at the same position in
  // both.
  for (int n = 1; n <= 22; ++n) rt::WHAT(report, n).Assign(values[n - 1]);
  Constructed<app::ExampleXML> xml;
  // No boundary names are passed here; the encoding, the SOAP envelope and the aws:weather element
  // in the result come from the derived class.
  ASSERT_EQ(xml.Save(report.group(), Path("report.xml")), 0);
  const std::string text = ReadFile(Path("report.xml"));
  const std::vector<std::string> names = {
      "api", "VERSION", "WebURL", "station", "REQUESTEDID", "ID", "NAME", "CITY", "STATE",
      "CITYCODE", "LATITUDE", "LONGITUDE", "current-condition", "units", "temp", "units",
      "rain-today", "units", "wind-speed", "units", "gust-speed", "gust-direction"};
  // The three literals of the envelope have no commas between them, so the compiler joins them
  // into one line. A comma added there would put a CR LF inside the tag and change the expected
  // bytes.
  std::string expected = Lines({
      R"(<?xml version="1.0" encoding="utf-8"?>)",
      "<soap:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
      "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">",
      "<soap:Body>",
      "  <aws:weather>",
  });
  // The envelope and the body add no indentation: aws:weather stands one step in and its fields
  // two. The values go in unescaped, which holds as long as none of them contains an ampersand or
  // an angle bracket.
  for (int n = 0; n < 22; ++n) {
    expected += "    <" + names[n] + ">" + values[n] + "</" + names[n] + ">\r\n";
  }
  expected += Lines({"  </aws:weather>", "</soap:Body>", "</soap:Envelope>"});
  EXPECT_EQ(text, expected);
  EXPECT_TRUE(WellFormed(text));
}

// Has no prefix, so the element names come out as plain name and count, without the itm. that
// ItemLayout gives.
std::shared_ptr<const rt::Layout> SmallGroupLayout() {
  return rt::LayoutBuilder().String("Name", 10).Long("Count").Build();
}

// Saves a group, then a queue, then the group again with one object, to show which settings
// outlive a save. The order matters: the queue save only proves something because the group save
// before it has filled in the boundary names.
TEST_F(WriterDocumentTest, GroupDefaultsAndTheirPersistence) {
  rt::Record record(SmallGroupLayout());
  rt::WHAT(record, 1).Assign("Ann");
  rt::WHAT(record, 2).Assign(std::int64_t{3});
  ZeltXML xml;
  ASSERT_EQ(xml.Save(record.group(), Path("group.xml")), 0);
  EXPECT_EQ(ReadFile(Path("group.xml")),
            Lines({R"(<?xml version="1.0" encoding="ISO-8859-1"?>)", "<group>", "  <data>",
                   "    <name>Ann</name>", "    <count>3</count>", "  </data>", "</group>"}));
  // The first save stored its defaults in the object. They are group and data here, where a queue
  // would have given queue and item.
  EXPECT_EQ(xml._pFileBoundary, "group");
  EXPECT_EQ(xml._pRecordBoundary, "data");
  // A later short form keeps the names it finds.
  ASSERT_EQ(xml.Save(items_), 0);
  EXPECT_NE(XmlText(xml).find("<group>\r\n  <data>\r\n    <itm.name>"), std::string::npos);
  // Without boundary names: no file or record element, fields two steps in, no footer.
  ASSERT_EQ(xml.Save(record.group(), Path("bare.xml"), "", ""), 0) << xml.ErrorStr;
  EXPECT_EQ(ReadFile(Path("bare.xml")),
            Lines({R"(<?xml version="1.0" encoding="ISO-8859-1"?>)", "    <name>Ann</name>",
                   "    <count>3</count>"}));
  // The frame had a header and no footer; the indentation is back all the same.
  EXPECT_EQ(xml._Indent, 0);
  // A second save in the same form must give the same bytes; an indent left over from the first
  // would push its fields further in.
  ASSERT_EQ(xml.Save(record.group(), Path("bare2.xml"), "", ""), 0);
  EXPECT_EQ(ReadFile(Path("bare2.xml")), ReadFile(Path("bare.xml")));
}

TEST_F(WriterDocumentTest, EmptyQueueGivesTheFrameOnly) {
  rt::Queue empty(ItemLayout());
  ZeltXML xml;
  ASSERT_EQ(xml.Save(empty), 0);
  EXPECT_EQ(XmlText(xml),
            Lines({R"(<?xml version="1.0" encoding="ISO-8859-1"?>)", "<queue>", "</queue>"}));
  // The short form with a queue alone writes to XmlData. The default element name queue must not
  // be taken for a file name.
  EXPECT_FALSE(std::filesystem::exists(Path("queue")));
}

// ---- names --------------------------------------------------------------------------------

TEST_F(WriterDocumentTest, ElementNames) {
  // One row: the external field name, the four settings that shape it, and the element name
  // expected from them.
  struct Case {
    const char* label;
    LONG remove_prefix;
    const char* prefix;
    LONG dont_replace_colons;
    LONG tag_case;
    const char* name;
  };
  // The prefix goes first, then the remaining colons are replaced, then the case is applied. With
  // a blank Prefix everything up to the first colon goes: A:B:C becomes B:C and then b.c. With a
  // Prefix set, exactly that text goes, so Itm leaves :Name, which ends as .name or :name. TagCase
  // 0 gives lower case, 1 upper case and 2 leaves the name as it is.
  const Case cases[] = {
      {"Itm:Name", 1, "", 0, 0, "name"},
      {"Itm:Name", 1, "Itm:", 0, 0, "name"},
      {"Itm:Name", 0, "", 0, 0, "itm.name"},
      {"Itm:Name", 0, "", 1, 0, "itm:name"},
      {"Itm:Name", 1, "Itm", 0, 0, ".name"},
      {"Itm:Name", 1, "Itm", 1, 0, ":name"},
      {"Itm:Name", 1, "ITM:", 0, 0, "itm.name"},  // the prefix compares with its case
      {"A:B:C", 1, "", 0, 0, "b.c"},
      {"A:B:C", 1, "", 1, 0, "b:c"},
      {"Itm:Name", 0, "", 1, 1, "ITM:NAME"},
      {"Itm:MixedCase", 1, "", 0, 2, "MixedCase"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " -> " + c.name);
    // An external name keeps its case, so the labels are given as external names.
    auto layout = rt::LayoutBuilder().String("F", 10).Name(c.label).Build();
    rt::Queue queue(layout);
    rt::WHAT(queue, 1).Assign("v");
    ASSERT_EQ(rt::ADD(queue), 0);
    ZeltXML xml;
    xml.RemovePrefix = c.remove_prefix;
    xml.Prefix = c.prefix;
    xml.DontReplaceColons = c.dont_replace_colons;
    xml.TagCase = c.tag_case;
    xml.OmitXMLHeader = 1;
    // Only the period is refused at the start. The row that yields :name must save without error,
    // since XML allows a colon as the first character of a name.
    if (c.name[0] == '.') {  // not an XML name: the save fails
      EXPECT_EQ(xml.Save(queue, "", ""), kBadNameError);
      continue;
    }
    ASSERT_EQ(xml.Save(queue, "", ""), 0);
    // Without a record element the fields still stand one step in.
    EXPECT_EQ(XmlText(xml), "  <" + std::string(c.name) + ">v</" + c.name + ">\r\n");
  }
}

// The lookup works on the names of the last save, so it gives 0 before there has been one.
// Afterwards it ignores case and trailing spaces, and 0 still means not found. RemovePrefix makes
// the stored names name and qty, without itm.
TEST_F(WriterDocumentTest, GetFieldNumberAfterASave) {
  ZeltXML xml;
  EXPECT_EQ(xml.GetFieldNumber("NAME"), 0);
  xml.RemovePrefix = 1;
  ASSERT_EQ(xml.Save(items_), 0);
  EXPECT_EQ(xml.GetFieldNumber("NAME"), 1);
  EXPECT_EQ(xml.GetFieldNumber("qty  "), 2);
  EXPECT_EQ(xml.GetFieldNumber("price"), 0);
}

TEST_F(WriterDocumentTest, FieldTableLogAndCallerFlags) {
  ZeltXML xml;
  xml.LoggingOn = 1;
  xml.SaveAsCData[1] = 1;    // reset by the field table: has no effect
  xml.SaveAsBase64[2] = 1;
  // Applies to text fields only: the log shows Cdata=1 for the name and Cdata=0 for the numeric
  // quantity.
  xml.SaveStringsAsCData = 1;
  ASSERT_EQ(xml.Save(items_), 0);
  EXPECT_TRUE(Logged("ExtractNames() : Number of fields to save=2"));
  EXPECT_TRUE(Logged("ExtractNames() : Field 1 Name=itm.name GroupLen=0 Cdata=1"));
  EXPECT_TRUE(Logged("ExtractNames() : Field 2 Name=itm.qty GroupLen=0 Cdata=0"));
  EXPECT_NE(XmlText(xml).find("<itm.name><![CDATA[Bolt & nut]]></itm.name>"), std::string::npos);
  EXPECT_EQ(xml.SaveAsBase64[2], 0);
  // A disabled entry is logged and keeps the name of the last save.
  xml.ColumnDisabled[2] = 1;
  ASSERT_EQ(xml.Save(items_), 0);
  EXPECT_TRUE(Logged("ExtractNames() : Field Number 2 itm.qty is disabled"));
  EXPECT_EQ(XmlText(xml).find("qty"), std::string::npos);
}

// With no header and no file element, the output is just a run of i elements, so two saves can be
// compared as first + first.
TEST_F(WriterDocumentTest, StringSaveWithAppendContinuesXmlData) {
  ZeltXML xml;
  xml.OmitXMLHeader = 1;
  ASSERT_EQ(xml.Save(items_, "", "i"), 0);
  const std::string first = XmlText(xml);
  ASSERT_EQ(xml.Save(items_, "", "i"), 0);
  EXPECT_EQ(XmlText(xml), first);  // replaced
  xml.Append = 1;
  ASSERT_EQ(xml.Save(items_, "", "i"), 0);
  EXPECT_EQ(XmlText(xml), first + first);
  // After an appending save the length covers the whole text, not just the part added last.
  EXPECT_EQ(xml.XmlDataLen, static_cast<LONG>(2 * first.size()));
}

// ---- values -------------------------------------------------------------------------------

struct ValueCase {
  const char* value;
  LONG cdata;        // SaveAsCData of the entry (set in SaveTweakFieldSettings)
  LONG raw;          // SaveAsBase64
  LONG decimal;      // ForceDecimalEncode128
  LONG no_encode;    // _NoEncodeDecode
  const char* encoding;
  const char* written;  // between the tags
};

// Sets the per-field flags from SaveTweakFieldSettings, which runs after the field table has reset
// them and before the values are written. Flags set on the object before Save would be lost.
class ValueXml : public ZeltXML {
 public:
  LONG cdata = 0;
  LONG raw = 0;
  void SaveTweakFieldSettings() override {
    SaveAsCData[1] = cdata;
    SaveAsBase64[1] = raw;
  }
};

TEST_F(WriterDocumentTest, ValueEscaping) {
  // A CDATA section cannot contain its own end mark, so the writer splits it: a]]>b becomes one
  // section ending in a]] and a second starting with >b. Byte E9 is 233, written as C3 A9 in UTF-8
  // or as &#233; with the decimal option; inside CDATA a reference would be read as plain text, so
  // the bytes are converted instead. The encoding name is matched without regard to case or
  // trailing spaces. Trailing spaces of a value are dropped and leading ones kept.
  const ValueCase cases[] = {
      {"Fish & Chips <2>", 0, 0, 0, 0, "ISO-8859-1", "Fish &amp; Chips &lt;2&gt;"},
      {"a]]>b", 1, 0, 0, 0, "ISO-8859-1", "<![CDATA[a]]]]><![CDATA[>b]]>"},
      {"]]>]]>", 1, 0, 0, 0, "ISO-8859-1", "<![CDATA[]]]]><![CDATA[>]]]]><![CDATA[>]]>"},
      {"\xE9", 0, 0, 0, 0, "utf-8", "\xC3\xA9"},
      {"\xE9", 0, 0, 1, 0, "utf-8", "&#233;"},
      {"\xE9", 0, 0, 0, 0, "ISO-8859-1", "\xE9"},
      {"\xE9<", 1, 0, 1, 0, "UTF-8  ", "<![CDATA[\xC3\xA9<]]>"},  // CDATA still converts
      {"\xFF&", 0, 1, 0, 0, "", "\xC3\xBF&"},                       // raw: no escaping
      {"a]]>b", 1, 0, 0, 1, "utf-8", "<![CDATA[a]]>b]]>"},          // nothing edited
      {"&lt;", 0, 0, 0, 0, "utf-8", "&amp;lt;"},
      {"\"q\" 'a'", 0, 0, 0, 0, "utf-8", "\"q\" 'a'"},
      {"     ", 0, 0, 0, 0, "utf-8", ""},
      {"  lead", 0, 0, 0, 0, "utf-8", "  lead"},
      {"x>y", 2, 0, 0, 0, "utf-8", "x>y"},  // a flag other than 1 is neither CDATA nor text
  };
  auto layout = rt::LayoutBuilder().String("Note", 40).Build();
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.value);
    rt::Queue queue(layout);
    rt::WHAT(queue, 1).Assign(c.value);
    ASSERT_EQ(rt::ADD(queue), 0);
    ValueXml xml;
    xml.cdata = c.cdata;
    xml.raw = c.raw;
    xml.ForceDecimalEncode128 = c.decimal;
    xml._NoEncodeDecode = c.no_encode;
    xml.SaveEncoding = c.encoding;
    ASSERT_EQ(xml.Save(queue, "", "rec"), 0);
    const std::string text = XmlText(xml);
    // The four spaces are one step for the XML header line and one for the rec element. With
    // OmitXMLHeader set and no file element, the fields would stand only two spaces in.
    EXPECT_NE(text.find("    <note>" + std::string(c.written) + "</note>\r\n"), std::string::npos)
        << text;
    // The rows left out write markup characters as they are. The raw row has a bare ampersand, and
    // the unedited a]]>b closes its section early, so a parser may reject those documents.
    if (c.cdata <= 1 && c.no_encode == 0 && c.raw == 0) {
      EXPECT_TRUE(WellFormed(text)) << text;
    }
  }
}

TEST_F(WriterDocumentTest, NumbersAndBlankStrings) {
  auto layout = rt::LayoutBuilder().String("Text", 10).Long("Count").Real("Ratio").Build();
  rt::Queue queue(layout);
  // Only the third field is assigned, so the first two show what untouched fields write: an empty
  // element and 0. The value 0.25 is exact in binary, so its text has no rounding digits.
  rt::WHAT(queue, 3).Assign(0.25);
  ASSERT_EQ(rt::ADD(queue), 0);
  ZeltXML xml;
  xml.OmitXMLHeader = 1;
  ASSERT_EQ(xml.Save(queue, "", ""), 0);
  EXPECT_EQ(XmlText(xml),
            Lines({"  <text></text>", "  <count>0</count>", "  <ratio>0.25</ratio>"}));
  // Leaves out the blank text field but not the zero count: a zero number does not count as blank.
  xml.DontSaveBlankStrings = 1;
  ASSERT_EQ(xml.Save(queue, "", ""), 0);
  EXPECT_EQ(XmlText(xml), Lines({"  <count>0</count>", "  <ratio>0.25</ratio>"}));
}

// ---- framing ------------------------------------------------------------------------------

struct FrameCase {
  const char* title;
  // A plain function pointer, so the lambdas in the table cannot capture anything and work only
  // through the object they are given.
  void (*configure)(ZeltXML&);
  const char* file_boundary;
  // The expected lines without their ends; the loop adds CR LF to each before comparing.
  std::vector<std::string> lines;
};

TEST_F(WriterDocumentTest, Framing) {
  auto layout = rt::LayoutBuilder().Long("N").Build();
  rt::Queue queue(layout);
  rt::WHAT(queue, 1).Assign(std::int64_t{7});
  ASSERT_EQ(rt::ADD(queue), 0);
  const FrameCase cases[] = {
      {"no header, no wrappers", [](ZeltXML& x) { x.OmitXMLHeader = 1; }, "",
       {"<r>", "  <n>7</n>", "</r>"}},
      {"blank encoding", [](ZeltXML& x) { x.SaveEncoding = ""; }, "list",
       {R"(<?xml version="1.0"?>)", "<list>", "  <r>", "    <n>7</n>", "  </r>", "</list>"}},
      {"standalone",
       [](ZeltXML& x) {
         x.Standalone = "yes";
         x.SaveEncoding = "utf-8";
       },
       "list",
       {R"(<?xml version="1.0" encoding="utf-8" standalone="yes"?>)", "<list>", "  <r>",
        "    <n>7</n>", "  </r>", "</list>"}},
      {"rss",
       [](ZeltXML& x) {
         // The version brings in the rss and channel elements, and channel stands in place of the
         // file element: list is passed to Save but does not appear.
         x.RSSVersion = "2.0";
         x.OmitXMLHeader = 1;
       },
       "list",
       {R"(<rss version="2.0">)", "<channel>", "  <r>", "    <n>7</n>", "  </r>", "</channel>",
        "</rss>"}},
      {"root with attributes, custom header, section and footer",
       [](ZeltXML& x) {
         // Shows the nesting order: root, custom header, file element, custom section, records,
         // and the custom footer between the closing list and root tags. Trailing spaces and line
         // breaks of the settings are dropped, and each part ends in exactly one CR LF.
         x.OmitXMLHeader = 1;
         x.RootBoundary = "root";
         x.RootBoundaryAttribute = "a=\"1\"   ";
         x._pFileBoundaryAttribute = "b=\"2\"";
         x.CustomHeader = "<!-- h -->\r\n   ";
         x.CustomSectionAfterFileBoundary = "<s/>  ";
         x.CustomFooter = "<!-- f -->\r\n  ";
       },
       "list",
       {"<root a=\"1\">", "<!-- h -->", "<list b=\"2\">", "<s/>", "  <r>", "    <n>7</n>",
        "  </r>", "</list>", "<!-- f -->", "</root>"}},
      {"custom header needs a file boundary",
       [](ZeltXML& x) {
         x.OmitXMLHeader = 1;
         x.CustomHeader = "<!-- h -->";
       },
       "",
       {"<r>", "  <n>7</n>", "</r>"}},
      {"soap, tags left open",
       [](ZeltXML& x) {
         x.OmitXMLHeader = 1;
         x.SOAPEnvelope = 1;
         x.SOAPEnvelopeBoundaryAttribute = "";
         // Leaves only the envelope and the body open. The list and record elements are still
         // closed, and the indent still returns to 0.
         x.DontCloseTags = 1;
       },
       "list",
       {"<soap:Envelope>", "<soap:Body>", "<list>", "  <r>", "    <n>7</n>", "  </r>",
        "</list>"}},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.title);
    ZeltXML xml;
    c.configure(xml);
    ASSERT_EQ(xml.Save(queue, c.file_boundary, "r"), 0);
    std::string expected;
    for (const std::string& line : c.lines) expected += line + "\r\n";
    EXPECT_EQ(XmlText(xml), expected);
    EXPECT_EQ(xml._Indent, 0);
    if (xml.DontCloseTags == 0) {
      EXPECT_TRUE(WellFormed(XmlText(xml)));
    }
  }
}

// ---- arrays and nested groups ---------------------------------------------------------------

// 1 Id; 2 Place { 3 City; 4 Temps[3]; 5 Pos { 6 Lat; 7 Lon } }; 8 Note
std::shared_ptr<const rt::Layout> PlaceLayout() {
  // A group takes a number of its own and an array takes one for all its elements, so Temps is
  // field 4 and Pos is 5. The two End calls in a row make Lon the last member of both groups, the
  // case where two elements must close after one field.
  return rt::LayoutBuilder()
      .Prefix("P")
      .Long("Id")
      .Group("Place")
      .String("City", 10)
      .Short("Temps").Dim(3)
      .Group("Pos")
      .Real("Lat")
      .Real("Lon")
      .End()
      .End()
      .String("Note", 10)
      .Build();
}

class NestingTest : public testing_writer::WriterTest {
 protected:
  NestingTest() : places_(PlaceLayout()) {
    rt::WHAT(places_, 1).Assign(std::int64_t{1});
    rt::WHAT(places_, 3).Assign("Oslo");
    for (int k = 1; k <= 3; ++k) rt::WHAT(places_, 4, k).Assign(std::int64_t{k});
    rt::WHAT(places_, 6).Assign(59.9);
    rt::WHAT(places_, 7).Assign(10.5);
    rt::WHAT(places_, 8).Assign("x");
    // EXPECT_EQ, because ASSERT_EQ cannot be used in a constructor.
    EXPECT_EQ(rt::ADD(places_), 0);
  }
  // Saves the place record with the options already set on the object and checks what must hold
  // for any of them: well-formed text, and group level and indent back at 0. It returns a value,
  // so it uses EXPECT_EQ; ASSERT_EQ works only in void functions.
  std::string SaveWith(ZeltXML& xml) {
    xml.RemovePrefix = 1;
    xml.OmitXMLHeader = 1;
    EXPECT_EQ(xml.Save(places_, "", "item"), 0);
    const std::string text = XmlText(xml);
    EXPECT_TRUE(WellFormed(text)) << text;
    EXPECT_EQ(xml._GroupLevel, 0);
    EXPECT_EQ(xml._Indent, 0);
    return text;
  }
  rt::Queue places_;
};

TEST_F(NestingTest, ArraysInsideNestedGroupsThatEndTogether) {
  ZeltXML xml;
  EXPECT_EQ(SaveWith(xml), Lines({"<item>", "  <id>1</id>", "  <place>", "    <city>Oslo</city>",
                                  "    <temps__1>1</temps__1>", "    <temps__2>2</temps__2>",
                                  "    <temps__3>3</temps__3>", "    <pos>",
                                  "      <lat>59.9</lat>", "      <lon>10.5</lon>", "    </pos>",
                                  "  </place>", "  <note>x</note>", "</item>"}));
  // The length counts all entries below a group, nested ones included and an array once: Place has
  // City, Temps, Pos, Lat and Lon, which makes 5, and Pos has 2. The dimension is 0 for a field
  // that is not an array.
  EXPECT_EQ(xml._sGroupLen[2], 5);
  EXPECT_EQ(xml._sGroupLen[5], 2);
  EXPECT_EQ(xml._Dimension[4], 3);
  EXPECT_EQ(xml._Dimension[1], 0);
}

TEST_F(NestingTest, DisabledEntriesKeepTheNesting) {
  ZeltXML xml;
  xml.ColumnDisabled[5] = 1;  // the inner group: its members move up a level
  // Place must still close before note although its last member is skipped, so closing cannot
  // depend on that member being written.
  xml.ColumnDisabled[7] = 1;  // the last member of both groups
  EXPECT_EQ(SaveWith(xml), Lines({"<item>", "  <id>1</id>", "  <place>", "    <city>Oslo</city>",
                                  "    <temps__1>1</temps__1>", "    <temps__2>2</temps__2>",
                                  "    <temps__3>3</temps__3>", "    <lat>59.9</lat>",
                                  "  </place>", "  <note>x</note>", "</item>"}));
}

TEST_F(NestingTest, DisabledOuterGroupAndIgnoredGroupTags) {
  ZeltXML xml;
  // Removes the place element only. Its members move out one step, while pos keeps its own element
  // and nesting.
  xml.ColumnDisabled[2] = 1;
  EXPECT_EQ(SaveWith(xml), Lines({"<item>", "  <id>1</id>", "  <city>Oslo</city>",
                                  "  <temps__1>1</temps__1>", "  <temps__2>2</temps__2>",
                                  "  <temps__3>3</temps__3>", "  <pos>", "    <lat>59.9</lat>",
                                  "    <lon>10.5</lon>", "  </pos>", "  <note>x</note>",
                                  "</item>"}));
  // A fresh object, because the disabled entry set above would stay in force for another save.
  ZeltXML flat;
  flat.IgnoreGroupTags = 1;
  EXPECT_EQ(SaveWith(flat), Lines({"<item>", "  <id>1</id>", "  <city>Oslo</city>",
                                   "  <temps__1>1</temps__1>", "  <temps__2>2</temps__2>",
                                   "  <temps__3>3</temps__3>", "  <lat>59.9</lat>",
                                   "  <lon>10.5</lon>", "  <note>x</note>", "</item>"}));
}

TEST_F(NestingTest, SaveFieldsCuttingAGroupStillClosesIt) {
  ZeltXML xml;
  // The limit counts layout entries, not elements written: Place uses one of the four, and the
  // three Temps elements together use one.
  xml.SaveFields = 4;  // Id, Place, City, Temps: Place ends early
  EXPECT_EQ(SaveWith(xml), Lines({"<item>", "  <id>1</id>", "  <place>", "    <city>Oslo</city>",
                                  "    <temps__1>1</temps__1>", "    <temps__2>2</temps__2>",
                                  "    <temps__3>3</temps__3>", "  </place>", "</item>"}));
}

TEST_F(NestingTest, GroupsDeeperThanTheStackStayWellFormed) {
  rt::LayoutBuilder builder;
  // The groups G0 to G104 are entries 1 to 105, which puts Leaf at 106 and After at 107. All 105
  // groups end on Leaf, so every open element has to close before After.
  for (int level = 0; level < 105; ++level) builder.Group("G" + std::to_string(level));
  builder.String("Leaf", 4);
  for (int level = 0; level < 105; ++level) builder.End();
  builder.Long("After");
  rt::Queue deep(builder.Build());
  rt::WHAT(deep, 106).Assign("x");
  rt::WHAT(deep, 107).Assign(std::int64_t{1});
  ASSERT_EQ(rt::ADD(deep), 0);
  ZeltXML xml;
  ASSERT_EQ(xml.Save(deep), 0);
  const std::string text = XmlText(xml);
  EXPECT_TRUE(WellFormed(text));
  EXPECT_EQ(xml._GroupLevel, 0);
  // Levels g0 to g99 get elements, 100 in all. The five below them do not, yet their leaf is still
  // written, and closing must not remove more levels than were opened.
  EXPECT_NE(text.find("<g99>"), std::string::npos);
  EXPECT_EQ(text.find("<g100>"), std::string::npos);  // deeper levels get no element
  EXPECT_NE(text.find("<leaf>x</leaf>"), std::string::npos);
}

// ---- record limits and the per-record hook --------------------------------------------------

class CountingXml : public ZeltXML {
 public:
  std::vector<LONG> verdicts;  // by record, 0 when past the end
  int calls = 0;
  // Answers with the next prepared verdict: 0 writes the record, 1 ends the save and 2 skips the
  // record. The counter is not reset between saves, so each case needs its own object.
  LONG ValidateRecord() override {
    const std::size_t i = static_cast<std::size_t>(calls++);
    return i < verdicts.size() ? verdicts[i] : 0;
  }
};

TEST_F(WriterDocumentTest, RecordLimitsAndValidateRecord) {
  rt::Queue three(ItemLayout());
  AddItem(three, "a", 1);
  AddItem(three, "b", 2);
  AddItem(three, "c", 3);
  struct Case {
    LONG max;
    std::vector<LONG> verdicts;
    std::string names;  // values of the records written
  };
  // A max of 0 means no limit. In the row {0, 1} the third record would have had verdict 0 and is
  // still missing, so 1 stops instead of skipping. In the last row the limit of 2 counts records
  // looked at, not written: a is skipped, b is written and c is not reached.
  const Case cases[] = {
      {0, {}, "abc"},       {1, {}, "a"},         {0, {0, 1}, "a"},
      {0, {2, 0, 2}, "b"},  {0, {2, 2, 2}, ""},   {2, {2, 0, 0}, "b"},
  };
  for (const Case& c : cases) {
    CountingXml xml;
    xml.MaxNumberOfRecords = c.max;
    xml.verdicts = c.verdicts;
    // Ending early or skipping every record still counts as success.
    ASSERT_EQ(xml.Save(three), 0);
    const std::string text = XmlText(xml);
    std::string names;
    for (std::size_t at = text.find("<itm.name>"); at != std::string::npos;
         at = text.find("<itm.name>", at + 1)) {
      // The opening tag is 10 characters long, so this is the first character of the value; the
      // names in the queue have just one.
      names += text[at + 10];
    }
    EXPECT_EQ(names, c.names) << text;
    EXPECT_TRUE(WellFormed(text));
  }
}

}  // namespace
}  // namespace zelt
