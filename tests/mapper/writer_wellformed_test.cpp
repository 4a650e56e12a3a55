// Every saved document is well-formed or the save fails, and nothing is lost silently:
// characters XML cannot carry, names that are not XML names, blobs (raw and base64), the
// frame of Append and nesting saves, long frames, groups cut short or without members,
// OVER fields, read errors and the field limit of tables, overrides of the writer, record
// attributes left from a load, views' names, and text beyond ISO-8859-1.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mapper/zelt_xml.h"
#include "runtime/layout.h"
#include "runtime/queue.h"
#include "runtime/record_services.h"
#include "runtime/table.h"
#include "runtime/view.h"
#include "tests/mapper/writer_test_util.h"

namespace zelt {
namespace {

using testing_writer::Lines;
using testing_writer::ReadFile;
using testing_writer::WellFormed;
using testing_writer::XmlText;

// The text content of the first element named `name` as libxml2 reads the document (UTF-8),
// or "<none>".
std::string ElementText(std::string_view document, const char* name) {
  // The explicit size means the view need not end in NUL. NOERROR and NOWARNING keep libxml2 from
  // printing, and NONET keeps it off the network; a document that does not parse gives a null
  // pointer.
  xmlDocPtr doc = xmlReadMemory(document.data(), static_cast<int>(document.size()), "doc.xml",
                                nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (doc == nullptr) return "<not well-formed>";
  std::string found = "<none>";
  // Held in a std::function rather than auto because the lambda calls itself by name. It goes
  // depth first in document order, and true means "found, stop", so an outer call does not
  // overwrite the text of an earlier match.
  std::function<bool(xmlNodePtr)> walk = [&](xmlNodePtr node) {
    for (; node != nullptr; node = node->next) {
      if (node->type == XML_ELEMENT_NODE &&
          std::string_view(reinterpret_cast<const char*>(node->name)) == name) {
        // The content is an allocated copy in which text, CDATA sections and resolved references
        // are joined, so a value split over two sections comes back as one string. It must be
        // copied into found before xmlFree releases it.
        xmlChar* text = xmlNodeGetContent(node);
        found = text != nullptr ? reinterpret_cast<const char*>(text) : "";
        xmlFree(text);
        return true;
      }
      if (walk(node->children)) return true;
    }
    return false;
  };
  walk(xmlDocGetRootElement(doc));
  xmlFreeDoc(doc);
  return found;
}

// The queue comes back with one record already added and the value still in its record buffer, so
// a further ADD stores the same value again. EXPECT is used because ASSERT cannot return from a
// function that has a result. The label becomes the lower-case element name, hence "<note>" in the
// expectations; text must fit in 40 characters.
rt::Queue OneTextQueue(std::string_view value, std::string_view label = "Note") {
  rt::Queue queue(rt::LayoutBuilder().String(label, 40).Build());
  rt::WHAT(queue, 1).Assign(value);
  EXPECT_EQ(rt::ADD(queue), 0);
  return queue;
}

class WellFormedTest : public testing_writer::WriterTest {};

// ---- characters XML cannot carry ----------------------------------------------------------

// Sets one entry's CDATA and raw flags after the field table is built.
class FlagXml : public ZeltXML {
 public:
  LONG cdata = 0;
  LONG raw = 0;
  void SaveTweakFieldSettings() override {
    // The index is the field number, so the flags reach the first field and leave the other
    // entries as the table was built.
    SaveAsCData[1] = cdata;
    SaveAsBase64[1] = raw;
  }
};

// Each case saves the same queue twice to one file: first as it is, which must fail and leave the
// old file, then with ReplaceBadCharacters, which must write "?" for the bad character.
TEST_F(WellFormedTest, ControlCharactersFailTheSaveOrAreReplaced) {
  struct Case {
    const char* title;
    std::string value;
    LONG cdata, raw, no_encode;
    const char* replaced;  // between the tags with ReplaceBadCharacters
  };
  // 0x7F is a control character that XML 1.0 permits, so the raw case keeps it and replaces just
  // 0x08. In the CDATA case "]]>" would end the section early: the first section is closed after
  // "a?]]" and a second one carries ">". The NUL case passes its length, since a plain literal
  // would stop at the NUL and lose the "b" that makes it more than padding.
  const Case cases[] = {
      {"text", std::string("a\x01z"), 0, 0, 0, "a?z"},
      {"escape", std::string("x\x1B[0m<"), 0, 0, 0, "x?[0m&lt;"},
      {"cdata", std::string("a\x0B]]>"), 1, 0, 0, "<![CDATA[a?]]]]><![CDATA[>]]>"},
      {"raw", std::string("\x7F\x08"), 0, 1, 0, "\x7F?"},
      {"no encoding", std::string("\x0C"), 0, 0, 1, "?"},
      {"nul inside", std::string("a\0b", 3), 0, 0, 0, "a?b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // Record 1 is good, so the "Record 2" in the expected message shows that the error names the
    // failing record and not simply the first one.
    rt::Queue queue = OneTextQueue("ok");
    rt::WHAT(queue, 1).Assign(c.value);
    ASSERT_EQ(rt::ADD(queue), 0);  // record 2 holds the bad value
    const std::string file = Path(std::string(c.title) + ".xml");
    { std::ofstream(file) << "old"; }
    FlagXml xml;
    xml.cdata = c.cdata;
    xml.raw = c.raw;
    xml._NoEncodeDecode = c.no_encode;
    // The Logged check below needs logging switched on for this object.
    xml.LoggingOn = 1;
    EXPECT_EQ(xml.Save(queue, file), kBadCharacterError);
    EXPECT_EQ(xml.Error, kBadCharacterError);
    // rfind with position 0 is a "starts with" test. The message is compared up to the opening of
    // the code, because the code differs from case to case.
    EXPECT_EQ(xml.ErrorStr.rfind("Record 2, field 1 (note): the value holds a character that "
                                 "XML cannot carry (code ",
                                 0),
              0u)
        << xml.ErrorStr;
    EXPECT_TRUE(Logged("Save() : Record 2, field 1 (note)"));
    // The target still holds its earlier text and no ".tmp" file is left beside it, so a failed
    // save leaves no trace on disk.
    EXPECT_EQ(ReadFile(file), "old");
    EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));

    xml.ReplaceBadCharacters = 1;
    ASSERT_EQ(xml.Save(queue, file), 0) << xml.ErrorStr;
    const std::string text = ReadFile(file);
    EXPECT_NE(text.find(std::string("<note>") + c.replaced + "</note>"), std::string::npos)
        << text;
    if (c.raw == 0 && c.no_encode == 0) {
      EXPECT_TRUE(WellFormed(text)) << text;
    }
  }
}

TEST_F(WellFormedTest, AFailedStringSaveLeavesXmlDataAsItWas) {
  rt::Queue good = OneTextQueue("first");
  rt::Queue bad = OneTextQueue(std::string("b\x02"));
  ZeltXML xml;
  ASSERT_EQ(xml.Save(good), 0);
  const std::string before = XmlText(xml);
  // Append would join the second save to the first one's text. A save that wrote its opening lines
  // before meeting the bad value would therefore show up at the end of the data, which the
  // comparison of the whole text catches.
  xml.Append = 1;
  EXPECT_EQ(xml.Save(bad), kBadCharacterError);
  EXPECT_EQ(XmlText(xml), before);
}

TEST_F(WellFormedTest, TabsLineEndsAndNulPaddingAreText) {
  // A record image whose text is followed by NUL bytes up to the field's width.
  auto layout = rt::LayoutBuilder().String("Note", 12).Long("N").Build();
  rt::Queue queue(layout);
  // The length of 11 covers the six text bytes and the tail of three NULs, a blank and a NUL. The
  // constructor needs it because the literal holds NULs.
  rt::WHAT(queue, 1).Assign(std::string("a\tb\r\nc\0\0\0 \0", 11));
  ASSERT_EQ(rt::ADD(queue), 0);
  ZeltXML xml;
  ASSERT_EQ(xml.Save(queue), 0) << xml.ErrorStr;
  // The whole tail is dropped, the blank between the NULs included, while the tab and the line
  // feed stay as they are and the CR becomes a reference.
  EXPECT_NE(XmlText(xml).find("<note>a\tb&#13;\nc</note>"), std::string::npos) << XmlText(xml);
  EXPECT_TRUE(WellFormed(XmlText(xml)));
}

// Every parser reads a raw CR (and CR LF) as a line feed: a value's CR goes out as "&#13;"
// (in a CDATA section, between two sections), and both libxml2 and our own reader give
// back the value's very bytes.
TEST_F(WellFormedTest, CarriageReturnsReadBackAsCarriageReturns) {
  // The values put a CR alone, before a line feed, in a run, on both sides of "]]>", and at the
  // very end, where trimming or section splitting could lose it.
  const std::string values[] = {"a\rb", "a\r\nb", "\r", "x\r\r\ry", "\r]]>\r", "end\r"};
  for (const std::string& value : values) {
    for (const LONG cdata : {0, 1}) {
      for (const char* encoding : {"", "iso-8859-1", "us-ascii"}) {
        SCOPED_TRACE(::testing::Message() << ::testing::PrintToString(value) << " cdata " << cdata
                                          << " encoding " << encoding);
        rt::Queue queue = OneTextQueue(value);
        FlagXml xml;
        xml.cdata = cdata;
        xml.SaveEncoding = encoding;
        ASSERT_EQ(xml.Save(queue), 0) << xml.ErrorStr;
        const std::string text = XmlText(xml);
        const std::size_t open = text.find("<note>");
        ASSERT_NE(open, std::string::npos) << text;
        // The search is confined to the note element, because the writer ends its own lines with
        // CR LF and a raw CR is expected elsewhere in the document.
        EXPECT_EQ(text.substr(open, text.find("</note>") - open).find('\r'), std::string::npos)
            << text;
        // libxml2 turns a raw CR into a line feed while parsing, so this comparison fails unless
        // the CR went out as a reference.
        EXPECT_EQ(ElementText(text, "note"), value) << text;
        rt::Queue back(queue.shared_layout());
        ASSERT_EQ(xml.Load(back, text, static_cast<LONG>(text.size())), 0) << xml.ErrorStr;
        ASSERT_EQ(rt::RECORDS(back), 1);
        rt::GET(back, 1);
        // The loaded field may carry padding after the text, so only as many bytes as the value
        // has are compared.
        EXPECT_EQ(std::string(rt::WHAT(back, 1).Text()).substr(0, value.size()), value);
      }
    }
  }
}

// ---- names --------------------------------------------------------------------------------

TEST_F(WellFormedTest, NamesThatAreNotXmlNamesFailTheSave) {
  struct Case {
    const char* label;  // declared as the external name
    LONG remove_prefix;
    const char* prefix;
    const char* written;
  };
  // The error quotes the name as it would be written, not as declared. For "Itm:Name" the prefix
  // is removed, leaving ":Name"; the colon becomes a period and the letters go to lower case,
  // giving ".name", and an XML name cannot start with a period.
  const Case cases[] = {
      {"my name", 0, "", "my name"},
      {"1st", 0, "", "1st"},
      {"a&b<c", 0, "", "a&b<c"},
      {"Itm:Name", 1, "Itm", ".name"},
      {"-x", 0, "", "-x"},
      {"a\"b", 0, "", "a\"b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto layout = rt::LayoutBuilder().String("F", 10).Name(c.label).Long("Id").Build();
    rt::Queue queue(layout);
    ASSERT_EQ(rt::ADD(queue), 0);
    const std::string file = Path("names.xml");
    { std::ofstream(file) << "old"; }
    ZeltXML xml;
    xml.RemovePrefix = c.remove_prefix;
    xml.Prefix = c.prefix;
    EXPECT_EQ(xml.Save(queue, file), kBadNameError);
    EXPECT_EQ(xml.ErrorStr,
              "Field 1 (" + std::string(c.written) + "): the element name is not an XML name");
    EXPECT_EQ(ReadFile(file), "old");
    // Disabled, the field is not written and its name does not matter.
    xml.ColumnDisabled[1] = 1;
    EXPECT_EQ(xml.Save(queue, file), 0) << xml.ErrorStr;
    EXPECT_TRUE(WellFormed(ReadFile(file)));
  }
}

// The object starts with valid boundaries and each case spoils one setting, so the error code and
// the full message must come from that setting alone.
TEST_F(WellFormedTest, BoundariesAndDeclarationValuesAreChecked) {
  rt::Queue queue = OneTextQueue("v");
  struct Case {
    const char* title;
    std::function<void(ZeltXML&)> set;
    LONG error;
    const char* text;
  };
  // The attribute cases break XML in different ways: an unclosed quote, the same attribute twice,
  // and a bare "<" inside a value. The two refused encodings are real ones, but they do not store
  // ASCII characters as their ASCII bytes, so markup written as ASCII would be unreadable under
  // such a declaration.
  const std::vector<Case> cases = {
      {"record", [](ZeltXML& x) { x._pRecordBoundary = "my item"; }, kBadNameError,
       "The record boundary (my item) is not an XML name"},
      {"file", [](ZeltXML& x) { x._pFileBoundary = "2nd"; }, kBadNameError,
       "The file boundary (2nd) is not an XML name"},
      {"root", [](ZeltXML& x) { x.RootBoundary = "a b"; }, kBadNameError,
       "The root boundary (a b) is not an XML name"},
      {"encoding", [](ZeltXML& x) { x.SaveEncoding = "utf 8\""; }, kBadDeclarationError,
       "The encoding (utf 8\") cannot be named in the XML declaration"},
      {"standalone", [](ZeltXML& x) { x.Standalone = "maybe"; }, kBadDeclarationError,
       "The standalone value (maybe) of the XML declaration is not yes or no"},
      {"utf-16", [](ZeltXML& x) { x.SaveEncoding = "UTF-16"; }, kBadDeclarationError,
       "The encoding (UTF-16) cannot be written: it does not keep ASCII"},
      {"ebcdic", [](ZeltXML& x) { x.SaveEncoding = "EBCDIC-US"; }, kBadDeclarationError,
       "The encoding (EBCDIC-US) cannot be written: it does not keep ASCII"},
      {"root attribute",
       [](ZeltXML& x) {
         // The root element needs a name as well, so that its attributes have an element to stand
         // in.
         x.RootBoundary = "root";
         x.RootBoundaryAttribute = "a=\"1";
       },
       kBadNameError, "The attributes of the root boundary (a=\"1) are not name=\"value\" pairs"},
      {"record attribute", [](ZeltXML& x) { x._pRecordBoundaryAttribute = "a='1' a='2'"; },
       kBadNameError,
       "The attributes of the record boundary (a='1' a='2') are not name=\"value\" pairs"},
      {"file attribute", [](ZeltXML& x) { x._pFileBoundaryAttribute = "x=\"<\""; }, kBadNameError,
       "The attributes of the file boundary (x=\"<\") are not name=\"value\" pairs"},
      {"header", [](ZeltXML& x) { x.CustomHeader = "<meta>"; }, kBadDeclarationError,
       "The custom header is not balanced markup"},
      {"section", [](ZeltXML& x) { x.CustomSectionAfterFileBoundary = "Tom & Jerry"; },
       kBadDeclarationError, "The custom section after the file boundary is not balanced markup"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    ZeltXML xml;
    // The defaults come before c.set, so a case can replace either boundary; in the other order
    // they would undo its change.
    xml._pRecordBoundary = "item";
    xml._pFileBoundary = "queue";
    c.set(xml);
    EXPECT_EQ(xml.Save(queue), c.error);
    EXPECT_EQ(xml.ErrorStr, c.text);
  }
}

// A REAL or SREAL holding NaN or an infinity is written as "nan", "-nan", "inf", "-inf",
// and a load reads those texts back as the same value, sign included.
TEST_F(WellFormedTest, NaNAndInfinitiesReadBackAsThemselves) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  auto layout = rt::LayoutBuilder().Real("R").SReal("S").Build();
  rt::Queue queue(layout);
  // The order matters: record y is later compared with values[y - 1]. Negating a NaN flips its
  // sign bit, which is what tells "nan" from "-nan" in the text.
  const double values[] = {nan, -nan, inf, -inf};
  for (const double value : values) {
    rt::WHAT(queue, 1).Assign(value);
    rt::WHAT(queue, 2).Assign(value);
    ASSERT_EQ(rt::ADD(queue), 0);
  }
  ZeltXML xml;
  ASSERT_EQ(xml.Save(queue), 0) << xml.ErrorStr;
  const std::string text = XmlText(xml);
  EXPECT_TRUE(WellFormed(text)) << text;
  EXPECT_NE(text.find("<r>-nan</r>"), std::string::npos) << text;
  rt::Queue back(layout);
  ASSERT_EQ(xml.Load(back, text, static_cast<LONG>(text.size())), 0) << xml.ErrorStr;
  ASSERT_EQ(rt::RECORDS(back), 4);
  for (int y = 1; y <= 4; ++y) {
    SCOPED_TRACE(y);
    rt::GET(back, y);
    const double expected = values[y - 1];
    double real;
    float single;
    // The field's bytes are copied out directly, eight for the REAL and four for the SREAL, so the
    // sign of a NaN is seen as stored and no conversion to text can hide it. memcpy also avoids
    // any alignment demand on the record buffer.
    std::memcpy(&real, back.record().FieldData(1), sizeof real);
    std::memcpy(&single, back.record().FieldData(2), sizeof single);
    // A NaN is unequal to everything, itself included, so NaNs are compared by class and sign, and
    // values are compared just for the infinities.
    EXPECT_EQ(std::isnan(real), std::isnan(expected));
    EXPECT_EQ(std::isnan(single), std::isnan(expected));
    EXPECT_EQ(std::signbit(real), std::signbit(expected));
    EXPECT_EQ(std::signbit(single), std::signbit(expected));
    if (!std::isnan(expected)) {
      EXPECT_EQ(real, expected);
      EXPECT_EQ(single, static_cast<float>(expected));
    }
  }
}

// The caller's raw markup: what is well-formed of its kind is written as it stands; what
// is not fails the save (attributes -61, header and section -62) and nothing is written.
TEST_F(WellFormedTest, RawMarkupIsCheckedBeforeItIsWritten) {
  struct Case {
    const char* attributes;
    const char* markup;
    bool good;
  };
  // The two strings of a row are independent and share only the verdict. Among the bad ones: no
  // blank between two attributes, "--" inside a comment, an entity that XML does not predefine, a
  // reference to character 0, a declaration that is not at the document's start, and "]]>" in
  // plain text. In the second good row "&#x0000041;" is "A", so leading zeros must not count as an
  // overflow.
  const Case cases[] = {
      {"a=\"1\"", "<meta name='x'/>", true},
      {"  a = '1'\tb=\"&amp;&#13;&#x0000041;\"  ", "<!-- note --><?pi data?><![CDATA[<]]>", true},
      {"xmlns:n=\"urn:x\" n:k=\"v\"", "<a><b>t &lt; u</b></a>", true},
      {"a=\"1\"b=\"2\"", "<a></b>", false},
      {"a", "<a>", false},
      {"=\"1\"", "</a>", false},
      {"a=1", "<!-- a -- b -->", false},
      {"a=\"&nbsp;\"", "&nbsp;", false},
      {"a=\"&#0;\"", "<?xml version='1.0'?>", false},
      {"1a=\"x\"", "]]>", false},
      {"a=\"\x01\"", "<a b='1' b='2'/>", false},
  };
  rt::Queue queue = OneTextQueue("v");
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.attributes << " | " << c.markup);
    for (int which = 0; which < 4; ++which) {
      // A fresh object for each place, so a string set in one pass cannot make the next one fail.
      ZeltXML xml;
      xml._pRecordBoundary = "item";
      xml._pFileBoundary = "queue";
      // Set in all four passes, so that the root attributes of pass 0 have an element to belong
      // to.
      xml.RootBoundary = "root";
      if (which == 0) xml.RootBoundaryAttribute = c.attributes;
      if (which == 1) xml._pRecordBoundaryAttribute = c.attributes;
      if (which == 2) xml.CustomHeader = c.markup;
      if (which == 3) xml.CustomSectionAfterFileBoundary = c.markup;
      const LONG result = xml.Save(queue);
      if (c.good) {
        EXPECT_EQ(result, 0) << which << ": " << xml.ErrorStr;
        EXPECT_TRUE(WellFormed(XmlText(xml))) << XmlText(xml);
      } else {
        // Passes 0 and 1 place attributes, 2 and 3 place markup, which is why the expected error
        // depends on the pass.
        EXPECT_EQ(result, which < 2 ? kBadNameError : kBadDeclarationError) << which;
      }
    }
  }
}

// ---- blobs --------------------------------------------------------------------------------

// Every byte value, then two blanks and a NUL: a blob keeps all of them.
std::string AllBytes() {
  std::string bytes;
  // The counter is an int because a char could not reach 256 and the loop would not end.
  for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  // Trailing blanks and NULs are what trimming removes from a text field, so this tail makes the
  // 259 bytes reveal any trimming of a blob.
  bytes += "  ";
  bytes += '\0';
  return bytes;
}

TEST_F(WellFormedTest, BlobsGoOutAsBase64AndComeBack) {
  const std::string photo = AllBytes();
  // Builds the same table over different database files, one to save from and one to load into.
  // The order of the two Add calls matters: NOTES is then reached as -1 and PHOTO as -2, while in
  // the document they follow Id as fields 2 and 3.
  auto make = [&](const std::string& db) {
    auto table = std::make_unique<rt::File>(
        rt::LayoutBuilder().Prefix("P").Long("Id").Build(), "parts", db);
    EXPECT_EQ(table->AddMemo("NOTES", 100), 0);
    EXPECT_EQ(table->AddBlob("PHOTO"), 0);
    EXPECT_EQ(rt::CREATE(*table), 0);
    return table;
  };
  auto saved = make(Path("a.db"));
  ASSERT_EQ(rt::OPEN(*saved), 0);
  rt::WHAT(*saved, 1).Assign(std::int64_t{7});
  saved->SetValue(-1, "memo text");
  saved->SetValue(-2, photo);
  ASSERT_EQ(rt::ADD(*saved), 0);
  rt::CLOSE(*saved);

  // As text, the blob's bytes cannot all be carried: the save fails, naming the blob.
  ZeltXML plain;
  // The table has been closed by now, so this save and the next start from a closed table. The
  // bytes include control characters, which makes the blob impossible to write as text.
  EXPECT_EQ(plain.Save(*saved, Path("p.xml")), kBadCharacterError);
  EXPECT_EQ(plain.ErrorStr.rfind("Record 1, field 3 (photo)", 0), 0u) << plain.ErrorStr;

  ZeltXML writer;
  writer.BlobsAsBase64 = 1;
  ASSERT_EQ(writer.Save(*saved, Path("p.xml")), 0) << writer.ErrorStr;
  const std::string text = ReadFile(Path("p.xml"));
  ASSERT_TRUE(WellFormed(text)) << text;
  // The first six bytes are 0 to 5. 00 01 02 encodes to "AAEC" and 03 04 05 to "AwQF", so the text
  // must begin "AAECAwQF".
  EXPECT_NE(text.find("<photo>AAECAwQF"), std::string::npos) << text;
  EXPECT_NE(text.find("<notes><![CDATA[memo text]]></notes>"), std::string::npos);

  auto loaded = make(Path("b.db"));
  ZeltXML reader;
  // The reader needs the same setting as the writer: nothing in the photo element says that its
  // text is base64.
  reader.BlobsAsBase64 = 1;
  ASSERT_EQ(reader.Load(*loaded, Path("p.xml")), 0) << reader.ErrorStr;
  rt::SET(*loaded);
  ASSERT_EQ(rt::NEXT(*loaded), 0);
  // The blob is compared byte for byte, the memo after trimming, since trailing blanks have no
  // meaning in text but are data in a blob.
  EXPECT_EQ(loaded->Value(-2), photo);
  EXPECT_EQ(std::string(TrimRight(loaded->Value(-1))), "memo text");
  rt::CLOSE(*loaded);
}

// ---- the frame ----------------------------------------------------------------------------

// A SOAP document class, as programs declare them.
class SoapXml : public ZeltXML {
 public:
  // An override cannot be reached by a virtual call from a C++ base constructor, so these settings
  // live in a separate virtual method; the tests declare such objects through Constructed.
  void Constructor() override {
    SOAPEnvelope = 1;
    RootBoundary = "log";
  }
};

// Writes the lines of an order (a queue) into the order's document in place of field 2.
class OrderXml : public ZeltXML {
 public:
  // Not owned. It must point to a queue before Save is called, since field 2 dereferences it.
  rt::Queue* lines = nullptr;
  Constructed<SoapXml> inner;
  void SaveCurrentFieldToXML(LONG p_x, LONG p_DimCounter) override {
    if (p_x == 2) {
      // Passing this object as the target makes the inner save write into the order's document.
      // The early return skips the base method, so the number held in field 2 is not written as
      // well.
      inner.Save(*lines, *this, "lines", "line");
      return;
    }
    ZeltXML::SaveCurrentFieldToXML(p_x, p_DimCounter);
  }
};

TEST_F(WellFormedTest, TheFooterClosesOnlyWhatTheHeaderOpened) {
  rt::Queue lines = OneTextQueue("bolt");
  // Lines is a placeholder: its value is not used, but its position as field 2 decides where the
  // nested queue appears.
  auto layout = rt::LayoutBuilder().Long("Id").Long("Lines").Build();
  rt::Record order(layout);
  rt::WHAT(order, 1).Assign(std::int64_t{1});
  Constructed<OrderXml> xml;
  xml.lines = &lines;
  ASSERT_EQ(xml.Save(order.group(), Path("order.xml"), "orders", "order"), 0) << xml.ErrorStr;
  const std::string text = ReadFile(Path("order.xml"));
  // The inner object is set up for an envelope and a "log" root, yet a nested save writes neither.
  // A footer that went by those settings alone would close elements that were not opened, and
  // "soap" or "log" would show up here.
  EXPECT_EQ(text.find("soap"), std::string::npos) << text;
  EXPECT_EQ(text.find("log"), std::string::npos) << text;
  EXPECT_TRUE(WellFormed(text)) << text;

  // Append saves to a file: the first opens and closes the wrappers, the next ones write
  // their records only (at the left margin: they have no frame of their own).
  Constructed<SoapXml> log;
  // Set explicitly so that the first save closes its wrappers. The later comparison relies on
  // that: the first save's bytes stay a prefix of the file and the second adds nothing but its
  // record.
  log.DontCloseTags = 0;
  ASSERT_EQ(log.Save(lines, Path("log.xml"), "", "entry"), 0);
  const std::string first = ReadFile(Path("log.xml"));
  log.Append = 1;
  ASSERT_EQ(log.Save(lines, Path("log.xml"), "", "entry"), 0);
  const std::string both = ReadFile(Path("log.xml"));
  EXPECT_EQ(both.substr(0, first.size()), first);
  EXPECT_EQ(both.substr(first.size()),
            Lines({"<entry>", "  <note>bolt</note>", "</entry>"}));
}

// Each part is filled with a letter of its own, so a part that was cut short can be told from the
// others.
TEST_F(WellFormedTest, LongFramesAreWrittenWhole) {
  rt::Queue queue = OneTextQueue("v");
  ZeltXML xml;
  xml.RootBoundary = "root";
  xml.RootBoundaryAttribute = "a=\"" + std::string(240, 'r') + "\"";
  xml.CustomHeader = "<!-- " + std::string(7100, 'h') + " -->";
  xml.CustomFooter = "<!-- " + std::string(7100, 'f') + " -->";
  xml.CustomSectionAfterFileBoundary = "<!-- " + std::string(8100, 's') + " -->";
  ASSERT_EQ(xml.Save(queue), 0);
  const std::string text = XmlText(xml);
  EXPECT_TRUE(WellFormed(text));
  // Looks for the end of the header together with what follows it. A header cut short would lose
  // its " -->" or part of the run, and the queue element would not come directly after it. The
  // footer is checked in the same way against the closing root tag.
  EXPECT_NE(text.find(std::string(7100, 'h') + " --><queue>"), std::string::npos);
  EXPECT_NE(text.find(std::string(7100, 'f') + " --></root>"), std::string::npos);
}

// ---- groups and OVER ----------------------------------------------------------------------

std::shared_ptr<const rt::Layout> GroupedLayout() {
  // Groups take a field number of their own, before their members: Id is 1, Where 2, City 3, Zip
  // 4, Empty 5 and Note 6. The values assigned below and the SaveFields limits both count this
  // way.
  return rt::LayoutBuilder()
      .Long("Id")
      .Group("Where")
      .String("City", 10)
      .String("Zip", 6)
      .End()
      .Group("Empty")
      .End()
      .String("Note", 10)
      .Build();
}

TEST_F(WellFormedTest, GroupsWithNothingSavedAreEmptyElements) {
  auto layout = GroupedLayout();
  rt::Queue queue(layout);
  rt::WHAT(queue, 1).Assign(std::int64_t{3});
  rt::WHAT(queue, 3).Assign("Oslo");
  rt::WHAT(queue, 4).Assign("0150");
  rt::WHAT(queue, 6).Assign("n & m");
  ASSERT_EQ(rt::ADD(queue), 0);
  struct Case {
    LONG save_fields;
    std::vector<std::string> lines;
  };
  // SaveFields is the number of the last field to write, with 0 meaning no limit. At 2 the save
  // stops on the group itself, which becomes an empty element on one line; at 3 it stops inside
  // the group after City, and the closing tag must still follow.
  const Case cases[] = {
      {0, {"<id>3</id>", "<where>", "  <city>Oslo</city>", "  <zip>0150</zip>", "</where>",
           "<empty></empty>", "<note>n &amp; m</note>"}},
      {2, {"<id>3</id>", "<where></where>"}},
      {3, {"<id>3</id>", "<where>", "  <city>Oslo</city>", "</where>"}},
      {5, {"<id>3</id>", "<where>", "  <city>Oslo</city>", "  <zip>0150</zip>", "</where>",
           "<empty></empty>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.save_fields);
    ZeltXML xml;
    xml.OmitXMLHeader = 1;
    xml.SaveFields = c.save_fields;
    // With both boundary names empty there is no file or record element, so the output is just the
    // field lines, indented by two blanks.
    ASSERT_EQ(xml.Save(queue, "", ""), 0);
    std::string expected;
    for (const std::string& line : c.lines) expected += "  " + line + "\r\n";
    EXPECT_EQ(XmlText(xml), expected);
    // Loaded back, each field gets its own value.
    rt::Queue back(layout);
    ZeltXML reader;
    // The saved lines have no common parent, so they are wrapped in one element that the load then
    // takes as the record.
    const std::string doc = "<r>" + XmlText(xml) + "</r>";
    ASSERT_EQ(reader.Load(back, doc, static_cast<LONG>(doc.size()), "", "r"), 0);
    ASSERT_EQ(rt::GET(back, 1), 0);
    EXPECT_EQ(rt::WHAT(back, 1).Text(), "3");
    if (c.save_fields == 0) {
      EXPECT_EQ(TrimRight(rt::WHAT(back, 6).Text()), "n & m");
    }
    if (c.save_fields == 2) {
      // The group was written without members, so City must stay blank; the load must not put some
      // other text into it.
      EXPECT_EQ(TrimRight(rt::WHAT(back, 3).Text()), "");
    }
  }
}

TEST_F(WellFormedTest, OverFieldsOfGroupsAndQueuesAreNotWritten) {
  // Raw shares the bytes of Count. With 0x01020304 those bytes are the control characters 1 to 4,
  // so writing Raw would not merely add an element, it would fail the save.
  auto layout = rt::LayoutBuilder().Long("Count").String("Raw", 4).Over("Count").Build();
  rt::Record record(layout);
  rt::WHAT(record, 1).Assign(std::int64_t{0x01020304});
  rt::Queue queue(layout);
  rt::WHAT(queue, 1).Assign(std::int64_t{5});
  ASSERT_EQ(rt::ADD(queue), 0);
  ZeltXML xml;
  xml.OmitXMLHeader = 1;
  ASSERT_EQ(xml.Save(record.group(), "", ""), 0) << xml.ErrorStr;
  // 0x01020304 is 1 * 16777216 + 2 * 65536 + 3 * 256 + 4 = 16909060.
  EXPECT_EQ(XmlText(xml), "  <count>16909060</count>\r\n");
  ASSERT_EQ(xml.Save(queue, "", ""), 0);
  EXPECT_EQ(XmlText(xml), "  <count>5</count>\r\n");
}

// ---- tables: read errors and the field limit ----------------------------------------------

// Closes the table it saves before the second record is fetched.
class ClosingXml : public ZeltXML {
 public:
  // Returning 0 accepts the record. Closing the table on the first call leaves that record in hand
  // but makes the next fetch fail, which produces a true read error in the middle of a save. The
  // counter keeps the close from being repeated.
  LONG ValidateRecord() override {
    if (++seen == 1) rt::CLOSE(*F);
    return 0;
  }
  int seen = 0;
};

TEST_F(WellFormedTest, AReadErrorFailsATableSave) {
  rt::File table(rt::LayoutBuilder().Prefix("T").Long("Id").Build(), "parts", Path("t.db"));
  ASSERT_EQ(rt::CREATE(table), 0);
  ASSERT_EQ(rt::OPEN(table), 0);
  for (int id = 1; id <= 3; ++id) {
    rt::WHAT(table, 1).Assign(std::int64_t{id});
    ASSERT_EQ(rt::ADD(table), 0);
  }
  rt::CLOSE(table);
  { std::ofstream(Path("t.xml")) << "old"; }
  ClosingXml xml;
  const LONG result = xml.Save(table, Path("t.xml"));
  EXPECT_NE(result, 0);
  // Which code the failed read gives is left open; what is fixed is that it is not 0, that Error
  // repeats it, and that the message starts with the text below.
  EXPECT_EQ(result, xml.Error);
  EXPECT_EQ(xml.ErrorStr.rfind("Failed to read the next record of the Table (", 0), 0u)
      << xml.ErrorStr;
  EXPECT_EQ(ReadFile(Path("t.xml")), "old");
}

TEST_F(WellFormedTest, MemosAndBlobsCountTowardTheFieldLimit) {
  rt::LayoutBuilder builder;
  builder.Prefix("W");
  // 1022 fields plus the three memos make 1025, the count that the message must end with. The
  // fields alone stay under the limit, so the failure shows that memos are counted.
  for (int n = 1; n <= 1022; ++n) builder.Byte("F" + std::to_string(n));
  rt::File table(builder.Build(), "wide", Path("w.db"));
  for (int m = 1; m <= 3; ++m) ASSERT_EQ(table.AddMemo("M" + std::to_string(m), 10), 0);
  ASSERT_EQ(rt::CREATE(table), 0);
  ZeltXML xml;
  EXPECT_EQ(xml.Save(table, Path("w.xml")), kTooManyFieldsError);
  EXPECT_EQ(xml.ErrorStr, std::string(kTooManyFieldsText) + "1025");
  // The count is checked before the output file is created. DontSaveLastFields then lets the same
  // object save the same table.
  EXPECT_FALSE(std::filesystem::exists(Path("w.xml")));
  xml.DontSaveLastFields = 1;
  EXPECT_EQ(xml.Save(table, Path("w.xml")), 0) << xml.ErrorStr;
}

// ---- an override of _WriteCurrentField ----------------------------------------------------

// Writes every text in upper case by pointing CurrentField at a value of its own.
class ShoutingXml : public ZeltXML {
 public:
  void _WriteCurrentField(LONG p_x) override {
    // The text is copied into a string first, because the next statements replace the CurrentField
    // it came from.
    std::string text(TrimRight(CurrentField.Text()));
    // The cast to unsigned char is required: toupper is undefined for the negative values that a
    // signed char gives for bytes above 127.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The added "!" makes the text longer than the source. For the memo, filled to its full 100
    // characters, the writer must put out 101, so it has to take the length from CurrentField and
    // not from the declared field.
    CurrentField = rt::ANY::Value(text + "!");
    ZeltXML::_WriteCurrentField(p_x);
  }
};

TEST_F(WellFormedTest, AnOverrideThatChangesCurrentFieldIsHonoured) {
  rt::File table(rt::LayoutBuilder().Prefix("T").String("Name", 10).Build(), "t", Path("o.db"));
  ASSERT_EQ(table.AddMemo("NOTES", 100), 0);
  ASSERT_EQ(rt::CREATE(table), 0);
  ASSERT_EQ(rt::OPEN(table), 0);
  rt::WHAT(table, 1).Assign("bolt");
  table.SetValue(-1, std::string(200, 'm').substr(0, 100));
  ASSERT_EQ(rt::ADD(table), 0);
  ShoutingXml xml;
  xml.OmitXMLHeader = 1;
  // Memos go out in CDATA sections by default; switched off here so that the memo can be compared
  // as plain text.
  xml.SaveMemosAsCData = 0;
  ASSERT_EQ(xml.Save(table, "", ""), 0);
  EXPECT_EQ(XmlText(xml), Lines({"  <t.name>BOLT!</t.name>",
                                 "  <notes>" + std::string(100, 'M') + "!</notes>"}));
  rt::CLOSE(table);
}

// ---- record attributes left from a load ---------------------------------------------------

TEST_F(WellFormedTest, RecordAttributesOfALoadAreNotWrittenBack) {
  rt::Queue queue(rt::LayoutBuilder().Long("Id").Build());
  ZeltXML xml;
  const std::string doc = "<queue><item id=\"7\" x=\"&amp;\"><id>7</id></item></queue>";
  // The load passes over an item that has attributes. If they stayed in the object, the save that
  // follows would repeat them on the record it writes.
  ASSERT_EQ(xml.Load(queue, doc, static_cast<LONG>(doc.size()), "queue", "item"), 0);
  ASSERT_EQ(xml.Save(queue, "queue", "item"), 0);
  EXPECT_NE(XmlText(xml).find("  <item>\r\n"), std::string::npos) << XmlText(xml);
  // Attributes that the caller sets after the load are a different matter and must be written.
  xml._pRecordBoundaryAttribute = "kind=\"new\"";
  ASSERT_EQ(xml.Save(queue, "queue", "item"), 0);
  EXPECT_NE(XmlText(xml).find("  <item kind=\"new\">\r\n"), std::string::npos);
}

// ---- the record-set utilities after the queue ---------------------------------------------

TEST_F(WellFormedTest, RemovingDuplicatesNeverSavesOnDestruction) {
  { std::ofstream(Path("q.xml")) << "old"; }
  {
    // Declared outside the inner block, so the object outlives the queue it is bound to, and its
    // destructor runs when that queue no longer exists.
    ZeltXML xml;
    {
      rt::Queue queue = OneTextQueue("a");
      // The record buffer still holds "a", so this adds an exact duplicate for the removal to
      // find.
      ASSERT_EQ(rt::ADD(queue), 0);
      xml.Init(queue, Path("q.xml"));
      ASSERT_EQ(xml.RemoveDuplicatesAfterSort(1), 0);
      EXPECT_EQ(rt::RECORDS(queue), 1);
      // The object is marked as changed and has a file name, which is the state in which a save on
      // destruction would be tempting. The last check of the test shows that none takes place.
      EXPECT_EQ(xml.DirtyBit, 1);
    }  // the queue is gone before the object
    // Bound to something else, the queue operations refuse with a true message.
    rt::Record record(rt::LayoutBuilder().Long("N").Build());
    xml.Init(record.group(), "");
    EXPECT_EQ(xml.RemoveDuplicatesAfterSort(1), 100);
    EXPECT_EQ(xml.ErrorStr,
              "The object is not bound to a queue: Init it with the queue before calling "
              "RemoveDuplicatesAfterSort()");
    // The flags are set by hand so that the object claims to be bound to a view, without a real
    // view being needed to reach the refusal.
    xml._UseGroup = 0;
    xml._UseView = 1;
    EXPECT_EQ(xml.TruncateIfNeeded(), 100);
    EXPECT_EQ(xml.FastDelete(1, 1), -300);  // TempQ is looked at first
  }
  // Read after the outer block has ended, so the destructor has already run.
  EXPECT_EQ(ReadFile(Path("q.xml")), "old");
}

// ---- views --------------------------------------------------------------------------------

TEST_F(WellFormedTest, ViewsNameElementsAsTablesDo) {
  rt::File parts(rt::LayoutBuilder()
                     .Prefix("P")
                     .Long("Id")
                     .String("Name", 10).Name("part:name")
                     .Build(),
                 "parts", Path("v.db"));
  ASSERT_EQ(rt::CREATE(parts), 0);
  ASSERT_EQ(rt::OPEN(parts), 0);
  rt::WHAT(parts, 1).Assign(std::int64_t{1});
  rt::WHAT(parts, 2).Assign("bolt");
  ASSERT_EQ(rt::ADD(parts), 0);
  rt::CLOSE(parts);
  rt::View view(parts);
  ASSERT_EQ(view.Project(1, 1), 0);
  ASSERT_EQ(view.Project(1, 2), 0);
  struct Case {
    LONG dont_replace;
    const char* id;
    const char* name;
  };
  // Id has no external name and takes the table's prefix, P:Id; Name uses its external name as it
  // stands, without the prefix. The colon then becomes a period unless DontReplaceColons is set.
  const Case cases[] = {{0, "p.id", "part.name"}, {1, "p:id", "part:name"}};
  for (const Case& c : cases) {
    ZeltXML xml;
    xml.DontReplaceColons = c.dont_replace;
    xml.OmitXMLHeader = 1;
    ASSERT_EQ(xml.Save(view, "", ""), 0) << xml.ErrorStr;
    EXPECT_EQ(XmlText(xml), Lines({"  <" + std::string(c.id) + ">1</" + c.id + ">",
                                   "  <" + std::string(c.name) + ">bolt</" + c.name + ">"}));
    // The colon rule of the view's save is not left behind.
    EXPECT_EQ(xml._ReplaceColons, 0);
  }
}

// ---- text beyond ISO-8859-1 ---------------------------------------------------------------

TEST_F(WellFormedTest, Utf8FieldsAreWrittenInEveryEncoding) {
  const std::string value = "caf\xC3\xA9 \xE2\x82\xAC \xE6\x97\xA5 <&>";  // café € 日
  struct Case {
    const char* encoding;
    LONG omit_header;
    LONG cdata;
    LONG decimal;
    const char* written;
  };
  // In ISO-8859-1 é is the single byte E9, while the other two characters have no byte and go out
  // as references, 8364 and 26085. References are not recognised inside CDATA, so such a value
  // gives up its section. Without a declaration a parser assumes UTF-8, so the text is written as
  // UTF-8 whatever SaveEncoding says. The last row turns everything above 127 into references even
  // though UTF-8 could carry it.
  const Case cases[] = {
      {"utf-8", 0, 0, 0, "caf\xC3\xA9 \xE2\x82\xAC \xE6\x97\xA5 &lt;&amp;&gt;"},
      {"", 0, 1, 0, "<![CDATA[caf\xC3\xA9 \xE2\x82\xAC \xE6\x97\xA5 <&>]]>"},
      {"ISO-8859-1", 0, 0, 0, "caf\xE9 &#8364; &#26085; &lt;&amp;&gt;"},
      {"ISO-8859-1", 0, 1, 0, "caf\xE9 &#8364; &#26085; &lt;&amp;&gt;"},  // no CDATA then
      {"ISO-8859-1", 1, 0, 0, "caf\xC3\xA9 \xE2\x82\xAC \xE6\x97\xA5 &lt;&amp;&gt;"},
      {"US-ASCII", 0, 0, 0, "caf&#233; &#8364; &#26085; &lt;&amp;&gt;"},
      {"utf-8", 0, 0, 1, "caf&#233; &#8364; &#26085; &lt;&amp;&gt;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.encoding) + (c.cdata ? " cdata" : "") +
                 (c.omit_header ? " no declaration" : ""));
    rt::Queue queue = OneTextQueue(value);
    FlagXml xml;
    xml.KeepUTF8 = 1;
    xml.cdata = c.cdata;
    xml.SaveEncoding = c.encoding;
    xml.OmitXMLHeader = c.omit_header;
    xml.ForceDecimalEncode128 = c.decimal;
    ASSERT_EQ(xml.Save(queue, "q", "r"), 0) << xml.ErrorStr;
    const std::string text = XmlText(xml);
    EXPECT_NE(text.find(std::string("<note>") + c.written + "</note>"), std::string::npos)
        << text;
    ASSERT_TRUE(WellFormed(text)) << text;
    // libxml2 hands back UTF-8 from any document encoding, so one expected value serves all rows.
    EXPECT_EQ(ElementText(text, "note"), value);
  }
  // A broken sequence is a character XML cannot carry.
  rt::Queue broken = OneTextQueue("a\xE2\x82z");
  ZeltXML xml;
  xml.KeepUTF8 = 1;
  xml.SaveEncoding = "utf-8";
  EXPECT_EQ(xml.Save(broken), kBadCharacterError);
  xml.ReplaceBadCharacters = 1;
  ASSERT_EQ(xml.Save(broken), 0);
  EXPECT_NE(XmlText(xml).find("<note>a??z</note>"), std::string::npos);
}

TEST_F(WellFormedTest, Latin1FieldsNeverCarryBytesTheirEncodingDisallows) {
  const std::string value = "caf\xE9 \xA0\xFF";
  // The same text in UTF-8: each Latin-1 byte from 80 up becomes two bytes, so E9 turns into C3
  // A9, A0 into C2 A0 and FF into C3 BF.
  const std::string as_utf8 = "caf\xC3\xA9 \xC2\xA0\xC3\xBF";
  struct Case {
    const char* encoding;
    LONG omit_header;
  };
  // The rows with an empty encoding or no declaration matter most: a parser then reads the text as
  // UTF-8, where a bare E9 byte would not be well-formed.
  const Case cases[] = {{"ISO-8859-1", 0}, {"", 0}, {"utf-8", 0}, {"ISO-8859-1", 1},
                        {"windows-1252", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.encoding) + (c.omit_header ? " no declaration" : ""));
    rt::Queue queue = OneTextQueue(value);
    ZeltXML xml;
    xml.SaveEncoding = c.encoding;
    xml.OmitXMLHeader = c.omit_header;
    ASSERT_EQ(xml.Save(queue, "q", "r"), 0) << xml.ErrorStr;
    const std::string text = XmlText(xml);
    ASSERT_TRUE(WellFormed(text)) << text;
    EXPECT_EQ(ElementText(text, "note"), as_utf8);
    // Loaded back into Latin-1 fields: the same bytes, whatever the document's encoding.
    rt::Queue back(queue.shared_layout());
    ZeltXML reader;
    ASSERT_EQ(reader.Load(back, text, static_cast<LONG>(text.size()), "q", "r"), 0);
    ASSERT_EQ(rt::GET(back, 1), 0);
    EXPECT_EQ(TrimRight(rt::WHAT(back, 1).Text()), value);
  }
}

// A Latin-1 field keeps a character beyond ISO-8859-1 as its reference when loaded; saving
// it writes the reference again (not "&amp;#8364;"), so the character survives load and save
// in every output encoding, while a reference to a Latin-1 character or a malformed one
// stays the text it is.
TEST_F(WellFormedTest, CharactersBeyondLatin1SurviveLatin1Fields) {
  // Mixes characters written directly with one written as a hexadecimal reference. The field's 40
  // characters leave room for the three that Latin-1 lacks to be stored as references of up to
  // eight characters.
  const std::string document =
      "<q><r><note>caf\xC3\xA9 \xE2\x82\xAC \xE6\x97\xA5&#x672C;</note></r></q>";
  const std::string expected = "caf\xC3\xA9 \xE2\x82\xAC \xE6\x97\xA5\xE6\x9C\xAC";
  const char* encodings[] = {"utf-8", "ISO-8859-1", "", "windows-1252"};
  for (const char* encoding : encodings) {
    SCOPED_TRACE(encoding);
    rt::Queue queue(rt::LayoutBuilder().String("Note", 40).Build());
    ZeltXML xml;
    ASSERT_EQ(xml.Load(queue, document, static_cast<LONG>(document.size()), "q", "r"), 0);
    ASSERT_EQ(rt::GET(queue, 1), 0);
    const std::string stored(TrimRight(rt::WHAT(queue, 1).Text()));
    xml.SaveEncoding = encoding;
    ASSERT_EQ(xml.Save(queue, "q", "r"), 0) << xml.ErrorStr;
    const std::string text = XmlText(xml);
    ASSERT_TRUE(WellFormed(text)) << text;
    EXPECT_EQ(ElementText(text, "note"), expected) << text;
    rt::Queue back(queue.shared_layout());
    ZeltXML reader;
    ASSERT_EQ(reader.Load(back, text, static_cast<LONG>(text.size()), "q", "r"), 0);
    ASSERT_EQ(rt::GET(back, 1), 0);
    // The second load must give the very text of the first, so repeated loads and saves do not
    // change the field any further.
    EXPECT_EQ(TrimRight(rt::WHAT(back, 1).Text()), stored);
  }
  struct Literal {
    const char* value;
    const char* written;
  };
  // A reference is kept just when it is complete and names a valid character beyond Latin-1, as
  // the last row does in the middle of its text. Otherwise the ampersand is escaped: 233 fits in
  // Latin-1, the second row lacks its semicolon, D800 is a surrogate, "&#x;" has no digits, and
  // 9999999999 is beyond Unicode and would overflow 32 bits.
  const Literal literals[] = {{"&#233;", "&amp;#233;"},
                              {"&#8364", "&amp;#8364"},
                              {"&#xD800;", "&amp;#xD800;"},
                              {"&#x;", "&amp;#x;"},
                              {"&#9999999999;", "&amp;#9999999999;"},
                              {"a&#8364;b", "a&#8364;b"}};
  for (const Literal& literal : literals) {
    SCOPED_TRACE(literal.value);
    rt::Queue queue = OneTextQueue(literal.value);
    ZeltXML xml;
    ASSERT_EQ(xml.Save(queue, "q", "r"), 0) << xml.ErrorStr;
    const std::string text = XmlText(xml);
    ASSERT_TRUE(WellFormed(text)) << text;
    EXPECT_NE(text.find(std::string("<note>") + literal.written + "</note>"), std::string::npos)
        << text;
  }
}

}  // namespace
}  // namespace zelt
