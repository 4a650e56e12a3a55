/*
 * Stores options by number; Init and Kill both discard them, so options must be set after Init to
 * last.
 */
#include "app/framework/fuzzy_class.h"

namespace app {

void FuzzyClass::Init() {
  inited_ = true;
  options_.clear();
}

void FuzzyClass::SetOption(int option, int value) { options_[option] = value; }

int FuzzyClass::Option(int option) const {
  auto it = options_.find(option);
  return it == options_.end() ? 0 : it->second;
}

void FuzzyClass::Kill() {
  inited_ = false;
  options_.clear();
}

}  // namespace app
