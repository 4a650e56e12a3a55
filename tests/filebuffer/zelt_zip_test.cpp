// Tests of the zip side of ZeltBinary: round trips, passwords, parts, the zip and unzip
// commands, bad archives and the missing library.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "filebuffer/zelt_binary.h"
#include "filebuffer/internal/zip_internal.h"
#include "filebuffer_fixture.h"
#include "platform/os.h"

namespace zelt {
namespace {

// Output of a shell command (test-only; every path here is made by the test).
std::string Shell(const std::string& command, int* status = nullptr) {
  // The error redirection is added at the end of the command, so in a pipeline it covers the last
  // program alone. Output is appended by byte count, which keeps NUL bytes.
  std::string output;
  FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  // On this path *status is not written, so a caller that checks it should preset a failing value.
  if (pipe == nullptr) return output;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof(chunk), pipe)) > 0) output.append(chunk, n);
  // pclose waits for the command and returns its wait status, where 0 means a normal exit with
  // code 0.
  int rc = ::pclose(pipe);
  if (status != nullptr) *status = rc;
  return output;
}

// Text that deflates well but not to nothing.
std::string Document(size_t size, unsigned seed = 1) {
  // The generator's sequence is fixed by the C++ standard, so a given seed yields the same text on
  // each run.
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < size) {
    text += "<row id=\"" + std::to_string(random() % 1000) + "\">value</row>\r\n";
  }
  // The loop stops at or just past the wanted size, and this cuts the last row to make it exact.
  text.resize(size);
  return text;
}

class ZipTest : public FileBufferTest {
 protected:
  // A fresh object is used for each save, so nothing carries over between archives but the file
  // itself.
  LONG SaveZip(const std::string& file, const std::string& data, LONG level = 1,
               const std::string& password = "") {
    ZeltBinary object;
    object.ZipUseZip = 1;
    object.ForceFileFlush = 1;
    object._ZipCompression = level;
    object.ZipPassword = password;
    SetData(object, data);
    return object.Save(file);
  }
  // `data` is filled on failure too; it is then empty, since the new object never had a buffer.
  // `error` hands out the object's Error, which is gone once this returns. The two handle checks
  // run for good and bad archives alike.
  LONG LoadZip(const std::string& file, std::string* data, const std::string& password = "",
               LONG* error = nullptr) {
    ZeltBinary object;
    object.ZipUseZip = 1;
    object.ZipPassword = password;
    LONG result = object.Load(file);
    *data = Data(object);
    if (error != nullptr) *error = object.Error;
    EXPECT_EQ(object._OpenReadFlag, 0);
    EXPECT_EQ(object._ZipFileHandle, nullptr);
    return result;
  }
};

// The level picks the method that unzip lists: 0 is stored, 1 is "defS", 9 is "defX" and -1, the
// library default, is "defN". A password does not change the method.
TEST_F(ZipTest, RoundTripsAndTheUnzipCommandReadsThem) {
  const std::string data = Document(50000);
  struct Case {
    LONG level;
    std::string password;
    const char* method;  // as `unzip -Z` reports it
  } cases[] = {
      {1, "", "defS"},  {0, "", "stor"},          {9, "", "defX"},
      {-1, "", "defN"}, {1, "pass word", "defS"}, {0, "secret", "stor"},
  };
  for (const Case& c : cases) {
    const std::string file = Path("data.xml.zip");
    ASSERT_EQ(SaveZip(file, data, c.level, c.password), 0) << c.level << c.password;
    EXPECT_FALSE(Exists(file + ".tmp"));
    std::string loaded;
    EXPECT_EQ(LoadZip(file, &loaded, c.password), 0);
    EXPECT_EQ(loaded, data);

    std::string listing = Shell("unzip -Z '" + file + "'");
    EXPECT_NE(listing.find(c.method), std::string::npos) << listing;
    // The entry carries this fixed date whatever the clock says, so the time of saving does not
    // show in the archive.
    EXPECT_NE(listing.find("04-Jan-01 00:00"), std::string::npos) << listing;
    std::string entry = Shell("unzip -Z1 '" + file + "'");
    EXPECT_EQ(entry, Path("data.xml").substr(1) + "\n");  // relative: no leading "/"
    // The quotes are needed because one of the passwords contains a space.
    std::string password = c.password.empty() ? "" : "-P '" + c.password + "' ";
    // Starts as a failure, so that a command that never ran cannot pass the check below.
    int status = -1;
    EXPECT_EQ(Shell("unzip " + password + "-p '" + file + "'", &status), data);
    EXPECT_EQ(status, 0);
  }
}

// The entry name is the file name without the archive ending, plus ".xml" when report.zip would
// leave no ending; the short "a.zip" gives just "a". The match is case-sensitive, so "upper.ZIP"
// gives an empty name. Trailing spaces are ignored, and an empty extension works like ".zip".
// SafeZipEntryName drops ".." without resolving it, so "x/../out" becomes "x/out" and not "out".
TEST(ZipEntryName, FollowsTheFileName) {
  struct Case {
    const char* file;
    const char* ext;
    const char* entry;
  } cases[] = {
      {"/w/out/data.xml.zip", ".zip", "/w/out/data.xml"},
      {"/w/out/report.zip", ".zip", "/w/out/report.xml"},
      {"a.zip", ".zip", "a"},
      {"/w/out/plain.xml", ".zip", ""},
      {"/w/out/upper.ZIP", ".zip", ""},
      {"/w/doc.arc  ", ".arc ", "/w/doc.xml"},
      {"/w/doc.zip", "", "/w/doc.xml"},
  };
  for (const Case& c : cases) EXPECT_EQ(ZipEntryNameFor(c.file, c.ext), c.entry) << c.file;
  // Stored relative, without "." and ".." parts.
  EXPECT_EQ(SafeZipEntryName("/w/./x/../out/data.xml  "), "w/x/out/data.xml");
  EXPECT_EQ(SafeZipEntryName(""), "");
}

TEST_F(ZipTest, ArchiveEntryIsNamedAfterThePath) {
  std::filesystem::create_directory(Path("out"));
  ASSERT_EQ(SaveZip(Path("out/report.zip"), "<a/>"), 0);
  // relative_path() takes the leading slash off dir_, matching the relative form in which the
  // entry is stored.
  EXPECT_EQ(Shell("unzip -Z1 '" + Path("out/report.zip") + "'"),
            (dir_.relative_path() / "out/report.xml").string() + "\n");
}

// The field itself is rewritten, not just the level used for this save, so later saves of the
// object use 1 as well.
TEST_F(ZipTest, CompressionOutsideTheRangeIsResetToOne) {
  for (LONG level : {12, -5}) {
    ZeltBinary object;
    object.ZipUseZip = 1;
    object._ZipCompression = level;
    SetData(object, Document(1000));
    ASSERT_EQ(object.Save(Path("d.zip")), 0);
    EXPECT_EQ(object._ZipCompression, 1);
  }
}

// A document written in parts is one entry holding all the parts.
TEST_F(ZipTest, PartsMakeOneEntry) {
  for (std::string password : {"", "pw"}) {
    const std::string file = Path("parts.zip");
    // The second round would otherwise find the first round's archive, and the check that nothing
    // exists before _Close would fail.
    std::filesystem::remove(file);
    ZeltBinary object;
    object.ZipUseZip = 1;
    object.ZipPassword = password;
    object.Init(file);
    object._DontCloseNow = 1;
    std::string expected;
    for (int part = 0; part < 3; ++part) {
      // The parts have 7000, 8000 and 9000 bytes and different seeds, so a missing or swapped part
      // changes the 24000 bytes expected.
      std::string data = Document(7000 + part * 1000, part);
      SetData(object, data);
      ASSERT_EQ(object.Save(), 0);
      expected += data;
    }
    EXPECT_FALSE(Exists(file));
    // _DontCloseNow is still 1 here: the flag holds back the close inside Save, not an explicit
    // _Close.
    EXPECT_EQ(object._Close(), 0);
    std::string loaded;
    EXPECT_EQ(LoadZip(file, &loaded, password), 0);
    EXPECT_EQ(loaded, expected);
    EXPECT_EQ(Shell("unzip -Z1 '" + file + "' | wc -l"), "1\n");
    std::string option = password.empty() ? "" : "-P " + password + " ";
    EXPECT_EQ(Shell("unzip " + option + "-p '" + file + "'"), expected);
  }
}

// Load takes the first entry of an archive, so second.xml must leave no trace in the result.
TEST_F(ZipTest, ArchivesOfTheZipCommandLoad) {
  const std::string data = Document(20000);
  WriteFile(Path("first.xml"), data);
  WriteFile(Path("second.xml"), "ignored");
  struct Case {
    std::string options, password;
  } cases[] = {{"", ""}, {"-0", ""}, {"-P zippw", "zippw"}, {"-0 -P zippw", "zippw"}};
  for (const Case& c : cases) {
    const std::string file = Path("made.zip");
    // The zip command adds to an archive that already exists, so each round has to start without
    // one.
    std::filesystem::remove(file);
    ASSERT_EQ(std::system(("cd '" + dir_.string() + "' && zip -q " + c.options +
                           " made.zip first.xml second.xml")
                              .c_str()),
              0);
    std::string loaded;
    EXPECT_EQ(LoadZip(file, &loaded, c.password), 0) << c.options;
    EXPECT_EQ(loaded, data);
  }
  // With the wrong password, or none, the encrypted entry does not open.
  for (std::string password : {"wrong", ""}) {
    std::string loaded;
    LONG error = 0;
    LONG result = LoadZip(Path("made.zip"), &loaded, password, &error);
    // Traditional zip encryption checks a password against a single byte, so about one wrong
    // password in 256 gets past it and fails later on the CRC. The encryption header is random, so
    // both numbers must be accepted. The archive is the one from the last round above, stored and
    // encrypted.
    EXPECT_TRUE(result == -127 || result == -128) << result;
    EXPECT_TRUE(loaded.empty());
  }
}

TEST_F(ZipTest, WrongPasswordOnOurArchive) {
  ASSERT_EQ(SaveZip(Path("p.zip"), Document(3000), 1, "right"), 0);
  std::string loaded;
  LONG result = LoadZip(Path("p.zip"), &loaded, "wrong");
  // Either number may come up here for the same reason as with the zip command's archives.
  EXPECT_TRUE(result == -127 || result == -128) << result;
}

// The room is added to the unpacked size, 1000 + 100, not to the much smaller size of the archive.
TEST_F(ZipTest, ExtraBufferSizeAddsRoom) {
  ASSERT_EQ(SaveZip(Path("d.zip"), std::string(1000, 'q')), 0);
  ZeltBinary object;
  object.ZipUseZip = 1;
  object._ExtraBufferSize = 100;
  ASSERT_EQ(object.Load(Path("d.zip")), 0);
  EXPECT_EQ(object.BinDataLen, 1000);
  EXPECT_EQ(object.BinDataCapacity, 1100);
}

// Bad archives end with their number and text; nothing stays open; the buffer stays.
TEST_F(ZipTest, BadArchives) {
  const std::string good = Path("good.zip");
  ASSERT_EQ(SaveZip(good, Document(5000)), 0);
  const std::string bytes = ReadFile(good);
  // The archive has one entry, and searching from the end finds its central directory header
  // rather than a chance match in the packed data.
  const size_t central = bytes.rfind("PK\x01\x02");
  ASSERT_NE(central, std::string::npos);
  // The same field changed in the local header (at 0) and the central directory.
  auto patched = [&](size_t local_offset, const std::string& value) {
    std::string copy = bytes;
    copy.replace(local_offset, value.size(), value);
    // A central directory header has two more bytes before these fields than a local header, hence
    // the + 2: the CRC is at 14 and 16, the unpacked size at 22 and 24. Both copies are changed so
    // that they still agree with each other.
    copy.replace(central + local_offset + 2, value.size(), value);
    return copy;
  };
  WriteFile(Path("empty_file.xml"), "");
  ASSERT_EQ(
      std::system(("cd '" + dir_.string() + "' && zip -q emptyentry.zip empty_file.xml").c_str()),
      0);
  ZeltBinary no_entries;
  no_entries.ZipUseZip = 1;
  ASSERT_EQ(no_entries.Save(Path("noentries.zip")), 0);  // BinDataLen 0: no entry

  // Empty contents mean that the archive was already made above. In the size cases 5000 is 0x1388,
  // stored low byte first as 88 13, so 89 13 declares 5001 and 87 13 declares 4999.
  struct Case {
    std::string name, contents;
    LONG expected;
  } cases[] = {
      {"truncated.zip", bytes.substr(0, bytes.size() / 2), -121},
      {"notzip.zip", "this is not an archive", -121},
      // The library refuses to open an archive without entries.
      {"noentries.zip", "", -121},
      {"emptyentry.zip", "", -125},
      // The central directory declares 4 GB for a 5000-byte document.
      {"declared4g.zip", patched(22, std::string("\xff\xff\xff\x7f", 4)), -129},
      // A size one byte too large, and one too small: the CRC or the count tells.
      {"longer.zip", patched(22, std::string("\x89\x13\0\0", 4)), -129},
      {"shorter.zip", patched(22, std::string("\x87\x13\0\0", 4)), -128},
      {"badcrc.zip", patched(14, "XXXX"), -128},
  };
  for (const Case& c : cases) {
    if (!c.contents.empty()) WriteFile(Path(c.name), c.contents);
    ZeltBinary object;
    object.ZipUseZip = 1;
    SetData(object, "old");
    LONG result = object.Load(Path(c.name));
    EXPECT_EQ(result, c.expected) << c.name << ": " << object.ErrorStr;
    EXPECT_EQ(object.Error, c.expected);
    EXPECT_EQ(Data(object), "old");
    EXPECT_EQ(object._OpenReadFlag, 0);
    EXPECT_EQ(object._ZipFileHandle, nullptr);
  }
  // The full texts are checked on one object, whose second failure must replace the number and
  // text of the first. The -125 text also names the entry inside the archive.
  ZeltBinary object;
  object.ZipUseZip = 1;
  EXPECT_EQ(object.Load(Path("emptyentry.zip")), -125);
  EXPECT_EQ(object.ErrorStr, "Error - zip file we are about to unzip is 0 bytes long. Filename = " +
                                 Path("emptyentry.zip") + " fileinzip = empty_file.xml");
  EXPECT_EQ(object.Load(Path("notzip.zip")), -121);
  EXPECT_EQ(object.ErrorStr,
            "Error opening file - could not load data. Filename = " + Path("notzip.zip"));
}

TEST_F(ZipTest, FailedZipSaveLeavesTheOldFile) {
  const std::string file = Path("d.zip");
  ASSERT_EQ(SaveZip(file, "old document"), 0);
  const std::string old = ReadFile(file);
  {
    // This fails the renames on any path, so the new archive is written but cannot reach its final
    // name.
    platform::FaultScope fault([](platform::Op op, std::string_view) {
      return op == platform::Op::Rename ? platform::kErrIo : 0;
    });
    EXPECT_EQ(SaveZip(file, "new document"), -108);
  }
  EXPECT_EQ(ReadFile(file), old);
  // A folder that cannot hold the temporary file: the archive cannot be created.
  EXPECT_EQ(SaveZip(Path("nofolder/d.zip"), "x"), -1);
}

TEST_F(ZipTest, CrcOfTheBuffer) {
  ZeltBinary object;
  EXPECT_EQ(object._ZipBinDataCRC(), 0);
  SetData(object, "123456789");
  // 0xCBF43926 is the published CRC-32 check value for "123456789". Its top bit is set, so a
  // signed 32-bit LONG holds a negative number, and the cast makes the two comparable.
  EXPECT_EQ(static_cast<uint32_t>(object._ZipBinDataCRC()), 0xCBF43926u);
  // Asking for the CRC is enough to have the library loaded; ZipUseZip was not set.
  EXPECT_EQ(object._ZipDllLoaded, 1);
  EXPECT_FALSE(object._ZipVersion.empty());
}

// The library missing: the linker's box once per process, the STOP on every attempt
// (unless ZipDontShowMessages), and -106.
TEST_F(ZipTest, MissingLibrary) {
  // The box is shown once per process, so an earlier test could have used it up; the reset makes
  // the count below dependable.
  testing::ResetLinkDllWarnedBefore();
  testing::SetZipLibraryFile("libstratus-missing-zip.so.1");
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Each round ends by writing d.zip, so it is removed here to let the first Load find no file.
    // That Load's -11 also shows that the failed Save created nothing.
    std::filesystem::remove(Path("d.zip"));
    ZeltBinary object;
    object.ZipUseZip = 1;
    SetData(object, "x");
    EXPECT_EQ(object.Save(Path("d.zip")), -106);
    EXPECT_EQ(object.ErrorStr, "Error. Could not load zip libraries");
    EXPECT_EQ(object.Load(Path("d.zip")), -11);
    // With a file present, Load gets as far as needing the library and reports -106 before the
    // contents matter.
    WriteFile(Path("d.zip"), "x");
    EXPECT_EQ(object.Load(Path("d.zip")), -106);
  }
  ZeltBinary quiet;
  // This attempt fails as well but adds no STOP, so the count below stays at 4.
  quiet.ZipDontShowMessages = 1;
  EXPECT_EQ(quiet._ZipInit(), -1);
  // Both settings are undone before the ASSERT lines, because a failing ASSERT leaves the test at
  // once and later tests would run without the library.
  testing::SetZipLibraryFile("");
  testing::ResetLinkDllWarnedBefore();

  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], "Can't load DLL libstratus-missing-zip.so.1");
  // Each of the two rounds stops twice, once in Save and once in the second Load. The Load that
  // finds no file ends earlier and adds none.
  ASSERT_EQ(stops_.size(), 4u);
  EXPECT_EQ(stops_[0],
            "Could not load libstratus-missing-zip.so.1 - Zip functionality will be ignored");
  // The earlier failure is not remembered for the process: a new object loads the library
  // normally.
  ZeltBinary again;
  EXPECT_EQ(again._ZipInit(), 0);
}

}  // namespace
}  // namespace zelt
