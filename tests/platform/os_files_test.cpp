/*
 * Exercises the file calls of the os layer on real files in a temporary folder, together with
 * their runtime counterparts. The platform calls return a result with a system error number, while
 * RENAME, REMOVE and Allocate report layer codes through ERRORCODE. Failures that are hard to
 * provoke come from a FaultScope: its hook is given the operation and its path, can answer with an
 * error, and acts until the scope ends.
 */
#include "platform/os.h"
#include "platform/access.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/error.h"
#include "platform/files.h"
#include "tests/fixtures/temp_dir.h"

namespace rt {
namespace {

namespace fs = std::filesystem;

class OsTest : public ::testing::Test {
 protected:
  std::string Path(const char* name) const { return temp_.Path(name); }

  // Replaces the content of the file, creating it if needed, and closes it before anyone opens it
  // again. The ASSERT lines leave only this helper, so after a failure the calling test still runs
  // on.
  void WriteFile(const std::string& path, std::string_view text) {
    auto file =
        platform::File::Open(path, platform::kWrite | platform::kCreate | platform::kTruncate);
    ASSERT_TRUE(file.ok());
    ASSERT_TRUE(file.value.Write(text.data(), text.size()).ok());
    ASSERT_TRUE(file.value.Close().ok());
  }

  // Must stay declared before dir_, because members are initialised in order and dir_ is bound to
  // what temp_ returns.
  fixtures::TempDir temp_{"stratus_os_test"};
  const fs::path& dir_ = temp_.path();
};

TEST_F(OsTest, WriteReadSeekSizeSync) {
  const std::string path = Path("data.bin");
  WriteFile(path, "hello world");
  auto file = platform::File::Open(path, platform::kReadWrite);
  ASSERT_TRUE(file.ok());
  auto size = file.value.Size();
  ASSERT_TRUE(size.ok());
  EXPECT_EQ(size.value, 11);
  char buffer[32] = {};
  auto read = file.value.Read(buffer, sizeof buffer);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(std::string(buffer, read.value), "hello world");
  // The first read took all 11 bytes, so the position is at the end and the count is 0.
  EXPECT_EQ(file.value.Read(buffer, 4).value, 0u);
  // ReadAt takes the length and then the offset: 5 bytes from offset 6 of "hello world" are
  // "world".
  EXPECT_EQ(file.value.ReadAt(buffer, 5, 6).value, 5u);
  EXPECT_EQ(std::string(buffer, 5), "world");
  // Going to the end first makes the write extend the file from 11 to 12 bytes instead of
  // replacing text.
  EXPECT_EQ(file.value.Seek(0, platform::Whence::End).value, 11);
  ASSERT_TRUE(file.value.Write("!", 1).ok());
  EXPECT_TRUE(file.value.Sync().ok());
  EXPECT_TRUE(platform::SyncDirectory(dir_.string()).ok());
  EXPECT_EQ(platform::FileSize(path).value, 12);

  // No seek is needed here: append mode puts the byte at the end, giving 13.
  auto append = platform::File::Open(path, platform::kWrite | platform::kAppend);
  ASSERT_TRUE(append.ok());
  ASSERT_TRUE(append.value.Write("?", 1).ok());
  EXPECT_EQ(platform::FileSize(path).value, 13);

  auto exclusive =
      platform::File::Open(path, platform::kWrite | platform::kCreate | platform::kExclusive);
  EXPECT_EQ(exclusive.error, platform::kErrExists);
}

TEST_F(OsTest, MissingFilesReportTheSystemError) {
  auto file = platform::File::Open(Path("missing"), platform::kRead);
  EXPECT_FALSE(file.ok());
  EXPECT_EQ(file.error, platform::kErrNoEntry);
  EXPECT_EQ(platform::LastSystemError(), platform::kErrNoEntry);
  EXPECT_FALSE(platform::SystemErrorText(file.error).empty());
  EXPECT_FALSE(platform::Exists(Path("missing")));
  EXPECT_TRUE(platform::IsDirectory(dir_.string()));
  EXPECT_FALSE(platform::IsDirectory(""));
}

TEST_F(OsTest, FaultHookFailsTheChosenOperation) {
  const std::string path = Path("f.txt");
  {
    // An answer other than 0 becomes the error of the operation, and 0 lets it run. The open below
    // thus succeeds and leaves an empty file for the renames that follow.
    platform::FaultScope fail_writes([&](platform::Op op, std::string_view) {
      return op == platform::Op::Write ? platform::kErrIo : 0;
    });
    auto file = platform::File::Open(path, platform::kWrite | platform::kCreate);
    ASSERT_TRUE(file.ok());
    auto written = file.value.Write("abc", 3);
    EXPECT_EQ(written.error, platform::kErrIo);
    EXPECT_EQ(written.value, 0u);
  }
  {
    platform::FaultScope fail_rename([&](platform::Op op, std::string_view from) {
      return op == platform::Op::Rename && from == path ? platform::kErrAccess : 0;
    });
    EXPECT_EQ(RENAME(path, Path("g.txt")), kAccessDenied);
    EXPECT_EQ(ERRORCODE(), kAccessDenied);
    EXPECT_TRUE(platform::Exists(path));
  }
  // With the scope closed the same rename works, and its success also resets the error code left
  // by the failed one.
  EXPECT_EQ(RENAME(path, Path("g.txt")), 0);
  EXPECT_EQ(ERRORCODE(), 0);
  EXPECT_FALSE(EXISTS(path));
  EXPECT_TRUE(EXISTS(Path("g.txt")));
  EXPECT_EQ(RENAME(Path("nothing"), Path("h.txt")), kFileNotFound);
  EXPECT_EQ(REMOVE(Path("g.txt")), 0);
  EXPECT_EQ(REMOVE(Path("g.txt")), kFileNotFound);
}

// What the process may write: a file, and the files of a folder; nothing that is not there;
// and no when the hook fails the look (as a failing stat would).
TEST_F(OsTest, MayWriteAFileAndIntoAFolder) {
  const std::string path = Path("writable.txt");
  WriteFile(path, "x");
  EXPECT_TRUE(platform::MayWrite(path));
  EXPECT_TRUE(platform::MayWriteInto(dir_.string()));
  EXPECT_FALSE(platform::MayWrite(Path("missing.txt")));
  EXPECT_NE(platform::LastSystemError(), 0);
  platform::FaultScope fail_stat([](platform::Op op, std::string_view) {
    return op == platform::Op::Stat ? platform::kErrAccess : 0;
  });
  EXPECT_FALSE(platform::MayWrite(path));
  EXPECT_FALSE(platform::MayWriteInto(dir_.string()));
  EXPECT_EQ(platform::LastSystemError(), platform::kErrAccess);
}

TEST_F(OsTest, HookSeesThePathOfAnOpenFile) {
  const std::string chosen = Path("chosen.tmp");
  platform::FaultScope fail_one([&](platform::Op op, std::string_view path) {
    return op == platform::Op::Write && path == chosen ? platform::kErrIo : 0;
  });
  auto other = platform::File::Open(Path("other"), platform::kWrite | platform::kCreate);
  auto target = platform::File::Open(chosen, platform::kWrite | platform::kCreate);
  ASSERT_TRUE(other.ok() && target.ok());
  EXPECT_EQ(target.value.path(), chosen);
  EXPECT_TRUE(other.value.Write("a", 1).ok());
  EXPECT_EQ(target.value.Write("a", 1).error, platform::kErrIo);
  // A moved File has to keep its path, or the hook could no longer recognise it.
  platform::File moved = std::move(target.value);
  EXPECT_EQ(moved.Write("a", 1).error, platform::kErrIo);
}

TEST_F(OsTest, FullDiskWritesWhatFitsThenFails) {
  auto file = platform::File::Open(Path("full"), platform::kWrite | platform::kCreate);
  ASSERT_TRUE(file.ok());
  // The second argument is the number of bytes that still fit. "abc" takes 3 of the 5, so "defg"
  // gets 2 written and reports both that count and the error; an error does not mean that nothing
  // was written.
  platform::FaultScope disk_full(nullptr, 5);
  EXPECT_TRUE(file.value.Write("abc", 3).ok());
  auto second = file.value.Write("defg", 4);
  EXPECT_EQ(second.error, platform::kErrNoSpace);
  EXPECT_EQ(second.value, 2u);
  EXPECT_EQ(file.value.Size().value, 5);
  EXPECT_EQ(file.value.Write("x", 1).error, platform::kErrNoSpace);
}

// SameFile follows the name: a rename over it or its removal makes an open file another
// than the one the name leads to.
TEST_F(OsTest, SameFileFollowsTheName) {
  const std::string path = Path("a");
  WriteFile(path, "a");
  auto file = platform::File::Open(path, platform::kRead);
  ASSERT_TRUE(file.ok());
  auto same = platform::SameFile(file.value, path);
  ASSERT_TRUE(same.ok());
  EXPECT_TRUE(same.value);
  WriteFile(Path("b"), "b");
  // The open file lives on without a name, while path now leads to what was b.
  ASSERT_TRUE(platform::Rename(Path("b"), path).ok());
  same = platform::SameFile(file.value, path);
  ASSERT_TRUE(same.ok());
  EXPECT_FALSE(same.value);
  ASSERT_TRUE(platform::Unlink(path).ok());
  // A missing name gives the answer false here, not an error.
  same = platform::SameFile(file.value, path);
  ASSERT_TRUE(same.ok());
  EXPECT_FALSE(same.value);
}

// The mode of another file is copied (no source: nothing changes), and SetMode sets it.
TEST_F(OsTest, ModeIsCopiedAndSet) {
  auto mode_of = [](const std::string& path) {
    return static_cast<unsigned>(fs::status(path).permissions() & fs::perms::mask);
  };
  const std::string source = Path("source");
  const std::string target = Path("target");
  WriteFile(source, "s");
  WriteFile(target, "t");
  // Opened once, before the loop makes the target read-only with 0444; the later rounds go through
  // this open file and need no new permission to write.
  auto file = platform::File::Open(target, platform::kWrite);
  ASSERT_TRUE(file.ok());
  for (unsigned mode : {0600u, 0640u, 0444u, 0755u}) {
    fs::permissions(source, static_cast<fs::perms>(mode));
    ASSERT_TRUE(platform::CopyModeAndOwner(file.value, source).ok());
    EXPECT_EQ(mode_of(target), mode);
  }
  ASSERT_TRUE(platform::SetMode(file.value, 0600).ok());
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_TRUE(platform::CopyModeAndOwner(file.value, Path("missing")).ok());
  EXPECT_EQ(mode_of(target), 0600u);
}

TEST(FilesTest, AllocateReleaseAndCurrentDirectory) {
  void* memory = Allocate(64);
  ASSERT_NE(memory, nullptr);
  EXPECT_EQ(ERRORCODE(), 0);
  Release(memory);
  Release(nullptr);
  {
    platform::FaultScope no_memory([](platform::Op op, std::string_view) {
      return op == platform::Op::Alloc ? platform::kErrNoMemory : 0;
    });
    // Allocate reports a lack of memory by null and kNoMemory, so its callers have to test the
    // pointer.
    EXPECT_EQ(Allocate(64), nullptr);
    EXPECT_EQ(ERRORCODE(), kNoMemory);
  }
  const std::string here = CurrentDirectory();
  EXPECT_EQ(here, std::filesystem::current_path().string());
  EXPECT_TRUE(EXISTS(here));
}

TEST(OsLibraryTest, LoadingReportsFailures) {
  auto missing = platform::DlOpen("/nonexistent/libnothing.so");
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(missing.value, nullptr);
  EXPECT_FALSE(platform::DlError().empty());
  // Both calls accept a null handle: DlSym finds nothing, and DlClose just returns.
  EXPECT_EQ(platform::DlSym(nullptr, "x"), nullptr);
  platform::DlClose(nullptr);
}

}  // namespace
}  // namespace rt
