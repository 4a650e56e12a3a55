/*
 * Measures the font once, then scales and rounds each value on its own.
 */
#include "app/framework/dialog_units.h"

#include <QFontMetricsF>
#include <cmath>

namespace app {

DialogUnits::DialogUnits(const QFont& font) {
  QFontMetricsF metrics(font);
  char_width_ = metrics.averageCharWidth();
  char_height_ = metrics.height();
}

// With an average width of 6.5 pixels, 10 units give 16.25, hence 16.
int DialogUnits::X(int units) const {
  return static_cast<int>(std::lround(units * char_width_ / 4.0));
}

int DialogUnits::Y(int units) const {
  return static_cast<int>(std::lround(units * char_height_ / 8.0));
}

}  // namespace app
