/*
 * Builds a window's controls and carries text between them and their fields. Each declaration
 * creates a child widget, places it in pixels and registers it through Add, whose number
 * identifies the control from then on. Display copies fields into entries, and finishing an edit
 * copies the text back before the owner is told. Closing is refused until the owner has allowed
 * it.
 */
#include "app/framework/window.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

namespace app {

Window::Window(const QString& title, const QFont& font, int width, int height,
               bool resizable)
    : units_(font) {
  setWindowTitle(title);
  setFont(font);
  QPalette colors = palette();
  colors.setColor(QPalette::WindowText, Qt::black);
  colors.setColor(QPalette::Text, Qt::black);
  colors.setColor(QPalette::ButtonText, Qt::black);
  setPalette(colors);
  QSize size = units_.Size(width, height);
  resize(size);
  // The designed size is the minimum; an equal maximum fixes the size, which INIClass also takes
  // to mean not resizable.
  setMinimumSize(size);
  if (!resizable) setMaximumSize(size);
}

// The number is the count after the push, so the first control gets 1.
int Window::Add(QWidget* control, const QString& label) {
  control->setObjectName(label);
  controls_.push_back(control);
  return ControlCount();
}

int Window::AddGroupFrame(const QString& label, int x, int y, int width,
                          int height) {
  auto* frame = new QGroupBox(this);
  frame->setGeometry(units_.Rect(x, y, width, height));
  return Add(frame, label);
}

int Window::AddPrompt(const QString& label, const QString& text, int x,
                      int y) {
  auto* prompt = new QLabel(text, this);
  prompt->move(units_.X(x), units_.Y(y));
  prompt->adjustSize();
  return Add(prompt, label);
}

int Window::AddEntry(const QString& label, int max_chars, int x, int y,
                     int width, int height, FieldLink field) {
  auto* entry = new QLineEdit(this);
  entry->setMaxLength(max_chars);
  entry->setGeometry(units_.Rect(x, y, width, height));
  entry->setTextMargins(0, 0, 0, 0);
  int number = Add(entry, label);
  entries_.emplace_back(entry, std::move(field));
  // The signal comes on Return or on losing focus. The field is set before Accept, so on_accepted
  // already finds the new value there.
  QObject::connect(entry, &QLineEdit::editingFinished, this, [this, number] {
    auto* edit = static_cast<QLineEdit*>(Control(number));
    for (auto& [control, link] : entries_) {
      if (control == edit && link.set) link.set(edit->text().toLatin1().toStdString());
    }
    Accept(number);
  });
  return number;
}

int Window::AddButton(const QString& label, const QString& text,
                      const QIcon& icon, int x, int y, int width, int height) {
  auto* button = new QToolButton(this);
  button->setText(text);
  button->setIcon(icon);
  button->setIconSize(QSize(32, 32));
  button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  // Taking focus on a click as well as by Tab makes an edited entry lose focus, and so store its
  // text, before the click is reported.
  button->setFocusPolicy(Qt::StrongFocus);
  button->setGeometry(units_.Rect(x, y, width, height));
  int number = Add(button, label);
  QObject::connect(button, &QToolButton::clicked, this,
                   [this, number] { Accept(number); });
  return number;
}

QWidget* Window::Control(int number) const {
  if (number < 1 || number > ControlCount()) return nullptr;
  return controls_[number - 1];
}

int Window::ControlNumber(const QString& label) const {
  for (int i = 0; i < ControlCount(); ++i) {
    if (controls_[i]->objectName() == label) return i + 1;
  }
  return 0;
}

void Window::Display() {
  for (auto& [entry, link] : entries_) {
    if (!link.get) continue;
    // Setting the text does not emit editingFinished, so nothing is written back.
    entry->setText(QString::fromLatin1(link.get()));
    entry->setCursorPosition(0);  // show the start of a long value
  }
}

// A number below 1 starts at the first control. Prompts and group frames take no Tab focus and are
// passed over.
void Window::SelectFirst(int first) {
  for (int n = std::max(first, 1); n <= ControlCount(); ++n) {
    QWidget* control = Control(n);
    if (control->focusPolicy() & Qt::TabFocus) {
      control->setFocus(Qt::OtherFocusReason);
      return;
    }
  }
}

void Window::Accept(int number) {
  if (on_accepted) on_accepted(number);
}

void Window::closeEvent(QCloseEvent* event) {
  if (close_allowed_) {
    event->accept();
    return;
  }
  event->ignore();
  if (on_close_requested) on_close_requested();
}

}  // namespace app
