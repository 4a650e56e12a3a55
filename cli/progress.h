// progress.h - the progress line of a long run, on standard error when it is a terminal.
#ifndef STRATUS_CLI_PROGRESS_H_
#define STRATUS_CLI_PROGRESS_H_

#include <chrono>
#include <cstdint>

namespace cli {

class Progress {
 public:
  // `enabled` false: nothing is ever shown. `total_bytes` and `total_records` are what the
  // run will go through (records 0: unknown).
  Progress(bool enabled, std::int64_t total_bytes, std::int64_t total_records);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Shows "<bytes> of <total>, <n> records, <rate> records/s, <m:ss> left": at the first
  // call, then at most four times a second.
  void Update(std::int64_t records);
  // Takes the line away again.
  void Finish();

  // Whether standard error is a terminal.
  static bool StandardErrorIsTerminal();

 private:
  bool enabled_;
  bool shown_ = false;
  std::int64_t total_bytes_;
  std::int64_t total_records_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace cli

#endif  // STRATUS_CLI_PROGRESS_H_
