/*
 * Measures the disk space of the game, the converted library, saves, settings, logs and the app,
 * and deletes parts of it on request. A measurement takes its paths on the calling thread, walks
 * the folders on the background executor and posts the finished rows back to the model, which
 * publishes them. Removing everything first checks each entry against the game folder, so that a
 * game kept inside the launcher's folders is spared. The removing methods publish nothing, so the
 * rows stay as they were until the next measurement.
 */
#include "vl/launcher/storage.hpp"

#include "files.hpp"
#include "vl/launcher/conversion.hpp"
#include "vl/launcher/paths.hpp"
#include "vl/launcher/tools.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <system_error>

namespace vl::launcher {
namespace fs = std::filesystem;

namespace {

using Kind = StorageItem::Kind;

// Indexed by the numeric value of Kind in one direction and turned back into a Kind in the other,
// so the order here must follow the enumerators.
constexpr std::array<std::string_view, 7> kRawValues = {"game",     "converted", "scratch", "saves",
                                                        "settings", "logs",      "app"};

// Every location a measurement looks at, taken on the calling thread.
struct Places {
  fs::path game, build, shards, saves, support, logs, programs, resources;

  // An empty game path becomes a location that should not exist, so its row comes out with no size
  // instead of measuring something unrelated.
  static Places now(const std::string& gamePath) {
    return {gamePath.empty() ? fs::path("/nonexistent") : fs::path(gamePath),
            Paths::buildFolder(),
            Paths::shards(),
            Paths::documents(),
            Paths::supportFolder(),
            Paths::logsFolder(),
            Paths::roots().programs,
            Paths::resource("")};
  }
};

// lstat does not follow links, so a link whose target is gone still counts as something there.
bool somethingAt(const fs::path& location) {
  struct stat entry {};
  return ::lstat(location.c_str(), &entry) == 0;
}

// The blocks of one entry that is not a folder.
int64_t entrySize(const struct stat& entry) { return int64_t(entry.st_blocks) * 512; }

// The size is empty when nothing is at the location, which keeps an absent folder apart from an
// empty one of size 0.
StorageItem row(Kind kind, std::string title, std::string detail, const fs::path& location) {
  const bool exists = somethingAt(location);
  return {kind,
          std::move(title),
          std::move(detail),
          location,
          exists ? std::optional<int64_t>(allocatedSize(location)) : std::nullopt,
          exists};
}

std::vector<StorageItem> measureRows(const Places& places) {
  std::vector<StorageItem> rows;
  rows.push_back(row(Kind::game, "Game files", "Your GTA San Andreas folder. Velmora only reads it.", places.game));

  // The size has a value only when the folder exists, so that is tested before it is changed.
  // Taking the shards off keeps usedByVelmora from counting them twice: a build folder of 900 MB
  // with 300 MB of shards shows as 600 here and 300 in the scratch row.
  StorageItem converted =
      row(Kind::converted, "Converted game", "The game library made by the conversion.", places.build);
  // The scratch files have a row of their own.
  if (converted.exists) *converted.size -= allocatedSize(places.shards);
  rows.push_back(std::move(converted));

  // The only row that can be left out, so the list has six or seven entries and must be searched
  // by kind, not by position.
  if (somethingAt(places.shards))
    rows.push_back(row(Kind::scratch, "Conversion scratch", "Intermediate files; removed when a conversion finishes.",
                       places.shards));
  rows.push_back(row(Kind::saves, "Saves and game settings", "Save games and gta_sa.set.", places.saves));
  // Built by hand because it covers two files. The size is always set, 0 when neither file is
  // there, and the existence flag follows the support folder, not the files.
  rows.push_back({Kind::settings, "Launcher settings", "launcher.json and mods.conf.", places.support / "launcher.json",
                  allocatedSize(places.support / "launcher.json") + allocatedSize(places.support / "mods.conf"),
                  somethingAt(places.support)});
  rows.push_back(row(Kind::logs, "Logs", "Logs of conversions and game sessions.", places.logs));

  // The bundle is the programs' folder with its sibling Resources.
  StorageItem app = row(Kind::app, "Velmora.app", "The app, converter and runtime.", places.programs);
  if (app.exists) *app.size += allocatedSize(places.resources);
  rows.push_back(std::move(app));
  return rows;
}

// Whether the location is the folder or holds it, comparing where both really are; a
// link is never either, since removing it leaves its target alone.
bool isOrHolds(const fs::path& location, const fs::path& folder) {
  struct stat entry {};
  if (folder.empty() || ::lstat(location.c_str(), &entry) != 0 || !S_ISDIR(entry.st_mode)) return false;
  std::error_code ec;
  const fs::path real = fs::canonical(location, ec);
  if (ec) return false;
  // weakly_canonical resolves the part of the path that exists and keeps the rest, so a game
  // folder that is gone can still be compared.
  const fs::path target = fs::weakly_canonical(fs::absolute(folder, ec), ec);
  if (ec) return false;
  // Compares whole path components, not characters. For /a/game and /a/game/data the first path
  // runs out, so it holds the second; for /a/game and /a/game2 the last components differ and the
  // answer is no.
  auto [end, at] = std::mismatch(real.begin(), real.end(), target.begin(), target.end());
  return end == real.end();
}

// An entry that holds the game folder is kept whole, along with whatever else lies in it.
void removeUnlessHolding(const fs::path& location, const fs::path& gameFolder) {
  if (!isOrHolds(location, gameFolder)) detail::removeTree(location);
}

}  // namespace

std::string_view StorageItem::rawValue(Kind kind) { return kRawValues[size_t(kind)]; }

std::optional<StorageItem::Kind> StorageItem::kindFromRawValue(std::string_view text) {
  for (size_t i = 0; i < kRawValues.size(); ++i)
    if (kRawValues[i] == text) return Kind(i);
  return std::nullopt;
}

// Counts allocated blocks, not file lengths: a 1-byte file that occupies 8 blocks adds 4096 bytes,
// and a sparse file adds less than its length. Folders' own blocks are left out, and a missing
// location gives 0.
int64_t allocatedSize(const fs::path& location) {
  struct stat entry {};
  if (::lstat(location.c_str(), &entry) != 0) return 0;
  if (!S_ISDIR(entry.st_mode)) return entrySize(entry);
  int64_t total = 0;
  std::error_code ec;
  // The iterator never descends through a link; folders that cannot be listed add nothing.
  for (fs::recursive_directory_iterator it(location, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec))
    if (::lstat(it->path().c_str(), &entry) == 0 && !S_ISDIR(entry.st_mode)) total += entrySize(entry);
  return total;
}

// The game files belong to the player and are left out, as are rows without a size.
int64_t usedByVelmora(const std::vector<StorageItem>& items) {
  int64_t total = 0;
  for (const StorageItem& item : items)
    if (item.kind != Kind::game && item.size) total += *item.size;
  return total;
}

StorageModel::StorageModel(UiQueue& ui, BackgroundExecutor& background) : background_(background), anchor_(this, ui) {}

StorageModel::~StorageModel() = default;

void StorageModel::measure(const std::string& gamePath) {
  publish(measuring_, true);
  background_.run([places = Places::now(gamePath), link = anchor_.link()] {
    std::vector<StorageItem> rows = measureRows(places);
    std::optional<int64_t> free = launcher::freeSpace(places.support);
    // The model is changed only in this posted function, not on the background thread. measuring_
    // is cleared last, so whoever sees it turn false finds the new rows and free space in place.
    link.post([rows = std::move(rows), free](StorageModel& model) mutable {
      model.publish(model.items_, std::move(rows));
      model.publish(model.freeSpace_, free);
      model.publish(model.measuring_, false);
    });
  });
}

// Removes just the names in kScratchFiles; the build folder and its other contents stay.
void StorageModel::freeUpSpace() {
  const fs::path build = Paths::buildFolder();
  for (std::string_view scratch : kScratchFiles) detail::removeTree(build / scratch);
}

void StorageModel::removeConvertedGame() { detail::removeTree(Paths::buildFolder()); }

void StorageModel::removeEverything(bool includingSaves, const std::string& gamePath) {
  const fs::path support = Paths::supportFolder();
  // The paths are gathered before anything is deleted, because whether an iterator sees changes
  // made to the directory it is walking is unspecified.
  std::vector<fs::path> entries;
  std::error_code ec;
  for (fs::directory_iterator it(support, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  for (const fs::path& entry : entries)
    if (includingSaves || entry.filename() != "Documents") removeUnlessHolding(entry, gamePath);
  removeUnlessHolding(Paths::logsFolder(), gamePath);
}

bool StorageModel::hasBuildFolder() { return somethingAt(Paths::buildFolder()); }

// When the location does not exist, its parent folder is opened instead; the search goes no
// further up.
void StorageModel::reveal(Workspace& workspace, const fs::path& location) {
  if (somethingAt(location))
    workspace.reveal(location);
  else
    workspace.openFolder(location.parent_path());
}

}  // namespace vl::launcher
