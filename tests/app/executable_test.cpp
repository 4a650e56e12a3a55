// The built `stratus` program, run as a user would run it.
#include <sys/wait.h>

#include <QImage>
#include <cstdlib>

#include "stratus/version.h"

#include "app_test_support.h"

namespace app::testing {
namespace {

class ExecutableTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    program_ = std::filesystem::path(STRATUS_BINARY_DIR) / "app" / "stratus";
    if (!std::filesystem::exists(program_))
      GTEST_SKIP() << "stratus is not built: " << program_;
  }

  // Runs the program with `arguments`; its output lands in out.txt and
  // err.txt of the test's folder. Returns the exit code.
  int Run(const std::string& arguments) {
    const std::string command = "\"" + program_.string() + "\" " + arguments +
                                " >out.txt 2>err.txt";
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string Read(const char* name) const {
    std::ifstream in(Folder() / name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::filesystem::path program_;
};

TEST_F(ExecutableTest, GetInfoPrintsTheFieldsAndTracesToTheLog) {
  ASSERT_EQ(Run("--get-info --neterrors"), 0);
  const std::string out = Read("out.txt");
  EXPECT_TRUE(out.starts_with("name: Wiarton Airport\ncity: Wiarton\n")) << out;
  EXPECT_NE(out.find("\ntempunits: deg;C\n"), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with("\ngustdirection: SE\n")) << out;
  const std::string err = Read("err.txt");
  EXPECT_NE(err.find("[Nettalk Template] ABC Template Chain"), std::string::npos);
  EXPECT_NE(err.find("[Nettalk Template] Closing Down NetTalk (Object)"),
            std::string::npos);
  EXPECT_EQ(IniValue(ReadIni(), "__Dont_Touch_Me__", "Sectors"), "0");
}

TEST_F(ExecutableTest, HelpVersionAndArguments) {
  struct Case {
    const char* arguments;
    int exit_code;
    const char* in_out;  // text standard output holds
    const char* in_err;  // text standard error holds, "" for none
  };
  const Case cases[] = {
      {"--help", 0, "--get-info", ""},
      {"--version", 0, "stratus " STRATUS_VERSION_STRING "\n", ""},
      // An unknown argument is reported, and the program does what it would do without it.
      {"--get-info --no-such-option", 0, "name: Wiarton Airport\n",
       "stratus: ignoring unknown argument: --no-such-option\n"},
      {"surplus --version", 0, "stratus " STRATUS_VERSION_STRING "\n",
       "stratus: ignoring unknown argument: surplus\n"},
      {"--ini", 2, "", "stratus: --ini needs a file name\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    EXPECT_EQ(Run(c.arguments), c.exit_code);
    EXPECT_NE(Read("out.txt").find(c.in_out), std::string::npos) << Read("out.txt");
    const std::string err = Read("err.txt");
    if (*c.in_err == '\0') {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_NE(err.find(c.in_err), std::string::npos) << err;
    }
  }
}

TEST_F(ExecutableTest, ScreenshotWritesAPicture) {
  // An argument the program does not know does not keep the window from opening.
  ASSERT_EQ(Run("--screenshot window.png -platform offscreen launcher-extra"), 0);
  QImage image(QString::fromStdString((Folder() / "window.png").string()));
  EXPECT_FALSE(image.isNull());
  EXPECT_EQ(IniValue(ReadIni(), "Main", "Maximize"), "No");
  EXPECT_NE(Read("err.txt").find("stratus: ignoring unknown argument: launcher-extra"),
            std::string::npos);
}

}  // namespace
}  // namespace app::testing
