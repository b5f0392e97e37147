// The storage model on a sandboxed home folder and bundle; sizes checked against find's
// count of allocated blocks.
#include "vl/launcher/paths.hpp"
#include "vl/launcher/storage.hpp"
#include "vl/launcher/testkit/sandbox.hpp"
#include "vl/launcher/testkit/ui.hpp"
#include "vl/launcher/tools.hpp"

#include "vl/child_process.hpp"
#include "vl/launcher/byte_count.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

namespace vl::launcher {
namespace {

namespace fs = std::filesystem;
using Kind = StorageItem::Kind;

// A file of that many bytes of data (not a hole), its folders made.
fs::path writeBytes(const fs::path& file, size_t bytes) {
  // An output stream makes no folders, so without this a nested target such as tree/deep/er/b.bin
  // would fail to open and nothing would be written.
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  // Whole chunks of 1 MiB go out first and the last write takes the rest: 3,000,000 bytes are two
  // chunks of 1,048,576 and a remainder of 902,848. A count that divides evenly ends with a write
  // of nothing.
  const std::string chunk(1 << 20, 'x');
  for (; bytes >= chunk.size(); bytes -= chunk.size()) out.write(chunk.data(), std::streamsize(chunk.size()));
  out.write(chunk.data(), std::streamsize(bytes));
  return file;
}

// The allocated bytes of every entry below the location that is not a folder, as find
// counts them (it never follows links).
int64_t findAllocated(const fs::path& location) {
  // The arguments go to find one by one, with the backslash and n of the format left as two
  // characters for find itself to turn into a line break.
  const Result<ChildResult> found =
      vl::run_child({"/usr/bin/find", location.native(), "!", "-type", "d", "-printf", "%b\\n"});
  EXPECT_TRUE(found && found->status == 0);
  int64_t blocks = 0;
  std::istringstream lines(found ? found->out : "");
  // A run that failed is read as an empty text and gives 0, after the expectation above has
  // already recorded the failure.
  for (int64_t count; lines >> count;) blocks += count;
  // The %b of find counts units of 512 bytes whatever the block size of the file system, so the
  // factor is fixed.
  return blocks * 512;
}

// Lists one level only, hidden names included. The set makes comparisons independent of the
// listing order, and a missing folder throws instead of passing for an empty one.
std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// Measures and takes the result on this thread, as the user-interface thread would.
void measure(StorageModel& model, testkit::ManualExecutor& background, testkit::UiLoop& ui,
             const std::string& gamePath) {
  // The three steps have to come in this order: the call queues the work and marks the model as
  // measuring, the executor runs the queued work, and the loop then delivers the result to the
  // model. Until the loop has run, the model still counts as measuring.
  model.measure(gamePath);
  EXPECT_TRUE(model.measuring());
  background.runAll();
  ui.runFor(std::chrono::milliseconds(0));
  EXPECT_FALSE(model.measuring());
}

// The pointer leads into the vector passed in, so it is good only while that vector stays
// unchanged. A kind without a row gives null.
const StorageItem* find(const std::vector<StorageItem>& items, Kind kind) {
  for (const StorageItem& item : items)
    if (item.kind == kind) return &item;
  return nullptr;
}

class StorageTest : public ::testing::Test {
 protected:
  testkit::Sandbox sandbox;
  testkit::UiLoop ui;
  testkit::ManualExecutor background;
  testkit::RecordingWorkspace workspace;
  // Declared last because it is built from the loop and the executor above. Members are destroyed
  // in reverse order, so the model goes before both of them and before the sandbox.
  StorageModel model{ui, background};
};

TEST(StorageItem, KindsByRawValue) {
  for (Kind kind : {Kind::game, Kind::converted, Kind::scratch, Kind::saves, Kind::settings, Kind::logs, Kind::app})
    EXPECT_EQ(StorageItem::kindFromRawValue(StorageItem::rawValue(kind)), kind);
  EXPECT_EQ(StorageItem::rawValue(Kind::converted), "converted");
  // The text has to match exactly, letter case included; an unknown or empty text gives no kind
  // instead of a default one.
  EXPECT_EQ(StorageItem::kindFromRawValue("Game"), std::nullopt);
  EXPECT_EQ(StorageItem::kindFromRawValue(""), std::nullopt);
}

TEST(StorageItem, UsedByVelmoraLeavesOutTheGameFolderAndMissingSizes) {
  const auto item = [](Kind kind, std::optional<int64_t> size) { return StorageItem{kind, "", "", "", size, true}; };
  EXPECT_EQ(usedByVelmora({}), 0);
  // The game folder's 1 TiB would swamp the sum if it were counted, and the saves have no size to
  // add, which leaves 4000 + 96 = 4096.
  EXPECT_EQ(usedByVelmora({item(Kind::game, int64_t(1) << 40), item(Kind::converted, 4000), item(Kind::saves, std::nullopt),
                           item(Kind::logs, 96)}),
            4096);
}

TEST_F(StorageTest, AllocatedSizeCountsBlocksAndNeverFollowsLinks) {
  EXPECT_EQ(allocatedSize(sandbox.home() / "missing"), 0);

  // A 1 GB file with one written block: a hole is no space on disk.
  const fs::path sparse = sandbox.home() / "sparse.bin";
  {
    const vl::Fd fd(::open(sparse.c_str(), O_WRONLY | O_CREAT, 0644));
    // Writing one byte allocates the first block, and lengthening the file afterwards only moves
    // its end, so the length and the allocated size lie far apart.
    ASSERT_EQ(::pwrite(fd.get(), "x", 1, 0), 1);
    ASSERT_EQ(::ftruncate(fd.get(), 1'000'000'000), 0);
  }
  EXPECT_EQ(fs::file_size(sparse), 1'000'000'000u);
  EXPECT_GT(allocatedSize(sparse), 0);
  // The bound leaves room for file systems with large blocks, yet is far below the 1,000,000,000
  // bytes that a count by file length would give.
  EXPECT_LE(allocatedSize(sparse), 64 * 1024);
  EXPECT_EQ(allocatedSize(sparse), findAllocated(sparse));

  // A folder: hidden files and nested folders count; links count as themselves only.
  const fs::path outside = sandbox.home() / "outside";
  writeBytes(outside / "big.bin", 3'000'000);
  const fs::path tree = sandbox.home() / "tree";
  writeBytes(tree / "a.bin", 10'000);
  writeBytes(tree / ".hidden", 20'000);
  writeBytes(tree / "deep" / "er" / "b.bin", 30'000);
  fs::create_directories(tree / "empty");
  fs::create_symlink(outside / "big.bin", tree / "file-link");
  fs::create_directory_symlink(outside, tree / "folder-link");
  fs::create_symlink(tree / "nowhere", tree / "broken-link");

  const int64_t size = allocatedSize(tree);
  EXPECT_EQ(size, findAllocated(tree));
  // The three files hold 10,000 + 20,000 + 30,000 bytes of data, so a total below that would mean
  // that the hidden or the nested file was left out.
  EXPECT_GE(size, 60'000);
  EXPECT_LT(size, 1'000'000);  // neither link brought the 3 MB file in
  // The rule holds for the starting location too: when it is itself a link, the link is measured
  // and not the folder behind it.
  EXPECT_EQ(allocatedSize(tree / "folder-link"), findAllocated(tree / "folder-link"));
}

TEST_F(StorageTest, RowsOfAFreshHome) {
  // A fixed number makes the free space comparable on any machine. The override lasts until it is
  // cleared, so it is taken back once the measurement is done.
  overrideFreeSpace(123'456'789);
  std::vector<std::string> seen;  // what the observer saw, in order
  // The observer reads the model during the notification itself, so the list records the state
  // visible at each step and not just the final one. The first entry comes from the start of the
  // measurement.
  model.observe(
      [&] { seen.push_back(model.measuring() ? "measuring" : "idle " + std::to_string(model.items().size())); });
  fs::create_directories(Paths::supportFolder());
  measure(model, background, ui, "");
  overrideFreeSpace(std::nullopt);

  const std::vector<StorageItem>& items = model.items();
  std::vector<Kind> kinds;
  for (const StorageItem& item : items) kinds.push_back(item.kind);
  // Rows come in a fixed order. The scratch row is absent here because there is no build folder
  // with shards; the next test has them and gets seven rows.
  EXPECT_EQ(kinds,
            (std::vector<Kind>{Kind::game, Kind::converted, Kind::saves, Kind::settings, Kind::logs, Kind::app}));
  // With an empty game path the row is still there, with a placeholder location, no size and
  // exists false.
  EXPECT_EQ(items[0], (StorageItem{Kind::game, "Game files", "Your GTA San Andreas folder. Velmora only reads it.",
                                   "/nonexistent", std::nullopt, false}));
  EXPECT_EQ(items[1], (StorageItem{Kind::converted, "Converted game", "The game library made by the conversion.",
                                   Paths::buildFolder(), std::nullopt, false}));
  // With the support folder but neither file, the settings size is 0 and present.
  EXPECT_EQ(items[3], (StorageItem{Kind::settings, "Launcher settings", "launcher.json and mods.conf.",
                                   Paths::supportFolder() / "launcher.json", 0, true}));
  EXPECT_EQ(items[4].title, "Logs");
  EXPECT_FALSE(items[4].exists);
  EXPECT_EQ(items[5].title, "Velmora.app");
  EXPECT_EQ(items[5].url, sandbox.programs());
  EXPECT_EQ(model.freeSpace(), 123'456'789);
  // items first, then the free space, then measuring false.
  EXPECT_EQ(seen, (std::vector<std::string>{"measuring", "measuring", "measuring", "idle 6"}));
}

TEST_F(StorageTest, SizesOfAConversionInProgress) {
  const fs::path build = Paths::buildFolder();
  // The four files make 100 MB: 30 + 10 belong to the converted game, and the two shards of 30
  // each are scratch.
  writeBytes(build / "libgta_sa_native.dylib", 30'000'000);
  writeBytes(build / "stamp.json", 10'000'000);
  writeBytes(build / "shards" / "shard_0000.bc", 30'000'000);
  writeBytes(build / "shards" / "shard_0001.bc", 30'000'000);
  // Both sizes are no multiple of a common block size, so rounding shows: with blocks of 4096
  // bytes, 5000 takes 8192 and 9000 takes 12,288.
  sandbox.writeHomeFile("Library/Application Support/Velmora/launcher.json", std::string(5000, 'j'));
  sandbox.writeHomeFile("Library/Application Support/Velmora/mods.conf", std::string(9000, 'm'));
  sandbox.writeTool("vl-runtime", std::string(70'000, '#'));
  sandbox.writeResource("analysis/functions.json", std::string(80'000, '['));
  const fs::path game = sandbox.home() / "GTA";
  writeBytes(game / "gta_sa.exe", 50'000);
  measure(model, background, ui, game.native());

  const std::vector<StorageItem>& items = model.items();
  ASSERT_EQ(items.size(), 7u);
  const StorageItem* converted = find(items, Kind::converted);
  const StorageItem* scratch = find(items, Kind::scratch);
  // Both pointers are dereferenced below, so a missing row has to end the test here.
  ASSERT_TRUE(converted && scratch);
  EXPECT_EQ(formatByteCount(*converted->size), "40 MB");  // 100 MB of data, 60 MB of it scratch
  // The scratch is taken out of the converted size, so that the two rows add up to the build
  // folder without counting the shards twice.
  EXPECT_EQ(*converted->size, findAllocated(build) - findAllocated(build / "shards"));
  EXPECT_EQ(formatByteCount(*scratch->size), "60 MB");
  EXPECT_EQ(scratch->title, "Conversion scratch");
  EXPECT_EQ(find(items, Kind::settings)->size, findAllocated(Paths::supportFolder() / "launcher.json") +
                                                   findAllocated(Paths::supportFolder() / "mods.conf"));
  // The app row is the sum of two folders, the programs and the resources, although its location
  // names only the programs.
  EXPECT_EQ(find(items, Kind::app)->size, findAllocated(sandbox.programs()) + findAllocated(sandbox.resources()));
  EXPECT_EQ(find(items, Kind::game)->url, game);
  EXPECT_EQ(find(items, Kind::game)->size, findAllocated(game));
}

TEST_F(StorageTest, MeasurementsThatOutliveTheirModelPublishNothing) {
  // This model shares the executor and the loop with the fixture's model and is destroyed while
  // its work is still queued, so that work must not reach back into it when it runs.
  auto shortLived = std::make_unique<StorageModel>(ui, background);
  shortLived->measure("");
  shortLived.reset();
  model.measure("");
  background.runAll();  // the first measurement's result comes first, for a model that is gone
  ui.runFor(std::chrono::milliseconds(0));
  EXPECT_FALSE(model.measuring());
}

TEST_F(StorageTest, FreeUpSpaceRemovesOnlyTheLeftovers) {
  const fs::path build = Paths::buildFolder();
  // The first five names are leftovers of a conversion; the last three have to stay, among them
  // notes.txt, which the conversion does not know.
  for (const char* file : {"shards/shard_0000.bc", "functable.o", "libSystem.tbd", "tso.txt", "unresolved_jumps.txt",
                           "libgta_sa_native.dylib", "stamp.json", "notes.txt"})
    writeBytes(build / file, 10);
  model.freeUpSpace();
  // The shards folder itself has to go too, not only its contents, since an empty folder would
  // still be listed.
  EXPECT_EQ(namesIn(build), (std::set<std::string>{"libgta_sa_native.dylib", "stamp.json", "notes.txt"}));
}

TEST_F(StorageTest, RemovingTheConvertedGameLeavesLinkedFilesAlone) {
  const fs::path elsewhere = sandbox.home() / "elsewhere";
  const fs::path kept = writeBytes(elsewhere / "folder" / "kept.txt", 10);
  const fs::path keptFile = writeBytes(elsewhere / "file.txt", 10);
  const fs::path build = Paths::buildFolder();
  writeBytes(build / "libgta_sa_native.dylib", 10);
  // One link leads to a folder and one to a file, both outside the build folder: removal has to
  // delete the links and leave what they point to.
  fs::create_directory_symlink(elsewhere / "folder", build / "linked-folder");
  fs::create_symlink(keptFile, build / "shards-link");

  EXPECT_TRUE(StorageModel::hasBuildFolder());
  model.removeConvertedGame();
  // The status of the entry itself is asked for, so that even a dangling link in the folder's
  // place would count as still there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(build)));
  EXPECT_FALSE(StorageModel::hasBuildFolder());
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_TRUE(fs::exists(keptFile));
}

TEST_F(StorageTest, RemoveEverything) {
  struct Case {
    bool includingSaves;
    std::set<std::string> left;
  };
  const fs::path elsewhere = sandbox.home() / "elsewhere";
  const fs::path target = writeBytes(elsewhere / "target.txt", 10);
  // Without the saves flag only Documents is left; with it nothing is. The support folder itself
  // remains in both rounds, or listing it would throw.
  for (const Case& c : {Case{false, {"Documents"}}, Case{true, {}}}) {
    const fs::path support = Paths::supportFolder();
    for (const char* file : {"launcher.json", "mods.conf", "releases.json", ".hidden", "build/libgta_sa_native.dylib",
                             "Documents/GTA San Andreas User Files/GTASAsf1.b"})
      writeBytes(support / file, 10);
    fs::create_symlink(elsewhere, support / "link");
    writeBytes(Paths::logsFolder() / "vl-runtime 2024-01-01 00.00.00.log", 10);

    model.removeEverything(c.includingSaves, "");
    EXPECT_EQ(namesIn(support), c.left) << c.includingSaves;
    EXPECT_FALSE(fs::exists(Paths::logsFolder()));
    EXPECT_TRUE(fs::exists(target));
    // The first round leaves Documents behind, so the folder is cleared to give the second round a
    // fresh start.
    fs::remove_all(support);
  }
}

TEST_F(StorageTest, RemoveEverythingNeverTouchesTheGameFolder) {
  const fs::path support = Paths::supportFolder();
  const fs::path exe = writeBytes(support / "Games" / "GTA" / "gta_sa.exe", 10);
  writeBytes(support / "Games" / "notes.txt", 10);
  writeBytes(support / "GTA2" / "other.txt", 10);  // shares the start of the name only
  writeBytes(support / "launcher.json", 10);

  // The game folder is given with a dot component and a trailing slash, so it has to be compared
  // as a location and not as plain text. Its parent Games survives because the game lies within
  // it.
  model.removeEverything(true, (support / "Games" / "." / "GTA" / "").native());
  EXPECT_EQ(namesIn(support), std::set<std::string>{"Games"});
  EXPECT_TRUE(fs::exists(exe));
}

TEST_F(StorageTest, RevealShowsTheLocationOrItsParent) {
  const fs::path present = writeBytes(sandbox.home() / "present.txt", 1);
  StorageModel::reveal(workspace, present);
  // Neither the file nor its parent exists, and the parent is opened all the same: the fallback
  // goes up one level without looking for an existing folder.
  StorageModel::reveal(workspace, sandbox.home() / "missing" / "file.txt");
  EXPECT_EQ(workspace.calls, (std::vector<std::string>{"reveal " + present.native(),
                                                       "open folder " + (sandbox.home() / "missing").native()}));
}

}  // namespace
}  // namespace vl::launcher
