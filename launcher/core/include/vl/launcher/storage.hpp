// Where everything the launcher touches lives on disk, how much room each part takes, and
// the removal of what can be made again. The game folder is only measured, never changed.
#pragma once

#include "vl/launcher/observable.hpp"
#include "vl/launcher/ui.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl::launcher {

// One row of the Storage screen.
struct StorageItem {
  enum class Kind { game, converted, scratch, saves, settings, logs, app };

  Kind kind = Kind::game;
  std::string title;
  std::string detail;           // one line of explanation
  std::filesystem::path url;    // the location shown and revealed
  std::optional<int64_t> size;  // allocated bytes; absent when the location does not exist
  bool exists = false;

  // The row's identity in a list: its kind's raw value.
  std::string_view id() const { return rawValue(kind); }

  // "game", "converted", "scratch", "saves", "settings", "logs" or "app".
  static std::string_view rawValue(Kind kind);
  // The kind with exactly that raw value, or none.
  static std::optional<Kind> kindFromRawValue(std::string_view text);

  bool operator==(const StorageItem&) const = default;
};

// The bytes the location occupies on disk (its allocated blocks, not its length): a file's
// own, a folder's the sum over every file, link and other non-folder entry below it, hidden
// ones included. Links are never followed. Whatever cannot be read counts 0.
int64_t allocatedSize(const std::filesystem::path& location);

// What the launcher's own data takes: the sum of the rows' sizes but the game folder's.
int64_t usedByVelmora(const std::vector<StorageItem>& items);

// The Storage screen's model. Its published fields change only on the user-interface
// thread; the queue must outlive every measurement that the model starts.
class StorageModel : public Observable {
 public:
  StorageModel(UiQueue& ui, BackgroundExecutor& background);
  ~StorageModel();

  const std::vector<StorageItem>& items() const { return items_; }
  const std::optional<int64_t>& freeSpace() const { return freeSpace_; }
  bool measuring() const { return measuring_; }

  // Sets measuring and returns at once; a task on the background executor measures the rows (the game row
  // for the configured game folder) and the free space near the support folder, and
  // publishes them on the user-interface thread: items, then freeSpace, then measuring
  // false. A measurement still running is not cancelled: each publishes when it ends.
  void measure(const std::string& gamePath);

  // The removals run on the calling (user-interface) thread, never follow links (a link
  // goes, its target stays) and skip whatever cannot be removed. The caller measures again.

  // Removes the converter's leftovers in the build folder; nothing the game needs.
  void freeUpSpace();
  // Removes the build folder: the game library, the stamp and the scratch files.
  void removeConvertedGame();
  // Whether there is a build folder (or anything in its place) to remove.
  static bool hasBuildFolder();
  // Removes every entry of the support folder but Documents (unless includingSaves) and any
  // entry that is or holds the game folder, then the logs folder unless it is or holds the
  // game folder. The support folder itself stays.
  void removeEverything(bool includingSaves, const std::string& gamePath);

  // Shows the location selected in the file manager, or opens its parent folder when
  // nothing exists there (a link counts as something, whether or not its target exists).
  static void reveal(Workspace& workspace, const std::filesystem::path& location);

 private:
  BackgroundExecutor& background_;
  ModelAnchor<StorageModel> anchor_;
  std::vector<StorageItem> items_;
  std::optional<int64_t> freeSpace_;
  bool measuring_ = false;
};

}  // namespace vl::launcher
