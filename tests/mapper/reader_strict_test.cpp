// StrictLoad: a document that is not well-formed fails the load with kMalformedXmlError and
// an ErrorStr that says what was found and where ("line L, column C"), before anything is
// stored. And the load report: records stored, elements that matched nothing, where and
// why reading stopped.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "mapper/zelt_xml.h"
#include "reader_test_util.h"
#include "runtime/queue.h"
#include "runtime/record_services.h"

namespace {

using reader_test::ExactText;
using reader_test::FieldDecl;

// The fields are numbered 1 id, 2 name, 3 city, and the tests below read them by those numbers.
std::shared_ptr<const rt::Layout> Layout() {
  return reader_test::Strings({{"Id", "id"}, {"Name", "name"}, {"City", "city"}});
}

// Loads with an empty file element name, so records are looked for in the whole text. The caller
// passes xml in because it reads the error text and the report from it afterwards.
zelt::LONG LoadStrict(rt::Queue& queue, const std::string& doc, zelt::ZeltXML& xml) {
  xml.StrictLoad = 1;
  ExactText text(doc);
  return xml.Load(queue, text.view(), text.size(), "", "item");
}

TEST(ReaderStrict, MalformedDocumentsSayWhatAndWhere) {
  struct Case {
    std::string doc;
    // The message without its "Malformed XML: " start, which the check adds.
    const char* error;
  };
  const Case cases[] = {
      {"<queue>\n<item><id>1</name></item>\n</queue>",
       "Opening and ending tag mismatch: id line 2 and name at line 2, column 19"},
      {"<queue/>\n</queue>", "Extra content at the end of the document at line 2, column 1"},
      {"<queue>\n  <item>\n    <id>1</id>\n",
       "Premature end of data in tag item at line 3, column 15"},
      {"<queue><item id=\"1", "AttValue: ' expected at line 1, column 19"},
      {"<queue><item id=\"1\"></item></queue", "expected '>' at line 1, column 35"},
      {"hello", "Document is empty at line 1, column 1"},
      {" \n", "Start tag expected, '<' not found at line 2, column 1"},
      {"<queue>\n<!-- never", "Comment not terminated at line 2, column 11"},
      {"<queue><a><![CDATA[x</a></queue>", "CDATA section not finished at line 1, column 20"},
      {"<queue><?pi", "ParsePI: PI pi space expected at line 1, column 12"},
      {"<queue>\n<a>\xC3\xA9\xC3\xA9</b>",
       "Opening and ending tag mismatch: a line 2 and b at line 2, column 10"},
      {"<?xml version='1.0' encoding='ISO-8859-1'?>\n<a>\xC3\xA9</b>",
       "Opening and ending tag mismatch: a line 2 and b at line 2, column 10"},
      {"<r>\r\n<a>x</r>", "Opening and ending tag mismatch: a line 2 and r at line 2, column 9"},
      {"<r a=\"&deg;C\"/>", "Entity 'deg' not defined at line 1, column 12"},
      {"<r>a & b</r>", "xmlParseEntityRef: no name at line 1, column 7"},
      {"<r>&#0;</r>", "xmlParseCharRef: invalid xmlChar value 0 at line 1, column 8"},
      {"<r>&#x0000110000;</r>",
       "xmlParseCharRef: character reference out of bounds at line 1, column 18"},
      {"<r>&#00000000001114112;</r>",
       "xmlParseCharRef: character reference out of bounds at line 1, column 24"},
      {"<r>&#x00000000000000000000000000000000000000000000000D800;</r>",
       "xmlParseCharRef: invalid xmlChar value 55296 at line 1, column 59"},
      {"<r a=\"1\" a=\"2\"/>", "Attribute a redefined at line 1, column 15"},
      {"<r a=1/>", "AttValue: \" or ' expected at line 1, column 6"},
      {"<r a=\"<\"/>", "Unescaped '<' not allowed in attributes values at line 1, column 7"},
      {"<r/><r/>", "Extra content at the end of the document at line 1, column 5"},
      {"<r>< a/></r>", "StartTag: invalid element name at line 1, column 5"},
      {"<r/>\n<?xml version=\"1.0\"?>",
       "XML declaration allowed only at the start of the document at line 2, column 6"},
      {"<r><!ELEMENT x></r>",
       "internal error: detected an error in element content at line 1, column 4"},
      // Faults a check of tags and references alone does not see.
      {"<r>\xEF\xBF\xBE</r>", "Char 0xFFFE out of allowed range at line 1, column 4"},
      {"<r><!-- a -- b --></r>", "Double hyphen within comment at line 1, column 11"},
      {"<r>a ]]> b</r>", "Sequence ']]>' not allowed in content at line 1, column 6"},
      {"<r><?xml-stylesheet x?><?XmL y?></r>", "Invalid PI name at line 1, column 29"},
      {"<?xml VERSION='1.0'?><r/>", "Malformed declaration expecting version at line 1, column 7"},
      {"<?xml version='1.0' standalone='YES'?><r/>",
       "standalone accepts only 'yes' or 'no' at line 1, column 33"},
      {"<r><-a/></r>", "StartTag: invalid element name at line 1, column 5"},
      {"<!DOCTYPE r [<!ENTITY e \"<a>\">]><r>&e;</r>",
       "Premature end of data in tag a line 1 at line 1, column 39"},
      {"<!DOCTYPE r [<!ELEMENT r ANY><!ATTLIST r a CDATA>]><r/>",
       "Space required after the attribute type at line 1, column 49"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    rt::Queue queue(Layout());
    // A row stored beforehand shows whether a refused load touched the queue: the count must still
    // be 1 after it.
    rt::WHAT(queue.record(), 1).Assign("kept");
    rt::ADD(queue);
    zelt::ZeltXML xml;
    EXPECT_EQ(LoadStrict(queue, c.doc, xml), zelt::kMalformedXmlError);
    EXPECT_EQ(xml.Error, zelt::kMalformedXmlError);
    EXPECT_EQ(xml.ErrorStr, std::string("Malformed XML: ") + c.error);
    EXPECT_EQ(rt::RECORDS(queue), 1) << "nothing is stored or emptied";
    // The default reading stays the forgiving one.
    zelt::ZeltXML forgiving;
    ExactText text(c.doc);
    // The result is not checked, since a forgiving load of such text may store something or
    // nothing. What counts is that it does not report the strict error.
    forgiving.Load(queue, text.view(), text.size(), "", "item");
    EXPECT_NE(forgiving.Error, zelt::kMalformedXmlError);
  }
}

TEST(ReaderStrict, WellFormedDocumentsLoad) {
  // The documents hold things that a checker could wrongly refuse: an entity from the internal
  // subset used in an attribute, a byte-order mark, a '<' inside CDATA, a comment after the root
  // element, a tab and spaces around an attribute's name, and a bare '>' in a value.
  const std::string docs[] = {
      "<?xml version='1.0' encoding='UTF-8'?>\n<!DOCTYPE queue [\n<!ENTITY deg \"&#176;\">\n]>"
      "<queue><item a='&deg;'><id>1</id></item></queue>",
      "\xEF\xBB\xBF<queue><!-- c --><item><name><![CDATA[a<b]]>&amp;&#233;&#x20AC;</name></item>"
      "<?pi x?></queue>\n<!-- after -->\n",
      "<queue\n  xmlns:p=\"urn:x\"><p:item\tp:a = \"1\" b='>'/></queue>",
  };
  for (const std::string& doc : docs) {
    SCOPED_TRACE(doc);
    rt::Queue queue(Layout());
    zelt::ZeltXML xml;
    EXPECT_EQ(LoadStrict(queue, doc, xml), 0) << xml.ErrorStr;
  }
}

// Under StrictLoad the internal general entities that the internal subset declares are
// expanded in element text and attribute values (in turn, the first declaration of a name
// counting); CDATA sections stay as written, an external entity is never read, and an
// expansion bomb is refused. The forgiving reading keeps such references as written.
TEST(ReaderStrict, DeclaredEntitiesAreExpanded) {
  // "&unit;" takes two steps: first "&deg;C", then the character 176 (0xB0) followed by C. The
  // second declaration of deg must lose to the first. The declaration of amp escapes its '&'
  // twice, as XML requires, so that "&amp;" still gives a plain '&'.
  const std::string doc =
      "<!DOCTYPE queue [\n"
      "<!ENTITY deg \"&#176;\">\n"
      "<!ENTITY unit \"&deg;C\">\n"
      "<!ENTITY amp \"&#38;#38;\">\n"
      "<!ENTITY deg \"ignored\">\n"
      "<!ENTITY lines \"a&#10;b\">\n"
      "<!ENTITY outside SYSTEM \"/etc/hostname\">\n"
      "]>\n"
      "<queue><item id='&unit;'><name>20 &unit; &amp; &lt;</name><city>&lines;</city></item>"
      "<item id='&lines;'><name><![CDATA[&unit;]]></name><city>&outside;</city></item></queue>";
  struct Row {
    const char* id;
    const char* name;
    const char* city;
  };
  // The literal is split after \xB0 because C is a hex digit and would otherwise join the escape.
  // The line break from "&lines;" stays in element text but becomes a space in an attribute, hence
  // "a\nb" and "a b".
  const Row strict[] = {{"\xB0" "C", "20 \xB0" "C & <", "a\nb"}, {"a b", "&unit;", "&outside;"}};
  // (An attribute value drops an '&' that starts no reference it knows.)
  const Row forgiving[] = {{"unit;", "20 &unit; & <", "&lines;"}, {"lines;", "&unit;", "&outside;"}};
  // The same document is read both ways: 1 is the strict reading, 0 the forgiving one.
  for (const zelt::LONG mode : {1, 0}) {
    SCOPED_TRACE(mode);
    rt::Queue queue(Layout());
    zelt::ZeltXML xml;
    xml.StrictLoad = mode;
    ExactText text(doc);
    ASSERT_EQ(xml.Load(queue, text.view(), text.size(), "", "item"), 0) << xml.ErrorStr;
    ASSERT_EQ(rt::RECORDS(queue), 2);
    for (int k = 1; k <= 2; ++k) {
      // GET counts records from 1 and the arrays from 0.
      const Row& row = (mode == 1 ? strict : forgiving)[k - 1];
      rt::GET(queue, k);
      EXPECT_EQ(reader_test::Text(queue.record(), 1), row.id);
      EXPECT_EQ(reader_test::Text(queue.record(), 2), row.name);
      EXPECT_EQ(reader_test::Text(queue.record(), 3), row.city);
    }
  }
  // A billion laughs: each entity ten of the one before.
  std::string bomb = "<!DOCTYPE queue [<!ENTITY e0 \"laugh\">";
  // Each level multiplies by ten, so e9 stands for 10^9 copies of "laugh", five thousand million
  // characters, from a document of under 1,000 bytes. The load has to refuse it without building
  // that text.
  for (int k = 1; k <= 9; ++k) {
    bomb += "<!ENTITY e" + std::to_string(k) + " \"";
    for (int n = 0; n < 10; ++n) bomb += "&e" + std::to_string(k - 1) + ";";
    bomb += "\">";
  }
  bomb += "]><queue><item><name>&e9;</name></item></queue>";
  rt::Queue queue(Layout());
  zelt::ZeltXML xml;
  EXPECT_EQ(LoadStrict(queue, bomb, xml), zelt::kMalformedXmlError);
  EXPECT_EQ(rt::RECORDS(queue), 0);
}

// Only a character reference's value counts: leading zeros of any length are legal, and
// both readings decode such a reference.
TEST(ReaderStrict, CharacterReferencesMayHaveLeadingZerosOfAnyLength) {
  // A hundred zeros are far more digits than an integer type holds, so a reader that limits the
  // number of digits instead of the value would fail here.
  const std::string zeros(100, '0');
  const std::string doc = "<queue><item><name>a&#0000000065;&#x" + zeros + "42;&#" + zeros +
                          "67;b</name></item></queue>";
  for (const zelt::LONG strict : {1, 0}) {
    SCOPED_TRACE(strict);
    rt::Queue queue(Layout());
    zelt::ZeltXML xml;
    xml.StrictLoad = strict;
    ExactText text(doc);
    ASSERT_EQ(xml.Load(queue, text.view(), text.size(), "", "item"), 0) << xml.ErrorStr;
    ASSERT_EQ(rt::RECORDS(queue), 1);
    rt::GET(queue, 1);
    // The references 65, hex 42 (66) and 67 give A, B and C between the literal a and b. The sixth
    // character is the field's padding, and comparing it shows that nothing follows the b.
    EXPECT_EQ(std::string(rt::WHAT(queue.record(), 2).Text()).substr(0, 6), "aABCb ");
  }
}

// A document in an encoding the reader does not read (found from its first bytes, or named
// by its declaration) is refused as such, in both readings and before anything is emptied
// or stored; single-byte encodings still load.
TEST(ReaderEncoding, UnreadableEncodingsAreRefusedByName) {
  using namespace std::string_literals;
  struct Case {
    std::string doc;
    const char* encoding;  // nullptr: the document loads
  };
  // The s suffix keeps the NUL bytes, at which a plain literal would be cut short. The first five
  // documents are recognised by their opening bytes and the next two by the name they declare,
  // though the text of those two is in single bytes.
  const Case cases[] = {
      {"\xFF\xFE<\0q\0u\0e\0u\0e\0/\0>\0"s, "UTF-16"},
      {"\xFE\xFF\0<\0q\0u\0e\0u\0e\0/\0>"s, "UTF-16"},
      {"<\0?\0x\0m\0l\0 \0v\0"s, "UTF-16"},
      {"\0\0\xFE\xFF\0\0\0<"s, "UTF-32"},
      {"\x4C\x6F\xA7\x94\x93\x40"s, "EBCDIC"},
      {"<?xml version='1.0' encoding='UTF-16'?><queue><item><id>1</id></item></queue>", "UTF-16"},
      {"<?xml version=\"1.0\" encoding=\"EBCDIC-US\"?><queue/>", "EBCDIC-US"},
      {"<?xml version='1.0' encoding='windows-1252'?><queue><item><id>\xE9</id></item></queue>",
       nullptr},
  };
  for (const Case& c : cases) {
    // The strict reading must give the encoding error too, not a complaint about malformed XML, so
    // the encoding has to be looked at first.
    for (const zelt::LONG strict : {0, 1}) {
      SCOPED_TRACE(::testing::Message() << ::testing::PrintToString(c.doc) << " strict " << strict);
      rt::Queue queue(Layout());
      // This row tells a refused load, which leaves it in place, from one that went ahead.
      rt::WHAT(queue.record(), 1).Assign("kept");
      rt::ADD(queue);
      zelt::ZeltXML xml;
      xml.StrictLoad = strict;
      ExactText text(c.doc);
      const zelt::LONG result = xml.Load(queue, text.view(), text.size(), "queue", "item");
      if (c.encoding == nullptr) {
        EXPECT_EQ(result, 0) << xml.ErrorStr;
        // One record and not two: a load that goes ahead empties the queue first, so "kept" is
        // gone and the document's single item is there.
        EXPECT_EQ(rt::RECORDS(queue), 1);
        continue;
      }
      EXPECT_EQ(xml.Error, zelt::kUnsupportedEncodingError);
      // rfind with position 0 can match just at the start, so this tests how the message begins
      // and leaves the rest of it free. The full stop after the name keeps a longer name from
      // passing for a shorter one.
      EXPECT_EQ(xml.ErrorStr.rfind("Unsupported encoding "s + c.encoding + ".", 0), 0u)
          << xml.ErrorStr;
      // An ASSERT, since the GET that follows needs the record to be there.
      ASSERT_EQ(rt::RECORDS(queue), 1) << "nothing is emptied or stored";
      rt::GET(queue, 1);
      EXPECT_EQ(std::string(rt::WHAT(queue.record(), 1).Text()).substr(0, 4), "kept");
    }
  }
}

// Where a reading stops and why, and what matched nothing.
TEST(ReaderReport, RecordsUnmatchedElementsAndWhereReadingStopped) {
  // The fourth record stands after </queue>, so the number stored shows whether the reading kept
  // to the file element. The blocks below load this text with different settings, each into a
  // queue of its own.
  const std::string doc =
      "<queue><item><id>1</id><colour>red</colour><size>9</size></item>"
      "<item><id>2</id><colour>blue</colour><nested><name>x</name></nested></item>"
      "<item><id>3</id></item></queue><item><id>4</id></item>";
  {
    rt::Queue queue(Layout());
    zelt::ZeltXML xml;
    ExactText text(doc);
    ASSERT_EQ(xml.Load(queue, text.view(), text.size(), "queue", "item"), 0);
    const zelt::LoadReport& report = xml.LastLoadReport();
    EXPECT_EQ(report.RecordsStored, 3);
    // Counts elements, not names: colour twice, size and nested once each make 4. The name inside
    // <nested> is not counted as well.
    EXPECT_EQ(report.UnmatchedElements, 4);
    // A name is listed once, in the order in which it was first met, so the second colour adds
    // nothing here.
    EXPECT_EQ(report.UnmatchedNames, (std::vector<std::string>{"colour", "size", "nested"}));
    EXPECT_EQ(report.StoppedBy, zelt::LoadReport::Stop::kEndOfFile);
    // Positions in the report start at 1 while find() starts at 0. The place given is the '<' of
    // the closing </queue>.
    EXPECT_EQ(report.StoppedAt, static_cast<zelt::LONG>(doc.find("</queue>") + 1));
  }
  {
    rt::Queue queue(Layout());
    zelt::ZeltXML xml;
    // Fewer than the three records inside the file element, so the limit is reached before the end
    // tag is.
    xml.MaxNumberOfRecords = 2;
    ExactText text(doc);
    ASSERT_EQ(xml.Load(queue, text.view(), text.size(), "queue", "item"), 0);
    EXPECT_EQ(xml.LastLoadReport().RecordsStored, 2);
    EXPECT_EQ(xml.LastLoadReport().StoppedBy, zelt::LoadReport::Stop::kLimit);
  }
  {
    rt::Queue queue(Layout());
    zelt::ZeltXML xml;
    ExactText text(doc);
    // With no file element named, </queue> does not end the reading: the fourth record is stored
    // too, and the position reported is the length of the text.
    ASSERT_EQ(xml.Load(queue, text.view(), text.size(), "", "item"), 0);
    EXPECT_EQ(xml.LastLoadReport().RecordsStored, 4);
    EXPECT_EQ(xml.LastLoadReport().StoppedBy, zelt::LoadReport::Stop::kEndOfText);
    EXPECT_EQ(xml.LastLoadReport().StoppedAt, static_cast<zelt::LONG>(doc.size()));
  }
  {
    rt::Queue queue(Layout());
    zelt::ZeltXML xml;
    ExactText text(doc);
    // A file element that does not occur is no error: the load returns 0, stores nothing and
    // reports that reading did not run.
    EXPECT_EQ(xml.Load(queue, text.view(), text.size(), "nofile", "item"), 0);
    EXPECT_EQ(xml.LastLoadReport().RecordsStored, 0);
    EXPECT_EQ(xml.LastLoadReport().StoppedBy, zelt::LoadReport::Stop::kNotRun);
  }
  {
    rt::Queue queue(Layout());
    zelt::ZeltXML xml;
    // The report is filled in for a refused document as well, with the error as the reason for
    // stopping and no records stored.
    EXPECT_EQ(LoadStrict(queue, "<queue><item>", xml), zelt::kMalformedXmlError);
    EXPECT_EQ(xml.LastLoadReport().StoppedBy, zelt::LoadReport::Stop::kError);
    EXPECT_EQ(xml.LastLoadReport().RecordsStored, 0);
  }
}

}  // namespace
