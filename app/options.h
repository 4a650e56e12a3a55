// The program's own command-line options (the networking trace switches are
// looked up by RunProgram through CommandLine).
//
//   --get-info          run "Get Info" without a window, print the fields
//   --screenshot FILE   render the window after "Get Info" to a PNG file
//   --ini FILE          the settings file instead of ./stratus.INI
//   --help, -h          describe the program and its switches
#ifndef STRATUS_APP_OPTIONS_H_
#define STRATUS_APP_OPTIONS_H_

#include <string>

#include "app/program.h"

namespace app {

struct Options {
  bool help = false;
  bool get_info = false;
  std::string screenshot;  // empty: none
  std::string ini_file = kDefaultIniFile;
  std::string error;       // not empty: the command line was wrong
};

// Reads the options from items 1 on. Switches starting with "/" and the
// trace switches are the command line's business and are passed over, as
// are the display system's own options; any other argument is an error.
Options ParseOptions(const CommandLine& command_line);

// The text of --help.
std::string HelpText();

}  // namespace app

#endif  // STRATUS_APP_OPTIONS_H_
