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

  void WriteFile(const std::string& path, std::string_view text) {
    auto file = os::File::Open(path, os::kWrite | os::kCreate | os::kTruncate);
    ASSERT_TRUE(file.ok());
    ASSERT_TRUE(file.value.Write(text.data(), text.size()).ok());
    ASSERT_TRUE(file.value.Close().ok());
  }

  fixtures::TempDir temp_{"stratus_os_test"};
  const fs::path& dir_ = temp_.path();
};

TEST_F(OsTest, WriteReadSeekSizeSync) {
  const std::string path = Path("data.bin");
  WriteFile(path, "hello world");
  auto file = os::File::Open(path, os::kReadWrite);
  ASSERT_TRUE(file.ok());
  auto size = file.value.Size();
  ASSERT_TRUE(size.ok());
  EXPECT_EQ(size.value, 11);
  char buffer[32] = {};
  auto read = file.value.Read(buffer, sizeof buffer);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(std::string(buffer, read.value), "hello world");
  EXPECT_EQ(file.value.Read(buffer, 4).value, 0u);
  EXPECT_EQ(file.value.ReadAt(buffer, 5, 6).value, 5u);
  EXPECT_EQ(std::string(buffer, 5), "world");
  EXPECT_EQ(file.value.Seek(0, os::Whence::End).value, 11);
  ASSERT_TRUE(file.value.Write("!", 1).ok());
  EXPECT_TRUE(file.value.Sync().ok());
  EXPECT_TRUE(os::SyncDirectory(dir_.string()).ok());
  EXPECT_EQ(os::FileSize(path).value, 12);

  auto append = os::File::Open(path, os::kWrite | os::kAppend);
  ASSERT_TRUE(append.ok());
  ASSERT_TRUE(append.value.Write("?", 1).ok());
  EXPECT_EQ(os::FileSize(path).value, 13);

  auto exclusive = os::File::Open(path, os::kWrite | os::kCreate | os::kExclusive);
  EXPECT_EQ(exclusive.error, os::kErrExists);
}

TEST_F(OsTest, MissingFilesReportTheSystemError) {
  auto file = os::File::Open(Path("missing"), os::kRead);
  EXPECT_FALSE(file.ok());
  EXPECT_EQ(file.error, os::kErrNoEntry);
  EXPECT_EQ(os::LastSystemError(), os::kErrNoEntry);
  EXPECT_FALSE(os::SystemErrorText(file.error).empty());
  EXPECT_FALSE(os::Exists(Path("missing")));
  EXPECT_TRUE(os::IsDirectory(dir_.string()));
  EXPECT_FALSE(os::IsDirectory(""));
}

TEST_F(OsTest, FaultHookFailsTheChosenOperation) {
  const std::string path = Path("f.txt");
  {
    os::FaultScope fail_writes([&](os::Op op, std::string_view) {
      return op == os::Op::Write ? os::kErrIo : 0;
    });
    auto file = os::File::Open(path, os::kWrite | os::kCreate);
    ASSERT_TRUE(file.ok());
    auto written = file.value.Write("abc", 3);
    EXPECT_EQ(written.error, os::kErrIo);
    EXPECT_EQ(written.value, 0u);
  }
  {
    os::FaultScope fail_rename([&](os::Op op, std::string_view from) {
      return op == os::Op::Rename && from == path ? os::kErrAccess : 0;
    });
    EXPECT_EQ(RENAME(path, Path("g.txt")), kAccessDenied);
    EXPECT_EQ(ERRORCODE(), kAccessDenied);
    EXPECT_TRUE(os::Exists(path));
  }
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
  EXPECT_TRUE(os::MayWrite(path));
  EXPECT_TRUE(os::MayWriteInto(dir_.string()));
  EXPECT_FALSE(os::MayWrite(Path("missing.txt")));
  EXPECT_NE(os::LastSystemError(), 0);
  os::FaultScope fail_stat([](os::Op op, std::string_view) {
    return op == os::Op::Stat ? os::kErrAccess : 0;
  });
  EXPECT_FALSE(os::MayWrite(path));
  EXPECT_FALSE(os::MayWriteInto(dir_.string()));
  EXPECT_EQ(os::LastSystemError(), os::kErrAccess);
}

TEST_F(OsTest, HookSeesThePathOfAnOpenFile) {
  const std::string chosen = Path("chosen.tmp");
  os::FaultScope fail_one([&](os::Op op, std::string_view path) {
    return op == os::Op::Write && path == chosen ? os::kErrIo : 0;
  });
  auto other = os::File::Open(Path("other"), os::kWrite | os::kCreate);
  auto target = os::File::Open(chosen, os::kWrite | os::kCreate);
  ASSERT_TRUE(other.ok() && target.ok());
  EXPECT_EQ(target.value.path(), chosen);
  EXPECT_TRUE(other.value.Write("a", 1).ok());
  EXPECT_EQ(target.value.Write("a", 1).error, os::kErrIo);
  os::File moved = std::move(target.value);
  EXPECT_EQ(moved.Write("a", 1).error, os::kErrIo);
}

TEST_F(OsTest, FullDiskWritesWhatFitsThenFails) {
  auto file = os::File::Open(Path("full"), os::kWrite | os::kCreate);
  ASSERT_TRUE(file.ok());
  os::FaultScope disk_full(nullptr, 5);
  EXPECT_TRUE(file.value.Write("abc", 3).ok());
  auto second = file.value.Write("defg", 4);
  EXPECT_EQ(second.error, os::kErrNoSpace);
  EXPECT_EQ(second.value, 2u);
  EXPECT_EQ(file.value.Size().value, 5);
  EXPECT_EQ(file.value.Write("x", 1).error, os::kErrNoSpace);
}

// SameFile follows the name: a rename over it or its removal makes an open file another
// than the one the name leads to.
TEST_F(OsTest, SameFileFollowsTheName) {
  const std::string path = Path("a");
  WriteFile(path, "a");
  auto file = os::File::Open(path, os::kRead);
  ASSERT_TRUE(file.ok());
  auto same = os::SameFile(file.value, path);
  ASSERT_TRUE(same.ok());
  EXPECT_TRUE(same.value);
  WriteFile(Path("b"), "b");
  ASSERT_TRUE(os::Rename(Path("b"), path).ok());
  same = os::SameFile(file.value, path);
  ASSERT_TRUE(same.ok());
  EXPECT_FALSE(same.value);
  ASSERT_TRUE(os::Unlink(path).ok());
  same = os::SameFile(file.value, path);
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
  auto file = os::File::Open(target, os::kWrite);
  ASSERT_TRUE(file.ok());
  for (unsigned mode : {0600u, 0640u, 0444u, 0755u}) {
    fs::permissions(source, static_cast<fs::perms>(mode));
    ASSERT_TRUE(os::CopyModeAndOwner(file.value, source).ok());
    EXPECT_EQ(mode_of(target), mode);
  }
  ASSERT_TRUE(os::SetMode(file.value, 0600).ok());
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_TRUE(os::CopyModeAndOwner(file.value, Path("missing")).ok());
  EXPECT_EQ(mode_of(target), 0600u);
}

TEST(FilesTest, AllocateReleaseAndCurrentDirectory) {
  void* memory = Allocate(64);
  ASSERT_NE(memory, nullptr);
  EXPECT_EQ(ERRORCODE(), 0);
  Release(memory);
  Release(nullptr);
  {
    os::FaultScope no_memory([](os::Op op, std::string_view) {
      return op == os::Op::Alloc ? os::kErrNoMemory : 0;
    });
    EXPECT_EQ(Allocate(64), nullptr);
    EXPECT_EQ(ERRORCODE(), kNoMemory);
  }
  const std::string here = CurrentDirectory();
  EXPECT_EQ(here, std::filesystem::current_path().string());
  EXPECT_TRUE(EXISTS(here));
}

TEST(OsLibraryTest, LoadingReportsFailures) {
  auto missing = os::DlOpen("/nonexistent/libnothing.so");
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(missing.value, nullptr);
  EXPECT_FALSE(os::DlError().empty());
  EXPECT_EQ(os::DlSym(nullptr, "x"), nullptr);
  os::DlClose(nullptr);
}

}  // namespace
}  // namespace rt
