// The save driver and its entries on real files and SQLite tables: tables with memos and
// blobs, views over joined tables, the nesting forms, every error exit, small buffers,
// zipped documents written in parts, appends (and failed appends taken back), and a
// randomised save-then-load round trip.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "mapper/zelt_xml.h"
#include "platform/error.h"
#include "platform/os.h"
#include "runtime/layout.h"
#include "runtime/queue.h"
#include "runtime/record_services.h"
#include "runtime/table.h"
#include "runtime/view.h"
#include "tests/mapper/writer_test_util.h"

namespace zelt {
namespace {

using testing_writer::ItemLayout;
using testing_writer::Lines;
using testing_writer::ReadFile;
using testing_writer::WellFormed;
using testing_writer::XmlText;

void FillItems(rt::Queue& queue, int count) {
  for (int i = 1; i <= count; ++i) {
    rt::CLEAR(queue);
    rt::WHAT(queue, 1).Assign("part " + std::to_string(i) + " & co");
    rt::WHAT(queue, 2).Assign(std::int64_t{i});
    ASSERT_EQ(rt::ADD(queue), 0);
  }
}

std::size_t Count(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos;
       at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

class SaveTest : public testing_writer::WriterTest {};

// ---- tables and views ---------------------------------------------------------------------

std::shared_ptr<const rt::Layout> PartLayout() {
  return rt::LayoutBuilder()
      .Prefix("T")
      .Long("Id")
      .String("Name", 20)
      .String("Code", 8)
      .String("Both", 8)
      .Over("Code")
      .Build();
}

TEST_F(SaveTest, TableWithMemoAndBlobAsCData) {
  rt::File table(PartLayout(), "parts", Path("shop.db"));
  ASSERT_EQ(table.AddMemo("NOTES", 100), 0);
  ASSERT_EQ(table.AddBlob("PHOTO"), 0);
  ASSERT_EQ(rt::CREATE(table), 0);
  ASSERT_EQ(rt::OPEN(table), 0);
  rt::WHAT(table, 1).Assign(std::int64_t{1});
  rt::WHAT(table, 2).Assign("Bolt");
  rt::WHAT(table, 3).Assign("B1");
  table.SetValue(-1, "a ]]> b");
  table.SetValue(-2, "\xFF<");
  ASSERT_EQ(rt::ADD(table), 0);
  ASSERT_EQ(rt::CLOSE(table), 0);

  ZeltXML xml;
  ASSERT_EQ(xml.Save(table, Path("parts.xml")), 0);
  const std::string text = ReadFile(Path("parts.xml"));
  EXPECT_EQ(text,
            Lines({R"(<?xml version="1.0" encoding="ISO-8859-1"?>)", "<file>", "  <item>",
                   "    <t.id>1</t.id>", "    <t.name>Bolt</t.name>", "    <t.code>B1</t.code>",
                   "    <notes><![CDATA[a ]]]]><![CDATA[> b]]></notes>",
                   "    <photo><![CDATA[\xFF<]]></photo>", "  </item>", "</file>"}));
  EXPECT_TRUE(WellFormed(text));
  EXPECT_EQ(xml._NumMemos, 1);
  EXPECT_EQ(xml._NumBlobs, 1);
  EXPECT_EQ(rt::STATUS(table), 0);  // opened by the save, closed again

  // A table that was open stays open; memos and blobs can be left out.
  ASSERT_EQ(rt::OPEN(table), 0);
  xml.DontUseMemos = 1;
  xml.DontUseBlobs = 1;
  xml.OmitXMLHeader = 1;
  ASSERT_EQ(xml.Save(table, "", "r"), 0);
  EXPECT_EQ(XmlText(xml), Lines({"<r>", "  <t.id>1</t.id>", "  <t.name>Bolt</t.name>",
                                 "  <t.code>B1</t.code>", "</r>"}));
  EXPECT_NE(rt::STATUS(table), 0);
  rt::CLOSE(table);
}

// A table of `count` records (Id, Name) in `db`, closed again.
void MakeParts(rt::File& table, int count) {
  ASSERT_EQ(rt::CREATE(table), 0);
  ASSERT_EQ(rt::OPEN(table), 0);
  for (int id = 1; id <= count; ++id) {
    rt::CLEAR(table);
    rt::WHAT(table, 1).Assign(std::int64_t{id});
    rt::WHAT(table, 2).Assign("part " + std::to_string(id));
    ASSERT_EQ(rt::ADD(table), 0);
  }
  ASSERT_EQ(rt::CLOSE(table), 0);
}

// Adds a copy of each record it is shown to the table being saved (at most `limit`).
class CopyingXml : public ZeltXML {
 public:
  LONG ValidateRecord() override {
    if (added < limit && rt::ADD(*F) == 0) ++added;
    return 0;
  }
  int added = 0;
  int limit = 20;
};

TEST_F(SaveTest, TableSavesTheRecordsItHeldWhenTheSaveStarted) {
  rt::File table(PartLayout(), "parts", Path("parts.db"));
  MakeParts(table, 5);
  {  // read to its end by a plain object, or MaxNumberOfRecords of them
    ZeltXML xml;
    xml.OmitXMLHeader = 1;
    ASSERT_EQ(xml.Save(table, "", "r"), 0);
    EXPECT_EQ(Count(XmlText(xml), "<t.id>"), 5u);
    EXPECT_NE(XmlText(xml).find("<t.name>part 5</t.name>"), std::string::npos);
    xml.MaxNumberOfRecords = 3;
    ASSERT_EQ(xml.Save(table, "", "r"), 0);
    EXPECT_EQ(Count(XmlText(xml), "<t.id>"), 3u);
    EXPECT_EQ(XmlText(xml).find("<t.id>4</t.id>"), std::string::npos);
  }
  // A hook that adds records to the table while it is saved: the records it adds come after
  // the last one counted and are not saved.
  ASSERT_EQ(rt::OPEN(table, rt::kOpenShared), 0);
  CopyingXml xml;
  xml.OmitXMLHeader = 1;
  ASSERT_EQ(xml.Save(table, "", "r"), 0);
  EXPECT_EQ(Count(XmlText(xml), "<t.id>"), 5u);
  EXPECT_EQ(xml.added, 5);
  EXPECT_EQ(rt::RECORDS(table), 10);
  rt::CLOSE(table);

  // An empty table: the same document whether read to its end or counted first.
  rt::File empty(PartLayout(), "none", Path("parts.db"));
  MakeParts(empty, 0);
  ZeltXML plain;
  CopyingXml counted;
  plain.OmitXMLHeader = counted.OmitXMLHeader = 1;
  ASSERT_EQ(plain.Save(empty, "", "r"), 0);
  ASSERT_EQ(counted.Save(empty, "", "r"), 0);
  EXPECT_EQ(XmlText(plain), XmlText(counted));
}

// A table whose pages cannot be read fails the save, whether it is read to its end (a plain
// object) or as far as its count (a derived class): the old file stays.
TEST_F(SaveTest, DamagedTableFailsTheSave) {
  const std::string db = Path("damaged.db");
  {
    rt::File table(PartLayout(), "parts", db);
    MakeParts(table, 400);
  }
  const auto size = std::filesystem::file_size(db);
  ASSERT_GE(size, 4u * 4096u);
  {  // the last page, a leaf of the table, becomes garbage
    std::fstream file(db, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(size - 4096));
    const std::string garbage(4096, '\xFF');
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  ZeltXML plain;
  CopyingXml derived;
  for (ZeltXML* xml : {&plain, static_cast<ZeltXML*>(&derived)}) {
    rt::File table(PartLayout(), "parts", db);
    { std::ofstream(Path("parts.xml")) << "old"; }
    const LONG result = xml->Save(table, Path("parts.xml"));
    EXPECT_NE(result, 0);
    EXPECT_EQ(result, xml->Error);
    EXPECT_EQ(xml->ErrorStr.rfind("Failed to read the next record of the Table (", 0), 0u)
        << xml->ErrorStr;
    EXPECT_EQ(ReadFile(Path("parts.xml")), "old");
    EXPECT_EQ(rt::STATUS(table), 0);
  }
}

struct ShopTables {
  explicit ShopTables(const std::string& db)
      : customers(rt::LayoutBuilder().Prefix("C").Long("Id").String("Name", 20).Build(),
                  "customers", db),
        orders(rt::LayoutBuilder().Prefix("O").Long("Id").Long("Cust").Real("Amount").Build(),
               "orders", db) {
    EXPECT_EQ(customers.AddKey("BY_ID", {1}, rt::kKeyPrimary), 0);
    EXPECT_EQ(rt::CREATE(customers), 0);
    EXPECT_EQ(rt::CREATE(orders), 0);
    EXPECT_EQ(rt::OPEN(customers), 0);
    EXPECT_EQ(rt::OPEN(orders), 0);
    const char* names[] = {"Ann & Bo", "Cy"};
    for (int id = 1; id <= 2; ++id) {
      rt::WHAT(customers, 1).Assign(std::int64_t{id});
      rt::WHAT(customers, 2).Assign(names[id - 1]);
      EXPECT_EQ(rt::ADD(customers), 0);
    }
    const int order_customer[] = {2, 1, 2};
    for (int id = 1; id <= 3; ++id) {
      rt::WHAT(orders, 1).Assign(std::int64_t{id});
      rt::WHAT(orders, 2).Assign(std::int64_t{order_customer[id - 1]});
      rt::WHAT(orders, 3).Assign(id * 1.5);
      EXPECT_EQ(rt::ADD(orders), 0);
    }
    rt::CLOSE(customers);
    rt::CLOSE(orders);
  }
  rt::File customers;
  rt::File orders;
};

TEST_F(SaveTest, ViewOverJoinedTables) {
  ShopTables shop(Path("shop.db"));
  rt::View view(shop.orders);
  const int c = view.Join(shop.customers, 1, {2});
  ASSERT_EQ(c, 2);
  ASSERT_EQ(view.Project(1, 1), 0);
  ASSERT_EQ(view.Project(c, 2), 0);
  ASSERT_EQ(view.Project(1, 3), 0);
  const int depth = rt::BindDepth();
  ZeltXML xml;
  ASSERT_EQ(xml.Save(view, Path("orders.xml"), "orders", "order"), 0);
  const std::string text = ReadFile(Path("orders.xml"));
  EXPECT_EQ(text,
            Lines({R"(<?xml version="1.0" encoding="ISO-8859-1"?>)", "<orders>", "  <order>",
                   "    <o.id>1</o.id>", "    <c.name>Cy</c.name>", "    <o.amount>1.5</o.amount>",
                   "  </order>", "  <order>", "    <o.id>2</o.id>",
                   "    <c.name>Ann &amp; Bo</c.name>", "    <o.amount>3</o.amount>", "  </order>",
                   "  <order>", "    <o.id>3</o.id>", "    <c.name>Cy</c.name>",
                   "    <o.amount>4.5</o.amount>", "  </order>", "</orders>"}));
  EXPECT_TRUE(WellFormed(text));
  // Everything the save opened is closed again, the binding stack is as it was.
  EXPECT_EQ(rt::STATUS(shop.orders), 0);
  EXPECT_EQ(rt::STATUS(shop.customers), 0);
  EXPECT_EQ(rt::STATUS(view), 0);
  EXPECT_EQ(rt::BindDepth(), depth);

  // An open view (52 on OPEN) is used as it stands and stays open.
  ASSERT_EQ(rt::OPEN(shop.orders), 0);
  ASSERT_EQ(rt::OPEN(shop.customers), 0);
  ASSERT_EQ(rt::OPEN(view), 0);
  xml.MaxNumberOfRecords = 1;
  ASSERT_EQ(xml.Save(view), 0);
  EXPECT_EQ(Count(XmlText(xml), "<order>"), 1u);
  EXPECT_EQ(rt::STATUS(view), 1);
  EXPECT_NE(rt::STATUS(shop.orders), 0);
  rt::CLOSE(view);
  rt::CLOSE(shop.orders);
  rt::CLOSE(shop.customers);
}

// ---- the nesting forms ------------------------------------------------------------------------

// An order document whose second field is replaced by the lines of the order, written by a
// second object into this object's document.
class OrderXml : public ZeltXML {
 public:
  rt::Queue* lines = nullptr;
  ZeltXML inner;
  LONG inner_result = -99;
  void SaveCurrentFieldToXML(LONG p_x, LONG p_DimCounter) override {
    if (p_x == 2) {
      inner_result = inner.Save(*lines, *this, "lines", "line");
      return;
    }
    ZeltXML::SaveCurrentFieldToXML(p_x, p_DimCounter);
  }
};

TEST_F(SaveTest, NestingFormWritesIntoTheOuterDocument) {
  rt::Queue lines(ItemLayout());
  FillItems(lines, 2);
  rt::Record order(rt::LayoutBuilder().Long("Id").String("Lines", 1).Build());
  rt::WHAT(order, 1).Assign(std::int64_t{7});
  OrderXml xml;
  xml.lines = &lines;
  ASSERT_EQ(xml.Save(order.group(), Path("order.xml"), "orders", "order"), 0);
  EXPECT_EQ(xml.inner_result, 0);
  const std::string text = ReadFile(Path("order.xml"));
  EXPECT_EQ(text,
            Lines({R"(<?xml version="1.0" encoding="ISO-8859-1"?>)", "<orders>", "  <order>",
                   "    <id>7</id>", "    <lines>", "      <line>",
                   "        <itm.name>part 1 &amp; co</itm.name>", "        <itm.qty>1</itm.qty>",
                   "      </line>", "      <line>", "        <itm.name>part 2 &amp; co</itm.name>",
                   "        <itm.qty>2</itm.qty>", "      </line>", "    </lines>", "  </order>",
                   "</orders>"}));
  EXPECT_TRUE(WellFormed(text));
  EXPECT_EQ(xml.inner.Append, 1);
  // An object cannot write into its own document.
  EXPECT_EQ(xml.inner.Save(lines, xml.inner, "a", "b"), -1);
}

TEST_F(SaveTest, NestingFormGrowsTheOuterBuffer) {
  rt::Queue lines(ItemLayout());
  FillItems(lines, 3000);  // far more than the outer buffer holds
  rt::Record order(rt::LayoutBuilder().Long("Id").String("Lines", 1).Build());
  OrderXml xml;
  xml.lines = &lines;
  xml._WriteBufferSize = 70000;
  ASSERT_EQ(xml.Save(order.group(), "orders", "order"), 0);
  const std::string text = XmlText(xml);
  EXPECT_EQ(Count(text, "<line>"), 3000u);
  EXPECT_EQ(Count(text, "<?xml"), 1u);
  EXPECT_TRUE(WellFormed(text));
}

// ---- error exits ------------------------------------------------------------------------------

TEST_F(SaveTest, NoBinding) {
  ZeltXML xml;
  EXPECT_EQ(xml.Save(rt::Group(), Path("g.xml")), 100);
  EXPECT_EQ(xml.Error, 100);
  ASSERT_EQ(stops_.size(), 1u);
  EXPECT_EQ(stops_[0].rfind("self.G is NULL. Init must be called.", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(Path("g.xml")));
}

TEST_F(SaveTest, NoFileName) {
  rt::Queue items(ItemLayout());
  ZeltXML xml;
  xml.LoggingOn = 1;
  EXPECT_EQ(xml.Save(items, ""), -3);
  EXPECT_EQ(xml.ErrorStr, "No filename specified");
  EXPECT_TRUE(Logged("Save() : No filename specified"));
}

TEST_F(SaveTest, OutputCannotBeCreated) {
  rt::Queue items(ItemLayout());
  ZeltXML xml;
  EXPECT_EQ(xml.Save(items, Path("no/such/dir/x.xml")), -1);
  EXPECT_EQ(xml.ErrorStr.rfind("Error saving to disk (WinAPI Error = ", 0), 0u);
}

// A table on a server that cannot be reached: the message and the log name the server
// without the password its URI carries.
TEST_F(SaveTest, TableOnAnUnreachableServerIsNamedWithoutItsPassword) {
  rt::File table(PartLayout(), "parts",
                 "postgresql://clerk:s3cret-word@127.0.0.1:1/stock?connect_timeout=5");
  ZeltXML xml;
  xml.LoggingOn = 1;
  EXPECT_NE(xml.Save(table, Path("t.xml")), 0);
  EXPECT_NE(xml.ErrorStr.find("Failed to open the Table (postgresql://clerk:****@127.0.0.1:1/"),
            std::string::npos)
      << xml.ErrorStr;
  EXPECT_EQ(xml.ErrorStr.find("s3cret-word"), std::string::npos) << xml.ErrorStr;
  EXPECT_TRUE(Logged("Failed to open the Table (postgresql://clerk:****@"));
  EXPECT_FALSE(Logged("s3cret-word"));
}

TEST_F(SaveTest, TableCannotBeOpened) {
  rt::File table(PartLayout(), "parts", Path("missing.db"));
  std::filesystem::create_directories(Path("out"));
  { std::ofstream(Path("out/t.xml")) << "old"; }
  ZeltXML xml;
  xml.LoggingOn = 1;
  const LONG result = xml.Save(table, Path("out/t.xml"));
  EXPECT_EQ(result, rt::kFileNotFound);
  EXPECT_EQ(
      xml.ErrorStr.rfind("Failed to open the Table (" + Path("missing.db") + ") to read from(", 0),
      0u)
      << xml.ErrorStr;
  EXPECT_TRUE(Logged("Save() : Failed to open the Table ("));
  EXPECT_EQ(ReadFile(Path("out/t.xml")), "old");  // the file is kept, no temporary file left
  EXPECT_FALSE(std::filesystem::exists(Path("out/t.xml.tmp")));
}

TEST_F(SaveTest, ViewTableCannotBeOpened) {
  rt::File missing(PartLayout(), "parts", Path("none.db"));
  rt::View plain(missing);
  ZeltXML xml;
  const int depth = rt::BindDepth();
  EXPECT_EQ(xml.Save(plain, Path("v.xml")), rt::kFileNotFound);
  EXPECT_EQ(
      xml.ErrorStr.rfind("Failed to open the Table (" + Path("none.db") + ") to read from (", 0),
      0u)
      << xml.ErrorStr;
  EXPECT_EQ(rt::BindDepth(), depth);
  EXPECT_FALSE(std::filesystem::exists(Path("v.xml")));
}

TEST_F(SaveTest, ViewCannotBeOpened) {
  // Tables of two database files cannot be joined: OPEN of the view fails.
  rt::File one(PartLayout(), "parts", Path("one.db"));
  rt::File two(rt::LayoutBuilder().Prefix("U").Long("Id").Build(), "others", Path("two.db"));
  ASSERT_EQ(two.AddKey("K", {1}, rt::kKeyPrimary), 0);
  ASSERT_EQ(rt::CREATE(one), 0);
  ASSERT_EQ(rt::CREATE(two), 0);
  rt::View view(one);
  ASSERT_EQ(view.Join(two, 1, {1}), 2);
  ZeltXML xml;
  const LONG result = xml.Save(view, Path("v.xml"));
  EXPECT_NE(result, 0);
  EXPECT_EQ(xml.ErrorStr.rfind("Failed to open the View to read from (", 0), 0u) << xml.ErrorStr;
  EXPECT_EQ(rt::STATUS(one), 0);  // the tables the save opened are closed again
  EXPECT_EQ(rt::STATUS(two), 0);
}

TEST_F(SaveTest, OutputBufferCannotBeAllocated) {
  rt::Queue items(ItemLayout());
  FillItems(items, 2);
  { std::ofstream(Path("q.xml")) << "old"; }
  ZeltXML xml;
  {
    platform::FaultScope no_memory(
        [](platform::Op op, std::string_view) { return op == platform::Op::Alloc ? 12 : 0; });
    EXPECT_EQ(xml.Save(items, Path("q.xml")), -1);
  }
  EXPECT_EQ(xml.ErrorStr,
            "Could not allocate memory in ZeltXML.Save(). Filename = " + Path("q.xml"));
  EXPECT_EQ(ReadFile(Path("q.xml")), "old");
  EXPECT_FALSE(std::filesystem::exists(Path("q.xml.tmp")));
}

TEST_F(SaveTest, StringCannotGrow) {
  rt::Queue items(ItemLayout());
  FillItems(items, 10);
  ZeltXML xml;
  int allocations = 0;
  {
    platform::FaultScope second_fails([&allocations](platform::Op op, std::string_view) {
      return op == platform::Op::Alloc && ++allocations > 1 ? 12 : 0;
    });
    EXPECT_EQ(xml.Save(items), -1);
  }
  EXPECT_EQ(xml.ErrorStr, "Could not allocate memory in ZeltXML.Save().");
  EXPECT_EQ(xml._Indent, 0);
}

TEST_F(SaveTest, RecordElementDoesNotFitTheBuffer) {
  rt::Queue items(ItemLayout());
  FillItems(items, 1);
  ZeltXML xml;
  xml.LoggingOn = 1;
  xml._WriteBufferSize = 9;
  EXPECT_EQ(xml.Save(items, Path("q.xml"), "list", "record"), -1);
  EXPECT_EQ(xml.ErrorStr, "The buffer allocated was too small to store the required data.");
  EXPECT_TRUE(Logged("Save() : The buffer allocated was too small"));
  EXPECT_FALSE(std::filesystem::exists(Path("q.xml")));
  EXPECT_FALSE(std::filesystem::exists(Path("q.xml.tmp")));
}

// ---- buffers, parts, appends
// ---------------------------------------------------------------------

TEST_F(SaveTest, SmallBuffersGiveTheSameDocument) {
  auto layout = rt::LayoutBuilder().Long("Id").String("Text", 5000).Build();
  rt::Queue queue(layout);
  for (int i = 1; i <= 40; ++i) {
    rt::WHAT(queue, 1).Assign(std::int64_t{i});
    rt::WHAT(queue, 2).Assign(std::string(static_cast<std::size_t>(i * 100), '&'));
    ASSERT_EQ(rt::ADD(queue), 0);
  }
  ZeltXML reference;
  ASSERT_EQ(reference.Save(queue, Path("big.xml")), 0);
  const std::string expected = ReadFile(Path("big.xml"));
  ASSERT_GT(expected.size(), 100000u);
  // Records far larger than the room kept free, and than the whole buffer.
  ZeltXML small;
  small._WriteBufferSize = 1000;
  small._MaxRecordSizeXML = 100;
  ASSERT_EQ(small.Save(queue, Path("small.xml")), 0);
  EXPECT_EQ(ReadFile(Path("small.xml")), expected);
  ASSERT_EQ(small.Save(queue), 0);
  EXPECT_EQ(XmlText(small), expected);
  EXPECT_EQ(small.XmlDataLen, static_cast<LONG>(expected.size()));
  EXPECT_LT(small.XmlDataSize, 4 * small.XmlDataLen);  // grown geometrically, not per part
}

TEST_F(SaveTest, ZippedDocumentInSeveralPartsIsOneEntry) {
  rt::Queue items(ItemLayout());
  FillItems(items, 3000);
  ZeltXML plain;
  ASSERT_EQ(plain.Save(items), 0);
  ZeltXML zipped;
  zipped.ZipUseZip = 1;
  zipped.ZipDontShowMessages = 1;
  zipped._WriteBufferSize = 70000;  // many parts
  ASSERT_EQ(zipped.Save(items, Path("items.zip")), 0) << zipped.ErrorStr;
  ZeltBinary reader;
  reader.ZipUseZip = 1;
  ASSERT_EQ(reader.Load(Path("items.zip")), 0) << reader.ErrorStr;
  EXPECT_EQ(std::string(reader.BinData, static_cast<std::size_t>(reader.BinDataLen)),
            XmlText(plain));
}

TEST_F(SaveTest, AppendAddsAndAFailedAppendIsTakenBack) {
  rt::Queue items(ItemLayout());
  FillItems(items, 200);
  const std::string old = "<?xml version=\"1.0\"?>\r\n<log>\r\n";
  { std::ofstream(Path("log.xml"), std::ios::binary) << old; }
  ZeltXML xml;
  xml.Append = 1;
  xml.OmitXMLHeader = 1;
  ASSERT_EQ(xml.Save(items, Path("log.xml"), "", "entry"), 0);
  const std::string appended = ReadFile(Path("log.xml"));
  EXPECT_EQ(appended.rfind(old + "<entry>\r\n", 0), 0u);
  EXPECT_EQ(Count(appended, "<entry>"), 200u);

  // A full disk part way through: the file goes back to what it was before this save.
  xml._WriteBufferSize = 70000;
  FillItems(items, 3000);
  {
    platform::FaultScope full_disk(nullptr, 100000);
    EXPECT_NE(xml.Save(items, Path("log.xml"), "", "entry"), 0);
  }
  EXPECT_EQ(ReadFile(Path("log.xml")), appended);
}

TEST_F(SaveTest, FailedSaveKeepsTheOldFile) {
  rt::Queue items(ItemLayout());
  FillItems(items, 3000);
  { std::ofstream(Path("q.xml")) << "old"; }
  ZeltXML xml;
  xml._WriteBufferSize = 70000;
  {
    platform::FaultScope full_disk(nullptr, 100000);
    EXPECT_NE(xml.Save(items, Path("q.xml")), 0);
  }
  EXPECT_EQ(ReadFile(Path("q.xml")), "old");
  EXPECT_FALSE(std::filesystem::exists(Path("q.xml.tmp")));
  // The next save starts with a new output and succeeds.
  ASSERT_EQ(xml.Save(items, Path("q.xml")), 0);
  EXPECT_EQ(Count(ReadFile(Path("q.xml")), "<item>"), 3000u);
}

}  // namespace
}  // namespace zelt
