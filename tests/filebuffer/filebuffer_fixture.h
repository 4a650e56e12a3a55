// A temporary folder with real files, and recorders for log lines and messages.
#ifndef STRATUS_TESTS_FILEBUFFER_FILEBUFFER_FIXTURE_H_
#define STRATUS_TESTS_FILEBUFFER_FILEBUFFER_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "filebuffer/zelt_binary.h"
#include "tests/fixtures/recorder.h"
#include "tests/fixtures/temp_dir.h"

namespace zelt {

// Gives the file buffer tests a temporary folder, a recorder and helpers that move strings in and
// out of a ZeltBinary. SetData allocates the object's buffer and fills it, and Data reads back
// BinDataLen bytes. The reference members are short names for parts of temp_ and recorder_.
class FileBufferTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return temp_.Path(name); }

  static void WriteFile(const std::string& path, const std::string& data) {
    fixtures::WriteFile(path, data);
  }
  static std::string ReadFile(const std::string& path) { return fixtures::ReadFile(path); }
  static bool Exists(const std::string& path) { return std::filesystem::exists(path); }

  // Puts `data` into the object's buffer (owned by the object).
  static void SetData(ZeltBinary& object, const std::string& data, LONG extra = 0) {
    // Room for extra bytes is allocated but not counted in BinDataLen, so a test can let the data
    // grow in place.
    ASSERT_TRUE(object._NewBinData(static_cast<LONG>(data.size()) + extra));
    if (!data.empty()) std::memcpy(object.BinData, data.data(), data.size());
    object.BinDataLen = static_cast<LONG>(data.size());
  }
  static std::string Data(const ZeltBinary& object) {
    return object.BinData == nullptr ? std::string()
                                     : std::string(object.BinData, object.BinDataLen);
  }

  fixtures::TempDir temp_{"zelt_fb"};
  fixtures::Recorder recorder_;
  // The references bind to members declared above them and must stay below those.
  const std::filesystem::path& dir_ = temp_.path();
  std::vector<std::string>& lines_ = recorder_.log;
  std::vector<std::string>& stops_ = recorder_.stops;
  std::vector<std::string>& boxes_ = recorder_.boxes;
};

}  // namespace zelt

#endif  // STRATUS_TESTS_FILEBUFFER_FILEBUFFER_FIXTURE_H_
