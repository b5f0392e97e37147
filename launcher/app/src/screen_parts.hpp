// The small pieces the launcher's screens are laid out with.
#pragma once

#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

#include <chrono>

namespace vl::launcher::app {

// A moment of the system clock in local time.
QDateTime localTime(std::chrono::system_clock::time_point moment);
// The date in the locale's abbreviated style (the month's short name, no weekday:
// "May 1, 2024" in English).
QString abbreviatedDate(const QDate& date, const QLocale& locale = QLocale());
// The time in the locale's standard style with seconds, without the time zone.
QString timeWithSeconds(const QTime& time, const QLocale& locale = QLocale());

// The red of errors and of destructive buttons.
extern const QColor kRed;

// The font at caption size.
QFont captionFont(QFont font);

// Text shown as written, never read as markup.
QLabel* plainLabel(const QString& text, QWidget* parent = nullptr);

// Plain text in caption size and the secondary colour, wrapping.
QLabel* caption(const QString& text, QWidget* parent = nullptr);

// A titled section (no title: none shown) added to the column.
QGroupBox* section(const QString& title, QVBoxLayout* into);

// The column of a screen's grouped form, in a scroll area that fills the screen: the form
// scrolls up and down when the window is lower than the form, and never sideways, the
// screen being at least as wide as the form needs.
QVBoxLayout* scrollingForm(QWidget* screen);

// The button becomes the window's default action: Return and Enter press it from anywhere
// in its window while it is shown and enabled, whichever control has the focus.
void makeDefaultAction(QPushButton* button);

// The tool tip that shows the text exactly as written, never read as markup.
QString plainToolTip(const QString& text);

// A line of text in the tint, after the icon of a system symbol.
class SymbolLabel : public QWidget {
  Q_OBJECT

 public:
  SymbolLabel(const char* symbolName, QColor tint, QWidget* parent = nullptr);

  void setText(const QString& text);
  QString text() const;
  QLabel* label() const { return text_; }

 private:
  QLabel* text_;
};

// An error: its text in red after the "xmark.octagon.fill" symbol, wrapping over as many
// lines as it needs.
class ErrorLabel : public SymbolLabel {
  Q_OBJECT

 public:
  explicit ErrorLabel(QWidget* parent = nullptr);
};

// One line of text that shows its middle as "…" when it is too wide; the whole text shows
// in its tool tip, as written.
class MiddleElidedLabel : public QLabel {
  Q_OBJECT

 public:
  explicit MiddleElidedLabel(QWidget* parent = nullptr);

  void setFullText(const QString& text);
  QString fullText() const { return full_; }
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void elide();

  QString full_;
};

}  // namespace vl::launcher::app
