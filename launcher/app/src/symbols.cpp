/*
 * Draws each icon from code rather than loading an image. A table pairs a symbol name with a
 * drawing function; symbol() looks the name up, prepares a transparent canvas with a round-capped
 * pen in the tint, and runs the drawing on it. The drawings take their fill from the pen's colour,
 * so the tint reaches them through the painter alone. Filled badges share one helper that lays a
 * white mark over a tinted disc.
 */
#include "symbols.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QApplication>

#include <functional>
#include <string_view>

namespace vl::launcher::app {

namespace {

constexpr int kSize = 32;

// Each drawing works on a 32 x 32 canvas with the pen and brush of the tint.
using Drawing = void (*)(QPainter&);

// The circle spans 3 to 29; the 2.5-wide pen adds 1.25 on each side, so the stroke stays inside
// the 32-pixel canvas.
void ring(QPainter& p) { p.drawEllipse(QRectF(3, 3, 26, 26)); }
void disc(QPainter& p) {
  p.setBrush(p.pen().color());
  ring(p);
}
void arrowDown(QPainter& p) {
  p.drawLine(QPointF(16, 9), QPointF(16, 22));
  p.drawPolyline(QPolygonF({QPointF(11, 17), QPointF(16, 22), QPointF(21, 17)}));
}
void cutOut(QPainter& p, const std::function<void(QPainter&)>& mark) {
  // The disc comes first because it takes its fill from the pen, which still holds the tint; after
  // the switch to white it would be a white disc under a white mark.
  disc(p);
  p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  mark(p);
}

const struct {
  std::string_view name;
  Drawing draw;
} kSymbols[] = {
    {"play.circle", [](QPainter& p) {
       ring(p);
       p.setBrush(p.pen().color());
       p.drawPolygon(QPolygonF({QPointF(13, 10), QPointF(22, 16), QPointF(13, 22)}));
     }},
    {"slider.horizontal.3", [](QPainter& p) {
       for (const int y : {9, 16, 23}) p.drawLine(QPointF(5, y), QPointF(27, y));
       p.setBrush(p.pen().color());
       for (const auto& [x, y] : {std::pair(20, 9), std::pair(11, 16), std::pair(17, 23)}) p.drawEllipse(QPointF(x, y), 3, 3);
     }},
    {"internaldrive", [](QPainter& p) {
       p.drawRoundedRect(QRectF(4, 10, 24, 13), 3, 3);
       p.setBrush(p.pen().color());
       p.drawEllipse(QPointF(23, 16.5), 1.5, 1.5);
     }},
    {"doc.text.magnifyingglass", [](QPainter& p) {
       p.drawRect(QRectF(6, 4, 16, 22));
       for (const int y : {9, 13, 17}) p.drawLine(QPointF(9, y), QPointF(18, y));
       p.drawEllipse(QPointF(21, 21), 4, 4);
       p.drawLine(QPointF(24, 24), QPointF(28, 28));
     }},
    {"arrow.down.circle", [](QPainter& p) {
       ring(p);
       arrowDown(p);
     }},
    {"arrow.down.circle.fill", [](QPainter& p) { cutOut(p, arrowDown); }},
    {"checkmark.seal.fill", [](QPainter& p) {
       cutOut(p, [](QPainter& q) { q.drawPolyline(QPolygonF({QPointF(10, 16), QPointF(14, 20), QPointF(22, 11)})); });
     }},
    {"checkmark.circle.fill", [](QPainter& p) {
       cutOut(p, [](QPainter& q) { q.drawPolyline(QPolygonF({QPointF(10, 16), QPointF(14, 20), QPointF(22, 11)})); });
     }},
    {"xmark.octagon.fill", [](QPainter& p) {
       cutOut(p, [](QPainter& q) {
         q.drawLine(QPointF(11, 11), QPointF(21, 21));
         q.drawLine(QPointF(21, 11), QPointF(11, 21));
       });
     }},
    {"magnifyingglass", [](QPainter& p) {
       p.drawEllipse(QPointF(13, 13), 8, 8);
       p.drawLine(QPointF(19, 19), QPointF(27, 27));
     }},
    {"arrow.clockwise", [](QPainter& p) {
       // Angles are in sixteenths of a degree, counterclockwise from three o'clock: starting at 60
       // and sweeping 300 ends at 360, which leaves a gap at the upper right for the arrowhead.
       p.drawArc(QRectF(5, 5, 22, 22), 60 * 16, 300 * 16);
       p.setBrush(p.pen().color());
       p.drawPolygon(QPolygonF({QPointF(18, 2), QPointF(25, 7), QPointF(17, 11)}));
     }},
    {"exclamationmark.triangle.fill", [](QPainter& p) {
       p.setBrush(p.pen().color());
       p.drawPolygon(QPolygonF({QPointF(16, 3), QPointF(29, 27), QPointF(3, 27)}));
       p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap));
       p.drawLine(QPointF(16, 11), QPointF(16, 18));
       // The round cap turns this single point into a dot as wide as the pen, 3 pixels.
       p.drawPoint(QPointF(16, 23));
     }},
};

}  // namespace

QIcon symbol(std::string_view name, QColor tint) {
  if (!tint.isValid()) tint = QApplication::palette().color(QPalette::WindowText);
  for (const auto& entry : kSymbols) {
    if (entry.name != name) continue;
    QPixmap pixmap(kSize, kSize);
    // A new pixmap's contents are undefined until it is filled.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(tint, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    entry.draw(painter);
    // Painting must end before the pixmap is copied into the icon.
    painter.end();
    return QIcon(pixmap);
  }
  return {};
}

}  // namespace vl::launcher::app
