// The program without a window: "Get Info" once, its fields printed.
#ifndef STRATUS_APP_HEADLESS_H_
#define STRATUS_APP_HEADLESS_H_

#include <ostream>

#include "app/program.h"

namespace app {

// Does what pressing "Get Info" does and writes the sixteen fields the
// window shows to `out`, one "label: value" line each in window order
// (UTF-8). Needs no display.
void HeadlessMain(ProgramObjects& program, ThreadObjects& thread,
                  std::ostream& out);

}  // namespace app

#endif  // STRATUS_APP_HEADLESS_H_
