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

  platform::File Open() {
    auto file = platform::File::Open(path_, platform::kReadWrite | platform::kCreate);
    EXPECT_TRUE(file.ok());
    return std::move(file.value);
  }

  fs::path dir_;
  std::string path_;
};

constexpr std::int64_t kFar = 0x7FFF'0000'0000'0000;  // far beyond the end of the file

// Two opens of one file hold their locks apart, even inside one process.
TEST_F(OsLockTest, OpensOfOneFileConflict) {
  platform::File a = Open();
  platform::File b = Open();
  ASSERT_TRUE(platform::LockRange(a, kFar, 1, platform::LockKind::kShared).ok());
  EXPECT_TRUE(platform::LockRange(b, kFar, 1, platform::LockKind::kShared).ok());  // readers share
  EXPECT_EQ(platform::LockRange(b, kFar + 1, 2, platform::LockKind::kExclusive).error, 0);
  platform::Status busy = platform::LockRange(a, kFar + 2, 1, platform::LockKind::kShared);
  EXPECT_EQ(busy.error, platform::kErrWouldBlock);

  auto held = platform::RangeLockedByOthers(a, kFar, 1, platform::LockKind::kExclusive);
  ASSERT_TRUE(held.ok());
  EXPECT_TRUE(held.value);  // b's shared lock
  held = platform::RangeLockedByOthers(a, kFar, 1, platform::LockKind::kShared);
  EXPECT_FALSE(held.value);  // shared does not conflict with shared
  held = platform::RangeLockedByOthers(a, kFar + 3, 1, platform::LockKind::kExclusive);
  EXPECT_FALSE(held.value);

  // A file's own locks never conflict with themselves, and unlocking frees the range.
  held = platform::RangeLockedByOthers(b, kFar + 1, 1, platform::LockKind::kExclusive);
  EXPECT_FALSE(held.value);
  ASSERT_TRUE(platform::UnlockRange(b, kFar + 1, 2).ok());
  EXPECT_TRUE(platform::LockRange(a, kFar + 2, 1, platform::LockKind::kExclusive).ok());
}

// Closing another descriptor of the file keeps the locks; closing their own drops them.
TEST_F(OsLockTest, LocksLiveAsLongAsTheirFile) {
  platform::File a = Open();
  ASSERT_TRUE(platform::LockRange(a, kFar, 1, platform::LockKind::kExclusive).ok());
  {
    platform::File other = Open();
    ASSERT_TRUE(other.Close().ok());
  }
  platform::File b = Open();
  EXPECT_EQ(platform::LockRange(b, kFar, 1, platform::LockKind::kShared).error,
            platform::kErrWouldBlock);
  ASSERT_TRUE(a.Close().ok());
  EXPECT_TRUE(platform::LockRange(b, kFar, 1, platform::LockKind::kShared).ok());
}

TEST_F(OsLockTest, FaultHookFailsLocks) {
  platform::File a = Open();
  platform::FaultScope faults([](platform::Op op, std::string_view) {
    return op == platform::Op::Lock ? platform::kErrIo : 0;
  });
  EXPECT_EQ(platform::LockRange(a, kFar, 1, platform::LockKind::kShared).error, platform::kErrIo);
  EXPECT_EQ(platform::RangeLockedByOthers(a, kFar, 1, platform::LockKind::kShared).error,
            platform::kErrIo);
  EXPECT_EQ(platform::UnlockRange(a, kFar, 1).error, platform::kErrIo);
  EXPECT_EQ(platform::LastSystemError(), platform::kErrIo);
}

}  // namespace
}  // namespace rt
