// Fuzzes the zip reader: any bytes as an archive, loaded with and without a password.
// Seeds in fuzz/filebuffer_zip_corpus/: small archives made by `zip` (deflated, stored,
// with -P). Run: filebuffer_zip_fuzz -max_len=4096 <copy of the corpus folder>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

#include "base/log_sink.h"
#include "filebuffer/zelt_binary.h"

namespace {

const std::string& ArchivePath() {
  static const std::string path = [] {
    std::random_device random;
    return (std::filesystem::temp_directory_path() /
            ("filebuffer_zip_fuzz_" + std::to_string(random()) + ".zip"))
        .string();
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    zelt::SetLogSink([](std::string_view) {});
    return true;
  }();
  (void)quiet;
  {
    std::ofstream out(ArchivePath(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  for (const char* password : {"", "pw"}) {
    zelt::ZeltBinary object;
    object.ZipUseZip = 1;
    object.ZipDontShowMessages = 1;
    object.ZipPassword = password;
    object._ExtraBufferSize = size % 64;
    if (object.Load(ArchivePath()) == 0 && object.BinDataLen > 0) {
      (void)object.SearchAndReplace("<", "&lt;");
    }
  }
  std::filesystem::remove(ArchivePath() + ".tmp");
  return 0;
}
