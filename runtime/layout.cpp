#include "runtime/layout.h"

namespace rt {
// Implementation follows.
}  // namespace rt
