// The program's error reporter: ErrorClass keeps the names of the running
// window procedures and reports through an ErrorStatusClass store.
#ifndef STRATUS_APP_FRAMEWORK_ERROR_CLASS_H_
#define STRATUS_APP_FRAMEWORK_ERROR_CLASS_H_

#include <string>
#include <vector>

namespace app {

// Per-thread store of the last error the reporter handled.
class ErrorStatusClass {
 public:
  void SetError(int code, std::string text);
  int ErrorCode() const { return code_; }
  const std::string& ErrorText() const { return text_; }

 private:
  int code_ = 0;
  std::string text_;
};

class ErrorClass {
 public:
  // Hands the reporter the status store of the calling thread. The store must
  // outlive every call made on this reporter.
  void Init(ErrorStatusClass& status);

  // Pushes the name of the procedure that starts running; the form without a
  // name pops the innermost one (and does nothing when none is left).
  void SetProcedureName(const std::string& name);
  void SetProcedureName();

  // The innermost running procedure, or "" when none runs.
  std::string ProcedureName() const;
  ErrorStatusClass* Status() const { return status_; }

 private:
  ErrorStatusClass* status_ = nullptr;
  std::vector<std::string> procedures_;
};

}  // namespace app

#endif  // STRATUS_APP_FRAMEWORK_ERROR_CLASS_H_
