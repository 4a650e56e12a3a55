// redact.cpp - messages without secrets.
#include "cli/redact.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "runtime/database_name.h"

namespace cli {

namespace {

// Arguments as written and as shown, longest first so that a longer one is replaced before
// a part of it.
std::vector<std::pair<std::string, std::string>>& Replacements() {
  static std::vector<std::pair<std::string, std::string>> replacements;
  return replacements;
}

void Remember(const std::string& argument, std::string shown) {
  if (argument.empty() || argument == shown) return;
  auto& all = Replacements();
  auto at = all.begin();
  while (at != all.end() && at->first.size() >= argument.size()) ++at;
  all.insert(at, {argument, std::move(shown)});
}

bool g_verbose = false;

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

void RememberArguments(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    Remember(argument, rt::RedactSecrets(argument));
    // "--option=VALUE" is quoted by its value alone.
    if (const std::size_t eq = argument.find('=');
        argument.starts_with("--") && eq != std::string::npos) {
      const std::string value = argument.substr(eq + 1);
      Remember(value, rt::RedactSecrets(value));
    }
  }
}

void HideWholly(const std::string& argument) {
  Remember(argument, "****");
}

void ShowAs(const std::string& text, const std::string& shown) {
  Remember(text, shown);
}

std::string Redacted(std::string_view text) {
  std::string shown(text);
  for (const auto& [argument, replacement] : Replacements())
    ReplaceAll(shown, argument, replacement);
  return rt::RedactSecrets(shown);
}

void Say(const std::string& line) {
  std::string shown = "stratus-xml: " + Redacted(line) + "\n";
  // The engine's texts keep the wording of the platform they were first written for.
  ReplaceAll(shown, "WinAPI Error", "system error");
  std::fputs(shown.c_str(), stderr);
}

void SetVerbose(bool verbose) {
  g_verbose = verbose;
}

void Detail(const std::string& line) {
  if (g_verbose) Say(line);
}

}  // namespace cli
