// log_sink.cpp - the one place where log lines leave the process.
#include "base/log_sink.h"

#include <cstring>
#include <mutex>
#include <utility>

#include "platform/os.h"

namespace zelt {
namespace {

enum class SinkKind { kStandardError, kFile, kCallback };

// The mutex guards the other members. The file is used only for kFile and the callback only for
// kCallback.
struct Sink {
  std::mutex mutex;
  SinkKind kind = SinkKind::kStandardError;
  platform::File file;
  LogCallback callback;
};

Sink& TheSink() {
  static Sink* sink = new Sink;  // never destroyed: lines may be logged during exit
  return *sink;
}

// Writes line + "\n" with one call, so that a line never reaches the output in pieces.
void WriteWithNewline(std::string_view line, platform::File* file) {
  char small[512];
  std::string large;
  char* out = small;
  // The newline counts too: a line of 511 bytes still fits the stack buffer, one of 512 goes to
  // the heap.
  if (line.size() + 1 > sizeof(small)) {
    large.resize(line.size() + 1);
    out = large.data();
  }
  // An empty view may carry a null pointer, which memcpy must not be given.
  if (!line.empty()) std::memcpy(out, line.data(), line.size());
  out[line.size()] = '\n';
  std::string_view text(out, line.size() + 1);
  if (file != nullptr) {
    (void)file->Write(text.data(), text.size());
  } else {
    platform::WriteStandardError(text);
  }
}

}  // namespace

void SetLogSinkToStandardError() {
  Sink& sink = TheSink();
  // Kind, file and callback change under one lock, so a writer never sees a new kind with the old
  // target.
  std::lock_guard<std::mutex> hold(sink.mutex);
  sink.kind = SinkKind::kStandardError;
  sink.file = platform::File();
  sink.callback = nullptr;
}

bool SetLogSinkToFile(const std::string& path) {
  // Opened before the lock is taken, so other threads can go on logging meanwhile and a failure
  // leaves the sink untouched.
  auto opened =
      platform::File::Open(path, platform::kWrite | platform::kCreate | platform::kAppend);
  if (!opened.ok()) return false;
  Sink& sink = TheSink();
  std::lock_guard<std::mutex> hold(sink.mutex);
  sink.kind = SinkKind::kFile;
  sink.file = std::move(opened.value);
  sink.callback = nullptr;
  return true;
}

void SetLogSink(LogCallback callback) {
  // Calling an empty std::function throws, so it selects standard error instead. The return comes
  // before the lock because the mutex is not recursive and the called function takes it.
  if (!callback) {
    SetLogSinkToStandardError();
    return;
  }
  Sink& sink = TheSink();
  std::lock_guard<std::mutex> hold(sink.mutex);
  sink.kind = SinkKind::kCallback;
  sink.file = platform::File();
  sink.callback = std::move(callback);
}

void WriteLogLine(std::string_view line) {
  Sink& sink = TheSink();
  // Held through the write or the callback, which is why a callback that logs would try to lock
  // the same mutex again.
  std::lock_guard<std::mutex> hold(sink.mutex);
  switch (sink.kind) {
    case SinkKind::kStandardError:
      WriteWithNewline(line, nullptr);
      break;
    case SinkKind::kFile:
      WriteWithNewline(line, &sink.file);
      break;
    case SinkKind::kCallback:
      sink.callback(line);
      break;
  }
}

}  // namespace zelt
