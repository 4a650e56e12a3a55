// Helpers shared by the writer's tests: a temporary folder, the log and STOP recorders,
// reading files back, and the independent well-formedness check (libxml2).
#ifndef STRATUS_TESTS_MAPPER_WRITER_TEST_UTIL_H_
#define STRATUS_TESTS_MAPPER_WRITER_TEST_UTIL_H_

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mapper/zelt_xml.h"
#include "runtime/layout.h"
#include "tests/fixtures/recorder.h"
#include "tests/fixtures/temp_dir.h"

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

using fixtures::ReadFile;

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

// Two fields that the run time names ITM:NAME (text) and ITM:QTY (number).
inline std::shared_ptr<const rt::Layout> ItemLayout() {
  return rt::LayoutBuilder().Prefix("Itm").String("Name", 20).Long("Qty").Build();
}

// A temporary folder, the log lines and the STOP texts of one test.
class WriterTest : public ::testing::Test {
 protected:
  std::string Path(std::string_view name) const { return temp_.Path(name); }
  bool Logged(std::string_view text) const { return recorder_.Logged(text); }

  fixtures::TempDir temp_{"zelt_wr"};
  fixtures::Recorder recorder_;
  const std::filesystem::path& dir_ = temp_.path();
  std::vector<std::string>& log_ = recorder_.log;
  std::vector<std::string>& stops_ = recorder_.stops;
};

}  // namespace zelt::testing_writer

#endif  // STRATUS_TESTS_MAPPER_WRITER_TEST_UTIL_H_
