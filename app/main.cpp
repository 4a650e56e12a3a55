// stratus: the "XML Example" program. See `stratus --help`.
#include <QApplication>
#include <iostream>

#include "app/headless.h"
#include "app/main_window.h"
#include "app/message_dialogs.h"
#include "app/options.h"
#include "app/program.h"
#include "app/screenshot.h"

// Takes the program from its arguments to its exit code: a bad option, --help and --version end it
// early, --get-info runs the procedure without a QApplication, and otherwise a window is opened,
// with a screenshot driver when one is asked for. The arguments are copied first, because
// QApplication removes the ones it recognises from argv.
int main(int argc, char** argv) {
  using namespace app;
  const CommandLine command_line = CommandLine::FromArgs(argc, argv);
  const Options options = ParseOptions(command_line);
  if (!options.error.empty()) {
    std::cerr << "stratus: " << options.error << "\n"
              << "Try 'stratus --help'.\n";
    return 2;
  }
  for (const std::string& item : options.unknown)
    std::cerr << "stratus: ignoring unknown argument: " << item << "\n";
  if (options.help) {
    std::cout << HelpText();
    return 0;
  }
  if (options.version) {
    std::cout << VersionText();
    return 0;
  }
  ProgramSettings settings;
  settings.ini_file = options.ini_file;

  if (options.get_info) {
    return RunProgram(
        command_line,
        [](ProgramObjects& program, ThreadObjects& thread) {
          HeadlessMain(program, thread, std::cout);
        },
        settings);
  }

  const bool screenshot = !options.screenshot.empty();
  // The platform must be chosen before QApplication is constructed; a value the user has set is
  // kept.
  if (screenshot && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  bool platform_named = false;
  for (const std::string& item : command_line.Items())
    platform_named |= item == "-platform" || item.starts_with("-platform=");
  // A screenshot passes this test even without a display, since QT_QPA_PLATFORM is set by now.
  if (!platform_named && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") &&
      qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    std::cerr << "stratus: no display to open the window on; "
                 "'stratus --get-info' runs without one\n";
    return 1;
  }
  QApplication application(argc, argv);
  InstallMessageDialogs();

  // Stays true when no screenshot is taken, so an ordinary run returns RunProgram's code.
  bool saved = true;
  std::function<void(WindowManager&)> driver;
  if (screenshot) {
    const QString file = QString::fromLocal8Bit(options.screenshot.c_str());
    // `saved` is captured by reference and outlives the RunProgram call that runs the driver.
    driver = [&saved, file](WindowManager& manager) {
      saved = TakeScreenshot(manager, file);
    };
  }
  int code = RunProgram(
      command_line,
      [&driver](ProgramObjects& program, ThreadObjects& thread) {
        Main(program, thread, driver);
      },
      settings);
  if (!saved) {
    std::cerr << "stratus: cannot write the screenshot " << options.screenshot
              << "\n";
    return 1;
  }
  return code;
}
