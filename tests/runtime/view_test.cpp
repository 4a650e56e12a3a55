#include "runtime/view.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/error.h"
#include "runtime/record_services.h"
#include "tests/fixtures/table_drivers.h"

namespace rt {
namespace {

// Orders joined to customers (and customers to their country) in one database, on every
// driver (table_drivers.h).
class ViewTest : public fixtures::TableDriverTest {
 protected:
  ViewTest()
      : customers_(
            LayoutBuilder().Prefix("CUS").Long("Id").String("Name", 10).String("Land", 2).Build(),
            "customers"),
        orders_(LayoutBuilder().Prefix("ORD").Long("No").Long("Customer").Real("Amount").Build(),
                "orders"),
        lands_(LayoutBuilder().Prefix("LAN").String("Code", 2).String("Name", 8).Build(),
               "lands") {}

  void SetUp() override {
    TableDriverTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    EXPECT_EQ(customers_.AddKey("BY_ID", {1}, kKeyPrimary), 0);
    EXPECT_EQ(customers_.AddMemo("NOTE", 50), 0);
    EXPECT_EQ(orders_.AddKey("BY_NO", {1}, kKeyPrimary), 0);
    EXPECT_EQ(orders_.AddKey("BY_CUSTOMER", {2}), 0);
    EXPECT_EQ(lands_.AddKey("BY_CODE", {1}, kKeyPrimary), 0);
    for (File* f : {&customers_, &orders_, &lands_}) {
      EXPECT_EQ(f->SetName(Database("shop.db")), 0);
      EXPECT_EQ(CREATE(*f), 0) << ERROR();
      EXPECT_EQ(OPEN(*f, kOpenShared), 0) << ERROR();
    }
    AddCustomer(1, "Ann", "NO", "vip");
    AddCustomer(2, "Bob", "IT", "");
    AddLand("NO", "Norway");
    AddOrder(10, 2, 5.5);
    AddOrder(11, 1, 7);
    AddOrder(12, 3, 1);  // no such customer
    AddOrder(13, 2, 2.25);
  }
  ~ViewTest() override {
    for (File* f : {&customers_, &orders_, &lands_}) CLOSE(*f);
  }

  void AddCustomer(int id, const char* name, const char* land, const char* note) {
    CLEAR(customers_);
    WHAT(customers_, 1).Assign(std::int64_t{id});
    WHAT(customers_, 2).Assign(name);
    WHAT(customers_, 3).Assign(land);
    customers_.SetValue(-1, note);
    ASSERT_EQ(ADD(customers_), 0);
  }
  void AddOrder(int no, int customer, double amount) {
    WHAT(orders_, 1).Assign(std::int64_t{no});
    WHAT(orders_, 2).Assign(std::int64_t{customer});
    WHAT(orders_, 3).Assign(amount);
    ASSERT_EQ(ADD(orders_), 0);
  }
  void AddLand(const char* code, const char* name) {
    WHAT(lands_, 1).Assign(code);
    WHAT(lands_, 2).Assign(name);
    ASSERT_EQ(ADD(lands_), 0);
  }

  static std::string Text(const File& file, int n) {
    std::string text(WHAT(file, n).Text());
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }

  // Every row: "order/customer name/land name/memo", read through the tables' buffers.
  std::string Rows(View& view) {
    std::string out;
    EXPECT_EQ(SET(view), 0);
    while (NEXT(view) == 0) {
      out += (out.empty() ? "" : " ") + Text(orders_, 1) + "/" + Text(customers_, 2);
      if (view.TableCount() > 2) out += "/" + Text(lands_, 2);
      out += "/" + std::string(customers_.Value(-1));
    }
    EXPECT_EQ(ERRORCODE(), kRecordNotAvailable);
    return out;
  }

  File customers_;
  File orders_;
  File lands_;
};

TEST_P(ViewTest, OuterJoinFillsBothBuffersAndClearsTheUnmatched) {
  View view(orders_);
  ASSERT_EQ(view.Join(customers_, 1, {2}), 2);
  ASSERT_EQ(OPEN(view), 0) << ERROR();
  EXPECT_EQ(STATUS(view), 1);
  EXPECT_EQ(Rows(view), "10/Bob/ 11/Ann/vip 12// 13/Bob/");
  EXPECT_EQ(NEXT(view), kRecordNotAvailable);  // until SET
  EXPECT_EQ(Rows(view), "10/Bob/ 11/Ann/vip 12// 13/Bob/");
}

// Other work on the connection between two rows does not lose the view's place.
TEST_P(ViewTest, NextGoesOnAfterOtherWorkOnTheTables) {
  View view(orders_);
  ASSERT_EQ(view.Join(customers_, 1, {2}), 2);
  ASSERT_EQ(OPEN(view), 0);
  ASSERT_EQ(NEXT(view), 0);
  ASSERT_EQ(NEXT(view), 0);
  EXPECT_EQ(Text(orders_, 1), "11");
  AddLand("IT", "Italy");
  EXPECT_EQ(RECORDS(lands_), 2);
  ASSERT_EQ(NEXT(view), 0);
  EXPECT_EQ(Text(orders_, 1), "12");
}

// A scan that starts again after other work goes on from the last row it delivered: every
// row still there comes exactly once, whatever was deleted or added before that row.
TEST_P(ViewTest, ScanGoesOnFromItsPositionWhateverChangedBeforeIt) {
  auto order_no = [&](int no) {
    CLEAR(orders_);
    WHAT(orders_, 1).Assign(std::int64_t{no});
  };
  struct Step {
    const char* change;  // done after the rows read so far
    int count;           // how many rows NEXT reads next
    const char* rows;    // which
  };
  // Customers (file order Ann, Bob) with their orders (Ann: 11; Bob: 10, 13).
  View by_customer(customers_);
  ASSERT_EQ(by_customer.Join(orders_, 2, {1}), 2);
  ASSERT_EQ(OPEN(by_customer), 0) << ERROR();
  ASSERT_EQ(SET(by_customer), 0);
  const Step steps[] = {
      {"", 2, "Ann/11 Bob/10"},
      {"delete 11", 1, "Bob/13"},                   // a row before the position is gone
      {"add 14 for Ann, 15 for Bob", 1, "Bob/15"},  // one before, one after the position
      {"delete 15 (the current row)", 0, ""},
      {"add 16 for Bob", 1, "Bob/16"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.change);
    const std::string change = step.change;
    if (change == "delete 11") {
      order_no(11);
      ASSERT_EQ(GET(orders_, 1), 0);
      ASSERT_EQ(DELETE(orders_), 0);
    } else if (change.starts_with("add 14")) {
      AddOrder(14, 1, 1);
      AddOrder(15, 2, 1);
    } else if (change.starts_with("delete 15")) {
      ASSERT_EQ(DELETE(orders_), 0);  // the view's last row made order 15 current
    } else if (change == "add 16 for Bob") {
      AddOrder(16, 2, 1);
    }
    std::string rows;
    for (int n = 0; n < step.count; ++n) {
      ASSERT_EQ(NEXT(by_customer), 0);
      rows += (rows.empty() ? "" : " ") + Text(customers_, 2) + "/" + Text(orders_, 1);
    }
    EXPECT_EQ(rows, step.rows);
  }
  EXPECT_EQ(NEXT(by_customer), kRecordNotAvailable);

  // One table: ids 1..5, the first deleted after the second row was read.
  View one(lands_);
  for (const char* code : {"A1", "A2", "A3", "A4"}) AddLand(code, "x");
  ASSERT_EQ(OPEN(one), 0);
  ASSERT_EQ(SET(one), 0);
  std::string codes;
  while (NEXT(one) == 0) {
    codes += Text(lands_, 1) + " ";
    if (codes == "NO A1 ") {
      CLEAR(lands_);
      WHAT(lands_, 1).Assign("NO");
      ASSERT_EQ(GET(lands_, 1), 0);
      ASSERT_EQ(DELETE(lands_), 0);
    }
  }
  EXPECT_EQ(codes, "NO A1 A2 A3 A4 ");
}

// An outer join's row without a match is a position too.
TEST_P(ViewTest, ScanGoesOnAfterARowWithoutAMatch) {
  View view(orders_);
  ASSERT_EQ(view.Join(customers_, 1, {2}), 2);
  ASSERT_EQ(OPEN(view), 0);
  std::string rows;
  ASSERT_EQ(SET(view), 0);
  while (NEXT(view) == 0) {
    rows += Text(orders_, 1) + "/" + Text(customers_, 2) + " ";
    EXPECT_EQ(RECORDS(customers_), 2);  // other work between rows
  }
  EXPECT_EQ(rows, "10/Bob 11/Ann 12/ 13/Bob ");
}

TEST_P(ViewTest, InnerAndNestedJoins) {
  View view(orders_);
  ASSERT_EQ(view.Join(customers_, 1, {2}, JoinKind::kInner), 2);
  ASSERT_EQ(view.Join(lands_, 1, {3}, JoinKind::kOuter, 2), 3);
  ASSERT_EQ(OPEN(view), 0) << ERROR();
  EXPECT_EQ(Rows(view), "10/Bob// 11/Ann/Norway/vip 13/Bob//");
}

TEST_P(ViewTest, FieldsComeFromProjectionsThenWholeTables) {
  View view(orders_);
  ASSERT_EQ(view.Join(customers_, 1, {2}), 2);
  ASSERT_EQ(view.Project(2, 2), 0);
  ASSERT_EQ(view.Project(2, 1), 0);
  // customers projected: its two fields; orders not: all three of its fields after them.
  ASSERT_EQ(view.FieldCount(), 5);
  const int expected[][2] = {{2, 2}, {2, 1}, {1, 1}, {1, 2}, {1, 3}};
  for (int n = 1; n <= 5; ++n) {
    EXPECT_EQ(view.FieldTable(n), expected[n - 1][0]) << n;
    EXPECT_EQ(view.FieldNumber(n), expected[n - 1][1]) << n;
  }
  EXPECT_EQ(view.FieldTable(6), 0);
  EXPECT_EQ(&view.Table(2), &customers_);
  EXPECT_EQ(view.TableCount(), 2);
}

TEST_P(ViewTest, OpenErrors) {
  View view(orders_);
  ASSERT_EQ(view.Join(customers_, 1, {2}), 2);
  EXPECT_EQ(SET(view), kFileNotOpen);
  EXPECT_EQ(NEXT(view), kFileNotOpen);
  ASSERT_EQ(OPEN(view), 0);
  ASSERT_EQ(NEXT(view), 0);
  EXPECT_EQ(OPEN(view), kAlreadyOpen);  // and it keeps its place:
  ASSERT_EQ(NEXT(view), 0);
  EXPECT_EQ(Text(orders_, 1), "11");
  EXPECT_EQ(view.Project(1, 1), kAlreadyOpen);
  ASSERT_EQ(CLOSE(view), 0);
  EXPECT_EQ(STATUS(view), 0);

  CLOSE(customers_);
  EXPECT_EQ(OPEN(view), kFileNotOpen);
  ASSERT_EQ(OPEN(customers_, kOpenShared), 0);

  File elsewhere(LayoutBuilder().Long("Id").Build(), "other", Database("other.db"));
  ASSERT_EQ(elsewhere.AddKey("K", {1}), 0);
  ASSERT_EQ(CREATE(elsewhere), 0);
  ASSERT_EQ(OPEN(elsewhere, kOpenShared), 0);
  View split(orders_);
  ASSERT_EQ(split.Join(elsewhere, 1, {2}), 2);
  EXPECT_EQ(OPEN(split), kInvalidRecordDeclaration);

  View bad(orders_);
  EXPECT_EQ(bad.Join(customers_, 2, {2}), 0);     // no key 2
  EXPECT_EQ(bad.Join(customers_, 1, {2, 3}), 0);  // more links than key fields
  EXPECT_EQ(bad.Project(3, 1), kInvalidRecordDeclaration);
  EXPECT_EQ(OPEN(bad), kInvalidRecordDeclaration);
}

INSTANTIATE_TEST_SUITE_P(Drivers, ViewTest, fixtures::kAllTableDrivers, fixtures::TableDriverName);

TEST(BindTest, PushBindPopRestoresTheBindings) {
  auto layout = LayoutBuilder().Long("A").Build();
  Record a(layout), b(layout);
  BIND(a);
  PUSHBIND();
  EXPECT_TRUE(BoundRecords().empty());
  EXPECT_EQ(BindDepth(), 1);
  BIND(b);
  ASSERT_EQ(BoundRecords().size(), 1u);
  EXPECT_EQ(BoundRecords()[0].data(), b.data());
  POPBIND();
  ASSERT_EQ(BoundRecords().size(), 1u);
  EXPECT_EQ(BoundRecords()[0].data(), a.data());
  POPBIND();  // nothing pushed: empties
  EXPECT_TRUE(BoundRecords().empty());
  EXPECT_EQ(BindDepth(), 0);
}

}  // namespace
}  // namespace rt
