// File buffer throughput: whole-file load, safe save, search and replace, zip save and
// load (with and without a password), on a 16 MB document in a temporary folder.
// memcpy of the same bytes is the reference figure.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/log_sink.h"
#include "filebuffer/zelt_binary.h"

namespace {

// 16 * 1,048,576 = 16,777,216 bytes.
constexpr size_t kSize = 16 << 20;

std::string Document() {
  std::string text;
  text.reserve(kSize);
  for (int i = 0; text.size() < kSize; ++i) {
    text += "<row><id>" + std::to_string(i) + "</id><name>station " + std::to_string(i % 977) +
            "</name></row>\r\n";
  }
  // The loop stops at or past kSize, so this cuts the last row to give exactly kSize bytes.
  text.resize(kSize);
  return text;
}

const std::string& Doc() {
  // Built once, so the benchmarks all work on the same bytes.
  static const std::string doc = Document();
  return doc;
}

std::string Folder() {
  static const std::string folder = [] {
    auto path = std::filesystem::temp_directory_path() / "filebuffer_bench";
    std::filesystem::create_directories(path);
    // Runs once, with the first request for the folder, and drops log lines for the whole process
    // from then on.
    zelt::SetLogSink([](std::string_view) {});
    return path.string();
  }();
  return folder;
}

void Fill(zelt::ZeltBinary& object, size_t extra = 0) {
  // Requests the document's size plus `extra`, but the length set below covers the document alone,
  // leaving the rest as spare room. Even with half as much again, 25,165,824 fits in a LONG.
  object._NewBinData(static_cast<zelt::LONG>(Doc().size() + extra));
  std::memcpy(object.BinData, Doc().data(), Doc().size());
  object.BinDataLen = static_cast<zelt::LONG>(Doc().size());
}

void BM_Memcpy(benchmark::State& state) {
  std::string copy(Doc().size(), ' ');
  for (auto _ : state) {
    std::memcpy(copy.data(), Doc().data(), Doc().size());
    // Keeps the compiler from dropping a copy whose result is otherwise unread.
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Doc().size()));
}
BENCHMARK(BM_Memcpy);

void BM_Save(benchmark::State& state) {
  zelt::ZeltBinary object;
  Fill(object);
  std::string file = Folder() + "/plain.xml";
  for (auto _ : state) object.Save(file);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Doc().size()));
}
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond);

void BM_Load(benchmark::State& state) {
  std::string file = Folder() + "/plain.xml";
  {
    zelt::ZeltBinary writer;
    // Writes its own input, so this benchmark also works when BM_Save is filtered out.
    Fill(writer);
    writer.Save(file);
  }
  zelt::ZeltBinary object;
  for (auto _ : state) object.Load(file);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Doc().size()));
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);

// Arg 0: same length (in place); 1: growing (work buffer, one copy back).
void BM_SearchAndReplace(benchmark::State& state) {
  zelt::ZeltBinary object;
  for (auto _ : state) {
    state.PauseTiming();
    // Each pass needs the original document again, since the previous one has changed it; the
    // refill is kept out of the timing. The longer text adds 6 characters per match, and with rows
    // of at least 45 bytes that is under 2.3 million bytes, well within the spare 8,388,608.
    Fill(object, kSize / 2);
    state.ResumeTiming();
    object.SearchAndReplace("<name>", state.range(0) == 0 ? "<NAME>" : "<name x=\"1\">");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Doc().size()));
}
BENCHMARK(BM_SearchAndReplace)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Arg: 0 plain entry, 1 entry with a password (own deflate and encryption).
void BM_ZipSave(benchmark::State& state) {
  zelt::ZeltBinary object;
  object.ZipUseZip = 1;
  object.ZipPassword = state.range(0) != 0 ? "password" : "";
  Fill(object);
  std::string file = Folder() + "/doc.zip";
  for (auto _ : state) object.Save(file);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Doc().size()));
}
BENCHMARK(BM_ZipSave)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ZipLoad(benchmark::State& state) {
  // The argument is part of the name, so the plain and the password archive are separate files,
  // and neither is the doc.zip that BM_ZipSave writes.
  std::string file = Folder() + "/doc" + std::to_string(state.range(0)) + ".zip";
  std::string password = state.range(0) != 0 ? "password" : "";
  {
    zelt::ZeltBinary writer;
    writer.ZipUseZip = 1;
    writer.ZipPassword = password;
    Fill(writer);
    writer.Save(file);
  }
  zelt::ZeltBinary object;
  object.ZipUseZip = 1;
  // Has to equal the writer's password for the same argument.
  object.ZipPassword = password;
  for (auto _ : state) {
    // A failed load is reported as an error, so that it does not pass for a fast one.
    if (object.Load(file) != 0) state.SkipWithError("load failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Doc().size()));
}
BENCHMARK(BM_ZipLoad)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main(), which runs the benchmarks registered above and handles the library's
// command-line flags.
BENCHMARK_MAIN();
