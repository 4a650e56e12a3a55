// Start-up and shutdown: the networking trace, the order of the steps, the
// command line and the headless mode.
#include "app/headless.h"
#include "app/options.h"
#include "app/program.h"
#include "app_test_support.h"

namespace app::testing {
namespace {

// Compared whole and in order, so an extra, missing or reordered line fails. The "stratus" that
// ends the third line is item 0 of the command line.
const std::vector<std::string> kStartupLines = {
    "[Nettalk Template] NetTalk Template version 4.38",
    "[Nettalk Template] NetTalk Template using Stratus 6.3",
    "[Nettalk Template] NetTalk Object version 4.38 in application stratus",
    "[Nettalk Template] ABC Template Chain",
};
// Shutdown repeats the first two start-up lines and then reports the closing, so it gives three
// lines where start-up gives four.
const std::vector<std::string> kShutdownLines = {
    "[Nettalk Template] NetTalk Template version 4.38",
    "[Nettalk Template] NetTalk Template using Stratus 6.3",
    "[Nettalk Template] Closing Down NetTalk (Object) version 4.38 in "
    "application stratus",
};

// One run's trace, split at the moment the procedure was called.
struct TracedRun {
  std::vector<std::string> before_main;  // lines written before Main ran
  std::vector<std::string> after_main;   // lines written after it
};

// Runs start-up and shutdown around a procedure that does nothing but note how many lines exist so
// far. That count is the split point: with tracing on, 4 of the 7 lines go to before_main and 3 to
// after_main.
TracedRun RunTraced(std::vector<std::string> arguments) {
  TracedRun run;
  // Must be created before RunProgram and outlive it, or lines from start-up or shutdown would be
  // lost.
  TraceRecorder recorder;
  size_t at_main = 0;
  int exit_code = RunProgram(CommandLine(std::move(arguments)),
                             [&](ProgramObjects&, ThreadObjects&) {
                               // If the procedure were never called, the count would stay 0 and
                               // all lines would land in after_main.
                               at_main = recorder.Lines().size();
                             });
  EXPECT_EQ(exit_code, 0);
  const auto& lines = recorder.Lines();
  run.before_main.assign(lines.begin(), lines.begin() + at_main);
  run.after_main.assign(lines.begin() + at_main, lines.end());
  return run;
}

using ProgramTest = TempFolderTest;

TEST_F(ProgramTest, TraceLinesFollowTheSwitches) {
  struct Case {
    std::vector<std::string> arguments;
    bool traced;
  };
  // The rules behind the rows: /netnolog wins whether it stands before or after /netall; "/" and
  // "--" both introduce a switch; case is ignored; a value is not looked at, so "/netall=0" still
  // traces. The name must match in full, which rules out "/netallx" and "/net", and a bare
  // "netall" is no switch.
  const Case cases[] = {
      {{"stratus"}, false},
      {{"stratus", "/netnolog", "/netall"}, false},
      {{"stratus", "/netall", "--netnolog"}, false},
      {{"stratus", "/neterrors"}, true},
      {{"stratus", "/nettalklog"}, true},
      {{"stratus", "/nettalklogerrors"}, true},
      {{"stratus", "/netall"}, true},
      {{"stratus", "--netall"}, true},
      {{"stratus", "/NETALL"}, true},
      {{"stratus", "/netall=0"}, true},
      {{"stratus", "netall"}, false},
      {{"stratus", "/netallx"}, false},
      {{"stratus", "/net"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    TracedRun run = RunTraced(c.arguments);
    if (c.traced) {
      EXPECT_EQ(run.before_main, kStartupLines);
      EXPECT_EQ(run.after_main, kShutdownLines);
    } else {
      EXPECT_TRUE(run.before_main.empty());
      EXPECT_TRUE(run.after_main.empty());
    }
  }
}

// Item 0 has capitals, inner spaces and trailing spaces. The trace shows it in lower case with the
// trailing spaces cut and the inner one kept.
TEST_F(ProgramTest, TraceShowsTheProgramPathInLowerCase) {
  TracedRun run =
      RunTraced({"/Opt/Weather Tools/BIN/Stratus.EXE   ", "/neterrors"});
  // The sizes are asserted first because index 2 is read below.
  ASSERT_EQ(run.before_main.size(), 4u);
  ASSERT_EQ(run.after_main.size(), 3u);
  EXPECT_EQ(run.before_main[2],
            "[Nettalk Template] NetTalk Object version 4.38 in application "
            "/opt/weather tools/bin/stratus.exe");
  EXPECT_EQ(run.after_main[2],
            "[Nettalk Template] Closing Down NetTalk (Object) version 4.38 in "
            "application /opt/weather tools/bin/stratus.exe");
}

TEST_F(ProgramTest, ObjectsAreReadyWhenTheProcedureRuns) {
  // Proves that the procedure was called; otherwise the checks inside it could be skipped
  // unnoticed.
  bool ran = false;
  RunProgram(CommandLine({"stratus"}),
             [&](ProgramObjects& program, ThreadObjects& thread) {
               ran = true;
               // Compares addresses: the error manager must work on this thread's own status
               // object, not on a copy.
               EXPECT_EQ(program.GlobalErrors.Status(),
                         &thread.GlobalErrorStatus);
               EXPECT_TRUE(program.FuzzyMatcher.IsInited());
               EXPECT_EQ(program.FuzzyMatcher.Option(FuzzyClass::kCaseInsensitive), 1);
               EXPECT_EQ(program.FuzzyMatcher.Option(FuzzyClass::kWordOnly), 0);
               // The default file name has already been turned into a full path in the current
               // folder.
               EXPECT_EQ(program.INIMgr.FileName(), IniPath().string());
               EXPECT_EQ(thread.GlobalRequest, 0);
               EXPECT_EQ(thread.GlobalResponse, 0);
               EXPECT_EQ(thread.VCRRequest, 0);
             });
  EXPECT_TRUE(ran);
  // The store wrote its bookkeeping when it closed, even without a window.
  EXPECT_EQ(IniValue(ReadIni(), "__Dont_Touch_Me__", "Sectors"), "0");
}

// No procedure is passed, so start-up and shutdown alone must create the named file. The default
// file must not appear beside it.
TEST_F(ProgramTest, SettingsFileCanBeNamed) {
  ProgramSettings settings;
  settings.ini_file = "elsewhere.ini";
  RunProgram(CommandLine({"stratus"}), nullptr, settings);
  EXPECT_TRUE(std::filesystem::exists(Folder() / "elsewhere.ini"));
  EXPECT_FALSE(std::filesystem::exists(IniPath()));
}

TEST_F(ProgramTest, OptionsAreRead) {
  using Strings = std::vector<std::string>;
  // Each row gives a command line, then the expected options in the order of these members.
  // `error` only says whether an error text is expected, not which one.
  struct Case {
    Strings arguments;
    bool help, version, get_info;
    std::string screenshot, ini_file;
    Strings unknown;
    bool error;
  };
  // Options with a value take it from the next argument or after "=". Trace switches are accepted
  // without being reported, and so is "-platform" together with its value, so "offscreen" is not
  // listed as unknown. An empty argument is listed.
  const Case cases[] = {
      {{"stratus"}, false, false, false, "", "stratus.INI", {}, false},
      {{"stratus", "--help"}, true, false, false, "", "stratus.INI", {}, false},
      {{"stratus", "-h"}, true, false, false, "", "stratus.INI", {}, false},
      {{"stratus", "--version"}, false, true, false, "", "stratus.INI", {}, false},
      {{"stratus", "--get-info", "/neterrors", "--netall"},
       false, false, true, "", "stratus.INI", {}, false},
      {{"stratus", "--screenshot", "a.png"}, false, false, false, "a.png", "stratus.INI", {}, false},
      {{"stratus", "--screenshot=b.png", "--ini=x.ini"},
       false, false, false, "b.png", "x.ini", {}, false},
      {{"stratus", "--ini", "y.ini", "-platform", "offscreen"},
       false, false, false, "", "y.ini", {}, false},
      {{"stratus", "--screenshot"}, false, false, false, "", "stratus.INI", {}, true},
      {{"stratus", "--ini="}, false, false, false, "", "", {}, true},
      // Unknown arguments are collected and the rest of the line is still read.
      {{"stratus", "--get-inf"}, false, false, false, "", "stratus.INI", {"--get-inf"}, false},
      {{"stratus", "extra", "--get-info", "-x", "--help"},
       true, false, true, "", "stratus.INI", {"extra", "-x"}, false},
      {{"stratus", "--versions", "/netall", "--ini", "z.ini", ""},
       false, false, false, "", "z.ini", {"--versions", ""}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    Options options = ParseOptions(CommandLine(c.arguments));
    EXPECT_EQ(!options.error.empty(), c.error) << options.error;
    // After an error the other options are not compared, so the remaining columns of those rows
    // have no effect.
    if (c.error) continue;
    EXPECT_EQ(options.help, c.help);
    EXPECT_EQ(options.version, c.version);
    EXPECT_EQ(options.get_info, c.get_info);
    EXPECT_EQ(options.screenshot, c.screenshot);
    EXPECT_EQ(options.ini_file, c.ini_file);
    EXPECT_EQ(options.unknown, c.unknown);
  }
  EXPECT_NE(HelpText().find("--get-info"), std::string::npos);
  EXPECT_NE(HelpText().find("--version"), std::string::npos);
  EXPECT_NE(HelpText().find("/netnolog"), std::string::npos);
}

// Calls HeadlessMain directly in place of Main and collects its output in a string stream, so the
// text can be compared without a child process.
TEST_F(ProgramTest, HeadlessGetInfoPrintsTheSixteenFields) {
  std::ostringstream out;
  int response = -1;
  RunProgram(CommandLine({"stratus", "--get-info"}),
             [&](ProgramObjects& program, ThreadObjects& thread) {
               HeadlessMain(program, thread, out);
               // Copied out while the thread's objects are at hand, to be checked after the run
               // has ended.
               response = thread.GlobalResponse;
             });
  // The whole output is compared, so field order, label spelling, number of decimals and the final
  // line break all count. The longitude is -81.1 held as a 32-bit float and shown to 15
  // significant digits; 44.75 is exact in binary and stays short.
  EXPECT_EQ(out.str(),
            "name: Wiarton Airport\n"
            "city: Wiarton\n"
            "state: Canada\n"
            "citycode: CYVV\n"
            "latitude: 44.75\n"
            "longitude: -81.0999984741211\n"
            "current Condition: Cloudy\n"
            "tempunits: deg;C\n"
            "temperatur: 15.0\n"
            "rainunits: mm\n"
            "raintoday: 0.00\n"
            "windspeedunits: km/h\n"
            "windspeed: 13\n"
            "gustspeedunits: km/h\n"
            "gustspeed: 14\n"
            "gustdirection: SE\n");
  EXPECT_EQ(response, kRequestCompleted);
}

}  // namespace
}  // namespace app::testing
