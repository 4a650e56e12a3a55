// words.h - the pieces of the commands' summary lines: a count with its noun, a duration.
#ifndef STRATUS_CLI_WORDS_H_
#define STRATUS_CLI_WORDS_H_

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace cli {

using Clock = std::chrono::steady_clock;

// "0.25 s": the time since `start`.
inline std::string Seconds(Clock::time_point start) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s",
                std::chrono::duration<double>(Clock::now() - start).count());
  return text;
}

// "1 record", "2 records".
inline std::string Plural(std::int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace cli

#endif  // STRATUS_CLI_WORDS_H_
