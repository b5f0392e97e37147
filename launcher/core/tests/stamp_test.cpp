/*
 * Checks how the launcher tells whether an earlier conversion still fits. The digest tests settle
 * what the digest of a file or folder covers, partly against sha256sum. The stamp tests build on
 * that: Stamp::current collects the digests of a sandboxed bundle, save stores them as JSON in the
 * build folder, and conversionState weighs the stored stamp against the present bundle and the
 * executable's digest. The sandbox has to exist before a stamp is taken or a path asked for, as
 * both refer to the bundle inside it.
 */
#include "vl/launcher/stamp.hpp"

#include "vl/child_process.hpp"
#include "vl/launcher/paths.hpp"
#include "vl/launcher/testkit/files.hpp"
#include "vl/launcher/testkit/sandbox.hpp"
#include "vl/testkit/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>

namespace vl::launcher {
namespace {

namespace fs = std::filesystem;

// The SHA-256 of no bytes at all, which keeps an empty file apart from a missing one.
constexpr const char* kEmptySha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

using testkit::contents;

// The output of a shell command run in the folder (coreutils as the reference).
std::string shell(const fs::path& folder, const std::string& command) {
  vl::ChildOptions options;
  options.working_dir = folder;
  const auto ran = vl::run_child({"/bin/sh", "-c", command}, options);
  EXPECT_TRUE(ran.ok() && ran->status == 0) << command;
  // sha256sum prints the 64 hex digits and then a file name, which is cut off here. After a failed
  // run the output is not touched, and the empty result makes the caller's comparison fail too.
  return ran.ok() ? ran->out.substr(0, 64) : "";
}

TEST(StampDigest, Files) {
  const vl::testkit::TempDir dir;
  EXPECT_EQ(Stamp::digestFile(dir.path() / "none"), "missing");
  EXPECT_EQ(Stamp::digestFile(dir.write("empty", "")), kEmptySha256);
  EXPECT_EQ(Stamp::digestFile(dir.write("abc", "abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Across the 1 MiB chunks the file is read in.
  std::string pattern(3 * (1 << 20) + 5, '\0');
  // The pattern repeats every 251 bytes, which does not divide 1 MiB, so each full chunk starts at
  // a different point of it and a chunk read twice or out of order changes the digest. The 5 bytes
  // past 3 MiB leave a short last chunk.
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = char((i * 31 + 7) % 251);
  dir.write("big", pattern);
  EXPECT_EQ(Stamp::digestFile(dir.path() / "big"), shell(dir.path(), "sha256sum big"));
}

// The digest of the file, or "blocked" when it was still waiting after ten seconds (a
// writer is then opened on the pipe so that the digest can end).
std::string digestOrBlocked(const fs::path& file) {
  // The future of std::async waits for its task when destroyed, so returning while the digest
  // still hangs would hang the test as well.
  std::future<std::string> digest = std::async(std::launch::async, [file] { return Stamp::digestFile(file); });
  if (digest.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return digest.get();
  // Declared after the future and so destroyed before it: closing the writer gives the reader its
  // end of file, and the future's wait can then finish. O_NONBLOCK makes the open fail instead of
  // waiting when nobody has the pipe open for reading.
  const vl::Fd writer(::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  return "blocked";
}

// What is no regular file digests as "missing" at once: the bundle's intrinsics or
// converter replaced by a pipe must not hold the Play screen's check.
TEST(StampDigest, OnlyRegularFiles) {
  const vl::testkit::TempDir dir;
  const fs::path pipe = dir.path() / "guest_intrinsics.bc";
  // With no writer on the pipe, a plain open for reading would wait without end.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  fs::create_symlink(pipe, dir.path() / "link to the pipe");
  fs::create_directories(dir.path() / "folder");
  // A link is judged by what it leads to. /dev/null would read as an empty file, so a result of
  // "missing" shows that the type of the file is looked at and not just its content.
  for (const fs::path& file : {pipe, dir.path() / "link to the pipe", dir.path() / "folder", fs::path("/dev/null")})
    EXPECT_EQ(digestOrBlocked(file), "missing") << file;
  fs::create_symlink(dir.write("abc", "abc"), dir.path() / "link to a file");
  EXPECT_EQ(Stamp::digestFile(dir.path() / "link to a file"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(StampDigest, FolderOfTheExample) {
  const vl::testkit::TempDir dir;
  // Written in reverse order, so the digest cannot simply follow the order in which the files were
  // made.
  dir.write("data/b", "bee\n");
  dir.write("data/a/c", "sea\n");
  // The folder digest is the SHA-256 of one string: for each file in sorted order, its path from
  // the folder with a leading slash, followed by the hex digest of its content. Here that is
  // "/a/c", its digest, "/b", its digest.
  EXPECT_EQ(Stamp::digestDirectory(dir.path() / "data"),
            shell(dir.path() / "data",
                  "printf '%s%s%s%s' /a/c \"$(sha256sum a/c | cut -c1-64)\" /b \"$(sha256sum b | cut -c1-64)\" | "
                  "sha256sum"));
  // Neither its name nor its place, nor a trailing slash, enters the digest.
  fs::create_directories(dir.path() / "elsewhere");
  // The copy creates only the last folder of the target path, so its parent is made first.
  fs::copy(dir.path() / "data", dir.path() / "elsewhere/renamed", fs::copy_options::recursive);
  EXPECT_EQ(Stamp::digestDirectory(dir.path() / "elsewhere/renamed/"), Stamp::digestDirectory(dir.path() / "data"));
}

TEST(StampDigest, WhatAFolderDigestCovers) {
  const std::function<void(const vl::testkit::TempDir&)> none = [](const vl::testkit::TempDir&) {};
  struct Case {
    const char* what;
    std::function<void(const vl::testkit::TempDir&)> change;
    bool same;  // the digest stays that of the unchanged folder
  };
  // Only regular files count, by path and content. Links are left out wherever they lead, and
  // empty folders leave no trace. The name .DS_Store is skipped for a file but not for a folder,
  // whose files count as usual. An empty file still changes the digest, because its path enters
  // it.
  const Case cases[] = {
      {"a .DS_Store added", [](auto& d) { d.write("data/.DS_Store", "x"); }, true},
      {"a nested .DS_Store added", [](auto& d) { d.write("data/sub/.DS_Store", "x"); }, true},
      {"an empty folder added", [](auto& d) { fs::create_directories(d.path() / "data/empty"); }, true},
      {"a link to a file inside", [](auto& d) { fs::create_symlink("sub/f", d.path() / "data/link"); }, true},
      {"a link to a folder outside",
       [](auto& d) {
         d.write("outside/g", "g");
         fs::create_directory_symlink(d.path() / "outside", d.path() / "data/linked");
       },
       true},
      {"a link that leads nowhere", [](auto& d) { fs::create_symlink("nowhere", d.path() / "data/dangling"); }, true},
      {"a hidden file added", [](auto& d) { d.write("data/.hidden", "x"); }, false},
      {"a file in a folder named .DS_Store", [](auto& d) { d.write("data/.DS_Store/f", "x"); }, false},
      {"one byte changed", [](auto& d) { d.write("data/sub/f", "F"); }, false},
      {"a file renamed", [](auto& d) { fs::rename(d.path() / "data/sub/f", d.path() / "data/sub/g"); }, false},
      {"an empty file added", [](auto& d) { d.write("data/e", ""); }, false},
  };
  const vl::testkit::TempDir reference;
  reference.write("data/top", "t");
  reference.write("data/sub/f", "f");
  const std::string unchanged = Stamp::digestDirectory(reference.path() / "data");
  // Makes sure the reference is a real digest; were it "missing", the comparisons below would
  // prove nothing.
  ASSERT_EQ(unchanged.size(), 64u);
  for (const Case& c : cases) {
    // A new folder for each case keeps one change from adding to the next. It can be compared with
    // the reference because the place of a folder does not enter its digest.
    const vl::testkit::TempDir dir;
    dir.write("data/top", "t");
    dir.write("data/sub/f", "f");
    c.change(dir);
    EXPECT_EQ(Stamp::digestDirectory(dir.path() / "data") == unchanged, c.same) << c.what;
  }
}

TEST(StampDigest, FoldersWithoutFilesAreMissing) {
  const vl::testkit::TempDir dir;
  EXPECT_EQ(Stamp::digestDirectory(dir.path() / "none"), "missing");
  fs::create_directories(dir.path() / "empty/deeper");
  EXPECT_EQ(Stamp::digestDirectory(dir.path() / "empty"), "missing");
  // A folder holding only what the digest skips counts as having no files, and the same goes for
  // the link added below.
  dir.write("finder/.DS_Store", "x");
  EXPECT_EQ(Stamp::digestDirectory(dir.path() / "finder"), "missing");
  fs::create_symlink(dir.path() / "finder/.DS_Store", dir.path() / "empty/link");
  EXPECT_EQ(Stamp::digestDirectory(dir.path() / "empty"), "missing");
  EXPECT_EQ(Stamp::digestDirectory(dir.write("plain", "a file")), "missing");
}

// A bundle that can convert: the converter, the intrinsics and the analysis data.
void completeBundle(const testkit::Sandbox& sandbox) {
  // The tests below remove parts of this bundle again: without the converter or the intrinsics no
  // new conversion is possible, while the manifest is only compared by its digest.
  sandbox.writeTool("vl-converter", "#!/bin/sh\nexit 0\n");
  sandbox.writeConversionResources();
  sandbox.writeResource("manifest/fixes.yaml", "- address: 0x401000\n");
}

TEST(Stamp, CurrentAndSave) {
  testkit::Sandbox sandbox;
  completeBundle(sandbox);
  // The executable's digest is handed in and kept as given; the other four are computed from the
  // bundle.
  const Stamp stamp = Stamp::current("abc123");
  EXPECT_EQ(stamp.exeSha256, "abc123");
  EXPECT_EQ(stamp.analysis, Stamp::digestDirectory(sandbox.resources() / "analysis"));
  EXPECT_EQ(stamp.manifest, Stamp::digestDirectory(sandbox.resources() / "manifest"));
  EXPECT_EQ(stamp.runtime, Stamp::digestFile(sandbox.resources() / "runtime/guest_intrinsics.bc"));
  EXPECT_EQ(stamp.recomp, Stamp::digestFile(sandbox.programs() / "vl-converter"));

  EXPECT_THROW(stamp.save(), std::runtime_error) << "the build folder must exist";
  fs::create_directories(Paths::buildFolder());
  stamp.save();
  // Compared byte for byte: the keys are in alphabetical order, indented by two spaces, with a
  // line end after the closing brace.
  EXPECT_EQ(contents(Paths::stamp()), "{\n  \"analysis\": \"" + stamp.analysis + "\",\n  \"exeSha256\": \"abc123\",\n"
                                      "  \"manifest\": \"" + stamp.manifest + "\",\n  \"recomp\": \"" + stamp.recomp +
                                      "\",\n  \"runtime\": \"" + stamp.runtime + "\"\n}\n");
  // The one entry is stamp.json itself.
  EXPECT_EQ(std::distance(fs::directory_iterator(Paths::buildFolder()), fs::directory_iterator()), 1)
      << "no temporary file is left";
}

TEST(ConversionState, FromTheLibraryTheStampAndTheBundle) {
  using State = ConversionState;
  // Three of the outcomes ask for a conversion and differ only in the reason given to the player.
  const State notConverted = State::needed("The game has not been converted yet.");
  const State updated = State::needed("Velmora was updated since the last conversion.");
  const State changed = State::needed("The game executable changed.");
  const State noConverter = State::unavailable("vl-converter is missing from the app bundle");
  // The path is asked for when the lambda runs, inside the sandbox of its case. No sandbox exists
  // yet while the table is built, which is why the changes are stored as functions.
  auto removeConverter = [] { fs::remove(Paths::tool("vl-converter")); };
  auto nothing = [] {};
  // Writes stamp.json, made from the stamp of the bundle for the executable "aaa", or
  // gives the text to write.
  using Stored = std::function<std::optional<std::string>(Stamp)>;
  // Works on its own copy of the stamp and saves it itself. The empty result tells the loop that
  // there is no text left to write.
  auto edited = [](std::function<void(Stamp&)> change) -> Stored {
    return [change](Stamp stamp) {
      change(stamp);
      stamp.save();
      return std::optional<std::string>();
    };
  };
  // The text is handed back for the loop to write, so it can be something save would not produce.
  auto text = [](std::string json) -> Stored { return [json](Stamp) { return json; }; };
  const Stored asIs = edited([](Stamp&) {});
  const Stored none = [](Stamp) { return std::optional<std::string>(); };
  struct Case {
    const char* what;
    bool library;
    Stored stored;
    std::function<void()> afterwards;  // a change of the bundle after the conversion
    const char* exe;                   // the executable's digest now
    State state;
  };
  // The rows fix the order of the checks. A changed executable is reported before a changed
  // bundle. When the converter or the intrinsics are gone, differences in the bundle no longer
  // matter as long as the executable is the same, so an existing conversion stays usable; if a
  // conversion is needed and the converter is gone, the state is unavailable. A stamp that lacks a
  // field or has a number in one counts as no stamp.
  const Case cases[] = {
      {"the current stamp", true, asIs, nothing, "aaa", State::upToDate()},
      {"no library", false, asIs, nothing, "aaa", notConverted},
      {"no stamp", true, none, nothing, "aaa", notConverted},
      {"a stamp that is not JSON", true, text("{\"analysis\":"), nothing, "aaa", notConverted},
      {"a stamp without runtime", true,
       text(R"({"analysis":"a","exeSha256":"aaa","manifest":"m","recomp":"r"})"), nothing, "aaa", notConverted},
      {"a stamp with a number", true,
       text(R"({"analysis":"a","exeSha256":"aaa","manifest":"m","recomp":5,"runtime":"r"})"), nothing, "aaa",
       notConverted},
      {"a key more", true,
       [](Stamp s) {
         // Holds the five right digests and one key more, which must be ignored rather than make
         // the stamp unreadable.
         return std::optional<std::string>(nlohmann::json{{"analysis", s.analysis}, {"exeSha256", s.exeSha256},
                                                          {"manifest", s.manifest}, {"recomp", s.recomp},
                                                          {"runtime", s.runtime}, {"note", "x"}}
                                                .dump());
       },
       nothing, "aaa", State::upToDate()},
      {"another converter", true, edited([](Stamp& s) { s.recomp = "old"; }), nothing, "aaa", updated},
      {"another converter and executable", true, edited([](Stamp& s) { s.recomp = "old", s.exeSha256 = "bbb"; }),
       nothing, "aaa", changed},
      {"another executable", true, asIs, nothing, "bbb", changed},
      {"the manifest removed since", true, asIs, [] { fs::remove_all(Paths::resource("manifest")); }, "aaa",
       updated},
      {"no converter, the same executable", true, edited([](Stamp& s) { s.recomp = "old"; }), removeConverter,
       "aaa", State::upToDate()},
      {"no converter, another executable", true, asIs, removeConverter, "bbb", noConverter},
      {"no converter, no library", false, asIs, removeConverter, "aaa", noConverter},
      {"no converter, no stamp", true, none, removeConverter, "aaa", noConverter},
      {"no intrinsics, the same executable", true, asIs,
       [] { fs::remove(Paths::resource("runtime/guest_intrinsics.bc")); }, "aaa", State::upToDate()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::Sandbox sandbox;
    completeBundle(sandbox);
    // Needed by both ways of writing the stamp and by the library, since neither save nor a file
    // stream creates folders.
    fs::create_directories(Paths::buildFolder());
    if (c.library) std::ofstream(Paths::nativeLibrary()) << "library";
    // The stamp is taken while the bundle is still whole, and only then does afterwards change it.
    // The other way round, the stored digests would already include the change and the two would
    // agree.
    if (std::optional<std::string> written = c.stored(Stamp::current("aaa")); written)
      std::ofstream(Paths::stamp()) << *written;
    c.afterwards();
    EXPECT_EQ(conversionState(c.exe), c.state);
  }
}

}  // namespace
}  // namespace vl::launcher
