// A process killed at any moment of a save leaves the target old or new, never partial.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "filebuffer/zelt_binary.h"
#include "filebuffer_fixture.h"

namespace zelt {
namespace {

using CrashSaveTest = FileBufferTest;

// Saves `data` to `file`, in two parts when `parts` is set. True when the save finished.
bool SaveDocument(const std::string& file, LONG zip, bool parts, bool password,
                  const std::string& data) {
  ZeltBinary object;
  object.ZipUseZip = zip;
  object.ZipPassword = password ? "pw" : "";
  object._DontCloseNow = parts ? 1 : 0;
  if (!object._NewBinData(static_cast<LONG>(data.size()))) return false;
  std::memcpy(object.BinData, data.data(), data.size());
  const size_t first = parts ? data.size() / 2 : data.size();
  object.BinDataLen = static_cast<LONG>(first);
  if (object.Save(file) != 0) return false;
  if (!parts) return true;
  std::memmove(object.BinData, object.BinData + first, data.size() - first);
  object.BinDataLen = static_cast<LONG>(data.size() - first);
  return object.Save() == 0 && object._Close() == 0;
}

// The child saves two documents in turn, forever (every other save in two parts), and
// reports each finished save on a pipe; the parent kills it at a random moment. Every
// third round starts without any file, so that first saves are killed too. Afterwards a
// load of the target gives one of the two whole documents; it may fail only while no
// save has finished since the file was last removed (the old state is then "no file").
void KillDuringSaves(const std::string& file, LONG zip, int rounds, const std::string& first,
                     const std::string& second) {
  std::mt19937 random(42 + zip);
  bool ever_saved = false;
  for (int round = 0; round < rounds; ++round) {
    if (round % 3 == 0) {
      // A work file left by a killed writer stays: the next writer must cope with it.
      std::filesystem::remove(file);
      std::filesystem::remove(file + ".tmp");
      ever_saved = false;
    }
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      ::close(report[0]);
      for (int i = 0;; ++i) {
        const std::string& data = i % 2 == 0 ? first : second;
        if (!SaveDocument(file, zip, i % 2 == 1, zip != 0 && i % 3 == 0, data)) ::_exit(3);
        if (::write(report[1], "s", 1) != 1) ::_exit(4);
      }
    }
    ::close(report[1]);
    // Not a synchronisation: the kill is meant to land anywhere.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    char reports[4096];
    ssize_t n;
    while ((n = ::read(report[0], reports, sizeof reports)) > 0) ever_saved = true;
    ::close(report[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child failed: " << WEXITSTATUS(status);

    ZeltBinary reader;
    reader.ZipUseZip = zip;
    reader.ZipPassword = "pw";
    if (reader.Load(file) != 0) {
      ASSERT_FALSE(ever_saved) << "round " << round << ": " << reader.ErrorStr;
      continue;
    }
    std::string loaded(reader.BinData == nullptr ? "" : std::string(reader.BinData, reader.BinDataLen));
    ASSERT_TRUE(loaded == first || loaded == second)
        << "round " << round << ": " << loaded.size() << " bytes loaded";
  }
}

TEST_F(CrashSaveTest, KilledSavesLeaveOldOrNew) {
  std::string first(2000000, 'a');
  std::string second(1000000, 'b');
  for (size_t i = 0; i < second.size(); i += 97) second[i] = '\n';
  KillDuringSaves(Path("plain.xml"), 0, 60, first, second);
  KillDuringSaves(Path("zipped.zip"), 1, 40, first, second);
}

}  // namespace
}  // namespace zelt
