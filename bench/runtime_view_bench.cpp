// A view scan that looks a record up in another table for every row, against the same loop
// over the view's primary table. Orders (20,000 by default) are read in file order, joined
// to their customer in the view; for every row the order's product is fetched by key (GET)
// from a third table. The GET makes the view's scan start again at every row, so the view
// must find its place again at once: the goal is a view loop of at most about twice the
// table loop, and above all the same growth with the number of rows (linear).
//
//   runtime_view_bench [--orders=N] [Google Benchmark flags]
//
// The summary gives both loops' best times of three and the view's time over the table's;
// the same loops are then registered as Google Benchmark cases.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "platform/error.h"
#include "runtime/record_services.h"
#include "runtime/table.h"
#include "runtime/transaction.h"
#include "runtime/view.h"

namespace {

namespace fs = std::filesystem;

std::int64_t g_orders = 20000;
constexpr int kCustomers = 1000;
constexpr int kProducts = 500;

const fs::path& Folder() {
  static const fs::path folder = [] {
    fs::path p = fs::temp_directory_path() /
                 ("stratus_view_bench_" + std::to_string(std::random_device()()));
    fs::create_directories(p);
    return p;
  }();
  return folder;
}

std::string DbPath() {
  return (Folder() / "shop.db").string();
}

struct Shop {
  rt::File orders{rt::LayoutBuilder()
                      .Prefix("ORD")
                      .Long("No")
                      .Long("Customer")
                      .Long("Product")
                      .Real("Amount")
                      .Build(),
                  "orders", DbPath()};
  rt::File customers{
      rt::LayoutBuilder().Prefix("CUS").Long("Id").String("Name", 30).String("City", 20).Build(),
      "customers", DbPath()};
  rt::File products{
      rt::LayoutBuilder().Prefix("PRO").Long("Id").String("Name", 30).Real("Price").Build(),
      "products", DbPath()};

  bool Open() {
    if (orders.AddKey("BY_NO", {1}, rt::kKeyPrimary) != 0 ||
        customers.AddKey("BY_ID", {1}, rt::kKeyPrimary) != 0 ||
        products.AddKey("BY_ID", {1}, rt::kKeyPrimary) != 0)
      return false;
    for (rt::File* f : {&orders, &customers, &products}) {
      if (rt::CREATE(*f) != 0 || rt::OPEN(*f, rt::kOpenShared) != 0) return false;
    }
    return true;
  }
};

bool Fill(Shop& shop) {
  if (rt::RECORDS(shop.orders) == g_orders) return true;
  if (rt::LOGOUT(5, shop.orders) != 0) return false;
  for (int i = 1; i <= kCustomers; ++i) {
    rt::CLEAR(shop.customers);
    rt::WHAT(shop.customers, 1).Assign(std::int64_t{i});
    rt::WHAT(shop.customers, 2).Assign("Customer " + std::to_string(i));
    if (rt::ADD(shop.customers) != 0) return false;
  }
  for (int i = 1; i <= kProducts; ++i) {
    rt::CLEAR(shop.products);
    rt::WHAT(shop.products, 1).Assign(std::int64_t{i});
    rt::WHAT(shop.products, 2).Assign("Product " + std::to_string(i));
    rt::WHAT(shop.products, 3).Assign(i * 0.5);
    if (rt::ADD(shop.products) != 0) return false;
  }
  for (std::int64_t i = 1; i <= g_orders; ++i) {
    rt::WHAT(shop.orders, 1).Assign(i);
    rt::WHAT(shop.orders, 2).Assign(std::int64_t{1 + (i * 7) % kCustomers});
    rt::WHAT(shop.orders, 3).Assign(std::int64_t{1 + (i * 13) % kProducts});
    rt::WHAT(shop.orders, 4).Assign(static_cast<double>(i) * 0.25);
    if (rt::ADD(shop.orders) != 0) return false;
  }
  return rt::COMMIT() == 0;
}

// One GET of the current order's product; its price is what the loops add up.
double LookUpProduct(Shop& shop) {
  rt::WHAT(shop.products, 1).Assign(rt::WHAT(shop.orders, 3));
  if (rt::GET(shop.products, 1) != 0) return -1e9;
  return std::strtod(std::string(rt::WHAT(shop.products, 3).Text()).c_str(), nullptr);
}

// Rows read, or -1 on failure; `sum` gets the looked-up prices.
std::int64_t TableLoop(Shop& shop, double* sum) {
  std::int64_t rows = 0;
  rt::SET(shop.orders);
  while (rt::NEXT(shop.orders) == 0) {
    *sum += LookUpProduct(shop);
    ++rows;
  }
  return rt::ERRORCODE() == rt::kRecordNotAvailable ? rows : -1;
}

std::int64_t ViewLoop(Shop& shop, double* sum) {
  rt::View view(shop.orders);
  if (view.Join(shop.customers, 1, {2}) != 2 || rt::OPEN(view) != 0) return -1;
  std::int64_t rows = 0;
  rt::SET(view);
  while (rt::NEXT(view) == 0) {
    *sum += LookUpProduct(shop);
    ++rows;
  }
  return rt::ERRORCODE() == rt::kRecordNotAvailable ? rows : -1;
}

using Loop = std::int64_t (*)(Shop&, double*);

void BM_Loop(benchmark::State& state, Loop loop) {
  Shop shop;
  if (!shop.Open() || !Fill(shop)) return state.SkipWithError("set-up");
  for (auto _ : state) {
    double sum = 0;
    if (loop(shop, &sum) != g_orders) return state.SkipWithError("wrong row count");
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * g_orders);
}

BENCHMARK_CAPTURE(BM_Loop, table_next_get, &TableLoop)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Loop, view_next_get, &ViewLoop)->Unit(benchmark::kMillisecond);

double BestSeconds(Shop& shop, Loop loop) {
  double best = 1e300;
  for (int round = 0; round < 3; ++round) {
    double sum = 0;
    const auto start = std::chrono::steady_clock::now();
    if (loop(shop, &sum) != g_orders) return -1;
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--orders=", 9) == 0) g_orders = std::atoll(argv[i] + 9);
  }
  {
    Shop shop;
    if (!shop.Open() || !Fill(shop)) {
      std::fprintf(stderr, "set-up failed: %s\n", rt::ERROR().data());
      return 1;
    }
    const double table = BestSeconds(shop, &TableLoop);
    const double view = BestSeconds(shop, &ViewLoop);
    std::printf(
        "%lld rows, one GET per row: table loop %.3f s, view loop %.3f s, view/table %.2f\n",
        static_cast<long long>(g_orders), table, view, view / table);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(Folder());
  return 0;
}
