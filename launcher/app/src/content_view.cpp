/*
 * Keeps three things in step: the model's selected screen, the sidebar's row and the widget in the
 * splitter's second pane. A click on a row only tells the model; the model's observer then calls
 * showScreen, the same path that a change from elsewhere takes. The observer also saves changed
 * settings and refreshes the badges after each notification. The model has to outlive the view,
 * whose destructor still calls it.
 */
#include "content_view.hpp"

#include "logs_view.hpp"
#include "notification_center.hpp"
#include "play_view.hpp"
#include "settings_view.hpp"
#include "storage_view.hpp"
#include "symbols.hpp"
#include "updates_view.hpp"
#include "vl/launcher/screen_lists.hpp"

#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace vl::launcher::app {

namespace {

constexpr int kMinimumWidth = 760;
constexpr int kMinimumHeight = 560;
constexpr int kSidebarMinimum = 160;
constexpr int kSidebarIdeal = 180;
constexpr QSize kDefaultSize(900, 680);

// The order has to follow the numeric values of Screen: showScreen uses the enumerator itself as
// the row, while the selection handler and the badges look the screen up here by row.
const struct {
  Screen screen;
  const char* title;
  const char* symbol;
} kRows[] = {
    {Screen::play, "Play", "play.circle"},
    {Screen::settings, "Settings", "slider.horizontal.3"},
    {Screen::storage, "Storage", "internaldrive"},
    {Screen::logs, "Logs", "doc.text.magnifyingglass"},
    {Screen::updates, "Updates", "arrow.down.circle"},
};

// Like a Mac's sidebar, the selected row is in the accent colour while the sidebar has the
// focus, and grey while another control has it.
class SidebarDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  // The grey is four parts window colour to one part text colour, so it suits light and dark
  // palettes alike: a window red of 236 and a text red of 29 give about 195. With the focus, or
  // without a widget to ask, the base colours stay.
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    if (option->widget == nullptr || option->widget->hasFocus()) return;
    const QPalette& palette = option->palette;
    const QColor window = palette.color(QPalette::Window), text = palette.color(QPalette::Text);
    const QColor grey = QColor::fromRgbF(0.8f * window.redF() + 0.2f * text.redF(),
                                         0.8f * window.greenF() + 0.2f * text.greenF(),
                                         0.8f * window.blueF() + 0.2f * text.blueF());
    option->palette.setColor(QPalette::Highlight, grey);
    option->palette.setColor(QPalette::HighlightedText, text);
  }
};

}  // namespace

ContentView::ContentView(LauncherModel& model, const ScreenServices& services, QWidget* parent)
    : QSplitter(Qt::Horizontal, parent), model_(model), services_(services), sidebar_(new QListWidget(this)) {
  setMinimumSize(kMinimumWidth, kMinimumHeight);
  setChildrenCollapsible(false);
  sidebar_->setMinimumWidth(kSidebarMinimum);
  sidebar_->setItemDelegate(new SidebarDelegate(sidebar_));
  for (const auto& row : kRows) {
    auto* item = new QListWidgetItem(symbol(row.symbol), row.title, sidebar_);
    item->setData(Qt::UserRole, int(row.screen));
  }
  addWidget(sidebar_);
  setStretchFactor(0, 0);
  // The first screen and row are set before the connections below exist, so selecting the row does
  // not call back into the model.
  refreshBadges();
  showScreen();
  setSizes({kSidebarIdeal, kMinimumWidth - kSidebarIdeal});

  connect(sidebar_, &QListWidget::currentRowChanged, this, [this](int row) {
    if (row < 0) return;  // an emptied selection keeps the current screen
    model_.setScreen(kRows[row].screen);
  });
  modelObserver_ = model_.observe([this](LauncherField field) {
    switch (field) {
      case LauncherField::screen:
        showScreen();
        break;
      case LauncherField::config:
        model_.config().save();
        break;
      case LauncherField::modValues:
        model_.modValues().save(model_.modSpecs());
        break;
      default:
        break;
    }
    refreshBadges();
  });
  updatesObserver_ = model_.updates().observe([this] { refreshBadges(); });
  connect(&NotificationCenter::standard(), &NotificationCenter::posted, this, [this](const QString& name) {
    if (name == QString::fromUtf8(UpdateChecker::showUpdates.data(), qsizetype(UpdateChecker::showUpdates.size())))
      showUpdates();
  });
}

// A retired screen that the event loop has already deleted reads as null here, and deleting null
// does nothing.
ContentView::~ContentView() {
  for (QWidget* screen : retired_) delete screen;
  model_.stopObserving(modelObserver_);
  model_.updates().stopObserving(updatesObserver_);
}

void ContentView::appeared() {
  model_.start();
  model_.updates().checkIfDue();
}

QSize ContentView::sizeHint() const { return kDefaultSize; }

void ContentView::showUpdates() { model_.setScreen(Screen::updates); }

void ContentView::refreshBadges() {
  const BadgeFacts facts = BadgeFacts::of(model_);
  for (int row = 0; row < sidebar_->count(); ++row) {
    const std::optional<std::string> text = badge(kRows[row].screen, facts);
    // Starts from the plain title each time, so an old badge disappears instead of piling up: a
    // badge of 3 makes "Storage    3", and no badge makes "Storage" again.
    QString title = kRows[row].title;
    if (text) title += "    " + QString::fromStdString(*text);
    sidebar_->item(row)->setText(title);
  }
}

// Each change of screen makes the screen anew, so its own state starts again.
void ContentView::showScreen() {
  const int row = int(model_.screen());
  if (sidebar_->currentRow() != row) sidebar_->setCurrentRow(row);
  QWidget* screen = makeScreen();
  if (detail_) {
    replaceWidget(1, screen);
    // Drops the entries whose screens have been deleted since, so the list does not grow with
    // every change.
    std::erase_if(retired_, [](const QPointer<QWidget>& screen) { return screen.isNull(); });
    retired_.emplace_back(detail_);
    detail_->deleteLater();
  } else {
    addWidget(screen);
  }
  detail_ = screen;
  // The splitter stores the factor in the widget's own size policy, so each new screen needs it
  // again to take the extra width.
  setStretchFactor(1, 1);
}

// The screen the model selects, made anew.
QWidget* ContentView::makeScreen() {
  switch (model_.screen()) {
    case Screen::play: return new PlayView(model_, services_.workspace);
    case Screen::settings: return new SettingsView(model_);
    case Screen::storage: return new StorageView(model_, services_);
    case Screen::logs: return new LogsView(model_, services_);
    case Screen::updates: break;
  }
  return new UpdatesView(model_.updates(), services_.workspace);
}

}  // namespace vl::launcher::app
