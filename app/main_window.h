// Main: the program's window procedure. It shows the "XML Example" window,
// loads the sample station report into ResultGroup on "Get Info" and ends on
// "Close", keeping the window's geometry in the settings store's section
// "Main".
#ifndef STRATUS_APP_MAIN_WINDOW_H_
#define STRATUS_APP_MAIN_WINDOW_H_

#include <functional>
#include <memory>
#include <string>

#include "app/framework/window.h"
#include "app/framework/window_manager.h"
#include "app/program.h"
#include "app/weather/example_xml.h"
#include "runtime/group.h"

namespace app {

// The window structure of "XML Example", its entries linked to fields 7 to
// 22 of `result`.
std::unique_ptr<Window> MakeExampleWindow(const rt::Group& result);

// The procedure driver of the window.
class ThisWindowClass : public WindowManager {
 public:
  ThisWindowClass(ProgramObjects& program, ThreadObjects& thread,
                  Window& window, std::string& post_string,
                  const rt::Group& result);

  // Made after the driver; both must be set before Run().
  ToolbarClass* Toolbar = nullptr;
  zelt::ZeltXML* XML = nullptr;

  int Init() override;
  int Kill() override;
  int TakeAccepted() override;

 private:
  ProgramObjects& program_;
  ThreadObjects& thread_;
  Window& window_;
  std::string& post_string_;
  rt::Group result_;
};

// Runs the window until it closes and leaves its response in
// thread.GlobalResponse. Needs a QApplication. `on_opened`, when set, runs
// once from the window's event loop after it has opened (a driver such as
// the screenshot command works the window from there).
void Main(ProgramObjects& program, ThreadObjects& thread,
          const std::function<void(WindowManager&)>& on_opened = {});

}  // namespace app

#endif  // STRATUS_APP_MAIN_WINDOW_H_
