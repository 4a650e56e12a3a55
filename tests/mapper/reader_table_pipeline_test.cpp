// Table loads of more than one batch, whose records are inserted on a thread of their own
// while the document is read (two, each with its own connection, on a server): rows in
// document order, whole batches kept after a failed insert or a value the reader refuses, the
// failing record's place, the caller's own transaction, an OPEN that allows no second writer
// and a key another connection holds.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mapper/zelt_xml.h"
#include "platform/error.h"
#include "reader_test_util.h"
#include "runtime/record_services.h"
#include "runtime/table.h"
#include "runtime/transaction.h"
#include "tests/fixtures/table_drivers.h"

namespace {

using reader_test::ExactText;

std::shared_ptr<const rt::Layout> ItemLayout() {
  return rt::LayoutBuilder().Prefix("Itm").Long("Id").String("Name", 20).Build();
}

// Records of ids 1 to `count`; the record `bad_at` (when not 0) carries `bad` as its id. The
// values are elements, or attributes of self-closing record elements.
std::string Items(int count, int bad_at = 0, const std::string& bad = "",
                  bool attributes = false) {
  std::string doc = "<?xml version=\"1.0\"?>\n<file>\n";
  for (int id = 1; id <= count; ++id) {
    const std::string value = id == bad_at ? bad : std::to_string(id);
    const std::string name = "n" + std::to_string(id);
    doc += attributes ? "  <item id=\"" + value + "\" name=\"" + name + "\"/>\n"
                      : "  <item><id>" + value + "</id><name>" + name + "</name></item>\n";
  }
  return doc + "</file>\n";
}

// The document offset a streamed load stops at for an error in record `n` (from 1): just
// past the '<' of its end tag (the '/' of "/>" when it has none), as for an insert the
// driver makes itself.
std::int64_t EndTagOffset(const std::string& doc, int n, bool attributes = false) {
  size_t at = 0;
  for (int k = 0; k < n; ++k) at = doc.find(attributes ? "/>" : "</item>", at + 1);
  return static_cast<std::int64_t>(at) + 1;
}

class ReaderTablePipeline : public fixtures::TableDriverTest {
 protected:
  void TearDown() override {
    if (rt::InTransaction()) rt::ROLLBACK();
    tables_.clear();
  }

  rt::File& MakeTable(int mode = rt::kOpenShared) {
    auto file = std::make_unique<rt::File>(ItemLayout(), "items",
                                           Database("t" + std::to_string(made_++) + ".db"));
    EXPECT_EQ(file->AddKey("BY_ID", {1}, rt::kKeyPrimary), 0);
    EXPECT_EQ(rt::CREATE(*file), 0);
    EXPECT_EQ(rt::OPEN(*file, mode), 0);
    tables_.push_back(std::move(file));
    return *tables_.back();
  }

  // The ids in file order.
  static std::vector<int> Ids(rt::File& file) {
    std::vector<int> ids;
    rt::SET(file);
    while (rt::NEXT(file) == 0)
      ids.push_back(std::stoi(std::string(rt::WHAT(file.record(), 1).Text())));
    return ids;
  }

  static std::vector<int> Range(int count) {
    std::vector<int> ids;
    for (int id = 1; id <= count; ++id) ids.push_back(id);
    return ids;
  }

  // Loads `doc` from memory, or streamed from a file.
  zelt::LONG Load(zelt::ZeltXML& xml, rt::File& file, const std::string& doc, bool streamed) {
    if (!streamed) {
      ExactText text(doc);
      return xml.Load(file, text.view(), text.size());
    }
    const std::string path = (temp().path() / "doc.xml").string();
    std::ofstream(path, std::ios::binary) << doc;
    xml.StreamLoad = 1;
    return xml.Load(file, path);
  }

  std::vector<std::unique_ptr<rt::File>> tables_;
  int made_ = 0;
};

TEST_P(ReaderTablePipeline, RowsInDocumentOrderAndWholeBatchesKept) {
  struct Case {
    const char* what;
    int records;
    int batch;
    int bad_at;       // 0: none
    const char* bad;  // the id the bad record carries
    zelt::LONG result;
    int kept;
  };
  const Case cases[] = {
      {"many batches and chunks", 2500, 100, 0, "", 0, 2500},
      {"a last batch not full", 1005, 10, 0, "", 0, 1005},
      {"one batch only", 7, 10, 0, "", 0, 7},
      {"a duplicate late", 1000, 10, 995, "3", rt::kDuplicateKey, 990},
      {"a duplicate in the second batch", 1000, 10, 12, "3", rt::kDuplicateKey, 10},
      {"a duplicate last in its batch", 300, 10, 40, "3", rt::kDuplicateKey, 30},
      {"a value refused late", 1000, 10, 995, "x", zelt::kBadValueError, 990},
      {"a value refused first in its batch", 1000, 10, 31, "x", zelt::kBadValueError, 30},
      // Batches that take several multi-row statements, and a short one at their end.
      {"batches of many statements", 1050, 100, 0, "", 0, 1050},
      {"a duplicate of the statement before", 1000, 200, 333, "300", rt::kDuplicateKey, 200},
      {"a duplicate inside its statement", 1000, 200, 340, "335", rt::kDuplicateKey, 200},
      {"a duplicate first in a batch", 1000, 200, 401, "7", rt::kDuplicateKey, 400},
      {"a duplicate last in a batch", 1000, 200, 600, "599", rt::kDuplicateKey, 400},
      // Batches of more records than a chunk holds.
      {"batches larger than a chunk", 30000, 20000, 0, "", 0, 30000},
      {"a duplicate in the second chunk of a batch", 30000, 20000, 25000, "21000",
       rt::kDuplicateKey, 20000},
      // A server's table takes two batches at once: duplicates of the batch just before,
      // early and late in it, whichever of the two the server inserts first.
      {"a duplicate of the batch just before", 1000, 10, 35, "25", rt::kDuplicateKey, 30},
      {"a duplicate of the last record of the batch before", 3000, 500, 1250, "1000",
       rt::kDuplicateKey, 1000},
      {"a duplicate first in a batch, of the one before", 3000, 500, 1002, "999",
       rt::kDuplicateKey, 1000},
  };
  for (const bool attributes : {false, true}) {
  for (const bool streamed : {false, true}) {
    for (const Case& c : cases) {
      // (Batches larger than a chunk read no differently from attributes.)
      if (attributes && c.batch > 1000) continue;
      SCOPED_TRACE(std::string(c.what) + (streamed ? ", streamed" : ", from memory") +
                   (attributes ? ", attributes" : ""));
      tables_.clear();  // (a server's connection each)
      rt::File& file = MakeTable();
      zelt::ZeltXML xml;
      xml.RemovePrefix = 1;
      xml.StrictValues = 1;
      xml.CommitFileRecords = c.batch;
      const std::string doc = Items(c.records, c.bad_at, c.bad, attributes);
      EXPECT_EQ(Load(xml, file, doc, streamed), c.result);
      EXPECT_FALSE(rt::InTransaction());
      EXPECT_EQ(rt::RECORDS(file), c.kept);
      EXPECT_EQ(Ids(file), Range(c.kept));
      const zelt::LoadReport& report = xml.LastLoadReport();
      if (c.result == 0) {
        EXPECT_EQ(report.RecordsStored, c.records);
        continue;
      }
      EXPECT_EQ(report.StoppedBy, zelt::LoadReport::Stop::kError);
      if (c.result == rt::kDuplicateKey) {
        EXPECT_EQ(xml.ErrorStr.rfind("Transaction Error ", 0), 0u) << xml.ErrorStr;
        // The records added before the failing one, those of the undone batch included.
        EXPECT_EQ(report.RecordsStored, c.bad_at - 1);
        if (streamed) {
          EXPECT_EQ(report.StoppedAtOffset, EndTagOffset(doc, c.bad_at, attributes));
        }
      } else {
        EXPECT_NE(xml.ErrorStr.find("line " + std::to_string(c.bad_at + 2)), std::string::npos)
            << xml.ErrorStr;
      }
    }
  }
  }
}

// Inside the caller's transaction every record joins it, however many batches: the
// caller's rollback leaves nothing.
TEST_P(ReaderTablePipeline, TheCallersTransactionTakesEveryRecord) {
  rt::File& file = MakeTable();
  zelt::ZeltXML xml;
  xml.RemovePrefix = 1;
  xml.CommitFileRecords = 10;
  ASSERT_EQ(rt::LOGOUT(1, file), 0);
  EXPECT_EQ(Load(xml, file, Items(95), false), 0);
  EXPECT_TRUE(rt::InTransaction());
  EXPECT_EQ(rt::RECORDS(file), 95);
  ASSERT_EQ(rt::ROLLBACK(), 0);
  EXPECT_EQ(rt::RECORDS(file), 0);
}

// A table opened so that no other OPEN may write: the load inserts the records itself.
TEST_P(ReaderTablePipeline, AnOpenThatAllowsNoSecondWriter) {
  rt::File& file = MakeTable(rt::kOpenDenyWrite);
  zelt::ZeltXML xml;
  xml.RemovePrefix = 1;
  xml.CommitFileRecords = 10;
  EXPECT_EQ(Load(xml, file, Items(95), true), 0);
  EXPECT_EQ(Ids(file), Range(95));
  EXPECT_FALSE(rt::InTransaction());
}

// A key that another connection has added and not committed holds its batch up until the
// lock wait runs out, twice (the second time alone, the batch after it out of the way): the
// load fails as locked, with the batches before it kept.
TEST_P(ReaderTablePipeline, AKeyAnotherConnectionHolds) {
  if (!OnServer()) GTEST_SKIP() << "a file's writer locks the whole file";
  rt::File& file = MakeTable();
  std::promise<void> held, release;
  std::thread other([&, name = std::string(file.name())] {
    rt::File table(ItemLayout(), "items", name);
    EXPECT_EQ(table.AddKey("BY_ID", {1}, rt::kKeyPrimary), 0);
    EXPECT_EQ(rt::OPEN(table, rt::kOpenShared), 0);
    EXPECT_EQ(rt::LOGOUT(1, table), 0);
    rt::CLEAR(table);
    rt::WHAT(table.record(), 1).Assign("35");
    EXPECT_EQ(rt::ADD(table), 0);
    EXPECT_EQ(rt::SendAdds(table), 0);
    held.set_value();
    release.get_future().wait();
    rt::ROLLBACK();
    rt::CLOSE(table);
  });
  held.get_future().wait();
  zelt::ZeltXML xml;
  xml.RemovePrefix = 1;
  xml.CommitFileRecords = 10;
  EXPECT_EQ(Load(xml, file, Items(100), false), rt::kFileLocked) << xml.ErrorStr;
  release.set_value();
  other.join();
  EXPECT_FALSE(rt::InTransaction());
  EXPECT_EQ(Ids(file), Range(30));
}

INSTANTIATE_TEST_SUITE_P(Drivers, ReaderTablePipeline, fixtures::kAllTableDrivers,
                         fixtures::TableDriverName);

}  // namespace
