// The record plan of a save: an object whose class keeps the writer's per-record slots has
// its records written from a plan made once per save; one whose class replaces a slot has
// that slot called for every record and entry as before. Both write the same bytes and fail
// the same way, whatever the field types, the options and the values.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "mapper/zelt_xml.h"
#include "platform/os.h"
#include "runtime/layout.h"
#include "runtime/queue.h"
#include "runtime/record_services.h"
#include "runtime/table.h"
#include "tests/mapper/writer_test_util.h"

namespace zelt {
namespace {

using testing_writer::Lines;
using testing_writer::ReadFile;
using testing_writer::XmlText;

// ---- which classes keep the slots ----------------------------------------------------------

// Sets per-field flags after the field table is built; replaces no slot.
class TweakXml : public ZeltXML {
 public:
  std::vector<LONG> cdata;  // [x - 1]: SaveAsCData of entry x
  std::vector<LONG> raw;    // [x - 1]: SaveAsBase64 of entry x
  void SaveTweakFieldSettings() override {
    for (std::size_t i = 0; i < cdata.size(); ++i) SaveAsCData[static_cast<LONG>(i) + 1] = cdata[i];
    for (std::size_t i = 0; i < raw.size(); ++i) SaveAsBase64[static_cast<LONG>(i) + 1] = raw[i];
  }
};

// Each replaces one slot with a version that notes the call and does what ZeltXML does.
class Calls : public TweakXml {
 public:
  std::vector<std::string> calls;
  void Note(std::string_view slot, std::initializer_list<LONG> arguments) {
    std::string call(slot);
    for (const LONG a : arguments) call += " " + std::to_string(a);
    calls.push_back(call);
  }
};
class FieldSlotXml : public Calls {
 public:
  void SaveCurrentFieldToXML(LONG p_x, LONG p_DimCounter) override {
    Note("field", {p_x, p_DimCounter});
    ZeltXML::SaveCurrentFieldToXML(p_x, p_DimCounter);
  }
};
class StartSlotXml : public Calls {
 public:
  void _WriteStartTag(LONG p_x, LONG p_DimCounter, LONG p_CRLF) override {
    Note("start", {p_x, p_DimCounter, p_CRLF});
    ZeltXML::_WriteStartTag(p_x, p_DimCounter, p_CRLF);
  }
};
class EndSlotXml : public Calls {
 public:
  void _WriteEndTag(LONG p_x, LONG p_DimCounter, LONG p_Indent) override {
    Note("end", {p_x, p_DimCounter, p_Indent});
    ZeltXML::_WriteEndTag(p_x, p_DimCounter, p_Indent);
  }
};
class ValueSlotXml : public Calls {
 public:
  void _WriteCurrentField(LONG p_x) override {
    Note("value", {p_x});
    ZeltXML::_WriteCurrentField(p_x);
  }
};
class ValidateSlotXml : public Calls {
 public:
  LONG ValidateRecord() override {
    Note("validate", {});
    return ZeltXML::ValidateRecord();
  }
};
class OutputSlotXml : public Calls {
 public:
  LONG SaveBinButDontClose() override {
    Note("output", {});
    return ZeltXML::SaveBinButDontClose();
  }
};
// Replaces a slot and is derived from once more: the grandchild replaces it too.
class ChildOfStartSlotXml : public StartSlotXml {};

static_assert(kKeepsWriterSlots<ZeltXML>);
static_assert(kKeepsWriterSlots<TweakXml>);
static_assert(kKeepsWriterSlots<Calls>);
static_assert(!kKeepsWriterSlots<FieldSlotXml>);
static_assert(!kKeepsWriterSlots<StartSlotXml>);
static_assert(!kKeepsWriterSlots<EndSlotXml>);
static_assert(!kKeepsWriterSlots<ValueSlotXml>);
static_assert(!kKeepsWriterSlots<ValidateSlotXml>);
static_assert(!kKeepsWriterSlots<OutputSlotXml>);
static_assert(!kKeepsWriterSlots<ChildOfStartSlotXml>);

class WriterPlanTest : public testing_writer::WriterTest {};

std::shared_ptr<const rt::Layout> ThreeFields() {
  return rt::LayoutBuilder()
      .Prefix("Itm")
      .String("Name", 12)
      .Long("Qty")
      .CString("Code", 6)
      .Build();
}

// A queue of two records; the second one's name is blank.
void FillTwo(rt::Queue& queue) {
  rt::WHAT(queue, 1).Assign("Bolt & nut");
  rt::WHAT(queue, 2).Assign(std::int64_t{-7});
  rt::WHAT(queue, 3).Assign("C1");
  ASSERT_EQ(rt::ADD(queue), 0);
  rt::CLEAR(queue);
  rt::WHAT(queue, 2).Assign(std::int64_t{0});
  rt::WHAT(queue, 3).Assign("<C2>");
  ASSERT_EQ(rt::ADD(queue), 0);
}

const std::string kTwoDocument = Lines(
    {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", "<queue>", "  <item>",
     "    <itm.name>Bolt &amp; nut</itm.name>", "    <itm.qty>-7</itm.qty>",
     "    <itm.code>C1</itm.code>", "  </item>", "  <item>", "    <itm.name></itm.name>",
     "    <itm.qty>0</itm.qty>", "    <itm.code>&lt;C2&gt;</itm.code>", "  </item>", "</queue>"});

// Saves `queue` to a string with `xml`, a plain object or a Constructed<> one.
template <class Xml>
std::string SaveText(Xml& xml, rt::Queue& queue) {
  EXPECT_EQ(xml.Save(queue), 0) << xml.ErrorStr;
  return XmlText(xml);
}

TEST_F(WriterPlanTest, AReplacedSlotIsCalledForEveryRecordAndEntry) {
  rt::Queue queue(ThreeFields());
  FillTwo(queue);
  // The calls as the save makes them through the slots, record by record.
  const std::vector<std::string> field = {"field 1 0", "field 2 0", "field 3 0",
                                          "field 1 0", "field 2 0", "field 3 0"};
  const std::vector<std::string> start = {"start 1 0 0", "start 2 0 0", "start 3 0 0",
                                          "start 1 0 0", "start 2 0 0", "start 3 0 0"};
  const std::vector<std::string> end = {"end 1 0 0", "end 2 0 0", "end 3 0 0",
                                        "end 1 0 0", "end 2 0 0", "end 3 0 0"};
  // The blank name of the second record has no value to write.
  const std::vector<std::string> value = {"value 1", "value 2", "value 3", "value 2", "value 3"};
  const std::vector<std::string> validate = {"validate", "validate"};
  auto check = [&](Calls& xml, const std::vector<std::string>& expected, const char* what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(SaveText(xml, queue), kTwoDocument);
    EXPECT_EQ(xml.calls, expected);
    // A second save on the same object calls them again.
    xml.calls.clear();
    EXPECT_EQ(SaveText(xml, queue), kTwoDocument);
    EXPECT_EQ(xml.calls, expected);
  };
  // Declared as they are and through Constructed<>.
  FieldSlotXml a;
  check(a, field, "SaveCurrentFieldToXML");
  Constructed<FieldSlotXml> b;
  check(b, field, "SaveCurrentFieldToXML, constructed");
  StartSlotXml c;
  check(c, start, "_WriteStartTag");
  Constructed<StartSlotXml> d;
  check(d, start, "_WriteStartTag, constructed");
  Constructed<ChildOfStartSlotXml> e;
  check(e, start, "_WriteStartTag of the parent class");
  EndSlotXml f;
  check(f, end, "_WriteEndTag");
  Constructed<EndSlotXml> g;
  check(g, end, "_WriteEndTag, constructed");
  ValueSlotXml h;
  check(h, value, "_WriteCurrentField");
  Constructed<ValueSlotXml> i;
  check(i, value, "_WriteCurrentField, constructed");
  ValidateSlotXml j;
  check(j, validate, "ValidateRecord");
  Constructed<ValidateSlotXml> k;
  check(k, validate, "ValidateRecord, constructed");
  // And the objects that keep the slots write the same document.
  ZeltXML plain;
  EXPECT_EQ(SaveText(plain, queue), kTwoDocument);
  Constructed<TweakXml> tweaked;
  EXPECT_EQ(SaveText(tweaked, queue), kTwoDocument);
}

TEST_F(WriterPlanTest, AReplacedOutputSlotIsCalledForEveryBufferful) {
  rt::Queue queue(ThreeFields());
  for (int r = 0; r < 50; ++r) FillTwo(queue);
  const std::string path = Path("out.xml");
  const std::string kept_path = Path("kept.xml");
  Constructed<OutputSlotXml> xml;
  xml._WriteBufferSize = 600;
  xml._MaxRecordSizeXML = 200;
  ASSERT_EQ(xml.Save(queue, path), 0) << xml.ErrorStr;
  ZeltXML kept;
  kept._WriteBufferSize = 600;
  kept._MaxRecordSizeXML = 200;
  ASSERT_EQ(kept.Save(queue, kept_path), 0) << kept.ErrorStr;
  EXPECT_EQ(ReadFile(path), ReadFile(kept_path));
  // Once to open the file, then once for every time the buffer was emptied.
  EXPECT_GT(xml.calls.size(), ReadFile(path).size() / 600);
}

TEST_F(WriterPlanTest, NoRoomAfterAnEntryWrittenThroughTheSlotsFailsTheSave) {
  // The CDATA name goes through the slots inside the planned record; the output buffer
  // cannot grow for it, nor for the rest of the record after it.
  rt::Queue queue(rt::LayoutBuilder().Prefix("Itm").String("Name", 300).Long("Qty").Build());
  rt::WHAT(queue, 1).Assign(std::string(300, 'n'));
  ASSERT_EQ(rt::ADD(queue), 0);
  auto check = [&](ZeltXML& xml, const char* what) {
    SCOPED_TRACE(what);
    const std::string path = Path("q.xml");
    { std::ofstream(path) << "old"; }
    xml.SaveStringsAsCData = 1;
    xml._WriteBufferSize = 200;
    int allocations = 0;
    {
      platform::FaultScope late_no_memory([&allocations](platform::Op op, std::string_view) {
        return op == platform::Op::Alloc && ++allocations > 1 ? 12 : 0;
      });
      EXPECT_EQ(xml.Save(queue, path), -1);
    }
    EXPECT_EQ(xml.ErrorStr, "Could not allocate memory in ZeltXML.Save(). Filename = " + path);
    EXPECT_EQ(ReadFile(path), "old");
  };
  ZeltXML planned;
  check(planned, "planned");
  Constructed<EndSlotXml> through_slots;
  check(through_slots, "through the slots");
}

// ---- the plan writes what the slots write ---------------------------------------------------

using Random = std::mt19937;

int Pick(Random& random, int low, int high) {
  return std::uniform_int_distribution<int>(low, high)(random);
}
bool Chance(Random& random, int percent) {
  return Pick(random, 1, 100) <= percent;
}

// A flat layout of every field type (the plan's own ground), now and then with a group, an
// array or an OVER field (which go through the slots), and names of every kind.
std::shared_ptr<const rt::Layout> RandomLayout(Random& random) {
  rt::LayoutBuilder builder;
  builder.Prefix("P");
  const int count = Pick(random, 1, 9);
  bool in_group = false;
  for (int i = 1; i <= count; ++i) {
    const std::string label = "F" + std::to_string(i);
    if (!in_group && i < count && Chance(random, 5)) {
      builder.Group("G" + std::to_string(i));
      in_group = true;
    }
    switch (Pick(random, 0, 11)) {
      case 0:
      case 1:
        builder.String(label, static_cast<std::uint32_t>(Pick(random, 1, 30)));
        break;
      case 2:
        builder.CString(label, static_cast<std::uint32_t>(Pick(random, 2, 20)));
        break;
      case 3:
        builder.PString(label, static_cast<std::uint32_t>(Pick(random, 2, 20)));
        break;
      case 4:
        builder.Byte(label);
        break;
      case 5:
        builder.Short(label);
        break;
      case 6:
        builder.UShort(label);
        break;
      case 7:
        builder.Long(label);
        break;
      case 8:
        builder.ULong(label);
        break;
      case 9:
        builder.Real(label);
        break;
      case 10:
        builder.SReal(label);
        break;
      default:
        builder.Decimal(label, 9, 2);
        break;
    }
    if (Chance(random, 3)) builder.Dim(2);
    if (Chance(random, 10)) builder.Name("ns:name" + std::to_string(i));
    if (Chance(random, 2)) builder.Name("bad name");
    if (in_group && Chance(random, 40)) {
      builder.End();
      in_group = false;
    }
  }
  if (in_group) builder.End();
  if (Chance(random, 5)) builder.String("O", 1).Over("F1");
  auto layout = builder.Build();
  EXPECT_NE(layout, nullptr) << builder.error();
  return layout;
}

std::string RandomText(Random& random, std::size_t size) {
  static const std::vector<std::string> kPieces = {"a",
                                                   "Zz",
                                                   "7",
                                                   " ",
                                                   "  ",
                                                   "&",
                                                   "<",
                                                   ">",
                                                   "]]>",
                                                   "\"",
                                                   "'",
                                                   "\t",
                                                   "\n",
                                                   "\r",
                                                   "&#8364;",
                                                   "&#x1F600;",
                                                   "\xE9",
                                                   "\xFF",
                                                   "\xC3\xA9",
                                                   "\xE2\x82\xAC",
                                                   "\xE2\x82",
                                                   "\x01",
                                                   "\x7F",
                                                   std::string(1, '\0'),
                                                   "abcdefghijklmnop"};
  std::string text;
  const auto target = static_cast<std::size_t>(Pick(random, 0, static_cast<int>(size)));
  while (text.size() < target) {
    text +=
        kPieces[static_cast<std::size_t>(Pick(random, 0, static_cast<int>(kPieces.size()) - 1))];
  }
  text.resize(std::min(text.size(), size));
  return text;
}

void FillRecord(const rt::Group& record, Random& random) {
  const rt::Layout& layout = *record.layout();
  for (int n = 1; n <= layout.field_count(); ++n) {
    if (rt::ISGROUP(record, n)) continue;
    const int elements = rt::HOWMANY(record, n);
    for (int e = elements > 1 ? 1 : 0; e <= (elements > 1 ? elements : 0); ++e) {
      rt::ANY field = rt::WHAT(record, n, e);
      if (field.Field() != nullptr && field.Field()->over != 0) continue;
      if (field.IsString()) {
        field.Assign(RandomText(random, field.size()));
      } else if (Chance(random, 50)) {
        field.Assign(std::uniform_real_distribution<double>(-1e5, 1e5)(random));
      } else {
        field.Assign(std::int64_t{Pick(random, -70000, 70000)});
      }
    }
  }
}

// Options that shape the records' text, each set by chance.
template <class Xml>
void RandomOptions(Random& random, Xml& xml, int fields) {
  static const char* const kEncodings[] = {"utf-8", "ISO-8859-1", "", "US-ASCII"};
  xml.SaveEncoding = kEncodings[Pick(random, 0, 3)];
  xml.KeepUTF8 = Chance(random, 30);
  xml.ReplaceBadCharacters = Chance(random, 50);
  xml.ForceDecimalEncode128 = Chance(random, 15);
  xml.DontSaveBlankStrings = Chance(random, 30);
  xml._SaveOneLinePerItem = Chance(random, 20);
  xml.SaveStringsAsCData = Chance(random, 15);
  xml.IgnoreGroupTags = Chance(random, 20);
  xml._NoEncodeDecode = Chance(random, 5);
  xml.IndentBy = Pick(random, 0, 4);
  xml.TagCase = Pick(random, 0, 2);
  xml.OmitXMLHeader = Chance(random, 10);
  if (Chance(random, 10)) xml.RootBoundary = "root";
  if (Chance(random, 10)) xml.SOAPEnvelope = 1;
  if (Chance(random, 15)) xml._pRecordBoundaryAttribute = "n=\"1\"";
  if (Chance(random, 15)) xml.SaveFields = Pick(random, 1, fields);
  for (int x = 1; x <= fields; ++x) {
    xml.ColumnDisabled[x] = Chance(random, 8);
    xml.cdata.push_back(Chance(random, 8) ? Pick(random, 1, 2) : 0);
    xml.raw.push_back(Chance(random, 8));
  }
}

TEST_F(WriterPlanTest, ThePlanWritesWhatTheSlotsWrite) {
  Random random(16);
  int saved = 0;
  int failed = 0;
  for (int round = 0; round < 400; ++round) {
    const auto layout = RandomLayout(random);
    ASSERT_NE(layout, nullptr);
    rt::Queue queue(layout);
    for (int r = Pick(random, 0, 3); r > 0; --r) {
      rt::CLEAR(queue);
      FillRecord(queue.record(), random);
      ASSERT_EQ(rt::ADD(queue), 0);
    }
    const std::uint32_t seed = random();
    Random options_a(seed);
    Random options_b(seed);
    Constructed<TweakXml> planned;
    Constructed<EndSlotXml> through_slots;
    RandomOptions(options_a, planned, layout->field_count());
    RandomOptions(options_b, through_slots, layout->field_count());
    SCOPED_TRACE("round " + std::to_string(round));
    const LONG result = planned.Save(queue, "list", "rec");
    ASSERT_EQ(through_slots.Save(queue, "list", "rec"), result);
    ASSERT_EQ(planned.ErrorStr, through_slots.ErrorStr);
    ASSERT_EQ(XmlText(planned), XmlText(through_slots));
    if (result == 0) {
      // What the save leaves in the current field is the same too.
      EXPECT_EQ(planned.CurrentField.Text(), through_slots.CurrentField.Text());
      EXPECT_EQ(planned._DimCounter, through_slots._DimCounter);
    }
    ++(result == 0 ? saved : failed);
  }
  // Both ways out are compared.
  EXPECT_GT(saved, 100);
  EXPECT_GT(failed, 10);
}

TEST_F(WriterPlanTest, TablesWithMemosAndBlobsAsThroughTheSlots) {
  const auto layout =
      rt::LayoutBuilder().Prefix("T").Long("Id").String("Name", 10).Real("Price").Build();
  rt::File table(layout, "items", Path("items.db"));
  ASSERT_EQ(table.AddMemo("NOTES", 100), 0);
  ASSERT_EQ(table.AddBlob("DATA"), 0);
  ASSERT_EQ(rt::CREATE(table), 0);
  ASSERT_EQ(rt::OPEN(table), 0);
  for (int id = 1; id <= 3; ++id) {
    rt::CLEAR(table);
    rt::WHAT(table, 1).Assign(std::int64_t{id});
    rt::WHAT(table, 2).Assign(id == 2 ? "" : "Nut <" + std::to_string(id) + ">");
    rt::WHAT(table, 3).Assign(id * 0.25);
    table.SetValue(-1, id == 3 ? "" : "note & more");
    table.SetValue(-2, std::string("a\0]]>b", 6));
    ASSERT_EQ(rt::ADD(table), 0);
  }
  rt::CLOSE(table);
  for (const LONG base64 : {0, 1}) {
    SCOPED_TRACE(base64);
    ZeltXML planned;
    Constructed<StartSlotXml> through_slots;
    planned.BlobsAsBase64 = through_slots.BlobsAsBase64 = base64;
    planned.ReplaceBadCharacters = through_slots.ReplaceBadCharacters = 1;
    ASSERT_EQ(planned.Save(table), 0) << planned.ErrorStr;
    ASSERT_EQ(through_slots.Save(table), 0) << through_slots.ErrorStr;
    EXPECT_EQ(XmlText(planned), XmlText(through_slots));
    EXPECT_NE(XmlText(planned).find("<t.name>Nut &lt;1&gt;</t.name>"), std::string::npos);
    EXPECT_NE(XmlText(planned).find("<notes><![CDATA[note & more]]></notes>"), std::string::npos)
        << XmlText(planned);
    // What the save leaves in CurrentField is the same too: the last blob's value.
    EXPECT_EQ(planned.CurrentField.Text(), through_slots.CurrentField.Text());
  }
}

}  // namespace
}  // namespace zelt
