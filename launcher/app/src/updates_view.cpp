/*
 * Shows the state of the release checker and sends the player's actions back to it. The
 * constructor builds every widget once, wires the buttons, then registers an observer; from then
 * on refresh() reads the whole state again and only changes texts and visibility. Text from the
 * release passes through the helpers first: tags and dates are parsed, and the notes are reduced
 * to inline Markdown before they become rich text. Links in the notes come back through
 * openAddress(), which filters them. The checker is held by reference and must outlive the view,
 * whose destructor unregisters from it.
 */
#include "updates_view.hpp"

#include "vl/launcher/diagnostics.hpp"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLocale>
#include <QRegularExpression>
#include <QTextDocument>
#include <QVBoxLayout>

namespace vl::launcher::app {

namespace {

const QColor kBlue(0x00, 0x6e, 0xd6), kGreen(0x1f, 0x9d, 0x3a), kOrange(0xe8, 0x7b, 0x00);
constexpr double kCalloutScale = 0.95;

QString qtext(const std::string& text) { return QString::fromStdString(text); }

// A label on the leading side and its value on the trailing side, in a row of the column.
QWidget* valueRow(const QString& label, QLabel*& value, QLayout* into) {
  // Hands the value label back through the reference so that the caller can fill it later, and
  // returns the whole row so that label and value can be hidden together. The layout's widget
  // takes ownership of the row.
  auto* row = new QWidget;
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->addWidget(plainLabel(label, row));
  line->addStretch(1);
  value = plainLabel({}, row);  // release data from the network, shown as written
  value->setTextInteractionFlags(Qt::TextSelectableByMouse);
  line->addWidget(value);
  into->addWidget(row);
  return row;
}

QString versionText(const std::string& tag) {
  // A tag that does not parse as a version is shown as it stands.
  const std::optional<SemVer> version = SemVer::parse(tag);
  return qtext(version ? version->description() : tag);
}

// An internet date-time: date, time to the second and a zone; fractional seconds are not.
std::optional<QDate> publishedDate(const std::optional<std::string>& text) {
  // The pattern comes before Qt's parser because that one also takes looser ISO forms, such as a
  // date alone or a time without a zone.
  static const QRegularExpression kInternetTime(
      R"(^\d{4}-\d{2}-\d{2}[Tt]\d{2}:\d{2}:\d{2}([Zz]|[+-]\d{2}:\d{2})$)");
  if (!text || !kInternetTime.match(qtext(*text)).hasMatch()) return std::nullopt;
  const QDateTime when = QDateTime::fromString(qtext(*text).toUpper(), Qt::ISODate);
  // The pattern checks only the shape: 2024-02-30T10:00:00Z matches it but is no real date, and is
  // turned away here.
  if (!when.isValid()) return std::nullopt;
  // The day is the player's, not the sender's: 2024-05-01T23:30:00Z gives 2 May in a zone two
  // hours ahead of UTC.
  return when.toLocalTime().date();
}

// A line of Markdown that can start no block: the spaces and tabs it begins with become
// no-break spaces (kept, and never an indented code block), and a zero-width space goes
// before a mark that would start a heading, list item, quote, rule, fence or underline.
QString inlineOnly(QString line) {
  // For example, "  # Title" becomes two no-break spaces, a zero-width space and "# Title", so the
  // mark shows as text. A tab counts as one character and becomes one no-break space.
  qsizetype indent = 0;
  while (indent < line.size() && (line[indent] == ' ' || line[indent] == '\t')) ++indent;
  line.replace(0, indent, QString(indent, QChar(0x00A0)));
  // The pattern looks for no-break spaces, so it works only after the replacement above. Numbered
  // items match as well: "12. Fix" gets the zero-width space before the 12.
  static const QRegularExpression kBlockMark(R"(^(\x{00A0}*)([#>*+=_`~-]|\d+[.)]))");
  return line.replace(kBlockMark, QString::fromUtf8("\\1\u200B\\2"));
}

// The release notes as Markdown with inline syntax only and no raw HTML, each line break
// kept.
QString notesHtml(const std::string& body) {
  // Windows line ends are reduced first; otherwise each line would keep a carriage return at its
  // end.
  QStringList lines = qtext(body).replace("\r\n", "\n").split('\n');
  for (QString& line : lines) line = inlineOnly(line);
  // Two spaces before a newline are Markdown's hard line break. With a bare newline, neighbouring
  // lines would flow together into one paragraph.
  const QString markdown = lines.join("  \n");
  QTextDocument document;
  document.setMarkdown(markdown, QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub | QTextDocument::MarkdownNoHTML));
  return document.toHtml();
}

}  // namespace

UpdatesView::UpdatesView(UpdateChecker& updates, Workspace& workspace, QWidget* parent)
    : QWidget(parent), updates_(updates), workspace_(workspace) {
  setWindowTitle("Updates");
  QVBoxLayout* layout = scrollingForm(this);

  QGroupBox* thisVersion = section("This version", layout);
  QLabel* running = nullptr;
  valueRow("Velmora", running, thisVersion->layout());
  const std::optional<SemVer> current = UpdateChecker::currentVersion();
  running->setText(current ? qtext(current->description())
                           : qtext(AppInfo::info("CFBundleShortVersionString").value_or("unknown")));
  const std::optional<std::string> commit = AppInfo::info("VelmoraCommit");
  // The commit row exists only in a build that names its commit; an empty value counts as none.
  if (commit && !commit->empty()) {
    QLabel* commitValue = nullptr;
    valueRow("Commit", commitValue, thisVersion->layout());
    commitValue->setText(qtext(*commit));
  }

  QGroupBox* release = section("Latest release on GitHub", layout);
  QLayout* rows = release->layout();
  version_ = valueRow("Version", versionValue_, rows);
  published_ = valueRow("Published", publishedValue_, rows);
  newer_ = new SymbolLabel("arrow.down.circle.fill", kBlue, release);
  newer_->setText("A newer version is available.");
  rows->addWidget(newer_);
  downloadRow_ = new QWidget(release);
  auto* buttons = new QHBoxLayout(downloadRow_);
  buttons->setContentsMargins(0, 0, 0, 0);
  auto* download = new QPushButton("Download", downloadRow_);
  makeDefaultAction(download);
  auto* page = new QPushButton("Release Page", downloadRow_);
  buttons->addWidget(download);
  buttons->addWidget(page);
  buttons->addStretch(1);
  rows->addWidget(downloadRow_);
  installNote_ = caption(
      "Unzip the download and replace Velmora in Applications. Your converted game, saves and settings stay where "
      "they are; the game is converted again only if the converter changed.",
      release);
  rows->addWidget(installNote_);
  latest_ = new SymbolLabel("checkmark.circle.fill", kGreen, release);
  latest_->setText("You have the latest version.");
  rows->addWidget(latest_);
  notes_ = new QLabel(release);
  notes_->setWordWrap(true);
  notes_->setTextFormat(Qt::RichText);
  notes_->setTextInteractionFlags(Qt::TextBrowserInteraction);
  // With this on, QLabel would open links by itself and not emit linkActivated, and the address
  // check in openAddress() would be bypassed.
  notes_->setOpenExternalLinks(false);
  QFont callout = notes_->font();
  callout.setPointSizeF(callout.pointSizeF() * kCalloutScale);
  notes_->setFont(callout);
  rows->addWidget(notes_);
  notChecked_ = plainLabel({}, release);
  notChecked_->setForegroundRole(QPalette::PlaceholderText);
  rows->addWidget(notChecked_);
  problem_ = new SymbolLabel("exclamationmark.triangle.fill", kOrange, release);
  rows->addWidget(problem_);
  auto* checkRow = new QHBoxLayout;
  checkNow_ = new QPushButton("Check Now", release);
  checking_ = new QProgressBar(release);
  checking_->setRange(0, 0);  // indeterminate
  checking_->setTextVisible(false);
  checking_->setMaximumWidth(60);
  lastChecked_ = caption({}, release);
  lastChecked_->setWordWrap(false);
  checkRow->addWidget(checkNow_);
  checkRow->addWidget(checking_);
  checkRow->addStretch(1);
  checkRow->addWidget(lastChecked_);
  // QLayout has no addLayout(), hence the cast. It holds only as long as section() gives its group
  // box a QVBoxLayout.
  static_cast<QVBoxLayout*>(rows)->addLayout(checkRow);
  daily_ = new QCheckBox("Check for new versions once a day", release);
  rows->addWidget(daily_);
  layout->addStretch(1);

  connect(download, &QPushButton::clicked, this, [this] { updates_.download(); });
  connect(page, &QPushButton::clicked, this, [this] { updates_.openReleasePage(); });
  connect(notes_, &QLabel::linkActivated, this, [this](const QString& link) { openAddress(link.toStdString()); });
  connect(checkNow_, &QPushButton::clicked, this, [this] { updates_.check(true); });
  connect(daily_, &QCheckBox::toggled, this, [this](bool on) { updates_.setAutomaticChecks(on); });

  // Registered last because refresh() touches nearly all the widgets above, whose pointers have no
  // value until they are created. The direct call after it shows what the checker already knows.
  updatesObserver_ = updates_.observe([this] { refresh(); });
  refresh();
}

// The callback captures this, so it has to be unregistered before the widgets it updates are
// destroyed.
UpdatesView::~UpdatesView() { updates_.stopObserving(updatesObserver_); }

void UpdatesView::refresh() {
  const std::optional<GitHubRelease>& latest = updates_.latest();
  const bool newer = updates_.newer();
  version_->setVisible(latest.has_value());
  // A missing or malformed date hides the row instead of showing the raw text.
  const std::optional<QDate> published = latest ? publishedDate(latest->published_at) : std::nullopt;
  published_->setVisible(published.has_value());
  newer_->setVisible(latest && newer);
  downloadRow_->setVisible(latest && newer);
  installNote_->setVisible(latest && newer);
  latest_->setVisible(latest && !newer);
  // Notes appear only for a release newer than the running one; with the latest version installed
  // they are hidden and cleared.
  const bool notes = latest && newer && latest->body && !latest->body->empty();
  notes_->setVisible(notes);
  if (latest) {
    versionValue_->setText(versionText(latest->tag_name));
    if (published) publishedValue_->setText(abbreviatedDate(*published));
    notes_->setText(notes ? notesHtml(*latest->body) : QString());
  }
  // A check that failed before any succeeded has its problem to tell, not "Not checked yet.".
  notChecked_->setVisible(!latest && !updates_.checking() && (updates_.lastChecked() || !updates_.problem()));
  // Without a release, a recorded check time tells a check that found none from no check at all.
  // The text is set even while the label is hidden.
  notChecked_->setText(updates_.lastChecked() ? "No releases on GitHub yet." : "Not checked yet.");
  problem_->setVisible(updates_.problem().has_value());
  problem_->setText(qtext(updates_.problem().value_or("")));
  checkNow_->setEnabled(!updates_.checking());
  checking_->setVisible(updates_.checking());
  lastChecked_->setVisible(updates_.lastChecked().has_value());
  if (const std::optional<UpdateChecker::Time>& when = updates_.lastChecked()) {
    const QDateTime local = localTime(*when);
    lastChecked_->setText("Last checked " + abbreviatedDate(local.date()) + " " +
                          QLocale().toString(local.time(), QLocale::ShortFormat));
  }
  // setChecked() emits toggled when the value changes, which would write the setting just read
  // back into the checker; the blocker keeps this update one-way.
  const QSignalBlocker quiet(daily_);
  daily_->setChecked(updates_.automaticChecks());
}

// Only addresses the release checker would open leave the notes.
void UpdatesView::openAddress(const std::string& address) {
  // The address comes from the release body. One that is refused is dropped without a message.
  if (isOpenableAddress(address)) workspace_.openAddress(address);
}

}  // namespace vl::launcher::app
