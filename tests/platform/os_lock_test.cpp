// Byte-range locks of the os layer.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "platform/os.h"

namespace rt {
namespace {

namespace fs = std::filesystem;

class OsLockTest : public ::testing::Test {
 protected:
  OsLockTest() {
    dir_ =
        fs::temp_directory_path() / ("stratus_os_lock_" + std::to_string(std::random_device()()));
    fs::create_directories(dir_);
    path_ = (dir_ / "locks").string();
  }
  ~OsLockTest() override { fs::remove_all(dir_); }

  os::File Open() {
    auto file = os::File::Open(path_, os::kReadWrite | os::kCreate);
    EXPECT_TRUE(file.ok());
    return std::move(file.value);
  }

  fs::path dir_;
  std::string path_;
};

constexpr std::int64_t kFar = 0x7FFF'0000'0000'0000;  // far beyond the end of the file

// Two opens of one file hold their locks apart, even inside one process.
TEST_F(OsLockTest, OpensOfOneFileConflict) {
  os::File a = Open();
  os::File b = Open();
  ASSERT_TRUE(os::LockRange(a, kFar, 1, os::LockKind::kShared).ok());
  EXPECT_TRUE(os::LockRange(b, kFar, 1, os::LockKind::kShared).ok());  // readers share
  EXPECT_EQ(os::LockRange(b, kFar + 1, 2, os::LockKind::kExclusive).error, 0);
  os::Status busy = os::LockRange(a, kFar + 2, 1, os::LockKind::kShared);
  EXPECT_EQ(busy.error, os::kErrWouldBlock);

  auto held = os::RangeLockedByOthers(a, kFar, 1, os::LockKind::kExclusive);
  ASSERT_TRUE(held.ok());
  EXPECT_TRUE(held.value);  // b's shared lock
  held = os::RangeLockedByOthers(a, kFar, 1, os::LockKind::kShared);
  EXPECT_FALSE(held.value);  // shared does not conflict with shared
  held = os::RangeLockedByOthers(a, kFar + 3, 1, os::LockKind::kExclusive);
  EXPECT_FALSE(held.value);

  // A file's own locks never conflict with themselves, and unlocking frees the range.
  held = os::RangeLockedByOthers(b, kFar + 1, 1, os::LockKind::kExclusive);
  EXPECT_FALSE(held.value);
  ASSERT_TRUE(os::UnlockRange(b, kFar + 1, 2).ok());
  EXPECT_TRUE(os::LockRange(a, kFar + 2, 1, os::LockKind::kExclusive).ok());
}

// Closing another descriptor of the file keeps the locks; closing their own drops them.
TEST_F(OsLockTest, LocksLiveAsLongAsTheirFile) {
  os::File a = Open();
  ASSERT_TRUE(os::LockRange(a, kFar, 1, os::LockKind::kExclusive).ok());
  {
    os::File other = Open();
    ASSERT_TRUE(other.Close().ok());
  }
  os::File b = Open();
  EXPECT_EQ(os::LockRange(b, kFar, 1, os::LockKind::kShared).error, os::kErrWouldBlock);
  ASSERT_TRUE(a.Close().ok());
  EXPECT_TRUE(os::LockRange(b, kFar, 1, os::LockKind::kShared).ok());
}

TEST_F(OsLockTest, FaultHookFailsLocks) {
  os::File a = Open();
  os::FaultScope faults(
      [](os::Op op, std::string_view) { return op == os::Op::Lock ? os::kErrIo : 0; });
  EXPECT_EQ(os::LockRange(a, kFar, 1, os::LockKind::kShared).error, os::kErrIo);
  EXPECT_EQ(os::RangeLockedByOthers(a, kFar, 1, os::LockKind::kShared).error, os::kErrIo);
  EXPECT_EQ(os::UnlockRange(a, kFar, 1).error, os::kErrIo);
  EXPECT_EQ(os::LastSystemError(), os::kErrIo);
}

}  // namespace
}  // namespace rt
