// The record-set utilities of ZeltXML: count, add, get and set by name, copy, trim, fast
// delete and de-duplication, on real queues, groups and SQLite tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mapper/zelt_xml.h"
#include "platform/error.h"
#include "runtime/group.h"
#include "runtime/layout.h"
#include "runtime/queue.h"
#include "runtime/record_services.h"
#include "platform/stop.h"
#include "runtime/table.h"
#include "runtime/transaction.h"
#include "runtime/view.h"
#include "tests/fixtures/recorder.h"
#include "tests/fixtures/temp_dir.h"

namespace zelt {
namespace {

// Five fields: the queue side of the copies, and the queue of the trimming tests.
std::shared_ptr<const rt::Layout> FiveFields() {
  // The first three fields match ThreeFields() in order, type and length. Extra (4) and Count (5)
  // have no counterpart there, and the copy tests use them to see what happens to the surplus.
  return rt::LayoutBuilder()
      .Prefix("Q")
      .Long("Id")
      .String("Name", 10)
      .String("City", 10)
      .String("Extra", 10)
      .Long("Count")
      .Build();
}

// Three fields: the table side of the copies (Id is its primary key).
std::shared_ptr<const rt::Layout> ThreeFields() {
  // Must stay a prefix of FiveFields(), because the copies pair fields by position.
  return rt::LayoutBuilder().Prefix("T").Long("Id").String("Name", 10).String("City", 10).Build();
}

// The reference members bind to temp_ and recorder_, so those are declared first. xml_ is declared
// last and is therefore destroyed first, while the recorder and the directory still exist.
class RecordSetTest : public ::testing::Test {
 protected:
  void TearDown() override {
    xml_.DirtyBit = 0;  // nothing of these tests is to be saved on destruction
  }

  // Appends entries with Id first..last (Name "n<Id>") to `queue`.
  static void Fill(rt::Queue& queue, int first, int last) {
    for (int id = first; id <= last; ++id) {
      // Clears the buffer first, so the fields not set here are blank or zero and hold nothing of
      // the entry before. Existing entries stay; a failed ASSERT leaves only this helper, not the
      // calling test.
      rt::CLEAR(queue);
      rt::WHAT(queue, 1).Assign(static_cast<std::int64_t>(id));
      rt::WHAT(queue, 2).Assign("n" + std::to_string(id));
      ASSERT_EQ(rt::ADD(queue), 0);
    }
  }

  // The Ids of the queue's entries, in order.
  static std::vector<int> Ids(rt::Queue& queue) {
    std::vector<int> ids;
    for (std::int64_t y = 1; y <= rt::RECORDS(queue); ++y) {
      // Overwrites the queue's record buffer; afterwards it holds the last entry, so tests that
      // check the buffer must do so before calling this.
      rt::GET(queue, y);
      ids.push_back(std::stoi(std::string(rt::WHAT(queue, 1).Text())));
    }
    return ids;
  }

  static std::vector<int> Range(int first, int last) {
    std::vector<int> ids;
    // Both ends are included, and a first above last gives an empty list.
    for (int id = first; id <= last; ++id) ids.push_back(id);
    return ids;
  }

  // A created, open table of ThreeFields() with records (id, name, city).
  std::unique_ptr<rt::File> MakeTable(
      const std::vector<std::tuple<int, std::string, std::string>>& records) {
    // The file name is fixed, so a test can make one such table in its directory. EXPECT is used
    // because ASSERT cannot stand in a function that returns a value. The table is returned open
    // and belongs to the caller.
    auto file = std::make_unique<rt::File>(ThreeFields(), "people", (dir_ / "t.db").string());
    // The unique primary key is what lets later tests provoke a duplicate-key error by adding an
    // Id twice.
    EXPECT_EQ(file->AddKey("BY_ID", {1}, rt::kKeyUnique | rt::kKeyPrimary), 0);
    EXPECT_EQ(rt::CREATE(*file), 0);
    EXPECT_EQ(rt::OPEN(*file, rt::kOpenShared), 0);
    for (const auto& [id, name, city] : records) {
      rt::CLEAR(*file);
      rt::WHAT(*file, 1).Assign(static_cast<std::int64_t>(id));
      rt::WHAT(*file, 2).Assign(name);
      rt::WHAT(*file, 3).Assign(city);
      EXPECT_EQ(rt::ADD(*file), 0);
    }
    return file;
  }

  // The table's records as "id/name/city" in file order.
  static std::vector<std::string> Rows(rt::File& file) {
    std::vector<std::string> rows;
    // SET without a key starts at the beginning, and NEXT returns a code other than 0 at the end.
    // The text fields are padded with blanks, so they are trimmed before being joined.
    rt::SET(file);
    while (rt::NEXT(file) == 0) {
      std::string row(rt::WHAT(file, 1).Text());
      row.append("/").append(TrimRight(rt::WHAT(file, 2).Text()));
      row.append("/").append(TrimRight(rt::WHAT(file, 3).Text()));
      rows.push_back(row);
    }
    return rows;
  }

  int CountLog(std::string_view part) const { return recorder_.LinesWith(part); }

  fixtures::TempDir temp_{"zelt_rs"};
  fixtures::Recorder recorder_;
  const std::filesystem::path& dir_ = temp_.path();
  std::vector<std::string>& log_ = recorder_.log;
  std::vector<std::string>& stops_ = recorder_.stops;
  ZeltXML xml_;
};

// AddRecord takes pointers to its values, so the tests keep the result in a named variable and
// pass its address.
rt::ANY Text(std::string_view text) {
  return rt::ANY::Value(text);
}

// ---- RecordCount ----------------------------------------------------------------------------

TEST_F(RecordSetTest, RecordCountByKind) {
  // The same object is bound to each kind in turn, and each count must follow the latest Init: 0
  // unbound, 1 for a group, the entries of a queue, the records of a table, and 0 for a view.
  EXPECT_EQ(xml_.RecordCount(), 0);  // nothing bound
  rt::Record group(FiveFields());
  xml_.Init(group.group(), "");
  EXPECT_EQ(xml_.RecordCount(), 1);
  rt::Queue queue(FiveFields());
  Fill(queue, 1, 7);
  xml_.Init(queue, "");
  EXPECT_EQ(xml_.RecordCount(), 7);
  auto table = MakeTable({{1, "a", "x"}, {2, "b", "y"}});
  xml_.Init(*table, "");
  EXPECT_EQ(xml_.RecordCount(), 2);
  rt::View view(*table);
  xml_.Init(view, "");
  EXPECT_EQ(xml_.RecordCount(), 0);
}

// ---- AddRecord and trimming -----------------------------------------------------------------

struct TrimCase {
  const char* name;
  int entries;  // in the queue before the add
  // Goes to TruncateAtATime, the number of entries removed once the limit of 100 is reached.
  LONG at_a_time;
  // 0 removes from the front, 1 from the end.
  LONG inverse;
  // True binds a scratch queue, and the trimming then goes through the fast delete.
  bool temp_q;
  std::vector<int> expect_ids;  // after the add of Id 999
  // The fast delete reports the count before and after: 100 entries less 10 give "About to Fast
  // Delete 100" and "End Fast Delete 90". The plain way reports nothing.
  std::vector<std::string> expect_stops;
};

TEST_F(RecordSetTest, AddRecordTrimsAtTheLimit) {
  // The new entry goes last, whichever end was trimmed. With 100 entries and 10 at a time, 11 to
  // 100 remain and 999 follows, 91 in all; with 99 entries the limit is not reached and nothing
  // goes.
  auto with_new = [](std::vector<int> ids) {
    ids.push_back(999);
    return ids;
  };
  // clang-format off
  const std::vector<TrimCase> cases = {
      {"first ten go", 100, 10, 0, false, with_new(Range(11, 100)), {}},
      {"last ten go", 100, 10, 1, false, with_new(Range(1, 90)), {}},
      {"one below the limit grows", 99, 10, 0, false, with_new(Range(1, 99)), {}},
      {"fast, first ten go", 100, 10, 0, true, with_new(Range(11, 100)),
       {"About to Fast Delete 100", "End Fast Delete 90"}},
      {"fast, last ten go", 100, 10, 1, true, with_new(Range(1, 90)),
       {"About to Fast Delete 100", "End Fast Delete 90"}},
      {"fast, last all go", 100, 100, 1, true, with_new({}),
       {"About to Fast Delete 100", "End Fast Delete 0"}},
      {"more at a time than entries", 100, 150, 0, false, with_new({}), {}},
  };
  // clang-format on
  for (const TrimCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The recorder serves all cases, so the messages of the case before are dropped first.
    stops_.clear();
    rt::Queue queue(FiveFields());
    rt::Queue temp(FiveFields());
    Fill(queue, 1, c.entries);
    if (c.temp_q) {
      xml_.Init(queue, "", temp);
    } else {
      // The scratch queue of an earlier case was destroyed at the end of its loop pass. The
      // pointer is cleared so that this case takes the plain way and does not reach the dead
      // queue.
      xml_.TempQ = nullptr;
      xml_.Init(queue, "");
    }
    xml_.MaxNumberOfRecords = 100;
    xml_.TruncateAtATime = c.at_a_time;
    xml_.InverseTruncateOrder = c.inverse;
    const rt::ANY id = Text("999");
    EXPECT_EQ(xml_.AddRecord(&id), 0);
    EXPECT_EQ(Ids(queue), c.expect_ids);
    EXPECT_EQ(stops_, c.expect_stops);
    // Holds for both ways: the scratch queue is empty after a fast delete and was not used in the
    // others.
    EXPECT_EQ(rt::RECORDS(temp), 0);
  }
}

TEST_F(RecordSetTest, TruncateIfNeededRefusals) {
  rt::Queue queue(FiveFields());
  Fill(queue, 1, 5);
  xml_.Init(queue, "");
  xml_.MaxNumberOfRecords = 5;
  // The queue is at its limit, but removing 0 entries would make no room, so the call refuses with
  // -401 and deletes nothing.
  xml_.TruncateAtATime = 0;
  EXPECT_EQ(xml_.TruncateIfNeeded(), -401);
  EXPECT_EQ(xml_.Error, -401);
  EXPECT_EQ(rt::RECORDS(queue), 5);
  // The refusal does not stop the add: the queue grows past the limit.
  const rt::ANY id = Text("6");
  EXPECT_EQ(xml_.AddRecord(&id), 0);
  EXPECT_EQ(rt::RECORDS(queue), 6);

  xml_.MaxNumberOfRecords = 0;  // no limit
  EXPECT_EQ(xml_.TruncateIfNeeded(), 0);

  rt::Record group(FiveFields());
  xml_.Init(group.group(), "");
  // Only queues can be trimmed, and a group cannot take a record either: both calls give -400, and
  // Error keeps the code.
  EXPECT_EQ(xml_.TruncateIfNeeded(), -400);
  EXPECT_EQ(xml_.AddRecord(&id), -400);
  EXPECT_EQ(xml_.Error, -400);
}

TEST_F(RecordSetTest, AddRecordValues) {
  rt::Queue queue(FiveFields());
  xml_.Init(queue, "");
  // Fields 4 and 5 hold something before each add: the add clears them.
  auto dirty_buffer = [&] {
    rt::WHAT(queue, 4).Assign("old");
    rt::WHAT(queue, 5).Assign("77");
  };
  const rt::ANY one = Text("1"), a = Text("a"), c = Text("c"), many = Text("3");

  dirty_buffer();
  EXPECT_EQ(xml_.AddRecord(&one, &a, &c), 0);
  dirty_buffer();
  // The value c comes after the gap and is not stored, so the entry holds just the Id, as the last
  // expected row shows.
  EXPECT_EQ(xml_.AddRecord(&one, nullptr, &c), 0);  // the omitted value ends the list
  xml_.InverseAddOrder = 1;
  EXPECT_EQ(xml_.AddRecord(&many), 0);  // goes first

  ASSERT_EQ(rt::RECORDS(queue), 3);
  // The entry added last stands first because InverseAddOrder was set for it; the other two keep
  // the order in which they were added.
  const std::vector<std::vector<std::string>> expect = {
      {"3", "", "", "", "0"}, {"1", "a", "c", "", "0"}, {"1", "", "", "", "0"}};
  for (int y = 1; y <= 3; ++y) {
    rt::GET(queue, y);
    for (int n = 1; n <= 5; ++n) {
      EXPECT_EQ(TrimRight(rt::WHAT(queue, n).Text()), expect[y - 1][n - 1])
          << "entry " << y << " field " << n;
    }
  }

  // Fewer fields taking part: only the first two are filled.
  xml_.AddFields = 2;
  xml_.InverseAddOrder = 0;
  // AddFields is set before this Init, and the check below expects _InternalAddFields to have
  // followed it. The third value is then passed but not stored.
  xml_.Init(queue, "");
  EXPECT_EQ(xml_._InternalAddFields, 2);
  EXPECT_EQ(xml_.AddRecord(&one, &a, &c), 0);
  rt::GET(queue, rt::RECORDS(queue));
  EXPECT_EQ(TrimRight(rt::WHAT(queue, 2).Text()), "a");
  EXPECT_EQ(TrimRight(rt::WHAT(queue, 3).Text()), "");

  // Set directly to a number above the 20 values an add handles; the add itself brings it back to
  // 20.
  xml_._InternalAddFields = 30;
  EXPECT_EQ(xml_.AddRecord(&one), 0);
  EXPECT_EQ(xml_._InternalAddFields, 20);
}

TEST_F(RecordSetTest, AddRecordIntoTable) {
  auto table = MakeTable({{1, "a", "x"}});
  xml_.Init(*table, "");
  xml_.LoggingOn = 1;
  const rt::ANY id = Text("2"), name = Text("b");
  EXPECT_EQ(xml_.AddRecord(&id, &name), 0);
  // The value not passed leaves the city blank, which gives "2/b/".
  EXPECT_EQ(Rows(*table), (std::vector<std::string>{"1/a/x", "2/b/"}));
  // A duplicate primary key: the run time's code and text, and a log line.
  EXPECT_EQ(xml_.AddRecord(&id), rt::kDuplicateKey);
  EXPECT_EQ(xml_.Error, rt::kDuplicateKey);
  EXPECT_FALSE(xml_.ErrorStr.empty());
  EXPECT_EQ(CountLog("AddRecord() : " + xml_.ErrorStr), 1);
  EXPECT_EQ(rt::RECORDS(*table), 2);
}

// ---- FastDelete -----------------------------------------------------------------------------

TEST_F(RecordSetTest, FastDeleteKeepsTheRange) {
  constexpr int r = 12;
  struct Case {
    // An end of 0 means the last entry and a start below 1 means the first: (0, 0) keeps all 12,
    // (12, 0) keeps only entry 12, and (-4, 2) keeps 1 and 2. A start above the end keeps nothing.
    // An end past the last entry, 13 here, is refused with -301 and changes nothing.
    LONG keep_start, keep_end, result;
    std::vector<int> ids;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {0, 0, 0, Range(1, r)},       {5, 3, 0, {}},
      {1, r + 1, -301, Range(1, r)}, {3, 7, 0, Range(3, 7)},
      {-4, 2, 0, Range(1, 2)},       {r, 0, 0, {r}},
      {r + 1, r, 0, {}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "FastDelete(" << c.keep_start << ", " << c.keep_end << ")");
    rt::Queue queue(FiveFields());
    rt::Queue temp(FiveFields());
    Fill(queue, 1, r);
    Fill(temp, 50, 52);  // scratch content is thrown away
    xml_.Init(queue, "", temp);
    EXPECT_EQ(xml_.FastDelete(c.keep_start, c.keep_end), c.result);
    EXPECT_EQ(xml_.Error, c.result);
    EXPECT_EQ(Ids(queue), c.ids);
    // After a refusal nothing is required of the scratch queue, so its content is checked only on
    // success.
    if (c.result == 0) {
      EXPECT_EQ(rt::RECORDS(temp), 0);
    }
  }
}

TEST_F(RecordSetTest, FastDeleteNeedsTempQAndABinding) {
  rt::Queue queue(FiveFields());
  Fill(queue, 1, 3);
  xml_.Init(queue, "");
  // No scratch queue was given, so the call refuses with -300 and leaves the three entries alone.
  EXPECT_EQ(xml_.FastDelete(2, 2), -300);
  EXPECT_EQ(rt::RECORDS(queue), 3);
  xml_.Init(queue, "", queue);  // the queue as its own scratch queue
  EXPECT_EQ(xml_.FastDelete(2, 3), 0);
  EXPECT_EQ(Ids(queue), Range(2, 3));

  rt::Queue temp(FiveFields());
  ZeltXML unbound_queue;
  unbound_queue._UseQueue = 1;  // bound as a queue, but to no queue
  unbound_queue.TempQ = &temp;
  // The result 100 tells of a missing binding, and the stop message is raised once. The scratch
  // queue is set, so the missing queue is the only thing that can be at fault.
  EXPECT_EQ(unbound_queue.FastDelete(1, 1), 100);
  ASSERT_EQ(stops_.size(), 1u);
  // rfind with position 0 tests whether the text starts with the phrase; what follows it is left
  // open.
  EXPECT_EQ(stops_[0].rfind("self.Q is NULL.", 0), 0u);
}

// ---- RemoveDuplicatesAfterSort --------------------------------------------------------------

TEST_F(RecordSetTest, RemoveDuplicatesKeepsTheLastOfEachRun) {
  rt::Queue queue(FiveFields());
  const std::vector<std::string> names = {"A", "A", "B", "B", "B", "C"};
  // The Id records the original position, so the survivors can be told apart although their names
  // are equal.
  for (std::size_t i = 0; i < names.size(); ++i) {
    rt::CLEAR(queue);
    rt::WHAT(queue, 1).Assign(static_cast<std::int64_t>(i + 1));
    rt::WHAT(queue, 2).Assign(names[i]);
    rt::ADD(queue);
  }
  xml_.Init(queue, "");
  // Compared on field 2 only (field 1 tells the entries apart).
  rt::SORT(queue, {2});
  // With 0 fields to compare nothing counts as equal: all six entries stay and DirtyBit is not
  // set.
  ASSERT_EQ(xml_.RemoveDuplicatesAfterSort(0), 0);
  EXPECT_EQ(rt::RECORDS(queue), 6);
  EXPECT_EQ(xml_.DirtyBit, 0);

  // Field 1 first in the comparison would keep them all; compare on the name alone by
  // binding a queue whose first field is the name.
  auto by_name = rt::LayoutBuilder().String("Name", 10).Long("Id").Build();
  // The names are added in order already, so equal ones are neighbours and no SORT is needed
  // before the call.
  rt::Queue named(by_name);
  for (std::size_t i = 0; i < names.size(); ++i) {
    rt::CLEAR(named);
    rt::WHAT(named, 1).Assign(names[i]);
    rt::WHAT(named, 2).Assign(static_cast<std::int64_t>(i + 1));
    rt::ADD(named);
  }
  xml_.Init(named, "");
  EXPECT_EQ(xml_.RemoveDuplicatesAfterSort(1), 0);
  std::vector<std::string> survivors;
  for (std::int64_t y = 1; y <= rt::RECORDS(named); ++y) {
    rt::GET(named, y);
    survivors.push_back(std::string(TrimRight(rt::WHAT(named, 1).Text())) + "#" +
                        std::string(rt::WHAT(named, 2).Text()));
  }
  // The runs are entries 1-2, 3-5 and 6. The last of each stays, hence the marks 2, 5 and 6.
  EXPECT_EQ(survivors, (std::vector<std::string>{"A#2", "B#5", "C#6"}));
  // DirtyBit is set because entries were removed; the calls that remove nothing leave it at 0.
  EXPECT_EQ(xml_.DirtyBit, 1);

  // Comparing both fields: nothing is equal, nothing goes.
  xml_.DirtyBit = 0;
  xml_.Init(queue, "");
  // The number 25 is above the field count of the queue, so the comparison covers all its fields,
  // and the differing Ids keep every entry.
  EXPECT_EQ(xml_.RemoveDuplicatesAfterSort(25), 0);
  EXPECT_EQ(rt::RECORDS(queue), 6);
  EXPECT_EQ(xml_.DirtyBit, 0);

  // A table bound: nothing happens, even to a queue still referred to.
  rt::Queue doubles(by_name);
  for (int i = 0; i < 2; ++i) {
    rt::WHAT(doubles, 1).Assign("A");
    rt::ADD(doubles);
  }
  auto table = MakeTable({});
  xml_.Init(*table, "");
  // Set by hand after the table was bound, so two equal entries are within reach. The binding
  // decides, not the pointer, and both entries stay.
  xml_.Q = &doubles;
  EXPECT_EQ(xml_.RemoveDuplicatesAfterSort(1), 0);
  EXPECT_EQ(rt::RECORDS(doubles), 2);
}

// ---- GetValue and SetValue ------------------------------------------------------------------

TEST_F(RecordSetTest, GetAndSetValueByName) {
  // Units carries the outside name "aws:units", while the other fields have only their labels.
  // With RemovePrefix the cases below find it as plain "Units".
  auto layout = rt::LayoutBuilder()
                    .Prefix("RES")
                    .String("Name", 20)
                    .Long("Temp")
                    .String("Units", 8)
                    .Name("aws:units")
                    .Build();
  rt::Record group(layout);
  xml_.RemovePrefix = 1;
  xml_.Init(group.group(), "");
  // No load has run: the names are made as the reader makes them.
  struct Case {
    const char* field;
    const char* value;
    LONG result;
  };
  const std::vector<Case> cases = {
      {"name", "Wiarton", 0}, {"TEMP", "15.0", 0}, {"Units", "km/h", 0}, {"nosuch", "x", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(xml_.SetValue(c.field, c.value, 0), c.result);
  }
  EXPECT_EQ(TrimRight(rt::WHAT(group.group(), 1).Text()), "Wiarton");
  // The text "15.0" was assigned to a whole-number field, which reads back as "15".
  EXPECT_EQ(rt::WHAT(group.group(), 2).Text(), "15");
  EXPECT_EQ(TrimRight(rt::WHAT(group.group(), 3).Text()), "km/h");

  EXPECT_EQ(TrimRight(xml_.GetValue("NAME", 0).Text()), "Wiarton");
  rt::ANY temp = xml_.GetValue("Temp", 0);
  temp.Assign("21");  // the reference reaches the field itself
  EXPECT_EQ(rt::WHAT(group.group(), 2).Text(), "21");
  const rt::ANY none = xml_.GetValue("nosuch", 0);
  // An unknown name gives a detached, empty value and leaves Error at 0, so a caller has to ask
  // IsDetached() to tell it from an empty field.
  EXPECT_TRUE(none.IsDetached());
  EXPECT_EQ(none.Text(), "");
  EXPECT_EQ(xml_.Error, 0);

  // Names of a load win: once the field table holds names, only they match.
  xml_._pFieldName[1] = "station";
  EXPECT_EQ(xml_.SetValue("Station", "CYVV", 0), 0);
  EXPECT_EQ(xml_.SetValue("name", "x", 0), -1);
  EXPECT_EQ(TrimRight(rt::WHAT(group.group(), 1).Text()), "CYVV");
}

TEST_F(RecordSetTest, GetAndSetValueUseTheNamesOfTheLastLoad) {
  auto layout = rt::LayoutBuilder().Prefix("RES").String("Name", 20).String("City", 20).Build();
  rt::Queue queue(layout);
  xml_.RemovePrefix = 1;
  xml_.LoadFields = 1;  // the load names field 1 only
  const std::string doc =
      "<queue><item><name>Ann</name></item><item><name>Bob</name></item></queue>";
  ASSERT_EQ(xml_.Load(queue, doc, static_cast<LONG>(doc.size())), 0);
  ASSERT_EQ(rt::RECORDS(queue), 2);
  // The load leaves its last record in the buffer, so the value is available without a GET.
  EXPECT_EQ(TrimRight(xml_.GetValue("NAME", 0).Text()), "Bob");  // the last record read
  EXPECT_EQ(xml_.SetValue("Name", "Cy", 0), 0);
  EXPECT_EQ(TrimRight(rt::WHAT(queue, 1).Text()), "Cy");
  // LoadFields limited the load to field 1, so the second field has no name in the table and stays
  // blank.
  EXPECT_EQ(xml_.SetValue("city", "Oslo", 0), -1);  // not among the loaded names
  EXPECT_EQ(TrimRight(rt::WHAT(queue, 2).Text()), "");
}

TEST_F(RecordSetTest, GetValueOfAQueueAndATableElement) {
  rt::Queue queue(FiveFields());
  xml_.Init(queue, "");
  // RemovePrefix is not set here, so the prefix is part of the name: field Q:CITY is asked for as
  // "q.city".
  EXPECT_EQ(xml_.SetValue("q.city", "Paris", 0), 0);  // colons read as points
  EXPECT_EQ(TrimRight(rt::WHAT(queue, 3).Text()), "Paris");

  auto layout = rt::LayoutBuilder().Long("Id").Long("Price").Dim(3).Build();
  // The table is neither created nor opened; getting and setting a value works on its record
  // buffer alone.
  rt::File file(layout, "prices", (dir_ / "p.db").string());
  xml_.Init(file, "");
  // The last argument picks the element of a field with dimensions, here the second of three; the
  // tests on plain fields pass 0.
  EXPECT_EQ(xml_.SetValue("PRICE", "7", 2), 0);
  EXPECT_EQ(rt::WHAT(file, 2, 2).Text(), "7");
  EXPECT_EQ(xml_.GetValue("price", 2).Text(), "7");
}

// ---- Copy -----------------------------------------------------------------------------------

TEST_F(RecordSetTest, CopyBetweenTableOfThreeAndQueueOfFive) {
  auto table = MakeTable({{1, "Ann", "Oslo"}, {2, "Bob", "Rome"}});
  rt::Queue queue(FiveFields());
  Fill(queue, 40, 41);  // emptied by the copy
  xml_.Init(*table, "");
  xml_.LoggingOn = 1;

  // The second argument gives the direction: 0 copies from the bound table to the queue passed in,
  // 1 from that queue to the bound table.
  ASSERT_EQ(xml_.Copy(queue, 0), 0);
  ASSERT_EQ(rt::RECORDS(queue), 2);
  rt::GET(queue, 2);
  EXPECT_EQ(rt::WHAT(queue, 1).Text(), "2");
  EXPECT_EQ(TrimRight(rt::WHAT(queue, 2).Text()), "Bob");
  EXPECT_EQ(TrimRight(rt::WHAT(queue, 3).Text()), "Rome");
  // Fields 4 and 5 have no source in the table and come out blank and zero.
  EXPECT_EQ(TrimRight(rt::WHAT(queue, 4).Text()), "");
  EXPECT_EQ(rt::WHAT(queue, 5).Text(), "0");

  // Back the other way: three new records replace the old ones, one warning each.
  rt::FREE(queue);
  for (int id : {7, 8, 9}) {
    rt::CLEAR(queue);
    rt::WHAT(queue, 1).Assign(static_cast<std::int64_t>(id));
    rt::WHAT(queue, 2).Assign("p" + std::to_string(id));
    rt::WHAT(queue, 3).Assign("c" + std::to_string(id));
    // The table has no fourth field, so this value is dropped, and that is what the warnings
    // checked below are about.
    rt::WHAT(queue, 4).Assign("lost");
    rt::ADD(queue);
  }
  ASSERT_EQ(xml_.Copy(queue, 1), 0);
  EXPECT_EQ(Rows(*table), (std::vector<std::string>{"7/p7/c7", "8/p8/c8", "9/p9/c9"}));
  EXPECT_EQ(CountLog("ZeltXML.Copy() : WARNING: The file has fewer fields than the queue, "
                     "only the first 3 fields will be copied"),
            3);
  // Replacing the records runs in a transaction, which must be finished when Copy returns.
  EXPECT_FALSE(rt::InTransaction());
}

TEST_F(RecordSetTest, CopyOpensAClosedTableAndClosesItAgain) {
  auto table = MakeTable({{1, "Ann", "Oslo"}});
  rt::CLOSE(*table);
  rt::Queue queue(FiveFields());
  xml_.Init(*table, "");
  ASSERT_EQ(xml_.Copy(queue, 0), 0);
  EXPECT_EQ(rt::RECORDS(queue), 1);
  // A status of 0 means closed: Copy opened the table for itself and must hand it back in the
  // state it found it.
  EXPECT_EQ(rt::STATUS(*table), 0);

  // A table that cannot be opened: the run time's code and the composed text.
  rt::File missing(ThreeFields(), "people", (dir_ / "none.db").string());
  xml_.Init(missing, "");
  xml_.LoggingOn = 1;
  EXPECT_EQ(xml_.Copy(queue, 1), rt::kFileNotFound);
  EXPECT_EQ(xml_.ErrorStr.rfind("Failed to open the Table (File) to add to (", 0), 0u);
  EXPECT_EQ(CountLog("Copy() : Failed to open the Table (File) to add to ("), 1);
  EXPECT_EQ(rt::RECORDS(queue), 1);
}

TEST_F(RecordSetTest, FailingCopyIntoTableKeepsTheOldRecords) {
  auto table = MakeTable({{1, "Ann", "Oslo"}, {2, "Bob", "Rome"}});
  rt::Queue queue(FiveFields());
  Fill(queue, 5, 7);
  // The queue now holds 5, 6, 7, 6. Three records go in and the fourth breaks the primary key,
  // after the old records have already been removed.
  Fill(queue, 6, 6);  // a second record with key 6: the insert fails half way
  xml_.Init(*table, "");
  xml_.LoggingOn = 1;
  EXPECT_EQ(xml_.Copy(queue, 1), rt::kDuplicateKey);
  EXPECT_EQ(xml_.Error, rt::kDuplicateKey);
  EXPECT_EQ(CountLog("Copy() : Adding a record from the queue to the file failed. Error 40: "), 1);
  // The removal and the three inserts are undone together, so the table shows its first two
  // records again.
  EXPECT_EQ(Rows(*table), (std::vector<std::string>{"1/Ann/Oslo", "2/Bob/Rome"}));
  EXPECT_FALSE(rt::InTransaction());
}

TEST_F(RecordSetTest, CopyBetweenQueues) {
  rt::Queue bound(FiveFields());
  rt::Queue other(FiveFields());
  Fill(bound, 1, 3);
  Fill(other, 10, 11);
  xml_.Init(bound, "");
  // The entries 10 and 11 are replaced, not added to. Entry 4 is then appended to the other queue,
  // and the copy back carries all four over.
  ASSERT_EQ(xml_.Copy(other, 0), 0);
  EXPECT_EQ(Ids(other), Range(1, 3));
  Fill(other, 4, 4);
  ASSERT_EQ(xml_.Copy(other, 1), 0);
  EXPECT_EQ(Ids(bound), Range(1, 4));
  // A queue copied onto itself stays as it is.
  EXPECT_EQ(xml_.Copy(bound, 0), 0);
  EXPECT_EQ(xml_.Copy(bound, 1), 0);
  EXPECT_EQ(Ids(bound), Range(1, 4));
}

TEST_F(RecordSetTest, CopyGroupIntoALongerGroupFillsBlanks) {
  auto short_layout = rt::LayoutBuilder().String("A", 4).String("B", 4).Build();
  auto long_layout = rt::LayoutBuilder().String("A", 4).String("B", 4).Long("C").Build();
  rt::Record small(short_layout);
  rt::Record large(long_layout);
  rt::WHAT(small.group(), 1).Assign("abcd");
  rt::WHAT(small.group(), 2).Assign("ef");
  rt::WHAT(large.group(), 3).Assign(static_cast<std::int64_t>(12345));
  xml_.Init(small.group(), "");
  ASSERT_EQ(xml_.Copy(large.group(), 0), 0);
  const std::string image(reinterpret_cast<const char*>(large.data()), large.size());
  // Groups are copied as raw bytes: 8 bytes come from the short group, and the remaining 4 bytes,
  // the number C, are overwritten with blanks and not with a zero.
  EXPECT_EQ(image, "abcdef      ");  // B's blanks, then C filled with blanks

  // From the longer group back: the shorter length is copied.
  rt::WHAT(large.group(), 1).Assign("wxyz");
  // Only the 8 bytes the short group has are copied, so nothing is written past its end.
  ASSERT_EQ(xml_.Copy(large.group(), 1), 0);
  EXPECT_EQ(rt::WHAT(small.group(), 1).Text(), "wxyz");
}

TEST_F(RecordSetTest, CopyWithoutABindingStops) {
  ZeltXML unbound;
  rt::Record group(FiveFields());
  unbound._UseGroup = 1;  // bound as a group, but to none
  // The flag says a group is bound, but there is none, so Copy raises one stop and returns 100.
  EXPECT_EQ(unbound.Copy(group.group(), 0), 100);
  EXPECT_EQ(stops_.size(), 1u);
  rt::Queue queue(FiveFields());
  ZeltXML view_bound;
  auto table = MakeTable({});
  rt::View view(*table);
  view_bound.Init(view, "");
  // A view cannot take part in a copy and gives the same result as a missing binding.
  EXPECT_EQ(view_bound.Copy(queue, 0), 100);
}

// ---- Lock discipline ------------------------------------------------------------------------

// Counts the lock taken and given back, with the counts the family passes.
class CountingXml : public ZeltXML {
 public:
  void _Wait(LONG p_Count) override {
    EXPECT_EQ(p_Count, -200);
    // The depth rises with each lock taken and falls with each release, so nested calls may raise
    // it above 1 as long as it returns to 0.
    ++depth;
    ++taken;
    ZeltXML::_Wait(p_Count);
  }
  void _Release(LONG p_Count) override {
    EXPECT_EQ(p_Count, -201);
    --depth;
    ZeltXML::_Release(p_Count);
  }
  int depth = 0;
  // Shows that the lock was used at all; a method that took no lock would also end with a depth of
  // 0.
  int taken = 0;
};

TEST_F(RecordSetTest, EveryWayOutGivesTheLockBack) {
  rt::Queue queue(FiveFields());
  rt::Queue other(FiveFields());
  rt::Record group(FiveFields());
  Fill(queue, 1, 5);
  const rt::ANY one = Text("1");
  struct Case {
    const char* name;
    std::function<LONG(CountingXml&)> run;
    LONG result;
  };
  auto on_queue = [&](CountingXml& x) { x.Init(queue, ""); };
  // The cases cover successes as well as refusals, since an early return is where a release is
  // easily forgotten. They share the queues, so each one starts from what the cases before it have
  // left.
  const std::vector<Case> cases = {
      {"count",
       [&](CountingXml& x) {
         on_queue(x);
         return x.RecordCount();
       },
       5},
      {"add to group",
       [&](CountingXml& x) {
         x.Init(group.group(), "");
         return x.AddRecord(&one);
       },
       -400},
      {"truncate refused",
       [&](CountingXml& x) {
         on_queue(x);
         x.MaxNumberOfRecords = 1;
         return x.TruncateIfNeeded();
       },
       -401},
      {"add with trimming",
       [&](CountingXml& x) {
         x.Init(queue, "", other);
         x.MaxNumberOfRecords = 6;
         x.TruncateAtATime = 1;
         return x.AddRecord(&one);
       },
       0},
      {"fast delete without TempQ",
       [&](CountingXml& x) {
         on_queue(x);
         return x.FastDelete(1, 1);
       },
       -300},
      {"fast delete past the end",
       [&](CountingXml& x) {
         x.Init(queue, "", other);
         return x.FastDelete(1, 99);
       },
       -301},
      {"copy unbound",
       [&](CountingXml& x) {
         x._UseQueue = 1;
         return x.Copy(other, 0);
       },
       100},
      {"copy queue",
       [&](CountingXml& x) {
         on_queue(x);
         return x.Copy(other, 0);
       },
       0},
      {"copy group",
       [&](CountingXml& x) {
         on_queue(x);
         return x.Copy(group.group(), 1);
       },
       0},
      {"set by name",
       [&](CountingXml& x) {
         on_queue(x);
         return x.SetValue("nosuch", "", 0);
       },
       -1},
      {"get by name",
       [&](CountingXml& x) {
         on_queue(x);
         return static_cast<LONG>(x.GetValue("q.id", 0).Text().size());
       },
       1},
      {"de-duplicate",
       [&](CountingXml& x) {
         on_queue(x);
         return x.RemoveDuplicatesAfterSort(2);
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object for each case starts both counts at zero and carries over no binding or limit.
    CountingXml xml;
    EXPECT_EQ(c.run(xml), c.result);
    EXPECT_EQ(xml.depth, 0);
    EXPECT_GT(xml.taken, 0);
  }
}

}  // namespace
}  // namespace zelt
