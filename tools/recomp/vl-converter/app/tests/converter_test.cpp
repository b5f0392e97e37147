// The vl-converter program end to end: exit statuses, events, workers and linking over
// hand-written modules.
#include <dlfcn.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <span>
#include <sstream>

#include "args.hpp"
#include "link.hpp"
#include "run_program.hpp"
#include "vl/game_abi.h"
#include "vl/library/whole.hpp"
#include "vl/testkit/temp_dir.hpp"
#include "vl/x86_state.hpp"

// What the game library binds at load time; the test program exports them like vl-runtime.
// A call of a computed target gets the test's one call slot, whose function counts it.
extern "C" {
// Lifted code adds a guest address to this pointer to reach memory. It stays null until the host
// test points it at its one guest word, before that test opens the library.
uint8_t* vl_guest_base = nullptr;
int vl_test_dispatches = 0;
Memory* count_dispatch(State&, uint32_t, Memory* memory) {
  ++vl_test_dispatches;
  return memory;
}
VlCallSlot vl_test_slot = {count_dispatch, 0, nullptr};  // no direct entry: calls go through the function
// Drops the entries a library offers, in keeping with a slot that has no direct entry: computed
// calls still reach count_dispatch.
void vl_register_direct_entries(const VlDirectEntry*, uint32_t) {}
VlCallSlot* vl_call_cache[VL_CALL_CACHE_SIZE];
// Every target shares one slot, so a later lookup overwrites the address left by an earlier one.
// That is enough for counting, because count_dispatch looks at neither the state nor the address.
VlCallSlot* __vl_call_slot(uint32_t target) {
  vl_test_slot.address = target;
  return &vl_test_slot;
}
void __vl_call_finish(State&, uint32_t) {}  // the counted call returns nowhere
// No test here expects an unwound call, so reaching this ends the whole test program instead of
// going on with a state nobody prepared.
void __vl_call_unwound(State&, void*, uint32_t, uint32_t) { std::abort(); }
}

namespace vl::converter {
namespace {

namespace fs = std::filesystem;
using testing::parse_events;
using testing::Ran;
using testing::read_text;
using testing::run_converter;
using testing::run_program;
using testkit::TempDir;
using testing::write_text;
using nlohmann::json;

// The build supplies this folder of modules. Tests that add or break modules do so in copies, so
// it is read here and not written.
const fs::path kData = VL_CONVERTER_DATA;

// The fields of the Mach-O header line of `llvm-objdump --macho --private-headers`.
std::vector<std::string> mach_header(const std::string& headers) {
  std::istringstream lines(headers);
  for (std::string line; std::getline(lines, line);) {
    // The title lines above the values do not begin with the magic name and are passed over.
    // Callers index the result: field 1 is the processor and field 4 the file type.
    if (line.rfind("MH_MAGIC_64", 0) != 0) continue;
    std::istringstream words(line);
    std::vector<std::string> fields;
    for (std::string word; words >> word;) fields.push_back(word);
    return fields;
  }
  // Without a header line the list is empty, which is why callers assert at least five fields
  // before they read field 4.
  return {};
}

fs::path make_script(const fs::path& path, const std::string& body) {
  write_text(path, "#!/bin/sh\n" + body + "\n");
  // The converter starts the script as a program, so it needs the execute bit, which writing the
  // file does not set.
  chmod(path.c_str(), 0755);
  return path;
}

// An output folder whose shards folder holds the three hand-written modules.
class ConverterRun : public ::testing::Test {
 protected:
  // Each test gets fresh copies, so one that adds a broken module or an empty object does not
  // disturb the others.
  void SetUp() override {
    fs::create_directories(shards_);
    for (const char* name : {"shard_0000.bc", "shard_0001.bc", "functable.bc"})
      fs::copy_file(kData / name, shards_ / name);
  }

  // Compiles what is in the shards folder, then links it. Up to three modules may compile at once.
  Ran recompile(const std::string& target) {
    return run_converter({"recompile", "--runtime", (kData / "runtime.bc").string(), "--out", out_.string(),
                          "--jobs", "3", "--json", "--target", target});
  }

  // The events of a successful recompile of N modules: progress 1..N, link, result.
  void expect_recompile_events(const std::string& stdout_text, uint64_t modules) {
    // For 3 modules there are 5 events: indexes 0 to 2 carry done 1 to 3, index 3 is the link
    // stage and index 4 the result. A failed ASSERT here returns from this helper alone; the
    // calling test goes on.
    auto events = parse_events(stdout_text);
    ASSERT_EQ(events.size(), modules + 2) << stdout_text;
    for (uint64_t i = 0; i < modules; ++i)
      EXPECT_EQ(events[i], (json{{"event", "progress"}, {"stage", "compile"}, {"done", i + 1}, {"total", modules}}));
    EXPECT_EQ(events[modules], (json{{"event", "stage"}, {"stage", "link"}}));
    EXPECT_EQ(events[modules + 1], (json{{"event", "result"}, {"dylib", library().string()}}));
  }

  // The name does not depend on the target, so the host test finds its ELF library under the same
  // name as the Mach-O one.
  fs::path library() const { return out_ / kLibraryName; }

  // Members are initialised in the order they are declared and each path is built from the one
  // before it, so dir_ must come first and shards_ after out_.
  TempDir dir_;
  fs::path out_ = dir_ / "O";
  fs::path shards_ = out_ / "shards";
};

TEST(ConverterProgram, UsageErrorsExit64WithTheUsageText) {
  TempDir dir;
  // The files named here need not exist: the expected answer is the usage text, not a message
  // about a file. Command names are case-sensitive, and a job count of zero is refused like a
  // missing option.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"Build"},
      {"frobnicate", "--out", "x"},
      {"compile", "--out", "x.o", "--json", "m.bc"},  // m.bc is the value of --json
      {"compile", "--out", "x.o", "a.bc", "b.bc"},
      {"compile", "m.bc"},
      {"link", "--json"},
      {"lift", "--exe", "e", "--out", "o"},
      {"build", "--exe", "e", "--analysis", "a", "--out", (dir / "O").string(), "--json"},
      {"recompile", "--out", (dir / "O").string()},
      {"recompile", "--runtime", "r.bc", "--out", (dir / "O").string(), "--jobs", "0"},
      {"build", "--exe", "e", "--analysis", "a", "--out", (dir / "O").string(), "--runtime", "r",
       "--jobs", "0", "--json"},
  };
  for (const auto& arguments : cases) {
    Ran ran = run_converter(arguments);
    // The first case has no arguments at all, so its arguments[0] must not be read.
    std::string shown = arguments.empty() ? "<none>" : arguments[0];
    EXPECT_EQ(ran.status, 64) << shown;
    EXPECT_EQ(ran.err, kUsage) << shown;
    EXPECT_EQ(ran.out, "") << shown;
  }
  // Several cases name this folder as their output; a refused command line must not leave it
  // behind.
  EXPECT_FALSE(fs::exists(dir / "O"));
}

#if VL_TEST_HOOKS
TEST(ConverterProgram, KnownBuildsHookIsReadAtStartUp) {
  ::setenv("VL_EXTRA_KNOWN_BUILDS", "/nonexistent/rows.txt", 1);
  // The same empty command line exits with 64 in the usage test. Status 1 here shows that the
  // variable is acted on before the arguments are judged.
  Ran ran = run_converter({});
  ::unsetenv("VL_EXTRA_KNOWN_BUILDS");
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err, "vl-converter: VL_EXTRA_KNOWN_BUILDS: cannot open /nonexistent/rows.txt\n");
}
#endif

TEST(ConverterProgram, UnknownTargetIsAUsageError) {
  // The status is that of a usage error, but the text names the bad value and the accepted ones
  // instead of printing the whole usage. No event is written, even with --json.
  Ran ran = run_converter({"link", "--out", "o", "--target", "windows", "--json"});
  EXPECT_EQ(ran.status, 64);
  EXPECT_EQ(ran.err, "vl-converter: unknown target windows; use macos-arm64 or host\n");
  EXPECT_EQ(ran.out, "");
}

TEST(ConverterProgram, FailedLiftEndsWithOneErrorEvent) {
  TempDir dir;
  fs::create_directories(dir / "semantics");
  // An empty x86.bc is enough to get past the check of the semantics folder, so the run fails on
  // the missing e.exe instead.
  write_text(dir / "semantics/x86.bc", "");
  for (const char* command : {"lift", "build"}) {
    Ran ran = run_converter({command, "--exe", "e.exe", "--analysis", "a", "--out", (dir / "O").string(),
                             "--runtime", "r.bc", "--semantics", (dir / "semantics").string(), "--json"});
    EXPECT_EQ(ran.status, 1) << command;
    // Searched for rather than compared whole, so other lines on standard error do not fail the
    // test.
    EXPECT_NE(ran.err.find("vl-converter: cannot open e.exe\n"), std::string::npos) << ran.err;
    auto events = parse_events(ran.out);
    // Exactly two events also shows that build stops after the failed lift: no compile or link
    // stage is announced.
    ASSERT_EQ(events.size(), 2u) << command;
    EXPECT_EQ(events[0], (json{{"event", "stage"}, {"stage", "lift"}}));
    EXPECT_EQ(events[1], (json{{"event", "error"}, {"message", "cannot open e.exe"}, {"fix", ""}}));
  }
}

TEST(ConverterProgram, SemanticsFolderWithoutX86BcKeepsEarlierShards) {
  TempDir dir;
  fs::create_directories(dir / "empty");
  fs::create_directories(dir / "O/shards");
  // Stands for the result of an earlier run. Its content is compared at the end, so both deleting
  // and rewriting it would be noticed.
  write_text(dir / "O/shards/shard_0000.bc", "earlier");
  Ran ran = run_converter({"build", "--exe", "e.exe", "--analysis", "a", "--out", (dir / "O").string(),
                           "--runtime", "r.bc", "--semantics", (dir / "empty").string(), "--json"});
  EXPECT_EQ(ran.status, 1);
  const std::string message = "no x86.bc in " + (dir / "empty").string();
  EXPECT_EQ(ran.err, "vl-converter: " + message + "\n");
  // There is no lift stage event before the error: the folder is checked before the lift is
  // announced, and so before old shards could be cleared.
  EXPECT_EQ(parse_events(ran.out),
            (std::vector<json>{{{"event", "error"}, {"message", message},
                                {"fix", "Reinstall Velmora; its Resources/remill/semantics folder is incomplete."}}}));
  EXPECT_EQ(read_text(dir / "O/shards/shard_0000.bc"), "earlier");
}

TEST_F(ConverterRun, RecompileForMacLinksAnArm64Dylib) {
  Ran ran = recompile("macos-arm64");
  ASSERT_EQ(ran.status, 0) << ran.err;
  expect_recompile_events(ran.out, 3);
  EXPECT_NE(ran.err.find("vl-converter: wrote " + library().string() + "\n"), std::string::npos);
  EXPECT_EQ(read_text(out_ / "libSystem.tbd"), kLibSystemTbd);

  Ran headers = run_program({VL_OBJDUMP, "--macho", "--private-headers", library().string()});
  ASSERT_EQ(headers.status, 0) << headers.err;
  auto header = mach_header(headers.out);
  // ASSERT rather than EXPECT, because the next lines index the fields and would read past the end
  // of a shorter list.
  ASSERT_GE(header.size(), 5u) << headers.out;
  EXPECT_EQ(header[1], "ARM64");
  EXPECT_EQ(header[4], "DYLIB");
  auto id = headers.out.find("cmd LC_ID_DYLIB");
  ASSERT_NE(id, std::string::npos) << headers.out;
  // The search starts at the LC_ID_DYLIB command, so a name printed for an earlier load command
  // cannot satisfy it.
  EXPECT_NE(headers.out.find("name @rpath/libgta_sa_native.dylib", id), std::string::npos) << headers.out;

  Ran symbols = run_program({VL_OBJDUMP, "--macho", "--syms", library().string()});
  // Mach-O puts an underscore before C names, hence _vl_functable_count and _sub_00402000 where
  // the ELF lookups use the plain names.
  EXPECT_NE(symbols.out.find("_vl_functable_count"), std::string::npos) << symbols.out;
  EXPECT_NE(symbols.out.find("_sub_00402000"), std::string::npos) << symbols.out;

  // The runtime's check that a library is whole: this one is, and cut short anywhere (in
  // its header, its load commands or its last segment) it is not.
  const std::string bytes = read_text(library());
  const auto span_of = [](const std::string& text) {
    return std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  };
  EXPECT_TRUE(vl::library::is_whole_macho(span_of(bytes)));
  EXPECT_FALSE(vl::library::is_whole_elf(span_of(bytes)));
  // In a 64-bit Mach-O header, which is 32 bytes long, the four bytes at offset 20 give the total
  // size of the load commands.
  uint32_t commands_size = 0;
  std::memcpy(&commands_size, bytes.data() + 20, 4);
  // The lengths kept are nothing, half of the 32-byte header, the header with half of the load
  // commands, and everything but the last byte.
  for (const size_t kept : {size_t(0), size_t(16), size_t(32 + commands_size / 2), bytes.size() - 1})
    EXPECT_FALSE(vl::library::is_whole_macho(span_of(bytes.substr(0, kept)))) << kept << " of " << bytes.size();
}

TEST_F(ConverterRun, RecompileForHostGivesALoadableLibrary) {
  Ran ran = recompile("host");
  ASSERT_EQ(ran.status, 0) << ran.err;
  expect_recompile_events(ran.out, 3);
  // The literal is split because E is a hexadecimal digit: written in one piece, the escape would
  // run on and take it in.
  EXPECT_EQ(read_text(library()).substr(0, 4), "\x7f" "ELF");
  const std::string bytes = read_text(library());
  EXPECT_TRUE(vl::library::is_whole_elf(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())));
  // The stub belongs to the ld64.lld link; a host link must not write one.
  EXPECT_FALSE(fs::exists(out_ / "libSystem.tbd"));

  // The linked-in intrinsic reads guest memory through the program's vl_guest_base, set
  // before the library is opened as the runtime sets it.
  static uint32_t guest_word = 21;
  // Sets the base so that base + 0x401000 is the address of guest_word, and a guest read at
  // 0x401000 gives 21. The subtraction is done on an integer because the result points outside the
  // object.
  vl_guest_base = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(&guest_word) - 0x401000);
  // RTLD_NOW binds function references at once, so one that this program does not export fails
  // here with a message and not later in the middle of a call.
  void* handle = dlopen(library().c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  auto* count = static_cast<const uint32_t*>(dlsym(handle, VL_FUNCTABLE_COUNT_SYMBOL));
  auto* table = static_cast<const VlFunctableEntry*>(dlsym(handle, VL_FUNCTABLE_SYMBOL));
  ASSERT_TRUE(count && table);
  ASSERT_EQ(*count, 2u);
  EXPECT_EQ(table[0].address, 0x401000u);
  EXPECT_EQ(table[1].address, 0x402000u);
  State state{};
  state.gpr.esp.value = 0x401000;  // the call reads its return address there
  // A marker value, not a real address. The lifted functions must hand back the pointer they were
  // given, as count_dispatch does.
  Memory* const memory = reinterpret_cast<Memory*>(uintptr_t{0x1234});
  EXPECT_EQ(table[0].function(state, 0x401000, memory), memory);
  // The 21 is guest_word, read through vl_guest_base, so this checks the base, the linked-in read
  // and the store together.
  EXPECT_EQ(state.hyper_call, 21u);  // the modules store into the first state word
  // The counter is never reset, so the check below compares against its value just before the
  // call.
  int dispatches = vl_test_dispatches;
  EXPECT_EQ(table[1].function(state, 0x401000, memory), memory);
  EXPECT_EQ(state.hyper_call, 42u);
  // The second function makes one computed call, which gets vl_test_slot from __vl_call_slot and
  // runs count_dispatch once.
  EXPECT_EQ(vl_test_dispatches, dispatches + 1);
  EXPECT_EQ(dlsym(handle, "__remill_read_memory_32"), nullptr);  // the intrinsic stays local
  dlclose(handle);
}

TEST_F(ConverterRun, FailedModuleStopsBeforeLinking) {
  // A fourth module beside the three good ones, so the run has both successes and a failure to
  // report.
  write_text(shards_ / "shard_0002.bc", "not bitcode");
  Ran ran = recompile("host");
  EXPECT_EQ(ran.status, 1);
  EXPECT_NE(ran.err.find("vl-converter: compiling " + (shards_ / "shard_0002.bc").string() + " failed\n"),
            std::string::npos) << ran.err;
  EXPECT_NE(ran.err.find("\nvl-converter: 1 module(s) failed to compile\n"), std::string::npos) << ran.err;
  auto events = parse_events(ran.out);
  // Four modules give four progress events: the failed one counts as done too. Neither a link
  // stage nor a result follows.
  ASSERT_EQ(events.size(), 4u) << ran.out;
  for (const auto& event : events) EXPECT_EQ(event["event"], "progress");
  EXPECT_FALSE(fs::exists(library()));
}

TEST_F(ConverterRun, CompileOneModule) {
  const std::string runtime = (kData / "runtime.bc").string();
  // With --emit-ir the output is readable IR, so the effect of linking in the runtime can be
  // checked by searching the text.
  Ran ir = run_converter({"compile", "--runtime", runtime, "--out", (dir_ / "m.ll").string(), "--emit-ir",
                          "--target", "host", (shards_ / "shard_0000.bc").string()});
  ASSERT_EQ(ir.status, 0) << ir.err;
  EXPECT_EQ(ir.out, "");
  std::string text = read_text(dir_ / "m.ll");
  EXPECT_NE(text.find("define ptr @sub_00401000"), std::string::npos);
  // The intrinsic the module uses is linked in and inlined; the unused one is not linked.
  EXPECT_NE(text.find("@vl_guest_base"), std::string::npos) << text;
  EXPECT_EQ(text.find("__remill_read_memory_32"), std::string::npos) << text;
  EXPECT_EQ(text.find("__remill_unused_intrinsic"), std::string::npos) << text;

  // compile takes the argument after --json as its value, so one has to stand between it and the
  // module path. This run also shows that the function table compiles without --runtime.
  Ran object = run_converter({"compile", "--out", (dir_ / "m.o").string(), "--target", "macos-arm64",
                              "--json", "", (shards_ / "functable.bc").string()});
  ASSERT_EQ(object.status, 0) << object.err;
  EXPECT_EQ(object.out, "");  // compile writes no events
  Ran headers = run_program({VL_OBJDUMP, "--macho", "--private-headers", (dir_ / "m.o").string()});
  auto header = mach_header(headers.out);
  ASSERT_GE(header.size(), 5u) << headers.out;
  EXPECT_EQ(header[1], "ARM64");
  EXPECT_EQ(header[4], "OBJECT");

  write_text(dir_ / "bad.ll", "define i32 @f( {\n");
  Ran bad = run_converter({"compile", "--out", (dir_ / "bad.o").string(), (dir_ / "bad.ll").string()});
  EXPECT_EQ(bad.status, 1);
  // rfind with position 0 looks at the start of the text alone, so this means that the message
  // begins with the program's name.
  EXPECT_EQ(bad.err.rfind("vl-converter: ", 0), 0u) << bad.err;
  EXPECT_NE(bad.err.find("bad.ll:"), std::string::npos) << bad.err;
}

TEST_F(ConverterRun, LinkerFailures) {
  // One object must be present, or the link would end with "no objects to link" before a linker is
  // started. An empty file will do, since what is not an object is left to the linker.
  write_text(shards_ / "functable.o", "");
  struct Case {
    std::string name;
    std::vector<std::string> extra;
    // The converter passes on the linker's own status, such as 5. A linker that cannot be started
    // gives 127, and one killed by a signal gives 128 plus the signal number: 128 + 9 = 137 for
    // KILL.
    int status;
    // The error message names the linker by the last part of its path, not by the full path.
    std::string linker;
  } cases[] = {
      {"missing ld64.lld", {"--linker", (dir_ / "nowhere/ld64.lld").string()}, 127, "ld64.lld"},
      {"missing host linker", {"--linker", (dir_ / "nowhere/ld.lld").string(), "--target", "host"}, 127, "ld.lld"},
      {"killed linker", {"--linker", make_script(dir_ / "killed.sh", "kill -KILL $$").string()}, 137, "killed.sh"},
      {"failing linker", {"--linker", make_script(dir_ / "fails.sh", "exit 5").string()}, 5, "fails.sh"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = {"link", "--out", out_.string(), "--json"};
    arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
    Ran ran = run_converter(arguments);
    EXPECT_EQ(ran.status, c.status) << c.name;
    EXPECT_EQ(parse_events(ran.out),
              (std::vector<json>{{{"event", "stage"}, {"stage", "link"}},
                                 {{"event", "error"},
                                  {"message", "linking failed (" + c.linker + " exited with " +
                                                  std::to_string(c.status) + ")"},
                                  {"fix", ""}}}))
        << c.name;
  }
}

TEST_F(ConverterRun, LinkerSeesItsWholeCommandLine) {
  write_text(shards_ / "shard_0000.o", "");
  write_text(shards_ / "Functable.o", "");
  write_text(shards_ / "functable.o", "");
  // Ends in .old, so it must not reach the linker although .o occurs in its name.
  write_text(shards_ / "shard_0000.o.old", "");
  fs::path args_file = dir_ / "args";
  // Writes each argument on a line of its own, so the file shows where one argument ends and the
  // next begins.
  fs::path linker = make_script(dir_ / "ld64.lld", "printf '%s\\n' \"$@\" > " + args_file.string());
  Ran ran = run_converter({"link", "--out", out_.string(), "--linker", linker.string(), "--target", "macos-arm64"});
  // The script creates no library, so success here follows from the linker's exit status.
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out, "");
  // Objects come last and in byte order, in which the capital F of Functable.o sorts before the
  // small letters.
  EXPECT_EQ(read_text(args_file),
            "-arch\narm64\n-platform_version\nmacos\n26.0\n26.0\n-dylib\n-o\n" + library().string() +
                "\n-install_name\n@rpath/libgta_sa_native.dylib\n-undefined\ndynamic_lookup\n" +
                (out_ / "libSystem.tbd").string() + "\n" + (shards_ / "Functable.o").string() + "\n" +
                (shards_ / "functable.o").string() + "\n" + (shards_ / "shard_0000.o").string() + "\n");
}

TEST_F(ConverterRun, NoObjectsToLink) {
  // The shards folder exists but holds .bc files alone, none of which counts as an object.
  Ran ran = run_converter({"link", "--out", out_.string(), "--json", "--target", "macos-arm64"});
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err, "vl-converter: no objects to link in " + shards_.string() + "\n");
  auto events = parse_events(ran.out);
  ASSERT_EQ(events.size(), 2u);
  // The event reports the linker's name and status 1 although the cause is the empty list; the
  // cause itself is on standard error.
  EXPECT_EQ(events[1]["message"], "linking failed (ld64.lld exited with 1)");

  // A folder that cannot be read is told apart from one without objects by its own message.
  Ran missing = run_converter({"link", "--out", (dir_ / "nothing").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err.rfind("vl-converter: cannot list ", 0), 0u) << missing.err;
}

TEST_F(ConverterRun, WithoutLd64LldBesideItTheMacLinkUsesXcrun) {
  // Where xcrun exists the link would really run it, and the expected status 127 for a missing
  // program would not come.
  if (fs::exists("/usr/bin/xcrun")) GTEST_SKIP() << "this machine has xcrun";
  fs::create_directories(dir_ / "bin");
  // The program looks for ld64.lld in its own folder, so a copy alone in a new folder is sure not
  // to find one.
  fs::copy_file(VL_CONVERTER, dir_ / "bin/vl-converter");
  fs::permissions(dir_ / "bin/vl-converter", fs::perms::owner_all);
  write_text(shards_ / "functable.o", "");
  Ran ran = run_program({(dir_ / "bin/vl-converter").string(), "link", "--out", out_.string(), "--json",
                         "--target", "macos-arm64"});
  EXPECT_EQ(ran.status, 127);
  auto events = parse_events(ran.out);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1]["message"], "linking failed (xcrun clang exited with 127)");
  EXPECT_EQ(events[1]["fix"], "Install the Xcode Command Line Tools, or use a Velmora build that bundles ld64.lld.");
  // The xcrun link does not take the stub as an input, so none is written.
  EXPECT_FALSE(fs::exists(out_ / "libSystem.tbd"));
}

}  // namespace
}  // namespace vl::converter
