// Guest paths: normalisation, the two mapped roots, the host spelling of components
// and FindFirstFileA patterns.
#include "kernel32_files_fixture.hpp"

#include "vl/host/win32/paths.hpp"

namespace vl::host::win32 {
namespace {

namespace fs = std::filesystem;
using fs::path;

class GuestPathsTest : public testing::GuestFilesTest {};

// Pieces are cut at backslashes alone and an empty piece yields no entry, so a leading, doubled or
// trailing separator changes nothing.
TEST(GuestPaths, SplitDropsEmptyPieces) {
  EXPECT_EQ(split(""), std::vector<std::string>{});
  EXPECT_EQ(split("\\\\"), std::vector<std::string>{});
  EXPECT_EQ(split("\\a\\\\b\\"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(split("a/b\\c"), (std::vector<std::string>{"a/b", "c"}));  // a slash is no separator
}

// The result is an absolute path with an upper-case drive. Both kinds of slash separate here,
// unlike in split(). In the first row ".." undoes maps, "." is dropped, and x.dat ends up in
// data\Paths below the current directory. A ".." at the drive root is absorbed, so "..\..\..\x"
// gives C:\x.
TEST(GuestPaths, Normalisation) {
  const std::string game(kGameRoot);
  struct Case {
    std::string_view path;
    std::string_view current;
    std::string expected;
  };
  // A drive without a backslash, as in "C:data", counts from the drive's root and not from the
  // current directory. Trailing dots and blanks are cut from a name, and a piece of three dots
  // vanishes without climbing.
  const Case cases[] = {
      {"data/maps\\..\\Paths/./x.dat", game, game + "\\data\\Paths\\x.dat"},
      {"\\Users\\Player\\Documents", game, "C:\\Users\\Player\\Documents"},
      {"c:", game, "C:\\"},
      {"C:data", game, "C:\\data"},
      {"d:\\x\\", game, "D:\\x"},
      {"..\\..\\..\\x", game, "C:\\x"},
      {"\\..\\..", game, "C:\\"},
      {"gta3.img. ", game, game + "\\gta3.img"},
      {"name. . ", game, game + "\\name"},
      {"...\\x", game, game + "\\x"},
      {"", game, game},
      {".", game, game},
      {"C:\\\\a\\\\\\b\\", game, "C:\\a\\b"},
      {"x", "C:\\", "C:\\x"},
      {"/etc/passwd", game, "C:\\etc\\passwd"},
      {"../../../../etc/passwd", game, "C:\\etc\\passwd"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(normalize_guest_path(c.path, c.current), c.expected) << c.path << " in " << c.current;
}

// Matching ignores case and must use up the whole name, so "*a*b" fails on xaxxbc because of the
// last c. A star may have to reach past the first fit: for "x*y" against xyzy the first y is not
// the end. A "?" takes exactly one character, and a final ".*" or "." also fits a name without a
// dot.
TEST(GuestPaths, Wildcards) {
  struct Case {
    std::string_view pattern;
    std::string_view name;
    bool match;
  };
  const Case cases[] = {
      {"*", "anything", true},        {"*.*", "README", true},       {"*.*", "a.b", true},
      {"*.txt", "README.TXT", true},  {"*.b", "a.b", true},          {"*.b", "a.bc", false},
      {"data*.*", "data", true},      {"a?c", "ac", false},          {"a?c", "abc", true},
      {"GTASAsf*.b", "gtasasf10.B", true}, {"*a*b", "xaxxb", true},  {"*a*b", "xaxxbc", false},
      {"", "", true},                 {"", "a", false},              {"abc", "ab", false},
      {"?", "", false},               {"**.", "x", true},            {"x*y", "xyzy", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(wildcard_match(c.pattern, c.name), c.match) << c.pattern << " / " << c.name;
}

TEST_F(GuestPathsTest, TheTwoRootsAndNothingElse) {
  put(game_ / "data" / "gta.dat", "x");
  put(docs_ / "GTA San Andreas User Files" / "gta_sa.set", "s");
  struct Case {
    std::string_view guest;
    std::optional<path> host;
  };
  // Dots are resolved before the roots are compared, so a path may leave the game folder and land
  // in the documents. A root has to match as whole components: "GTA San Andreas2" begins with the
  // same letters and still maps to nothing.
  const Case cases[] = {
      {"C:\\GTA San Andreas", game_},
      {"c:\\gta san andreas\\", game_},
      {"C:\\GTA San Andreas\\DATA\\", game_ / "data"},
      {"c:\\gta san andreas\\data", game_ / "data"},
      {"DATA\\Gta.DAT", game_ / "data" / "gta.dat"},
      {"C:\\Users\\Player\\Documents\\gta san andreas user files\\GTA_SA.SET",
       docs_ / "GTA San Andreas User Files" / "gta_sa.set"},
      {"C:\\GTA San Andreas\\..\\Users\\Player\\Documents", docs_},
      {"C:\\Users\\Player", std::nullopt},
      {"C:\\", std::nullopt},
      {"C:\\GTA San Andreas2\\x", std::nullopt},
      {"D:\\GTA San Andreas", std::nullopt},
      {"..\\..\\..\\etc\\passwd", std::nullopt},
      {"\\..\\GTA San Andreas\\..\\..\\x", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"C:\\Windows\\win.ini", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(host_path_for(c.guest), c.host) << c.guest;
  EXPECT_EQ(map_guest_path("data")->root, GuestRoot::game);
  EXPECT_EQ(map_guest_path("\\users\\player\\documents\\x")->root, GuestRoot::documents);
}

TEST_F(GuestPathsTest, ComponentsTakeTheHostSpelling) {
  put(game_ / "models" / "gta3.img");
  put(game_ / "Anim" / "ped.ifp");
  fs::create_directories(docs_ / "GTA San Andreas User Files");
  // Trailing dots and blanks are cut before the lookup.
  EXPECT_EQ(host_path_for("MODELS\\gta3.img. "), game_ / "models" / "gta3.img");
  EXPECT_EQ(host_path_for("anim\\PED.IFP"), game_ / "Anim" / "ped.ifp");
  // A new file keeps the game's spelling below the host's spelling of its folder.
  EXPECT_EQ(host_path_for("C:\\Users\\Player\\Documents\\gta san andreas user files\\GTASAsf1.b"),
            docs_ / "GTA San Andreas User Files" / "GTASAsf1.b");
  // A missing intermediate folder maps to nothing.
  EXPECT_EQ(host_path_for("C:\\Users\\Player\\Documents\\Missing\\GTASAsf1.b"), std::nullopt);
  // Below a file the last component is taken as written (opening it then fails).
  EXPECT_EQ(host_path_for("models\\gta3.img\\x"), game_ / "models" / "gta3.img" / "x");
}

TEST_F(GuestPathsTest, AnExactSpellingWinsOverAnotherCase) {
  // The two folders differ in case alone, so both puts need a file system that keeps such names
  // apart.
  put(game_ / "Data" / "a", "upper");
  put(game_ / "data" / "a", "lower");
  EXPECT_EQ(resolve_case(game_, "data\\a"), game_ / "data" / "a");
  // Data is matched exactly, while A has no exact entry there and falls back to the one that
  // differs only in case.
  EXPECT_EQ(resolve_case(game_, "Data\\A"), game_ / "Data" / "a");
  EXPECT_EQ(resolve_case(game_, ""), game_);
  // Only plain names step down: nothing climbs out of the folder.
  EXPECT_EQ(resolve_case(game_, "..\\x"), std::nullopt);
  // Joining an absolute path with operator/ throws the left side away, so "/etc" merely appended
  // would name the host's own folder.
  EXPECT_EQ(resolve_case(game_, "/etc"), std::nullopt);
}

TEST_F(GuestPathsTest, RelativePathsFollowTheCurrentDirectory) {
  put(game_ / "data" / "maps" / "a.ipl");
  EXPECT_EQ(current_directory(), kGameRoot);
  set_current_directory("C:\\GTA San Andreas\\data");
  EXPECT_EQ(host_path_for("MAPS\\A.IPL"), game_ / "data" / "maps" / "a.ipl");
  EXPECT_EQ(host_path_for("..\\data"), game_ / "data");
  EXPECT_EQ(host_path_for("\\GTA San Andreas"), game_);
  set_current_directory("C:\\");
  EXPECT_EQ(host_path_for("data"), std::nullopt);
  EXPECT_EQ(host_path_for("GTA San Andreas\\data"), game_ / "data");
}

}  // namespace
}  // namespace vl::host::win32
