// interrupt_test.cpp - SIGINT or SIGTERM during an import: the run says it was interrupted,
// rolls back its open transaction, exits 130 and leaves the database as it found it.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/failure.h"
#include "cli/infer.h"
#include "doctables/infer.h"
#include "platform/os.h"
#include "tests/cli/cli_test_support.h"
#include "tests/fixtures/temp_dir.h"

namespace {

using cli_test::Quote;

struct Case {
  const char* name;
  const char* signal;   // INT or TERM
  bool existing_table;  // the table holds a record of an earlier import
  const char* options;  // more options of the import
  bool fixed = false;   // a table of a fixed layout (the earlier format, given with --layout)
};

class CliInterrupt : public ::testing::TestWithParam<Case> {
 protected:
  fixtures::TempDir dir_;
};

// A document far larger than a pipe's buffer, so that the program is still reading it when
// the signal comes.
void WriteLargeDocument(const std::string& path) {
  std::string text = "<shop>";
  for (int i = 1; i <= 50000; ++i) {
    text += "<item><id>" + std::to_string(i) + "</id><name>item " + std::to_string(i) +
            "</name></item>";
  }
  fixtures::WriteFile(path, text + "</shop>");
}

TEST_P(CliInterrupt, RollsBackAndSaysSo) {
  const Case& c = GetParam();
  const std::string db = dir_.Path("shop.db");
  WriteLargeDocument(dir_.Path("big.xml"));
  std::vector<std::string> table = {"--key", "id"};
  if (c.fixed) {
    const auto layout = cli_test::RunProgram(dir_, {"layout", "--fixed", "big.xml"});
    ASSERT_EQ(layout.exit_code, 0) << layout.err;
    fixtures::WriteFile(dir_.Path("fixed.layout"), layout.out);
    table = {"--layout", "fixed.layout"};
  }
  if (c.existing_table) {
    fixtures::WriteFile(dir_.Path("one.xml"), "<shop><item><id>0</id><name>old</name></item>"
                                              "<item><id>-1</id><name>x</name></item></shop>");
    std::vector<std::string> args = {"-q", "import", "one.xml", db};
    args.insert(args.end(), table.begin(), table.end());
    ASSERT_EQ(cli_test::RunProgram(dir_, args).exit_code, 0);
  }
  // DOC is a FIFO: opening it for writing waits for the program to open it, and the first
  // part written fills the pipe, so the program is certainly inside the run when the signal
  // is sent. The rest of the document follows, and the run must stop at its first record.
  const std::string script =
      "mkfifo doc.fifo && { " + Quote(cli_test::kProgram) + " -q import doc.fifo " + Quote(db) +
      " " + table[0] + " " + table[1] + " " + c.options +
      " 2>run.err & pid=$!; exec 3>doc.fifo; head -c 200000 big.xml >&3; kill -" + c.signal +
      " $pid; tail -c +200001 big.xml >&3; exec 3>&-; wait $pid; echo $?; }";
  const std::string code = cli_test::Shell(dir_, script);
  EXPECT_EQ(code, "130\n");
  const std::string err = fixtures::ReadFile(dir_.Path("run.err"));
  EXPECT_EQ(err, "stratus-xml: interrupted; nothing of doc.fifo was kept\n");
  if (c.existing_table) {
    EXPECT_EQ(cli_test::Query(dir_, db, "SELECT count(*) FROM item"), "2\n");
    const std::string wal = db + "-wal";
    EXPECT_TRUE(!std::filesystem::exists(wal) || std::filesystem::file_size(wal) == 0)
        << "a -wal file stays behind";
  } else {
    EXPECT_FALSE(std::filesystem::exists(db)) << "the new database file stays behind";
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, CliInterrupt,
                         ::testing::Values(Case{"NewFileInt", "INT", false, ""},
                                           Case{"NewFileTerm", "TERM", false, ""},
                                           Case{"ExistingInt", "INT", true, ""},
                                           Case{"ExistingBatches", "TERM", true, "--batch 10"},
                                           Case{"ExistingUpdate", "INT", true, "--update"},
                                           Case{"FixedInt", "INT", true, "", true},
                                           Case{"FixedBatches", "TERM", true, "--batch 10", true}),
                         [](const auto& test) { return std::string(test.param.name); });

// A signal during the inference of a layout ends it, on both kinds of tables: the reading
// looks at the flag as it goes. (In a child process: the flag, once set, stays set.)
int InferWithASignalArrived() {
  platform::CatchInterrupts();
  std::raise(SIGINT);
  std::string text = "<shop>";
  for (int i = 0; i < 100; ++i) text += "<item><id>1</id></item>";
  text += "</shop>";
  int failures = 0;
  try {
    (void)cli::InferLayout(text, "", true, "doc.xml");
    ++failures;
  } catch (const cli::Failure& failure) {
    failures += failure.exit_code() != cli::kExitInterrupted;
  }
  doctables::Source source;
  source.path = "doc.xml";
  source.text = text;
  source.in_memory = true;
  doctables::Inference inference;
  const doctables::Status status = doctables::Infer(source, {}, &inference);
  failures += status.kind != doctables::ErrorKind::kInterrupted;
  return failures;
}

TEST(CliInterruptInference, StopsAtTheFlag) {
  EXPECT_EXIT(std::_Exit(InferWithASignalArrived()), ::testing::ExitedWithCode(0), "");
}

// A signal while DOC is copied from a FIFO or standard input, before anything is read from
// it: the writer stops writing but keeps its end open, so only the signal can end the copy.
// The run ends at once, says so, and leaves no copy behind (its temporary folder is its own).
struct SpoolCase {
  const char* name;
  const char* command;  // the command's words before DOC
  bool standard_input;  // DOC is "-", read from the FIFO
  const char* after;    // the words after DOC
  const char* shown;    // DOC as the message names it
};

class CliInterruptWhileSpooling : public ::testing::TestWithParam<SpoolCase> {
 protected:
  fixtures::TempDir dir_{"stratus_cli_interrupt_spool"};
};

TEST_P(CliInterruptWhileSpooling, EndsAtOnceKeepingNothing) {
  const SpoolCase& c = GetParam();
  WriteLargeDocument(dir_.Path("big.xml"));
  std::filesystem::create_directory(dir_.Path("tmp"));
  const std::string doc = c.standard_input ? "- <doc.fifo" : "doc.fifo";
  const std::string script = "mkfifo doc.fifo && { TMPDIR=tmp " + Quote(cli_test::kProgram) +
                             " -q " + c.command + " " + doc + " " + c.after +
                             " >run.out 2>run.err & pid=$!; exec 3>doc.fifo; "
                             "head -c 200000 big.xml >&3; kill -INT $pid; wait $pid; echo $?; "
                             "exec 3>&-; }";
  EXPECT_EQ(cli_test::Shell(dir_, script), "130\n");
  EXPECT_EQ(fixtures::ReadFile(dir_.Path("run.err")),
            "stratus-xml: interrupted; nothing of " + std::string(c.shown) + " was kept\n");
  EXPECT_TRUE(std::filesystem::is_empty(dir_.Path("tmp"))) << "the copy stays behind";
  EXPECT_FALSE(std::filesystem::exists(dir_.Path("shop.db")));
}

INSTANTIATE_TEST_SUITE_P(
    Streams, CliInterruptWhileSpooling,
    ::testing::Values(SpoolCase{"ImportFifo", "import", false, "shop.db", "doc.fifo"},
                      SpoolCase{"ImportStandardInput", "import", true, "shop.db", "<stdin>"},
                      SpoolCase{"LayoutFifo", "layout", false, "", "doc.fifo"},
                      SpoolCase{"FixedLayoutStandardInput", "layout --fixed", true, "", "<stdin>"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
