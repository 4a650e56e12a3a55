/*
 * Draws the program's icons in code. ProgramIcon picks a paint function by name, and Render runs
 * it once per size, so each size is drawn from the shapes rather than scaled from a bitmap. An
 * unknown name gives a null icon.
 */
#include "app/icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <cmath>
#include <functional>
#include <numbers>

#include "app/weather/example_form.h"

namespace app {
namespace {

using Painter = std::function<void(QPainter&)>;

// Renders `paint`, which draws on a 64 by 64 canvas, at the usual icon sizes.
QIcon Render(const Painter& paint) {
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // At size 16 the factor is 0.25, so canvas coordinate 64 lands on pixel 16.
    painter.scale(size / 64.0, size / 64.0);
    paint(painter);
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

// A sun behind a cloud.
void PaintWeather(QPainter& p) {
  const QPointF sun(24, 24);
  p.setPen(QPen(QColor(240, 170, 0), 4, Qt::SolidLine, Qt::RoundCap));
  // The rays stand 45 degrees apart and start 15 units from the centre, clear of the disc's radius
  // of 11.
  for (int i = 0; i < 8; ++i) {
    double angle = i * std::numbers::pi / 4;
    QPointF direction(std::cos(angle), std::sin(angle));
    p.drawLine(sun + direction * 15, sun + direction * 21);
  }
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 200, 30));
  p.drawEllipse(sun, 11, 11);

  QPainterPath cloud;
  cloud.addEllipse(QPointF(26, 44), 11, 10);
  cloud.addEllipse(QPointF(40, 38), 13, 13);
  cloud.addEllipse(QPointF(52, 46), 9, 8);
  cloud.addRoundedRect(QRectF(16, 42, 44, 14), 7, 7);
  // The shapes overlap, and the default odd-even rule would leave holes there; simplified() then
  // merges them so that the pen follows only the outer edge.
  cloud.setFillRule(Qt::WindingFill);
  p.setPen(QPen(QColor(90, 110, 140), 2));
  p.setBrush(QColor(235, 240, 248));
  p.drawPath(cloud.simplified());
}

// A red disc with a white cross.
void PaintCancel(QPainter& p) {
  p.setPen(QPen(QColor(140, 20, 20), 2));
  p.setBrush(QColor(210, 40, 40));
  p.drawEllipse(QPointF(32, 32), 27, 27);
  p.setPen(QPen(Qt::white, 8, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(21, 21), QPointF(43, 43));
  p.drawLine(QPointF(43, 21), QPointF(21, 43));
}

}  // namespace

QIcon ProgramIcon(const QString& name) {
  if (name.compare(QLatin1String(kWeatherIcon), Qt::CaseInsensitive) == 0)
    return Render(PaintWeather);
  if (name.compare(QLatin1String(kCancelIcon), Qt::CaseInsensitive) == 0)
    return Render(PaintCancel);
  return QIcon();
}

}  // namespace app
