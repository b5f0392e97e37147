#include "appearance.hpp"

#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionFocusRect>

namespace vl::launcher::app {

namespace {

constexpr int kRingWidth = 2;
constexpr qreal kRingRadius = 3;

// The base style, except that the control the keyboard moved the focus to is ringed in the
// accent colour (on a selected row, in the row's text colour), as a Mac's focus ring marks
// it: the thin outline or faint frame that most styles draw is easy to miss, and Fusion's
// focused button looks like its default button.
class FocusRingStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    if (element != PE_FrameFocusRect) {
      QProxyStyle::drawPrimitive(element, option, painter, widget);
      return;
    }
    QColor tint = option->palette.color(QPalette::Highlight);
    if (const auto* focus = qstyleoption_cast<const QStyleOptionFocusRect*>(option);
        focus != nullptr && focus->backgroundColor == tint)
      tint = option->palette.color(QPalette::HighlightedText);
    if (keyboardFocused(*option)) ring(*painter, option->rect, tint);
  }

  // Buttons draw no focus frame of their own in every style: they get the ring here.
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    QProxyStyle::drawControl(element, option, painter, widget);
    if (element == CE_PushButton && keyboardFocused(*option))
      ring(*painter, option->rect, option->palette.color(QPalette::Highlight));
  }
  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                          const QWidget* widget) const override {
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    if (control == CC_ToolButton && keyboardFocused(*option))
      ring(*painter, option->rect, option->palette.color(QPalette::Highlight));
  }

 private:
  static bool keyboardFocused(const QStyleOption& option) {
    return (option.state & State_HasFocus) && (option.state & State_KeyboardFocusChange);
  }

  static void ring(QPainter& painter, const QRect& around, const QColor& tint) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(tint, kRingWidth));
    painter.setBrush(Qt::NoBrush);
    const qreal inset = kRingWidth / 2.0;
    painter.drawRoundedRect(QRectF(around).adjusted(inset, inset, -inset, -inset), kRingRadius, kRingRadius);
    painter.restore();
  }
};

QPalette lightPalette() {
  const QColor window(0xec, 0xec, 0xec), base(Qt::white), text(0x1d, 0x1d, 0x1f), secondary(0x86, 0x86, 0x8b);
  const QColor accent(0x00, 0x7a, 0xff);
  QPalette palette(window);
  palette.setColor(QPalette::Window, window);
  palette.setColor(QPalette::WindowText, text);
  palette.setColor(QPalette::Base, base);
  palette.setColor(QPalette::AlternateBase, QColor(0xf5, 0xf5, 0xf5));
  palette.setColor(QPalette::Text, text);
  palette.setColor(QPalette::PlaceholderText, secondary);
  palette.setColor(QPalette::Button, QColor(0xf6, 0xf6, 0xf6));
  palette.setColor(QPalette::ButtonText, text);
  palette.setColor(QPalette::BrightText, Qt::white);
  palette.setColor(QPalette::Highlight, accent);
  palette.setColor(QPalette::HighlightedText, Qt::white);
  palette.setColor(QPalette::Link, accent);
  palette.setColor(QPalette::ToolTipBase, base);
  palette.setColor(QPalette::ToolTipText, text);
  for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    palette.setColor(QPalette::Disabled, role, secondary);
  return palette;
}

}  // namespace

void useLauncherStyle() { QApplication::setStyle(new FocusRingStyle); }

void useLightAppearance() {
  QApplication::setStyle(new FocusRingStyle(QStyleFactory::create("Fusion")));
  QApplication::setPalette(lightPalette());
}

}  // namespace vl::launcher::app
