// Save then load: randomly generated records of every field kind, nested groups and arrays,
// with texts full of "&", "<", "]]>" and bytes above 127, come back equal under UTF-8 and
// ISO-8859-1 output, with and without CDATA sections.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "mapper/zelt_xml.h"
#include "runtime/layout.h"
#include "runtime/queue.h"
#include "runtime/record_services.h"
#include "tests/mapper/writer_test_util.h"

namespace zelt {
namespace {

using testing_writer::ReadFile;
using testing_writer::WellFormed;

std::shared_ptr<const rt::Layout> MixedLayout() {
  return rt::LayoutBuilder()
      .Prefix("R")
      .String("Name", 30)
      .CString("Code", 12)
      .PString("Tag", 16)
      .Byte("Flags")
      .Short("Delta")
      .UShort("Port")
      .Long("Count")
      .ULong("Size")
      .Real("Ratio")
      .SReal("Weight")
      .Decimal("Price", 9, 2)
      .Group("Where")
      .String("City", 20)
      .Short("Temps").Dim(3)
      .Group("Pos")
      .Real("Lat")
      .Real("Lon")
      .End()
      .End()
      .String("Notes", 24).Dim(2)
      .Build();
}

// Text of up to `size` bytes, never ending in a blank (trailing blanks are not written).
// The reader decodes entities inside CDATA sections too, so a text that spells an entity
// ("&amp;") comes back as written only outside CDATA: `entities` says whether to make some.
std::string RandomText(std::mt19937& random, std::size_t size, bool entities) {
  static const std::string kPieces[] = {"a", "Z", "7", " ", "&", "<", ">", "]]>", "\"", "'",
                                        "]", "\xE9", "\xFF", "\xA0", "\xC3", "x", "&amp;"};
  const std::size_t pieces = std::size(kPieces) - (entities ? 1 : 2);
  std::string text;
  const std::size_t target = std::uniform_int_distribution<std::size_t>(0, size)(random);
  while (text.size() < target) {
    text += kPieces[std::uniform_int_distribution<std::size_t>(0, pieces)(random)];
  }
  text.resize(std::min(text.size(), size));
  while (!text.empty() && text.back() == ' ') text.back() = 'q';
  return text;
}

void FillRandom(rt::Queue& queue, std::mt19937& random, int count, bool entities) {
  auto number = [&random](std::int64_t low, std::int64_t high) {
    return std::uniform_int_distribution<std::int64_t>(low, high)(random);
  };
  auto real = [&random] { return std::uniform_real_distribution<double>(-1e6, 1e6)(random); };
  for (int i = 0; i < count; ++i) {
    rt::CLEAR(queue);
    rt::WHAT(queue, 1).Assign(RandomText(random, 30, entities));
    rt::WHAT(queue, 2).Assign(RandomText(random, 11, entities));
    rt::WHAT(queue, 3).Assign(RandomText(random, 15, entities));
    rt::WHAT(queue, 4).Assign(number(0, 255));
    rt::WHAT(queue, 5).Assign(number(-32768, 32767));
    rt::WHAT(queue, 6).Assign(number(0, 65535));
    rt::WHAT(queue, 7).Assign(number(INT32_MIN, INT32_MAX));
    rt::WHAT(queue, 8).Assign(number(0, UINT32_MAX));
    rt::WHAT(queue, 9).Assign(real());
    rt::WHAT(queue, 10).Assign(static_cast<double>(static_cast<float>(real())));
    rt::WHAT(queue, 11).Assign(std::to_string(number(-9999999, 9999999)) + ".25");
    rt::WHAT(queue, 13).Assign(RandomText(random, 20, entities));
    for (int k = 1; k <= 3; ++k) rt::WHAT(queue, 14, k).Assign(number(-999, 999));
    rt::WHAT(queue, 16).Assign(real());
    rt::WHAT(queue, 17).Assign(real());
    for (int k = 1; k <= 2; ++k) rt::WHAT(queue, 18, k).Assign(RandomText(random, 24, entities));
    ASSERT_EQ(rt::ADD(queue), 0);
  }
}

// Every value field (and array element) of entry `position` of both queues as text.
std::string EntryText(rt::Queue& queue, std::int64_t position) {
  EXPECT_EQ(rt::GET(queue, position), 0);
  std::string text;
  const int fields = queue.layout().field_count();
  for (int n = 1; n <= fields; ++n) {
    if (rt::ISGROUP(queue, n)) continue;
    const int elements = rt::HOWMANY(queue, n);
    for (int k = elements > 1 ? 1 : 0; k <= (elements > 1 ? elements : 0); ++k) {
      text += std::to_string(n) + ":" + std::string(rt::WHAT(queue, n, k).Text()) + "|";
    }
  }
  return text;
}

class RoundTripTest : public testing_writer::WriterTest,
                      public ::testing::WithParamInterface<std::tuple<const char*, bool>> {};

TEST_P(RoundTripTest, SavedRecordsLoadBackEqual) {
  const auto [encoding, cdata] = GetParam();
  std::mt19937 random(cdata ? 7 : 11);
  rt::Queue saved(MixedLayout());
  FillRandom(saved, random, 300, !cdata);
  ZeltXML writer;
  writer.SaveEncoding = encoding;
  writer.SaveStringsAsCData = cdata ? 1 : 0;
  ASSERT_EQ(writer.Save(saved, Path("round.xml"), "records", "record"), 0) << writer.ErrorStr;
  const std::string text = ReadFile(Path("round.xml"));
  ASSERT_TRUE(WellFormed(text));

  rt::Queue loaded(MixedLayout());
  ZeltXML reader;
  ASSERT_EQ(reader.Load(loaded, Path("round.xml"), "records", "record"), 0) << reader.ErrorStr;
  ASSERT_EQ(rt::RECORDS(loaded), rt::RECORDS(saved));
  for (std::int64_t i = 1; i <= rt::RECORDS(saved); ++i) {
    ASSERT_EQ(EntryText(loaded, i), EntryText(saved, i)) << "record " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(EncodingsAndCData, RoundTripTest,
                         ::testing::Combine(::testing::Values("utf-8", "ISO-8859-1"),
                                            ::testing::Bool()));

}  // namespace
}  // namespace zelt
