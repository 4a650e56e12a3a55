/*
 * Works the window through its own buttons, as a user would, and returns the result of saving the
 * picture.
 */
#include "app/screenshot.h"

#include <QAbstractButton>
#include <QPixmap>

#include "app/framework/window.h"
#include "app/weather/example_form.h"

namespace app {
namespace {

void Press(Window& window, int control) {
  if (auto* button = dynamic_cast<QAbstractButton*>(window.Control(control)))
    button->click();
}

}  // namespace

bool TakeScreenshot(WindowManager& manager, const QString& file) {
  Window* window = manager.OpenedWindow();
  if (window == nullptr) return false;
  Press(*window, kGetInfoButton);
  // kNamePrompt + 1 is 3, the name entry.
  window->Control(kNamePrompt + 1)->setFocus();
  bool saved = window->grab().save(file, "PNG");
  // Pressed even when saving failed, so the window does not stay open.
  Press(*window, kCloseButton);
  return saved;
}

}  // namespace app
