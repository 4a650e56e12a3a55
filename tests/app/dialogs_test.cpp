// STOP and MESSAGEBOX as dialogs, and the screenshot of the window.
#include <QAbstractButton>
#include <QImage>
#include <QMessageBox>
#include <QTimer>

#include "app/message_dialogs.h"
#include "app/screenshot.h"
#include "app_test_support.h"
#include "platform/stop.h"

namespace app::testing {
namespace {

using DialogsTest = TempFolderTest;

// Presses `button` on the message box that is open once events run.
void AnswerNextMessageBox(QMessageBox::StandardButton button, QString* text) {
  // The zero timer only queues the click, so call this before the statement that opens the box:
  // that statement blocks, and the timer fires once the box handles events. `text` must still
  // exist then.
  QTimer::singleShot(0, [button, text] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* box = dynamic_cast<QMessageBox*>(widget);
      // Other top-level widgets and hidden boxes are passed over; when no box is visible, `text`
      // stays as it was.
      if (box == nullptr || !box->isVisible()) continue;
      *text = box->text();
      // The text is read before the click, because the click ends the box. The box must have this
      // button, since QMessageBox::button returns null for one it lacks.
      box->button(button)->click();
      return;
    }
  });
}

TEST_F(DialogsTest, MessageBoxAndStopShowDialogs) {
  rt::MessageHandler previous = InstallMessageDialogs();
  QString shown;
  AnswerNextMessageBox(QMessageBox::Ok, &shown);
  rt::MESSAGEBOX("The report could not be read.");
  EXPECT_EQ(shown, "The report could not be read.");

  // Emptied so that the second check cannot pass on text left from the first box.
  shown.clear();
  AnswerNextMessageBox(QMessageBox::Ignore, &shown);
  rt::STOP("Object used before it was bound.");  // "Ignore" goes on
  EXPECT_EQ(shown, "Object used before it was bound.");
  rt::SetMessageHandler(previous);
}

TEST_F(DialogsTest, ScreenshotShowsTheWindowAfterGetInfo) {
  const QString file = QString::fromStdString((Folder() / "shot.png").string());
  bool saved = false;
  QSize window_size;
  RunResult result = RunWindow([&](WindowManager& manager, Window& window) {
    window_size = window.size();
    // The screenshot is taken while the window is open. The checks after it expect filled fields
    // and a window already closing, in which case RunWindow does not press Close.
    saved = TakeScreenshot(manager, file);
    EXPECT_EQ(Entry(window, "?RESULT:NAME")->text(), "Wiarton Airport");
    EXPECT_TRUE(manager.IsClosing());
  });
  EXPECT_TRUE(saved);
  EXPECT_EQ(result.response, kRequestCompleted);
  QImage image(file);
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.size(), window_size * image.devicePixelRatio());
}

}  // namespace
}  // namespace app::testing
