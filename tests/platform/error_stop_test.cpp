/*
 * Checks the error state, thread numbers and STOP and MESSAGEBOX messages of the platform layer.
 * SetError stores a code and a text that ERRORCODE and ERROR read back, separately for each
 * thread. Messages go to a replaceable handler, whose answer decides whether STOP returns or the
 * program exits.
 */
#include "platform/error.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/os.h"
#include "platform/stop.h"

namespace rt {
namespace {

TEST(ErrorTest, CodesTextsAndOverrides) {
  const std::pair<int, const char*> table[] = {
      {kNoError, "No Error"},          {kFileNotFound, "File Not Found"},
      {kAccessDenied, "Access Denied"}, {kEntryNotFound, "Entry Not Found"},
      {kRecordNotAvailable, "Record Not Available"}, {kRecordNotFound, "Record Not Found"},
      {kFileNotOpen, "File Not Open"}, {kDuplicateKey, "Creates Duplicate Key"},
      {kAlreadyOpen, "File Already Open"}, {kFileSystemError, "File System Error"},
      {12345, "Unknown Error"},
  };
  for (const auto& [code, text] : table) {
    SetError(code);
    EXPECT_EQ(ERRORCODE(), code);
    EXPECT_EQ(ERROR(), text);
  }
  SetError(kDriverError, "disk I/O error");
  EXPECT_EQ(ERRORCODE(), 90);
  EXPECT_EQ(ERROR(), "disk I/O error");
  // Setting a code without a text must drop the driver's text given before and bring back the
  // standard one.
  SetError(kRecordNotFound);
  EXPECT_EQ(ERROR(), "Record Not Found");
  ClearError();
  EXPECT_EQ(ERRORCODE(), 0);
}

TEST(ErrorTest, StateIsPerThread) {
  SetError(kFileNotFound);
  int other_code = -1;
  std::thread([&] {
    other_code = ERRORCODE();
    SetError(kDuplicateKey);
  }).join();
  // The new thread starts with no error although this one holds kFileNotFound; join makes
  // other_code ready to read here.
  EXPECT_EQ(other_code, 0);
  EXPECT_EQ(ERRORCODE(), kFileNotFound);
}

TEST(ErrorTest, SystemErrorsMapToLayerCodes) {
  EXPECT_EQ(CodeForSystemError(0), kNoError);
  EXPECT_EQ(CodeForSystemError(platform::kErrNoEntry), kFileNotFound);
  EXPECT_EQ(CodeForSystemError(platform::kErrAccess), kAccessDenied);
  EXPECT_EQ(CodeForSystemError(platform::kErrNoSpace), kFileSystemError);
}

TEST(ThreadTest, ThreadsAreNumberedInTheOrderTheyAsk) {
  const int mine = THREAD();
  EXPECT_GE(mine, 1);
  EXPECT_EQ(THREAD(), mine);
  int first = 0, second = 0;
  // Each thread ends before the next starts, so the order of asking is fixed and the two numbers
  // must be consecutive.
  std::thread([&] { first = THREAD(); }).join();
  std::thread([&] { second = THREAD(); }).join();
  EXPECT_GT(first, mine);
  EXPECT_EQ(second, first + 1);
}

TEST(StopTest, HandlerSeesEveryMessageAndDecides) {
  std::vector<std::pair<MessageKind, std::string>> seen;
  MessageHandler previous = SetMessageHandler([&](MessageKind kind, std::string_view text) {
    seen.emplace_back(kind, std::string(text));
    return StopAnswer::GoOn;
  });
  STOP("About to Fast Delete 100");
  MESSAGEBOX("hello");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, MessageKind::Stop);
  EXPECT_EQ(seen[0].second, "About to Fast Delete 100");
  EXPECT_EQ(seen[1].first, MessageKind::MessageBox);
  // The handler refers to the local seen, so it must be replaced before this test returns.
  SetMessageHandler(std::move(previous));
  STOP("default handler goes on");  // written to standard error, never waits
}

TEST(StopDeathTest, EndingTheProgramExits) {
  // gtest runs the block in a child process, so neither the exit nor the handler set there reaches
  // the other tests.
  EXPECT_EXIT(
      {
        SetMessageHandler([](MessageKind, std::string_view) { return StopAnswer::EndProgram; });
        STOP("fatal");
      },
      ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace rt
