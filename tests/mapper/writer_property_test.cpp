// The writer's promise, tried on random cases: for random layouts (nested groups, groups
// without members, arrays, OVER fields; tables with memos and blobs), random option sets
// and random values (control characters, text beyond ISO-8859-1, broken UTF-8, "]]>",
// quotes, names that are not XML names), every save either returns one of its errors or
// writes a document that libxml2 accepts; and where the options promise it, the records
// load back equal.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "mapper/zelt_xml.h"
#include "runtime/layout.h"
#include "runtime/queue.h"
#include "runtime/record_services.h"
#include "runtime/table.h"
#include "tests/mapper/writer_test_util.h"

namespace zelt {
namespace {

using testing_writer::ReadFile;
using testing_writer::WellFormed;
using testing_writer::XmlText;

using Random = std::mt19937;

int Pick(Random& random, int low, int high) {
  return std::uniform_int_distribution<int>(low, high)(random);
}
bool Chance(Random& random, int percent) { return Pick(random, 1, 100) <= percent; }

// What a generated layout declares, field by field (numbers as the run time counts them).
struct Generated {
  std::shared_ptr<const rt::Layout> layout;
  bool bad_names = false;  // some element name is not an XML name
};

// Declares a random run of fields at the current level; `depth` limits nesting.
void DeclareFields(rt::LayoutBuilder& builder, Random& random, int depth, int& counter,
                   Generated& generated, bool table) {
  const int count = Pick(random, depth == 0 ? 1 : 0, 4);
  std::string last_long;
  for (int i = 0; i < count; ++i) {
    const std::string label = "F" + std::to_string(++counter);
    const int kind = Pick(random, 0, table ? 4 : 6);
    switch (kind) {
      case 0:
      case 1:
        builder.String(label, static_cast<std::uint32_t>(Pick(random, 1, 24)));
        break;
      case 2:
        builder.Long(label);
        last_long = label;
        break;
      case 3:
        builder.Real(label);
        break;
      case 4:
        builder.CString(label, static_cast<std::uint32_t>(Pick(random, 2, 16)));
        break;
      default:
        if (depth >= 3) {
          builder.Short(label);
          break;
        }
        builder.Group(label);
        DeclareFields(builder, random, depth + 1, counter, generated, table);
        builder.End();
        continue;
    }
    if (!table && kind <= 2 && Chance(random, 15)) {
      builder.Dim(static_cast<std::uint32_t>(Pick(random, 2, 3)));
    }
    const int naming = Pick(random, 1, 100);
    if (naming <= 6) {
      static const char* const kBad[] = {"my name", "1st", "a&b<c", ".name", "x\"y"};
      builder.Name(kBad[Pick(random, 0, 4)]);
      generated.bad_names = true;
    } else if (naming <= 15) {
      builder.Name("ns:f" + std::to_string(counter));
    }
    if (!table && !last_long.empty() && last_long != label && Chance(random, 10)) {
      builder.String("O" + std::to_string(++counter), 4).Over(last_long);
    }
  }
}

Generated RandomLayout(Random& random, bool table) {
  Generated generated;
  rt::LayoutBuilder builder;
  builder.Prefix("R");
  int counter = 0;
  DeclareFields(builder, random, 0, counter, generated, table);
  generated.layout = builder.Build();
  return generated;
}

// Pieces of values: markup, CDATA ends, quotes, ISO-8859-1 and UTF-8 text, broken UTF-8,
// control characters, tabs and line ends.
std::string RandomText(Random& random, std::size_t size, bool utf8, bool control) {
  static const std::vector<std::string> kPieces = {
      "a", "Z", "7", " ", "&", "<", ">", "]]>", "\"", "'", "]", "x", "-", ";", "\t", "\n"};
  static const std::vector<std::string> kLatin1 = {"\xE9", "\xFF", "\xA0", "\xC3", "\x80"};
  static const std::vector<std::string> kUtf8 = {"\xC3\xA9", "\xE2\x82\xAC", "\xE6\x97\xA5",
                                                 "\xF0\x9F\x98\x80", "\xE2\x82"};
  static const std::vector<std::string> kControl = {"\x01", "\x1F", "\x0B", "\x7F",
                                                    std::string(1, '\0')};
  std::string text;
  const std::size_t target = static_cast<std::size_t>(Pick(random, 0, static_cast<int>(size)));
  while (text.size() < target) {
    const int which = Pick(random, 1, 100);
    if (control && which <= 4) {
      text += kControl[static_cast<std::size_t>(Pick(random, 0, 4))];
    } else if (which <= 20) {
      const auto& high = utf8 ? kUtf8 : kLatin1;
      text += high[static_cast<std::size_t>(Pick(random, 0, static_cast<int>(high.size()) - 1))];
    } else {
      text += kPieces[static_cast<std::size_t>(Pick(random, 0, static_cast<int>(kPieces.size()) - 1))];
    }
  }
  text.resize(std::min(text.size(), size));
  return text;
}

// Fills every value field (each element of an array) of `record`, OVER fields excepted.
void FillRecord(const rt::Group& record, Random& random, bool utf8, bool control) {
  const rt::Layout& layout = *record.layout();
  for (int n = 1; n <= layout.field_count(); ++n) {
    if (rt::ISGROUP(record, n)) continue;
    const rt::ANY whole = rt::WHAT(record, n);
    if (whole.Field() != nullptr && whole.Field()->over != 0) continue;
    const int elements = rt::HOWMANY(record, n);
    for (int k = elements > 1 ? 1 : 0; k <= (elements > 1 ? elements : 0); ++k) {
      rt::ANY field = rt::WHAT(record, n, k);
      if (field.IsString()) {
        field.Assign(RandomText(random, field.size(), utf8, control));
      } else if (field.Field() != nullptr && field.Field()->type == rt::FieldType::Real) {
        field.Assign(std::uniform_real_distribution<double>(-1e6, 1e6)(random));
      } else {
        field.Assign(std::int64_t{Pick(random, -30000, 30000)});
      }
    }
  }
}

// Every value field of `record` as text, blanks at the end left out.
std::string RecordText(const rt::Group& record) {
  std::string text;
  const rt::Layout& layout = *record.layout();
  for (int n = 1; n <= layout.field_count(); ++n) {
    if (rt::ISGROUP(record, n)) continue;
    const int elements = rt::HOWMANY(record, n);
    for (int k = elements > 1 ? 1 : 0; k <= (elements > 1 ? elements : 0); ++k) {
      text += std::to_string(n) + ":" + std::string(TrimRight(rt::WHAT(record, n, k).Text())) +
              "|";
    }
  }
  return text;
}

// One option set.
struct Options {
  const char* encoding = "ISO-8859-1";
  LONG omit_header = 0;
  LONG strings_as_cdata = 0;
  LONG keep_utf8 = 0;
  LONG replace = 0;
  LONG decimal = 0;
  LONG ignore_groups = 0;
  LONG one_line = 0;
  LONG blank = 0;
  LONG save_fields = 0;
  LONG base64 = 0;
  bool control = false;  // values hold control characters
};

Options RandomOptions(Random& random, LONG fields) {
  static const char* const kEncodings[] = {"utf-8", "ISO-8859-1", "", "US-ASCII", "UTF-8 "};
  Options o;
  o.encoding = kEncodings[Pick(random, 0, 4)];
  o.omit_header = Chance(random, 15);
  o.strings_as_cdata = Chance(random, 40);
  o.keep_utf8 = Chance(random, 30);
  o.replace = Chance(random, 30);
  o.decimal = Chance(random, 10);
  o.ignore_groups = Chance(random, 10);
  o.one_line = Chance(random, 15);
  o.blank = Chance(random, 20);
  o.save_fields = Chance(random, 15) ? Pick(random, 1, static_cast<int>(fields)) : 0;
  o.base64 = Chance(random, 50);
  o.control = Chance(random, 30);
  return o;
}

void Apply(const Options& o, ZeltXML& xml) {
  xml.SaveEncoding = o.encoding;
  xml.OmitXMLHeader = o.omit_header;
  xml.SaveStringsAsCData = o.strings_as_cdata;
  xml.KeepUTF8 = o.keep_utf8;
  xml.ReplaceBadCharacters = o.replace;
  xml.ForceDecimalEncode128 = o.decimal;
  xml.IgnoreGroupTags = o.ignore_groups;
  xml._SaveOneLinePerItem = o.one_line;
  xml.DontSaveBlankStrings = o.blank;
  xml.SaveFields = o.save_fields;
  xml.BlobsAsBase64 = o.base64;
}

// Whether the reader, as it stands, gives back what this option set wrote: Latin-1 fields
// in a document that declares its encoding as UTF-8 or ISO-8859-1, all fields written,
// values without characters XML cannot carry.
bool PromisesRoundTrip(const Options& o) {
  const std::string_view encoding = o.encoding;
  return o.keep_utf8 == 0 && o.decimal == 0 && o.omit_header == 0 && o.save_fields == 0 &&
         o.ignore_groups == 0 && !o.control &&
         (encoding == "utf-8" || encoding == "ISO-8859-1" || encoding == "UTF-8 ");
}

bool IsContentError(LONG result) {
  return result == kBadCharacterError || result == kBadNameError;
}

class WriterPropertyTest : public testing_writer::WriterTest {};

TEST_F(WriterPropertyTest, QueuesSaveWellFormedOrFailAndLoadBack) {
  Random random(20261215);
  int saved = 0;
  int failed = 0;
  int compared = 0;
  for (int round = 0; round < 300; ++round) {
    const Generated generated = RandomLayout(random, false);
    rt::Queue queue(generated.layout);
    Options o = RandomOptions(random, generated.layout->field_count());
    for (int r = 0; r < 3; ++r) {
      rt::CLEAR(queue);
      FillRecord(queue.record(), random, o.keep_utf8 != 0, o.control);
      ASSERT_EQ(rt::ADD(queue), 0);
    }
    SCOPED_TRACE("round " + std::to_string(round) + " encoding '" + o.encoding + "' utf8 " +
                 std::to_string(o.keep_utf8));
    ZeltXML xml;
    Apply(o, xml);
    const LONG result = xml.Save(queue, "list", "rec");
    if (result != 0) {
      ASSERT_TRUE(IsContentError(result)) << result << " " << xml.ErrorStr;
      EXPECT_TRUE(generated.bad_names || o.control || o.keep_utf8) << xml.ErrorStr;
      ++failed;
      continue;
    }
    ++saved;
    const std::string text = XmlText(xml);
    ASSERT_TRUE(WellFormed(text)) << text;
    if (!PromisesRoundTrip(o)) continue;
    rt::Queue back(generated.layout);
    ZeltXML reader;
    ASSERT_EQ(reader.Load(back, text, static_cast<LONG>(text.size()), "list", "rec"), 0)
        << reader.ErrorStr;
    ASSERT_EQ(rt::RECORDS(back), rt::RECORDS(queue)) << text;
    for (std::int64_t i = 1; i <= rt::RECORDS(queue); ++i) {
      ASSERT_EQ(rt::GET(queue, i), 0);
      ASSERT_EQ(rt::GET(back, i), 0);
      ASSERT_EQ(RecordText(back.record()), RecordText(queue.record())) << text;
    }
    ++compared;
  }
  // The cases cover all three outcomes.
  EXPECT_GT(saved, 0);
  EXPECT_GT(failed, 0);
  EXPECT_GT(compared, 0);
}

TEST_F(WriterPropertyTest, TablesWithMemosAndBlobsSaveWellFormedOrFailAndLoadBack) {
  Random random(77);
  for (int round = 0; round < 12; ++round) {
    const Generated generated = RandomLayout(random, true);
    const std::string db = Path("t" + std::to_string(round) + ".db");
    auto make = [&](std::string_view name) {
      auto table = std::make_unique<rt::File>(generated.layout, name, db);
      EXPECT_EQ(table->AddMemo("NOTES", 200), 0);
      EXPECT_EQ(table->AddBlob("DATA"), 0);
      EXPECT_EQ(rt::CREATE(*table), 0);
      return table;
    };
    auto table = make("saved");
    Options o = RandomOptions(random, generated.layout->field_count());
    o.ignore_groups = 0;
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(rt::OPEN(*table), 0);
    for (int r = 0; r < 3; ++r) {
      rt::CLEAR(*table);
      FillRecord(table->record(), random, o.keep_utf8 != 0, o.control);
      table->SetValue(-1, RandomText(random, 200, o.keep_utf8 != 0, o.control));
      std::string blob;
      for (int b = Pick(random, 0, 40); b > 0; --b) blob += static_cast<char>(Pick(random, 0, 255));
      table->SetValue(-2, blob);
      ASSERT_EQ(rt::ADD(*table), 0);
    }
    rt::CLOSE(*table);
    ZeltXML xml;
    Apply(o, xml);
    const std::string file = Path("t" + std::to_string(round) + ".xml");
    const LONG result = xml.Save(*table, file, "file", "rec");
    if (result != 0) {
      ASSERT_TRUE(IsContentError(result)) << result << " " << xml.ErrorStr;
      EXPECT_FALSE(std::filesystem::exists(file));
      continue;
    }
    const std::string text = ReadFile(file);
    ASSERT_TRUE(WellFormed(text)) << text;
    if (!PromisesRoundTrip(o)) continue;
    auto back = make("loaded");
    ZeltXML reader;
    reader.BlobsAsBase64 = o.base64;
    ASSERT_EQ(reader.Load(*back, file, "file", "rec"), 0) << reader.ErrorStr;
    ASSERT_EQ(rt::OPEN(*table), 0);
    if (rt::STATUS(*back) == 0) {  // the load leaves it open
      ASSERT_EQ(rt::OPEN(*back), 0);
    }
    rt::SET(*table);
    rt::SET(*back);
    while (rt::NEXT(*table) == 0) {
      ASSERT_EQ(rt::NEXT(*back), 0);
      EXPECT_EQ(RecordText(back->record()), RecordText(table->record()));
      EXPECT_EQ(TrimRight(back->Value(-1)), TrimRight(table->Value(-1)));
      if (o.base64) {
        EXPECT_EQ(back->Value(-2), table->Value(-2));
      }
    }
    rt::CLOSE(*table);
    rt::CLOSE(*back);
  }
}

}  // namespace
}  // namespace zelt
