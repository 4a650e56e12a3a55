// WindowManager: drives one window procedure. Run() calls Init(); when that
// returns kLevelBenign it runs the window's event loop (Ask) until a close is
// posted, then calls Kill() in every case and gives back the procedure's
// response. A procedure derives from it and overrides Init, Kill and
// TakeAccepted, calling the base versions.
//
// ToolbarClass routes the actions of a toolbar to the window it is attached
// to; a window without a toolbar of its own keeps one attached and idle.
#ifndef STRATUS_APP_FRAMEWORK_WINDOW_MANAGER_H_
#define STRATUS_APP_FRAMEWORK_WINDOW_MANAGER_H_

#include <cstdint>
#include <functional>
#include <vector>

namespace app {

class ErrorClass;
class Window;
class WindowManager;

// Levels returned by the procedure's steps.
inline constexpr int kLevelBenign = 0;
inline constexpr int kLevelNotify = 5;

// Responses of a procedure.
inline constexpr int kRequestCompleted = 1;
inline constexpr int kRequestCancelled = 2;
// Request of a caller that wants a record selected.
inline constexpr int kSelectRecord = 4;

class ToolbarClass {
 public:
  void Attach(WindowManager& owner) { owner_ = &owner; }
  WindowManager* Owner() const { return owner_; }

 private:
  WindowManager* owner_ = nullptr;
};

class WindowManager {
 public:
  WindowManager() = default;
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;
  virtual ~WindowManager();

  // Init, the event loop, Kill; the response, or kRequestCancelled when no
  // response was set.
  int Run();

  virtual int Init();
  virtual int Kill();
  // Called for every accepted control; Accepted() tells which.
  virtual int TakeAccepted();

  // Runs the window's events until PostCloseEvent().
  void Ask();
  void AddItem(ToolbarClass& toolbar);
  // Registers a button that ends the procedure with `response`.
  void AddItem(int control, int response);
  // Shows `window` and routes its events here. The window must outlive Kill.
  void Open(Window& window);
  // Enables the keys that the window's components listen to. The procedure
  // has no such components, so nothing is enabled.
  void SetAlerts();
  // Brings the window's components up to date with its controls. There are
  // no components here.
  void Update();
  // Ends the event loop once control returns to it.
  void PostCloseEvent();

  int Accepted() const { return accepted_; }
  // Whether a close has been posted and the event loop is ending.
  bool IsClosing() const { return close_posted_; }
  bool IsOpened() const { return window_ != nullptr; }
  Window* OpenedWindow() const { return window_; }
  ToolbarClass* AttachedToolbar() const { return toolbar_; }

  // Runs once from the event loop right after the window has opened; lets a
  // driver (the screenshot, a test) work the window.
  std::function<void(WindowManager&)> on_opened;

  // State of the procedure, public as the procedures expect.
  int Request = 0;
  int Response = 0;
  int FirstField = 0;
  std::int32_t* VCRRequest = nullptr;
  ErrorClass* Errors = nullptr;

 private:
  struct CloseButton {
    int control;
    int response;
  };

  Window* window_ = nullptr;
  ToolbarClass* toolbar_ = nullptr;
  std::vector<CloseButton> close_buttons_;
  int accepted_ = 0;
  bool close_posted_ = false;
  bool dead_ = false;
  std::function<void()> quit_;
};

}  // namespace app

#endif  // STRATUS_APP_FRAMEWORK_WINDOW_MANAGER_H_
