/*
 * Wraps a window procedure in start-up and shutdown steps and answers questions about the command
 * line. RunProgram asks TraceRequested once, which looks up its switches through HasSwitch, and
 * the answer governs both the start-up and the shutdown lines. The trace lines are built as
 * vectors of strings apart from being written, so they can be had without running the program.
 */
#include "app/program.h"

#include <algorithm>
#include <cctype>

#include "base/net_shim.h"
#include "platform/stop.h"

namespace app {
namespace {

constexpr std::string_view kTracePrefix = "[Nettalk Template] ";
constexpr std::string_view kNetTalkVersion = "4.38";
// The development system the program is built with, and its build number;
// the trace names its version as the first two digits of the build.
constexpr std::string_view kDevelopmentSystem = "Stratus";
constexpr int kBuildNumber = 6300;

// The cast to unsigned char is needed because std::tolower is undefined for negative char values.
std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// Item 0 as the trace shows it: without trailing spaces, in lower case.
std::string ProgramPath(const CommandLine& command_line) {
  std::string path = command_line.Item(0);
  // For a path that is empty or all spaces, find_last_not_of gives npos, npos + 1 wraps to 0 and
  // the whole string is erased.
  path.erase(path.find_last_not_of(' ') + 1);
  return Lower(path);
}

std::string VersionLine() {
  return std::string(kTracePrefix) + "NetTalk Template version " +
         std::string(kNetTalkVersion);
}

std::string SystemLine() {
  // 6300 becomes "6300" and is shown as "6.3".
  std::string build = std::to_string(kBuildNumber);
  return std::string(kTracePrefix) + "NetTalk Template using " +
         std::string(kDevelopmentSystem) + " " + build.substr(0, 1) + "." +
         build.substr(1, 1);
}

void Trace(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) zelt::NetDebugTrace(line);
}

}  // namespace

CommandLine CommandLine::FromArgs(int argc, const char* const* argv) {
  std::vector<std::string> items;
  for (int i = 0; i < argc; ++i) items.emplace_back(argv[i]);
  return CommandLine(std::move(items));
}

// "--NetAll=1" is lowered, loses "--" and "=1" and matches the name "/netall", whose slash is
// dropped as well. Item 0 is not looked at, so a program path starting with "/" is not taken for a
// switch.
bool CommandLine::HasSwitch(std::string_view name) const {
  std::string wanted = Lower(name);
  if (!wanted.empty() && wanted.front() == '/') wanted.erase(0, 1);
  for (size_t i = 1; i < items_.size(); ++i) {
    std::string item = Lower(items_[i]);
    std::string_view body = item;
    if (body.starts_with("--")) {
      body.remove_prefix(2);
    } else if (body.starts_with("/")) {
      body.remove_prefix(1);
    } else {
      continue;
    }
    body = body.substr(0, body.find('='));
    if (body == wanted) return true;
  }
  return false;
}

std::string CommandLine::Item(size_t n) const {
  return n < items_.size() ? items_[n] : std::string();
}

ThreadObjects::ThreadObjects() : DataDictionary(rt::THREAD()) {}

bool TraceRequested(const CommandLine& command_line) {
  // "/netnolog" wins over the other switches wherever it stands.
  if (command_line.HasSwitch("/netnolog")) return false;
  for (const char* name :
       {"/nettalklog", "/nettalklogerrors", "/neterrors", "/netall"}) {
    if (command_line.HasSwitch(name)) return true;
  }
  return false;
}

std::vector<std::string> StartupTrace(const CommandLine& command_line) {
  return {VersionLine(), SystemLine(),
          std::string(kTracePrefix) + "NetTalk Object version " +
              std::string(kNetTalkVersion) + " in application " +
              ProgramPath(command_line),
          std::string(kTracePrefix) + "ABC Template Chain"};
}

std::vector<std::string> ShutdownTrace(const CommandLine& command_line) {
  return {VersionLine(), SystemLine(),
          std::string(kTracePrefix) + "Closing Down NetTalk (Object) version " +
              std::string(kNetTalkVersion) + " in application " +
              ProgramPath(command_line)};
}

int RunProgram(const CommandLine& command_line, const Procedure& main,
               const ProgramSettings& settings) {
  // Declared in construction order; destroyed in the reverse: the thread's
  // objects (dictionary first), then the settings store, the error
  // reporter and the matcher.
  ProgramObjects program;
  ThreadObjects thread;

  program.GlobalErrors.Init(thread.GlobalErrorStatus);
  program.FuzzyMatcher.Init();
  program.FuzzyMatcher.SetOption(FuzzyClass::kCaseInsensitive, 1);
  program.FuzzyMatcher.SetOption(FuzzyClass::kWordOnly, 0);
  program.INIMgr.Init(settings.ini_file, INIClass::kIniFile, 0);
  DctInit();
  const bool trace = TraceRequested(command_line);
  if (trace) Trace(StartupTrace(command_line));

  // An empty `main` is allowed; start-up and shutdown then run alone.
  if (main) main(program, thread);

  // The store is updated after the procedure, which may have changed it, and before its Kill().
  program.INIMgr.Update();
  zelt::NetCloseCallBackWindow();
  if (trace) Trace(ShutdownTrace(command_line));
  program.INIMgr.Kill();
  program.FuzzyMatcher.Kill();
  return 0;
}

}  // namespace app
