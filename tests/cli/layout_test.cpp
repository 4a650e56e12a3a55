// Layouts: the text format read and written, and the layout inferred from documents.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/failure.h"
#include "cli/infer.h"
#include "cli/layout_text.h"

namespace {

using cli::FormatLayout;
using cli::InferLayout;
using cli::ParseLayout;

TEST(LayoutText, ReadsWhatItWritesAndIgnoresCommentsAndBlankLines) {
  const std::string text =
      "# stratus-xml layout\n"
      "file items\n"
      "record item\n"
      "field id LONG attribute\n"
      "field name STRING(20)\n"
      "field price DECIMAL(7,2)\n"
      "field tag STRING(8) DIM(3)\n"
      "group place\n"
      "  field lat REAL\n"
      "end\n"
      "field notes MEMO(65536)\n"
      "key id\n"
      "namespace xmlns:dc http://purl.org/dc/elements/1.1/\n";
  EXPECT_EQ(FormatLayout(ParseLayout(text, "t")), text);
  const std::string loose =
      "\n  record   item   # the record\n\nfield id long\nkey id\n";
  const auto layout = ParseLayout(loose, "t");
  EXPECT_EQ(layout.record_element, "item");
  ASSERT_EQ(layout.fields.size(), 1u);
  EXPECT_EQ(layout.fields[0].kind, cli::Kind::Long);
  EXPECT_EQ(layout.key, std::vector<std::string>{"id"});
}

TEST(LayoutText, MistakesNameTheLine) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"record r\nfield a TEXT\n", "f.layout:2: unknown type 'TEXT'"},
      {"record r\nfield a STRING(0)\n", "f.layout:2: a width from 1"},
      {"record r\nfield a DECIMAL(3,4)\n", "f.layout:2: DECIMAL(p,s) needs"},
      {"record r\nfield a DECIMAL(32,0)\n", "f.layout:2: DECIMAL(p,s) needs"},
      {"record r\nfield a LONG DIM(0)\n", "f.layout:2: DIM(n)"},
      {"record r\nfield a LONG sorted\n", "f.layout:2: unknown option 'sorted'"},
      {"record r\nfield a\n", "f.layout:2: field takes a name and a type"},
      {"record r\ngroup g\nfield a LONG\n", "group without end"},
      {"record r\nend\n", "f.layout:2: end without group"},
      {"record r\nwhatever x\n", "f.layout:2: unknown statement 'whatever'"},
      {"field a LONG\n", "no record element"},
      {"record r\n", "no fields"},
      {"record r\nfield a LONG\nfield A STRING(2)\n", "field A named twice"},
      {"record r\nfield a LONG\nkey b\n", "key b names no single top-level field"},
      {"record r\nfield a LONG DIM(2)\nkey a\n", "key a names no single top-level field"},
      {"record r\ngroup g\nfield m MEMO(9)\nend\n", "memo m must be a single top-level"},
      {"record r\nfield my-memo MEMO(9)\n", "memo my-memo needs a name"},
      {"record r\ngroup g\nfield a LONG attribute\nend\n", "attribute a must be a top-level"},
  };
  for (const Case& c : cases) {
    try {
      ParseLayout(c.text, "f.layout");
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const cli::Failure& failure) {
      EXPECT_EQ(failure.exit_code(), cli::kExitBadInput);
      EXPECT_NE(std::string(failure.what()).find(c.message), std::string::npos)
          << failure.what() << " for " << c.text;
    }
  }
}

TEST(LayoutText, BuildsTheRecordWithElementNamesAndDistinctLabels) {
  const auto description = ParseLayout(
      "record r\nfield a-b LONG\nfield a_b STRING(3)\ngroup g\nfield x:y REAL\nend\n"
      "field notes MEMO(100)\nkey a-b\n",
      "t");
  const cli::BuiltLayout built(description);
  const rt::Layout& layout = *built.record();
  ASSERT_EQ(layout.field_count(), 4);
  EXPECT_EQ(layout.field(1).name(), "a-b");
  EXPECT_EQ(layout.field(2).name(), "a_b");
  EXPECT_NE(layout.field(1).label, layout.field(2).label);
  EXPECT_TRUE(layout.field(3).is_group());
  EXPECT_EQ(layout.field(4).name(), "x:y");
  EXPECT_EQ(built.memo_names(), std::vector<std::string>{"notes"});
}

// The type each column of values is given.
TEST(LayoutInference, TypesFromValues) {
  struct Case {
    std::vector<std::string> values;
    std::string expected;  // the field's line
  };
  const std::vector<Case> cases = {
      {{"1", "-20", "300"}, "field v LONG"},
      {{"2147483647", "-2147483648"}, "field v LONG"},
      {{"2147483648"}, "field v DECIMAL(10,0)"},
      {{"12345678901234567890123456789012"}, "field v STRING(32)"},
      {{"0.25", "12.5", "-3"}, "field v DECIMAL(4,2)"},
      {{"007"}, "field v STRING(3)"},    // leading zeros would be lost
      {{"+3"}, "field v STRING(2)"},
      {{"-0"}, "field v STRING(2)"},
      {{"1", ""}, "field v STRING(1)"},  // an empty value would come back as 0
      {{"1.", "2"}, "field v STRING(2)"},
      {{"1e3"}, "field v STRING(3)"},
      {{"Bolt &amp; nut", "x"}, "field v STRING(10)"},
      {{"K\xc3\xb6ln"}, "field v STRING(5)"},  // bytes, not letters
      {{std::string(1025, 'x')}, "field v MEMO(65536)"},
      {{std::string(1024, 'x')}, "field v STRING(1024)"},
  };
  for (const Case& c : cases) {
    std::string doc = "<r>";
    for (const std::string& v : c.values) doc += "<i><v>" + v + "</v></i>";
    doc += "</r>";
    if (c.values.size() == 1) doc = "<r><i><v>" + c.values[0] + "</v></i><i></i></r>";
    const auto inferred = InferLayout(doc, "", true, "d.xml");
    const std::string text = FormatLayout(inferred.layout);
    EXPECT_NE(text.find(c.expected + "\n"), std::string::npos) << c.expected << "\n" << text;
  }
}

TEST(LayoutInference, RecordsAttributesGroupsAndRepeats) {
  const std::string doc =
      "<?xml version=\"1.0\"?>\n<rss><channel><title>t</title>"
      "<item id=\"1\"><a>x</a><p kind=\"k\"><q>1</q></p><t>a</t><t>bb</t>"
      "<price cur=\"EUR\">2</price></item>"
      "<item id=\"2\"><a>y</a><t>c</t><t>d</t><t>e</t></item>"
      "</channel></rss>";
  const auto inferred = InferLayout(doc, "", true, "d.xml");
  EXPECT_EQ(inferred.records, 2);
  EXPECT_EQ(FormatLayout(inferred.layout),
            "# stratus-xml layout\n"
            "file channel\n"
            "record item\n"
            "field id LONG attribute\n"
            "field a STRING(1)\n"
            "group p\n"
            "  field kind STRING(1)\n"
            "  field q LONG\n"
            "end\n"
            "field t STRING(2) DIM(3)\n"
            "field price LONG\n"
            "field cur STRING(3)\n");
  // Named explicitly, the record element may be any element.
  const auto named = InferLayout(doc, "channel", true, "d.xml");
  EXPECT_EQ(named.layout.file_element, "rss");
  EXPECT_EQ(named.layout.record_element, "channel");
}

TEST(LayoutInference, FailuresAreBadInput) {
  struct Case {
    std::string doc;
    std::string record;
    bool strict;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"<r>\n<i><v>1</v></i>\n<i><v>2</w></i></r>", "", true, "d.xml:3:"},
      {"<r><i><v>1</v></i>", "", true, "d.xml:1:"},
      {"<r><a>1</a><b>2</b></r>", "", true, "no repeated element"},
      {"<r><i><v>1</v></i><i/></r>", "x", true, "no <x> element"},
      {"<r><i/><i/></r>", "", true, "no <i> records with fields"},
      {"", "", false, "d.xml"},
  };
  for (const Case& c : cases) {
    try {
      InferLayout(c.doc, c.record, c.strict, "d.xml");
      ADD_FAILURE() << "inferred: " << c.doc;
    } catch (const cli::Failure& failure) {
      EXPECT_EQ(failure.exit_code(), cli::kExitBadInput);
      EXPECT_NE(std::string(failure.what()).find(c.message), std::string::npos)
          << failure.what() << " for " << c.doc;
    }
  }
  // Leniently, what can be read is read.
  const auto lenient = InferLayout("<r><i><v>1</v></i><i><v>2</w></i></r>", "i", false, "d.xml");
  EXPECT_EQ(lenient.layout.record_element, "i");
}

}  // namespace
