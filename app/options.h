// The program's own command-line options (the networking trace switches are
// looked up by RunProgram through CommandLine).
//
//   --get-info          run "Get Info" without a window, print the fields
//   --screenshot FILE   render the window after "Get Info" to a PNG file
//   --ini FILE          the settings file instead of ./stratus.INI
//   --help, -h          describe the program and its switches
//   --version           print the program's version
#ifndef STRATUS_APP_OPTIONS_H_
#define STRATUS_APP_OPTIONS_H_

#include <string>
#include <vector>

#include "app/program.h"

namespace app {

struct Options {
  bool help = false;
  bool version = false;
  bool get_info = false;
  std::string screenshot;  // empty: none
  std::string ini_file = kDefaultIniFile;
  std::string error;       // not empty: an option lacks its file name
  // Arguments the program does not know, in order; they are reported and
  // otherwise ignored, so that a launcher passing one more argument than
  // the program expects still gets its window.
  std::vector<std::string> unknown;
};

// Reads the options from items 1 on. Switches starting with "/" and the
// trace switches are the command line's business and are passed over, as
// are the display system's own options; any other argument goes to
// `unknown`. Only --screenshot or --ini without a file name is an error.
Options ParseOptions(const CommandLine& command_line);

// The text of --help.
std::string HelpText();

// The text of --version: "stratus " and the version, one line.
std::string VersionText();

}  // namespace app

#endif  // STRATUS_APP_OPTIONS_H_
