// The window as a picture: presses "Get Info", renders the window into a PNG
// file and presses "Close".
#ifndef STRATUS_APP_SCREENSHOT_H_
#define STRATUS_APP_SCREENSHOT_H_

#include <QString>

#include "app/framework/window_manager.h"

namespace app {

// Works the opened window of `manager` (an "XML Example" window); returns
// whether the file was written. The window is closed in every case.
bool TakeScreenshot(WindowManager& manager, const QString& file);

}  // namespace app

#endif  // STRATUS_APP_SCREENSHOT_H_
