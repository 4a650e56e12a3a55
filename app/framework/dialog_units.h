// Dialog units: window and control geometry given in units of the window's
// font, so that a layout keeps its proportions whatever the font's size. One
// horizontal unit is a quarter of the font's average character width, one
// vertical unit an eighth of its height.
#ifndef STRATUS_APP_FRAMEWORK_DIALOG_UNITS_H_
#define STRATUS_APP_FRAMEWORK_DIALOG_UNITS_H_

#include <QFont>
#include <QRect>
#include <QSize>

namespace app {

class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font);

  int X(int units) const;  // horizontal units to pixels
  int Y(int units) const;  // vertical units to pixels
  QSize Size(int width, int height) const { return {X(width), Y(height)}; }
  QRect Rect(int x, int y, int width, int height) const {
    return {X(x), Y(y), X(width), Y(height)};
  }

 private:
  double char_width_;   // average character width in pixels
  double char_height_;  // character height in pixels
};

}  // namespace app

#endif  // STRATUS_APP_FRAMEWORK_DIALOG_UNITS_H_
