// Shared helpers of the program's tests: one QApplication on the offscreen
// platform for the whole test program, a temporary current folder per test,
// and a way to run the whole program with a script that works its window.
#ifndef STRATUS_TESTS_APP_APP_TEST_SUPPORT_H_
#define STRATUS_TESTS_APP_APP_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <cctype>
#include <filesystem>
#include <optional>
#include <random>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/framework/window.h"
#include "app/framework/window_manager.h"
#include "app/main_window.h"
#include "app/program.h"
#include "app/weather/example_form.h"
#include "base/log_sink.h"

namespace app::testing {

// The one QApplication of the test program, on the offscreen platform.
inline QApplication& Application() {
  static int argc = 1;
  static char name[] = "app_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* application = [] {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
      qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *application;
}

// Each test runs in a fresh temporary folder made current for its run.
class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Application();
    previous_ = std::filesystem::current_path();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name)
      if (c == '/') c = '_';
    folder_ = std::filesystem::temp_directory_path() /
              ("stratus_app_" + std::to_string(std::random_device()()) + "_" + name);
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    std::filesystem::current_path(folder_);
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::filesystem::path Folder() const { return folder_; }
  std::filesystem::path IniPath() const { return folder_ / kDefaultIniFile; }
  std::string ReadIni() const {
    std::ifstream in(IniPath(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void WriteIni(const std::string& text) const {
    std::ofstream out(IniPath(), std::ios::binary | std::ios::trunc);
    out << text;
  }

 private:
  std::filesystem::path previous_;
  std::filesystem::path folder_;
};

// What one run of the program left behind.
struct RunResult {
  int exit_code = -1;
  int response = -1;               // GlobalResponse after Main
  std::vector<std::string> trace;  // log lines written during the run
};

// Works the opened window. A script that does not end the window has Close
// pressed for it afterwards.
using Script = std::function<void(WindowManager&, Window&)>;

inline void Press(Window& window, int control) {
  QTest::mouseClick(window.Control(control), Qt::LeftButton);
}

// The entry of `label` (e.g. "?RESULT:NAME").
inline QLineEdit* Entry(Window& window, const char* label) {
  return dynamic_cast<QLineEdit*>(
      window.Control(window.ControlNumber(QString::fromLatin1(label))));
}

// Collects the log lines written while it exists.
class TraceRecorder {
 public:
  TraceRecorder() {
    zelt::SetLogSink([this](std::string_view line) { lines_.emplace_back(line); });
  }
  ~TraceRecorder() { zelt::SetLogSinkToStandardError(); }
  TraceRecorder(const TraceRecorder&) = delete;
  TraceRecorder& operator=(const TraceRecorder&) = delete;
  const std::vector<std::string>& Lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};

// Runs the whole program (start-up, Main, shutdown) with `arguments` as its
// command line (item 0 first) and `script` driving the window.
inline RunResult RunWindow(const Script& script,
                           std::vector<std::string> arguments = {"stratus"}) {
  Application();
  RunResult result;
  TraceRecorder recorder;
  auto driver = [&script](WindowManager& manager) {
    Window& window = *manager.OpenedWindow();
    if (script) script(manager, window);
    if (!manager.IsClosing()) Press(window, kCloseButton);
  };
  result.exit_code = RunProgram(
      CommandLine(std::move(arguments)),
      [&](ProgramObjects& program, ThreadObjects& thread) {
        Main(program, thread, driver);
        result.response = thread.GlobalResponse;
      });
  result.trace = recorder.Lines();
  return result;
}

// The value of `key` in `section` of an INI text (plain "key=value" lines,
// names compared without regard to case); nothing when absent.
inline std::optional<std::string> IniValue(const std::string& text,
                                           const std::string& section,
                                           const std::string& key) {
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  std::istringstream lines(text);
  std::string line, current;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("[") && line.ends_with("]")) {
      current = lower(line.substr(1, line.size() - 2));
    } else if (current == lower(section)) {
      size_t eq = line.find('=');
      if (eq != std::string::npos && lower(line.substr(0, eq)) == lower(key))
        return line.substr(eq + 1);
    }
  }
  return std::nullopt;
}

}  // namespace app::testing

#endif  // STRATUS_TESTS_APP_APP_TEST_SUPPORT_H_
