// hostile_input_test.cpp - odd and hostile input meets a bound and a clear message: deep
// nesting, a zip bomb, layout files past every limit, standard streams and FIFOs as DOC and
// OUT, usage messages.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/cli_test_support.h"
#include "tests/fixtures/temp_dir.h"

namespace {

using cli_test::RunProgram;
using cli_test::Shell;

const char kFeed[] =
    "<shop><items><item><id>1</id><name>one</name></item>"
    "<item><id>2</id><name>two</name></item></items></shop>";

std::string Nested(const std::string& before, int depth, const std::string& after) {
  std::string text = before;
  for (int i = 0; i < depth; ++i) text += "<x>";
  for (int i = 0; i < depth; ++i) text += "</x>";
  return text + after;
}

class CliHostileInput : public ::testing::Test {
 protected:
  void SetUp() override { Write("feed.xml", kFeed); }
  void Write(const std::string& name, const std::string& text) {
    fixtures::WriteFile(dir_.Path(name), text);
  }
  fixtures::TempDir dir_{"stratus_cli_hostile"};
};

// 100,000 levels: refused at the limit with the place, whether the layout is inferred (strict
// or lenient) or stored, never a crash.
TEST_F(CliHostileInput, DeepNestingEndsAtTheLimitWithItsPlace) {
  Write("deep.xml", Nested("<shop><items>", 100000, "</items></shop>"));
  Write("deep_record.xml",
        Nested("<shop><items><item><id>3</id><name>", 100000, "</name></item></items></shop>"));
  ASSERT_EQ(RunProgram(dir_, {"import", "feed.xml", "shop.db"}).exit_code, 0);
  const std::vector<std::vector<std::string>> cases = {
      {"layout", "deep.xml"},
      {"layout", "deep.xml", "--lenient"},
      {"import", "deep.xml", "new.db"},
      {"import", "deep_record.xml", "shop.db"},
      {"import", "deep_record.xml", "shop.db", "--lenient"},
  };
  for (const auto& args : cases) {
    const auto result = RunProgram(dir_, args);
    EXPECT_EQ(result.exit_code, 1) << args[0] << " " << args[1] << "\n" << result.err;
    EXPECT_TRUE(result.err.starts_with("stratus-xml: " + args[1] + ":1:")) << result.err;
    EXPECT_NE(result.err.find("elements nested deeper than 256"), std::string::npos) << result.err;
  }
  EXPECT_EQ(cli_test::Query(dir_, "shop.db", "select count(*) from \"item\""), "2\n");
  // Just below the limit is a document like any other.
  Write("fine.xml", "<r>" + Nested("<i>", 250, "</i><i><x/></i>") + "</r>");
  const auto fine = RunProgram(dir_, {"layout", "fine.xml"});
  EXPECT_EQ(fine.exit_code, 0) << fine.err;
}

// Each limit of a layout file is met while reading, naming the line.
TEST_F(CliHostileInput, LayoutFilesPastALimitAreRefusedAtTheirLine) {
  std::string groups = "record item\n";
  for (int i = 0; i < 20000; ++i) groups += "group g\n";
  std::string fields = "record item\n";
  for (int i = 0; i < 10001; ++i) fields += "field f" + std::to_string(i) + " LONG\n";
  struct Case {
    std::string text;
    std::string message;  // after "stratus-xml: layout.txt:"
  };
  const std::vector<Case> cases = {
      {groups, "258: groups nested deeper than 256"},
      {fields, "10002: more than 10000 fields"},
      {"record item\nfield 1id LONG\n", "2: '1id' is not an XML name"},
      {"record item\nfield a<b LONG\n", "2: 'a<b' is not an XML name"},
      {"record a:b:c\nfield id LONG\n", "1: 'a:b:c' is not an XML name"},
      {"record item\nfield id STRING(4000)\nkey id\n", "3: key id is wider than 1024 bytes"},
      {"record item\nfield a STRING(1000000000) DIM(100000)\n", "2: the record is larger than"},
  };
  for (const Case& c : cases) {
    Write("layout.txt", c.text);
    const auto result =
        RunProgram(dir_, {"import", "feed.xml", "shop.db", "--layout", "layout.txt"});
    EXPECT_EQ(result.exit_code, 1) << c.message << "\n" << result.err;
    EXPECT_TRUE(result.err.starts_with("stratus-xml: layout.txt:" + c.message)) << result.err;
  }
  Write("layout.txt", std::string(2 << 20, '#'));
  const auto huge = RunProgram(dir_, {"import", "feed.xml", "shop.db", "--layout", "layout.txt"});
  EXPECT_EQ(huge.exit_code, 1) << huge.err;
  EXPECT_FALSE(std::filesystem::exists(dir_.Path("shop.db")));
}

// An entry that expands past the limit is refused by its declared size, naming it.
TEST_F(CliHostileInput, ZipBombIsRefusedBeforeItIsExpanded) {
  bool made = false;
  Shell(dir_,
        "python3 -c \"import zipfile; z = zipfile.ZipFile('bomb.zip', 'w', "
        "zipfile.ZIP_DEFLATED); z.writestr('bomb.xml', b'<r>' + bytes(257 << 20) + b'</r>'); "
        "z.close()\"",
        &made);
  ASSERT_TRUE(made);
  const auto result = RunProgram(dir_, {"import", "bomb.zip", "shop.db"});
  EXPECT_EQ(result.exit_code, 1) << result.err;
  EXPECT_NE(result.err.find("bomb.xml"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("larger than"), std::string::npos) << result.err;
}

// "-" is standard input as DOC and standard output as OUT; FIFOs work as both, and OUT is
// never read (a FIFO without a writer would block a reader).
TEST_F(CliHostileInput, StandardStreamsAndFifos) {
  const auto layout = RunProgram(dir_, {"layout", "-"}, kFeed);
  EXPECT_EQ(layout.exit_code, 0) << layout.err;
  EXPECT_NE(layout.out.find("record item"), std::string::npos) << layout.out;
  const auto in = RunProgram(dir_, {"import", "-", "shop.db"}, kFeed);
  ASSERT_EQ(in.exit_code, 0) << in.err;
  EXPECT_NE(in.err.find("imported 2 records"), std::string::npos) << in.err;
  const auto out = RunProgram(dir_, {"export", "shop.db", "item", "-"});
  ASSERT_EQ(out.exit_code, 0) << out.err;
  EXPECT_EQ(cli_test::ParseRecords(out.out, "item").records.size(), 2u) << out.out;
  EXPECT_FALSE(std::filesystem::exists(dir_.Path("-")));

  const std::string program = cli_test::Quote(cli_test::kProgram);
  bool ran = false;
  Shell(dir_, "mkfifo in.fifo out.fifo", &ran);
  ASSERT_TRUE(ran);
  // Opening a FIFO read-write never blocks: it frees the other end's helper should the
  // program fail before opening it, so that `wait` returns either way.
  Shell(dir_,
        "{ cat feed.xml > in.fifo & } ; " + program +
            " import in.fifo fifo.db; s=$?; exec 3<>in.fifo; wait; exit $s",
        &ran);
  EXPECT_TRUE(ran);
  EXPECT_EQ(cli_test::Query(dir_, "fifo.db", "select count(*) from \"item\""), "2\n");
  Shell(dir_,
        "{ cat out.fifo > got.xml & } ; " + program +
            " export fifo.db item out.fifo; s=$?; exec 3<>out.fifo; exec 3>&-; wait; exit $s",
        &ran);
  EXPECT_TRUE(ran);
  EXPECT_EQ(cli_test::ParseRecords(fixtures::ReadFile(dir_.Path("got.xml")), "item").records.size(),
            2u);
  EXPECT_TRUE(std::filesystem::is_fifo(dir_.Path("out.fifo")));
}

TEST_F(CliHostileInput, UsageMessagesAndExitCodesAreTheProgramsOwn) {
  const auto unknown = RunProgram(dir_, {"import", "feed.xml", "shop.db", "--no-such-option"});
  EXPECT_EQ(unknown.exit_code, 2);
  EXPECT_TRUE(unknown.err.starts_with("stratus-xml: ")) << unknown.err;
  const auto help = RunProgram(dir_, {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("Exit codes: 0 done; 1"), std::string::npos) << help.out;
  for (const char* flag : {"-q", "-v"}) {
    const auto run = RunProgram(dir_, {"import", "feed.xml", "shop.db", flag});
    EXPECT_EQ(run.exit_code, 0) << flag << "\n" << run.err;
  }
  const auto verbose = RunProgram(dir_, {"-v", "import", "feed.xml", "other.db"});
  EXPECT_NE(verbose.err.find("a new table of the layout inferred from feed.xml"), std::string::npos)
      << verbose.err;
  // A file the system refuses: its error in the program's words.
  const auto denied = RunProgram(dir_, {"export", "shop.db", "item", "no/such/dir/out.xml"});
  EXPECT_EQ(denied.exit_code, 3);
  EXPECT_EQ(denied.err.find("WinAPI"), std::string::npos) << denied.err;
}

}  // namespace
