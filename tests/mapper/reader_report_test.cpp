// What a load could not keep, in LastLoadReport(): values overwritten within a record, texts
// that are no number for a numeric field, numbers out of their field's range, each with the
// first names; the same whether the document is read whole or through a small window. And
// StrictValues, which fails the load at such a value with its line and column. And the text
// that stands beside child elements (mixed content, a record element's own text), which no
// field receives.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "mapper/internal/reader_driver.h"
#include "mapper/zelt_xml.h"
#include "runtime/layout.h"
#include "runtime/queue.h"
#include "runtime/record_services.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/mapper/reader_test_util.h"

namespace zelt {
namespace {

using reader_test::ExactText;

std::shared_ptr<const rt::Layout> ItemLayout() {
  return rt::LayoutBuilder()
      .Long("Id")
      .Byte("Qty")
      .String("Name", 10)
      .Real("Weight")
      .Group("Size")
      .Long("W")
      .Long("H")
      .End()
      .Build();
}

struct Losses {
  LONG overwritten = 0;
  std::vector<std::string> overwritten_names;
  LONG not_numbers = 0;
  std::vector<std::string> not_number_names;
  LONG out_of_range = 0;
  std::vector<std::string> out_of_range_names;
  bool operator==(const Losses&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Losses& l) {
  auto names = [&](const std::vector<std::string>& v) {
    for (const std::string& n : v) out << ' ' << n;
  };
  out << "overwritten " << l.overwritten;
  names(l.overwritten_names);
  out << "; not numbers " << l.not_numbers;
  names(l.not_number_names);
  out << "; out of range " << l.out_of_range;
  names(l.out_of_range_names);
  return out;
}

Losses Of(const LoadReport& report) {
  return {report.ValuesOverwritten.Count, report.ValuesOverwritten.Names, report.NotNumbers.Count,
          report.NotNumbers.Names,        report.OutOfRange.Count,        report.OutOfRange.Names};
}

class ReaderReportTest : public ::testing::Test {
 protected:
  // Loads `doc` into a fresh queue, whole (window 0) or streamed from a file through a
  // window of `window` bytes.
  LONG Load(ZeltXML& xml, rt::Queue& queue, const std::string& doc, size_t window) {
    if (window == 0) {
      ExactText text(doc);
      return xml.Load(queue, text.view(), text.size(), "queue", "item");
    }
    const std::string path = temp_.Path("doc.xml");
    { std::ofstream(path, std::ios::binary) << doc; }
    xml.StreamLoad = 1;
    LoadDriver::SetStreamWindow(xml, window);
    return xml.Load(queue, path, "queue", "item");
  }

  fixtures::TempDir temp_{"zelt_report"};
};

TEST_F(ReaderReportTest, LossesAreCountedWithTheFirstNames) {
  struct Case {
    const char* title;
    std::string doc;
    Losses losses;
  };
  const std::vector<Case> cases = {
      {"blank number, edge values, a repeat in another record",
       "<queue><item><id> </id><qty>255</qty><weight>1e300</weight></item>"
       "<item><id>2</id><name>a</name></item></queue>",
       {}},
      {"plain", "<queue><item><id>1</id><name>x</name></item><item><id>2</id></item></queue>", {}},
      {"repeated element",
       "<queue><item><name>a</name><name>b</name><name>c</name></item></queue>",
       {2, {"NAME"}, 0, {}, 0, {}}},
      {"attribute and element",
       "<queue><item id=\"1\"><id>2</id></item></queue>",
       {1, {"ID"}, 0, {}, 0, {}}},
      {"attribute and element that is no number, then one out of range",
       "<queue><item id=\"1\"><id>abc</id><qty>300</qty></item>"
       "<item id=\"2\"><id>3</id></item></queue>",
       {2, {"ID"}, 1, {"ID"}, 1, {"QTY"}}},
      {"repeated group",
       "<queue><item><size><w>1</w><h>2</h></size><size><w>3</w></size></item></queue>",
       {1, {"W"}, 0, {}, 0, {}}},
      {"no numbers",
       "<queue><item><id>abc</id><qty>12 km</qty><weight>heavy</weight></item>"
       "<item><id>x</id></item></queue>",
       {0, {}, 4, {"ID", "QTY", "WEIGHT"}, 0, {}}},
      {"out of range",
       "<queue><item><qty>256</qty><id>-3000000000</id><weight>1e999</weight></item>"
       "<item><qty>-1</qty></item></queue>",
       {0, {}, 0, {}, 4, {"QTY", "ID", "WEIGHT"}}},
  };
  for (const Case& c : cases) {
    for (const size_t window : {size_t{0}, size_t{16}}) {
      SCOPED_TRACE(::testing::Message() << c.title << ", window " << window);
      rt::Queue queue(ItemLayout());
      ZeltXML xml;
      ASSERT_EQ(Load(xml, queue, c.doc, window), 0) << xml.ErrorStr;
      EXPECT_EQ(Of(xml.LastLoadReport()), c.losses);
    }
  }
}

// A layout without groups takes the reader's plain-element path, which notes a value
// itself where it is the first of its record at its bytes and fits; every other value, and
// StrictValues' fault, as the general path does.
TEST_F(ReaderReportTest, LossesOnThePlainElementPath) {
  const auto flat = rt::LayoutBuilder().Long("Id").Byte("Qty").String("Name", 10).Real("W").Build();
  struct Case {
    const char* title;
    std::string doc;
    Losses losses;
  };
  const std::vector<Case> cases = {
      {"in order, record after record",
       "<queue><item><id>1</id><qty>2</qty><name>a</name><w>1.5</w></item>"
       "<item><id>2</id><qty>3</qty><name>b</name><w>-0</w></item></queue>",
       {}},
      {"a repeat that follows the field before it",
       "<queue><item><qty>1</qty><id>2</id><qty>3</qty><name>a</name></item>"
       "<item><qty>1</qty><id>2</id><qty>abc</qty></item></queue>",
       {2, {"QTY"}, 1, {"QTY"}, 0, {}}},
      {"attribute, then the element",
       "<queue><item id=\"1\"><id>2</id><qty>256</qty></item></queue>",
       {1, {"ID"}, 0, {}, 1, {"QTY"}}},
      {"no number, out of range, in order",
       "<queue><item><id>12 km</id><qty>-1</qty><name>x</name><w>1e999</w></item></queue>",
       {0, {}, 1, {"ID"}, 2, {"QTY", "W"}}},
  };
  for (const Case& c : cases) {
    for (const size_t window : {size_t{0}, size_t{16}}) {
      SCOPED_TRACE(::testing::Message() << c.title << ", window " << window);
      rt::Queue queue(flat);
      ZeltXML xml;
      ASSERT_EQ(Load(xml, queue, c.doc, window), 0) << xml.ErrorStr;
      EXPECT_EQ(Of(xml.LastLoadReport()), c.losses);
    }
  }
  rt::Queue queue(flat);
  ZeltXML xml;
  xml.StrictValues = 1;
  EXPECT_EQ(Load(xml, queue, "<queue>\n<item><id>1</id><qty>2</qty></item>\n"
                             "<item><id>2</id><qty>300</qty></item></queue>", 0),
            kBadValueError);
  EXPECT_EQ(xml.ErrorStr, "Bad value: field 2 (QTY): \"300\" is out of range at line 3, column 22");
  EXPECT_EQ(rt::RECORDS(queue), 1);
}

TEST_F(ReaderReportTest, StrictValuesFailsTheLoadWhereTheValueStands) {
  struct Case {
    std::string doc;
    const char* error;
    LONG stored;  // records stored before the value
  };
  const Case cases[] = {
      {"<queue>\n<item><id>1</id></item>\n<item><id>x1</id></item>\n</queue>",
       "Bad value: field 1 (ID): \"x1\" is not a number at line 3, column 11", 1},
      {"<queue>\n<item>\n  <qty>300</qty></item></queue>",
       "Bad value: field 2 (QTY): \"300\" is out of range at line 3, column 8", 0},
      {"<queue><item qty=\"-1\"/></queue>",
       "Bad value: field 2 (QTY): \"-1\" is out of range at line 1, column 14", 0},
  };
  for (const Case& c : cases) {
    for (const size_t window : {size_t{0}, size_t{16}}) {
      SCOPED_TRACE(::testing::Message() << c.doc << ", window " << window);
      rt::Queue queue(ItemLayout());
      ZeltXML xml;
      xml.StrictValues = 1;
      EXPECT_EQ(Load(xml, queue, c.doc, window), kBadValueError);
      EXPECT_EQ(xml.ErrorStr, c.error);
      EXPECT_EQ(rt::RECORDS(queue), c.stored);
      // Without the option the same document loads, and the report counts the value.
      rt::Queue forgiving_queue(ItemLayout());
      ZeltXML forgiving;
      EXPECT_EQ(Load(forgiving, forgiving_queue, c.doc, window), 0) << forgiving.ErrorStr;
      EXPECT_EQ(
          forgiving.LastLoadReport().NotNumbers.Count + forgiving.LastLoadReport().OutOfRange.Count,
          1);
    }
  }
}

// Text of a group or record element that also holds elements: counted per run between two
// tags, with the element's name, whole and through windows small enough that the scan reads
// parts of the text again. A layout without groups takes the reader's plain-element path.
TEST_F(ReaderReportTest, TextBesideChildElementsIsCounted) {
  const auto flat = rt::LayoutBuilder().Long("Id").String("Name", 10).Build();
  struct Case {
    const char* title;
    bool flat;
    std::string doc;
    LONG count;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"indented document",
       false,
       "<queue>\n  <item>\n    <id>1</id>\n    <size>\n      <w>1</w>\n    </size>\n  "
       "</item>\n</queue>\n",
       0,
       {}},
      {"mixed content in a group",
       false,
       "<queue><item><size>w is <w>1</w>, h is <h>2</h>.</size></item>"
       "<item><size><w>3</w>!</size></item></queue>",
       4,
       {"size"}},
      {"record element's own text",
       false,
       "<queue><item id=\"1\">text</item></queue>",
       1,
       {"item"}},
      {"record and group",
       false,
       "<queue><item>a<size>b<w>1</w></size>c<id>2</id>&amp;</item></queue>",
       4,
       {"item", "size"}},
      {"CDATA beside children, blank CDATA",
       false,
       "<queue><item><![CDATA[note]]><id>1</id><![CDATA[ \n]]></item></queue>",
       1,
       {"item"}},
      {"text outside records",
       false,
       "<queue>lead<item><id>1</id></item>between<item/>tail</queue>",
       0,
       {}},
      {"markup inside a field, unmatched element",
       false,
       "<queue><item><name>a<b>x</b>c</name><other>y<z/>w</other></item></queue>",
       0,
       {}},
      {"plain elements",
       true,
       "<queue><item><id>1</id> and <name>x</name></item>"
       "<item><id>2</id>\n  <name>y</name> tail</item></queue>",
       2,
       {"item"}},
      {"plain elements, indented",
       true,
       "<queue>\n <item>\n  <id>1</id>\n  <name>x</name>\n </item>\n</queue>",
       0,
       {}},
      // Runs of white space longer than a word, text after them, control characters.
      {"long and short runs",
       true,
       "<queue><item><id>1</id>\t\r\n        \n<name>x</name>          x  </item>"
       "<item><id>2</id>\x01<name>y</name>\x0b\x1f</item>"
       "<item><id>3</id>\r\n\t <name>z</name></item>"
       "<item><id>4</id>       .<name>w</name>\x7f</item></queue>",
       5,
       {"item"}},
  };
  for (const Case& c : cases) {
    for (const size_t window : {size_t{0}, size_t{16}, size_t{29}, size_t{4096}}) {
      SCOPED_TRACE(::testing::Message() << c.title << ", window " << window);
      rt::Queue queue(c.flat ? flat : ItemLayout());
      ZeltXML xml;
      ASSERT_EQ(Load(xml, queue, c.doc, window), 0) << xml.ErrorStr;
      const LoadReport& report = xml.LastLoadReport();
      EXPECT_EQ(report.TextDropped.Count, c.count);
      EXPECT_EQ(report.TextDropped.Names, c.names);
      EXPECT_EQ(Of(report), Losses());  // nothing else is lost
    }
  }
}

}  // namespace
}  // namespace zelt
