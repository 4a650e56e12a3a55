// The program hooks of ZeltXML (record_observer_, drop_records_, repeat_array_elements_,
// record_attribute_fields_) and LoadReport::TextsCut: what they do on a load, read whole or
// through a small window, and on a save, where the record plan must write the same bytes as
// the slots do.
#include <gtest/gtest.h>

#include <cstdint>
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
#include "tests/mapper/writer_test_util.h"

namespace zelt {
namespace {

using reader_test::ExactText;
using reader_test::Text;
using testing_writer::Lines;
using testing_writer::XmlText;

// An id, a name of 5 characters and three tags of 4.
std::shared_ptr<const rt::Layout> TaggedLayout() {
  return rt::LayoutBuilder().Long("Id").String("Name", 5).String("Tag", 4).Dim(3).Build();
}

class ProgramHooksTest : public ::testing::Test {
 protected:
  // Loads `doc` into `queue`, whole (window 0) or streamed through a window of `window` bytes.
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

  fixtures::TempDir temp_{"zelt_hooks"};
};

// Record 1: four tags for three places, a name cut. Record 2: a name cut twice at the same
// place (counted once), a second name of the same width, and an element of no field.
const std::string kTagged =
    "<queue><item><id>1</id><name>Abcdefgh</name><tag>a</tag><tag>b</tag><tag>c</tag>"
    "<tag>d</tag></item>"
    "<item><id>2</id><name>Toolong</name><name>Longer still  </name><tag>x</tag>"
    "<color>red</color></item></queue>";

TEST_F(ProgramHooksTest, RepeatedElementsFillArraysAndCutTextsAreCounted) {
  for (const size_t window : {size_t{0}, size_t{16}}) {
    SCOPED_TRACE(::testing::Message() << "window " << window);
    rt::Queue queue(TaggedLayout());
    ZeltXML xml;
    xml.repeat_array_elements_ = true;
    std::vector<std::int64_t> seen;
    xml.record_observer_ = [&](std::int64_t records) { seen.push_back(records); };
    ASSERT_EQ(Load(xml, queue, kTagged, window), 0) << xml.ErrorStr;
    ASSERT_EQ(rt::RECORDS(queue), 2);
    EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 2}));
    ASSERT_EQ(rt::GET(queue, 1), 0);
    EXPECT_EQ(Text(queue.record(), 2), "Abcde");
    EXPECT_EQ(Text(queue.record(), 3, 1) + Text(queue.record(), 3, 2) + Text(queue.record(), 3, 3),
              "abc");
    ASSERT_EQ(rt::GET(queue, 2), 0);
    EXPECT_EQ(Text(queue.record(), 2), "Longe");
    // The tags of record 1 do not carry over: record 2 starts again at the first element.
    EXPECT_EQ(Text(queue.record(), 3, 1), "x");
    EXPECT_EQ(Text(queue.record(), 3, 2), "");
    const LoadReport& report = xml.LastLoadReport();
    EXPECT_EQ(report.RecordsStored, 2);
    EXPECT_EQ(report.UnmatchedElements, 2);  // the fourth tag, the color
    EXPECT_EQ(report.UnmatchedNames, (std::vector<std::string>{"tag", "color"}));
    EXPECT_EQ(report.TextsCut.Count, 2);
    EXPECT_EQ(report.TextsCut.Names, (std::vector<std::string>{"NAME"}));
    EXPECT_EQ(report.ValuesOverwritten.Count, 1);
  }
}

TEST_F(ProgramHooksTest, DroppedRecordsAreReadAndCountedButNotStored) {
  for (const size_t window : {size_t{0}, size_t{16}}) {
    SCOPED_TRACE(::testing::Message() << "window " << window);
    rt::Queue queue(TaggedLayout());
    ZeltXML xml;
    xml.repeat_array_elements_ = true;
    xml.drop_records_ = true;
    int observed = 0;
    xml.record_observer_ = [&](std::int64_t) { ++observed; };
    ASSERT_EQ(Load(xml, queue, kTagged, window), 0) << xml.ErrorStr;
    EXPECT_EQ(rt::RECORDS(queue), 0);
    EXPECT_EQ(observed, 0);
    const LoadReport& report = xml.LastLoadReport();
    EXPECT_EQ(report.RecordsStored, 0);
    EXPECT_EQ(report.UnmatchedElements, 2);
    EXPECT_EQ(report.TextsCut.Count, 2);
  }
}

// Without the option an element named as an array is what it was: not spread over it.
TEST_F(ProgramHooksTest, WithoutTheOptionRepeatedElementsDoNotFillTheArray) {
  rt::Queue queue(TaggedLayout());
  ZeltXML xml;
  ASSERT_EQ(
      Load(xml, queue, "<queue><item><tag>a</tag><tag>c</tag><tag__2>b</tag__2></item></queue>", 0),
      0);
  ASSERT_EQ(rt::GET(queue, 1), 0);
  EXPECT_EQ(Text(queue.record(), 3, 1) + "|" + Text(queue.record(), 3, 2) + "|" +
                Text(queue.record(), 3, 3),
            "c|b|");
  EXPECT_EQ(xml.LastLoadReport().UnmatchedElements, 0);
}

// A class that replaces a slot a save calls per record: its saves go through the slots.
class SlotXml : public ZeltXML {
 public:
  LONG ValidateRecord() override { return ZeltXML::ValidateRecord(); }
};
static_assert(!kKeepsWriterSlots<SlotXml>);

void FillTagged(rt::Queue& queue) {
  rt::WHAT(queue, 1).Assign(std::int64_t{1});
  rt::WHAT(queue, 2).Assign("A&\"b\"");
  rt::WHAT(queue, 3, 1).Assign("x");
  rt::WHAT(queue, 3, 3).Assign("z<");
  ASSERT_EQ(rt::ADD(queue), 0);
  rt::CLEAR(queue);
  rt::WHAT(queue, 1).Assign(std::int64_t{2});
  ASSERT_EQ(rt::ADD(queue), 0);
}

const std::string kTaggedSaved =
    Lines({"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", "<queue>",
           "  <item id=\"1\" name=\"A&amp;&quot;b&quot;\">", "    <name>A&amp;\"b\"</name>",
           "    <tag>x</tag>", "    <tag>z&lt;</tag>", "  </item>", "  <item id=\"2\" name=\"\">",
           "    <name></name>", "  </item>", "</queue>"});

// The same bytes from the record plan (a ZeltXML) and from the slots (a class replacing one).
TEST_F(ProgramHooksTest, SavesWriteArraysRepeatedAndFieldsAsRecordAttributes) {
  auto save = [](ZeltXML& xml) {
    rt::Queue queue(TaggedLayout());
    FillTagged(queue);
    xml.repeat_array_elements_ = true;
    xml.record_attribute_fields_ = {1, 2};
    xml.ColumnDisabled[1] = 1;
    std::vector<std::int64_t> seen;
    xml.record_observer_ = [&](std::int64_t records) { seen.push_back(records); };
    EXPECT_EQ(xml.Save(queue), 0) << xml.ErrorStr;
    EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 2}));
    return XmlText(xml);
  };
  ZeltXML planned;
  Constructed<SlotXml> slots;
  EXPECT_EQ(save(planned), kTaggedSaved);
  EXPECT_EQ(save(slots), kTaggedSaved);
}

// What such a save writes reads back into the same records.
TEST_F(ProgramHooksTest, RepeatedArraysAndRecordAttributesReadBack) {
  rt::Queue queue(TaggedLayout());
  ZeltXML xml;
  xml.repeat_array_elements_ = true;
  ASSERT_EQ(Load(xml, queue, kTaggedSaved, 0), 0) << xml.ErrorStr;
  ASSERT_EQ(rt::RECORDS(queue), 2);
  ASSERT_EQ(rt::GET(queue, 1), 0);
  EXPECT_EQ(Text(queue.record(), 1), "1");
  EXPECT_EQ(Text(queue.record(), 2), "A&\"b\"");
  // Blank elements were left out: the tags close up.
  EXPECT_EQ(Text(queue.record(), 3, 1) + "|" + Text(queue.record(), 3, 2), "x|z<");
}

}  // namespace
}  // namespace zelt
