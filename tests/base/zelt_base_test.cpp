// Tests of ZeltBase (log lines, lock, missing lock), the log sink and the net shim.
#include "base/zelt_base.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/log_sink.h"
#include "base/net_shim.h"
#include "platform/os.h"
#include "platform/stop.h"

namespace zelt {
namespace {

// Captures log lines and STOP/MESSAGEBOX texts for one test.
class BaseTest : public ::testing::Test {
 protected:
  // Installs the capturing sink and message handler. Both belong to the process and not to one
  // object, so they also catch what objects created later in the test write.
  void SetUp() override {
    SetLogSink([this](std::string_view line) { lines_.emplace_back(line); });
    rt::SetMessageHandler([this](rt::MessageKind, std::string_view text) {
      messages_.emplace_back(text);
      // Lets the code under test continue past a STOP, so that several messages in a row can be
      // recorded.
      return rt::StopAnswer::GoOn;
    });
  }
  // The sink and the handler hold a pointer to this fixture, so they must be replaced before it is
  // destroyed. The lock is made available again for the tests that follow.
  void TearDown() override {
    SetLogSinkToStandardError();
    rt::SetMessageHandler(nullptr);
    testing::SetNetCriticalSectionUnavailable(false);
  }
  // Uses the calling thread's number, so it matches only lines logged from the same thread.
  static std::string Prefix() { return "[Zelts] [" + std::to_string(rt::THREAD()) + "] "; }

  std::vector<std::string> lines_;
  // Holds STOP and MESSAGEBOX texts alike, in order of arrival, because the handler ignores the
  // kind.
  std::vector<std::string> messages_;
};

TEST_F(BaseTest, NewObjectHasLockAndDefaultName) {
  ZeltBase object;
  EXPECT_EQ(object.Error, 0);
  EXPECT_EQ(object.ErrorStr, "");
  EXPECT_EQ(object.AppName, "Zelts");
  EXPECT_EQ(object.LoggingOn, 0);
  EXPECT_EQ(object._CriticalSection, NetGet_NetCriticalSection());
  EXPECT_NE(object._CriticalSection, nullptr);
}

TEST_F(BaseTest, LogWritesNothingWhileLoggingIsOff) {
  ZeltBase object;
  object.Log("Load", "No filename specified");
  EXPECT_TRUE(lines_.empty());
}

TEST_F(BaseTest, LogLineFormat) {
  ZeltBase object;
  object.LoggingOn = 1;
  struct Case {
    std::string function, message, expected;
  } cases[] = {
      {"Load", "No filename specified", "Load() : No filename specified"},
      {"", "message", "() : message"},
      {"Save", "kept blanks   ", "Save() : kept blanks   "},
  };
  for (const Case& c : cases) {
    lines_.clear();
    object.Log(c.function, c.message);
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_EQ(lines_[0], Prefix() + c.expected);
  }
}

// Total = AppName + message + function + 14: below 256 the line is built on the stack,
// from 256 in allocated memory. Both are written whole; a failed allocation shows up
// only on the allocated path, as two STOPs and no line.
TEST_F(BaseTest, LogAtThe256Boundary) {
  ZeltBase object;
  object.LoggingOn = 1;
  for (size_t total : {255u, 256u}) {
    // The 14 fixed characters, the 5 of "Zelts" and the 1 of "F" are subtracted: a total of 255
    // needs a message of 235, and 256 needs one of 236.
    std::string message(total - 14 - 5 - 1, 'm');
    lines_.clear();
    object.Log("F", message);
    ASSERT_EQ(lines_.size(), 1u) << total;
    EXPECT_EQ(lines_[0], Prefix() + "F() : " + message);

    lines_.clear();
    messages_.clear();
    {
      // Fails platform allocations only and lets other operations through. The enclosing braces
      // end the fault before the results are checked.
      platform::FaultScope no_memory([](platform::Op op, std::string_view) {
        return op == platform::Op::Alloc ? platform::kErrNoMemory : 0;
      });
      object.Log("F", message);
    }
    if (total == 255) {
      EXPECT_EQ(lines_.size(), 1u);
      EXPECT_TRUE(messages_.empty());
    } else {
      EXPECT_TRUE(lines_.empty());
      ASSERT_EQ(messages_.size(), 2u);
      EXPECT_EQ(messages_[0], "Can't allocate memory to display LOG file");
      // The fallback message carries the name and function but not the thread number.
      EXPECT_EQ(messages_[1], "[Zelts] F() : " + message);
    }
  }
}

TEST_F(BaseTest, WithoutLockObjectWorksUnlocked) {
  // Must come before the object is created, since the constructor is what fetches the lock.
  testing::SetNetCriticalSectionUnavailable(true);
  ZeltBase object;
  EXPECT_EQ(object._CriticalSection, nullptr);
  EXPECT_EQ(object.AppName, "");
  object._Wait(kWaitCount);  // no-ops
  object._Release(kReleaseCount);
  object.LoggingOn = 1;
  object.Log("Load", "x");
  ASSERT_EQ(lines_.size(), 1u);
  // Without a lock the name stays empty, yet the line is still written with its empty brackets.
  EXPECT_EQ(lines_[0], "[] [" + std::to_string(rt::THREAD()) + "] Load() : x");
}

TEST_F(BaseTest, SetErrorCutsTextTo256) {
  ZeltBase object;
  // The error code comes back as the result, so a caller can set the error and return it in one
  // statement.
  EXPECT_EQ(object._SetError(-5, std::string(300, 'e')), -5);
  EXPECT_EQ(object.Error, -5);
  EXPECT_EQ(object.ErrorStr.size(), 256u);
  object._ClearError();
  EXPECT_EQ(object.Error, 0);
  EXPECT_EQ(object.ErrorStr, "");
}

// The lock is re-entrant, and a second thread gets it only after the first gave it back
// as often as it took it.
TEST_F(BaseTest, LockIsReentrantAndExcludesOtherThreads) {
  ZeltBase first;
  ZeltBase second;
  first._Wait(kWaitCount);
  // Taken twice on the same thread: a lock that was not re-entrant would hang here.
  first._Wait(kWaitCount);
  std::atomic<bool> acquired{false};
  std::thread other([&] {
    second._Wait(kWaitCount);
    acquired = true;
    second._Release(kReleaseCount);
  });
  // Gives the other thread time to try. If it starts late, the check below still passes, so a slow
  // machine cannot cause a false failure.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(acquired);
  first._Release(kReleaseCount);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  // One of the two takes is still open, so a single release must not let the other thread in.
  EXPECT_FALSE(acquired);
  first._Release(kReleaseCount);
  // Returns only once the other thread has had the lock, so the flag is final when it is read.
  other.join();
  EXPECT_TRUE(acquired);
  {
    ZeltLock guard(first);  // free again: no deadlock
  }
}

TEST_F(BaseTest, TraceLinesGoToTheSink) {
  NetDebugTrace("NetTalk trace");
  NetCloseCallBackWindow();
  // Trace text arrives without name or thread prefix, and closing the callback window adds no
  // line.
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0], "NetTalk trace");
}

// Lines of many threads into a file sink: every line arrives whole, one per call.
TEST_F(BaseTest, FileSinkNeverInterleavesLines) {
  std::filesystem::path path = std::filesystem::temp_directory_path() /
                               ("zelt_log_" + std::to_string(std::random_device()()) + ".txt");
  std::filesystem::remove(path);
  ASSERT_TRUE(SetLogSinkToFile(path.string()));
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      ZeltBase object;
      object.LoggingOn = 1;
      // Length and letter both come from the thread's index: index 2 writes 302 times 'c'. With at
      // least 300 characters, each line takes the allocated path.
      std::string message(300 + t, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) object.Log("T", message);
    });
  }
  for (std::thread& thread : threads) thread.join();
  SetLogSinkToStandardError();

  std::ifstream in(path);
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    ++count;
    size_t body = line.find("T() : ");
    ASSERT_NE(body, std::string::npos) << line;
    // "T() : " is 6 characters long, so the message starts right after it.
    std::string message = line.substr(body + 6);
    ASSERT_GE(message.size(), 300u);
    char c = message[0];
    // The first letter gives the length the whole line must have, so a cut line or one mixed with
    // another thread's letters fails. The count below, 4 * 200 = 800, catches lost lines.
    EXPECT_EQ(message, std::string(300 + (c - 'a'), c));
  }
  EXPECT_EQ(count, kThreads * kLines);
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace zelt
