/*
 * Checks the link step piece by piece: which linker is chosen, the command line built for it,
 * which files count as objects and whether those objects cover the function table. Most tests call
 * the functions directly and start no linker. The last one first compiles the hand-written modules
 * with the converter itself, because the input check has to read real ELF and Mach-O objects.
 */
#include "link.hpp"
#include "link_inputs.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "run_program.hpp"
#include "vl/testkit/temp_dir.hpp"

namespace vl::converter {
namespace {

namespace fs = std::filesystem;
using testkit::TempDir;
using testing::write_text;

using Strings = std::vector<std::string>;

TEST(ConverterLink, LinkerCommands) {
  const fs::path library = "out/libgta_sa_native.dylib";
  const Strings objects = {"out/shards/functable.o", "out/shards/shard_0000.o"};

  // Argument order is part of the check. For ld64.lld the stub libSystem.tbd is taken from the
  // library's own folder and comes before the objects.
  EXPECT_EQ(linker_command({LinkerMode::ld64_lld, "bin/ld64.lld", "ld64.lld"}, library, objects),
            (Strings{"bin/ld64.lld", "-arch", "arm64", "-platform_version", "macos", "26.0", "26.0",
                     "-dylib", "-o", "out/libgta_sa_native.dylib", "-install_name",
                     "@rpath/libgta_sa_native.dylib", "-undefined", "dynamic_lookup",
                     "out/libSystem.tbd", "out/shards/functable.o", "out/shards/shard_0000.o"}));
  // Here clang drives the link, so the linker's own options go through -Wl and no stub is listed.
  EXPECT_EQ(linker_command({LinkerMode::xcrun, "/usr/bin/xcrun", "xcrun clang"}, library, objects),
            (Strings{"/usr/bin/xcrun", "clang", "-arch", "arm64", "-mmacosx-version-min=26.0",
                     "-dynamiclib", "-o", "out/libgta_sa_native.dylib", "-install_name",
                     "@rpath/libgta_sa_native.dylib", "-Wl,-undefined,dynamic_lookup",
                     "-Wl,-no_warn_duplicate_libraries", "out/shards/functable.o",
                     "out/shards/shard_0000.o"}));
  // The host link names the library with -soname and has no option for undefined symbols: a shared
  // ELF library may leave them to be bound at load time.
  EXPECT_EQ(linker_command({LinkerMode::ld_lld, "ld.lld-22", "ld.lld-22"}, library, objects),
            (Strings{"ld.lld-22", "-shared", "-o", "out/libgta_sa_native.dylib", "-soname",
                     "libgta_sa_native.dylib", "out/shards/functable.o", "out/shards/shard_0000.o"}));
}

TEST(ConverterLink, LibSystemStub) {
  // The exact length makes an accidental change to the embedded text show up, such as a lost
  // newline at its end.
  EXPECT_EQ(std::strlen(kLibSystemTbd), 123u);
  EXPECT_EQ(std::string(kLibSystemTbd).substr(0, 14), "--- !tapi-tbd\n");
}

TEST(ConverterLink, ChooseLinker) {
  // A linker given by path is taken as it stands, without a check that it exists. The target
  // decides its mode, and the last part of the path becomes the name used in messages.
  Linker given = choose_linker("tools/my-ld64", Target::macos_arm64);
  EXPECT_EQ(given.mode, LinkerMode::ld64_lld);
  EXPECT_EQ(given.path, "tools/my-ld64");
  EXPECT_EQ(given.name, "my-ld64");
  // The test program has no ld64.lld beside it.
  Linker xcrun = choose_linker(std::nullopt, Target::macos_arm64);
  // The name differs from the path because xcrun is told to run clang, and messages should show
  // both words.
  EXPECT_EQ(xcrun.mode, LinkerMode::xcrun);
  EXPECT_EQ(xcrun.path, "/usr/bin/xcrun");
  EXPECT_EQ(xcrun.name, "xcrun clang");
  Linker host = choose_linker(std::nullopt, Target::host);
  EXPECT_EQ(host.mode, LinkerMode::ld_lld);
  EXPECT_EQ(host.name, "ld.lld-22");
  EXPECT_EQ(choose_linker("x/ld.lld", Target::host).path, "x/ld.lld");
}

TEST(ConverterLink, ObjectsAreDotOEntriesInByteOrder) {
  TempDir dir;
  // The names that must be left out have .o in the middle, a longer ending that starts with .o, or
  // another ending altogether. A space in a name does not matter.
  for (const char* name : {"shard_0001.o", "functable.o", "Zed.o", "shard_0000.o", "a.o.bak",
                           "b.obj", "notes.txt", "functable.bc", "weird name.o"})
    write_text(dir / name, "");
  std::error_code ec;
  auto objects = list_objects(dir.path(), ec);
  // Asserted before the list is compared, because after a failed listing its content would mean
  // nothing.
  ASSERT_FALSE(ec);
  Strings want;
  for (const char* name : {"Zed.o", "functable.o", "shard_0000.o", "shard_0001.o", "weird name.o"})
    want.push_back((dir / name).string());
  EXPECT_EQ(objects, want);

  // The same error code is used again: it was clear after the first listing, so an error now comes
  // from this call.
  list_objects(dir / "missing", ec);
  EXPECT_TRUE(ec);
}

// The link refuses a set of objects without the function table, or without an object that
// defines a function the table lists, for ELF and Mach-O objects alike; objects that are
// no objects are left to the linker.
TEST(ConverterLink, InputsHoldTheTableAndWhatItNeeds) {
  for (const char* target : {"host", "macos-arm64"}) {
    SCOPED_TRACE(target);
    TempDir dir;
    for (const char* module : {"shard_0000", "shard_0001", "functable"}) {
      // The modules are compiled anew for each target, so the check reads ELF objects in the first
      // round and Mach-O objects in the second.
      auto compiled = testing::run_converter({"compile", "--runtime", std::string(VL_CONVERTER_DATA) + "/runtime.bc",
                                              "--out", (dir / (std::string(module) + ".o")).string(), "--target",
                                              target, std::string(VL_CONVERTER_DATA) + "/" + module + ".bc"});
      ASSERT_EQ(compiled.status, 0) << compiled.err;
    }
    const auto objects = [&](std::initializer_list<const char*> names) {
      Strings paths;
      for (const char* name : names) paths.push_back((dir / name).string());
      return paths;
    };
    // The message names the full path where functable.o was expected, even when other objects are
    // present.
    const std::string table = (dir / "functable.o").string();
    struct Case {
      Strings objects;
      std::string error;  // empty: accepted
    } cases[] = {
        {objects({"functable.o", "shard_0000.o", "shard_0001.o"}), ""},
        {objects({"shard_0000.o", "shard_0001.o"}), "no function table to link: " + table + " is missing"},
        {objects({"functable.o", "shard_0000.o"}),
         "the function table lists 1 lifted function(s) that no object in " + dir.path().string() +
             " defines, sub_00402000 the first; compile their modules again"},
        {objects({"functable.o"}), "the function table lists 2 lifted function(s) that no object in " +
                                       dir.path().string() + " defines, sub_00401000 the first; compile their modules again"},
    };
    for (const Case& c : cases) {
      const auto checked = check_link_inputs(dir.path(), c.objects);
      // An accepted set is compared as an empty string, so one comparison covers both outcomes.
      // With the table alone two functions have no definition; adding shard_0000.o leaves just
      // sub_00402000.
      EXPECT_EQ(checked ? "" : checked.error(), c.error);
    }
    // The file is still listed but no longer defines sub_00402000. The table is intact and asks
    // for that function, so the set is refused.
    write_text(dir / "shard_0001.o", "truncated");
    EXPECT_FALSE(check_link_inputs(dir.path(), objects({"functable.o", "shard_0000.o", "shard_0001.o"})));
    // With the table itself unreadable there is no list to compare against, so the set passes even
    // though shard_0001.o is left out; the linker is the one to complain.
    write_text(dir / "functable.o", "truncated");
    EXPECT_TRUE(check_link_inputs(dir.path(), objects({"functable.o", "shard_0000.o"})));
  }
}

}  // namespace
}  // namespace vl::converter
