#include "runtime/table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "runtime/internal/field_codec.h"
#include "runtime/record_services.h"
#include "runtime/transaction.h"
#include "tests/fixtures/table_drivers.h"

namespace rt {
namespace {

namespace fs = std::filesystem;

// Each case runs on every driver: its databases are files in a fresh folder, or fresh
// databases on the test server (table_drivers.h).
class TableTest : public fixtures::TableDriverTest {
 protected:
  ~TableTest() override {
    if (InTransaction()) ROLLBACK();  // a failed test must not leave one to the next
  }

  std::string Path(const std::string& name) { return Database(name); }

  // People: ID (LONG, primary), NAME STRING(12), CITY CSTRING(10) (key BY_CITY, not unique).
  static std::shared_ptr<const Layout> PeopleLayout() {
    return LayoutBuilder().Prefix("PEO").Long("Id").String("Name", 12).CString("City", 10).Build();
  }

  std::unique_ptr<File> People(const std::string& db = "people.db") {
    auto file = std::make_unique<File>(PeopleLayout(), "people", Path(db));
    EXPECT_EQ(file->AddKey("BY_ID", {1}, kKeyPrimary), 0);
    EXPECT_EQ(file->AddKey("BY_CITY", {3}), 0);
    EXPECT_EQ(file->AddKey("BY_CITY_NAME", {3, 2}), 0);
    EXPECT_EQ(file->AddMemo("NOTES", 20), 0);
    EXPECT_EQ(file->AddBlob("PHOTO"), 0);
    return file;
  }

  static int AddPerson(File& file, int id, const std::string& name, const std::string& city) {
    CLEAR(file);
    WHAT(file, 1).Assign(std::int64_t{id});
    WHAT(file, 2).Assign(name);
    WHAT(file, 3).Assign(city);
    return ADD(file);
  }

  static std::string Text(File& file, int n) {
    std::string text(WHAT(file, n).Text());
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }

  // "id:name" of every record, in file order.
  static std::string Ids(File& file) {
    std::string out;
    EXPECT_EQ(SET(file), 0);
    while (NEXT(file) == 0) out += (out.empty() ? "" : " ") + Text(file, 1) + ":" + Text(file, 2);
    EXPECT_EQ(ERRORCODE(), kRecordNotAvailable);
    return out;
  }

  const fs::path& dir_ = temp().path();
};

// What only an SQLite file does (or has): the server's cases skip it.
constexpr const char* kSqliteFileOnly = "about SQLite database files";

// ---- Storage -------------------------------------------------------------------------------

// Every field kind, a group, arrays, OVER, a memo and a blob with zero bytes survive a round
// trip byte for byte.
TEST_P(TableTest, EveryFieldKindRoundTripsExactly) {
  auto layout = LayoutBuilder()
                    .Prefix("ALL")
                    .String("Str", 10)
                    .CString("CStr", 8)
                    .PString("PStr", 6)
                    .Byte("B")
                    .Short("S")
                    .UShort("US")
                    .Long("L")
                    .ULong("UL")
                    .Real("R")
                    .SReal("SR")
                    .Decimal("D", 9, 3)
                    .Group("G")
                    .String("Inner", 4)
                    .Long("InnerNum")
                    .End()
                    .Short("Arr")
                    .Dim(3)
                    .String("Words", 3)
                    .Dim(2)
                    .String("Whole", 6)
                    .String("Half", 3)
                    .Over("Whole")
                    .Build();
  ASSERT_NE(layout, nullptr);
  File file(layout, "kinds", Path("kinds.db"));
  ASSERT_EQ(file.AddMemo("Memo", 100), 0);
  ASSERT_EQ(file.AddBlob("Data"), 0);
  ASSERT_EQ(CREATE(file), 0) << ERROR();
  ASSERT_EQ(OPEN(file, kOpenShared), 0) << ERROR();

  const char* values[] = {"it's \"x\"",  "c;--",       "p'q", "200", "-32000",     "65000",
                          "-2000000000", "4000000000", "0.1", "1.5", "-123456.789"};
  for (int n = 1; n <= 11; ++n) WHAT(file, n).Assign(values[n - 1]);
  WHAT(file, 13).Assign("in");
  WHAT(file, 14).Assign("-7");
  for (int k = 1; k <= 3; ++k) WHAT(file, 15, k).Assign(std::to_string(k * 100));
  WHAT(file, 16, 1).Assign("ab");
  WHAT(file, 16, 2).Assign("xyz");
  WHAT(file, 17).Assign("whole!");
  // A zero byte inside a STRING: SQLite keeps it; a server's text cannot hold one.
  if (!OnServer()) file.record().data()[2] = std::byte{0};
  const std::string blob("a\0b\0\0\xff", 6);
  ASSERT_TRUE(file.SetValue(-1, "memo text"));
  ASSERT_TRUE(file.SetValue(-2, blob));
  std::vector<std::byte> image(file.record().data(), file.record().data() + file.record().size());
  ASSERT_EQ(ADD(file), 0) << ERROR();

  CLEAR(file);
  EXPECT_EQ(file.Value(-2), "");
  ASSERT_EQ(SET(file), 0);
  ASSERT_EQ(NEXT(file), 0) << ERROR();
  EXPECT_EQ(std::memcmp(image.data(), file.record().data(), image.size()), 0);
  EXPECT_EQ(Text(file, 1), OnServer() ? std::string("it's \"x\"") : std::string("it\0s \"x\"", 8));
  EXPECT_EQ(WHAT(file, 11).Text(), "-123456.789");
  EXPECT_EQ(WHAT(file, 18).Text(), "who");
  EXPECT_EQ(file.Value(-1), "memo text");
  EXPECT_EQ(file.Value(-2), blob);
  EXPECT_EQ(NEXT(file), kRecordNotAvailable);
}

TEST_P(TableTest, PropertiesDescribeTheDeclaration) {
  auto layout = LayoutBuilder()
                    .Prefix("P")
                    .String("Name", 20)
                    .Short("Vals")
                    .Dim(4)
                    .Group("G")
                    .Long("A")
                    .End()
                    .Long("B")
                    .Over("A")
                    .Build();
  File file(layout, "props", Path("p.db"));
  ASSERT_EQ(file.AddKey("K1", {1}, kKeyUnique), 0);
  ASSERT_EQ(file.AddKey("K2", {1, 4}, kKeyPrimary), 0);
  ASSERT_EQ(file.AddMemo("Notes", 500), 0);
  ASSERT_EQ(file.AddBlob("Pic"), 0);

  EXPECT_EQ(file.FieldCount(), 5);
  struct Case {
    int n;
    int dims;
    std::uint32_t size;
    const char* type;
    bool over;
    const char* label;
  };
  const Case cases[] = {
      {1, 0, 20, "STRING", false, "P:NAME"},
      {2, 4, 2, "SHORT", false, "P:VALS"},
      {3, 0, 4, "GROUP", false, "P:G"},
      {5, 0, 4, "LONG", true, "P:B"},
      {-1, 0, 500, "MEMO", false, "NOTES"},
      {-2, 0, 0, "BLOB", false, "PIC"},
      {-3, 0, 0, "", false, ""},
      {6, 0, 0, "", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(file.FieldDimension(c.n), c.dims);
    EXPECT_EQ(file.FieldSize(c.n), c.size);
    EXPECT_EQ(file.FieldTypeName(c.n), c.type);
    EXPECT_EQ(file.FieldIsOver(c.n), c.over);
    EXPECT_EQ(file.FieldLabel(c.n), c.label);
  }
  EXPECT_EQ(file.MemoCount(), 1);
  EXPECT_EQ(file.BlobCount(), 1);
  EXPECT_EQ(file.KeyCount(), 2);
  EXPECT_FALSE(file.KeyIsPrimary(1));
  EXPECT_TRUE(file.KeyIsPrimary(2));
  EXPECT_TRUE(file.Key(2).unique);
  EXPECT_EQ(file.Key(2).fields, (std::vector<int>{1, 4}));
  EXPECT_EQ(file.PrimaryKey(), 2);
  EXPECT_EQ(WHO(file, 1), "P:NAME");
  EXPECT_EQ(HOWMANY(file, 2), 4);
  EXPECT_TRUE(ISGROUP(file, 3));
  EXPECT_EQ(NAME(file), Path("p.db"));
  // Memos are cut to their size.
  ASSERT_TRUE(file.SetValue(-1, std::string(600, 'm')));
  EXPECT_EQ(file.Value(-1).size(), 500u);
  EXPECT_FALSE(file.SetValue(-3, "x"));
}

// Names reach SQL only quoted and checked; values only as parameters.
TEST_P(TableTest, BadNamesAreRefusedAndValuesNeverBecomeSql) {
  const char* bad_names[] = {"",
                             "x\"; DROP TABLE people; --",
                             "a b",
                             "1abc",
                             "t'",
                             "a.b",
                             "abcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghij12345"};
  for (const char* name : bad_names) {
    SCOPED_TRACE(name);
    File file(PeopleLayout(), name, Path("x.db"));
    EXPECT_FALSE(file.declaration_error().empty());
    EXPECT_EQ(CREATE(file), kInvalidRecordDeclaration);
    EXPECT_EQ(OPEN(file), kInvalidRecordDeclaration);
    File good(PeopleLayout(), "good", Path("x.db"));
    EXPECT_EQ(good.AddKey(name, {1}), kInvalidRecordDeclaration);
    EXPECT_EQ(good.AddMemo(name, 10), kInvalidRecordDeclaration);
  }
  File clash(PeopleLayout(), "clash", Path("x.db"));
  EXPECT_EQ(clash.AddMemo("name", 10), kInvalidRecordDeclaration);  // a field's column
  EXPECT_EQ(clash.AddKey("K", {9}), kInvalidRecordDeclaration);     // no such field
  EXPECT_EQ(clash.AddKey("P1", {1}, kKeyPrimary), 0);
  EXPECT_EQ(clash.AddKey("P2", {2}, kKeyPrimary), kInvalidRecordDeclaration);

  auto people = People();
  ASSERT_EQ(CREATE(*people), 0);
  ASSERT_EQ(OPEN(*people, kOpenShared), 0);
  const std::string hostile = "'); DROP TABLE \"people\"; --";
  ASSERT_EQ(AddPerson(*people, 1, hostile, "x'y"), 0);
  ASSERT_EQ(GET(*people, 2), 0);  // BY_CITY with the buffer's "x'y"
  EXPECT_EQ(Text(*people, 2), hostile.substr(0, 12));
  EXPECT_EQ(RECORDS(*people), 1);
}

// Labels that make the same column name in several ways (a prefix dropped, a character
// replaced, a name that looks like a renamed one) still give every field a column of its own.
TEST_P(TableTest, EveryLayoutGetsColumnsOfDistinctNames) {
  const std::vector<std::vector<const char*>> layouts = {
      {"X_3", "A:X", "B:X"},
      {"A:X", "B:X", "X_2"},
      {"A:X", "X_2", "B:X", "C:X"},
      {"X_3", "X_3_2", "A:X", "B:X"},
      {"A:X-Y", "B:X_Y", "X_Y_2", "C:ROWNO__"},
  };
  int round = 0;
  for (const auto& labels : layouts) {
    SCOPED_TRACE(labels.front() + std::string(" ..."));
    LayoutBuilder builder;
    for (const char* label : labels) builder.String(label, 4);
    File file(builder.Build(), "t" + std::to_string(round++), Path("columns.db"));
    ASSERT_EQ(CREATE(file), 0) << ERROR();
    ASSERT_EQ(OPEN(file, kOpenShared), 0) << ERROR();
    for (int n = 1; n <= file.FieldCount(); ++n) WHAT(file, n).Assign("v" + std::to_string(n));
    ASSERT_EQ(ADD(file), 0);
    CLEAR(file);
    ASSERT_EQ(SET(file), 0);
    ASSERT_EQ(NEXT(file), 0);
    for (int n = 1; n <= file.FieldCount(); ++n) EXPECT_EQ(Text(file, n), "v" + std::to_string(n));
  }
}

// REAL and SREAL values come back bit for bit: NaN (with its payload), -0, infinities.
TEST_P(TableTest, RealsRoundTripBitForBit) {
  File file(LayoutBuilder().Prefix("R").Long("Id").Real("D").SReal("F").Build(), "reals",
            Path("reals.db"));
  ASSERT_EQ(file.AddKey("BY_D", {2}), 0);
  ASSERT_EQ(CREATE(file), 0);
  ASSERT_EQ(OPEN(file, kOpenShared), 0);
  const double payload_nan = [] {
    std::uint64_t bits = 0x7FF8000000ABCDEFull;
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
  }();
  const double values[] = {std::numeric_limits<double>::quiet_NaN(),
                           payload_nan,
                           -0.0,
                           0.0,
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           -1.5,
                           1e-310};
  std::byte* record = file.record().data();
  const std::uint32_t d_at = file.layout().field(2).offset;
  const std::uint32_t f_at = file.layout().field(3).offset;
  for (std::size_t i = 0; i < std::size(values); ++i) {
    CLEAR(file);
    WHAT(file, 1).Assign(static_cast<std::int64_t>(i));
    const float f = static_cast<float>(values[i]);
    std::memcpy(record + d_at, &values[i], 8);
    std::memcpy(record + f_at, &f, 4);
    ASSERT_EQ(ADD(file), 0);
  }
  ASSERT_EQ(SET(file), 0);
  for (std::size_t i = 0; i < std::size(values); ++i) {
    SCOPED_TRACE(i);
    std::memset(record, 0x55, file.layout().record_size());
    ASSERT_EQ(NEXT(file), 0);
    const float f = static_cast<float>(values[i]);
    EXPECT_EQ(std::memcmp(record + d_at, &values[i], 8), 0);
    EXPECT_EQ(std::memcmp(record + f_at, &f, 4), 0);
  }
  // A key over a REAL finds the -0 record by -0 (and 0 by 0).
  const double minus_zero = -0.0;
  std::memcpy(record + d_at, &minus_zero, 8);
  ASSERT_EQ(GET(file, 1), 0);
  EXPECT_EQ(Text(file, 1), "2");
}

// One database file reached through two spellings of its path in one thread is one
// connection: one transaction covers both, and the sharing of opens sees both.
TEST_P(TableTest, TwoSpellingsOfOnePathAreOneDatabase) {
  if (OnServer()) GTEST_SKIP() << kSqliteFileOnly;
  fs::create_directories(dir_ / "db");
  auto plain = People("db/b.db");
  auto dotted = People("db/./b.db");
  ASSERT_EQ(CREATE(*plain), 0);
  ASSERT_EQ(OPEN(*plain, kOpenShared), 0);
  ASSERT_EQ(OPEN(*dotted, kOpenShared), 0);
  ASSERT_EQ(LOGOUT(1, *plain), 0);
  ASSERT_EQ(AddPerson(*plain, 1, "plain", "c"), 0);
  ASSERT_EQ(AddPerson(*dotted, 2, "dotted", "c"), 0) << ERROR();
  EXPECT_EQ(RECORDS(*dotted), 2);
  ASSERT_EQ(ROLLBACK(), 0);
  EXPECT_EQ(RECORDS(*plain), 0);
  CLOSE(*dotted);
  CLOSE(*plain);
  ASSERT_EQ(OPEN(*plain, kOpenDenyWrite), 0);
  EXPECT_EQ(OPEN(*dotted, kOpenShared), kAccessDenied);
}

// A STRING is stored without its trailing blanks, which are looked for eight bytes at a
// time: every length up to 24 with its last other byte at every place (or none), blanks
// and zero bytes before it, against the plain byte-by-byte count.
TEST(StringColumns, TrailingBlanksAreCountedExactly) {
  for (std::size_t size = 0; size <= 24; ++size) {
    for (std::size_t last = 0; last <= size; ++last) {  // last other byte at last - 1; 0: none
      for (const char before : {'x', ' ', '\0'}) {
        std::string text(size, ' ');
        for (std::size_t i = 0; i + 1 < last; ++i) text[i] = i % 3 == 0 ? before : 'y';
        if (last > 0) text[last - 1] = 'z';
        SCOPED_TRACE("\"" + text + "\"");
        EXPECT_EQ(codec::WithoutTrailingBlanks(text.data(), size), last);
      }
    }
  }
}

// ---- Services ------------------------------------------------------------------------------

TEST_P(TableTest, KeysGetPutDeleteAndDuplicates) {
  auto people = People();
  ASSERT_EQ(CREATE(*people), 0);
  ASSERT_EQ(CREATE(*people), 0);  // a second CREATE keeps the table
  ASSERT_EQ(OPEN(*people, kOpenShared), 0);
  ASSERT_EQ(AddPerson(*people, 1, "Ann", "Oslo"), 0);
  ASSERT_EQ(AddPerson(*people, 2, "Bob", "Rome"), 0);
  ASSERT_EQ(AddPerson(*people, 3, "Cid", "Oslo"), 0);
  EXPECT_EQ(AddPerson(*people, 2, "Dup", "Rome"), kDuplicateKey);
  EXPECT_EQ(RECORDS(*people), 3);

  // GET by the primary key fills the buffer; by a non-unique key, the first in file order.
  CLEAR(*people);
  WHAT(*people, 1).Assign("2");
  ASSERT_EQ(GET(*people, 1), 0);
  EXPECT_EQ(Text(*people, 2), "Bob");
  CLEAR(*people);
  WHAT(*people, 3).Assign("Oslo");
  ASSERT_EQ(GET(*people, 2), 0);
  EXPECT_EQ(Text(*people, 2), "Ann");

  // Not found: 35, buffer unchanged.
  CLEAR(*people);
  WHAT(*people, 1).Assign("9");
  WHAT(*people, 2).Assign("kept");
  EXPECT_EQ(GET(*people, 1), kRecordNotFound);
  EXPECT_EQ(Text(*people, 2), "kept");
  EXPECT_EQ(GET(*people, 4), kInvalidRecordDeclaration);

  // A key of two fields, matched in key order.
  CLEAR(*people);
  WHAT(*people, 3).Assign("Oslo");
  WHAT(*people, 2).Assign("Cid");
  ASSERT_EQ(GET(*people, 3), 0);
  EXPECT_EQ(Text(*people, 1), "3");
  WHAT(*people, 3).Assign("Rome");
  EXPECT_EQ(GET(*people, 3), kRecordNotFound);

  // PUT writes over the current record, memos included; a PUT that duplicates a key fails.
  WHAT(*people, 1).Assign("3");
  ASSERT_EQ(GET(*people, 1), 0);
  WHAT(*people, 2).Assign("Cyd");
  people->SetValue(-1, "note");
  ASSERT_EQ(PUT(*people), 0);
  WHAT(*people, 1).Assign("1");
  EXPECT_EQ(PUT(*people), kDuplicateKey);
  EXPECT_EQ(Ids(*people), "1:Ann 2:Bob 3:Cyd");
  CLEAR(*people);
  WHAT(*people, 1).Assign("3");
  ASSERT_EQ(GET(*people, 1), 0);
  EXPECT_EQ(people->Value(-1), "note");

  // DELETE the current record; afterwards there is none.
  ASSERT_EQ(DELETE(*people), 0);
  EXPECT_EQ(DELETE(*people), kRecordNotAvailable);
  EXPECT_EQ(PUT(*people), kRecordNotAvailable);
  EXPECT_EQ(Ids(*people), "1:Ann 2:Bob");
}

// AddRecords stores what one ADD per image would: every column kind (texts, numbers, a NaN
// and a -0 stored as bytes, a DECIMAL, an array), the memo and blob as they are, in order,
// however the count falls on the rows the driver puts in one statement; the last record is
// current, the record buffer untouched.
TEST_P(TableTest, AddRecordsStoresWhatAddsWould) {
  auto layout = LayoutBuilder()
                    .Prefix("M")
                    .Long("Id")
                    .String("Str", 12)
                    .CString("CStr", 8)
                    .PString("PStr", 6)
                    .Real("R")
                    .Decimal("D", 9, 3)
                    .Short("Arr")
                    .Dim(3)
                    .Build();
  const std::string blob("a\0b\xff", 4);
  for (const std::size_t count : {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{65},
                                  std::size_t{130}, std::size_t{200}}) {
    for (const bool in_transaction : {true, false}) {
      SCOPED_TRACE(std::to_string(count) +
                   (in_transaction ? " records in a transaction" : " records without one"));
      const std::string name = "m" + std::to_string(count) + (in_transaction ? "t" : "a");
      File file(layout, name, Path(name + ".db"));
      ASSERT_EQ(file.AddMemo("Memo", 20), 0);
      ASSERT_EQ(file.AddBlob("Data"), 0);
      ASSERT_EQ(CREATE(file), 0) << ERROR();
      ASSERT_EQ(OPEN(file, kOpenShared), 0) << ERROR();
      std::vector<std::byte> images;
      for (std::size_t i = 0; i < count; ++i) {
        CLEAR(file);
        WHAT(file, 1).Assign(static_cast<std::int64_t>(i + 1));
        WHAT(file, 2).Assign(i % 7 == 0 ? "" : "s" + std::to_string(i));
        WHAT(file, 3).Assign("c" + std::to_string(i % 1000));
        WHAT(file, 4).Assign(std::to_string(i));
        const double real = i % 5 == 0   ? std::numeric_limits<double>::quiet_NaN()
                            : i % 5 == 1 ? -0.0
                                         : static_cast<double>(i) / 8;
        std::memcpy(file.record().data() + file.layout().field(5).offset, &real, sizeof real);
        WHAT(file, 6).Assign(std::to_string(i) + ".125");
        for (int k = 1; k <= 3; ++k) WHAT(file, 7, k).Assign(static_cast<std::int64_t>(i * k));
        images.insert(images.end(), file.record().data(),
                      file.record().data() + file.record().size());
      }
      CLEAR(file);
      WHAT(file, 2).Assign("buffer");
      ASSERT_TRUE(file.SetValue(-1, "memo " + std::to_string(count)));
      ASSERT_TRUE(file.SetValue(-2, blob));
      const std::vector<std::byte> buffer(file.record().data(),
                                          file.record().data() + file.record().size());
      if (in_transaction) {
        ASSERT_EQ(LOGOUT(1, file), 0);
      }
      std::size_t added = 99999;
      ASSERT_EQ(AddRecords(file, images.data(), count, &added), 0) << ERROR();
      EXPECT_EQ(added, count);
      EXPECT_EQ(std::memcmp(buffer.data(), file.record().data(), buffer.size()), 0);
      if (in_transaction) {
        ASSERT_EQ(COMMIT(), 0);
      }
      EXPECT_EQ(RECORDS(file), static_cast<std::int64_t>(count));

      // The last record is current: PUT writes over it.
      WHAT(file, 1).Assign(std::int64_t{-1});
      ASSERT_EQ(PUT(file), 0) << ERROR();
      std::memcpy(images.data() + (count - 1) * buffer.size(), file.record().data(), buffer.size());

      ASSERT_EQ(SET(file), 0);
      for (std::size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        std::memset(file.record().data(), 0x55, buffer.size());
        ASSERT_TRUE(file.SetValue(-1, ""));
        ASSERT_TRUE(file.SetValue(-2, ""));
        ASSERT_EQ(NEXT(file), 0) << ERROR();
        EXPECT_EQ(
            std::memcmp(images.data() + i * buffer.size(), file.record().data(), buffer.size()), 0);
        EXPECT_EQ(file.Value(-1), "memo " + std::to_string(count));
        EXPECT_EQ(file.Value(-2), blob);
      }
      EXPECT_EQ(NEXT(file), kRecordNotAvailable);
    }
  }
}

// Wide records: fewer of them an INSERT (300 columns), or one (1200 columns; more than a
// server's row holds).
TEST_P(TableTest, AddRecordsOfWideRecords) {
  if (OnServer()) GTEST_SKIP() << kSqliteFileOnly;
  for (const int width : {300, 1200}) {
    SCOPED_TRACE(std::to_string(width) + " columns");
    LayoutBuilder builder;
    builder.Prefix("W");
    for (int n = 1; n <= width; ++n) builder.Long("F" + std::to_string(n));
    const std::string name = "wide" + std::to_string(width);
    File file(builder.Build(), name, Path(name + ".db"));
    ASSERT_EQ(CREATE(file), 0) << ERROR();
    ASSERT_EQ(OPEN(file, kOpenShared), 0) << ERROR();
    constexpr std::size_t kCount = 11;
    std::vector<std::byte> images;
    for (std::size_t i = 0; i < kCount; ++i) {
      for (int n = 1; n <= width; ++n)
        WHAT(file, n).Assign(static_cast<std::int64_t>(i * 10000 + static_cast<std::size_t>(n)));
      images.insert(images.end(), file.record().data(),
                    file.record().data() + file.record().size());
    }
    ASSERT_EQ(LOGOUT(1, file), 0);
    ASSERT_EQ(AddRecords(file, images.data(), kCount, nullptr), 0) << ERROR();
    ASSERT_EQ(COMMIT(), 0);
    ASSERT_EQ(SET(file), 0);
    for (std::size_t i = 0; i < kCount; ++i) {
      ASSERT_EQ(NEXT(file), 0) << ERROR();
      EXPECT_EQ(std::memcmp(images.data() + i * file.record().size(), file.record().data(),
                            file.record().size()),
                0)
          << i;
    }
    EXPECT_EQ(NEXT(file), kRecordNotAvailable);
  }
}

// AddRecords stops at the first record a unique key refuses, wherever it falls among the
// rows the driver puts in one statement: the records before it are stored (and in a
// transaction stay until it ends), the error is the one its ADD would give.
TEST_P(TableTest, AddRecordsStopsAtTheFirstRefusedRecord) {
  struct Case {
    const char* what;
    std::size_t count;
    std::size_t refused;  // from 0
    int id;               // the refused record's id: a stored one, or one added before it
    bool in_transaction;
  };
  const Case cases[] = {
      {"the first record", 200, 0, 1000, true},
      {"inside the first statement, a stored id", 100, 39, 1000, true},
      {"inside a later statement, an id of its own", 100, 69, 67, true},
      {"an id of the statement before", 200, 70, 60, true},
      {"the last of a full statement", 64, 63, 5, true},
      {"the last of a short tail", 130, 129, 1000, true},
      {"without a transaction", 100, 69, 67, false},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "dup" + std::to_string(++round);
    File file(LayoutBuilder().Prefix("P").Long("Id").String("Name", 8).Build(), name,
              Path(name + ".db"));
    ASSERT_EQ(file.AddKey("BY_ID", {1}, kKeyPrimary), 0);
    ASSERT_EQ(CREATE(file), 0);
    ASSERT_EQ(OPEN(file, kOpenShared), 0);
    WHAT(file, 1).Assign(std::int64_t{1000});
    WHAT(file, 2).Assign("stored");
    ASSERT_EQ(ADD(file), 0);
    std::vector<std::byte> images;
    for (std::size_t i = 0; i < c.count; ++i) {
      WHAT(file, 1).Assign(static_cast<std::int64_t>(i == c.refused ? c.id : i + 1));
      WHAT(file, 2).Assign("n" + std::to_string(i + 1));
      images.insert(images.end(), file.record().data(),
                    file.record().data() + file.record().size());
    }
    if (c.in_transaction) {
      ASSERT_EQ(LOGOUT(1, file), 0);
    }
    std::size_t added = 99999;
    EXPECT_EQ(AddRecords(file, images.data(), c.count, &added), kDuplicateKey);
    EXPECT_EQ(ERRORCODE(), kDuplicateKey);
    const std::string error(ERROR());
    EXPECT_EQ(added, c.refused);
    EXPECT_EQ(InTransaction(), c.in_transaction);
    // The same record alone gets the same error from ADD.
    std::memcpy(file.record().data(), images.data() + c.refused * file.record().size(),
                file.record().size());
    EXPECT_EQ(ADD(file), kDuplicateKey);
    EXPECT_EQ(ERROR(), error);
    if (c.in_transaction) {
      ASSERT_EQ(COMMIT(), 0) << ERROR();
    }
    std::string expected = "1000:stored";
    for (std::size_t i = 0; i < c.refused; ++i)
      expected += " " + std::to_string(i + 1) + ":n" + std::to_string(i + 1);
    EXPECT_EQ(Ids(file), expected);
    EXPECT_EQ(RECORDS(file), static_cast<std::int64_t>(c.refused + 1));
  }
}

// The engine empties a table with SET, then NEXT and DELETE until NEXT fails.
TEST_P(TableTest, NextAndDeleteEmptyTheTableInFileOrder) {
  auto people = People();
  ASSERT_EQ(CREATE(*people), 0);
  ASSERT_EQ(OPEN(*people, kOpenShared), 0);
  for (int id : {5, 3, 9, 1}) ASSERT_EQ(AddPerson(*people, id, "n" + std::to_string(id), "c"), 0);
  EXPECT_EQ(Ids(*people), "5:n5 3:n3 9:n9 1:n1");  // insertion order, not key order
  EXPECT_EQ(NEXT(*people), kRecordNotAvailable);   // stays at the end
  ASSERT_EQ(SET(*people), 0);
  int deleted = 0;
  while (NEXT(*people) == 0) {
    ASSERT_EQ(DELETE(*people), 0);
    ++deleted;
  }
  EXPECT_EQ(deleted, 4);
  EXPECT_EQ(RECORDS(*people), 0);
  ASSERT_EQ(AddPerson(*people, 7, "x", "c"), 0);
  ASSERT_EQ(EMPTY(*people), 0);
  EXPECT_EQ(RECORDS(*people), 0);
}

struct ErrorCase {
  const char* what;
  int expected;
};

TEST_P(TableTest, ErrorsHaveTheirCodes) {
  auto people = People();
  auto closed = People();
  EXPECT_EQ(OPEN(*people), kFileNotFound);  // no database file (no table) yet
  if (!OnServer()) {
    EXPECT_FALSE(fs::exists(Path("people.db")));
  }
  ASSERT_EQ(CREATE(*people), 0);
  File other_table(PeopleLayout(), "nobody", Path("people.db"));
  EXPECT_EQ(OPEN(other_table), kFileNotFound);
  EXPECT_NE(std::string(ERROR()).find("nobody"), std::string::npos);
  // The stored table lacks a column the declaration has.
  File wider(LayoutBuilder()
                 .Prefix("PEO")
                 .Long("Id")
                 .String("Name", 12)
                 .CString("City", 10)
                 .Long("Extra")
                 .Build(),
             "people", Path("people.db"));
  EXPECT_EQ(OPEN(wider), kInvalidRecordDeclaration);

  ASSERT_EQ(OPEN(*people, kOpenReadOnly), 0);
  EXPECT_EQ(STATUS(*people), kStatusReadOnly);
  EXPECT_EQ(OPEN(*people), kAlreadyOpen);
  EXPECT_EQ(people->AddMemo("LATE", 5), kAlreadyOpen);
  EXPECT_EQ(AddPerson(*people, 1, "a", "b"), kAccessDenied);
  EXPECT_EQ(EMPTY(*people), kAccessDenied);
  EXPECT_EQ(LOGOUT(1, *people), kAccessDenied);
  EXPECT_EQ(NEXT(*people), kRecordNotAvailable);  // no SET
  EXPECT_EQ(OPEN(*people, 0x13), kAlreadyOpen);
  ASSERT_EQ(CLOSE(*people), 0);
  EXPECT_EQ(OPEN(*people, 0x13), kAccessDenied);  // access 3 does not exist

  const ErrorCase closed_cases[] = {
      {"ADD", kFileNotOpen},   {"PUT", kFileNotOpen},     {"GET", kFileNotOpen},
      {"SET", kFileNotOpen},   {"NEXT", kFileNotOpen},    {"DELETE", kFileNotOpen},
      {"EMPTY", kFileNotOpen}, {"RECORDS", kFileNotOpen}, {"LOGOUT", kFileNotOpen}};
  for (const ErrorCase& c : closed_cases) {
    SCOPED_TRACE(c.what);
    std::string what = c.what;
    int code = what == "ADD"      ? ADD(*closed)
               : what == "PUT"    ? PUT(*closed)
               : what == "GET"    ? GET(*closed, 1)
               : what == "SET"    ? SET(*closed)
               : what == "NEXT"   ? NEXT(*closed)
               : what == "DELETE" ? DELETE(*closed)
               : what == "EMPTY"  ? EMPTY(*closed)
               : what == "LOGOUT" ? LOGOUT(1, *closed)
                                  : (RECORDS(*closed), ERRORCODE());
    EXPECT_EQ(code, c.expected);
    EXPECT_EQ(ERRORCODE(), c.expected);
  }
  EXPECT_EQ(STATUS(*closed), 0);
  EXPECT_EQ(CLOSE(*closed), 0);
}

// Opens of one table in a process respect each other's sharing.
TEST_P(TableTest, OpenModesShareAsDeclared) {
  auto a = People();
  auto b = People();
  ASSERT_EQ(CREATE(*a), 0);
  struct Case {
    int first;
    int second;
    int expected;
  };
  const Case cases[] = {
      {kOpenShared, kOpenShared, 0},
      {kOpenShared, kOpenReadOnly, 0},
      {kOpenDenyWrite, kOpenReadOnly, 0},  // others may read
      {kOpenDenyWrite, kOpenShared, kAccessDenied},
      {kOpenDenyWrite, kOpenDenyWrite, kAccessDenied},
      {kOpenShared, kOpenDenyWrite, kAccessDenied},  // someone writes already
      {0x12, kOpenReadOnly, kAccessDenied},          // deny all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
    ASSERT_EQ(OPEN(*a, c.first), 0);
    EXPECT_EQ(OPEN(*b, c.second), c.expected);
    EXPECT_EQ(STATUS(*b) != 0, c.expected == 0);
    CLOSE(*a);
    CLOSE(*b);
  }
}

// ---- Transactions --------------------------------------------------------------------------

TEST_P(TableTest, CommitKeepsAndRollbackUndoes) {
  auto people = People();
  ASSERT_EQ(CREATE(*people), 0);
  ASSERT_EQ(OPEN(*people, kOpenShared), 0);
  EXPECT_EQ(COMMIT(), kNoLogoutActive);
  EXPECT_EQ(ROLLBACK(), kNoLogoutActive);

  ASSERT_EQ(LOGOUT(1, *people), 0);
  EXPECT_EQ(LOGOUT(1, *people), kLogoutActive);
  ASSERT_EQ(AddPerson(*people, 1, "kept", "c"), 0);
  ASSERT_EQ(COMMIT(), 0);

  ASSERT_EQ(LOGOUT(1, *people), 0);
  ASSERT_EQ(AddPerson(*people, 2, "gone", "c"), 0);
  ASSERT_EQ(AddPerson(*people, 3, "gone", "c"), 0);
  EXPECT_EQ(RECORDS(*people), 3);  // the transaction sees its own records
  ASSERT_EQ(ROLLBACK(), 0);
  EXPECT_FALSE(InTransaction());
  EXPECT_EQ(Ids(*people), "1:kept");

  // A duplicate inside a batch: the batch is rolled back, earlier batches stay.
  ASSERT_EQ(LOGOUT(1, *people), 0);
  ASSERT_EQ(AddPerson(*people, 4, "batch", "c"), 0);
  ASSERT_EQ(AddPerson(*people, 1, "dup", "c"), kDuplicateKey);
  ASSERT_EQ(ROLLBACK(), 0);
  // The transaction outlives a CLOSE of its table.
  ASSERT_EQ(LOGOUT(1, *people), 0);
  ASSERT_EQ(AddPerson(*people, 5, "late", "c"), 0);
  ASSERT_EQ(CLOSE(*people), 0);
  ASSERT_EQ(COMMIT(), 0);
  ASSERT_EQ(OPEN(*people, kOpenReadOnly), 0);
  EXPECT_EQ(Ids(*people), "1:kept 5:late");
}

// Another connection holds the lock: LOGOUT waits up to its seconds, then fails with 32.
TEST_P(TableTest, LogoutWaitsForAnotherConnectionsLock) {
  if (OnServer()) GTEST_SKIP() << "SQLite's lock of the whole database file";
  auto people = People();
  ASSERT_EQ(CREATE(*people), 0);
  ASSERT_EQ(OPEN(*people, kOpenShared), 0);
  std::atomic<int> stage{0};
  std::thread holder([&] {
    auto mine = People();  // this thread's own connection
    ASSERT_EQ(OPEN(*mine, kOpenShared), 0);
    ASSERT_EQ(LOGOUT(1, *mine), 0);
    ASSERT_EQ(AddPerson(*mine, 1, "holder", "c"), 0);
    stage = 1;
    while (stage != 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(COMMIT(), 0);
  });
  while (stage != 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(LOGOUT(0, *people), kFileLocked);
  EXPECT_EQ(AddPerson(*people, 2, "no wait", "c"), kFileLocked);  // after the usual wait
  stage = 2;
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(LOGOUT(5, *people), 0) << ERROR();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  ASSERT_EQ(AddPerson(*people, 3, "waiter", "c"), 0);
  ASSERT_EQ(COMMIT(), 0);
  holder.join();
  EXPECT_EQ(Ids(*people), "1:holder 3:waiter");
}

// A scan left in the middle must not pin this connection to an old snapshot: the next
// operation sees another connection's commits, can write after them, and NEXT goes on.
TEST_P(TableTest, PausedScanSeesOtherConnectionsCommits) {
  auto people = People();
  ASSERT_EQ(CREATE(*people), 0);
  ASSERT_EQ(OPEN(*people, kOpenShared), 0);
  for (int id = 1; id <= 3; ++id) ASSERT_EQ(AddPerson(*people, id, "n", "c"), 0);
  ASSERT_EQ(SET(*people), 0);
  ASSERT_EQ(NEXT(*people), 0);
  std::thread other([&] {
    auto mine = People();
    ASSERT_EQ(OPEN(*mine, kOpenShared), 0);
    ASSERT_EQ(AddPerson(*mine, 4, "other", "c"), 0);
  });
  other.join();
  EXPECT_EQ(RECORDS(*people), 4);
  ASSERT_EQ(LOGOUT(1, *people), 0) << ERROR();
  ASSERT_EQ(AddPerson(*people, 5, "mine", "c"), 0);
  ASSERT_EQ(COMMIT(), 0);
  std::string rest;
  while (NEXT(*people) == 0) rest += Text(*people, 1);
  EXPECT_EQ(rest, "2345");
}

// A child process commits and dies at once; the parent finds the committed records.
TEST_P(TableTest, CommitSurvivesTheProcessDyingRightAfter) {
  if (OnServer()) GTEST_SKIP() << kSqliteFileOnly;
  const char* child_db = std::getenv("STRATUS_TABLE_CHILD_DB");
  if (child_db != nullptr) {  // the child's part
    File file(PeopleLayout(), "people", child_db);
    if (OPEN(file, kOpenShared) != 0 || LOGOUT(1, file) != 0) std::_Exit(3);
    for (int id = 1; id <= 100; ++id) {
      if (AddPerson(file, id, "child", "c") != 0) std::_Exit(4);
    }
    if (COMMIT() != 0) std::_Exit(5);
    fs::remove_all(dir_);  // the child's own folder; the database is in the parent's
    std::abort();          // no close, no flush of ours
  }
  auto people = People();
  ASSERT_EQ(CREATE(*people), 0);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string command =
      "STRATUS_TABLE_CHILD_DB='" + Path("people.db") + "' '" + self +
      "' --gtest_filter=*/TableTest.CommitSurvivesTheProcessDyingRightAfter/Sqlite"
      " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  EXPECT_NE(status, 0);  // it died
  ASSERT_EQ(OPEN(*people, kOpenReadOnly), 0) << ERROR();
  EXPECT_EQ(RECORDS(*people), 100);
}

// ---- Damaged files -------------------------------------------------------------------------

TEST_P(TableTest, DamagedDatabaseFileIsAnErrorNotACrash) {
  if (OnServer()) GTEST_SKIP() << kSqliteFileOnly;
  {
    std::ofstream garbage(Path("garbage.db"), std::ios::binary);
    for (int i = 0; i < 4096; ++i) garbage.put(static_cast<char>(i * 7));
  }
  auto file = People("garbage.db");
  EXPECT_EQ(OPEN(*file), kFileSystemError);
  EXPECT_NE(std::string(ERROR()).find("Damaged"), std::string::npos) << ERROR();
  EXPECT_EQ(CREATE(*file), kFileSystemError);

  // A real database whose pages are overwritten after the header.
  auto people = People();
  ASSERT_EQ(CREATE(*people), 0);
  ASSERT_EQ(OPEN(*people, kOpenShared), 0);
  ASSERT_EQ(LOGOUT(1, *people), 0);
  for (int id = 1; id <= 2000; ++id) ASSERT_EQ(AddPerson(*people, id, "n", "city"), 0);
  ASSERT_EQ(COMMIT(), 0);
  ASSERT_EQ(CLOSE(*people), 0);
  people.reset();
  {
    std::fstream db(Path("people.db"), std::ios::in | std::ios::out | std::ios::binary);
    db.seekp(4096);
    for (int i = 0; i < 200000; ++i) db.put(static_cast<char>(0x5a ^ i));
  }
  fs::remove(Path("people.db-wal"));
  fs::remove(Path("people.db-shm"));
  auto again = People();
  int code = OPEN(*again, kOpenShared);
  if (code == 0) {
    RECORDS(*again);
    code = ERRORCODE();
    if (code == 0) {
      SET(*again);
      while ((code = NEXT(*again)) == 0) {
      }
    }
  }
  EXPECT_TRUE(code == kFileSystemError || code == kInvalidRecordDeclaration ||
              code == kFileNotFound)
      << code << " " << ERROR();
}

INSTANTIATE_TEST_SUITE_P(Drivers, TableTest, fixtures::kAllTableDrivers, fixtures::TableDriverName);

}  // namespace
}  // namespace rt
