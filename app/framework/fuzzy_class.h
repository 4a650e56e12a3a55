// The framework's fuzzy text matcher. The program sets it up and tears it
// down; it keeps its options so that a later user finds them in place.
#ifndef STRATUS_APP_FRAMEWORK_FUZZY_CLASS_H_
#define STRATUS_APP_FRAMEWORK_FUZZY_CLASS_H_

#include <map>

namespace app {

class FuzzyClass {
 public:
  // Option numbers understood by SetOption.
  static constexpr int kCaseInsensitive = 1;
  static constexpr int kWordOnly = 2;

  void Init();
  void SetOption(int option, int value);
  // The value last set for `option`, 0 when never set.
  int Option(int option) const;
  void Kill();
  bool IsInited() const { return inited_; }

 private:
  bool inited_ = false;
  std::map<int, int> options_;
};

}  // namespace app

#endif  // STRATUS_APP_FRAMEWORK_FUZZY_CLASS_H_
