// paths.cpp - file identity and the names of standard streams.
#include "cli/paths.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>
#include <vector>

#include "cli/failure.h"
#include "platform/os.h"

namespace cli {

bool IsStandardStream(const std::string& path) {
  return path == "-";
}

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  // With an error_code the call does not throw for a missing file; the error counts as "not the
  // same".
  const bool same = std::filesystem::equivalent(a, b, ec);
  return !ec && same;
}

bool IsTheDatabase(const std::string& out, const std::string& db) {
  // The empty suffix stands for the database itself: for "a.db" the names tried are "a.db",
  // "a.db-journal", "a.db-wal" and "a.db-shm".
  for (const char* side : {"", "-journal", "-wal", "-shm"}) {
    if (SameFile(out, db + side)) return true;
  }
  return false;
}

bool HasZipName(const std::string& path) {
  // Keeps the subtraction below from wrapping around for short names; ".zip" alone is long enough
  // and counts.
  if (path.size() < 4) return false;
  std::string end = path.substr(path.size() - 4);
  // Lowers ASCII letters by hand, so the result does not depend on the locale: "A.ZIP" matches.
  for (char& c : end) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return end == ".zip";
}

namespace {

// A new name in the temporary folder, for this process only.
std::string TemporaryName(const char* what) {
  // Counts across the whole process, so two spools in one run get different names: process 4711
  // makes "stratus-xml-4711-0.xml", then "stratus-xml-4711-1.xml".
  static std::atomic<int> serial{0};
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
  if (ec) folder = "/tmp";
  return (folder / ("stratus-xml-" + std::to_string(platform::ProcessId()) + "-" +
                    std::to_string(serial++) + "." + what))
      .string();
}

void Copy(std::istream& from, std::ostream& to) {
  char chunk[1 << 16];
  // The last read usually comes up short and fails, yet its bytes still count: 70000 bytes arrive
  // as 65536 and then 4464. Only a read of nothing ends the loop.
  while (from.read(chunk, sizeof chunk) || from.gcount() > 0) {
    to.write(chunk, from.gcount());
    // Write errors are not reported here; the caller tests the state of its stream afterwards.
    if (!to) return;
  }
}

void RemoveQuietly(const std::string& path) {
  // The error is dropped because destructors call this, and they must not throw.
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

}  // namespace

bool IsStream(const std::string& path) {
  if (IsStandardStream(path)) return true;
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // A name that does not exist yet is no stream, so a new OUT is treated as a file. Directories
  // are not streams either.
  return !ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status) &&
         !std::filesystem::is_directory(status);
}

namespace {

// Copies everything that descriptor `from` gives into `copy`, watching for an interrupt
// while it waits for the writer.
void CopyStream(int from, platform::File& copy, const std::string& doc) {
  std::vector<char> chunk(1 << 16);
  for (;;) {
    const auto got = platform::ReadUnlessInterrupted(from, chunk.data(), chunk.size());
    // Tested before the general error, which would otherwise report an interrupt as a failed read.
    if (got.error == platform::kErrInterrupted)
      throw Interrupted(IsStandardStream(doc) ? "<stdin>" : doc, 0);
    if (!got.ok()) {
      throw Failure(kExitFileError,
                    doc + ": cannot read (" + platform::SystemErrorText(got.error) + ")");
    }
    // Zero bytes without an error is the end of the input: the writer has closed its side.
    if (got.value == 0) return;
    if (!copy.Write(chunk.data(), got.value).ok()) {
      throw Failure(kExitFileError, doc + ": cannot keep a copy in " + copy.path());
    }
  }
}

void Spool(const std::string& doc, const std::string& path) {
  auto copy =
      platform::File::Open(path, platform::kWrite | platform::kCreate | platform::kTruncate);
  if (!copy.ok()) throw Failure(kExitFileError, doc + ": cannot keep a copy in " + path);
  if (IsStandardStream(doc)) {
    CopyStream(0, copy.value, doc);
  } else {
    auto from = platform::File::Open(doc, platform::kRead);
    if (!from.ok()) throw Failure(kExitFileError, doc + ": cannot read");
    CopyStream(from.value.fd(), copy.value, doc);
  }
  // Closing is checked too, since some file systems report a failed write only then.
  if (!copy.value.Close().ok())
    throw Failure(kExitFileError, doc + ": cannot keep a copy in " + path);
}

}  // namespace

InputSpool::InputSpool(const std::string& doc) : path_(doc) {
  if (!IsStream(doc)) return;
  path_ = TemporaryName("xml");
  try {
    Spool(doc, path_);
  } catch (...) {
    RemoveQuietly(path_);
    throw;
  }
  spooled_ = true;
}

InputSpool::~InputSpool() {
  if (spooled_) RemoveQuietly(path_);
}

OutputSpool::OutputSpool(const std::string& out) : out_(out), path_(out) {
  if (!IsStream(out)) return;
  // Only picks a name; the file appears when the writer creates it. If that never happens, the
  // destructor's removal finds nothing and stays silent.
  path_ = TemporaryName("xml");
  spooled_ = true;
}

OutputSpool::~OutputSpool() {
  if (spooled_) RemoveQuietly(path_);
}

void OutputSpool::Deliver() const {
  if (!spooled_) return;
  std::ifstream from(path_, std::ios::binary);
  if (IsStandardStream(out_)) {
    Copy(from, std::cout);
    // Flushing before the test brings out errors for bytes still held in the buffer.
    std::cout.flush();
    if (!std::cout) throw Failure(kExitFileError, "standard output: cannot write");
    return;
  }
  std::ofstream to(out_,
                   std::ios::binary | std::ios::app);  // a stream: never truncated, never read
  if (!to) throw Failure(kExitFileError, out_ + ": cannot write");
  Copy(from, to);
  // Closing writes out the remaining bytes and sets the stream's fail state if that goes wrong, so
  // the test has to follow it.
  to.close();
  if (!to) throw Failure(kExitFileError, out_ + ": cannot write");
}

}  // namespace cli
