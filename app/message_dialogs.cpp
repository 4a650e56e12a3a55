/*
 * Shows run-time messages as Qt message boxes and turns the button pressed into the answer that
 * goes back to the run time.
 */
#include "app/message_dialogs.h"

#include <QApplication>
#include <QMessageBox>

#include "app/weather/example_form.h"

namespace app {
namespace {

rt::StopAnswer ShowMessage(rt::MessageKind kind, std::string_view text) {
  // The view need not end in a null character, so its length is passed.
  const QString message = QString::fromLatin1(text.data(),
                                              static_cast<int>(text.size()));
  QWidget* parent = QApplication::activeWindow();
  const QString title = QString::fromLatin1(kExampleTitle);
  if (kind == rt::MessageKind::MessageBox) {
    QMessageBox::information(parent, title, message);
    return rt::StopAnswer::GoOn;
  }
  // Ignore is the default button, so pressing Enter goes on.
  auto answer = QMessageBox::critical(parent, title, message,
                                      QMessageBox::Abort | QMessageBox::Ignore,
                                      QMessageBox::Ignore);
  return answer == QMessageBox::Abort ? rt::StopAnswer::EndProgram
                                      : rt::StopAnswer::GoOn;
}

}  // namespace

rt::MessageHandler InstallMessageDialogs() {
  return rt::SetMessageHandler(ShowMessage);
}

}  // namespace app
