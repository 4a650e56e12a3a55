// log_sink.h - where the family's debug log lines and trace lines go.
//
// One call of WriteLogLine() is one line: the sink adds the line end itself and never
// interleaves lines of different threads. By default lines go to standard error; a
// program or a test may send them to a file (appended) or to a callback instead.
#ifndef STRATUS_BASE_LOG_SINK_H_
#define STRATUS_BASE_LOG_SINK_H_

#include <functional>
#include <string>
#include <string_view>

namespace zelt {

using LogCallback = std::function<void(std::string_view line)>;

// Lines to standard error (the default).
void SetLogSinkToStandardError();
// Lines appended to the file `path`. Returns false (and keeps the current sink) when the
// file cannot be opened.
bool SetLogSinkToFile(const std::string& path);
// Lines to `callback`, called under the sink's lock with the line without its line end;
// the callback must not log itself.
void SetLogSink(LogCallback callback);

// Writes `line` as one line to the current sink.
void WriteLogLine(std::string_view line);

}  // namespace zelt

#endif  // STRATUS_BASE_LOG_SINK_H_
