// A temporary folder with real files, and recorders for log lines and messages.
#ifndef STRATUS_TESTS_FILEBUFFER_FILEBUFFER_FIXTURE_H_
#define STRATUS_TESTS_FILEBUFFER_FILEBUFFER_FIXTURE_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/log_sink.h"
#include "filebuffer/zelt_binary.h"
#include "runtime/stop.h"

namespace zelt {

class FileBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    dir_ = std::filesystem::temp_directory_path() /
           ("zelt_fb_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    SetLogSink([this](std::string_view line) { lines_.emplace_back(line); });
    rt::SetMessageHandler([this](rt::MessageKind kind, std::string_view text) {
      (kind == rt::MessageKind::Stop ? stops_ : boxes_).emplace_back(text);
      return rt::StopAnswer::GoOn;
    });
  }
  void TearDown() override {
    SetLogSinkToStandardError();
    rt::SetMessageHandler(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  static void WriteFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
  }
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static bool Exists(const std::string& path) { return std::filesystem::exists(path); }

  // Puts `data` into the object's buffer (owned by the object).
  static void SetData(ZeltBinary& object, const std::string& data, LONG extra = 0) {
    ASSERT_TRUE(object._NewBinData(static_cast<LONG>(data.size()) + extra));
    if (!data.empty()) std::memcpy(object.BinData, data.data(), data.size());
    object.BinDataLen = static_cast<LONG>(data.size());
  }
  static std::string Data(const ZeltBinary& object) {
    return object.BinData == nullptr ? std::string()
                                     : std::string(object.BinData, object.BinDataLen);
  }

  std::filesystem::path dir_;
  std::vector<std::string> lines_;
  std::vector<std::string> stops_;
  std::vector<std::string> boxes_;
};

}  // namespace zelt

#endif  // STRATUS_TESTS_FILEBUFFER_FILEBUFFER_FIXTURE_H_
