// The reader on queues: records in order, emptying before the load, the record limit,
// ValidateRecord, record element forms, and a load from a real file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mapper/zelt_xml.h"
#include "reader_test_util.h"
#include "runtime/queue.h"
#include "runtime/record_services.h"
#include "tests/fixtures/temp_dir.h"

namespace {

using reader_test::ExactText;
using reader_test::Recorder;

// The order of the builder calls fixes the field numbers: Id is field 1 and Name is field 2. The
// helpers below address fields by these numbers, so a field inserted before them would shift what
// they read and write.
std::shared_ptr<const rt::Layout> ItemLayout() {
  return rt::LayoutBuilder()
      .Prefix("Itm")
      .Long("Id")
      .String("Name", 20)
      .Build();
}

// The queue's entries as "id:name" texts.
std::vector<std::string> Entries(rt::Queue& queue) {
  // Entry numbers start at 1. GET brings each entry into the queue's record buffer, where WHAT
  // reads it, so the buffer no longer holds what it held before the call. Trailing blanks are cut
  // from Name, which lets the expected texts be written without padding.
  std::vector<std::string> entries;
  for (std::int64_t i = 1; i <= rt::RECORDS(queue); ++i) {
    rt::GET(queue, i);
    entries.push_back(std::string(rt::WHAT(queue, 1).Text()) + ":" +
                      std::string(zelt::TrimRight(rt::WHAT(queue, 2).Text())));
  }
  return entries;
}

// Fills the record buffer and adds it as a new entry. CLEAR comes first so that nothing from an
// earlier GET or load stays in the buffer. The values are still in the buffer after ADD.
void AddEntry(rt::Queue& queue, const char* id, const char* name) {
  rt::CLEAR(queue);
  rt::WHAT(queue, 1).Assign(id);
  rt::WHAT(queue, 2).Assign(name);
  rt::ADD(queue);
}

// Passes neither a file nor a record element name, so the reader has to find both in the document.
// The text lives until Load has returned.
zelt::LONG LoadQueue(zelt::ZeltXML& xml, rt::Queue& queue, std::string_view doc) {
  ExactText text(doc);
  return xml.Load(queue, text.view(), text.size());
}

const char* const kThree =
    "<queue><item><id>1</id><name>one</name></item>"
    "<item><id>2</id><name>two</name></item><item><id>3</id><name>three</name></item></queue>";
// The same records as self-closing elements with attributes.
const char* const kThreeEmpty =
    "<queue><item id=\"1\" name=\"one\"/><item id=\"2\" name=\"two\"/>"
    "<item id=\"3\" name=\"three\"/></queue>";

// Answers ValidateRecord with `verdicts`, one per record, then 0.
class Validating : public zelt::ZeltXML {
 public:
  explicit Validating(std::vector<zelt::LONG> verdicts) : verdicts_(std::move(verdicts)) {}
  // Each call uses up one verdict, so the position in the list follows the order in which records
  // are offered. Once the list is used up the answer is 0, which accepts the record.
  zelt::LONG ValidateRecord() override {
    return calls_ < verdicts_.size() ? verdicts_[calls_++] : 0;
  }

 private:
  std::vector<zelt::LONG> verdicts_;
  // Not reset between loads, so a second load on the same object would go on where the first one
  // stopped.
  size_t calls_ = 0;
};

TEST(ReaderQueue, RecordsInDocumentOrderAfterEmptyingTheQueue) {
  rt::Queue queue(ItemLayout());
  AddEntry(queue, "9", "old");
  zelt::ZeltXML xml;
  xml.RemovePrefix = 1;
  EXPECT_EQ(LoadQueue(xml, queue, kThree), 0);
  EXPECT_EQ(Entries(queue), (std::vector<std::string>{"1:one", "2:two", "3:three"}));
  // No names were given to the load, so these are the ones the reader took from the document
  // itself.
  EXPECT_EQ(xml._pFileBoundary, "queue");
  EXPECT_EQ(xml._pRecordBoundary, "item");
}

TEST(ReaderQueue, MaxNumberOfRecordsCountsWhatTheQueueHeld) {
  for (const char* doc : {kThree, kThreeEmpty}) {
    SCOPED_TRACE(doc);
    Recorder recorder;
    rt::Queue queue(ItemLayout());
    // This entry takes one of the two places: with a limit of 2 only "one" still fits, and "two"
    // and "three" are left out. Reaching the limit is no error: Load returns 0, ErrorStr stays
    // empty, and the log tells of it.
    AddEntry(queue, "9", "old");
    zelt::ZeltXML xml;
    xml.LoggingOn = 1;
    xml.RemovePrefix = 1;
    xml.FreeQueueBeforeLoad = 0;
    xml.MaxNumberOfRecords = 2;
    EXPECT_EQ(LoadQueue(xml, queue, doc), 0);
    EXPECT_EQ(xml.ErrorStr, "");
    EXPECT_EQ(Entries(queue), (std::vector<std::string>{"9:old", "1:one"}));
    EXPECT_TRUE(recorder.Logged(
        "ZeltXML.Load 9 () : records exceeds MaxNumberOfRecords property"));
  }
}

TEST(ReaderQueue, ValidateRecordDropsOrStops) {
  struct Case {
    std::vector<zelt::LONG> verdicts;
    std::vector<std::string> entries;
  };
  // A verdict of 2 drops that record and reads on, so {0, 2, 0} loses only "two". A verdict of 1
  // ends the load without storing the record, yet Load still returns 0. Another value, such as 7,
  // accepts the record like 0.
  const Case cases[] = {
      {{0, 2, 0}, {"1:one", "3:three"}},
      {{0, 1, 0}, {"1:one"}},
      {{7, 0, 0}, {"1:one", "2:two", "3:three"}},
  };
  for (const char* doc : {kThree, kThreeEmpty}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(doc);
      rt::Queue queue(ItemLayout());
      Validating xml(c.verdicts);
      xml.RemovePrefix = 1;
      EXPECT_EQ(LoadQueue(xml, queue, doc), 0);
      EXPECT_EQ(Entries(queue), c.entries);
    }
  }
}

TEST(ReaderQueue, RecordElementForms) {
  struct Case {
    const char* doc;
    const char* record;
    std::vector<std::string> entries;
  };
  // In the second case the record name is empty, so the id element gives "1:" with a blank name,
  // and the name element gives "0:x" because a cleared Id reads as 0.
  const Case cases[] = {
      // Attributes of the record element fill fields; a self-closing one is a record.
      {"<queue><item id=\"1\" name=\"a\"/><item id=\"2\"><name>b</name></item></queue>",
       "item", {"1:a", "2:b"}},
      // Without a record element name every value element makes a record.
      {"<queue><id>1</id><name>x</name></queue>", "", {"1:", "0:x"}},
      // Entries are cleared between records.
      {"<queue><item><id>1</id><name>a</name></item><item><id>2</id></item></queue>",
       "item", {"1:a", "2:"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    rt::Queue queue(ItemLayout());
    zelt::ZeltXML xml;
    xml.RemovePrefix = 1;
    ExactText text(c.doc);
    EXPECT_EQ(xml.Load(queue, text.view(), text.size(), "queue", c.record), 0);
    EXPECT_EQ(Entries(queue), c.entries);
  }
}

// Replaces a tag operation (calling ZeltXML's own), so that every element takes the
// reader's general path.
class GeneralPath : public zelt::ZeltXML {
 public:
  zelt::LONG _IsBoundary(zelt::LONG Pos, std::string_view Name) override {
    return ZeltXML::_IsBoundary(Pos, Name);
  }
};

// RemovePrefix, with and without a Prefix: the element path reads the same as the general
// path, names that start with the Prefix (which it removes) and names with a ':' included.
TEST(ReaderQueue, RemovePrefixReadsAsTheGeneralPath) {
  const char* const docs[] = {
      "<queue><item><id>1</id><name>a</name></item></queue>",
      "<queue><item><Itmid>2</Itmid><Itmname>b</Itmname><name>c</name></item></queue>",
      "<queue><item><xid>3</xid><name>d</name><xname>e</xname><x>f</x></item></queue>",
      "<queue><item><itm:id>4</itm:id><p:name>g</p:name><Itm>h</Itm><id>5</id></item></queue>",
  };
  for (const char* prefix : {"", "Itm", "x", "Itm:"}) {
    for (const char* doc : docs) {
      SCOPED_TRACE(std::string(prefix) + " " + doc);
      rt::Queue fast_queue(ItemLayout());
      rt::Queue general_queue(ItemLayout());
      zelt::ZeltXML fast;
      zelt::Constructed<GeneralPath> general;
      // Both readers need the same options, or a difference could come from the settings and not
      // from the path taken.
      for (zelt::ZeltXML* xml : {&fast, static_cast<zelt::ZeltXML*>(&general)}) {
        xml->RemovePrefix = 1;
        xml->Prefix = prefix;
      }
      ASSERT_EQ(LoadQueue(fast, fast_queue, doc), 0);
      ASSERT_EQ(LoadQueue(general, general_queue, doc), 0);
      EXPECT_EQ(Entries(fast_queue), Entries(general_queue));
      EXPECT_EQ(fast.LastLoadReport().UnmatchedElements,
                general.LastLoadReport().UnmatchedElements);
      EXPECT_EQ(fast.LastLoadReport().UnmatchedNames, general.LastLoadReport().UnmatchedNames);
      EXPECT_EQ(fast.CurrentTag, general.CurrentTag);
    }
  }
  // The loop above only compares the two paths with each other and would also pass if both lost
  // every value. This load checks one result against fixed text.
  rt::Queue queue(ItemLayout());
  zelt::ZeltXML xml;
  xml.RemovePrefix = 1;
  ASSERT_EQ(LoadQueue(xml, queue, docs[0]), 0);
  EXPECT_EQ(Entries(queue), (std::vector<std::string>{"1:a"}));
}

TEST(ReaderQueue, FileThenStringThenFileOnOneObject) {
  const fixtures::TempDir temp("zelt_reader_queue");
  const std::filesystem::path path = temp.path() / "queue.xml";
  // The stream is a temporary, so the file is written out and closed at the end of this statement,
  // before Load opens it.
  std::ofstream(path) << "<?xml version=\"1.0\"?>\r\n<queue>\r\n  <item>\r\n    <id>5</id>\r\n"
                         "    <name>five &amp; more</name>\r\n  </item>\r\n</queue>\r\n";
  rt::Queue queue(ItemLayout());
  zelt::ZeltXML xml;
  xml.RemovePrefix = 1;
  EXPECT_EQ(xml.Load(queue, path.string()), 0);
  EXPECT_EQ(Entries(queue), (std::vector<std::string>{"5:five & more"}));
  EXPECT_EQ(LoadQueue(xml, queue, kThree), 0);
  EXPECT_EQ(rt::RECORDS(queue), 3);
  EXPECT_EQ(xml.Load(queue, path.string()), 0);
  EXPECT_EQ(Entries(queue), (std::vector<std::string>{"5:five & more"}));
}

TEST(ReaderQueue, AddQueueRecordFirstOrLast) {
  rt::Queue queue(ItemLayout());
  zelt::ZeltXML xml;
  // No Load runs in this test. Init comes first, ahead of the AddQueueRecord calls, which take no
  // queue argument.
  xml.Init(queue, "");
  AddEntry(queue, "1", "a");
  // Only the Id changes from here on, and the name "a" stays in the buffer through each add. The
  // argument 1 puts "2:a" before "1:a", and 0 puts "3:a" at the end.
  rt::WHAT(queue, 1).Assign("2");
  xml.AddQueueRecord(1);
  rt::WHAT(queue, 1).Assign("3");
  xml.AddQueueRecord(0);
  EXPECT_EQ(Entries(queue), (std::vector<std::string>{"2:a", "1:a", "3:a"}));
}

}  // namespace
