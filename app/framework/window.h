// Window: a top-level window whose controls are declared one by one and
// numbered from 1 in that order. Geometry is given in dialog units of the
// window's font. An entry shows and edits one field through a FieldLink;
// Display() shows every linked field again.
//
// The window reports what the user does through two callbacks instead of
// acting itself: `on_accepted` receives the number of a control that was
// accepted (a button pressed, an entry left after editing), and
// `on_close_requested` runs when the user asks to close the window. The
// window then stays open until its owner calls AllowClose() and closes it.
#ifndef STRATUS_APP_FRAMEWORK_WINDOW_H_
#define STRATUS_APP_FRAMEWORK_WINDOW_H_

#include <QFont>
#include <QString>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "app/framework/dialog_units.h"

class QLineEdit;

namespace app {

// How an entry reaches its field: `get` gives the field's text without
// trailing blanks, `set` assigns edited text to the field. Field text is in
// the record's single-byte character set (Latin-1).
struct FieldLink {
  std::function<std::string()> get;
  std::function<void(const std::string&)> set;
};

class Window : public QWidget {
 public:
  // A window of `width` by `height` dialog units of `font`. A resizable
  // window can be made larger than its designed size, never smaller.
  Window(const QString& title, const QFont& font, int width, int height,
         bool resizable);

  // Control declarations; each returns the new control's number. `label` is
  // the control's name in the program (e.g. "?RESULT:NAME").
  int AddGroupFrame(const QString& label, int x, int y, int width, int height);
  // A prompt is as large as its text needs.
  int AddPrompt(const QString& label, const QString& text, int x, int y);
  int AddEntry(const QString& label, int max_chars, int x, int y, int width,
               int height, FieldLink field);
  int AddButton(const QString& label, const QString& text, const QIcon& icon,
                int x, int y, int width, int height);

  QWidget* Control(int number) const;  // nullptr for no such control
  int ControlNumber(const QString& label) const;  // 0 for no such label
  int ControlCount() const { return static_cast<int>(controls_.size()); }
  const DialogUnits& Units() const { return units_; }

  // Shows every linked field's current value in its entry.
  void Display();
  // Puts the focus on the first control from number `first` on that takes it.
  void SelectFirst(int first);
  // Lets the next close go through (the owner closes the window itself).
  void AllowClose() { close_allowed_ = true; }

  std::function<void(int)> on_accepted;
  std::function<void()> on_close_requested;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  int Add(QWidget* control, const QString& label);
  void Accept(int number);

  DialogUnits units_;
  std::vector<QWidget*> controls_;         // index = number - 1
  std::vector<std::pair<QLineEdit*, FieldLink>> entries_;
  bool close_allowed_ = false;
};

}  // namespace app

#endif  // STRATUS_APP_FRAMEWORK_WINDOW_H_
