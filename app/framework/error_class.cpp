/*
 * Keeps procedure names as a stack, so that an outer procedure's name is current again once the
 * inner one has been popped.
 */
#include "app/framework/error_class.h"

#include <utility>

namespace app {

void ErrorStatusClass::SetError(int code, std::string text) {
  code_ = code;
  text_ = std::move(text);
}

void ErrorClass::Init(ErrorStatusClass& status) { status_ = &status; }

void ErrorClass::SetProcedureName(const std::string& name) {
  procedures_.push_back(name);
}

void ErrorClass::SetProcedureName() {
  if (!procedures_.empty()) procedures_.pop_back();
}

std::string ErrorClass::ProcedureName() const {
  return procedures_.empty() ? std::string() : procedures_.back();
}

}  // namespace app
