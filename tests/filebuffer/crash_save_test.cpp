// A process killed at any moment of a save leaves the target old or new, never partial.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "filebuffer/zelt_binary.h"
#include "filebuffer_fixture.h"

namespace zelt {
namespace {

using CrashSaveTest = FileBufferTest;

// The child saves two documents in turn, forever; the parent kills it at random moments
// and checks that the target loads and is one of the two whole documents.
void KillDuringSaves(FileBufferTest* test, const std::string& file, LONG zip, int rounds,
                     const std::string& first, const std::string& second) {
  std::mt19937 random(42 + zip);
  for (int round = 0; round < rounds; ++round) {
    pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      for (int i = 0;; ++i) {
        ZeltBinary object;
        object.ZipUseZip = zip;
        object.ZipPassword = zip != 0 && i % 3 == 0 ? "pw" : "";
        object._DontCloseNow = i % 2;
        const std::string& data = i % 2 == 0 ? first : second;
        if (!object._NewBinData(static_cast<LONG>(data.size()))) ::_exit(2);
        std::memcpy(object.BinData, data.data(), data.size());
        // Odd rounds write in two parts.
        object.BinDataLen = static_cast<LONG>(object._DontCloseNow ? data.size() / 2 : data.size());
        if (object.Save(file) != 0) ::_exit(3);
        if (object._DontCloseNow != 0) {
          std::memmove(object.BinData, object.BinData + object.BinDataLen,
                       data.size() - object.BinDataLen);
          object.BinDataLen = static_cast<LONG>(data.size()) - object.BinDataLen;
          if (object.Save() != 0 || object._Close() != 0) ::_exit(3);
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child failed: " << WEXITSTATUS(status);

    if (!std::filesystem::exists(file) && !std::filesystem::exists(file + ".tmp")) continue;
    ZeltBinary reader;
    reader.ZipUseZip = zip;
    reader.ZipPassword = "pw";
    ASSERT_EQ(reader.Load(file), 0) << "round " << round << ": " << reader.ErrorStr;
    std::string loaded(reader.BinData, reader.BinDataLen);
    ASSERT_TRUE(loaded == first || loaded == second)
        << "round " << round << ": " << loaded.size() << " bytes";
    (void)test;
  }
}

TEST_F(CrashSaveTest, KilledSavesLeaveOldOrNew) {
  std::string first(300000, 'a');
  std::string second(200000, 'b');
  for (size_t i = 0; i < second.size(); i += 97) second[i] = '\n';
  KillDuringSaves(this, Path("plain.xml"), 0, 60, first, second);
  KillDuringSaves(this, Path("zipped.zip"), 1, 40, first, second);
}

}  // namespace
}  // namespace zelt
