/*
 * Draws the Play screen from the launcher model and passes the player's actions back to it. The
 * constructor builds every widget once and connects the buttons to calls on the model; refresh
 * then decides what is visible, enabled and written. Observers on the model and on its update
 * checker both lead to refresh, so the button handlers change no widget themselves. A dropped
 * folder goes through drop to the model, as a chosen one does through chooseGame.
 */
#include "play_view.hpp"

#include "screen_parts.hpp"

#include "vl/launcher/storage.hpp"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMimeData>
#include <QUrl>
#include <QVBoxLayout>

namespace vl::launcher::app {

namespace {

const QColor kGreen(0x1f, 0x9d, 0x3a), kOrange(0xe8, 0x7b, 0x00);

// A tag that does not parse as a version is shown as it stands, so the banner still names the
// release.
QString versionOf(const std::string& tag) {
  const std::optional<SemVer> version = SemVer::parse(tag);
  return QString::fromStdString(version ? version->description() : tag);
}

}  // namespace

PlayView::PlayView(LauncherModel& model, Workspace& workspace, QWidget* parent)
    : QWidget(parent), model_(model), workspace_(workspace) {
  setAcceptDrops(true);
  QVBoxLayout* layout = scrollingForm(this);

  // Built in any case; refresh shows it only when there is a newer release to name.
  banner_ = new QWidget(this);
  auto* bannerRow = new QHBoxLayout(banner_);
  bannerText_ = new SymbolLabel("arrow.down.circle.fill", palette().color(QPalette::Highlight), banner_);
  auto* details = new QPushButton("Details", banner_);
  auto* download = new QPushButton("Download", banner_);
  bannerRow->addWidget(bannerText_, 1);
  bannerRow->addWidget(details);
  bannerRow->addWidget(download);
  layout->addWidget(banner_);
  connect(details, &QPushButton::clicked, this, [this] { model_.setScreen(Screen::updates); });
  connect(download, &QPushButton::clicked, this, [this] { model_.updates().download(); });

  QGroupBox* files = section("Game files", layout);
  gameFiles_ = files;
  auto* folderRow = new QHBoxLayout;
  auto* folderColumn = new QVBoxLayout;
  folderColumn->setSpacing(2);
  folder_ = new MiddleElidedLabel(files);  // a long path never widens the window
  folder_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  folderColumn->addWidget(folder_);
  folderColumn->addWidget(
      caption("Drop your GTA San Andreas folder here, or choose it. Velmora only reads it.", files));
  folderRow->addLayout(folderColumn, 1);
  showInFinder_ = new QPushButton("Show in Finder", files);
  choose_ = new QPushButton(QString::fromUtf8("Choose\u2026"), files);
  folderRow->addWidget(showInFinder_);
  folderRow->addWidget(choose_);
  // layout() answers a plain QLayout, which has addItem but no addLayout. The row's widgets were
  // already given the group box as their parent.
  files->layout()->addItem(folderRow);
  connect(showInFinder_, &QPushButton::clicked, this,
          [this] { StorageModel::reveal(workspace_, std::filesystem::path(model_.config().gamePath)); });
  connect(choose_, &QPushButton::clicked, this, [this] { model_.chooseGame(); });

  // These four rows are all created here, and refresh shows those that fit the result of the
  // check.
  verified_ = new SymbolLabel("checkmark.seal.fill", kGreen, files);
  verified_->label()->setTextInteractionFlags(Qt::TextSelectableByMouse);
  verifyFailed_ = new ErrorLabel(files);
  downgradeHint_ = caption(
      "Velmora needs the original 1.0 US gta_sa.exe (14,383,616 bytes). Steam and other later versions have to be "
      "downgraded to 1.0 first.",
      files);
  missing_ = new SymbolLabel("exclamationmark.triangle.fill", kOrange, files);
  // The casts give the braced list a single element type; the widgets are of different classes, so
  // it could not be deduced otherwise.
  for (QWidget* row : {static_cast<QWidget*>(verified_), static_cast<QWidget*>(verifyFailed_),
                       static_cast<QWidget*>(downgradeHint_), static_cast<QWidget*>(missing_)})
    files->layout()->addWidget(row);

  QGroupBox* conversion = section("Conversion", layout);
  upToDate_ = new SymbolLabel("checkmark.circle.fill", kGreen, conversion);
  upToDate_->setText("Converted and up to date");
  conversion->layout()->addWidget(upToDate_);
  conversionState_ = caption({}, conversion);
  conversion->layout()->addWidget(conversionState_);
  // The bar and the last line share one parent, so refresh shows or hides both with a single call.
  progressBlock_ = new QWidget(conversion);
  auto* progressColumn = new QVBoxLayout(progressBlock_);
  progressColumn->setSpacing(4);
  progressColumn->setContentsMargins(0, 0, 0, 0);
  progress_ = new QProgressBar(progressBlock_);
  progress_->setTextVisible(true);
  lastLine_ = caption({}, progressBlock_);
  // Without wrapping, a long line does not make the block taller and shift the rows below while
  // the conversion runs.
  lastLine_->setWordWrap(false);
  progressColumn->addWidget(progress_);
  progressColumn->addWidget(lastLine_);
  conversion->layout()->addWidget(progressBlock_);
  conversionError_ = new QWidget(conversion);
  auto* errorRow = new QHBoxLayout(conversionError_);
  errorRow->setContentsMargins(0, 0, 0, 0);
  conversionErrorText_ = new ErrorLabel(conversionError_);
  conversionErrorText_->label()->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* openLog = new QPushButton("Open Log", conversionError_);
  errorRow->addWidget(conversionErrorText_, 1);
  errorRow->addWidget(openLog);
  conversion->layout()->addWidget(conversionError_);
  connect(openLog, &QPushButton::clicked, this, [this] { model_.setScreen(Screen::logs); });
  auto* actionRow = new QHBoxLayout;
  // The two buttons take turns in this row: refresh shows Cancel during a conversion and Convert
  // at other times.
  cancel_ = new QPushButton("Cancel", conversion);
  convert_ = new QPushButton("Convert", conversion);
  actionRow->addWidget(cancel_);
  actionRow->addWidget(convert_);
  actionRow->addWidget(
      caption("Takes 10 to 25 minutes, uses every core and needs about 1.5 GB free while it runs.", conversion), 1);
  conversion->layout()->addItem(actionRow);
  connect(cancel_, &QPushButton::clicked, this, [this] { model_.cancelConversion(); });
  connect(convert_, &QPushButton::clicked, this, [this] { model_.convert(); });

  QGroupBox* playSection = section({}, layout);
  auto* playRow = new QHBoxLayout;
  play_ = new QPushButton("Play", playSection);
  makeDefaultAction(play_);
  // One and a half times the usual height, in whole pixels: a hint of 30 gives 45, and 25 gives
  // 37.
  play_->setMinimumHeight(play_->sizeHint().height() * 3 / 2);
  playRow->addWidget(play_);
  playRow->addStretch(1);
  playSection->layout()->addItem(playRow);
  status_ = caption({}, playSection);
  status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  playSection->layout()->addWidget(status_);
  statusError_ = new ErrorLabel(playSection);
  statusError_->label()->setTextInteractionFlags(Qt::TextSelectableByMouse);
  playSection->layout()->addWidget(statusError_);
  connect(play_, &QPushButton::clicked, this, [this] { model_.play(); });
  layout->addStretch(1);

  // Registered after the last widget is made, since refresh touches nearly all of them. The field
  // that changed is ignored, because refresh redraws the whole screen.
  modelObserver_ = model_.observe([this](LauncherField) { refresh(); });
  updatesObserver_ = model_.updates().observe([this] { refresh(); });
  // Draws the first state, for which no change is announced.
  refresh();
}

// The model is only referenced here and can outlive the view; a callback left behind would call
// refresh on a destroyed object.
PlayView::~PlayView() {
  model_.stopObserving(modelObserver_);
  model_.updates().stopObserving(updatesObserver_);
}

// Works from the model's present state alone and keeps nothing between calls, so it may run at any
// time and as often as changes come. Each widget that a state hides must be shown again by the
// opposite state here.
void PlayView::refresh() {
  const UpdateChecker& updates = model_.updates();
  // The text below reads the release's tag, so the banner also requires that latest() holds one.
  banner_->setVisible(updates.newer() && updates.latest());
  if (updates.latest())
    bannerText_->setText("Velmora " + versionOf(updates.latest()->tag_name) + " is available on GitHub.");

  const std::string& path = model_.config().gamePath;
  folder_->setFullText(path.empty() ? QString("No folder chosen") : QString::fromStdString(path));
  folder_->setForegroundRole(path.empty() ? QPalette::PlaceholderText : QPalette::WindowText);
  showInFinder_->setVisible(!path.empty());
  // The folder must not change under a conversion or a running game; drop refuses in the same two
  // cases.
  choose_->setEnabled(!model_.converting() && !model_.running());

  const std::optional<VerifyResult>& verify = model_.verify();
  // There are three outcomes: the status "supported" shows the green row, any other result shows
  // its message as a failure, and with no result the error of the check is shown if there is one.
  // With neither a result nor an error both rows stay hidden.
  const bool supported = verify && verify->status == "supported";
  verified_->setVisible(supported);
  if (supported) verified_->setText(QString::fromStdString("gta_sa.exe " + verify->build + ", verified"));
  const bool failed = (verify && !supported) || (!verify && model_.verifyError());
  verifyFailed_->setVisible(failed);
  verifyFailed_->label()->setTextInteractionFlags(verify ? Qt::TextSelectableByMouse : Qt::NoTextInteraction);
  // failed is true only if a result or an error is present, so the dereference on the right has a
  // value to read.
  if (failed) verifyFailed_->setText(QString::fromStdString(verify ? verify->message : *model_.verifyError()));
  // Shown only for a result that is not supported; a check that ended in an error has told nothing
  // about the file's version.
  downgradeHint_->setVisible(verify && !supported);
  const std::vector<std::string>& missing = model_.gameDataMissing();
  missing_->setVisible(!missing.empty());
  QStringList entries;
  for (const std::string& entry : missing) entries << QString::fromStdString(entry);
  // Entries are joined with commas, so "a" and "b" end as "a, b". With nothing missing the text is
  // set too, but the row is hidden.
  missing_->setText("Missing from the game folder: " + entries.join(", "));

  const ConversionState& state = model_.conversion();
  const bool upToDate = state.kind == ConversionState::Kind::upToDate;
  upToDate_->setVisible(upToDate);
  conversionState_->setVisible(!upToDate);
  conversionState_->setText(QString::fromStdString(state.reason));

  // A phase that remains after the conversion keeps the block in view, so its last state can still
  // be read.
  progressBlock_->setVisible(model_.converting() || !model_.phase().empty());
  progress_->setFormat(QString::fromStdString(model_.phase()));
  if (model_.fraction()) {
    progress_->setRange(0, 1000);
    // The bar counts in thousandths, and adding 0.5 makes the cast round instead of cut: 0.4567
    // becomes 457.2 and is shown as 457 of 1000.
    progress_->setValue(int(*model_.fraction() * 1000 + 0.5));
  } else {
    progress_->setRange(0, 0);  // indeterminate
  }
  lastLine_->setText(QString::fromStdString(model_.lastLine()));
  // The error stands apart from the state above, so the reason for a conversion and the failure of
  // the last one can be visible together.
  conversionError_->setVisible(model_.conversionError().has_value());
  if (model_.conversionError()) conversionErrorText_->setText(QString::fromStdString(*model_.conversionError()));
  cancel_->setVisible(model_.converting());
  convert_->setVisible(!model_.converting());
  convert_->setEnabled(model_.canConvert());
  play_->setEnabled(model_.canPlay());
  // A game that could not start or stopped with a failure is told as an error.
  const QString status = QString::fromStdString(model_.status());
  // The status is written to both labels, but an error shows only in the second and an empty text
  // never in the first.
  status_->setVisible(!status.isEmpty() && !model_.statusIsError());
  status_->setText(status);
  statusError_->setVisible(model_.statusIsError());
  statusError_->setText(status);
}

bool PlayView::drop(const QList<QUrl>& addresses) {
  if (model_.converting() || model_.running()) return false;
  // Only a file address names a folder; a web link dropped here is no game folder.
  if (addresses.empty() || !addresses.front().isLocalFile()) return false;
  model_.useGame(addresses.front().toLocalFile().toStdString());
  return true;
}

void PlayView::setDropTargeted(bool targeted) {
  dropTargeted_ = targeted;
  // Starts from the view's own palette, so a call with false gives the group box its normal
  // colours back without having saved them.
  QPalette tinted = palette();
  if (targeted) {
    QColor accent = palette().color(QPalette::Highlight);
    // A faint tint of the highlight colour, so the text on it stays readable.
    accent.setAlphaF(0.15);
    tinted.setColor(QPalette::Window, accent);
  }
  gameFiles_->setAutoFillBackground(targeted);
  gameFiles_->setPalette(tinted);
}

void PlayView::dragEnterEvent(QDragEnterEvent* event) {
  // An enter event that is not accepted keeps the drop from arriving, so drags without addresses
  // end here. Whether the address can be used is decided only in drop.
  if (!event->mimeData()->hasUrls()) return;
  setDropTargeted(true);
  event->acceptProposedAction();
}

void PlayView::dragLeaveEvent(QDragLeaveEvent*) { setDropTargeted(false); }

void PlayView::dropEvent(QDropEvent* event) {
  // A drop is not followed by a leave event, so the highlight has to be removed here, before the
  // outcome is known.
  setDropTargeted(false);
  // Ignoring a refused drop lets the source of the drag know that nothing was taken.
  if (drop(event->mimeData()->urls()))
    event->acceptProposedAction();
  else
    event->ignore();
}

}  // namespace vl::launcher::app
