// failure.h - how stratus-xml reports a failure: one message and the exit code it ends with.
#ifndef STRATUS_CLI_FAILURE_H_
#define STRATUS_CLI_FAILURE_H_

#include <cstdint>
#include <stdexcept>
#include <string>

namespace cli {

// Exit codes of the program.
inline constexpr int kExitDone = 0;
inline constexpr int kExitBadInput = 1;   // the document or a layout file is wrong
inline constexpr int kExitBadUsage = 2;   // the command line is wrong
inline constexpr int kExitFileError = 3;  // a database or file could not be used
inline constexpr int kExitInterrupted = 130;  // SIGINT or SIGTERM: the open transaction undone

// Thrown inside the program and turned into "stratus-xml: <message>" and the exit code by
// main(). The message already names the file (and line:column where there is one).
class Failure : public std::runtime_error {
 public:
  Failure(int exit_code, const std::string& message)
      : std::runtime_error(message), exit_code_(exit_code) {}
  int exit_code() const { return exit_code_; }

 private:
  int exit_code_;
};

// The failure of an import that SIGINT or SIGTERM stopped, its open transaction rolled back:
// nothing of `doc` is kept, or the `committed` records of the batches before stay.
inline Failure Interrupted(const std::string& doc, std::int64_t committed) {
  if (committed <= 0) {
    return Failure(kExitInterrupted, "interrupted; nothing of " + doc + " was kept");
  }
  return Failure(kExitInterrupted, "interrupted; the " + std::to_string(committed) +
                                       (committed == 1 ? " record" : " records") +
                                       " of the committed batches stay");
}

}  // namespace cli

#endif  // STRATUS_CLI_FAILURE_H_
