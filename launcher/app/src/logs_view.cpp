/*
 * Shows the log files in a list beside the text of the selected one, with buttons that copy,
 * export or reveal what they hold. LogsModel keeps the state: the timer, the selected row and the
 * buttons feed it, and its observer redraws the list, the text and the notice. The list and the
 * text are replaced only when they differ from the model, so the refresh each second leaves the
 * player's scroll position alone.
 */
#include "logs_view.hpp"

#include "screen_parts.hpp"
#include "vl/launcher/paths.hpp"

#include <QDateTime>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLocale>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include <chrono>
#include <ctime>

namespace vl::launcher::app {

namespace {

constexpr int kListWidth = 210;
constexpr int kPadding = 8;
constexpr std::chrono::milliseconds kRefreshInterval(1000);

QFrame* divider(QFrame::Shape shape) {
  auto* line = new QFrame;
  line->setFrameShape(shape);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

// The file's modification time: the date abbreviated, the time with seconds, as the
// player's locale writes them.
QString modifiedText(const std::filesystem::path& log) {
  const QDateTime when = localTime(LogsModel::rowTime(log));
  return abbreviatedDate(when.date()) + " " + timeWithSeconds(when.time());
}

// A row of the list: the title and, under it, when the log last changed.
QWidget* logRow(const std::filesystem::path& log) {
  auto* row = new QWidget;
  auto* column = new QVBoxLayout(row);
  column->setSpacing(2);
  column->setContentsMargins(4, 2, 4, 2);
  column->addWidget(plainLabel(QString::fromStdString(LogsModel::rowTitle(log)), row));  // a file's own name
  column->addWidget(caption(modifiedText(log), row));
  return row;
}

}  // namespace

LogsView::LogsView(LauncherModel& model, const ScreenServices& services, QWidget* parent)
    : QWidget(parent), model_(model), savePanel_(services.savePanel), logs_(services.clipboard, services.workspace) {
  setWindowTitle("Logs");
  auto* layout = new QHBoxLayout(this);
  layout->setSpacing(0);
  layout->setContentsMargins(0, 0, 0, 0);

  list_ = new QListWidget(this);
  list_->setFixedWidth(kListWidth);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  // The layout sits on the list's viewport, so the label lies centred over the empty list instead
  // of taking a place beside it.
  auto* overlay = new QVBoxLayout(list_->viewport());
  noLogs_ = caption(QString::fromUtf8(LogsModel::kNoLogs.data(), qsizetype(LogsModel::kNoLogs.size())), list_);
  noLogs_->setAlignment(Qt::AlignCenter);
  overlay->addWidget(noLogs_);
  layout->addWidget(list_);
  layout->addWidget(divider(QFrame::VLine));
  connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
    // Rows stand in the order of files(), so the row number is the index. filling_ drops the
    // signals showFiles causes by clearing and refilling the list, which are no choice of the
    // player's; row -1 means that no row is current.
    if (filling_ || row < 0 || size_t(row) >= logs_.files().size()) return;
    logs_.select(logs_.files()[size_t(row)]);
  });

  auto* pane = new QVBoxLayout;
  pane->setSpacing(0);
  pane_ = new QPlainTextEdit(this);
  pane_->setReadOnly(true);
  pane_->setFrameShape(QFrame::NoFrame);
  pane_->setLineWrapMode(QPlainTextEdit::NoWrap);
  pane_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  pane_->setFont(captionFont(QFontDatabase::systemFont(QFontDatabase::FixedFont)));
  pane_->document()->setDocumentMargin(kPadding);
  pane->addWidget(pane_, 1);
  // The text's end stays in view while the text grows and the pane is laid out, until the
  // player scrolls away from it.
  QScrollBar* bar = pane_->verticalScrollBar();
  // The range can still grow after showText has set the bar, as the pane gets its size; the
  // handler then moves to the new maximum.
  connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
    if (followEnd_) bar->setValue(maximum);
  });
  // The signal comes from the player's scrolling, not from setValue, and before value() is
  // updated, so sliderPosition() is read. With a maximum of 500, a move to 300 stops the following
  // and a move back to 500 resumes it.
  connect(bar, &QScrollBar::actionTriggered, this,
          [this, bar] { followEnd_ = bar->sliderPosition() >= bar->maximum(); });
  pane->addWidget(divider(QFrame::HLine));
  // The buttons, and under them what the last one did, wrapping: the pane is too narrow
  // for both in one row.
  auto* actions = new QVBoxLayout;
  actions->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  auto* buttons = new QHBoxLayout;
  auto* copy = new QPushButton("Copy Diagnostics", this);
  auto* exportButton = new QPushButton(QString::fromUtf8("Export Bug Report\u2026"), this);
  auto* reveal = new QPushButton("Show in Finder", this);
  buttons->addWidget(copy);
  buttons->addWidget(exportButton);
  buttons->addWidget(reveal);
  buttons->addStretch(1);
  actions->addLayout(buttons);
  notice_ = caption({}, this);
  failure_ = new ErrorLabel(this);
  actions->addWidget(notice_);
  actions->addWidget(failure_);
  pane->addLayout(actions);
  layout->addLayout(pane, 1);
  // The summary and the game folder are read at the click, so they are current even if the screen
  // has been open for long.
  connect(copy, &QPushButton::clicked, this,
          [this] { logs_.copyDiagnostics(model_.diagnosticsSummary(), model_.config().gamePath); });
  connect(exportButton, &QPushButton::clicked, this, [this] { exportReport(); });
  connect(reveal, &QPushButton::clicked, this, [this] { model_.revealLogs(); });

  // Only the interval is set here; showEvent starts the timer and hideEvent stops it.
  timer_.setInterval(kRefreshInterval);
  connect(&timer_, &QTimer::timeout, this, &LogsView::tick);

  // Registered once all the widgets exist, because the callback writes to them.
  logsObserver_ = logs_.observe([this] {
    showFiles();
    showText();
    showNotice();
  });
  // The screen is made each time it is shown: a run's log comes first when it is listed.
  logs_.start(model_.lastLog());
  // Draws the first state whether or not start has notified the observer.
  showFiles();
  showText();
  showNotice();
}

// The callback captures this view, so it is removed before the members and widgets it uses are
// destroyed.
LogsView::~LogsView() { logs_.stopObserving(logsObserver_); }

void LogsView::tick() { logs_.tick(); }

void LogsView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  timer_.start();
}

void LogsView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  timer_.stop();
}

void LogsView::showFiles() {
  std::vector<std::filesystem::path> shown;
  // The paths on show are read back from the items, where each was stored under UserRole, so no
  // second list has to be kept in step. Rows are rebuilt only if a path was added, removed or
  // moved.
  for (int row = 0; row < list_->count(); ++row)
    shown.emplace_back(list_->item(row)->data(Qt::UserRole).toString().toStdString());
  filling_ = true;
  if (shown != logs_.files()) {
    list_->clear();
    for (const std::filesystem::path& log : logs_.files()) {
      auto* item = new QListWidgetItem(list_);
      item->setData(Qt::UserRole, QString::fromStdString(log.native()));
      QWidget* row = logRow(log);
      // The list sizes a row by its item and not by the widget placed on it, so the widget's hint
      // is copied to the item.
      item->setSizeHint(row->sizeHint());
      list_->setItemWidget(item, row);
    }
  }
  // Stays -1 when the selection is not among the files, and setCurrentRow(-1) then leaves no row
  // current. This runs even when the rows were kept, because the selection can change alone.
  int selected = -1;
  for (size_t i = 0; i < logs_.files().size(); ++i)
    if (logs_.selection() == logs_.files()[i]) selected = int(i);
  list_->setCurrentRow(selected);
  filling_ = false;
  noLogs_->setVisible(logs_.files().empty());
}

// The pane shows the newest lines: it scrolls to its end whenever the text changes.
void LogsView::showText() {
  // An empty text is shown as one space. The comparison below uses the same substitute, so an
  // empty log is not set anew at each refresh.
  const QString text = logs_.text().empty() ? QString(" ") : QString::fromStdString(logs_.text());
  if (pane_->toPlainText() == text) return;
  // Set before the text, because setPlainText can change the scroll range and the rangeChanged
  // handler reads this flag.
  followEnd_ = true;
  pane_->setPlainText(text);
  // Needed when the new text leaves the range as it was, since rangeChanged is then not emitted.
  pane_->verticalScrollBar()->setValue(pane_->verticalScrollBar()->maximum());
}

// Both labels get the same text, but at most one is visible: the plain one for a notice that is
// not empty and no error, the other for an error.
void LogsView::showNotice() {
  const QString notice = QString::fromStdString(logs_.notice());
  notice_->setVisible(!notice.isEmpty() && !logs_.noticeIsError());
  notice_->setText(notice);
  failure_->setVisible(logs_.noticeIsError());
  failure_->setText(notice);
}

void LogsView::exportReport() {
  // A cancelled panel gives an empty optional, which is handed on to the model as it is.
  const std::optional<std::filesystem::path> destination = savePanel_.chooseFile({
      .proposedName = LogsModel::proposedReportName(std::time(nullptr)),
      .message = std::string(LogsModel::kReportPanelMessage),
      .extension = "zip",
  });
  logs_.exportReport(destination, model_.diagnosticsSummary(), model_.config().gamePath);
}

}  // namespace vl::launcher::app
