// The program's start-up and shutdown around its window procedure.
//
// RunProgram builds the program-wide objects (the fuzzy matcher, the error
// reporter, the settings store) and the per-thread objects of the calling
// thread, opens the store, writes the networking trace when the command line
// asks for it, runs the procedure, and tears everything down in the reverse
// order. It always returns 0, the program's exit code.
#ifndef STRATUS_APP_PROGRAM_H_
#define STRATUS_APP_PROGRAM_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/framework/dictionary.h"
#include "app/framework/error_class.h"
#include "app/framework/fuzzy_class.h"
#include "app/framework/ini_class.h"

namespace app {

// The command line: item 0 is the program's path, the rest its arguments.
class CommandLine {
 public:
  CommandLine() = default;
  explicit CommandLine(std::vector<std::string> items) : items_(std::move(items)) {}
  static CommandLine FromArgs(int argc, const char* const* argv);

  // Whether the switch `name` (written "/name") is present. It matches an
  // argument "/name" or "--name", in any letter case, alone or followed by
  // "=" and a value (which is ignored).
  bool HasSwitch(std::string_view name) const;
  // Item n, empty when there is none.
  std::string Item(std::size_t n) const;
  const std::vector<std::string>& Items() const { return items_; }

 private:
  std::vector<std::string> items_;
};

// Objects that exist once per process.
struct ProgramObjects {
  FuzzyClass FuzzyMatcher;
  ErrorClass GlobalErrors;
  INIClass INIMgr;
};

// Objects that exist once per thread; the program runs on one.
struct ThreadObjects {
  ThreadObjects();
  ErrorStatusClass GlobalErrorStatus;
  std::uint8_t GlobalRequest = 0;   // request handed to the next procedure
  std::uint8_t GlobalResponse = 0;  // response of the last procedure
  std::int32_t VCRRequest = 0;      // navigation request slot
  Dictionary DataDictionary;
};

// A window procedure run by RunProgram.
using Procedure = std::function<void(ProgramObjects&, ThreadObjects&)>;

inline constexpr const char* kDefaultIniFile = "stratus.INI";

struct ProgramSettings {
  // The settings file; a name without a folder lies in the current folder.
  std::string ini_file = kDefaultIniFile;
};

int RunProgram(const CommandLine& command_line, const Procedure& main,
               const ProgramSettings& settings = {});

// The networking trace: written only when "/netnolog" is absent and one of
// "/nettalklog", "/nettalklogerrors", "/neterrors" or "/netall" is present.
bool TraceRequested(const CommandLine& command_line);
// The lines written at start-up (four) and at shutdown (three).
std::vector<std::string> StartupTrace(const CommandLine& command_line);
std::vector<std::string> ShutdownTrace(const CommandLine& command_line);

}  // namespace app

#endif  // STRATUS_APP_PROGRAM_H_
