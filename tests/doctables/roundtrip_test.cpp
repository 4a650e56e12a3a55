// Documents of every shape into tables and back, on SQLite and on a PostgreSQL server: the
// document written back equals the one imported, as a tree, and every value is counted.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "doctables/export.h"
#include "doctables/import.h"
#include "doctables/infer.h"
#include "doctables/layout_text.h"
#include "tests/fixtures/table_drivers.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/fixtures/xml_tree.h"

namespace {

using fixtures::TableDriver;

// Sends a list of small documents through import and export and expects the same tree back, once
// for each table driver. A Shape holds one document, and its name also serves as source name,
// table name and output file name, so it must be unique and fit all three uses. The second test
// takes the same shapes without a database: it infers a layout, writes it as text, parses that and
// writes it again. A shape added to the list is therefore covered by both tests.
struct Shape {
  const char* name;
  const char* document;
  // The default lets a shape be written with two fields; only "providers" gives the third.
  const char* record = "";
};

// Each shape aims at something that tables lose easily. In name_clashes an attribute id meets
// child elements id, Id and ID, although SQLite ignores case in column names. In absent_values a
// missing element, an empty one and an empty group must stay distinct. In numbers the spelling
// matters: 12.50 must not return as 12.5, nor 007 as 7. In providers the record occurs at two
// depths, directly in country and inside region.
const Shape kShapes[] = {
    {"groups",
     "<cs><c><n>A</n><p><name>P1</name><mcc>1</mcc></p><p><name>P2</name><mcc>2</mcc></p></c>"
     "<c><n>B</n><p><name>P3</name></p></c></cs>"},
    {"recursion",
     "<toc><section title=\"a\"><section title=\"b\"><section title=\"c\"/></section><para>x</para>"
     "</section><section title=\"d\"><note><section title=\"e\"/></note></section></toc>"},
    {"mixed",
     "<doc><p>Hello <b>bold</b> and <i>it<b>x</b></i> end.</p><p>plain</p><p><b>only</b></p>"
     "<type>typedef <name>X</name>;</type><type><name>Y</name></type></doc>"},
    {"record_text",
     "<annotations><annotation cp=\"x\">text</annotation><annotation cp=\"y\">  spaced  "
     "</annotation><annotation cp=\"z\"/></annotations>"},
    {"name_clashes",
     "<r><i id=\"1\"><id>A</id></i><i id=\"2\"><id>B</id><Id>b</Id><ID>c</ID></i></r>"},
    {"absent_values",
     "<r><i><a>1</a><g><x>1</x></g></i><i><b/><g/></i><i a=\"x\"/><i><a></a></i></r>"},
    {"numbers",
     "<r><i><n>1.2</n><d>12.50</d><k>5</k><t>007</t><f>0.25</f></i>"
     "<i><n>1.10</n><d>0.25</d><k>-12</k><t>-0</t><f>12.5</f></i>"
     "<i><n>1e+22</n><d>3.00</d><k>0</k><t>+3</t><f>1e+22</f></i>"
     "<i><n>0.1</n><d>-1.10</d><k>9223372036854775807</k><t> 4</t><f>-0.001</f></i></r>"},
    {"namespaces",
     "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
     "xmlns:foaf=\"http://xmlns.com/foaf/0.1/\"><foaf:Person rdf:about=\"#me\">"
     "<foaf:name xml:lang=\"en\">Me</foaf:name></foaf:Person>"
     "<foaf:Person rdf:about=\"#you\" xmlns:x=\"urn:x#y\"><x:n>1</x:n></foaf:Person></rdf:RDF>"},
    {"entities",
     "<!DOCTYPE r [<!ENTITY co \"Company &amp; Co\"><!ATTLIST i kind CDATA \"plain\">]>\n"
     "<r><i>&co;</i><i kind=\"x\">&#127995; \xC3\xA9 &lt;&gt;</i><i><![CDATA[a]]>]]&gt;"
     "<![CDATA[<b>]]></i></r>"},
    {"languages",
     "<r><i lang=\"ja\">\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E</i><i lang=\"el\">"
     "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC</i>"
     "<i>\xF0\x9F\x8F\xBB</i></r>"},
    {"unordered", "<r><i><a>1</a><b>2</b><a>3</a></i><i><b>4</b><a>5</a></i></r>"},
    {"line_ends", "<r>\r\n<i a=\"x\r\ny\">line1\r\nline2\r</i>\r\n<i>\t tab &#13;</i></r>"},
    {"empty_root", "<r/>"},
    {"text_root", "<r>hi</r>"},
    {"providers",
     "<countries><country><n>A</n><provider>a</provider><provider>b</provider></country>"
     "<country><region><provider>c</provider></region><provider>d</provider></country></countries>",
     "provider"},
    {"rss",
     "<rss version=\"2.0\"><channel><title>T</title><link>http://x/</link>"
     "<item><title>one</title><category>a</category><category>b</category></item>"
     "<item><title>two</title></item></channel></rss>"},
};

std::string ReadFile(const std::string& path) {
  // Binary mode keeps carriage returns as they were written, which the line_ends shape depends on.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class RoundTrip : public ::testing::TestWithParam<TableDriver> {
 protected:
  void SetUp() override { databases_.SetUp(); }
  fixtures::TempDir dir_;
  // Built from dir_, so it must be declared after it.
  fixtures::TableDatabases databases_{GetParam(), dir_};
};

INSTANTIATE_TEST_SUITE_P(Drivers, RoundTrip, fixtures::kAllTableDrivers, fixtures::TableDriverName);

TEST_P(RoundTrip, EveryShapeComesBackAsImported) {
  // One database serves the whole loop, so every shape after the first is imported beside the
  // tables of the earlier ones.
  const std::string db = databases_.Database("shapes.db");
  for (const Shape& shape : kShapes) {
    // Names the shape in any failure below. A failed ASSERT ends the whole test, so the shapes
    // after it are not tried for that driver.
    SCOPED_TRACE(shape.name);
    doctables::Source source{shape.name, shape.document, true};
    doctables::ImportOptions options;
    options.record = shape.record;
    options.table = shape.name;  // all shapes side by side in one database
    doctables::ImportReport report;
    const doctables::Status imported = doctables::Import(source, db, options, &report);
    ASSERT_TRUE(imported.ok()) << imported.message;
    // Equal counts and an empty left_out go together: a value that is dropped must show up in one
    // of them, even if the trees happened to agree.
    EXPECT_EQ(report.values_read, report.values_stored);
    EXPECT_TRUE(report.left_out.empty());

    const std::string out = dir_.Path(std::string(shape.name) + ".xml");
    doctables::ExportReport exported;
    const doctables::Status status = doctables::Export(db, shape.name, out, {}, &exported);
    ASSERT_TRUE(status.ok()) << status.message;
    // The table holds all the records of one document, so the export must give back its root and
    // surroundings too, and not just rows.
    EXPECT_TRUE(exported.whole_document);
    EXPECT_EQ(exported.records, report.records);
    // Trees are compared and not bytes, because an XML parser turns "\r\n" into "\n" and expands
    // entities and CDATA, so the original spelling cannot return.
    EXPECT_EQ(fixtures::TreeDifference(shape.document, ReadFile(out)), "") << ReadFile(out);
  }
}

TEST(LayoutText, ReadsBackWhatItWritesForEveryShape) {
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    doctables::InferOptions options;
    options.record = shape.record;
    doctables::Inference inference;
    ASSERT_TRUE(doctables::Infer({shape.name, shape.document, true}, options, &inference).ok());
    const std::string text = doctables::FormatLayout(inference.schema);
    doctables::Schema read;
    const doctables::Status status = doctables::ParseLayout(text, "layout", &read);
    ASSERT_TRUE(status.ok()) << status.message << "\n" << text;
    // Comparing the two texts avoids a field-by-field comparison of schemas. Anything the parser
    // drops or alters shows up, provided FormatLayout writes it.
    EXPECT_EQ(doctables::FormatLayout(read), text);
  }
}

}  // namespace
