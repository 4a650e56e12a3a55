// Helpers shared by the writer's tests: a temporary folder, the log and STOP recorders,
// reading files back, and the independent well-formedness check (libxml2).
#ifndef STRATUS_TESTS_MAPPER_WRITER_TEST_UTIL_H_
#define STRATUS_TESTS_MAPPER_WRITER_TEST_UTIL_H_

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "base/log_sink.h"
#include "mapper/zelt_xml.h"
#include "runtime/stop.h"

namespace zelt::testing_writer {

// Lines joined, each ending in CR LF.
inline std::string Lines(std::initializer_list<std::string_view> lines) {
  std::string text;
  for (std::string_view line : lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whether libxml2 reads `text` as a well-formed document (no network, no entities).
inline bool WellFormed(std::string_view text) {
  xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "doc.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (doc == nullptr) return false;
  xmlFreeDoc(doc);
  return true;
}

// The text a save to a string left in XmlData.
inline std::string XmlText(const ZeltXML& xml) {
  if (xml.XmlData == nullptr) return {};
  return std::string(xml.XmlData, static_cast<std::size_t>(xml.XmlDataLen));
}

// A temporary folder, the log lines and the STOP texts of one test.
class WriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    dir_ = std::filesystem::temp_directory_path() /
           ("zelt_wr_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    std::filesystem::create_directories(dir_);
    SetLogSink([this](std::string_view line) { log_.emplace_back(line); });
    rt::SetMessageHandler([this](rt::MessageKind, std::string_view text) {
      stops_.emplace_back(text);
      return rt::StopAnswer::GoOn;
    });
  }
  void TearDown() override {
    SetLogSinkToStandardError();
    rt::SetMessageHandler(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string Path(std::string_view name) const { return (dir_ / std::string(name)).string(); }

  // Whether a log line contains `text`.
  bool Logged(std::string_view text) const {
    for (const std::string& line : log_) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  std::filesystem::path dir_;
  std::vector<std::string> log_;
  std::vector<std::string> stops_;
};

}  // namespace zelt::testing_writer

#endif  // STRATUS_TESTS_MAPPER_WRITER_TEST_UTIL_H_
