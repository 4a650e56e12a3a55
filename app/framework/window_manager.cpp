/*
 * Runs a procedure from Init through its event loop to Kill. Open routes the window's callbacks
 * here: an accepted control reaches TakeAccepted, where a registered close button sets Response
 * and posts a close, as a close request does directly.
 */
#include "app/framework/window_manager.h"

#include <QEventLoop>
#include <QTimer>

#include "app/framework/window.h"

namespace app {

// The callbacks hold this object's address, so a window that outlives it must lose them.
WindowManager::~WindowManager() {
  if (window_ != nullptr) {
    window_->on_accepted = nullptr;
    window_->on_close_requested = nullptr;
  }
}

int WindowManager::Run() {
  if (Init() == kLevelBenign) Ask();
  Kill();
  return Response != 0 ? Response : kRequestCancelled;
}

int WindowManager::Init() {
  Response = 0;
  close_posted_ = false;
  dead_ = false;
  return kLevelBenign;
}

int WindowManager::Kill() {
  if (dead_) return kLevelNotify;
  dead_ = true;
  return kLevelBenign;
}

int WindowManager::TakeAccepted() {
  for (const CloseButton& button : close_buttons_) {
    if (button.control == accepted_) {
      Response = button.response;
      PostCloseEvent();
    }
  }
  return kLevelBenign;
}

void WindowManager::Ask() {
  // A close posted before this point had no loop to quit; entering one now would wait for another
  // close.
  if (window_ == nullptr || close_posted_) return;
  QEventLoop loop;
  quit_ = [&loop] { loop.quit(); };
  if (on_opened) QTimer::singleShot(0, &loop, [this] { on_opened(*this); });
  loop.exec();
  quit_ = nullptr;
}

void WindowManager::AddItem(ToolbarClass& toolbar) {
  toolbar_ = &toolbar;
  toolbar.Attach(*this);
}

void WindowManager::AddItem(int control, int response) {
  close_buttons_.push_back({control, response});
}

void WindowManager::Open(Window& window) {
  window_ = &window;
  window.on_accepted = [this](int control) {
    // Restored afterwards, so that an accept arriving inside another leaves Accepted() right for
    // the outer one.
    int outer = accepted_;
    accepted_ = control;
    TakeAccepted();
    accepted_ = outer;
  };
  window.on_close_requested = [this] { PostCloseEvent(); };
  window.show();
  window.SelectFirst(FirstField);
}

void WindowManager::SetAlerts() {}

void WindowManager::Update() {}

void WindowManager::PostCloseEvent() {
  close_posted_ = true;
  if (quit_) quit_();
}

}  // namespace app
