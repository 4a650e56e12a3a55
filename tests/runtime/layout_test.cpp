/*
 * Checks how LayoutBuilder turns a chain of field declarations into a layout and how the bytes of
 * a Record follow it. Fields are numbered from 1 in the order of declaration, with a group ahead
 * of its members, and WHAT and GETGROUP reach the record's own bytes through those numbers. Build
 * gives a null layout after a mistake. The last tests contrast copying whole record images with
 * copying field by field.
 */
#include "runtime/layout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/weather/result_group.h"
#include "platform/error.h"
#include "runtime/group.h"
#include "runtime/record_services.h"

namespace rt {
namespace {

using app::ResultLayout;

TEST(LayoutTest, ResultGroupReports22FieldsAndTheirNames) {
  auto layout = ResultLayout();
  ASSERT_NE(layout, nullptr);
  Record record(layout);
  const Group& group = record;
  const std::vector<std::string> expected = {
      "aws:api", "RESULT:VERSION", "aws:WebURL", "aws:station", "RESULT:REQUESTEDID",
      "RESULT:ID", "RESULT:NAME", "RESULT:CITY", "RESULT:STATE", "RESULT:CITYCODE",
      "RESULT:LATITUDE", "RESULT:LONGITUDE", "aws:current-condition", "units", "aws:temp",
      "units", "aws:rain-today", "units", "aws:wind-speed", "units", "aws:gust-speed",
      "aws:gust-direction"};
  // The fields are counted by asking until WHAT gives a null Any, as it does past the last one.
  int count = 0;
  while (!WHAT(group, count + 1).IsNull()) ++count;
  EXPECT_EQ(count, 22);
  for (int n = 1; n <= 22; ++n) {
    EXPECT_EQ(WHO(group, n), expected[static_cast<std::size_t>(n - 1)]) << n;
    EXPECT_EQ(HOWMANY(group, n), 1);
    EXPECT_FALSE(ISGROUP(group, n));
  }
  EXPECT_EQ(WHO(group, 23), "");
  EXPECT_EQ(WHO(group, 0), "");
  EXPECT_EQ(layout->record_size(), 752u);
  // WHO gives "units" for four of the fields, so that name does not identify one; the label is
  // kept apart from it.
  EXPECT_EQ(layout->field(14).label, "RESULT:TEMPUNITS");
  EXPECT_EQ(layout->field(15).offset, 601u);
}

TEST(LayoutTest, NestedGroupIsAFieldFollowedByItsMembers) {
  auto layout = LayoutBuilder()
                    .Long("a")
                    .String("b", 4)
                    .Group("inner")
                      .Short("x").Real("y").CString("z", 3)
                    .End()
                    .Build();
  ASSERT_NE(layout, nullptr);
  Record record(layout);
  const Group& group = record;
  EXPECT_EQ(group.field_count(), 6);
  EXPECT_TRUE(ISGROUP(group, 3));
  // Within the group the members are numbered from 1 again: y is 5 in the record and 2 here.
  Group inner = GETGROUP(group, 3);
  ASSERT_FALSE(inner.is_null());
  EXPECT_EQ(inner.field_count(), 3);
  EXPECT_EQ(WHO(inner, 1), "X");
  EXPECT_EQ(WHO(inner, 3), "Z");
  EXPECT_EQ(WHO(inner, 4), "");
  // 2 + 8 + 3 bytes, with no gaps for alignment.
  EXPECT_EQ(inner.size(), 13u);
  EXPECT_EQ(inner.data(), record.data() + 8);
  EXPECT_EQ(layout->field(3).members, 3);
  EXPECT_EQ(layout->field(5).parent, 3);
  EXPECT_TRUE(GETGROUP(group, 1).is_null());

  // Both numbers lead to the same bytes, so a write through the group shows in the record.
  WHAT(inner, 2).Assign("2.5");
  EXPECT_EQ(WHAT(group, 5).Text(), "2.5");
}

TEST(LayoutTest, OffsetsSizesDimAndOver) {
  auto layout = LayoutBuilder()
                    .Prefix("T")
                    .Long("Stamp")
                    .Group("Parts").Over("Stamp")
                      .UShort("Low").UShort("High")
                    .End()
                    .Decimal("Amount", 7, 2)
                    .Short("Hours").Dim(24)
                    .String("Raw", 48).Over("Hours")
                    .Byte("Last")
                    .Build();
  ASSERT_NE(layout, nullptr) << LayoutBuilder().error();
  struct Expect { int n; const char* label; FieldType type; std::uint32_t offset, size, dims; int over; };
  // size is that of one element, so Hours takes 24 * 2 = 48 bytes from offset 8. Raw lies over it
  // and adds nothing, which puts Last at 56. over is set just for the field that declares it: Low
  // and High share the bytes of Stamp but have 0.
  const Expect expected[] = {
      {1, "T:STAMP", FieldType::Long, 0, 4, 1, 0},
      {2, "T:PARTS", FieldType::Group, 0, 4, 1, 1},
      {3, "T:LOW", FieldType::UShort, 0, 2, 1, 0},
      {4, "T:HIGH", FieldType::UShort, 2, 2, 1, 0},
      {5, "T:AMOUNT", FieldType::Decimal, 4, 4, 1, 0},
      {6, "T:HOURS", FieldType::Short, 8, 2, 24, 0},
      {7, "T:RAW", FieldType::String, 8, 48, 1, 6},
      {8, "T:LAST", FieldType::Byte, 56, 1, 1, 0},
  };
  for (const Expect& e : expected) {
    const FieldInfo& f = layout->field(e.n);
    EXPECT_EQ(f.label, e.label);
    EXPECT_EQ(f.type, e.type) << e.label;
    EXPECT_EQ(f.offset, e.offset) << e.label;
    EXPECT_EQ(f.size, e.size) << e.label;
    EXPECT_EQ(f.dims, e.dims) << e.label;
    EXPECT_EQ(f.over, e.over) << e.label;
  }
  EXPECT_EQ(layout->record_size(), 57u);
  // The search ignores case and takes the label with or without its prefix.
  EXPECT_EQ(layout->FindField("hours"), 6);
  EXPECT_EQ(layout->FindField("t:Raw"), 7);
  EXPECT_EQ(layout->FindField("nothing"), 0);

  Record record(layout);
  // The OVER fields share bytes: the low half of Stamp is Low.
  WHAT(record, 1).Assign("65539");
  // 65539 is 1 * 65536 + 3, stored with the low half first.
  EXPECT_EQ(WHAT(record, 3).Text(), "3");
  EXPECT_EQ(WHAT(record, 4).Text(), "1");
  // CLEAR leaves the OVER string's bytes as the array's zeros, not blanks.
  WHAT(record, 6, 2).Assign("7");
  CLEAR(record);
  EXPECT_EQ(WHAT(record, 6, 2).Text(), "0");
  EXPECT_EQ(WHAT(record, 5).Text(), "0.00");
}

TEST(LayoutTest, MistakesAreRefused) {
  using Declare = void (*)(LayoutBuilder&);
  // Some mistakes are limits: a PString keeps its length in one byte, so a size of 257 is too big
  // and 1 leaves no room for text. Others concern order and place: Dim and Name need a field
  // before them, an Over field may not be larger than its target, and a group must be ended and
  // takes no Dim.
  const Declare mistakes[] = {
      [](LayoutBuilder& b) { b.String("s", 0); },
      [](LayoutBuilder& b) { b.CString("s", 0); },
      [](LayoutBuilder& b) { b.PString("s", 257); },
      [](LayoutBuilder& b) { b.PString("s", 1); },
      [](LayoutBuilder& b) { b.Decimal("d", 32, 2); },
      [](LayoutBuilder& b) { b.Decimal("d", 3, 4); },
      [](LayoutBuilder& b) { b.Long("l").Dim(0); },
      [](LayoutBuilder& b) { b.Dim(2); },
      [](LayoutBuilder& b) { b.Name("x"); },
      [](LayoutBuilder& b) { b.Long("l").Over("missing"); },
      [](LayoutBuilder& b) { b.Short("s").Long("l").Over("s"); },
      [](LayoutBuilder& b) { b.Group("g").Long("l").End().Group("h").Dim(2).End(); },
      [](LayoutBuilder& b) { b.Group("g").Long("l"); },
      [](LayoutBuilder& b) { b.Long("l").End(); },
      [](LayoutBuilder& b) { b.Long(""); },
      [](LayoutBuilder& b) { b.Group("g").Long("l").Over("g").End(); },
  };
  int i = 0;
  for (Declare declare : mistakes) {
    // A new builder for each case, so that the error of one cannot answer for the next.
    LayoutBuilder builder;
    declare(builder);
    EXPECT_EQ(builder.Build(), nullptr) << "case " << i;
    EXPECT_FALSE(builder.error().empty()) << "case " << i;
    EXPECT_EQ(ERRORCODE(), kInvalidRecordDeclaration);
    ++i;
  }
}

TEST(LayoutTest, ClearAndRecordImageCopy) {
  auto layout = LayoutBuilder()
                    .String("s", 4).CString("c", 4).PString("p", 4).Long("l").Real("r")
                    .Decimal("d", 5, 1)
                    .Build();
  Record record(layout);
  // A new Record is already cleared: blanks in the String, zeros in the CString and PString.
  const unsigned char cleared[] = {' ', ' ', ' ', ' ', 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(record.data(), cleared, sizeof cleared), 0);
  for (int n = 1; n <= 6; ++n) WHAT(record, n).Assign("7");
  CLEAR(record);
  EXPECT_EQ(std::memcmp(record.data(), layout->clear_image(), layout->record_size()), 0);

  auto small = LayoutBuilder().String("a", 3).Build();
  Record shorter(small);
  WHAT(shorter, 1).Assign("xyz");
  // The image is copied without regard to fields: beyond the 3 bytes of the source, blanks fill
  // even the number fields. The other way round, the image is cut to 3 bytes.
  CopyRecord(record, shorter);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.data()), layout->record_size()),
            "xyz" + std::string(layout->record_size() - 3, ' '));
  WHAT(record, 1).Assign("abcd");
  CopyRecord(shorter, record);
  EXPECT_EQ(WHAT(shorter, 1).Text(), "abc");

  Record copy = record;  // a copy has bytes of its own
  WHAT(copy, 1).Assign("copy");
  EXPECT_EQ(WHAT(record, 1).Text(), "abcd");
  // Assignment takes over the layout and size as well, and the group must still point to the
  // copy's own bytes.
  copy = shorter;
  EXPECT_EQ(copy.size(), 3u);
  EXPECT_EQ(WHAT(copy, 1).Text(), "abc");
  EXPECT_EQ(copy.group().data(), copy.data());
}

TEST(LayoutTest, CopyFieldsConvertsByNumber) {
  auto from = LayoutBuilder().String("a", 5).Long("b").Real("c").Build();
  auto to = LayoutBuilder().Long("a").String("b", 3).Build();
  Record source(from), target(to);
  WHAT(source, 1).Assign("42");
  WHAT(source, 2).Assign("12345");
  // Field n goes to field n with conversion, so 12345 becomes "123" in the String of 3. The count
  // of 10 may exceed the fields there are.
  CopyFields(target, source, 10);
  EXPECT_EQ(WHAT(target, 1).Text(), "42");
  EXPECT_EQ(WHAT(target, 2).Text(), "123");
}

}  // namespace
}  // namespace rt
