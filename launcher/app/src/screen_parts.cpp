#include "screen_parts.hpp"

#include "symbols.hpp"

#include <QHBoxLayout>
#include <QRegularExpression>
#include <QResizeEvent>

namespace vl::launcher::app {

namespace {
constexpr double kCaptionScale = 0.85;
constexpr int kSymbolSize = 16;
}  // namespace

QDateTime localTime(std::chrono::system_clock::time_point moment) {
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(moment.time_since_epoch());
  return QDateTime::fromMSecsSinceEpoch(since.count()).toLocalTime();
}

QString abbreviatedDate(const QDate& date, const QLocale& locale) {
  // Qt names no abbreviated style: the long one without its weekday, the month shortened.
  QString format = locale.dateFormat(QLocale::LongFormat);
  static const QRegularExpression kWeekday(R"(d{4}[^dMy]*)");
  format.remove(kWeekday).replace("MMMM", "MMM");
  return locale.toString(date, format.trimmed());
}

QString timeWithSeconds(const QTime& time, const QLocale& locale) {
  QString format = locale.timeFormat(QLocale::LongFormat);
  static const QRegularExpression kZone(R"(\s*t+)");
  return locale.toString(time, format.remove(kZone).trimmed());
}

QFont captionFont(QFont font) {
  font.setPointSizeF(font.pointSizeF() * kCaptionScale);
  return font;
}

QLabel* caption(const QString& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);  // captions show tool lines and paths too
  label->setText(text);
  label->setWordWrap(true);
  label->setForegroundRole(QPalette::PlaceholderText);
  label->setFont(captionFont(label->font()));
  return label;
}

QGroupBox* section(const QString& title, QVBoxLayout* into) {
  auto* box = new QGroupBox(title);
  box->setLayout(new QVBoxLayout);
  into->addWidget(box);
  return box;
}

SymbolLabel::SymbolLabel(const char* symbolName, QColor tint, QWidget* parent)
    : QWidget(parent), text_(new QLabel(this)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  auto* icon = new QLabel(this);
  icon->setPixmap(symbol(symbolName, tint).pixmap(kSymbolSize, kSymbolSize));
  icon->setAlignment(Qt::AlignTop);
  text_->setWordWrap(true);
  text_->setTextFormat(Qt::PlainText);
  QPalette palette = text_->palette();
  palette.setColor(QPalette::WindowText, tint);
  text_->setPalette(palette);
  row->addWidget(icon);
  row->addWidget(text_, 1);
}

void SymbolLabel::setText(const QString& text) { text_->setText(text); }

QString SymbolLabel::text() const { return text_->text(); }

MiddleElidedLabel::MiddleElidedLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
}

void MiddleElidedLabel::setFullText(const QString& text) {
  full_ = text;
  setToolTip(text);
  elide();
}

// Any width will do: the text gives way in its middle.
QSize MiddleElidedLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

void MiddleElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  elide();
}

void MiddleElidedLabel::elide() { setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, width())); }

}  // namespace vl::launcher::app
