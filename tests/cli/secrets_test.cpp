// secrets_test.cpp - no password of a database argument ever reaches a message or a file name.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "runtime/database_name.h"
#include "tests/cli/cli_test_support.h"
#include "tests/fixtures/temp_dir.h"

namespace {

using cli_test::RunProgram;

TEST(RedactSecrets, HidesEveryPasswordInAText) {
  struct Case {
    const char* text;
    const char* shown;
  };
  const Case cases[] = {
      {"postgresql://u:secret@h/db", "postgresql://u:****@h/db"},
      // A password with unencoded '@' or '/' is hidden whole, up to the last '@'.
      {"postgresql://u:p@ss@host/db", "postgresql://u:****@host/db"},
      {"postgresql://u:p/ss@host/db", "postgresql://u:****@host/db"},
      {"postgresql://u:a?b@host/db", "postgresql://u:****@host/db"},
      {"postgresql://h/db?sslpassword=secret&sslmode=require",
       "postgresql://h/db?sslpassword=****&sslmode=require"},
      {"postgresql://h/db?SSLPassword=secret", "postgresql://h/db?SSLPassword=****"},
      // Misspelled schemes are hidden alike.
      {"postgresql:/u:secret@h/db", "postgresql:/u:****@h/db"},
      {"pgsql://u:secret@h/db", "pgsql://u:****@h/db"},
      // libpq's key=value strings.
      {"host=h password=secret dbname=d", "host=h password=**** dbname=d"},
      {"host=h password = 'se cret' user=u", "host=h password = **** user=u"},
      {"sslpassword=secret", "sslpassword=****"},
      // Inside a message, beside other text.
      {"cannot open postgresql://u:secret@h/db: refused (x)",
       "cannot open postgresql://u:****@h/db: refused (x)"},
      {"'pgsql://u:secret@h/db' and password=two", "'pgsql://u:****@h/db' and password=****"},
      // Nothing to hide.
      {"postgresql://u@h/db?sslmode=require", "postgresql://u@h/db?sslmode=require"},
      {"/data/shop:secret@x.db", "/data/shop:secret@x.db"},
      {"feed.xml:3:4: no password here", "feed.xml:3:4: no password here"},
      {"passwords=1", "passwords=1"},
  };
  for (const Case& c : cases) EXPECT_EQ(rt::RedactSecrets(c.text), c.shown) << c.text;
}

class CliSecrets : public ::testing::Test {
 protected:
  fixtures::TempDir dir_{"stratus_cli_secrets"};
};

// Every argument that may hold a password and is wrong, misplaced or misspelled: the run
// fails with the usage code, shows no part of the secret, and makes no file.
TEST_F(CliSecrets, MisusedConnectionArgumentsAreRefusedUnseen) {
  fixtures::WriteFile(dir_.Path("feed.xml"), "<r><i><a>1</a></i><i><a>2</a></i></r>");
  const std::string uri = "postgresql://shop:Hunter22@db.example.com/shop";
  const std::vector<std::vector<std::string>> cases = {
      {"import", "feed.xml", "postgresql://shop:Hunter22@x@db.example.com/shop"},
      {"import", "feed.xml", "postgresql://shop:Hunter22/x@db.example.com/shop"},
      {"import", "feed.xml", "host=db.example.com password=Hunter22 dbname=shop"},
      {"import", "feed.xml", "postgresql:/shop:Hunter22@db.example.com/shop"},
      {"import", "feed.xml", "pgsql://shop:Hunter22@db.example.com/shop"},
      {"import", "feed.xml", "postgres:shop:Hunter22@db.example.com"},
      {"export", "user=shop password=Hunter22", "t", "out.xml"},
      {"import", uri, "feed.xml"},
      {"layout", uri},
      {"import", "feed.xml", "shop.db", "--table", uri},
      {"import", "feed.xml", "shop.db", "--key", uri},
      {"export", "shop.db", "t", uri},
  };
  for (const auto& args : cases) {
    std::string line;
    for (const auto& a : args) line += a + " ";
    const auto result = RunProgram(dir_, args);
    EXPECT_EQ(result.exit_code, 2) << line << "\n" << result.err;
    EXPECT_TRUE(result.err.starts_with("stratus-xml: ")) << result.err;
    EXPECT_EQ(result.err.find("Hunter"), std::string::npos) << line << "\n" << result.err;
    EXPECT_EQ(result.out.find("Hunter"), std::string::npos) << line << "\n" << result.out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
      EXPECT_EQ(entry.path().string().find("Hunter"), std::string::npos) << entry.path();
    }
    EXPECT_FALSE(std::filesystem::exists(dir_.Path("shop.db"))) << line;
  }
}

}  // namespace
