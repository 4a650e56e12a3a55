// The stratus-xml example of the README, run as it stands: its files are written, its
// session's commands run, and their output (times aside) and the exported document compared
// with what the README shows.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli_test_support.h"
#include "tests/fixtures/temp_dir.h"

namespace {

// The fenced block that follows "<!-- stratus-xml example: NAME -->" in the README.
std::string ExampleBlock(const std::string& readme, const std::string& name) {
  const std::string marker = "<!-- stratus-xml example: " + name + " -->\n";
  const std::size_t at = readme.find(marker);
  if (at == std::string::npos) return {};
  const std::size_t open = readme.find('\n', readme.find("```", at + marker.size()));
  const std::size_t close = readme.find("\n```", open);
  if (open == std::string::npos || close == std::string::npos) return {};
  return readme.substr(open + 1, close - open);
}

std::string WithoutTimes(const std::string& text) {
  return std::regex_replace(text, std::regex(" in [0-9]+\\.[0-9]+ s"), " in T s");
}

TEST(ReadmeExample, SessionOutputAndExportedDocumentAreAsShown) {
  const std::string readme = fixtures::ReadFile(std::string(STRATUS_SOURCE_DIR) + "/README.md");
  const fixtures::TempDir dir("stratus_cli_readme");
  for (const std::string name : {"parts.xml", "prices.xml"}) {
    const std::string text = ExampleBlock(readme, name);
    ASSERT_FALSE(text.empty()) << name;
    fixtures::WriteFile(dir.Path(name), text);
  }
  const std::string session = ExampleBlock(readme, "session");
  ASSERT_FALSE(session.empty());

  std::string produced;
  std::istringstream lines(session);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("$ stratus-xml ")) continue;
    std::istringstream words(line.substr(14));
    std::vector<std::string> args;
    for (std::string word; words >> word;) args.push_back(word);
    const auto result = cli_test::RunProgram(dir, args);
    EXPECT_EQ(result.exit_code, 0) << line << "\n" << result.err;
    produced += line + "\n" + result.out + result.err;
  }
  EXPECT_EQ(WithoutTimes(produced), WithoutTimes(session));

  EXPECT_EQ(fixtures::ReadFile(dir.Path("parts-out.xml")), ExampleBlock(readme, "parts-out.xml"));
}

}  // namespace
