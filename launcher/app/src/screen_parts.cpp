#include "screen_parts.hpp"

#include "symbols.hpp"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>

namespace vl::launcher::app {

namespace {

constexpr double kCaptionScale = 0.85;
constexpr int kSymbolSize = 16;

// A scroll area as wide as the form it holds needs, whose height may be any.
class FormScrollArea : public QScrollArea {
 public:
  explicit FormScrollArea(QWidget* parent) : QScrollArea(parent) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::NoFocus);  // the keyboard moves between the form's controls only
  }

  QSize minimumSizeHint() const override {
    const int formWidth = widget() != nullptr ? widget()->minimumSizeHint().width() : 0;
    return {formWidth + verticalScrollBar()->sizeHint().width() + 2 * frameWidth(),
            QScrollArea::minimumSizeHint().height()};
  }
};

}  // namespace

const QColor kRed(0xd7, 0x26, 0x1e);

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

QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  return label;
}

QLabel* caption(const QString& text, QWidget* parent) {
  QLabel* label = plainLabel(text, parent);  // captions show tool lines and paths too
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

QVBoxLayout* scrollingForm(QWidget* screen) {
  auto* fill = new QVBoxLayout(screen);
  fill->setContentsMargins(0, 0, 0, 0);
  auto* area = new FormScrollArea(screen);
  auto* form = new QWidget(area);
  auto* column = new QVBoxLayout(form);
  area->setWidget(form);
  fill->addWidget(area);
  return column;
}

void makeDefaultAction(QPushButton* button) {
  button->setDefault(true);
  // A shortcut of the button's own is active only while the button is visible and enabled.
  auto* shortcut = new QShortcut(button);
  shortcut->setKeys({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
  shortcut->setContext(Qt::WindowShortcut);
  QObject::connect(shortcut, &QShortcut::activated, button, &QPushButton::click);
}

QString plainToolTip(const QString& text) {
  // Tool tips guess their format: written as rich text, the escaped text shows as it is.
  return "<p style=\"white-space:pre\">" + text.toHtmlEscaped() + "</p>";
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

ErrorLabel::ErrorLabel(QWidget* parent) : SymbolLabel("xmark.octagon.fill", kRed, parent) {}

MiddleElidedLabel::MiddleElidedLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
}

void MiddleElidedLabel::setFullText(const QString& text) {
  full_ = text;
  setToolTip(plainToolTip(text));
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
