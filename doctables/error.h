// error.h - how the document-table functions fail: a kind and one message that names the
// document (with line and column) or the database (without its password).
#ifndef STRATUS_DOCTABLES_ERROR_H_
#define STRATUS_DOCTABLES_ERROR_H_

#include <stdexcept>
#include <string>

namespace doctables {

enum class ErrorKind {
  kNone = 0,
  kInput,        // the document or the layout text is wrong
  kUsage,        // the request cannot be met as asked (a name, an option)
  kDatabase,     // the database or a file could not be used
  kInterrupted,  // SIGINT or SIGTERM arrived (platform::CatchInterrupts); the open work is undone
};

// The outcome of a public call: kNone, or what failed.
struct Status {
  ErrorKind kind = ErrorKind::kNone;
  std::string message;
  bool ok() const { return kind == ErrorKind::kNone; }
};

// Thrown inside the library; the public calls turn it into a Status.
class Error : public std::runtime_error {
 public:
  Error(ErrorKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  ErrorKind kind() const { return kind_; }

 private:
  ErrorKind kind_;
};

// Runs `work`, turning an Error (or any other exception) into the Status it returns.
template <typename Work>
Status Guarded(Work work) {
  try {
    work();
    return {};
  } catch (const Error& error) {
    return {error.kind(), error.what()};
  } catch (const std::bad_alloc&) {
    return {ErrorKind::kDatabase, "out of memory"};
  } catch (const std::exception& error) {
    return {ErrorKind::kDatabase, error.what()};
  }
}

}  // namespace doctables

#endif  // STRATUS_DOCTABLES_ERROR_H_
