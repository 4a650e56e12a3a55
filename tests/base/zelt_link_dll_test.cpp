// Tests of ZeltLinkDll: one load per library, the once-only message box, missing functions.
#include "base/zelt_link_dll.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log_sink.h"
#include "platform/stop.h"

namespace zelt {
namespace {

// Looks up functions in shared libraries through ZeltLinkDll and watches the three places a result
// shows: the address, the log lines and the message boxes. The fixture captures lines and boxes
// and turns logging on for its own linker. Whether a missing library was already reported is
// remembered across linker objects, so that memory is reset before and after each test.
class LinkDllTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ResetLinkDllWarnedBefore();
    SetLogSink([this](std::string_view line) { lines_.emplace_back(line); });
    rt::SetMessageHandler([this](rt::MessageKind kind, std::string_view text) {
      if (kind == rt::MessageKind::MessageBox) boxes_.emplace_back(text);
      return rt::StopAnswer::GoOn;
    });
    linker_.LoggingOn = 1;
  }
  void TearDown() override {
    SetLogSinkToStandardError();
    rt::SetMessageHandler(nullptr);
    testing::ResetLinkDllWarnedBefore();
  }

  ZeltLinkDll linker_;
  std::vector<std::string> lines_;
  std::vector<std::string> boxes_;
};

TEST_F(LinkDllTest, TwoFunctionsOfOneLibraryLoadItOnce) {
  void* crc32 = nullptr;
  void* adler32 = nullptr;
  EXPECT_EQ(linker_.LinkDllFunction("libz.so.1", "crc32", &crc32), 0);
  // Trailing blanks in either name do not count, so this finds the library entry made by the first
  // call.
  EXPECT_EQ(linker_.LinkDllFunction("libz.so.1   ", "adler32   ", &adler32), 0);
  EXPECT_NE(crc32, nullptr);
  EXPECT_NE(adler32, nullptr);
  ASSERT_EQ(linker_._DllModules.size(), 1u);
  EXPECT_EQ(linker_._DllModules[0].DllName, "libz.so.1");
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(LinkDllTest, AddressAlreadySetIsNotLookedUp) {
  int marker = 0;
  void* address = &marker;
  // The library does not exist, so a result of 0 shows that an address already set ends the call
  // before any load.
  EXPECT_EQ(linker_.LinkDllFunction("libstratus-missing.so.7", "f", &address), 0);
  EXPECT_EQ(address, &marker);
  EXPECT_TRUE(linker_._DllModules.empty());
  EXPECT_TRUE(lines_.empty());
}

TEST_F(LinkDllTest, MissingLibrariesAreLoggedEachTimeButShownOnce) {
  void* a = nullptr;
  void* b = nullptr;
  ZeltLinkDll other;
  EXPECT_NE(linker_.LinkDllFunction("libstratus-missing-a.so.1", "f", &a), 0);
  EXPECT_NE(linker_.LinkDllFunction("libstratus-missing-a.so.1", "f", &a), 0);
  // Another object and another library, yet no second box appears: the once-only rule covers the
  // whole process.
  EXPECT_NE(other.LinkDllFunction("libstratus-missing-b.so.1", "f", &b), 0);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(b, nullptr);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], "Can't load DLL libstratus-missing-a.so.1");
  ASSERT_EQ(lines_.size(), 2u);  // `other` does not log: its LoggingOn is 0
  EXPECT_NE(lines_[1].find("LinkDLLFunction() : Can't load DLL libstratus-missing-a.so.1"),
            std::string::npos);
  // A failed load leaves no entry behind, so the repeated call tried again and logged again.
  EXPECT_TRUE(linker_._DllModules.empty());
}

TEST_F(LinkDllTest, MissingFunctionIsShownEveryTime) {
  void* f = nullptr;
  EXPECT_EQ(linker_.LinkDllFunction("libz.so.1", "noSuchFunction", &f), -1);
  // The library itself loaded, so the once-only rule does not apply and each failed lookup shows
  // its own box.
  EXPECT_EQ(linker_.LinkDllFunction("libz.so.1", "noSuchFunction", &f), -1);
  EXPECT_EQ(f, nullptr);
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_EQ(boxes_[0], "Can't load function noSuchFunction in DLL libz.so.1");
  linker_.DontDisplayMessages = 1;
  // Suppressing messages changes only the box; the call still returns -1.
  EXPECT_EQ(linker_.LinkDllFunction("libz.so.1", "noSuchFunction", &f), -1);
  EXPECT_EQ(boxes_.size(), 2u);
  EXPECT_EQ(linker_._DllModules.size(), 1u);
}

TEST_F(LinkDllTest, NamesDifferingInCaseAreSeparateEntries) {
  void* f = nullptr;
  void* g = nullptr;
  EXPECT_EQ(linker_.LinkDllFunction("libz.so.1", "crc32", &f), 0);
  linker_.DontDisplayMessages = 1;
  // If case were ignored, this would reuse the loaded library, find crc32 there and return 0.
  EXPECT_NE(linker_.LinkDllFunction("LIBZ.so.1", "crc32", &g), 0);  // a different file
  EXPECT_EQ(linker_._DllModules.size(), 1u);
}

}  // namespace
}  // namespace zelt
