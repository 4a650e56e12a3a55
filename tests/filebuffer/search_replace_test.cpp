// Tests of ZeltBinary::SearchAndReplace.
#include <gtest/gtest.h>

#include <string>

#include "filebuffer/zelt_binary.h"
#include "filebuffer_fixture.h"
#include "platform/os.h"

namespace zelt {
namespace {

using SearchReplaceTest = FileBufferTest;

// Checks SearchAndReplace on data set in memory or loaded from a file: the replaced text, the
// limit set by the buffer's capacity, and the code and message of each failure. The object keeps
// its buffer between calls, so later steps in a test build on what earlier ones left.
TEST_F(SearchReplaceTest, ReplacesLeftToRightWithoutOverlap) {
  struct Case {
    std::string text, find, replace, expected;
  } cases[] = {
      {"aaaaa", "aa", "b", "bba"},
      {"banana", "a", "", "bnn"},
      {"banana", "an", "AN", "bANANa"},    // same length: in place
      {"abab", "ab", "abab", "abababab"},  // inserted text is not searched again
      {"Ab ab", "ab", "x", "Ab x"},        // case counts
      {"nothing here", "zz", "y", "nothing here"},
      {"tail  ", "  ", "_", "tail_"},  // trailing blanks are part of the text
  };
  for (const Case& c : cases) {
    ZeltBinary object;
    // The largest growth here is "abab" to eight bytes, four more than its length, so eight spare
    // bytes are enough.
    SetData(object, c.text, 8);
    EXPECT_EQ(object.SearchAndReplace(c.find, c.replace), 0) << c.text;
    EXPECT_EQ(Data(object), c.expected);
    EXPECT_EQ(object.Error, 0);
    EXPECT_EQ(object.DirtyBit, 0);
  }
}

TEST_F(SearchReplaceTest, GrowthFitsOnlyInsideTheCapacity) {
  WriteFile(Path("d.txt"), "x-x-x");
  ZeltBinary object;
  object._ExtraBufferSize = 3;
  ASSERT_EQ(object.Load(Path("d.txt")), 0);
  EXPECT_EQ(object.SearchAndReplace("x", "yy"), 0);  // 5 -> 8 bytes, capacity 8
  EXPECT_EQ(Data(object), "yy-yy-yy");
  // Two more bytes would make ten in a buffer of eight. The text must stay whole, not half
  // replaced.
  EXPECT_EQ(object.SearchAndReplace("-", "--"), -52);
  EXPECT_EQ(object.ErrorStr, "No more memory to perform replace");
  EXPECT_EQ(Data(object), "yy-yy-yy");
}

TEST_F(SearchReplaceTest, Failures) {
  ZeltBinary object;
  object.LoggingOn = 1;
  EXPECT_EQ(object.SearchAndReplace("a", "b"), -50);
  EXPECT_EQ(object.ErrorStr, "Invalid allocation for self.binData");
  EXPECT_NE(lines_.back().find("SearchAndReplace() : Invalid allocation"), std::string::npos);

  SetData(object, "abc");
  // Claims one byte more than the three allocated.
  object.BinDataLen = 4;
  EXPECT_EQ(object.SearchAndReplace("a", "b"), -51);
  EXPECT_EQ(object.ErrorStr, "Insufficient Data allocated to self.binData");
  object.BinDataLen = 3;

  EXPECT_EQ(object.SearchAndReplace("", "b"), 0);
  EXPECT_EQ(object.ErrorStr, "Nothing to do");
  {
    platform::FaultScope no_memory([](platform::Op op, std::string_view) {
      return op == platform::Op::Alloc ? platform::kErrNoMemory : 0;
    });
    // The result needs four bytes and the buffer has three, yet the failed allocation is reported
    // and not the -52 for lack of room.
    EXPECT_EQ(object.SearchAndReplace("a", "bb"), -55);
    EXPECT_EQ(object.ErrorStr, "Could not allocate Memory");
    EXPECT_EQ(object.SearchAndReplace("a", "b"), 0);  // same length needs no memory
  }
  EXPECT_EQ(Data(object), "bbc");
}

}  // namespace
}  // namespace zelt
