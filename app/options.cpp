/*
 * Turns the argument list into an Options value in one pass from left to right. An argument is
 * tried against the program's own options, then the trace switches, then the display options, and
 * what is left is collected as unknown. An error is returned as text in the result, not thrown or
 * printed, so the caller decides how to report it. HelpText and VersionText supply the texts to
 * print.
 */
#include "app/options.h"

#include <array>
#include <string_view>

#include "stratus/version.h"

namespace app {
namespace {

constexpr std::array<std::string_view, 5> kTraceSwitches = {
    "netnolog", "nettalklog", "nettalklogerrors", "neterrors", "netall"};

// Compares the name between "--" and "=" without regard to letter case: "--NetAll=1" gives
// "NetAll", which matches "netall".
bool IsTraceSwitch(std::string_view item) {
  if (!item.starts_with("--")) return false;
  std::string_view name = item.substr(2);
  name = name.substr(0, name.find('='));
  for (std::string_view known : kTraceSwitches) {
    if (name.size() != known.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size(); ++i) {
      char c = name[i];
      // Only the argument is folded, so the entries of kTraceSwitches must be in lower case.
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != known[i]) same = false;
    }
    if (same) return true;
  }
  return false;
}

// Options of the display system that QApplication takes for itself.
bool IsDisplayOption(std::string_view item) {
  for (std::string_view known :
       {"-platform", "-display", "-style", "-qwindowgeometry", "-qwindowtitle",
        "-geometry", "-reverse", "-qmljsdebugger", "-stylesheet"}) {
    // Equality is tested first, so the character after the name exists when it is read.
    // "-stylesheet" begins with "-style" too, but an "s" follows instead of "=", and the loop goes
    // on to its own entry.
    if (item == known || (item.starts_with(known) && item[known.size()] == '='))
      return true;
  }
  return false;
}

}  // namespace

Options ParseOptions(const CommandLine& command_line) {
  Options options;
  const auto& items = command_line.Items();
  // Takes the value of an option given as "--name VALUE" or "--name=VALUE".
  auto value_of = [&](size_t& i, std::string_view name,
                      std::string& value) -> bool {
    std::string_view item = items[i];
    // A separate value is the next item; advancing `i`, the parsing loop's own counter, keeps it
    // from being read as an argument.
    if (item == name) {
      if (i + 1 >= items.size()) {
        options.error = std::string(name) + " needs a file name";
        return true;
      }
      value = items[++i];
      return true;
    }
    // For "--ini=my.ini" the character at index 5 is "=" and the value is "my.ini"; "--initial"
    // fails the test.
    if (item.starts_with(name) && item.size() > name.size() &&
        item[name.size()] == '=') {
      value = std::string(item.substr(name.size() + 1));
      if (value.empty()) options.error = std::string(name) + " needs a file name";
      return true;
    }
    return false;
  };
  // Item 0 is the program's path. The first error ends the loop, so later arguments are left
  // unread.
  for (size_t i = 1; i < items.size() && options.error.empty(); ++i) {
    std::string_view item = items[i];
    if (item == "--help" || item == "-h") {
      options.help = true;
    } else if (item == "--version") {
      options.version = true;
    } else if (item == "--get-info") {
      options.get_info = true;
    } else if (value_of(i, "--screenshot", options.screenshot) ||
               value_of(i, "--ini", options.ini_file)) {
    } else if (item.starts_with("/") || IsTraceSwitch(item)) {
    } else if (IsDisplayOption(item)) {
      if (item.find('=') == std::string_view::npos) ++i;  // its value
    } else {
      options.unknown.emplace_back(item);
    }
  }
  return options;
}

// The text ends in a newline of its own, so the caller adds none.
std::string HelpText() {
  return R"(Usage: stratus [options] [trace switches]

Shows one weather station's current conditions in the window "XML Example".
"Get Info" assembles a sample station report (XML), loads it into the
program's result record with the Zelt mapper and shows sixteen of its fields;
"Close" ends the program. The window's position, size and state are kept in
the settings file stratus.INI in the current folder.

Options:
  --get-info          do what "Get Info" does without a window and print the
                      sixteen fields, one "label: value" line each
  --screenshot FILE   render the window offscreen after "Get Info" to the PNG
                      file FILE, then close it
  --ini FILE          keep the window's settings in FILE instead of stratus.INI
  -h, --help          show this text
  --version           show the program's version

Trace switches (each also accepted with "--" in place of "/"):
  /nettalklog, /nettalklogerrors, /neterrors, /netall
                      write the networking trace lines at start-up and
                      shutdown (to the log, standard error by default)
  /netnolog           write no trace lines, whatever else is given

An argument the program does not know is reported on standard error and
otherwise ignored. The exit code is 0; 2 when --screenshot or --ini lacks its
file name, 1 when there is no display for the window or the screenshot cannot
be written.
)";
}

std::string VersionText() { return std::string("stratus ") + STRATUS_VERSION_STRING + "\n"; }

}  // namespace app
