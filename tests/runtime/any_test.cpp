/*
 * Pins down how values are converted on their way into and out of the fields of a record. WHAT
 * gives an Any that refers to a field by number, Assign converts a text or number into the field's
 * bytes, and Text turns them back into text. FitOf tells how well a text suits the field, and
 * AssignFit stores and tells in one call. Tables of cases fix single results; random values then
 * show that a text read from a field gives the same text when assigned again.
 */
#include "runtime/any.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "runtime/group.h"
#include "runtime/record_services.h"

namespace rt {
namespace {

// One field of every kind, numbered as below.
enum : int { kS = 1, kC, kP, kByte, kShort, kUShort, kLong, kULong, kReal, kSReal, kDec, kDec0,
             // The numbers follow the order of the builder calls in AnyTest, so both must change
             // together. A group counts as a field of its own, which makes group 14, its member
             // inner 15 and big 16.
             kArray, kGroup, kInner, kBig };

class AnyTest : public ::testing::Test {
 protected:
  AnyTest()
      : record_(LayoutBuilder()
                    .String("s", 5)
                    .CString("c", 5)
                    .PString("p", 5)
                    .Byte("byte").Short("short").UShort("ushort").Long("long").ULong("ulong")
                    .Real("real").SReal("sreal")
                    .Decimal("dec", 7, 2)
                    .Decimal("dec0", 4, 0)
                    .Long("array").Dim(3)
                    .Group("group").String("inner", 3).End()
                    .Decimal("big", 31, 5)
                    .Build()) {}

  // Writes and reads through one reference. The record is not cleared between the calls of a test,
  // so leftovers of a longer text would show in the result of a shorter one.
  std::string RoundTrip(int field, std::string_view text) {
    Any any = WHAT(record_, field);
    any.Assign(text);
    return std::string(any.Text());
  }

  Record record_;
};

TEST_F(AnyTest, TextIntoEveryFieldKindAndBack) {
  struct Case { int field; std::string_view in; std::string out; };
  // Strings are cut to their size; of their 5 bytes kC and kP keep 4 for characters, as one goes
  // to the end mark or the length. Integers drop the fraction and stop at their limits: "15.9"
  // gives 15, and "300" in a Byte gives 255. Decimals round half away from zero, "-1.005" to
  // -1.01, and stop at their limits too. A leading number counts, as in "12 km", but "nancy" is
  // not read as nan.
  const Case cases[] = {
      {kS, "ab", "ab   "},
      {kS, "abcdefg", "abcde"},
      {kS, "", "     "},
      {kS, std::string_view(), "     "},
      {kC, std::string_view(), ""},
      {kP, std::string_view(), ""},
      {kLong, std::string_view(), "0"},
      {kDec, std::string_view(), "0.00"},
      {kC, "ab", "ab"},
      {kC, "abcdefg", "abcd"},
      {kP, "ab", "ab"},
      {kP, "abcdefg", "abcd"},
      {kP, "", ""},
      {kByte, "200", "200"},
      {kByte, "300", "255"},
      {kByte, "-1", "0"},
      {kShort, "-32768", "-32768"},
      {kShort, "40000", "32767"},
      {kUShort, "65535", "65535"},
      {kLong, "15.0", "15"},
      {kLong, " 42 ", "42"},
      {kLong, "\t-7\r\n", "-7"},
      {kLong, "+3", "3"},
      {kLong, "15.9", "15"},
      {kLong, "-2.5", "-2"},
      {kLong, "1e3", "1000"},
      {kLong, "12 km", "12"},
      {kLong, "abc", "0"},
      {kLong, "", "0"},
      {kLong, "-", "0"},
      {kLong, "99999999999", "2147483647"},
      {kLong, "-1e300", "-2147483648"},
      {kLong, "nan", "0"},
      {kULong, "4294967295", "4294967295"},
      {kULong, "-5", "0"},
      {kReal, "0.1", "0.1"},
      {kReal, "15.0", "15"},
      {kReal, "-2.5e-7", "-2.5e-07"},
      {kReal, "1e400", "inf"},
      {kReal, "1e-400", "0"},
      {kReal, "x", "0"},
      {kReal, ".5", "0.5"},
      {kReal, "nan", "nan"},
      {kReal, "-nan", "-nan"},
      {kReal, " -inf ", "-inf"},
      {kReal, "nancy", "0"},
      {kReal, "inferior", "0"},
      {kSReal, "-nan", "-nan"},
      {kSReal, "0.1", "0.1"},
      {kSReal, "3.14159274", "3.1415927"},
      {kDec, "15", "15.00"},
      {kDec, "-0.5", "-0.50"},
      {kDec, "1.005", "1.01"},
      {kDec, "-1.005", "-1.01"},
      {kDec, "0.004", "0.00"},
      {kDec, "-0.004", "0.00"},
      {kDec, "12345.678", "12345.68"},
      {kDec, "123456", "99999.99"},
      {kDec, "-1e9", "-99999.99"},
      {kDec, "2.5e2", "250.00"},
      {kDec, "abc", "0.00"},
      {kDec, " 7 ", "7.00"},
      {kDec, "1e50", "99999.99"},
      {kDec, "-7e40", "-99999.99"},
      {kDec, "5e-50", "0.00"},
      {kBig, "12345678901234567890123456.12345", "12345678901234567890123456.12345"},
      {kBig, "-99999999999999999999999999.999994", "-99999999999999999999999999.99999"},
      {kBig, "1e30", "99999999999999999999999999.99999"},
      {kBig, "0.000005", "0.00001"},
      {kDec0, "9999", "9999"},
      {kDec0, "0.5", "1"},
      {kDec0, "12345", "9999"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RoundTrip(c.field, c.in), c.out)
        << WHO(record_, c.field) << " <- \"" << c.in << "\"";
  }
}

// FitOf says where Assign keeps less than the text says: no number, or beyond the range.
TEST_F(AnyTest, FitOfTellsTextsThatAreNoNumberOrOutOfRange) {
  using Fit = Any::Fit;
  struct Case {
    int field;
    const char* text;
    Fit fit;
  };
  // kExact does not promise that nothing is lost: "15.9" in a Long and "1.005" in the decimal
  // still count as exact. The range is judged after cutting or rounding, so "-0.5" fits a ULong as
  // 0, while "99999.996" would round to 100000.00 and is out of range. "12 km" is no number here
  // although Assign stores 12.
  const Case cases[] = {
      {kS, "abc", Fit::kExact},
      {kLong, " 42 ", Fit::kExact},
      {kLong, "", Fit::kExact},
      {kLong, "15.9", Fit::kExact},
      {kLong, "+3", Fit::kExact},
      {kLong, "abc", Fit::kNoNumber},
      {kLong, "12 km", Fit::kNoNumber},
      {kLong, "-", Fit::kNoNumber},
      {kLong, "nan", Fit::kNoNumber},
      {kLong, "0x10", Fit::kNoNumber},
      {kLong, "2147483648", Fit::kOutOfRange},
      {kLong, "-1e300", Fit::kOutOfRange},
      {kByte, "255", Fit::kExact},
      {kByte, "256", Fit::kOutOfRange},
      {kByte, "-1", Fit::kOutOfRange},
      {kULong, "-0.5", Fit::kExact},
      {kShort, "-32769", Fit::kOutOfRange},
      {kReal, "-nan", Fit::kExact},
      {kReal, "1e400", Fit::kOutOfRange},
      {kReal, "x", Fit::kNoNumber},
      {kSReal, "1e39", Fit::kOutOfRange},
      {kSReal, "1e-50", Fit::kOutOfRange},
      {kDec, "99999.99", Fit::kExact},
      {kDec, "99999.996", Fit::kOutOfRange},
      {kDec, "-123456", Fit::kOutOfRange},
      {kDec, "1.005", Fit::kExact},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WHAT(record_, c.field).FitOf(c.text), c.fit)
        << WHO(record_, c.field) << " <- \"" << c.text << "\"";
  }
}

// AssignFit reads a plain number once for both jobs: it must store what Assign stores and
// say what FitOf says, for every kind of field and at each type's limits.
TEST_F(AnyTest, AssignFitStoresAsAssignAndTellsAsFitOf) {
  // Many of these lie just inside or outside the limits of an integer type. 9007199254740993 is
  // 2^53 + 1, which a double cannot hold, so a detour through double in only one of the calls
  // would show.
  const char* const texts[] = {
      "0",          "-0",          "255",        "256",         "-1",
      "32767",      "32768",       "-32768",     "-32769",      "65535",
      "65536",      "2147483647",  "2147483648", "-2147483648", "-2147483649",
      "4294967295", "4294967296",  "999999999999999999",          "-999999999999999999",
      "1234567890123456789",       "15.9",       "-2.5",        "255.9999999999999999",
      "0.00000000000000001",       "123.45",     "99999.996",   "1.",
      ".5",         "",            " 7 ",        "+3",          "abc",
      "12 km",      "1e3",         "1e400",      "nan",         "-nan",
      "9007199254740993",          "0.1234567890123"};
  for (int field = kS; field <= kBig; ++field) {
    if (field == kGroup || field == kInner) continue;
    for (const char* text : texts) {
      Any by_assign = WHAT(record_, field);
      by_assign.Assign(text);
      // Kept as a copy because the same bytes are overwritten next. Comparing bytes also covers
      // what Text leaves out, such as the tail of a CString.
      const std::string expected(reinterpret_cast<const char*>(by_assign.data()),
                                 by_assign.size());
      // Without this fill, a byte that AssignFit failed to write would still hold the right value
      // from Assign.
      std::memset(by_assign.data(), 0x5a, by_assign.size());
      Any any = WHAT(record_, field);
      EXPECT_EQ(any.AssignFit(text), any.FitOf(text))
          << WHO(record_, field) << " <- \"" << text << "\"";
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(any.data()), any.size()), expected)
          << WHO(record_, field) << " <- \"" << text << "\"";
    }
  }
}

TEST_F(AnyTest, StringBytesAreLaidOutAsDeclared) {
  WHAT(record_, kC).Assign("abcdefg");
  WHAT(record_, kP).Assign("xy");
  const Group& g = record_;
  const auto* c = reinterpret_cast<const char*>(g.FieldData(kC));
  EXPECT_EQ(std::string(c, 5), std::string("abcd\0", 5));
  const auto* p = reinterpret_cast<const unsigned char*>(g.FieldData(kP));
  // The first byte holds the length, and the unused tail is zero.
  EXPECT_EQ(p[0], 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 1), 4), std::string("xy\0\0", 4));
}

TEST_F(AnyTest, NumberTextsReadBackToTheSameValue) {
  std::mt19937_64 random(7);
  for (int i = 0; i < 2000; ++i) {
    const std::uint64_t bits = random();
    double real;
    std::memcpy(&real, &bits, sizeof real);
    // Random bits can form a NaN, which does not equal itself and would fail the comparison below.
    if (std::isnan(real)) continue;
    Any field = WHAT(record_, kReal);
    field.Assign(real);
    const std::string text(field.Text());
    field.Assign(text);
    EXPECT_EQ(field.Text(), text);
    double back;
    // memcpy is used because fields are packed and this one need not be aligned for a double.
    // Equality with real shows that the text carries enough digits to restore the exact value.
    std::memcpy(&back, record_.group().FieldData(kReal), sizeof back);
    EXPECT_EQ(back, real) << text;

    Any single = WHAT(record_, kSReal);
    single.Assign(real);
    const std::string single_text(single.Text());
    single.Assign(single_text);
    // The narrower type has already rounded the value, so the texts are compared and not real.
    EXPECT_EQ(single.Text(), single_text);

    Any dec = WHAT(record_, kDec);
    // The whole numbers run from -10000000 to 10000000, which "e-2" turns into -100000.00 to
    // 100000.00; the two ends lie just beyond the field's limit of 99999.99.
    dec.Assign(std::to_string(static_cast<std::int64_t>(bits % 20000001) - 10000000) + "e-2");
    const std::string dec_text(dec.Text());
    dec.Assign(dec_text);
    EXPECT_EQ(dec.Text(), dec_text);
  }
}

// Whatever text goes in, the text that comes out reads back to itself, for every kind.
TEST_F(AnyTest, AnyTextGivesAStableValue) {
  std::mt19937 random(99);
  // Chosen so that many texts are almost a number, inf or nan, with blanks and tabs among them.
  const std::string alphabet = "0123456789 +-.eE\tinfa";
  for (int i = 0; i < 20000; ++i) {
    std::string text(random() % 24, ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    for (int field = kS; field <= kBig; ++field) {
      if (field == kArray || field == kGroup || field == kInner) continue;
      Any any = WHAT(record_, field);
      any.Assign(text);
      const std::string once(any.Text());
      any.Assign(once);
      ASSERT_EQ(any.Text(), once) << WHO(record_, field) << " <- \"" << text << "\"";
    }
  }
  Any dec = WHAT(record_, kDec);
  dec.Assign(std::int64_t{9'000'000'000'000'000'000});
  EXPECT_EQ(dec.Text(), "99999.99");
  dec.Assign(std::int64_t{-12});
  EXPECT_EQ(dec.Text(), "-12.00");
  // With 5 decimal places this value needs 24 digits, more than a 64-bit integer can hold.
  WHAT(record_, kBig).Assign(std::int64_t{-9'000'000'000'000'000'000});
  EXPECT_EQ(WHAT(record_, kBig).Text(), "-9000000000000000000.00000");
}

TEST_F(AnyTest, ArrayElementsGroupsAndWholeFields) {
  const Group& g = record_;
  EXPECT_EQ(HOWMANY(g, kArray), 3);
  for (int k = 1; k <= 3; ++k) WHAT(g, kArray, k).Assign(std::to_string(k * 10));
  EXPECT_EQ(WHAT(g, kArray, 2).Text(), "20");
  // Elements are numbered from 1, so 4 and -1 give a null Any. Without an element number WHAT
  // refers to the whole array, 3 * 4 = 12 bytes.
  EXPECT_TRUE(WHAT(g, kArray, 4).IsNull());
  EXPECT_TRUE(WHAT(g, kArray, -1).IsNull());
  EXPECT_EQ(WHAT(g, kArray).size(), 12u);
  EXPECT_EQ(WHAT(g, kLong, 1).Text(), WHAT(g, kLong).Text());

  Any group = WHAT(g, kGroup);
  EXPECT_FALSE(group.IsString());
  // A group is no string field, yet a text goes over its bytes and is padded with blanks, which
  // the member then shows.
  group.Assign("ab");
  EXPECT_EQ(WHAT(g, kInner).Text(), "ab ");
  EXPECT_EQ(group.Text(), "ab ");
}

TEST_F(AnyTest, ReferencesCopyRebindAndRelease) {
  Any a = WHAT(record_, kS);
  Any b = a;  // a copy refers to the same field
  b.Assign("hello");
  EXPECT_EQ(a.Text(), "hello");
  EXPECT_TRUE(a.IsString());
  // The = sign changes what b refers to and leaves the field alone; Assign is what writes to the
  // field.
  b = WHAT(record_, kLong);  // rebind
  EXPECT_FALSE(b.IsString());
  b.Assign(a);  // field copy with conversion
  EXPECT_EQ(b.Text(), "0");
  WHAT(record_, kS).Assign("123");
  b.Assign(a);
  EXPECT_EQ(b.Text(), "123");
  b.Assign(std::int64_t{-9});
  EXPECT_EQ(b.Text(), "-9");
  b.Assign(2.75);
  EXPECT_EQ(b.Text(), "2");
  // Release drops this reference only: the field keeps its text, and a write through the released
  // a goes nowhere.
  a.Release();
  EXPECT_TRUE(a.IsNull());
  a.Assign("ignored");
  EXPECT_EQ(a.Text(), "");
  EXPECT_EQ(WHAT(record_, kS).Text(), "123  ");
  EXPECT_TRUE(WHAT(record_, 99).IsNull());
  EXPECT_TRUE(WHAT(record_, 0).IsNull());
}

TEST_F(AnyTest, DetachedValuesHoldTheirOwnText) {
  Any value = Any::Value("memo text");
  EXPECT_TRUE(value.IsDetached());
  EXPECT_FALSE(value.IsNull());
  EXPECT_TRUE(value.IsString());
  EXPECT_EQ(value.Field(), nullptr);
  EXPECT_EQ(value.Text(), "memo text");
  // Unlike a copy that refers to a field, this copy gets a text of its own.
  Any copy = value;
  copy.Assign("other");
  EXPECT_EQ(value.Text(), "memo text");
  WHAT(record_, kDec).Assign(Any::Value("3.14159"));
  EXPECT_EQ(WHAT(record_, kDec).Text(), "3.14");
  Any empty = Any::Value("");
  EXPECT_FALSE(empty.IsNull());
}

}  // namespace
}  // namespace rt
