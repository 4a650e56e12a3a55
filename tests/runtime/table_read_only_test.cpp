// A database in a place the user may only read (a folder without write permission, a file
// without it, read-only media) opens with mode 0 and reads, though SQLite cannot make the
// side files its WAL needs there; opens that would write are refused with 5.
//
// Permission bits bind only a user other than root: run as root, each case runs in a child
// process that has given up root for "nobody" before it opens anything.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/error.h"
#include "runtime/record_services.h"
#include "runtime/table.h"
#include "tests/fixtures/temp_dir.h"

namespace rt {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

std::unique_ptr<File> Items(const std::string& db) {
  auto file = std::make_unique<File>(
      LayoutBuilder().Prefix("ITM").Long("Id").String("Name", 8).Build(), "items", db);
  EXPECT_EQ(file->AddKey("BY_ID", {1}, kKeyPrimary), 0);
  return file;
}

// What a reader finds, as an exit code: 0 when every check holds, else the first that failed.
int ReadAsReader(const std::string& db) {
  if (::geteuid() == 0 && ::setuid(kNobody) != 0) return 10;
  auto items = Items(db);
  if (OPEN(*items, kOpenReadOnly) != 0) return 11;
  if (RECORDS(*items) != 3) return 12;
  std::string names;
  SET(*items);
  while (NEXT(*items) == 0) names += std::string(WHAT(*items, 2).Text()).substr(0, 1);
  if (names != "abc") return 13;
  WHAT(*items, 1).Assign(std::int64_t{2});
  if (GET(*items, 1) != 0 || std::string(WHAT(*items, 2).Text()).substr(0, 1) != "b") return 14;
  CLOSE(*items);
  if (OPEN(*items, kOpenShared) != kAccessDenied) return 15;  // no writing from here
  if (OPEN(*items, kOpenReadOnly) != 0) return 16;            // and reading again
  return 0;
}

TEST(TableReadOnlyTest, DatabaseWherePermissionsDenyWritingIsRead) {
  struct Case {
    const char* what;
    mode_t folder;
    mode_t file;
  };
  // Root's own file and folder, read through "nobody"; or the user's own, write bits taken.
  const bool root = ::geteuid() == 0;
  const Case cases[] = {
      {"folder read-only, file writable", 0555, root ? mode_t{0666} : mode_t{0644}},
      {"folder and file read-only", 0555, 0444},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fixtures::TempDir temp("stratus_read_only");
    const fs::path folder = temp.path() / "shelf";
    fs::create_directories(folder);
    const std::string db = (folder / "items.db").string();
    {
      auto items = Items(db);
      ASSERT_EQ(CREATE(*items), 0);
      ASSERT_EQ(OPEN(*items, kOpenShared), 0);
      for (int id = 1; id <= 3; ++id) {
        WHAT(*items, 1).Assign(std::int64_t{id});
        WHAT(*items, 2).Assign(std::string(1, static_cast<char>('a' + id - 1)));
        ASSERT_EQ(ADD(*items), 0);
      }
    }  // the last connection closes: the WAL is folded into the file and removed
    ASSERT_FALSE(fs::exists(db + "-wal"));
    fs::remove(db + "-lock");
    ASSERT_EQ(::chmod(temp.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(db.c_str(), c.file), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.folder), 0);
    EXPECT_EXIT(std::_Exit(ReadAsReader(db)), ::testing::ExitedWithCode(0), "");
    ::chmod(folder.c_str(), 0755);
  }
}

}  // namespace
}  // namespace rt
