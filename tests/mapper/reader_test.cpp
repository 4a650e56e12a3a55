// The reader on groups: names and their prefix and colon rules, entities, CDATA, UTF-8,
// attributes, comments, groups and parent paths, arrays, old names, match by number,
// record and file elements, and the error exits.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mapper/internal/reader_driver.h"
#include "mapper/zelt_xml.h"
#include "platform/os.h"
#include "reader_test_util.h"
#include "runtime/group.h"
#include "runtime/layout.h"
#include "runtime/queue.h"
#include "runtime/record_services.h"
#include "tests/fixtures/temp_dir.h"

namespace {

using reader_test::FieldDecl;
using reader_test::LoadGroup;
using reader_test::Recorder;
using reader_test::Text;

// ---- Value documents, table-driven -------------------------------------------------------

struct ValueCase {
  const char* title;
  std::string doc;
  // Needs three entries, because FillTheFields reads expect[0] to expect[2] without looking at the
  // size. An expected "" differs from "-": it says the load did assign the field, and assigned it
  // blank.
  std::vector<std::string> expect;  // fields a, b, c; "-" is the value before the load
  // Left empty when a case runs with the default options; FillTheFields tests it before the call,
  // since calling an empty std::function throws.
  std::function<void(zelt::ZeltXML&)> setup = {};
  // The default holds only for a case whose initializer stops before this member. A case that
  // writes {} here to get to `file` has an empty vector instead, which FillTheFields turns back
  // into a, b and c.
  std::vector<FieldDecl> fields = {{"A", "a"}, {"B", "b"}, {"C", "c"}};
  // Handed to LoadGroup as the name of the file element. It is "f" in the cases about that
  // element, and "zzz", a name the document lacks, where RSSVersion makes the channel element take
  // its place.
  const char* file = "";
};

// The cases lean on the fields being marked "-" before the load. In "self-closing element keeps,
// empty element blanks", <a></a> turns the mark into "" while <b/> leaves it. Where a document
// holds two records, both load into the same rt::Record with no clearing between them: a ends as 2
// from the second record, and b keeps the 1 of the first.
std::vector<ValueCase> ValueCases() {
  auto remove_prefix = [](zelt::ZeltXML& x) { x.RemovePrefix = 1; };
  return {
      {"prefix dropped from element and field names",
       "<r><y:a>1</y:a><b>2</b></r>", {"1", "2", "-"}, remove_prefix,
       {{"A", "x:a"}, {"B", "x:b"}, {"C", "c"}}},
      {"record element with a prefix", "<x:r><a>1</a></x:r>", {"1", "-", "-"}, remove_prefix},
      {"colons read as points on both sides", "<r><soap:Body>1</soap:Body></r>",
       {"1", "-", "-"}, {}, {{"A", "soap:Body"}, {"B", "b"}, {"C", "c"}}},
      {"colons kept with DontReplaceColons", "<r><soap:Body>1</soap:Body></r>",
       {"1", "-", "-"}, [](zelt::ZeltXML& x) { x.DontReplaceColons = 1; },
       {{"A", "soap:Body"}, {"B", "b"}, {"C", "c"}}},
      {"Prefix option removes its own text", "<r><itm:name>n</itm:name></r>", {"n", "-", "-"},
       [](zelt::ZeltXML& x) {
         x.RemovePrefix = 1;
         x.Prefix = "itm:";
       },
       {{"A", "itm:name"}, {"B", "b"}, {"C", "c"}}},
      {"Prefix in capitals never matches a load name", "<r><itm:name>n</itm:name></r>",
       {"-", "-", "-"},
       [](zelt::ZeltXML& x) {
         // Differs from the case before in nothing but the capitals, and the field then keeps its
         // "-". Letter case counts in Prefix, although element names match fields in any case.
         x.RemovePrefix = 1;
         x.Prefix = "ITM:";
       },
       {{"A", "itm:name"}, {"B", "b"}, {"C", "c"}}},
      {"element names in any case", "<R><A>1</A><b>2</B></R>", {"1", "2", "-"}},
      {"the five entities and character references decoded, others kept in element text",
       "<r><a>a &lt; b &amp;&amp; c</a><b>x &nbsp; y</b><c>&#233;&#xE9; &am</c></r>",
       {"a < b && c", "x &nbsp; y", "\xE9\xE9 &am"}},
      {"a character beyond ISO-8859-1 is kept as its reference",
       "<r a=\"&#x20AC;\"><b>&#8364;\xE2\x82\xAC</b><c>&#0; &#xD800; &#12a;</c></r>",
       {"&#x20AC;", "&#8364;&#8364;", "&#0; &#xD800; &#12a;"}},
      {"entities kept with _NoEncodeDecode", "<r><a>&lt;</a></r>", {"&lt;", "-", "-"},
       [](zelt::ZeltXML& x) { x._NoEncodeDecode = 1; }},
      {"CDATA: escaped end marker, empty section, entities inside are text",
       "<r><a><![CDATA[a]]]]><![CDATA[>b]]></a><b><![CDATA[]]></b>"
       "<c><![CDATA[AT&amp;T<x>]]></c></r>",
       {"a]]>b", "", "AT&amp;T<x>"}},
      {"CDATA: blanks around the sections go, text between and after them stays",
       "<r><a>  <![CDATA[x<y]]>  </a><b>\r\n\t<![CDATA[z]]> &amp; tail</b>"
       "<c>1<![CDATA[2]]]><![CDATA[]>3]]>4</c></r>",
       {"x<y", "z & tail", "12]]>34"}},
      {"CDATA: a comment inside a section is text, the section may hold the end tag",
       "<r><a><![CDATA[<!-- x -->]]></a><b><![CDATA[</b>]]></b><c>3</c></r>",
       {"<!-- x -->", "</b>", "3"}},
      {"markup inside a value element is its text",
       "<r><a>one <b>two</b> three</a></r>", {"one <b>two</b> three", "-", "-"}},
      {"attribute values: references decoded, other entities lose their '&'",
       "<r a=\"&deg;C\" b=\"&#233;\" c=\"&lt;&gt;&amp;&quot;&apos;\"></r>",
       {"deg;C", "\xE9", "<>&\"'"}},
      {"attributes over several lines, after tabs, in either quotes",
       "<r>\r\n<e\ta=\"1\"\r\nb='2'\r\n\tc = \"3'\"/></r>", {"1", "2", "3'"}},
      {"a '>' inside an attribute value does not end the tag",
       "<r><e a=\"x>y\" b='1'/><c>2</c></r>", {"x>y", "1", "2"}},
      {"a blank before '>' in start and end tags",
       "<r ><a >1</a ><b\n>2</b\n><c>3</c></r >", {"1", "2", "3"}},
      {"self-closing element keeps, empty element blanks", "<r><a></a><b/></r>",
       {"", "-", "-"}},
      {"DontLoadBlankStrings keeps an empty element's field", "<r><a></a><b>1</b></r>",
       {"-", "1", "-"}, [](zelt::ZeltXML& x) { x.DontLoadBlankStrings = 1; }},
      {"UTF-8 declared: decoded in element text and attributes",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r c=\"\xC3\xA9\"><a>\xC3\xA9</a>"
       "<b>\xE2\x82\xAC</b></r>",
       {"\xE9", "&#8364;", "\xE9"}},
      {"no encoding declared: UTF-8, and bytes that are no UTF-8 stay as they are",
       "<r><a>\xC3\xA9</a><b>caf\xE9 \xC3</b><c>\xF0\x9F\x98\x80</c></r>",
       {"\xE9", "caf\xE9 \xC3", "&#128512;"}},
      {"encoding in single quotes",
       "<?xml version='1.0' encoding='UTF-8'?><r><a>\xC3\xA9</a></r>", {"\xE9", "-", "-"}},
      {"ISO-8859-1 declared: bytes are characters",
       "<?xml version='1.0' encoding='ISO-8859-1'?><r b='\xC3\xA9'><a>\xC3\xA9</a></r>",
       {"\xC3\xA9", "\xC3\xA9", "-"}},
      {"KeepUTF8: UTF-8 kept, references and ISO-8859-1 bytes become UTF-8",
       "<r><a>\xC3\xA9\xE2\x82\xAC&#233;&#x20AC;</a><b>caf\xE9</b></r>",
       {"\xC3\xA9\xE2\x82\xAC\xC3\xA9\xE2\x82\xAC", "caf\xC3\xA9", "-"},
       [](zelt::ZeltXML& x) { x.KeepUTF8 = 1; }},
      {"KeepUTF8: an ISO-8859-1 document converted",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r a=\"\xE9\"><b>\xE9t\xE9</b></r>",
       {"\xC3\xA9", "\xC3\xA9t\xC3\xA9", "-"}, [](zelt::ZeltXML& x) { x.KeepUTF8 = 1; }},
      {"_DontUTF8Decode", "<?xml encoding=\"utf-8\"?><r><a>\xC3\xA9</a></r>",
       {"\xC3\xA9", "-", "-"}, [](zelt::ZeltXML& x) { x._DontUTF8Decode = 1; }},
      {"comments vanish, also inside element text",
       "<r><a>x<!-- <b>hidden</b> -->y</a><!-- c --><b>2</b></r>", {"xy", "2", "-"}},
      {"an unclosed comment leaves the rest as it is", "<r><a>1</a><!-- <b>2</b></r>",
       {"1", "-", "-"}},
      {"IgnoreComments: a comment in a record is passed over",
       "<r><!-- x --><a>1</a></r>", {"1", "-", "-"},
       [](zelt::ZeltXML& x) { x.IgnoreComments = 1; }},
      {"processing instructions and a DOCTYPE are passed over, in a record too",
       "<?xml version=\"1.0\"?><!DOCTYPE r [<!ELEMENT r ANY>]><r><?pi x?><a>1</a>"
       "<!DOCTYPE y><b>2</b></r>",
       {"1", "2", "-"}},
      {"an element inside a value element of the same name",
       "<r><a>x<a>y</a>z</a><b>2</b></r>", {"x<a>y</a>z", "2", "-"}},
      {"an unknown element may hold the record's end tag",
       "<r><zz>text </r> more</zz><a>1</a></r>", {"1", "-", "-"}},
      {"two records: the last one's values over the first's", "<r><a>1</a><b>1</b></r>"
       "<r><a>2</a></r>", {"2", "1", "-"}},
      {"file element: attributes kept, text after its end not read",
       "<f x=\"y\"><r><a>1</a></r></f><r><a>2</a></r>", {"1", "-", "-"}, {}, {}, "f"},
      {"no file element: nothing is read", "<r><a>1</a></r>", {"-", "-", "-"}, {}, {}, "f"},
      {"RSSVersion reads the channel element", "<rss><channel><r><a>1</a></r></channel></rss>"
       "<r><a>2</a></r>", {"1", "-", "-"}, [](zelt::ZeltXML& x) { x.RSSVersion = "2.0"; },
       {}, "zzz"},
      {"a self-closing record element is a record of its own",
       "<r a=\"1\"/><r><b>2</b></r>", {"1", "2", "-"}},
  };
}

class ValueDocuments : public ::testing::TestWithParam<ValueCase> {};

// Builds a layout of 40-character strings from the case's declarations, marks the fields, applies
// the options, loads the document and compares the three fields. Options have to be set before the
// load, which reads them. The loops run to 3, so a case's own field list must declare three fields
// too.
TEST_P(ValueDocuments, FillTheFields) {
  const ValueCase& c = GetParam();
  std::vector<FieldDecl> fields = c.fields;
  // A case that wrote {} for its fields arrives here with none, and a layout without them would
  // leave fields 1 to 3 missing for the loops below.
  if (fields.empty()) fields = {{"A", "a"}, {"B", "b"}, {"C", "c"}};
  rt::LayoutBuilder builder;
  builder.Prefix("T");
  for (const FieldDecl& f : fields) {
    builder.String(f.label, 40);
    // A declaration with an empty name gets no Name() call, which leaves the field with its label
    // alone.
    if (*f.name != '\0') builder.Name(f.name);
  }
  rt::Record record(builder.Build());
  // Without the mark, a field the load never touched and one it set to blank would both read as
  // empty, and cases such as DontLoadBlankStrings could not tell them apart.
  for (int n = 1; n <= 3; ++n) rt::WHAT(record, n).Assign("-");
  zelt::ZeltXML xml;
  if (c.setup) c.setup(xml);
  EXPECT_EQ(LoadGroup(xml, record, c.doc, c.file), 0);
  for (int n = 1; n <= 3; ++n) EXPECT_EQ(Text(record, n), c.expect[n - 1]) << "field " << n;
}

// Test names may hold letters, digits and underscores, so the titles with their blanks cannot
// serve. The name carries the position counted from 0: case3 is the fourth entry of ValueCases,
// and a case put in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Reader, ValueDocuments, ::testing::ValuesIn(ValueCases()),
                         [](const auto& p) { return "case" + std::to_string(p.index); });

// Checks what a load leaves on the object besides the field values: the attribute text of the file
// and record elements, as written between name and '>', and the two element names in the form used
// for matching.
TEST(Reader, FileElementAttributesAndLoadFormsStay) {
  auto layout = reader_test::Strings({{"A", "a"}});
  rt::Record record(layout);
  zelt::ZeltXML xml;
  xml.RemovePrefix = 1;
  EXPECT_EQ(LoadGroup(xml, record, "<x:f x=\"y\"><x:r a=\"1\"></x:r></x:f>", "x:f", "x:r"), 0);
  EXPECT_EQ(xml._pFileBoundaryAttribute, "x=\"y\"");
  EXPECT_EQ(xml._pRecordBoundaryAttribute, "a=\"1\"");
  // The names went in as x:f and x:r. With RemovePrefix they stay behind without the prefix, so
  // code that reads them after a load does not see what the caller passed.
  EXPECT_EQ(xml._pFileBoundary, "f");
  EXPECT_EQ(xml._pRecordBoundary, "r");
  EXPECT_EQ(Text(record, 1), "1");
}

// Calls the Load that takes no element names, so the object itself must choose them: "group" for
// the file element and "data" for the record element.
TEST(Reader, GroupEntryDefaultsToDataInsideGroup) {
  rt::Record record(reader_test::Strings({{"A", "a"}}));
  zelt::ZeltXML xml;
  const std::string doc = "<group><data><a>1</a></data></group>";
  EXPECT_EQ(xml.Load(record, doc, static_cast<zelt::LONG>(doc.size())), 0);
  EXPECT_EQ(Text(record, 1), "1");
  EXPECT_EQ(xml._pFileBoundary, "group");
  EXPECT_EQ(xml._pRecordBoundary, "data");
  // This document has a <data> record but no <group> around it. The load still returns 0 and reads
  // nothing, so the field keeps the 1 of the first load and does not become 2. A result of 0 is
  // therefore no proof that a record was found.
  const std::string no_file = "<data><a>2</a></data>";
  EXPECT_EQ(xml.Load(record, no_file, static_cast<zelt::LONG>(no_file.size())), 0);
  EXPECT_EQ(Text(record, 1), "1");
}

// Loads twice with one object, so the second declaration must replace what the first one left: the
// UTF-8 flag goes from 1 back to 0. The first declaration has blanks around its '=' and before its
// "?>", which must not end up in the recorded name.
TEST(Reader, EncodingDeclarationIsRecorded) {
  rt::Record record(reader_test::Strings({{"A", "a"}}));
  zelt::ZeltXML xml;
  LoadGroup(xml, record, "<?xml version=\"1.0\" encoding = \"UTF-8\" ?><r></r>");
  EXPECT_EQ(xml.LoadEncoding, "UTF-8");
  EXPECT_EQ(xml._LoadEncodingIsUTF8, 1);
  LoadGroup(xml, record, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r></r>");
  EXPECT_EQ(xml.LoadEncoding, "ISO-8859-1");
  EXPECT_EQ(xml._LoadEncodingIsUTF8, 0);
}

TEST(Reader, StoreWholeRecordKeepsTheRecordText) {
  // The second field bears the name of the record element, r, and that is how it comes to receive
  // the record's text.
  rt::Record record(reader_test::Strings({{"A", "a"}, {"R", "r"}}));
  zelt::ZeltXML xml;
  xml.StoreWholeRecord = 1;
  EXPECT_EQ(LoadGroup(xml, record, "<r><a>1</a> <x>&lt;</x></r>"), 0);
  EXPECT_EQ(Text(record, 1), "1");
  // The stored text is the content between the record's tags with its entities decoded: &lt; has
  // become '<'. The result need not be well-formed XML, as "<x><</x>" shows.
  EXPECT_EQ(Text(record, 2), "<a>1</a> <x><</x>");
}

// ---- Groups and parent paths ---------------------------------------------------------------

std::shared_ptr<const rt::Layout> AddressLayout() {
  // Groups take a field number of their own, and the tests below rely on the resulting order: 1
  // Name, 2 Address, 3 Street, 4 the inner Name, 5 Geo, 6 Lat, 7 Tail. A field added here shifts
  // the numbers in the tests that use this layout.
  return rt::LayoutBuilder()
      .Prefix("P")
      .String("Name", 20)
      .Group("Address")
      .String("Street", 20)
      .String("Name", 20).Name("name")
      .Group("Geo")
      .String("Lat", 10)
      .End()
      .End()
      .String("Tail", 10)
      .Build();
}

// The same names occur inside and outside the address element, and the place decides the field.
// The <street> at record level matches nothing, because field 3 belongs to the path ".address";
// <name> fills field 1 at record level and field 4 inside the address.
TEST(ReaderGroups, ElementsMatchOnlyInsideTheirGroups) {
  rt::Record record(AddressLayout());
  zelt::ZeltXML xml;
  xml.RemovePrefix = 1;
  const std::string doc =
      "<r><street>outside</street><name>top</name>"
      "<address kind=\"x\" street=\"attr\"><name>inner</name>"
      "<geo lat=\"1.5\"></geo><street>s</street></address><tail>t</tail></r>";
  EXPECT_EQ(LoadGroup(xml, record, doc), 0);
  EXPECT_EQ(xml._InternalFieldCount, 7);
  // Paths are kept in load form, in lower case with a point before each group: Lat lies in Geo
  // within Address and gets ".address.geo", while Tail, outside the groups, has an empty path.
  EXPECT_EQ(xml._pFieldParent[3], ".address");
  EXPECT_EQ(xml._pFieldParent[6], ".address.geo");
  EXPECT_EQ(xml._pFieldParent[7], "");
  // The length of a group counts what lies inside it at any depth, with inner groups as entries of
  // their own: Street, Name, Geo and Lat make 4 for Address.
  EXPECT_EQ(xml._pGroupLen[2], 4);
  EXPECT_EQ(Text(record, 1), "top");
  // Two sources inside the group compete for this field. The attribute street="attr" comes first
  // with the start tag, then the <street> element replaces it with "s".
  EXPECT_EQ(Text(record, 3), "s");
  EXPECT_EQ(Text(record, 4), "inner");
  EXPECT_EQ(Text(record, 6), "1.5");
  EXPECT_EQ(Text(record, 7), "t");
}

// The address element is self-closing, yet its attribute must reach Street inside the group. The
// <tail> after it checks that the group does not stay open: Tail has an empty path and matches at
// record level.
TEST(ReaderGroups, GroupAttributesFillFieldsInsideTheGroup) {
  rt::Record record(AddressLayout());
  zelt::ZeltXML xml;
  xml.RemovePrefix = 1;
  EXPECT_EQ(LoadGroup(xml, record, "<r><address street=\"a1\"/><tail>t</tail></r>"), 0);
  EXPECT_EQ(Text(record, 3), "a1");
  EXPECT_EQ(Text(record, 7), "t");
}

// With the paths switched off, a <street> outside the address fills field 3, and a <lat> directly
// in <address>, with no <geo> around it, fills field 6. The values of the first record are still
// there at the end because the second one sets the tail and nothing else.
TEST(ReaderGroups, IgnoreGroupTagsMatchesByNameAlone) {
  rt::Record record(AddressLayout());
  zelt::ZeltXML xml;
  xml.RemovePrefix = 1;
  xml.IgnoreGroupTags = 1;
  // Group elements in the text are not open content: the record still ends.
  EXPECT_EQ(LoadGroup(xml, record, "<r><street>s</street><address><lat>2</lat></address></r>"
                                   "<r><tail>t</tail></r>"), 0);
  EXPECT_EQ(xml._pFieldParent[3], "");
  EXPECT_EQ(Text(record, 3), "s");
  EXPECT_EQ(Text(record, 6), "2");
  EXPECT_EQ(Text(record, 7), "t");
}

// The answer is the number of fields inside the named group, 4 for Address and 1 for Geo, and 0
// both for a plain field and for an unknown name. So 0 does not tell whether the name exists.
TEST(ReaderGroups, IsGroupAnswersByLoadName) {
  rt::Record record(AddressLayout());
  zelt::ZeltXML xml;
  xml.RemovePrefix = 1;
  // Loading an empty record is the one step here that brings the record's field names into the
  // object; IsGroup has nothing to look up before it.
  LoadGroup(xml, record, "<r></r>");
  EXPECT_EQ(xml.IsGroup("Address"), 4);
  EXPECT_EQ(xml.IsGroup("geo"), 1);
  EXPECT_EQ(xml.IsGroup("street"), 0);
  EXPECT_EQ(xml.IsGroup("nothing"), 0);
}

// ---- Arrays, old names, match by number ----------------------------------------------------

TEST(ReaderMatching, ArrayElementsByNumberedName) {
  // An array element is addressed as name__n, with n from 1 to the dimension written without
  // leading zeros. Of the four price elements price__2 alone fits: 0 and 4 lie outside 1 to 3, and
  // "02" is not taken as 2, or "o" would have replaced "two".
  rt::Record record(rt::LayoutBuilder().Prefix("P").String("Price", 8).Dim(3).String("B", 8)
                        .Build());
  zelt::ZeltXML xml;
  xml.RemovePrefix = 1;
  EXPECT_EQ(LoadGroup(xml, record, "<r><price__2>two</price__2><price__0>z</price__0>"
                                   "<price__4>f</price__4><price__02>o</price__02>"
                                   "<b>b</b></r>"), 0);
  EXPECT_EQ(xml._Dimension[1], 3);
  EXPECT_EQ(Text(record, 1, 1), "");
  EXPECT_EQ(Text(record, 1, 2), "two");
  EXPECT_EQ(Text(record, 1, 3), "");
  EXPECT_EQ(Text(record, 2), "b");
}

class OldNamesXml : public zelt::ZeltXML {
 public:
  // Registers old names, each with the number of the field it should fill. "Former" is free for
  // field 2; "a" is also the current name of field 1, which sets up the conflict tested below.
  void LoadAllOldFields() override {
    ZeltXML::LoadAllOldFields();
    AddOldField("Former", 2);
    AddOldField("a", 3);
  }
};

// The element <former> finds field 2 through its old name, in any letter case. For <a> both a
// current and an old name exist: the current one wins, so field 1 is filled and field 3 stays
// blank.
TEST(ReaderMatching, OldNamesLoadWhenNoCurrentNameMatches) {
  rt::Record record(reader_test::Strings({{"A", "a"}, {"B", "b"}, {"C", "c"}}));
  OldNamesXml xml;
  EXPECT_EQ(LoadGroup(xml, record, "<r><former>old</former><a>current</a></r>"), 0);
  EXPECT_EQ(Text(record, 1), "current");
  EXPECT_EQ(Text(record, 2), "old");
  EXPECT_EQ(Text(record, 3), "");
  // The two names from LoadAllOldFields are still registered after the load, so the loop starts at
  // 3 and fills the table up to kMaxFields. Repeated names are accepted, and the first one beyond
  // the table's size is refused with 1.
  for (int i = 3; i <= zelt::kMaxFields; ++i) EXPECT_EQ(xml.AddOldField("x", 1), 0);
  EXPECT_EQ(xml.AddOldField("one too many", 1), 1);
}

// MatchByNumber is the number of the first field to fill, and element names play no part: with 2,
// <x> goes to field 2 and <y> to field 3. No field is left for <z>, which is dropped; it neither
// overwrites field 3 nor goes round to field 1.
TEST(ReaderMatching, MatchByNumberHandsOutFieldsInOrderAndStopsAtTheLast) {
  rt::Record record(reader_test::Strings({{"A", "a"}, {"B", "b"}, {"C", "c"}}));
  zelt::ZeltXML xml;
  xml.MatchByNumber = 2;
  EXPECT_EQ(LoadGroup(xml, record, "<r><x>1</x><y>2</y><z>3</z></r>"), 0);
  EXPECT_EQ(Text(record, 1), "");
  EXPECT_EQ(Text(record, 2), "1");
  EXPECT_EQ(Text(record, 3), "2");
}

TEST(ReaderMatching, DuplicateNamesFillInSearchOrder) {
  // Fields 1 to 4 are named t, u, w and u. From field 4 the search goes round past the end and
  // tries 1, then 2, which is why the second u lands in the earlier field.
  rt::Record record(reader_test::Strings(
      {{"A", "t"}, {"U1", "u"}, {"B", "w"}, {"U2", "u"}}));
  zelt::ZeltXML xml;
  // The search starts after the field matched last: after w, the first u is field 4, the
  // next one the search meets after it is field 2.
  EXPECT_EQ(LoadGroup(xml, record, "<r><w>x</w><q u=\"1\"/><q u=\"2\"/></r>"), 0);
  EXPECT_EQ(Text(record, 4), "1");
  EXPECT_EQ(Text(record, 2), "2");
}

TEST(ReaderMatching, SearchOrderAcrossDuplicatesArraysAndNumberedNames) {
  rt::Record record(rt::LayoutBuilder()
                        .Prefix("T")
                        .String("U1", 8).Name("u")
                        .String("Price", 8).Name("price").Dim(3)
                        .String("U2", 8).Name("u")
                        .String("P2", 8).Name("price__2")
                        .String("W", 8).Name("w")
                        .Build());
  zelt::ZeltXML xml;
  // Each search starts after the field matched last and goes round: "price__2" is element 2
  // of field 2 from field 1, field 4 from field 3; "u" after field 5 is field 1, then 3, then
  // (after 3) field 1 again.
  EXPECT_EQ(LoadGroup(xml, record,
                      "<r><price__2>A</price__2><price__2>B</price__2><w>C</w><u>D</u><U>E</U>"
                      "<u>F</u><PRICE__3>G</PRICE__3><price__4>H</price__4><v>I</v></r>"),
            0);
  // D came here first. E then went to field 3, and the search for the next u went on through 4 and
  // 5 and round to field 1, where F replaced D.
  EXPECT_EQ(Text(record, 1), "F");
  EXPECT_EQ(Text(record, 2, 1), "");
  EXPECT_EQ(Text(record, 2, 2), "A");
  EXPECT_EQ(Text(record, 2, 3), "G");
  EXPECT_EQ(Text(record, 3), "E");
  EXPECT_EQ(Text(record, 4), "B");
  EXPECT_EQ(Text(record, 5), "C");
  // The two are price__4, beyond the three elements of the array, and v, which names no field.
  EXPECT_EQ(xml.LastLoadReport().UnmatchedElements, 2);
}

// ---- Tag operations ------------------------------------------------------------------------

// Runs `check` with `text` as the object's document.
void WithText(zelt::ZeltXML& xml, std::string text, const std::function<void()>& check) {
  // Points the object at the local copy `text`, so an operation under test may change the bytes
  // without touching the caller's string. The capacity equals the length: there is no spare room
  // behind the document.
  xml.BinData = text.data();
  xml.BinDataLen = static_cast<zelt::LONG>(text.size());
  xml.BinDataCapacity = xml.BinDataLen;
  check();
  // The pointer must go before `text` does, or the object would be left pointing into a destroyed
  // string. An ASSERT that fails inside `check` returns from the lambda alone, so this reset still
  // runs.
  xml.BinData = nullptr;
  xml.BinDataLen = xml.BinDataCapacity = 0;
}

// _IsBoundary answers whether a start or end tag with the given name stands at a position counted
// from 1. The tag's name must end where the wanted one does: "<items>" is not "item", while
// "<item" cut off by the end of the text is accepted. With RemovePrefix everything up to the last
// colon goes, so "x:y:weather" is "weather".
TEST(ReaderTags, IsBoundaryTable) {
  struct Case {
    const char* text;
    const char* name;
    int remove_prefix;
    // Colon replacement applies to the tag in the text and not to the name passed in.
    // "<soap:Body>" therefore matches "soap.Body" by default and "soap:Body" only with this
    // option, so a caller must pass the name already in load form.
    int dont_replace_colons;
    zelt::LONG expected;
  };
  const Case cases[] = {
      {"</aws:weather>", "weather", 1, 0, 1}, {"<x:y:weather a=\"1\">", "weather", 1, 0, 1},
      {"<soap:Body>", "soap.Body", 0, 0, 1},  {"<soap:Body>", "soap:Body", 0, 0, 0},
      {"<soap:Body>", "soap:Body", 0, 1, 1},  {"<item/>", "item", 0, 0, 1},
      {"<item a=\"1\">", "ITEM", 0, 0, 1},     {"<items>", "item", 0, 0, 0},
      {"<item\ta=\"1\">", "item", 0, 0, 1},   {"x<item>", "item", 0, 0, 0},
      {"<item", "item", 0, 0, 1},             {"<it", "item", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    zelt::ZeltXML xml;
    xml.RemovePrefix = c.remove_prefix;
    xml.DontReplaceColons = c.dont_replace_colons;
    WithText(xml, c.text, [&] { EXPECT_EQ(xml._IsBoundary(1, c.name), c.expected); });
  }
  zelt::ZeltXML xml;
  WithText(xml, "<a>", [&] {
    // Positions outside the text are answered with 0. "<a>" has three bytes, so 0 lies before the
    // first position and 4 just past the last.
    EXPECT_EQ(xml._IsBoundary(0, "a"), 0);
    EXPECT_EQ(xml._IsBoundary(4, "a"), 0);
  });
}

// Removal works in place and can join text into a new comment, which must go as well: taking "<!--
// c -->" out of "<!<!-- c -->-- joined -->z" leaves "<!-- joined -->z", and then "z". In "<!-->"
// the dashes serve as both start and end. A CDATA section that is never closed protects everything
// after it.
TEST(ReaderTags, RemoveCommentsTable) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"<!-- only -->", ""},
      {"<!--a--><!--b-->x", "x"},
      {"a<!-- c -->b", "ab"},
      {"<!<!-- c -->-- joined -->z", "z"},
      {"a<!-- open", "a<!-- open"},
      {"<!---->", ""},
      {"<!-->x", "x"},
      {"<a><![CDATA[<!-- kept -->]]><!-- gone --></a>", "<a><![CDATA[<!-- kept -->]]></a>"},
      {"<![CDATA[ open <!-- x -->", "<![CDATA[ open <!-- x -->"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    zelt::ZeltXML xml;
    // Kept beside the copy that WithText makes, because the check needs the length from before the
    // removal once BinDataLen has shrunk.
    std::string text = c.text;
    WithText(xml, text, [&] {
      xml.RemoveComments();
      EXPECT_EQ(std::string(xml.BinData, static_cast<size_t>(xml.BinDataLen)), c.expected);
      // The bytes freed at the end must be overwritten with blanks. "a<!-- c -->b" has 12 bytes:
      // BinDataLen becomes 2 and the other 10 are blank, so no stale markup stays behind the
      // shortened text.
      const std::string rest(xml.BinData + xml.BinDataLen, text.size() - xml.BinDataLen);
      EXPECT_EQ(rest, std::string(rest.size(), ' '));
    });
  }
}

// ExtractValue expects text that begins with the element's name, as tag content does: in "b=\"1\""
// the attribute stands at the very start and is not found. It takes double quotes and not single
// ones, so e gives "". An absent attribute gives "" too, which makes the two alike to the caller.
TEST(ReaderTags, ExtractValue) {
  zelt::ZeltXML xml;
  const std::string tag = "a b=\"1\" c=\"two\" e='3'";
  EXPECT_EQ(xml.ExtractValue(tag, "c"), "two");
  EXPECT_EQ(xml.ExtractValue(tag, "b"), "1");
  EXPECT_EQ(xml.ExtractValue(tag, "d"), "");
  EXPECT_EQ(xml.ExtractValue(tag, "e"), "");
  EXPECT_EQ(xml.ExtractValue("b=\"1\"", "b"), "");
}

// ---- Replaced operations -------------------------------------------------------------------

// The reader's per-element operations, each replaced alone by a class that counts its calls
// about the element <a> and then does ZeltXML's own: a load must still go through the
// replacement for every such element, however plain the document.
class CountingXml : public zelt::ZeltXML {
 public:
  // Held in the common base so that the tables below can treat the replacements alike through a
  // CountingXml pointer.
  int calls = 0;
};

// The override is private, like those in the classes after it. That does not hinder the virtual
// call, and it lets the kReplacedOperations checks below cover replacements that are not
// accessible from outside.
class RemovePrefixXml : public CountingXml {
  void _RemovePrefix(std::string& Name) override {
    // Counts before calling ZeltXML's version, which may change Name through the reference.
    if (Name == "a") ++calls;
    ZeltXML::_RemovePrefix(Name);
  }
};

class IsBoundaryXml : public CountingXml {
  zelt::LONG _IsBoundary(zelt::LONG Pos, std::string_view Name) override {
    // Name is the name being looked for at Pos, so this counts the places where the reader tests
    // for a tag of <a>, whatever it finds there.
    if (Name == "a") ++calls;
    return ZeltXML::_IsBoundary(Pos, Name);
  }
};

class IsGroupXml : public CountingXml {
  zelt::LONG IsGroup(std::string_view pTag) override {
    if (pTag == "a") ++calls;
    return ZeltXML::IsGroup(pTag);
  }
};

class SetFieldPointerXml : public CountingXml {
  zelt::LONG SetFieldPointer(std::string_view pTag) override {
    if (pTag == "a") ++calls;
    return ZeltXML::SetFieldPointer(pTag);
  }
};

// A range of positions carries no name, so the element is recognised by the field matched for it:
// field 1 is a in the tests that use this class. The using-declaration is needed because
// overriding one AssignField hides the other overload.
class AssignRangeXml : public CountingXml {
  using ZeltXML::AssignField;
  zelt::LONG AssignField(zelt::LONG DataStartPos, zelt::LONG DataEndPos) override {
    if (CurrentFieldNumber == 1) ++calls;
    return ZeltXML::AssignField(DataStartPos, DataEndPos);
  }
};

class AssignTextXml : public CountingXml {
  using ZeltXML::AssignField;
  void AssignField(std::string_view pString) override {
    if (CurrentFieldNumber == 1) ++calls;
    ZeltXML::AssignField(pString);
  }
};

TEST(ReaderReplacedOperations, EachReplacementIsCalledForEveryElement) {
  struct Case {
    const char* slot;
    std::function<std::unique_ptr<CountingXml>()> make;
  };
  const Case cases[] = {
      {"_RemovePrefix", [] { return std::make_unique<RemovePrefixXml>(); }},
      {"_IsBoundary", [] { return std::make_unique<IsBoundaryXml>(); }},
      {"IsGroup", [] { return std::make_unique<IsGroupXml>(); }},
      {"SetFieldPointer", [] { return std::make_unique<SetFieldPointerXml>(); }},
      {"AssignField(DataStartPos, DataEndPos)", [] { return std::make_unique<AssignRangeXml>(); }},
      {"AssignField(pString)", [] { return std::make_unique<AssignTextXml>(); }},
  };
  // Holds three <a> and two <b>, all read into one record. Each replacement must hence be called
  // at least 3 times, and at the end a is 5 from the third record while b is still 4 from the
  // second, as the third has none.
  const std::string doc = "<q><r><a>1</a><b>2</b></r><r><a>3</a><b>4</b></r>\n<r><a>5</a></r></q>";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slot);
    rt::Record record(reader_test::Strings({{"A", "a"}, {"B", "b"}}));
    const std::unique_ptr<CountingXml> xml = c.make();
    EXPECT_EQ(LoadGroup(*xml, record, doc), 0);
    // A lower bound and not an exact count, because an operation may run more than once for one
    // element, for instance at its start and end tags.
    EXPECT_GE(xml->calls, 3);
    EXPECT_EQ(Text(record, 1), "5");
    EXPECT_EQ(Text(record, 2), "4");
  }
}

// A class that replaces _IsBoundary by ZeltXML's own, so that every element takes the
// general path; one that replaces SetFieldPointer and AssignField, whose plain elements are
// read by the shorter path calling them; and a ZeltXML, which reads them by the shorter
// path alone. All must read every document into the same records, with the same report.
TEST(ReaderReplacedOperations, PlainAndGeneralPathsReadTheSame) {
  struct Case {
    const char* title;
    std::string doc;
    std::function<void(zelt::ZeltXML&)> setup = {};
  };
  const Case cases[] = {
      {"fields in order", "<q><r><s>one</s><n>12</n><d>1.5</d><c>x</c></r>"
                          "<r><s>two</s><n>-3</n><d>0.25</d><c>y</c></r></q>"},
      {"out of order, unknown and repeated names",
       "<q><r><d>2</d><x>?</x><s>a</s><s>b</s><c>z</c><n>7</n></r><r><n>1</n></r></q>"},
      {"any case", "<q><r><S>up</S><N>5</N></r></q>"},
      {"entities, references and bytes of 128 and above",
       "<q><r><s>a &amp; b &#233;</s><c>\xc3\xa9t\xc3\xa9</c><n>&#49;2</n><d>3&lt;</d></r></q>"},
      {"CDATA, comments, nested names, markup in text",
       "<q><r><s><![CDATA[<x>]]></s><c>a<!--k-->b</c><s>t<s>u</s>v</s><c>1<b>2</b></c></r></q>"},
      {"empty, blank and self-closing elements", "<q><r><s></s><n/><c> </c><d>4</d></r></q>"},
      {"empty elements kept with DontLoadBlankStrings", "<q><r><s></s><c>k</c></r></q>",
       [](zelt::ZeltXML& xml) { xml.DontLoadBlankStrings = 1; }},
      {"end tags with white space, attributes, colons",
       "<q><r><s >a</s ><n a=\"1\">3</n><c>b</c\n><p:d>2</p:d><d>5</d></r></q>"},
      {"a text longer than its field",
       "<q><r><s>abcdefghijklmnopqrstuvwxyz</s><c>0123456789abc</c></r></q>"},
      {"numbers the general rules read",
       "<q><r><n> 12 km</n><d>1e3</d></r><r><n>+4.9</n><d>.5</d></r></q>"},
      {"an element that never ends", "<q><r><s>a</s><c>b"},
      {"a record element with attributes and text around fields",
       "<q><r id=\"9\">\r\n  <s>a</s>\r\n  text <c>b</c>\r\n</r>\r\n</q>"},
  };
  // The override adds nothing, but it must stay: its presence is what sends General down the other
  // path. Without it the test would compare the shorter path with itself.
  struct General : zelt::ZeltXML {
    zelt::LONG _IsBoundary(zelt::LONG Pos, std::string_view Name) override {
      return ZeltXML::_IsBoundary(Pos, Name);
    }
  };
  struct Matching : zelt::ZeltXML {
    using ZeltXML::AssignField;
    zelt::LONG SetFieldPointer(std::string_view pTag) override {
      return ZeltXML::SetFieldPointer(pTag);
    }
    void AssignField(std::string_view pString) override { ZeltXML::AssignField(pString); }
  };
  auto layout = [] {
    // The four kinds of field put different conversions to the test: a fixed string of 12 that
    // cuts the 26 letters of one case, a whole number, a real number, and a CString of 8 that is
    // given 13 characters in the same case.
    return rt::LayoutBuilder()
        .Prefix("T")
        .String("S", 12).Name("s")
        .Long("N").Name("n")
        .Real("D").Name("d")
        .CString("C", 8).Name("c")
        .Build();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    rt::Queue plain_queue(layout());
    zelt::ZeltXML plain;
    General general;
    Matching matching;
    reader_test::ExactText text(c.doc);
    // Applies the case's options to whichever object it is given, so the three loads differ in
    // nothing but the class.
    auto load = [&](zelt::ZeltXML& xml, rt::Queue& queue) {
      if (c.setup) c.setup(xml);
      return xml.Load(queue, text.view(), text.size(), "q", "r");
    };
    // Not compared with 0, since one document ends in the middle of an element. What counts is
    // that the other objects return the same result for it.
    const zelt::LONG plain_result = load(plain, plain_queue);
    for (zelt::ZeltXML* other : {static_cast<zelt::ZeltXML*>(&general),
                                 static_cast<zelt::ZeltXML*>(&matching)}) {
      SCOPED_TRACE(other == &general ? "general path" : "replaced matching");
      rt::Queue other_queue(layout());
      EXPECT_EQ(load(*other, other_queue), plain_result);
      // Must stop the case when the counts differ, because the loop below reads the same entry
      // numbers from both queues.
      ASSERT_EQ(rt::RECORDS(other_queue), rt::RECORDS(plain_queue));
      const size_t size = plain_queue.layout().record_size();
      for (std::int64_t i = 1; i <= rt::RECORDS(plain_queue); ++i) {
        // Compares the raw bytes of the whole entry, so even what follows the end of a CString
        // must be the same on both paths, which a comparison of the texts would miss.
        EXPECT_EQ(std::memcmp(plain_queue.EntryData(i), other_queue.EntryData(i), size), 0)
            << "record " << i;
      }
      const zelt::LoadReport& a = plain.LastLoadReport();
      const zelt::LoadReport& b = other->LastLoadReport();
      EXPECT_EQ(a.RecordsStored, b.RecordsStored);
      EXPECT_EQ(a.UnmatchedElements, b.UnmatchedElements);
      EXPECT_EQ(a.UnmatchedNames, b.UnmatchedNames);
      EXPECT_EQ(a.StoppedAt, b.StoppedAt);
      // The state left on the object has to agree as well: replaced operations may read it, as
      // AssignRangeXml does with CurrentFieldNumber, and _LastPointer is part of what the load
      // leaves behind.
      EXPECT_EQ(plain.CurrentFieldNumber, other->CurrentFieldNumber);
      EXPECT_EQ(plain.CurrentField.Text(), other->CurrentField.Text());
      EXPECT_EQ(plain.CurrentTag, other->CurrentTag);
      EXPECT_EQ(plain._LastPointer, other->_LastPointer);
    }
    if (c.title == std::string_view("fields in order")) {  // the names do match the fields
      // Agreement alone would also result if no path matched a single field, so one case is held
      // against fixed values from its second record.
      rt::GET(plain_queue, 2);
      EXPECT_EQ(zelt::TrimRight(rt::WHAT(plain_queue, 1).Text()), "two");
      EXPECT_EQ(rt::WHAT(plain_queue, 3).Text(), "0.25");
    }
  }
}

// Entities, references and an '&' that starts neither at every offset of a text, around the
// plain path's eight-byte steps; and runs of white space of every length between elements,
// around its sixteen-byte steps, with a stray character at every place or none. The plain
// path reads them as the general path does, and both as written here, also from a file
// through windows whose ends fall everywhere in the document.
TEST(ReaderReplacedOperations, EntitiesAndBlanksAtEveryOffset) {
  struct General : zelt::ZeltXML {
    zelt::LONG _IsBoundary(zelt::LONG Pos, std::string_view Name) override {
      return ZeltXML::_IsBoundary(Pos, Name);
    }
  };
  struct Piece {
    const char* text;
    const char* value;
  };
  // The values are in ISO-8859-1, and what cannot be decoded stays as written. In "&&amp;;" the
  // first '&' starts no entity and is kept, "&amp;" becomes '&' and the last ';' is plain text,
  // which gives "&&;".
  const Piece pieces[] = {
      {"&amp;", "&"},   {"&lt;", "<"},        {"&gt;", ">"},      {"&quot;", "\""},
      {"&apos;", "'"},  {"&#233;", "\xE9"},   {"&#x41;", "A"},    {"&#x20AC;", "&#x20AC;"},
      {"&#0;", "&#0;"}, {"&nbsp;", "&nbsp;"}, {"&am", "&am"},     {"&", "&"},
      {"&lt", "&lt"},   {"&quot", "&quot"},   {"&&amp;;", "&&;"}, {"\xE9&amp;", "\xE9&"},
  };
  const char kBlanks[] = " \t\r\n";
  const fixtures::TempDir temp("zelt_reader_offsets");
  const std::string path = temp.Path("doc.xml");
  auto layout = [] {
    // Large enough that no value is cut: the longest has 40 fillers, the 8 characters of
    // "&#x20AC;" kept as they are, and one 'y', 49 in all.
    return rt::LayoutBuilder()
        .Prefix("T")
        .String("S", 64)
        .Name("s")
        .String("T", 64)
        .Name("t")
        .Build();
  };
  for (const Piece& piece : pieces) {
    // One counter moves everything: the piece's offset within s, the number of blanks between the
    // elements and the text behind the piece. Up to 40 it passes five steps of eight bytes and two
    // of sixteen, with part of a third.
    for (size_t k = 0; k <= 40; ++k) {
      // After the value of s, k bytes of white space; a stray 'z' in them at k / 2 when k is odd.
      std::string blanks;
      for (size_t j = 0; j < k; ++j) blanks += kBlanks[j % 4];
      const bool stray = k % 2 == 1;
      // For k = 5 the blanks are five characters with the 'z' at index 2; for k = 1 the 'z' stands
      // alone. Text between elements belongs to no field, so it must turn up in TextDropped, while
      // blanks alone are not counted.
      if (stray) blanks[k / 2] = 'z';
      const std::string filler(k, 'x');
      // Gives 0, 1 or 2 characters between the piece and the end tag, so an incomplete piece such
      // as "&am" sometimes stands right against the '<'. With k = 5, s holds "xxxxx", the piece
      // and "yy".
      const std::string tail(k % 3, 'y');
      const std::string doc = "<q><r><s>" + filler + piece.text + tail + "</s>" + blanks + "<t>" +
                              piece.text + filler + "</t></r></q>";
      SCOPED_TRACE(::testing::Message() << piece.text << " at " << k);
      zelt::ZeltXML plain;
      General general;
      for (zelt::ZeltXML* xml :
           {static_cast<zelt::ZeltXML*>(&plain), static_cast<zelt::ZeltXML*>(&general)}) {
        SCOPED_TRACE(xml == &plain ? "plain path" : "general path");
        rt::Record record(layout());
        ASSERT_EQ(LoadGroup(*xml, record, doc, "q"), 0);
        EXPECT_EQ(Text(record, 1), filler + piece.value + tail);
        EXPECT_EQ(Text(record, 2), piece.value + filler);
        EXPECT_EQ(xml->LastLoadReport().TextDropped.Count, stray ? 1 : 0);
      }
      fixtures::WriteFile(path, doc);
      // A window of 7 is shorter than "&#x20AC;" with its 8 bytes, so that reference cannot lie
      // within one window; 24 has room for any of the pieces but still splits the document in
      // changing places as k grows.
      for (const size_t window : {size_t{7}, size_t{24}}) {
        SCOPED_TRACE(::testing::Message() << "streamed, window " << window);
        rt::Record record(layout());
        zelt::ZeltXML streamed;
        streamed.StreamLoad = 1;
        // Has to come before the Load that is to read through windows of this size.
        zelt::LoadDriver::SetStreamWindow(streamed, window);
        ASSERT_EQ(streamed.Load(record, path, "q", "r"), 0);
        EXPECT_EQ(Text(record, 1), filler + piece.value + tail);
        EXPECT_EQ(Text(record, 2), piece.value + filler);
        EXPECT_EQ(streamed.LastLoadReport().TextDropped.Count, stray ? 1 : 0);
      }
    }
  }
}

// What a class declares is what the reader's paths follow: computed from the declarations,
// whatever their access, and through every step of derivation.
static_assert(!zelt::kReplacedOperations<zelt::ZeltXML>.tags &&
              !zelt::kReplacedOperations<zelt::ZeltXML>.match &&
              !zelt::kReplacedOperations<zelt::ZeltXML>.assign &&
              !zelt::kReplacedOperations<zelt::ZeltXML>.others);
// CountingXml adds a data member and overrides nothing, so deriving from ZeltXML alone must not
// count as a replacement.
static_assert(!zelt::kReplacedOperations<CountingXml>.tags &&
              !zelt::kReplacedOperations<CountingXml>.match &&
              !zelt::kReplacedOperations<CountingXml>.assign);
// The three operations on tag names share the flag `tags`; replacing any one of them sets it.
static_assert(zelt::kReplacedOperations<RemovePrefixXml>.tags);
static_assert(zelt::kReplacedOperations<IsBoundaryXml>.tags);
static_assert(zelt::kReplacedOperations<IsGroupXml>.tags);
// Replacing SetFieldPointer must set `match` and leave the other two down, so that a class pays
// for the operation it replaced and not for the rest.
static_assert(!zelt::kReplacedOperations<SetFieldPointerXml>.tags &&
              zelt::kReplacedOperations<SetFieldPointerXml>.match &&
              !zelt::kReplacedOperations<SetFieldPointerXml>.assign);
static_assert(zelt::kReplacedOperations<AssignRangeXml>.assign &&
              !zelt::kReplacedOperations<AssignRangeXml>.match);
// Both overloads of AssignField, by range and by text, lead to the same flag.
static_assert(zelt::kReplacedOperations<AssignTextXml>.assign);
// Declares nothing of its own; the flag must come from the parent's override, or the inherited
// replacement would be passed over.
class GrandchildOfAssignTextXml : public AssignTextXml {};
static_assert(zelt::kReplacedOperations<GrandchildOfAssignTextXml>.assign);

// Declared through Constructed<>, a class that replaces one operation takes the fast path
// for the others and still has its replacement called for every element.
TEST(ReaderReplacedOperations, DeclaredReplacementsAreCalledForEveryElement) {
  struct Case {
    const char* slot;
    std::function<std::unique_ptr<CountingXml>()> make;
  };
  // The same classes as in EachReplacementIsCalledForEveryElement, each wrapped in Constructed<>,
  // with the same document and the same expected values. A flag computed wrongly would show here
  // as too few calls.
  const Case cases[] = {
      {"_RemovePrefix", [] { return std::make_unique<zelt::Constructed<RemovePrefixXml>>(); }},
      {"_IsBoundary", [] { return std::make_unique<zelt::Constructed<IsBoundaryXml>>(); }},
      {"IsGroup", [] { return std::make_unique<zelt::Constructed<IsGroupXml>>(); }},
      {"SetFieldPointer",
       [] { return std::make_unique<zelt::Constructed<SetFieldPointerXml>>(); }},
      {"AssignField(DataStartPos, DataEndPos)",
       [] { return std::make_unique<zelt::Constructed<AssignRangeXml>>(); }},
      {"AssignField(pString)", [] { return std::make_unique<zelt::Constructed<AssignTextXml>>(); }},
  };
  const std::string doc = "<q><r><a>1</a><b>2</b></r><r><a>3</a><b>4</b></r>\n<r><a>5</a></r></q>";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slot);
    rt::Record record(reader_test::Strings({{"A", "a"}, {"B", "b"}}));
    const std::unique_ptr<CountingXml> xml = c.make();
    EXPECT_EQ(LoadGroup(*xml, record, doc), 0);
    EXPECT_GE(xml->calls, 3);
    EXPECT_EQ(Text(record, 1), "5");
    EXPECT_EQ(Text(record, 2), "4");
  }
}

// ---- Error exits ---------------------------------------------------------------------------

TEST(ReaderErrors, StringSourceWithoutLengthOrText) {
  Recorder recorder;
  rt::Record record(reader_test::Strings({{"A", "a"}}));
  zelt::ZeltXML xml;
  xml.LoggingOn = 1;
  EXPECT_EQ(xml.Load(record, "<r></r>", 0, "", "r"), -10);
  EXPECT_EQ(xml.ErrorStr, "Invalid: Data String Length=0");
  EXPECT_TRUE(recorder.Logged("ZeltXML.Load 3 () : -10 Invalid: Data String Length=0"));
  // The failed call leaves the flag at 0, so the second half has to raise it by hand before it
  // calls Load() without arguments.
  EXPECT_EQ(xml.LoadFromString, 0);

  xml.Init(record, "");
  xml.LoadFromString = 1;
  // A length other than 0 gets past the first check, so the load goes on to the test for the text,
  // which was not supplied. The two failures have codes of their own, -10 for the length and -11
  // for the text.
  xml.XmlDataLen = 5;
  EXPECT_EQ(xml.Load(), -11);
  EXPECT_EQ(xml.ErrorStr, "Invalid: Data String = NULL");
  EXPECT_TRUE(recorder.Logged("ZeltXML.Load 3 () : -11 Invalid: Data String = NULL"));
}

TEST(ReaderErrors, UnreadableFileAndUnclosedFileElement) {
  Recorder recorder;
  const fixtures::TempDir temp("zelt_reader");
  const std::filesystem::path& dir = temp.path();
  rt::Record record(reader_test::Strings({{"A", "a"}}));
  zelt::ZeltXML xml;
  xml.LoggingOn = 1;
  EXPECT_EQ(xml.Load(record, (dir / "missing.xml").string(), "f", "r"), -11);
  // Any text will do here, as the wording for a missing file may differ between systems.
  EXPECT_NE(xml.ErrorStr, "");
  EXPECT_TRUE(recorder.Logged("ZeltXML.Load 4 () : 0 "));

  const std::filesystem::path good = dir / "good.xml";
  // The stream is a temporary that closes at the end of the statement, so the file is complete on
  // disk before the load opens it.
  std::ofstream(good) << "<f>\n<r><a>from file</a></r></f>";
  EXPECT_EQ(xml.Load(record, good.string(), "f", "r"), 0);
  EXPECT_EQ(Text(record, 1), "from file");
  // The file's contents are not kept on the object once the load has ended.
  EXPECT_EQ(xml.BinData, nullptr);

  const std::filesystem::path open = dir / "open.xml";
  // The record comes before a start tag of the file element that has no '>'. The load must fail on
  // that tag before it reads any record, so the field still holds the text of the load before and
  // not 2.
  std::ofstream(open) << "<r><a>2</a></r><f";
  EXPECT_EQ(xml.Load(record, open.string(), "f", "r"), -1);
  EXPECT_EQ(xml.ErrorStr,
            "Invalid XML file. The File Boundary tag was not closed. Cannot process this "
            "file! Boundary=f");
  EXPECT_EQ(Text(record, 1), "from file");
}

TEST(ReaderErrors, UnboundGroupStopsWithTheBindingMessage) {
  Recorder recorder;
  zelt::ZeltXML xml;
  // Binds an empty group, the state the load has to detect. It reports it through one recorded
  // stop with the message and returns 100.
  xml.Init(rt::Group(), "");
  EXPECT_EQ(xml.Load(), 100);
  ASSERT_EQ(recorder.stops.size(), 1u);
  EXPECT_EQ(recorder.stops[0].rfind("self.G is NULL. Init must be called. (You", 0), 0u);
}

TEST(ReaderErrors, AssignFieldWithoutMemoryFailsTheLoad) {
  Recorder recorder;
  rt::Record record(reader_test::Strings({{"A", "a"}, {"B", "b"}}));
  zelt::ZeltXML xml;
  xml.LoggingOn = 1;
  const std::string doc = "<r><a>1</a><b>&amp;</b></r>";
  // Fails the allocations made through the platform layer while `faults` lives. The plain value 1
  // is stored all the same, but "&amp;" has to be decoded and needs memory, so the load ends at
  // the second field with -10, leaving the first one filled and the second blank.
  platform::FaultScope faults([](platform::Op op, std::string_view) {
    return op == platform::Op::Alloc ? platform::kErrNoMemory : 0;
  });
  EXPECT_EQ(LoadGroup(xml, record, doc), -10);
  // Compares the fixed beginning of the message, 38 characters up to and including the blank after
  // the '=', and leaves out the file name that follows.
  EXPECT_EQ(xml.ErrorStr.substr(0, 38), "Could not allocate memory. Filename = ");
  EXPECT_TRUE(recorder.Logged("ZeltXML.Load 10 () : AssignField failed"));
  EXPECT_EQ(Text(record, 1), "1");
  EXPECT_EQ(Text(record, 2), "");
}

}  // namespace
