// Tests of ZeltBinary's plain-file side: names, load, safe save, parts, append, faults.
#include "filebuffer/zelt_binary.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "filebuffer_fixture.h"
#include "platform/files.h"
#include "platform/os.h"

namespace zelt {
namespace {

using platform::FaultScope;
using platform::Op;

// Fails every operation `op` (on any path) with `error`.
platform::FaultHook Fail(Op op, int error) {
  // The hook returns a platform error number to fail a call, or 0 to let it go through. Both
  // values are captured by copy, so the hook stays valid after Fail returns.
  return [op, error](Op what, std::string_view) { return what == op ? error : 0; };
}

// The working directory belongs to the whole process, so the fixture moves it into dir_ for
// relative names and puts it back afterwards.
class ZeltBinaryTest : public FileBufferTest {
 protected:
  void SetUp() override {
    FileBufferTest::SetUp();
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    // Leave dir_ before the base class tears down, so that the process is not standing in the test
    // folder during cleanup and the next test starts from the original directory.
    std::filesystem::current_path(old_cwd_);
    FileBufferTest::TearDown();
  }
  std::filesystem::path old_cwd_;
};

TEST_F(ZeltBinaryTest, ConstructionDefaults) {
  ZeltBinary object;
  EXPECT_EQ(object._TmpExt, ".tmp");
  EXPECT_EQ(object._ZipExt, ".zip");
  EXPECT_EQ(object._ZipCompression, 1);
  EXPECT_EQ(object.BinData, nullptr);
  EXPECT_EQ(object.BinDataLen, 0);
  EXPECT_EQ(object.IsInited, 0);
}

// A leading "./" or ".\" is replaced by the working directory. "../data.xml" gets the directory in
// front but is not folded, and a bare "data.xml" stays as given. Characters that cannot stand in a
// name become spaces, as in "da?ta.xml".
TEST_F(ZeltBinaryTest, InitWorksOutFullNames) {
  const std::string cwd = std::filesystem::current_path().string();
  struct Case {
    std::string given, expected;
  } cases[] = {
      {"./data.xml", cwd + "/data.xml"},     {".\\data.xml", cwd + "/data.xml"},
      {"../data.xml", cwd + "/../data.xml"}, {"data.xml", "data.xml"},
      {"/abs/da?ta.xml", "/abs/da ta.xml"},
  };
  for (const Case& c : cases) {
    ZeltBinary object;
    object.LoggingOn = 1;
    // A leftover error is planted here so that the check for 0 below shows Init clearing it.
    object.Error = -3;
    object.Init(c.given);
    EXPECT_EQ(object._cFileName, c.expected) << c.given;
    EXPECT_EQ(object._cFileNameTmp, c.expected + ".tmp");
    EXPECT_EQ(object.IsInited, 1);
    EXPECT_EQ(object.Error, 0);
    EXPECT_EQ(lines_.back(), "[Zelts] [" + std::to_string(rt::THREAD()) + "] Init() : fileName = " +
                                 c.given + " -- With Path=" + c.expected);
  }
  // Append mode writes straight into the file, so its temporary name equals its own name. Append
  // has to be set before Init, because Init works out both names.
  ZeltBinary appending;
  appending.Append = 1;
  appending.Init("a.xml");
  EXPECT_EQ(appending._cFileNameTmp, "a.xml");
  // The name is cut to 255 characters first and ".tmp" is added after the cut, which gives 259.
  // Cutting afterwards would drop the ending and make both names equal.
  ZeltBinary long_name;
  long_name.Init(std::string(300, 'n'));
  EXPECT_EQ(long_name._cFileName.size(), 255u);
  EXPECT_EQ(long_name._cFileNameTmp, long_name._cFileName + ".tmp");  // never the file itself
}

// Bad characters are replaced one for one by a space, so the length stays the same. Flag 1 keeps
// slashes, backslashes and the colon after a drive letter, while a later colon as in "/tmp/a:b" is
// still replaced. Flag 0 replaces those too, so "C:\a" becomes "C  a". An embedded NUL and \x14
// are replaced but \x15 is kept; such names need the explicit length in their std::string
// constructor.
TEST_F(ZeltBinaryTest, CleanFileName) {
  struct Case {
    std::string name;
    LONG flag;
    std::string expected;
  } cases[] = {
      {"C:\\a|b?.xml", 1, "C:\\a b .xml"},
      {"C:\\a|b?.xml", 0, "C  a b .xml"},
      {"/tmp/a:b*<c>\".xml", 1, "/tmp/a b  c  .xml"},
      {"/tmp/x.xml", 0, " tmp x.xml"},
      {std::string("a\x14"
                   "b\x15"
                   "c",
                   5),
       1,
       std::string("a b\x15"
                   "c",
                   5)},
      {std::string("a\0b", 3), 1, "a b"},
  };
  ZeltBinary object;
  for (const Case& c : cases) EXPECT_EQ(object.CleanFileName(c.name, c.flag), c.expected);
  // This switch turns the cleaning off altogether, even with flag 0.
  object.DontCleanFileName = 1;
  EXPECT_EQ(object.CleanFileName("a|b", 0), "a|b");
}

// The extra room counts towards the capacity but not the length: 1000 bytes read plus 100 extra
// give a length of 1000 and a capacity of 1100.
TEST_F(ZeltBinaryTest, LoadReadsWholeFileWithExtraRoom) {
  std::string data(1000, 'x');
  WriteFile(Path("d.xml"), data);
  ZeltBinary object;
  object._ExtraBufferSize = 100;
  object.DirtyBit = 1;
  EXPECT_EQ(object.Load(Path("d.xml")), 0);
  EXPECT_EQ(object.BinDataLen, 1000);
  EXPECT_EQ(object.BinDataCapacity, 1100);
  EXPECT_EQ(Data(object), data);
  EXPECT_EQ(object._MemoryAllocated, 1);
  EXPECT_EQ(object.DirtyBit, 0);
  EXPECT_EQ(object._OpenReadFlag, 0);

  // With this flag a load leaves DirtyBit as it finds it, so the 1 set here survives. Load()
  // without a name reuses the name from the call before.
  object._NoDirtyBitSetOnLoad = 1;
  object.DirtyBit = 1;
  EXPECT_EQ(object.Load(), 0);
  EXPECT_EQ(object.DirtyBit, 1);
}

// An empty file is a successful load, so the old buffer is given up and BinData ends as null. A
// failed load, in contrast, keeps the old buffer.
TEST_F(ZeltBinaryTest, LoadEmptyFileGivesNoBuffer) {
  WriteFile(Path("empty.xml"), "");
  ZeltBinary object;
  SetData(object, "old");
  EXPECT_EQ(object.Load(Path("empty.xml")), 0);
  EXPECT_EQ(object.BinData, nullptr);
  EXPECT_EQ(object.BinDataLen, 0);
  EXPECT_EQ(object.BinDataCapacity, 0);
}

// When the file is missing but its ".tmp" exists, Load renames the temporary file into place and
// then reads it. This completes a save whose last rename did not happen.
TEST_F(ZeltBinaryTest, LoadFinishesALoneTemporaryFile) {
  WriteFile(Path("d.xml.tmp"), "complete");
  ZeltBinary object;
  EXPECT_EQ(object.Load(Path("d.xml")), 0);
  EXPECT_EQ(Data(object), "complete");
  EXPECT_TRUE(Exists(Path("d.xml")));
  EXPECT_FALSE(Exists(Path("d.xml.tmp")));
}

// Each failure sets its number and text, logs it with "Load" and keeps the old buffer.
TEST_F(ZeltBinaryTest, LoadFailuresKeepTheOldBuffer) {
  WriteFile(Path("d.xml"), "data");
  const std::string name = Path("d.xml");
  struct Case {
    const char* file;
    Op op;
    // An error of 0 means that no fault is injected and `op` is ignored; the first two cases fail
    // by themselves.
    int error;
    LONG expected;
    std::string text;
  } cases[] = {
      {"", Op::Stat, 0, -3, "No filename specified"},
      {"missing.xml", Op::Stat, 0, -11, "File not found. Filename = " + Path("missing.xml")},
      // The file vanishes between the existence test and the open.
      {"d.xml", Op::Open, platform::kErrNoEntry, -1,
       "Error opening file (WinAPI Error = " + std::to_string(platform::kErrNoEntry) +
           ") - could not load data. Filename = " + name},
      {"d.xml", Op::Size, platform::kErrIo, -15, "Could not get File Size of Filename = " + name},
      {"d.xml", Op::Alloc, platform::kErrNoMemory, -10,
       "Could not allocate memory. Filename = " + name},
      {"d.xml", Op::Read, platform::kErrIo, -5,
       "Error - Could not read Data (WinAPI Error = " + std::to_string(platform::kErrIo) +
           "). Filename = " + name},
  };
  for (const Case& c : cases) {
    ZeltBinary object;
    object.LoggingOn = 1;
    SetData(object, "old");
    object.DirtyBit = 1;
    // The case with an empty name skips Init, so the object has no file name at all when Load
    // runs.
    if (*c.file != 0) object.Init(std::string(c.file) == "d.xml" ? name : Path(c.file));
    LONG result;
    {
      // The fault lasts for this block alone, so the checks below work on real files again.
      FaultScope fault(c.error != 0 ? Fail(c.op, c.error) : platform::FaultHook());
      result = object.Load();
    }
    EXPECT_EQ(result, c.expected) << c.text;
    EXPECT_EQ(object.Error, c.expected);
    EXPECT_EQ(object.ErrorStr, c.text);
    EXPECT_NE(lines_.back().find("Load() : " + c.text), std::string::npos);
    EXPECT_EQ(Data(object), "old");
    EXPECT_EQ(object.DirtyBit, 1);
    // The size, allocation and read faults strike after the file was opened, so these two checks
    // show that the error paths close it.
    EXPECT_EQ(object._OpenReadFlag, 0);
    EXPECT_EQ(object._FileHandle, 0);
  }
}

TEST_F(ZeltBinaryTest, SaveReplacesTheFile) {
  WriteFile(Path("d.xml"), "old contents");
  ZeltBinary object;
  SetData(object, "new");
  object.DirtyBit = 1;
  EXPECT_EQ(object.Save(Path("d.xml")), 0);
  EXPECT_EQ(ReadFile(Path("d.xml")), "new");
  EXPECT_FALSE(Exists(Path("d.xml.tmp")));
  EXPECT_EQ(object.DirtyBit, 0);
  EXPECT_EQ(object._OpenWriteFlag, 0);

  // The length decides what is written, not the pointer: BinData is still set here, yet the file
  // is emptied.
  object.BinDataLen = 0;  // nothing to write: the file becomes empty
  EXPECT_EQ(object.Save(), 0);
  EXPECT_EQ(ReadFile(Path("d.xml")), "");

  ZeltBinary unnamed;
  EXPECT_EQ(unnamed.Save(), -3);
  EXPECT_EQ(unnamed.ErrorStr, "No filename specified");
}

// While _DontCloseNow is 1, each Save adds its buffer to the pending output and leaves it open.
// The target keeps its old contents until _Close renames the finished output over it.
TEST_F(ZeltBinaryTest, SaveInPartsReplacesTheFileOnlyAtClose) {
  WriteFile(Path("d.xml"), "old");
  ZeltBinary object;
  object.Init(Path("d.xml"));
  object._DontCloseNow = 1;
  std::string expected;
  for (int size : {10, 20, 5}) {
    // Each part has its own letter, so a lost or swapped part would show: 10 gives 'k', 20 gives
    // 'u' and 5 gives 'f', for 35 bytes in all.
    std::string part(size, static_cast<char>('a' + size % 26));
    SetData(object, part);
    EXPECT_EQ(object.Save(), 0);
    expected += part;
    EXPECT_EQ(ReadFile(Path("d.xml")), "old");
  }
  object._DontCloseNow = 0;
  EXPECT_EQ(object._Close(), 0);
  EXPECT_EQ(ReadFile(Path("d.xml")), expected);
  EXPECT_EQ(expected.size(), 35u);
  EXPECT_FALSE(Exists(Path("d.xml.tmp")));
}

// Both saves go directly to the end of log.txt, so this mode has no temporary file and no
// replacing rename.
TEST_F(ZeltBinaryTest, AppendWritesInPlace) {
  ZeltBinary object;
  object.Append = 1;
  object.Init(Path("log.txt"));
  SetData(object, "one\n");
  EXPECT_EQ(object.Save(), 0);  // a new file is made
  SetData(object, "two\n");
  EXPECT_EQ(object.Save(), 0);
  EXPECT_EQ(ReadFile(Path("log.txt")), "one\ntwo\n");
  EXPECT_FALSE(Exists(Path("log.txt.tmp")));
}

// A failed write leaves the old file and no temporary file; a following _Close returns
// the same error and touches nothing.
TEST_F(ZeltBinaryTest, WriteFailureLeavesTheOldFile) {
  const std::string name = Path("d.xml");
  struct Case {
    Op op;
    // A limit of 4 lets 4 of the 10 bytes reach the file, which gives "wrote 4 of 10"; -1 sets no
    // limit. In the limited case no hook is installed, so its `op` merely has to differ from Open.
    int64_t limit;
    LONG expected;
    std::string text;
  } cases[] = {
      {Op::Write, -1, -6,
       "Error - Could not write Data (WinAPI Error = " + std::to_string(platform::kErrNoSpace) +
           "). Filename = " + name},
      {Op::Stat, 4, -5,
       "Error - Could not write ALL Data (only some) (wrote 4 of 10) Filename = " + name},
      // A read-only folder (faked: the tests may run as root).
      {Op::Open, -1, -1,
       "Error saving to disk (WinAPI Error = " + std::to_string(platform::kErrAccess) +
           ") - could not create file. Filename = " + name},
  };
  for (const Case& c : cases) {
    WriteFile(name, "old");
    ZeltBinary object;
    object.LoggingOn = 1;
    SetData(object, "0123456789");
    LONG result;
    {
      int error = c.op == Op::Open ? platform::kErrAccess : platform::kErrNoSpace;
      FaultScope fault(c.limit < 0 ? Fail(c.op, error) : platform::FaultHook(), c.limit);
      result = object.Save(name);
    }
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(object.ErrorStr, c.text);
    EXPECT_NE(lines_.back().find("Save() : " + c.text), std::string::npos);
    EXPECT_EQ(ReadFile(name), "old");
    EXPECT_FALSE(Exists(name + ".tmp"));
    EXPECT_EQ(object._OpenWriteFlag, 0);
    // The fault scope has ended by now, so the number returned is the remembered one and not a
    // fresh failure.
    EXPECT_EQ(object._Close(), c.expected);
    EXPECT_EQ(ReadFile(name), "old");
  }
}

// Failures of the close: nothing stays open, the old file stays. The output is renamed
// twice (work file to temporary file, temporary file over the file); the complete
// temporary file stays only when the second rename fails.
TEST_F(ZeltBinaryTest, CloseFailures) {
  const std::string name = Path("d.xml");
  // Both rename steps report the same text, so the source ending and the files left behind are
  // what tell the two cases apart.
  const std::string rename_text =
      "Could not delete file (" + name + " before renaming " + name + ".tmp";
  struct Case {
    Op op;
    const char* source_ending;  // fail `op` only on paths ending so ("": any path)
    LONG expected;
    std::string text;
    bool temporary_stays;
  } cases[] = {
      {Op::Fsync, "", -109,
       "Could not flush data to file. (WinAPI Error = " + std::to_string(platform::kErrIo) +
           "). Filename = " + name,
       false},
      {Op::Close, "", -110,
       "Could not close file. (WinAPI Error = " + std::to_string(platform::kErrIo) +
           "). Filename = " + name,
       false},
      {Op::Rename, ".tmp", -108, rename_text, true},
      {Op::Rename, ".part", -108, rename_text, false},
  };
  for (const Case& c : cases) {
    WriteFile(name, "old");
    // The case that fails the ".tmp" rename leaves its temporary file behind. Without this removal
    // the next round would find it and its last checks would fail.
    std::filesystem::remove(name + ".tmp");
    ZeltBinary object;
    object.LoggingOn = 1;
    // Asks for the flush that the Fsync case makes fail.
    object.ForceFileFlush = 1;
    SetData(object, "new");
    object.DirtyBit = 1;
    LONG result;
    {
      const std::string ending = c.source_ending;
      // The size test must come first, because subtracting a longer ending from a shorter path
      // would wrap around and substr would throw. For a rename the path is the source, so ".tmp"
      // matches "d.xml.tmp" but not "d.xml.tmp.part".
      FaultScope fault([&c, ending](Op what, std::string_view path) {
        bool chosen = what == c.op && path.size() >= ending.size() &&
                      path.substr(path.size() - ending.size()) == ending;
        return chosen ? platform::kErrIo : 0;
      });
      result = object.Save(name);
    }
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(object.ErrorStr, c.text);
    EXPECT_NE(lines_.back().find("Close() : " + c.text), std::string::npos);
    EXPECT_EQ(ReadFile(name), "old");
    EXPECT_EQ(Exists(name + ".tmp"), c.temporary_stays);
    // Here the first rename worked, so the temporary file holds the complete new document.
    if (c.temporary_stays) {
      EXPECT_EQ(ReadFile(name + ".tmp"), "new");
    }
    EXPECT_FALSE(Exists(name + ".tmp.part"));
    EXPECT_EQ(object._OpenWriteFlag, 0);
    EXPECT_EQ(object._FileHandle, 0);
    // The data did not reach the file, so the object must still count as unsaved.
    EXPECT_EQ(object.DirtyBit, 1);
    // After -108 the next load still reads the old file.
    ZeltBinary reader;
    // A temporary file is taken up when the main file is missing. Here d.xml exists, so it wins
    // over a leftover "d.xml.tmp".
    EXPECT_EQ(reader.Load(name), 0);
    EXPECT_EQ(Data(reader), "old");
  }
}

TEST_F(ZeltBinaryTest, FolderGivenAsFileName) {
  std::filesystem::create_directory(Path("folder"));
  ZeltBinary object;
  SetData(object, "data");
  // The output is written beside the folder, and it is the final rename over a directory that
  // fails, hence -108 and not an open error.
  EXPECT_EQ(object.Save(Path("folder")), -108);
  EXPECT_TRUE(std::filesystem::is_directory(Path("folder")));
  // Opening a folder for reading works, but reading from it does not, so this ends as the read
  // error -5 and the buffer is kept.
  EXPECT_EQ(object.Load(Path("folder")), -5);
  EXPECT_EQ(Data(object), "data");
}

// The inner blocks end the life of each object, so that the checks after them see what the
// destructor did.
TEST_F(ZeltBinaryTest, DestructionSavesWhenDirty) {
  {
    ZeltBinary object;
    object.Init(Path("d.xml"));
    SetData(object, "saved on destruction");
    object.DirtyBit = 1;
  }
  EXPECT_EQ(ReadFile(Path("d.xml")), "saved on destruction");

  char* kept = nullptr;
  {
    ZeltBinary object;
    SetData(object, "kept");
    // With this flag the destructor leaves the buffer alone and ownership passes to the test,
    // which must free it with rt::Release.
    object.DontDisposeOnDestruct = 1;
    kept = object.BinData;
  }
  EXPECT_EQ(std::string(kept, 4), "kept");
  rt::Release(kept);
}

// A class that replaces Save() gets its own Save() called once at destruction.
class CountingBinary : public ZeltBinary {
 public:
  explicit CountingBinary(int* saves) : saves_(saves) {}
  // The call has to be made here. Once the base destructor runs, the object is no longer a
  // CountingBinary and a virtual Save() would reach the base version.
  ~CountingBinary() override { _SaveIfDirtyOnDestruct(); }
  using ZeltBinary::Save;
  // Overriding one overload hides the others of that name, so the using line above brings
  // Save(name) back.
  LONG Save() override {
    ++*saves_;
    return -1;  // a failed save: the base destructor must not save again
  }

 private:
  // The counter lives outside the object because the test reads it after destruction.
  int* saves_;
};

TEST_F(ZeltBinaryTest, DestructionRunsTheDerivedSaveOnce) {
  int saves = 0;
  {
    CountingBinary object(&saves);
    object.Init(Path("never.xml"));
    SetData(object, "x");
    object.DirtyBit = 1;
  }
  EXPECT_EQ(saves, 1);
  // A missing file shows that the base version of Save() did not run as well.
  EXPECT_FALSE(Exists(Path("never.xml")));
}

// The object dies with _DontCloseNow still 1 and without a _Close, so its output may be
// incomplete. The destructor drops it instead of renaming it over the file.
TEST_F(ZeltBinaryTest, UnfinishedOutputNeverReplacesTheFile) {
  WriteFile(Path("d.xml"), "old");
  {
    ZeltBinary object;
    object._DontCloseNow = 1;
    SetData(object, "half");
    EXPECT_EQ(object.Save(Path("d.xml")), 0);
  }
  EXPECT_EQ(ReadFile(Path("d.xml")), "old");
  EXPECT_FALSE(Exists(Path("d.xml.tmp")));
}

}  // namespace
}  // namespace zelt
