/*
 * Lists the stored locations with their sizes and offers three ways to clean up. remeasure starts
 * a measurement in storage_, whose notifications lead to refresh, which sets the labels and
 * buttons and has fillRows replace the rows. A change of the model's converting state measures
 * again too. Each removal is followed by remeasure, so the numbers follow what is left on disk;
 * removeConvertedGame and removeEverything run only from the Remove button of a confirmation.
 */
#include "storage_view.hpp"

#include "screen_parts.hpp"
#include "symbols.hpp"
#include "vl/launcher/byte_count.hpp"
#include "vl/launcher/diagnostics.hpp"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QToolButton>

namespace vl::launcher::app {

namespace {

constexpr int kSheetWidth = 420;
constexpr int kSheetPadding = 20;
constexpr int kSheetSpacing = 12;

QString bytes(int64_t count) { return QString::fromStdString(formatByteCount(count)); }

void markDestructive(QPushButton* button) {
  QPalette palette = button->palette();
  palette.setColor(QPalette::ButtonText, kRed);
  button->setPalette(palette);
  // Never the default: in a confirmation Return, like Escape, answers Cancel, even while
  // the destructive button has the focus.
  button->setAutoDefault(false);
}

// One stored location: its title, explanation and path, its size, and the button that
// shows it in the file manager.
QWidget* storageRow(const StorageItem& item, Workspace& workspace) {
  auto* row = new QWidget;
  row->setObjectName(QString::fromUtf8(item.id().data(), qsizetype(item.id().size())));
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  auto* column = new QVBoxLayout;
  column->setSpacing(2);
  column->addWidget(plainLabel(QString::fromStdString(item.title), row));
  column->addWidget(caption(QString::fromStdString(item.detail), row));
  auto* location = new MiddleElidedLabel(row);
  location->setFont(captionFont(QFontDatabase::systemFont(QFontDatabase::FixedFont)));
  location->setForegroundRole(QPalette::PlaceholderText);
  location->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // setFullText also fills the tool tip, so a location that does not exist shows the phrase in
  // both places, and an existing path reaches both only after scrub.
  location->setFullText(item.exists ? QString::fromStdString(Diagnostics::scrub(item.url.native(), ""))
                                    : QString("Not created yet"));
  column->addWidget(location);
  // The column takes all the spare width, and the path label, whose minimum width is 0, is what
  // gives way in a narrow window.
  line->addLayout(column, 1);
  line->setAlignment(column, Qt::AlignTop);
  // The dash stands for an absent size; a size of 0 that is present still goes through bytes.
  QLabel* size = plainLabel(item.size ? bytes(*item.size) : QString::fromUtf8("\u2014"), row);
  size->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  line->addWidget(size, 0, Qt::AlignTop);
  auto* reveal = new QToolButton(row);
  reveal->setIcon(symbol("magnifyingglass"));
  reveal->setAutoRaise(true);
  reveal->setToolTip("Show in Finder");
  reveal->setEnabled(item.exists);
  // The handler keeps its own copy of the path, as the items may be replaced before the click. The
  // workspace is only referred to and must outlive the row.
  QObject::connect(reveal, &QToolButton::clicked, row,
                   [&workspace, url = item.url] { StorageModel::reveal(workspace, url); });
  line->addWidget(reveal, 0, Qt::AlignTop);
  return row;
}

// A button of the Clean up section with its explanation under it.
QPushButton* cleanUpRow(const QString& title, const QString& explanation, QGroupBox* into) {
  // The group box must already have its layout, as section() gives it. The stretch after the
  // button keeps it from growing to the section's width.
  auto* button = new QPushButton(title, into);
  auto* row = new QHBoxLayout;
  row->addWidget(button);
  row->addStretch(1);
  into->layout()->addItem(row);
  into->layout()->addWidget(caption(explanation, into));
  return button;
}

}  // namespace

StorageView::StorageView(LauncherModel& model, const ScreenServices& services, QWidget* parent)
    : QWidget(parent), model_(model), workspace_(services.workspace), storage_(services.ui, services.background) {
  setWindowTitle("Storage");
  QVBoxLayout* layout = scrollingForm(this);

  auto* toolbar = new QHBoxLayout;
  toolbar->addStretch(1);
  refresh_ = new QPushButton(symbol("arrow.clockwise"), "Refresh", this);
  toolbar->addWidget(refresh_);
  layout->addLayout(toolbar);
  connect(refresh_, &QPushButton::clicked, this, [this] { remeasure(); });

  auto* totals = new QGroupBox(this);
  auto* form = new QFormLayout(totals);
  form->addRow(plainLabel("Free on this disk"), freeSpace_ = plainLabel({}));
  form->addRow(plainLabel("Used by Velmora"), used_ = plainLabel({}));
  layout->addWidget(totals);

  QGroupBox* locations = section("Locations", layout);
  // The cast holds because section() gives each box a QVBoxLayout; with another layout there it
  // would go wrong without an error.
  rows_ = static_cast<QVBoxLayout*>(locations->layout());
  measuring_ = new QProgressBar(locations);
  measuring_->setRange(0, 0);  // indeterminate
  measuring_->setTextVisible(false);
  rows_->addWidget(measuring_);

  QGroupBox* cleanUp = section("Clean up", layout);
  freeUp_ = cleanUpRow("Free Up Space", "Removes leftover conversion files. Nothing you need is lost.", cleanUp);
  removeConverted_ = cleanUpRow(QString::fromUtf8("Remove Converted Game\u2026"),
                                "The game has to be converted again before you can play.", cleanUp);
  removeAll_ = cleanUpRow(QString::fromUtf8("Remove Everything\u2026"),
                          "Removes the converted game, settings and logs. Your game folder is never touched.", cleanUp);
  markDestructive(removeAll_);
  layout->addStretch(1);
  connect(freeUp_, &QPushButton::clicked, this, [this] {
    storage_.freeUpSpace();
    remeasure();
  });
  connect(removeConverted_, &QPushButton::clicked, this, [this] { confirmRemoveConverted(); });
  connect(removeAll_, &QPushButton::clicked, this, [this] { confirmRemoveAll(); });

  modelObserver_ = model_.observe([this](LauncherField field) {
    if (field == LauncherField::converting) remeasure();  // a conversion started or ended
    if (field == LauncherField::converting || field == LauncherField::running) refresh();
  });
  // Observed before the first measurement, so that none of its reports is missed; the constructor
  // does not call refresh itself.
  storageObserver_ = storage_.observe([this] { refresh(); });
  // The screen is made each time it is shown.
  remeasure();
}

StorageView::~StorageView() {
  model_.stopObserving(modelObserver_);
  storage_.stopObserving(storageObserver_);
}

// The game path is read from the config at each call, so a changed folder counts from the next
// measurement on.
void StorageView::remeasure() { storage_.measure(model_.config().gamePath); }

void StorageView::refresh() {
  const std::optional<int64_t>& free = storage_.freeSpace();
  freeSpace_->setText(free ? bytes(*free) : QString("unknown"));
  used_->setText(bytes(usedByVelmora(storage_.items())));
  refresh_->setEnabled(!storage_.measuring());
  // The bar shows only until there are items: a later measurement leaves the old rows in view and
  // merely disables Refresh.
  measuring_->setVisible(storage_.measuring() && storage_.items().empty());
  const bool busy = model_.converting() || model_.running();
  freeUp_->setEnabled(!busy);
  // The build folder is looked for anew at each refresh. When nothing is busy and there is none,
  // this is the only one of the three buttons that is off.
  removeConverted_->setEnabled(!busy && StorageModel::hasBuildFolder());
  removeAll_->setEnabled(!busy);
  fillRows();
}

void StorageView::fillRows() {
  auto* list = new QWidget;
  auto* column = new QVBoxLayout(list);
  column->setContentsMargins(0, 0, 0, 0);
  for (const StorageItem& item : storage_.items()) column->addWidget(storageRow(item, workspace_));
  if (rowList_) {
    delete rows_->replaceWidget(rowList_, list);  // the layout's item of the old list
    // The deletion waits for the event loop; until then the old list is still a child of the
    // section and could show over the new one.
    rowList_->hide();
    rowList_->deleteLater();  // its reveal button may be the one that asked
  } else {
    // Index 0 puts the list above the progress bar, which is already in the column.
    rows_->insertWidget(0, list);
  }
  rowList_ = list;
}

void StorageView::confirmRemoveConverted() {
  auto* dialog = new QMessageBox(QMessageBox::Warning, "Remove the converted game?", "Remove the converted game?",
                                 QMessageBox::Cancel, this);
  dialog->setInformativeText("You can convert it again from the Play tab.");
  QPushButton* remove = dialog->addButton("Remove", QMessageBox::DestructiveRole);
  markDestructive(remove);
  dialog->setDefaultButton(QMessageBox::Cancel);
  dialog->setEscapeButton(QMessageBox::Cancel);
  // open() returns at once, so the dialog must delete itself when closed, and the removal has to
  // sit in the button's handler.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(remove, &QPushButton::clicked, this, [this] {
    storage_.removeConvertedGame();
    model_.refresh();
    remeasure();
  });
  dialog->open();
}

void StorageView::confirmRemoveAll() {
  auto* sheet = new QDialog(this);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->setFixedWidth(kSheetWidth);
  auto* column = new QVBoxLayout(sheet);
  column->setSpacing(kSheetSpacing);
  column->setContentsMargins(kSheetPadding, kSheetPadding, kSheetPadding, kSheetPadding);
  auto* headline = new QLabel("Remove everything Velmora stored?", sheet);
  QFont bold = headline->font();
  bold.setBold(true);
  headline->setFont(bold);
  column->addWidget(headline);
  auto* text = new QLabel(
      "This removes the converted game, launcher and mod settings, and logs. Your GTA San Andreas folder is not "
      "touched.",
      sheet);
  text->setWordWrap(true);
  column->addWidget(text);
  auto* saves = new QCheckBox("Also remove save games and game settings", sheet);
  // The member carries the choice from a cancelled sheet to the next one; after a removal it is
  // false again, so the next sheet starts unticked.
  saves->setChecked(includeSaves_);
  connect(saves, &QCheckBox::toggled, this, [this](bool on) { includeSaves_ = on; });
  column->addWidget(saves);
  // The platform's order of the buttons, as every confirmation has it.
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, sheet);
  QPushButton* remove = buttons->addButton("Remove", QDialogButtonBox::DestructiveRole);
  markDestructive(remove);
  buttons->button(QDialogButtonBox::Cancel)->setDefault(true);
  column->addWidget(buttons);
  // Return, Escape and Cancel reject the sheet; each keeps the toggle as it is.
  connect(buttons, &QDialogButtonBox::rejected, sheet, &QDialog::reject);
  // A button of the destructive role makes the box emit neither accepted nor rejected, so the
  // click is handled here and accept() closes the sheet.
  connect(remove, &QPushButton::clicked, this, [this, sheet] {
    // The path is read before the model is reset, so the removal gets the one in use until now.
    storage_.removeEverything(includeSaves_, model_.config().gamePath);
    includeSaves_ = false;
    sheet->accept();
    model_.resetAfterRemoval();
    remeasure();
  });
  sheet->open();
}

}  // namespace vl::launcher::app
