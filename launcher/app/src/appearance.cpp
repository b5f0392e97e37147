#include "appearance.hpp"

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>

namespace vl::launcher::app {

namespace {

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

void useLightAppearance() {
  QApplication::setStyle(QStyleFactory::create("Fusion"));
  QApplication::setPalette(lightPalette());
}

}  // namespace vl::launcher::app
