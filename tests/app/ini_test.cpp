// The settings file: the store's bookkeeping and the window's geometry.
#include "app/framework/dialog_units.h"
#include "app/framework/ini_class.h"
#include "app_test_support.h"
#include "platform/os.h"

namespace app::testing {
namespace {

using IniTest = TempFolderTest;

// The test's folder starts empty, so every value found afterwards was written by this one run. The
// script notes the window's real geometry and the file must repeat it.
TEST_F(IniTest, FirstRunWritesTheWindowAndBookkeepingSections) {
  ASSERT_FALSE(std::filesystem::exists(IniPath()));
  QPoint pos;
  QSize size;
  RunResult result = RunWindow([&](WindowManager&, Window& window) {
    // Dialog units depend on the font, so the expected pixel size is worked out from the window's
    // own font and holds on machines with different fonts.
    const DialogUnits units(window.font());
    EXPECT_EQ(window.size(), units.Size(kExampleWidth, kExampleHeight));
    // Copied inside the script because the window can be used only while the script runs.
    pos = window.pos();
    size = window.size();
  });
  EXPECT_EQ(result.exit_code, 0);
  const std::string ini = ReadIni();
  // An empty text has to stop the test here: front() below needs at least one character.
  ASSERT_FALSE(ini.empty());
  EXPECT_EQ(ini.front(), '[') << "no byte-order mark or other prefix";
  EXPECT_EQ(IniValue(ini, "Main", "Maximize"), "No");
  EXPECT_EQ(IniValue(ini, "Main", "Minimize"), "No");
  EXPECT_EQ(IniValue(ini, "Main", "XPos"), std::to_string(pos.x()));
  EXPECT_EQ(IniValue(ini, "Main", "YPos"), std::to_string(pos.y()));
  EXPECT_EQ(IniValue(ini, "Main", "Width"), std::to_string(size.width()));
  EXPECT_EQ(IniValue(ini, "Main", "Height"), std::to_string(size.height()));
  EXPECT_EQ(IniValue(ini, "__Dont_Touch_Me__", "Sectors"), "0");
  // A save goes through a file with ".tmp" added to the name; none may remain after a normal run.
  EXPECT_FALSE(std::filesystem::exists(IniPath().string() + ".tmp"));
}

// Covers both directions in one run: the stored 123,77 and 900x500 must be in force when the
// script starts, and the move to 140,90 must be what is saved. Width is not touched, so it must
// come back as 900.
TEST_F(IniTest, StoredPositionAndSizeAreRestored) {
  WriteIni("[Main]\nMaximize=No\nMinimize=No\nXPos=123\nYPos=77\n"
           "Width=900\nHeight=500\n");
  RunWindow([](WindowManager&, Window& window) {
    EXPECT_EQ(window.pos(), QPoint(123, 77));
    EXPECT_EQ(window.size(), QSize(900, 500));
    window.move(140, 90);
  });
  const std::string ini = ReadIni();
  EXPECT_EQ(IniValue(ini, "Main", "XPos"), "140");
  EXPECT_EQ(IniValue(ini, "Main", "YPos"), "90");
  EXPECT_EQ(IniValue(ini, "Main", "Width"), "900");
}

TEST_F(IniTest, WindowClosedMaximisedReopensMaximised) {
  RunWindow([](WindowManager&, Window& window) {
    window.showMaximized();
    // Lets pending events be handled, so that the change of state has reached the window before it
    // is checked and closed.
    QTest::qWait(0);
    EXPECT_TRUE(window.isMaximized());
  });
  std::string ini = ReadIni();
  EXPECT_EQ(IniValue(ini, "Main", "Maximize"), "Yes");
  EXPECT_EQ(IniValue(ini, "Main", "Minimize"), "No");
  // A maximised window's size and place are not its normal ones, so none of the four is stored.
  // The file was new, so no older values can be there either.
  for (const char* key : {"XPos", "YPos", "Width", "Height"})
    EXPECT_EQ(IniValue(ini, "Main", key), std::nullopt) << key;

  bool reopened_maximized = false;
  RunWindow([&](WindowManager&, Window& window) {
    // Noted before showNormal() changes it. Closing in the normal state then has to write "No" and
    // bring the position entries back.
    reopened_maximized = window.isMaximized();
    window.showNormal();
  });
  EXPECT_TRUE(reopened_maximized);
  ini = ReadIni();
  EXPECT_EQ(IniValue(ini, "Main", "Maximize"), "No");
  EXPECT_NE(IniValue(ini, "Main", "XPos"), std::nullopt);
}

// The minimised state is recorded in the file, but the next run must not act on it: a window that
// opened minimised would be easy to miss.
TEST_F(IniTest, WindowClosedMinimisedNeverReopensMinimised) {
  RunWindow([](WindowManager&, Window& window) {
    window.showMinimized();
    QTest::qWait(0);
    EXPECT_TRUE(window.isMinimized());
  });
  const std::string ini = ReadIni();
  EXPECT_EQ(IniValue(ini, "Main", "Minimize"), "Yes");
  EXPECT_EQ(IniValue(ini, "Main", "Maximize"), "No");
  for (const char* key : {"XPos", "YPos", "Width", "Height"})
    EXPECT_EQ(IniValue(ini, "Main", key), std::nullopt) << key;
  RunWindow([](WindowManager&, Window& window) {
    EXPECT_FALSE(window.isMinimized());
    EXPECT_FALSE(window.isMaximized());
  });
}

// Works the store directly, without RunWindow, because the window has to be maximised before Fetch
// runs. A stored "No" must actively restore the window, not merely leave it alone.
TEST_F(IniTest, MaximizeNoReturnsAMaximisedWindowToNormal) {
  WriteIni("[Main]\nMaximize=No\n");
  INIClass ini;
  ini.Init(kDefaultIniFile, INIClass::kIniFile, 0);
  auto window = MakeExampleWindow(rt::Group());
  window->showMaximized();
  ini.Fetch("Main", *window);
  EXPECT_FALSE(window->isMaximized());
  ini.Kill();
}

// A file that is damaged in any of these ways is harmless: the window opens
// at its designed size, the run ends normally, and the file is whole again
// afterwards.
TEST_F(IniTest, DamagedFilesAreHarmless) {
  const std::string cases[] = {
      std::string("\xEF\xBB\xBF\x00\x01\x02\xFF[Main\nXPos=\x80\x81", 17),
      "[Main]\nMaximize=Perhaps\nXPos=150\nYPos=150\n",
      "[Main]\nMaximize=No\nXPos=abc\nYPos=\nWidth=-40\nHeight=0\n",
      "[Main]\nMaximize=No\nXPos=99999999999999999999\nYPos=12x\n",
      "[__Dont_Touch_Me__]\nSectors=987654321\n",
      "[__Dont_Touch_Me__]\nSectors=zero\nSectors_1=\n",
      "no section at all\n=\n[]\n[Main]]\n",
  };
  // Each text gets a complete run of the program, and the file that run leaves is overwritten by
  // the next text. PrintToString escapes the unprintable bytes, so a failure shows which text
  // caused it.
  for (const std::string& text : cases) {
    SCOPED_TRACE(::testing::PrintToString(text));
    WriteIni(text);
    QSize designed;
    RunResult result = RunWindow([&](WindowManager&, Window& window) {
      designed = DialogUnits(window.font()).Size(kExampleWidth, kExampleHeight);
      EXPECT_EQ(window.size(), designed);
      // Only the text with Maximize=Perhaps holds 150,150. Both numbers are valid, yet an unknown
      // Maximize value must make the window ignore the stored position too.
      EXPECT_NE(window.pos(), QPoint(150, 150));
      EXPECT_FALSE(window.isMaximized());
    });
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.response, kRequestCompleted);
    const std::string ini = ReadIni();
    EXPECT_FALSE(ini.starts_with("\xEF\xBB\xBF"));
    EXPECT_EQ(IniValue(ini, "Main", "Maximize"), "No");
    // What is saved is the window's real width, so an entry such as Width=-40 is replaced by the
    // designed width.
    EXPECT_EQ(IniValue(ini, "Main", "Width"), std::to_string(designed.width()));
    EXPECT_NE(IniValue(ini, "__Dont_Touch_Me__", "Sectors"), std::nullopt);
  }
}

// A folder under the settings file's name can be neither read nor replaced as a file. The run must
// still complete normally and leave the folder in place.
TEST_F(IniTest, AFolderInPlaceOfTheFileIsHarmless) {
  std::filesystem::create_directory(IniPath());
  // With a null script, RunWindow only presses Close.
  RunResult result = RunWindow(nullptr);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.response, kRequestCompleted);
  EXPECT_TRUE(std::filesystem::is_directory(IniPath()));
}

// With Sectors=2 the entries Sectors_1 and Sectors_2 count and must survive unchanged. Sectors_3
// lies beyond the count, and the test does not check what becomes of it.
TEST_F(IniTest, BookkeepingEntriesAndOtherSectionsSurviveARun) {
  WriteIni("[Other]\nKeep=this\n[__Dont_Touch_Me__]\nSectors=2\n"
           "Sectors_1=a,b,c\nSectors_2=d,e\nSectors_3=stale\n");
  RunWindow(nullptr);
  const std::string ini = ReadIni();
  EXPECT_EQ(IniValue(ini, "Other", "Keep"), "this");
  EXPECT_EQ(IniValue(ini, "__Dont_Touch_Me__", "Sectors"), "2");
  EXPECT_EQ(IniValue(ini, "__Dont_Touch_Me__", "Sectors_1"), "a,b,c");
  EXPECT_EQ(IniValue(ini, "__Dont_Touch_Me__", "Sectors_2"), "d,e");
}

// The file is saved through the OS layer: whichever step of the save fails, the
// old file stays as it was and no temporary file is left behind.
TEST_F(IniTest, AFailedSaveLeavesTheOldFile) {
  INIClass ini;
  ini.Init(IniPath().string(), INIClass::kIniFile, 0);
  // Puts a good file in place first; its full text is what each failed save below must leave
  // untouched.
  ini.Update("Main", "XPos", "5");
  const std::string before = ReadIni();
  ASSERT_EQ(IniValue(before, "Main", "XPos"), "5");
  const std::string tmp = IniPath().string() + ".tmp";
  for (platform::Op failing :
       {platform::Op::Open, platform::Op::Write, platform::Op::Close, platform::Op::Rename}) {
    SCOPED_TRACE(static_cast<int>(failing));
    {
      // Only the chosen operation on the temporary file fails; returning 0 lets everything else
      // through. The fault ends with this inner block, before the results are checked.
      platform::FaultScope faults([&](platform::Op op, std::string_view path) {
        return op == failing && path == tmp ? platform::kErrNoSpace : 0;
      });
      ini.Update("Main", "XPos", "9");
    }
    EXPECT_EQ(ReadIni(), before);
    EXPECT_FALSE(std::filesystem::exists(tmp));
  }
  // The same store object must still be able to save after four failures, and this time the 9
  // reaches the file.
  ini.Update("Main", "XPos", "9");
  EXPECT_EQ(IniValue(ReadIni(), "Main", "XPos"), "9");
  ini.Kill();
}

// Init gets a relative name, then the current folder changes. Later writes must still go to the
// folder that was current at Init, or settings would scatter when the program changes folder.
TEST_F(IniTest, TheFileNameIsTakenInTheCurrentFolderAtInit) {
  INIClass ini;
  ini.Init("Some.INI", INIClass::kIniFile, 0);
  std::filesystem::current_path(std::filesystem::temp_directory_path());
  ini.Update("Section", "Key", "value");
  // Section and key names are matched without regard to case: "section"/"KEY" finds what was
  // stored as "Section"/"Key".
  EXPECT_EQ(ini.TryFetch("section", "KEY"), "value");
  ini.DeleteKey("Section", "Key");
  EXPECT_EQ(ini.TryFetch("Section", "Key"), std::nullopt);
  ini.Kill();
  std::filesystem::current_path(Folder());
  EXPECT_TRUE(std::filesystem::exists(Folder() / "Some.INI"));
  EXPECT_FALSE(std::filesystem::exists(
      std::filesystem::temp_directory_path() / "Some.INI"));
}

}  // namespace
}  // namespace app::testing
