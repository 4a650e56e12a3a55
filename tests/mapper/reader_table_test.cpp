// The reader on tables, in SQLite files and on a PostgreSQL server: batches of
// CommitFileRecords inside transactions, a failing insert rolling back its batch, insert and
// update by primary key with and without memos, memos and blobs, the record limit,
// ValidateRecord, opening and closing the table.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "mapper/zelt_xml.h"
#include "reader_test_util.h"
#include "platform/error.h"
#include "platform/os.h"
#include "runtime/record_services.h"
#include "runtime/table.h"
#include "runtime/transaction.h"
#include "tests/fixtures/table_drivers.h"

namespace {

using reader_test::ExactText;
using reader_test::Recorder;

std::shared_ptr<const rt::Layout> ItemLayout() {
  return rt::LayoutBuilder()
      .Prefix("Itm")
      .Long("Id")
      .String("Name", 20)
      .String("City", 20)
      .Build();
}

// "<file><item><id>1</id><name>n1</name></item>...</file>" for ids `first` to `last`.
std::string Items(int first, int last, const std::string& extra = "") {
  std::string doc = "<file>";
  for (int id = first; id <= last; ++id) {
    doc += "<item><id>" + std::to_string(id) + "</id><name>n" + std::to_string(id) +
           "</name>" + extra + "</item>";
  }
  return doc + "</file>";
}

// Each case on every table driver (table_drivers.h): SQLite files, a PostgreSQL server.
class ReaderTable : public fixtures::TableDriverTest {
 protected:
  void SetUp() override {
    TableDriverTest::SetUp();
    dir_ = temp().path();
  }
  void TearDown() override {
    if (rt::InTransaction()) rt::ROLLBACK();
    tables_.clear();
  }

  // A created, open table of ItemLayout: Id the primary key unless `keyed` is false, with a
  // memo NOTES and a blob DATA when `extras`.
  rt::File& MakeTable(bool keyed = true, bool extras = false) {
    auto file = std::make_unique<rt::File>(
        ItemLayout(), "items", Database("t" + std::to_string(tables_.size()) + ".db"));
    if (keyed) {
      EXPECT_EQ(file->AddKey("BY_ID", {1}, rt::kKeyPrimary), 0);
    }
    if (extras) {
      EXPECT_EQ(file->AddMemo("NOTES", 100), 0);
      EXPECT_EQ(file->AddBlob("DATA"), 0);
    }
    EXPECT_EQ(rt::CREATE(*file), 0);
    EXPECT_EQ(rt::OPEN(*file, rt::kOpenShared), 0);
    tables_.push_back(std::move(file));
    return *tables_.back();
  }

  static void Store(rt::File& file, const char* id, const char* name, const char* city,
                    const char* notes = nullptr) {
    rt::CLEAR(file);
    rt::WHAT(file.record(), 1).Assign(id);
    rt::WHAT(file.record(), 2).Assign(name);
    rt::WHAT(file.record(), 3).Assign(city);
    if (notes != nullptr) file.SetValue(-1, notes);
    ASSERT_EQ(rt::ADD(file), 0);
  }

  // Records in file order as "id:name:city" (and ":notes:data" with extras).
  static std::vector<std::string> Rows(rt::File& file, bool extras = false) {
    std::vector<std::string> rows;
    rt::SET(file);
    while (rt::NEXT(file) == 0) {
      std::string row;
      for (int n = 1; n <= 3; ++n) {
        if (n > 1) row += ":";
        row += zelt::TrimRight(rt::WHAT(file.record(), n).Text());
      }
      if (extras) {
        row += ":" + std::string(file.Value(-1)) + ":" + std::string(file.Value(-2));
      }
      rows.push_back(row);
    }
    return rows;
  }

  static zelt::LONG Load(zelt::ZeltXML& xml, rt::File& file, const std::string& doc) {
    ExactText text(doc);
    return xml.Load(file, text.view(), text.size());
  }

  std::filesystem::path dir_;
  std::vector<std::unique_ptr<rt::File>> tables_;
};

TEST_P(ReaderTable, BatchesCommitAndAllRecordsArrive) {
  rt::File& file = MakeTable();
  zelt::ZeltXML xml;
  xml.RemovePrefix = 1;
  xml.CommitFileRecords = 10;
  EXPECT_EQ(Load(xml, file, Items(1, 25)), 0);
  EXPECT_EQ(rt::RECORDS(file), 25);
  EXPECT_FALSE(rt::InTransaction());
}

// The first refused record is the one reported (the records stored before it, where a
// streamed load stopped), whether the table checks each ADD or a batch at a time: a key
// repeated within the document or one the table held before the load.
TEST_P(ReaderTable, DuplicateKeyRollsBackOnlyTheOpenBatch) {
  struct Case {
    zelt::LONG commit_every;
    int refused;  // the refused record: it repeats the key of record 3
    std::int64_t kept;
  };
  for (const Case c : {Case{10, 25, 20}, Case{1000, 25, 0}, Case{0, 25, 24}, Case{10, 14, 10},
                       Case{10, 11, 10}, Case{4, 7, 4}}) {
    SCOPED_TRACE(testing::Message() << c.commit_every << " " << c.refused);
    Recorder recorder;
    rt::File& file = MakeTable();
    zelt::ZeltXML xml;
    xml.LoggingOn = 1;
    xml.RemovePrefix = 1;
    xml.CommitFileRecords = c.commit_every;
    const std::string before = Items(1, c.refused - 1);
    const std::string repeated = "<item><id>3</id></item>";
    const std::string doc = before.substr(0, before.size() - 7) + repeated +
                            Items(c.refused, 24).substr(6);
    // Where a streamed load stops: at its record's end tag (from 1).
    const auto refused_end = static_cast<std::int64_t>(before.size() - 7 + repeated.size() - 6);
    for (const bool streamed : {false, true}) {
      SCOPED_TRACE(streamed ? "streamed" : "whole");
      xml.StreamLoad = streamed ? 1 : 0;
      xml.FreeFileBeforeLoad = 1;
      const std::string path = temp().Path("doc.xml");
      fixtures::WriteFile(path, doc);
      EXPECT_EQ(streamed ? xml.Load(file, path) : Load(xml, file, doc), rt::kDuplicateKey);
      EXPECT_EQ(xml.Error, rt::kDuplicateKey);
      EXPECT_EQ(xml.ErrorStr.rfind("Transaction Error ", 0), 0u);
      EXPECT_TRUE(recorder.Logged("ZeltXML.Load 11 () : Transaction Error "));
      EXPECT_FALSE(rt::InTransaction());
      EXPECT_EQ(rt::RECORDS(file), c.kept);
      EXPECT_EQ(xml.LastLoadReport().RecordsStored, c.refused - 1);
      if (streamed) {
        EXPECT_EQ(xml.LastLoadReport().StoppedAtOffset, refused_end);
      }
    }
  }
  // A key the table held before the load.
  rt::File& file = MakeTable();
  Store(file, "7", "old", "");
  zelt::ZeltXML xml;
  xml.RemovePrefix = 1;
  xml.CommitFileRecords = 5;
  EXPECT_EQ(Load(xml, file, Items(1, 9)), rt::kDuplicateKey);
  EXPECT_EQ(xml.LastLoadReport().RecordsStored, 6);  // record 7 refused
  EXPECT_EQ(rt::RECORDS(file), 6);                    // and the batch of 6 and 7 undone
}

TEST_P(ReaderTable, UpdateByPrimaryKeyWithMemosKeepsWhatTheDocumentOmits) {
  rt::File& file = MakeTable(true, true);
  Store(file, "1", "old", "city", "note");
  zelt::ZeltXML xml;
  xml.RemovePrefix = 1;
  xml.UpdateFileOnLoad = 1;
  EXPECT_EQ(Load(xml, file, "<file><item><id>1</id><name>new</name><data>b&amp;</data>"
                            "</item><item><id>2</id><notes>n2</notes></item></file>"), 0);
  EXPECT_EQ(Rows(file, true), (std::vector<std::string>{"1:new:city:note:b&", "2:::n2:"}));
}

// The record as read is validated once; a dropped record leaves no state behind, so the
// next record is stored under its own key.
TEST_P(ReaderTable, UpdateWithMemosValidatesEachRecordOnce) {
  rt::File& file = MakeTable(true, true);
  Store(file, "1", "one", "c1", "note1");
  Store(file, "2", "two", "c2", "note2");
  struct Filter : zelt::ZeltXML {
    std::vector<std::string> seen;
    zelt::LONG ValidateRecord() override {
      const std::string name(zelt::TrimRight(rt::WHAT(F->record(), 2).Text()));
      seen.push_back(name);
      return name == "drop" ? 2 : 0;
    }
  } xml;
  xml.RemovePrefix = 1;
  xml.UpdateFileOnLoad = 1;
  EXPECT_EQ(Load(xml, file, "<file><item><id>2</id><name>drop</name></item>"
                            "<item><id>1</id><name>new1</name></item>"
                            "<item><id>3</id><name>drop</name></item>"
                            "<item><id>4</id><notes>n4</notes></item></file>"),
            0);
  EXPECT_EQ(xml.seen, (std::vector<std::string>{"drop", "new1", "drop", ""}));
  EXPECT_EQ(Rows(file, true), (std::vector<std::string>{"1:new1:c1:note1:", "2:two:c2:note2:",
                                                        "4:::n4:"}));
  EXPECT_EQ(xml.LastLoadReport().RecordsStored, 2);
}

// A record end tag with no record open is no record: in update mode with memos it once
// sent the scan back to a record start for ever.
TEST_P(ReaderTable, StrayRecordEndTagsInUpdateMode) {
  rt::File& file = MakeTable(true, true);
  Store(file, "1", "one", "c1", "note1");
  zelt::ZeltXML xml;
  xml.RemovePrefix = 1;
  xml.UpdateFileOnLoad = 1;
  EXPECT_EQ(Load(xml, file, "<file></item><item><id>1</id><name>n</name></item></item>"
                            "</item><item><id>2</id></item></file>"),
            0);
  EXPECT_EQ(Rows(file, true), (std::vector<std::string>{"1:n:c1:note1:", "2::::"}));
}

TEST_P(ReaderTable, UpdateWithoutMemosReplacesTheWholeRecord) {
  for (const bool extras : {false, true}) {
    SCOPED_TRACE(extras);
    rt::File& file = MakeTable(true, extras);
    Store(file, "1", "old", "city");
    zelt::ZeltXML xml;
    xml.RemovePrefix = 1;
    xml.UpdateFileOnLoad = 1;
    xml.DontUseMemos = xml.DontUseBlobs = extras ? 1 : 0;
    EXPECT_EQ(Load(xml, file, "<file><item><id>1</id><name>new</name></item></file>"), 0);
    EXPECT_EQ(Rows(file), (std::vector<std::string>{"1:new:"}));
  }
}

// A key given again, in the same batch or a later one, or stored before: the record keeps
// its place and takes the last values, however the table stores the batch.
TEST_P(ReaderTable, UpdateTakesTheLastRecordOfAKeyInItsFirstPlace) {
  for (const zelt::LONG commit_every : {2, 1000}) {
    SCOPED_TRACE(commit_every);
    rt::File& file = MakeTable();
    Store(file, "1", "old", "city");
    Store(file, "2", "two", "c2");
    zelt::ZeltXML xml;
    xml.RemovePrefix = 1;
    xml.UpdateFileOnLoad = 1;
    xml.CommitFileRecords = commit_every;
    EXPECT_EQ(Load(xml, file, "<file><item><id>3</id><name>a</name></item>"
                              "<item><id>1</id><name>new</name></item>"
                              "<item><id>3</id><name>b</name></item>"
                              "<item><id>4</id><name>x</name></item>"
                              "<item><id>3</id><name>c</name></item></file>"),
              0);
    EXPECT_EQ(Rows(file), (std::vector<std::string>{"1:new:", "2:two:c2", "3:c:", "4:x:"}));
    EXPECT_EQ(xml.LastLoadReport().RecordsStored, 5);
    EXPECT_EQ(rt::RECORDS(file), 4);
  }
}

TEST_P(ReaderTable, UpdateModeWithoutPrimaryKeyInserts) {
  rt::File& file = MakeTable(false);
  Store(file, "1", "old", "city");
  zelt::ZeltXML xml;
  xml.RemovePrefix = 1;
  xml.UpdateFileOnLoad = 1;
  EXPECT_EQ(Load(xml, file, Items(1, 1)), 0);
  EXPECT_EQ(Rows(file), (std::vector<std::string>{"1:old:city", "1:n1:"}));
}

TEST_P(ReaderTable, MemosAndBlobsFromElementsUnlessSwitchedOff) {
  rt::File& file = MakeTable(true, true);
  zelt::ZeltXML xml;
  xml.RemovePrefix = 1;
  const std::string doc =
      "<file><item><id>1</id><notes><![CDATA[a<b]]></notes><data>x&lt;y</data></item></file>";
  EXPECT_EQ(Load(xml, file, doc), 0);
  EXPECT_EQ(Rows(file, true), (std::vector<std::string>{"1:::a<b:x<y"}));
  xml.FreeFileBeforeLoad = 1;
  xml.DontUseMemos = 1;
  EXPECT_EQ(Load(xml, file, doc), 0);
  EXPECT_EQ(Rows(file, true), (std::vector<std::string>{"1::::x<y"}));
}

TEST_P(ReaderTable, LimitAndValidateRecordEndTheLoadWithTheBatchCommitted) {
  Recorder recorder;
  rt::File& file = MakeTable();
  Store(file, "100", "old", "");
  zelt::ZeltXML xml;
  xml.LoggingOn = 1;
  xml.RemovePrefix = 1;
  xml.MaxNumberOfRecords = 3;
  EXPECT_EQ(Load(xml, file, Items(1, 5)), 0);
  EXPECT_EQ(rt::RECORDS(file), 3);
  EXPECT_FALSE(rt::InTransaction());
  EXPECT_TRUE(recorder.Logged("ZeltXML.Load 8 () : records exceeds MaxNumberOfRecords"));

  struct StopAtSecond : zelt::ZeltXML {
    int calls = 0;
    zelt::LONG ValidateRecord() override { return ++calls == 2 ? 1 : 0; }
  } stopping;
  stopping.RemovePrefix = 1;
  stopping.FreeFileBeforeLoad = 1;
  EXPECT_EQ(Load(stopping, file, Items(1, 5)), 0);
  EXPECT_EQ(Rows(file), (std::vector<std::string>{"1:n1:"}));
  EXPECT_FALSE(rt::InTransaction());
}

// FreeFileBeforeLoad empties the table in one commit: the WAL grows by the few pages the
// deletes touch, not by a commit (a frame at least) per deleted record.
TEST_P(ReaderTable, FreeFileBeforeLoadEmptiesInOneCommit) {
  rt::File& file = MakeTable();
  constexpr int kOld = 300;
  for (int id = 1; id <= kOld; ++id) Store(file, std::to_string(id).c_str(), "old", "");
  // (How much SQLite's write-ahead log grows shows the commits; a server keeps its own.)
  const std::string wal = file.name() + "-wal";
  const auto before = OnServer() ? 0 : std::filesystem::file_size(wal);
  zelt::ZeltXML xml;
  xml.RemovePrefix = 1;
  xml.FreeFileBeforeLoad = 1;
  EXPECT_EQ(Load(xml, file, Items(1, 2)), 0);
  EXPECT_EQ(Rows(file), (std::vector<std::string>{"1:n1:", "2:n2:"}));
  EXPECT_FALSE(rt::InTransaction());
  if (!OnServer()) {
    const auto grown = std::filesystem::file_size(wal) - before;
    EXPECT_LT(grown, std::uintmax_t{kOld} * 4096 / 10) << "bytes the WAL grew by";
  }

  // Inside a transaction of the caller's the deletes join it, and its rollback keeps them.
  ASSERT_EQ(rt::LOGOUT(1, file), 0);
  xml.FreeFileData();
  EXPECT_EQ(rt::RECORDS(file), 0);
  ASSERT_EQ(rt::ROLLBACK(), 0);
  EXPECT_EQ(rt::RECORDS(file), 2);
}

TEST_P(ReaderTable, AssignFieldFailureRollsBackTheOpenBatch) {
  Recorder recorder;
  rt::File& file = MakeTable();
  zelt::ZeltXML xml;
  xml.LoggingOn = 1;
  xml.RemovePrefix = 1;
  const std::string doc = Items(1, 2) .substr(0, Items(1, 2).size() - 7) +
                          "<item><id>3</id><name>&amp;</name></item></file>";
  {
    platform::FaultScope faults([](platform::Op op, std::string_view) {
      return op == platform::Op::Alloc ? platform::kErrNoMemory : 0;
    });
    EXPECT_EQ(Load(xml, file, doc), -10);
  }
  EXPECT_TRUE(recorder.Logged("ZeltXML.Load 10 () : AssignField failed"));
  EXPECT_FALSE(rt::InTransaction());
  EXPECT_EQ(rt::RECORDS(file), 0);
}

TEST_P(ReaderTable, StringLoadOpensAndClosesAFileLoadLeavesOpen) {
  rt::File& file = MakeTable();
  ASSERT_EQ(rt::CLOSE(file), 0);
  zelt::ZeltXML xml;
  xml.RemovePrefix = 1;
  EXPECT_EQ(Load(xml, file, Items(1, 2)), 0);
  EXPECT_EQ(rt::STATUS(file), 0);

  const std::filesystem::path path = dir_ / "items.xml";
  ASSERT_TRUE(platform::File::Open(path.string(), platform::kWrite | platform::kCreate).ok());
  {
    auto out = platform::File::Open(path.string(), platform::kWrite | platform::kTruncate);
    const std::string doc = Items(3, 3);
    ASSERT_TRUE(out.value.Write(doc.data(), doc.size()).ok());
  }
  EXPECT_EQ(xml.Load(file, path.string()), 0);
  EXPECT_NE(rt::STATUS(file), 0);
  EXPECT_EQ(rt::RECORDS(file), 3);
}

TEST_P(ReaderTable, TableThatCannotBeOpened) {
  Recorder recorder;
  rt::File missing(ItemLayout(), "items", Database("absent.db"));
  zelt::ZeltXML xml;
  xml.LoggingOn = 1;
  const std::string doc = Items(1, 1);
  EXPECT_EQ(xml.Load(missing, doc, static_cast<zelt::LONG>(doc.size())), rt::kFileNotFound);
  EXPECT_EQ(xml.ErrorStr.rfind("Failed to open the Table (File) to add to (", 0), 0u);
  EXPECT_TRUE(recorder.Logged("ZeltXML.Load 1 () : Failed to open the Table (File)"));
  EXPECT_EQ(xml.Load(missing, (dir_ / "doc.xml").string()), rt::kFileNotFound);
}

INSTANTIATE_TEST_SUITE_P(Drivers, ReaderTable, fixtures::kAllTableDrivers,
                         fixtures::TableDriverName);

}  // namespace
