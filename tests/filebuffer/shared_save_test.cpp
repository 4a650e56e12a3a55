// Writers of one file never mix: while one writer's output is open, any other writer of
// the same file is refused and touches nothing, in this process or another; a temporary
// file that a writer still holds is never loaded; a re-saved file keeps its permissions.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "filebuffer/zelt_binary.h"
#include "filebuffer_fixture.h"
#include "platform/os.h"

namespace zelt {
namespace {

class SharedSaveTest : public FileBufferTest {
 protected:
  // How a writer writes: in place at the end, or as a zip archive, or plain.
  enum class Kind { kPlain, kAppend, kZip };

  static void Configure(ZeltBinary& object, Kind kind) {
    object.Append = kind == Kind::kAppend ? 1 : 0;
    object.ZipUseZip = kind == Kind::kZip ? 1 : 0;
  }

  // The document in `file` as a writer of `kind` wrote it.
  static std::string Contents(const std::string& file, Kind kind) {
    ZeltBinary reader;
    Configure(reader, kind);
    if (reader.Load(file) != 0) return "<" + reader.ErrorStr + ">";
    return Data(reader);
  }

  std::string BusyText(const std::string& file, Kind kind) const {
    if (kind == Kind::kZip) return "Error saving to disk - could not create file. Filename = " + file;
    return "Error saving to disk (WinAPI Error = " + std::to_string(platform::kErrWouldBlock) +
           ") - could not create file. Filename = " + file;
  }

  static std::string Mode(const std::string& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return "missing";
    char text[8];
    std::snprintf(text, sizeof text, "%04o", info.st_mode & 07777);
    return text;
  }
};

// A first writer keeps its output open over several parts; a second writer of every kind
// is refused meanwhile, and the file ends as the first writer's whole output. Once the
// first has finished, the second may save.
TEST_F(SharedSaveTest, SecondWriterIsRefusedWhileTheFirstWrites) {
  const Kind kinds[] = {Kind::kPlain, Kind::kAppend, Kind::kZip};
  int number = 0;
  for (Kind first_kind : kinds) {
    for (Kind second_kind : kinds) {
      SCOPED_TRACE("writers " + std::to_string(static_cast<int>(first_kind)) + " then " +
                   std::to_string(static_cast<int>(second_kind)));
      const std::string file = Path("x" + std::to_string(number++) + ".xml");
      std::string expected;
      if (first_kind == Kind::kAppend) {
        WriteFile(file, "old:");
        expected = "old:";
      }
      ZeltBinary first;
      Configure(first, first_kind);
      first._DontCloseNow = 1;
      SetData(first, std::string(100, 'a'));
      ASSERT_EQ(first.Save(file), 0) << first.ErrorStr;
      expected += std::string(100, 'a');

      ZeltBinary second;
      Configure(second, second_kind);
      SetData(second, std::string(50, 'B'));
      EXPECT_EQ(second.Save(file), -1);
      EXPECT_EQ(second.ErrorStr, BusyText(file, second_kind));
      EXPECT_EQ(second._OpenWriteFlag, 0);
      second._DontCloseNow = 1;  // refused as well when it would write in parts
      EXPECT_EQ(second.Save(file), -1);
      EXPECT_EQ(second._OpenWriteFlag, 0);

      SetData(first, std::string(100, 'c'));
      EXPECT_EQ(first.Save(), 0);
      expected += std::string(100, 'c');
      EXPECT_EQ(first._Close(), 0) << first.ErrorStr;
      EXPECT_EQ(Contents(file, first_kind), expected);
      EXPECT_FALSE(Exists(file + ".tmp"));
      EXPECT_FALSE(Exists(file + ".tmp.part"));

      second._DontCloseNow = 0;
      second.Append = 0;
      EXPECT_EQ(second.Save(file), 0) << second.ErrorStr;
      EXPECT_EQ(Contents(file, second_kind == Kind::kZip ? Kind::kZip : Kind::kPlain),
                std::string(50, 'B'));
    }
  }
}

// A failed or abandoned writer lets the next one in; so does a writer that is destroyed
// with its output still open.
TEST_F(SharedSaveTest, TheLockEndsWithTheWriter) {
  const std::string file = Path("d.xml");
  {
    ZeltBinary unfinished;
    unfinished._DontCloseNow = 1;
    SetData(unfinished, "half");
    ASSERT_EQ(unfinished.Save(file), 0);
  }
  {
    platform::FaultScope full({}, 2);  // the disk fills during the write
    ZeltBinary failing;
    SetData(failing, "0123456789");
    EXPECT_EQ(failing.Save(file), -5);
  }
  ZeltBinary next;
  SetData(next, "whole");
  EXPECT_EQ(next.Save(file), 0) << next.ErrorStr;
  EXPECT_EQ(ReadFile(file), "whole");
  EXPECT_FALSE(Exists(file + ".tmp.part"));
}

// In a folder where no work file can be made (faked: the tests may run as root), an
// appending writer still writes the file in place, and a second one is refused.
TEST_F(SharedSaveTest, AppendWithoutAWorkFile) {
  const std::string file = Path("log.txt");
  WriteFile(file, "old\n");
  platform::FaultScope no_work([](platform::Op op, std::string_view path) {
    return op == platform::Op::Open && path.ends_with(".part") ? platform::kErrAccess : 0;
  });
  ZeltBinary first;
  first.Append = 1;
  first._DontCloseNow = 1;
  SetData(first, "one\n");
  ASSERT_EQ(first.Save(file), 0) << first.ErrorStr;
  ZeltBinary second;
  second.Append = 1;
  SetData(second, "two\n");
  EXPECT_EQ(second.Save(file), -1);
  EXPECT_EQ(second.ErrorStr, BusyText(file, Kind::kPlain));
  EXPECT_EQ(first._Close(), 0);
  EXPECT_EQ(second.Save(file), 0) << second.ErrorStr;
  EXPECT_EQ(ReadFile(file), "old\none\ntwo\n");
}

// Between processes: a child holds a save open in parts; the parent's save is refused and
// its load does not take the child's unfinished output. The file ends as the child's.
// A writer killed with its output open holds nothing any more, and what it wrote is
// never loaded.
TEST_F(SharedSaveTest, WriterInAnotherProcess) {
  const std::string file = Path("x.xml");
  for (bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed writer" : "finishing writer");
    std::filesystem::remove(file);
    int ready[2];
    int go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      ::close(ready[0]);
      ::close(go[1]);
      ZeltBinary writer;
      writer._DontCloseNow = 1;
      if (!writer._NewBinData(100)) ::_exit(2);
      std::memset(writer.BinData, 'a', 100);
      writer.BinDataLen = 100;
      if (writer.Save(file) != 0) ::_exit(3);
      if (::write(ready[1], "r", 1) != 1) ::_exit(4);
      char c;
      if (::read(go[0], &c, 1) != 1) ::_exit(5);
      std::memset(writer.BinData, 'c', 100);
      if (writer.Save() != 0 || writer._Close() != 0) ::_exit(6);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(go[0]);
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);

    ZeltBinary other;
    SetData(other, std::string(50, 'B'));
    EXPECT_EQ(other.Save(file), -1);
    EXPECT_EQ(other.ErrorStr, BusyText(file, Kind::kPlain));
    ZeltBinary reader;
    EXPECT_EQ(reader.Load(file), -11);

    int status = 0;
    if (killed) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      EXPECT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(reader.Load(file), -11);  // its half is not a document
      EXPECT_EQ(other.Save(file), 0) << other.ErrorStr;
      EXPECT_EQ(ReadFile(file), std::string(50, 'B'));
    } else {
      ASSERT_EQ(::write(go[1], "g", 1), 1);
      ::waitpid(child, &status, 0);
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0);
      EXPECT_EQ(ReadFile(file), std::string(100, 'a') + std::string(100, 'c'));
    }
    ::close(ready[0]);
    ::close(go[1]);
  }
}

// A temporary file is renamed over a missing file by Load only when no writer holds it
// (a writer holds it for the moment between its two renames).
TEST_F(SharedSaveTest, LoadLeavesAHeldTemporaryFile) {
  const std::string file = Path("d.xml");
  WriteFile(file + ".tmp", "complete");
  {
    auto holder = platform::File::Open(file + ".tmp", platform::kReadWrite);
    ASSERT_TRUE(holder.ok());
    ASSERT_TRUE(platform::LockRange(holder.value, 0, 0, platform::LockKind::kExclusive).ok());
    ZeltBinary reader;
    EXPECT_EQ(reader.Load(file), -11);
    EXPECT_EQ(reader.ErrorStr, "File not found. Filename = " + file);
    EXPECT_TRUE(Exists(file + ".tmp"));
    EXPECT_FALSE(Exists(file));
  }
  ZeltBinary reader;
  EXPECT_EQ(reader.Load(file), 0);
  EXPECT_EQ(Data(reader), "complete");
  EXPECT_FALSE(Exists(file + ".tmp"));
}

// A re-saved file keeps its permission bits, whole or in parts, plain or zipped; a new
// file gets the usual ones. Run as root, the owner is kept as well.
TEST_F(SharedSaveTest, SaveKeepsPermissionsAndOwner) {
  struct Case {
    ::mode_t mode;
    bool parts;
    LONG zip;
  } cases[] = {
      {0600, false, 0}, {0640, true, 0}, {0444, false, 0}, {0751, false, 0}, {0600, true, 1},
  };
  const bool root = ::geteuid() == 0;
  for (const Case& c : cases) {
    const std::string file = Path("p.xml");
    std::filesystem::remove(file);
    WriteFile(file, "old");
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    if (root) {
      ASSERT_EQ(::chown(file.c_str(), 4242, 4343), 0);
    }
    ZeltBinary object;
    object.ZipUseZip = c.zip;
    object._DontCloseNow = c.parts ? 1 : 0;
    SetData(object, "new");
    ASSERT_EQ(object.Save(file), 0) << object.ErrorStr;
    if (c.parts) {
      EXPECT_EQ(object.Save(), 0);
      EXPECT_EQ(object._Close(), 0);
    }
    char expected[8];
    std::snprintf(expected, sizeof expected, "%04o", static_cast<unsigned>(c.mode));
    EXPECT_EQ(Mode(file), expected);
    if (root) {
      struct stat info {};
      ASSERT_EQ(::stat(file.c_str(), &info), 0);
      EXPECT_EQ(info.st_uid, 4242u);
      EXPECT_EQ(info.st_gid, 4343u);
    }
    EXPECT_NE(Contents(file, c.zip ? Kind::kZip : Kind::kPlain).find("new"), std::string::npos);
  }
  // A new file: what a plain create gives.
  const std::string fresh = Path("fresh.xml");
  ZeltBinary object;
  SetData(object, "x");
  ASSERT_EQ(object.Save(fresh), 0);
  auto made = platform::File::Open(Path("made"), platform::kWrite | platform::kCreate);
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(Mode(fresh), Mode(Path("made")));
}

}  // namespace
}  // namespace zelt
