#include "runtime/queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/os.h"
#include "runtime/record_services.h"

namespace rt {
namespace {

class QueueTest : public ::testing::Test {
 protected:
  QueueTest()
      : queue_(LayoutBuilder()
                   .Prefix("Q")
                   .String("Name", 8)
                   .Long("Count")
                   .Real("Score")
                   .CString("Tag", 6)
                   .Build()) {}

  void Add(const std::string& name, int count, double score = 0, const char* tag = "") {
    CLEAR(queue_);
    WHAT(queue_, 1).Assign(name);
    WHAT(queue_, 2).Assign(std::int64_t{count});
    WHAT(queue_, 3).Assign(score);
    WHAT(queue_, 4).Assign(tag);
    ASSERT_EQ(ADD(queue_), 0);
  }

  // "name:count" of every entry, in order (moves the buffer).
  std::string Contents() {
    std::string out;
    for (std::int64_t i = 1; i <= RECORDS(queue_); ++i) {
      EXPECT_EQ(GET(queue_, i), 0);
      if (!out.empty()) out += ' ';
      std::string name(WHAT(queue_, 1).Text());
      name.erase(name.find_last_not_of(' ') + 1);
      out += name + ":" + std::string(WHAT(queue_, 2).Text());
    }
    return out;
  }

  Queue queue_;
};

TEST_F(QueueTest, AddGetPutDeleteFree) {
  Add("a", 1);
  Add("b", 2);
  Add("c", 3);
  EXPECT_EQ(RECORDS(queue_), 3);
  EXPECT_EQ(POINTER(queue_), 3);
  EXPECT_EQ(WHO(queue_, 2), "Q:COUNT");
  EXPECT_EQ(HOWMANY(queue_, 2), 1);
  EXPECT_FALSE(ISGROUP(queue_, 2));

  CLEAR(queue_);
  WHAT(queue_, 1).Assign("first");
  EXPECT_EQ(ADD(queue_, 1), 0);
  EXPECT_EQ(POINTER(queue_), 1);
  WHAT(queue_, 1).Assign("mid");
  EXPECT_EQ(ADD(queue_, 3), 0);
  WHAT(queue_, 1).Assign("end");
  EXPECT_EQ(ADD(queue_, 100), 0);
  EXPECT_EQ(POINTER(queue_), 6);
  EXPECT_EQ(Contents(), "first:0 a:1 mid:0 b:2 c:3 end:0");

  EXPECT_EQ(GET(queue_, 4), 0);
  WHAT(queue_, 2).Assign("20");
  EXPECT_EQ(PUT(queue_), 0);
  EXPECT_EQ(DELETE(queue_), 0);  // deletes entry 4, which PUT changed
  EXPECT_EQ(POINTER(queue_), 0);
  EXPECT_EQ(DELETE(queue_), kEntryNotFound);
  EXPECT_EQ(PUT(queue_), kEntryNotFound);
  EXPECT_EQ(Contents(), "first:0 a:1 mid:0 c:3 end:0");

  WHAT(queue_, 1).Assign("kept");
  EXPECT_EQ(GET(queue_, 0), kEntryNotFound);
  EXPECT_EQ(ERRORCODE(), kEntryNotFound);
  EXPECT_EQ(ERROR(), "Entry Not Found");
  EXPECT_EQ(GET(queue_, 6), kEntryNotFound);
  EXPECT_EQ(WHAT(queue_, 1).Text(), "kept    ");  // a failed GET leaves the buffer
  EXPECT_EQ(ADD(queue_, 0), kEntryNotFound);

  EXPECT_EQ(FREE(queue_), 0);
  EXPECT_EQ(ERRORCODE(), 0);
  EXPECT_EQ(RECORDS(queue_), 0);
  EXPECT_EQ(WHAT(queue_, 1).Text(), "kept    ");  // FREE keeps the buffer
  Add("again", 1);
  EXPECT_EQ(Contents(), "again:1");
}

TEST_F(QueueTest, GetByKeyFindsTheFirstEqualEntry) {
  Add("x", 1, 0.5, "t1");
  Add("y", 2, 1.5, "t2");
  Add("x", 3, 2.5, "t3");
  Add("y", 2, 3.5, "t4");

  CLEAR(queue_);
  WHAT(queue_, 1).Assign("y");
  EXPECT_EQ(GET(queue_, {1}), 0);
  EXPECT_EQ(POINTER(queue_), 2);
  EXPECT_EQ(WHAT(queue_, 4).Text(), "t2");

  CLEAR(queue_);
  WHAT(queue_, 1).Assign("x");
  WHAT(queue_, 2).Assign("3");
  EXPECT_EQ(GET(queue_, {1, 2}), 0);
  EXPECT_EQ(POINTER(queue_), 3);

  CLEAR(queue_);
  WHAT(queue_, 4).Assign("t4");  // a CSTRING key compares up to its zero byte
  EXPECT_EQ(GET(queue_, {4}), 0);
  EXPECT_EQ(POINTER(queue_), 4);

  CLEAR(queue_);
  WHAT(queue_, 3).Assign("2.5");
  EXPECT_EQ(GET(queue_, {3}), 0);
  EXPECT_EQ(WHAT(queue_, 2).Text(), "3");

  CLEAR(queue_);
  WHAT(queue_, 1).Assign("z");
  EXPECT_EQ(GET(queue_, {1}), kEntryNotFound);
  EXPECT_EQ(WHAT(queue_, 1).Text(), "z       ");
  EXPECT_EQ(GET(queue_, {9}), kEntryNotFound);
}

TEST_F(QueueTest, SortIsStableAscendingAndDescending) {
  Add("b", 2);
  Add("a", 2);
  Add("c", 1);
  Add("a", 1);
  Add("ab", 3);
  Add("b", 1);
  EXPECT_EQ(SORT(queue_, {1}), 0);
  EXPECT_EQ(Contents(), "a:2 a:1 ab:3 b:2 b:1 c:1");
  EXPECT_EQ(SORT(queue_, {-2, 1}), 0);
  EXPECT_EQ(Contents(), "ab:3 a:2 b:2 a:1 b:1 c:1");
  EXPECT_EQ(SORT(queue_, {2}), 0);
  EXPECT_EQ(Contents(), "a:1 b:1 c:1 a:2 b:2 ab:3");
  EXPECT_EQ(POINTER(queue_), 6);
  EXPECT_EQ(SORT(queue_, {0}), kInvalidFieldType);
  EXPECT_EQ(SORT(queue_, {5}), kInvalidFieldType);
  EXPECT_EQ(Contents(), "a:1 b:1 c:1 a:2 b:2 ab:3");
}

TEST_F(QueueTest, SortsNumbersByValue) {
  for (int v : {10, -5, 300, 0, 7}) Add("n", v, -v * 0.5);
  EXPECT_EQ(SORT(queue_, {2}), 0);
  EXPECT_EQ(Contents(), "n:-5 n:0 n:7 n:10 n:300");
  EXPECT_EQ(SORT(queue_, {3}), 0);  // REAL score = -count/2
  EXPECT_EQ(Contents(), "n:300 n:10 n:7 n:0 n:-5");
}

TEST_F(QueueTest, DeleteRange) {
  for (int i = 1; i <= 10; ++i) Add("e", i);
  EXPECT_EQ(DeleteRange(queue_, 2, 3), 0);
  EXPECT_EQ(Contents(), "e:1 e:5 e:6 e:7 e:8 e:9 e:10");
  EXPECT_EQ(DeleteRange(queue_, 6, 100), 0);
  EXPECT_EQ(Contents(), "e:1 e:5 e:6 e:7 e:8");
  EXPECT_EQ(DeleteRange(queue_, 9, 1), 0);
  EXPECT_EQ(DeleteRange(queue_, 0, 1), kEntryNotFound);
  EXPECT_EQ(DeleteRange(queue_, 1, -1), kEntryNotFound);
  EXPECT_EQ(DeleteRange(queue_, 1, 5), 0);
  EXPECT_EQ(RECORDS(queue_), 0);
  Add("e", 11);
  EXPECT_EQ(Contents(), "e:11");
}

TEST_F(QueueTest, OutOfMemoryLeavesTheQueueAsItWas) {
  Add("a", 1);
  {
    platform::FaultScope no_memory([](platform::Op op, std::string_view) {
      return op == platform::Op::Alloc ? platform::kErrNoMemory : 0;
    });
    // The first chunk still has room: no allocation is needed.
    WHAT(queue_, 1).Assign("b");
    EXPECT_EQ(ADD(queue_), 0);
    EXPECT_EQ(FREE(queue_), 0);
    EXPECT_EQ(ReleaseStorage(queue_), 0);
    EXPECT_EQ(StorageBytes(queue_), 0u);
    EXPECT_EQ(ADD(queue_), kNoMemory);
    EXPECT_EQ(ERROR(), "Insufficient Memory");
    EXPECT_EQ(RECORDS(queue_), 0);
  }
  EXPECT_EQ(ADD(queue_), 0);
  EXPECT_EQ(RECORDS(queue_), 1);
}

// FREE keeps the storage for the next entries, as std::vector::clear keeps its capacity:
// refilling to the same size allocates nothing, and the entries read back in their new order.
TEST_F(QueueTest, FreeKeepsStorageForTheNextFill) {
  constexpr int kEntries = 40000;  // several chunks and a grown order
  for (int i = 0; i < kEntries; ++i) Add("first", i);
  DeleteRange(queue_, 100, 50);  // freed slots must not outlive FREE
  const std::size_t kept = StorageBytes(queue_);
  EXPECT_EQ(FREE(queue_), 0);
  EXPECT_EQ(RECORDS(queue_), 0);
  EXPECT_EQ(POINTER(queue_), 0);
  EXPECT_EQ(StorageBytes(queue_), kept);
  {
    platform::FaultScope no_memory([](platform::Op op, std::string_view) {
      return op == platform::Op::Alloc ? platform::kErrNoMemory : 0;
    });
    for (int i = 0; i < kEntries; ++i) Add("second", kEntries - i);
  }
  EXPECT_EQ(StorageBytes(queue_), kept);
  ASSERT_EQ(RECORDS(queue_), kEntries);
  for (int position : {1, 100, 149, kEntries}) {
    ASSERT_EQ(GET(queue_, position), 0);
    EXPECT_EQ(WHAT(queue_, 1).Text(), "second  ");
    EXPECT_EQ(WHAT(queue_, 2).Text(), std::to_string(kEntries - position + 1));
  }
  // Distinct slots: writing one entry leaves its neighbours as they were.
  ASSERT_EQ(GET(queue_, 2), 0);
  WHAT(queue_, 2).Assign(std::int64_t{-1});
  ASSERT_EQ(PUT(queue_), 0);
  ASSERT_EQ(GET(queue_, 1), 0);
  EXPECT_EQ(WHAT(queue_, 2).Text(), std::to_string(kEntries));

  EXPECT_EQ(ReleaseStorage(queue_), 0);  // entries held: nothing is given back
  EXPECT_EQ(RECORDS(queue_), kEntries);
  EXPECT_EQ(StorageBytes(queue_), kept);
  FREE(queue_);
  EXPECT_EQ(ReleaseStorage(queue_), 0);
  EXPECT_EQ(StorageBytes(queue_), 0u);
  Add("again", 1);
  EXPECT_EQ(Contents(), "again:1");
}

TEST_F(QueueTest, MovedQueueKeepsItsEntries) {
  Add("a", 1);
  Add("b", 2);
  Queue moved(std::move(queue_));
  EXPECT_EQ(RECORDS(moved), 2);
  EXPECT_EQ(GET(moved, 2), 0);
  EXPECT_EQ(WHAT(moved, 2).Text(), "2");
}

// SORT on random records of every kind agrees with a stable sort of their values, including
// long strings that tie in their first 64 bytes and PSTRINGs holding zero bytes.
TEST(QueueSortTest, AgreesWithAStableSortOfTheValues) {
  auto layout = LayoutBuilder()
                    .Long("id").String("long", 70).CString("c", 4).PString("p", 4)
                    .Short("s").Real("r").Decimal("d", 5, 2).Byte("b").Dim(2)
                    .Build();
  struct Row {
    int id;
    std::string text[3];
    double number[4];
    std::string bytes;
  };
  std::mt19937 random(5);
  Queue queue(layout);
  std::vector<Row> rows;
  const auto pick = [&](const char* choices) { return choices[random() % std::strlen(choices)]; };
  for (int id = 1; id <= 3000; ++id) {
    Row row;
    row.id = id;
    row.text[0] = std::string(66, 'x') + pick("ab") + pick("ab") + pick("ab") + pick(" a");
    row.text[1] = std::string(random() % 4, pick("ab"));
    row.text[2] = std::string(random() % 4, pick("a\0"));
    row.number[0] = static_cast<int>(random() % 7) - 3;
    row.number[1] = (static_cast<int>(random() % 9) - 4) * 0.5;
    if (row.number[1] == 0 && random() % 2) row.number[1] = -0.0;
    row.number[2] = (static_cast<int>(random() % 9) - 4) * 0.25;
    row.bytes = {static_cast<char>(random() % 3), static_cast<char>(random() % 3)};
    WHAT(queue, 1).Assign(std::int64_t{id});
    for (int f = 0; f < 3; ++f) WHAT(queue, f + 2).Assign(row.text[f]);
    for (int f = 0; f < 3; ++f) WHAT(queue, f + 5).Assign(row.number[f]);
    for (int k = 0; k < 2; ++k) WHAT(queue, 8, k + 1).Assign(std::int64_t{row.bytes[k]});
    ASSERT_EQ(ADD(queue), 0);
    rows.push_back(row);
  }
  const auto compare = [](const Row& a, const Row& b, int field) {
    if (field >= 2 && field <= 4) return a.text[field - 2].compare(b.text[field - 2]);
    if (field >= 5 && field <= 7) {
      const double x = a.number[field - 5], y = b.number[field - 5];
      return x < y ? -1 : (y < x ? 1 : 0);
    }
    return a.bytes.compare(b.bytes);
  };
  for (int round = 0; round < 30; ++round) {
    std::vector<int> fields;
    for (int count = 1 + static_cast<int>(random() % 3); count > 0; --count) {
      const int field = 2 + static_cast<int>(random() % 7);
      fields.push_back(random() % 2 ? field : -field);
    }
    ASSERT_EQ(SORT(queue, fields), 0);
    std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
      for (int n : fields) {
        const int order = compare(a, b, n < 0 ? -n : n);
        if (order != 0) return n < 0 ? order > 0 : order < 0;
      }
      return false;
    });
    for (std::size_t i = 0; i < rows.size(); ++i) {
      ASSERT_EQ(GET(queue, static_cast<std::int64_t>(i + 1)), 0);
      ASSERT_EQ(WHAT(queue, 1).Text(), std::to_string(rows[i].id)) << "round " << round;
    }
  }
}

// Random operations on a queue and on a std::vector of the same records must agree.
TEST(QueueModelTest, BehavesLikeAVector) {
  auto layout = LayoutBuilder().Long("key").String("pad", 23).Build();
  Queue queue(layout);
  std::vector<int> model;
  std::int64_t model_pointer = 0;
  std::mt19937 random(12345);
  int next_value = 0;
  const auto value_at = [&](std::int64_t position) {
    EXPECT_EQ(GET(queue, position), 0);
    return std::stoi(std::string(WHAT(queue, 1).Text()));
  };
  for (int step = 0; step < 20000; ++step) {
    const int op = static_cast<int>(random() % 100);
    const auto size = static_cast<std::int64_t>(model.size());
    if (op < 35) {  // add at the end
      WHAT(queue, 1).Assign(std::int64_t{++next_value});
      ASSERT_EQ(ADD(queue), 0);
      model.push_back(next_value);
      model_pointer = static_cast<std::int64_t>(model.size());
    } else if (op < 55) {  // add at a position
      const std::int64_t position = 1 + static_cast<std::int64_t>(random() % (model.size() + 2));
      WHAT(queue, 1).Assign(std::int64_t{++next_value});
      ASSERT_EQ(ADD(queue, position), 0);
      const std::int64_t at = std::min(position - 1, size);
      model.insert(model.begin() + at, next_value);
      model_pointer = at + 1;
    } else if (op < 70 && size > 0) {  // get then delete
      const std::int64_t position = 1 + static_cast<std::int64_t>(random() % model.size());
      ASSERT_EQ(GET(queue, position), 0);
      ASSERT_EQ(DELETE(queue), 0);
      model.erase(model.begin() + position - 1);
      model_pointer = 0;
    } else if (op < 80 && size > 0) {  // get then put
      const std::int64_t position = 1 + static_cast<std::int64_t>(random() % model.size());
      ASSERT_EQ(GET(queue, position), 0);
      WHAT(queue, 1).Assign(std::int64_t{++next_value});
      ASSERT_EQ(PUT(queue), 0);
      model[static_cast<std::size_t>(position - 1)] = next_value;
      model_pointer = position;
    } else if (op < 85) {  // delete a range
      const std::int64_t first = 1 + static_cast<std::int64_t>(random() % (model.size() + 1));
      const std::int64_t count = static_cast<std::int64_t>(random() % 20);
      ASSERT_EQ(DeleteRange(queue, first, count), 0);
      if (first <= size) {
        const std::int64_t last = std::min(size, first + count - 1);
        model.erase(model.begin() + first - 1, model.begin() + last);
      }
      model_pointer = 0;
    } else if (op < 87) {  // sort descending
      ASSERT_EQ(SORT(queue, {-1}), 0);
      std::stable_sort(model.begin(), model.end(), std::greater<int>());
      model_pointer = 0;
    } else if (op < 88) {
      ASSERT_EQ(FREE(queue), 0);
      model.clear();
      model_pointer = 0;
    } else if (size > 0) {  // find by key
      const int wanted = model[random() % model.size()];
      WHAT(queue, 1).Assign(std::int64_t{wanted});
      ASSERT_EQ(GET(queue, {1}), 0);
      model_pointer = std::find(model.begin(), model.end(), wanted) - model.begin() + 1;
    }
    ASSERT_EQ(RECORDS(queue), static_cast<std::int64_t>(model.size()));
    ASSERT_EQ(POINTER(queue), model_pointer) << "step " << step;
    if (step % 500 == 0) {
      for (std::size_t i = 0; i < model.size(); ++i) {
        ASSERT_EQ(value_at(static_cast<std::int64_t>(i + 1)), model[i]) << "step " << step;
      }
      model_pointer = model.empty() ? model_pointer : static_cast<std::int64_t>(model.size());
    }
  }
}

}  // namespace
}  // namespace rt
