// The sample program run by vl-runtime with a game library that has no lifted
// functions: every instruction runs in the interpreter, every import in the Win32 layer.
#include "run_program.hpp"
#include "vl/pe/image.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <regex>
#include <thread>

namespace vl::host {
namespace {

using testing::contains;
using testing::Outcome;
using testing::run_program;
using testing::sample;
using vl::testkit::TempDir;

uint32_t sample_entry() {
  const auto bytes = pe::read_file(std::string(VL_SAMPLE_GAME_DIR) + "/gta_sa.exe");
  const auto image = pe::parse(*bytes);
  return image->image_base + image->entry_rva;
}

// A manifest folder with one byte patch or data poke.
std::string patch(const TempDir& dir, const std::string& kind, uint32_t addr, const std::string& bytes) {
  dir.write("manifest/p.yaml", fmt::format("- addr: 0x{:x}\n  kind: {}\n  source: stablepatch\n  group: test\n"
                                           "  bytes: {}\n",
                                           addr, kind, bytes));
  return (dir.path() / "manifest").string();
}

// The guest address of an import's slot in the sample.
uint32_t import_slot(const std::string& name) {
  const auto bytes = pe::read_file(std::string(VL_SAMPLE_GAME_DIR) + "/gta_sa.exe");
  const auto image = pe::parse(*bytes);
  for (const pe::ImportModule& module : image->imports)
    for (const pe::ImportEntry& entry : module.entries)
      if (entry.name == name) return image->image_base + entry.iat_rva;
  ADD_FAILURE() << name << " is not imported";
  return 0;
}

TEST(SampleRun, RunsEntirelyInTheInterpreter) {
  const Outcome r = run_program(sample());
  EXPECT_TRUE(std::regex_search(
      r.err, std::regex(fmt::format("vl-runtime: guest base 0x[0-9a-f]+00000000, 0 traces, 5 imports, entry 0x{:08x}\n",
                                    sample_entry()))))
      << r.err;
  EXPECT_TRUE(contains(r.err, fmt::format("[INTERP] 0x{:08x} caller=0xfffffff0\n", sample_entry()))) << r.err;
  // The sample prints through WriteFile on its standard output handle; every standard
  // handle of the guest writes to the runtime's standard error.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(contains(r.err, "sample: sum of squares 1..10 = 385\n[EXIT] process exited with code 0\n"))
      << r.err;
}

TEST(SampleRun, EndsWithTheProgramsOwnExitCode) {
  TempDir dir;
  // At the entry: push 5; call [ExitProcess].
  const std::string code = fmt::format("6a05ff15{:08x}", __builtin_bswap32(import_slot("ExitProcess")));
  const Outcome r = run_program(sample({"--manifest", patch(dir, "byte_patch", sample_entry(), code)}));
  EXPECT_EQ(r.status, 5) << r.err;
  EXPECT_TRUE(contains(r.err, "[EXIT] process exited with code 5\n")) << r.err;
}

TEST(SampleRun, EntryPointThatReturnsEndsWithItsEax) {
  TempDir dir;
  // mov eax, 7; ret
  const Outcome r = run_program(sample({"--manifest", patch(dir, "byte_patch", sample_entry(), "b807000000c3")}));
  EXPECT_EQ(r.status, 7) << r.err;
  EXPECT_TRUE(contains(r.err, "vl-runtime: entry point returned eax=0x00000007\n")) << r.err;
  EXPECT_TRUE(contains(r.err, "[EXIT] process exited with code 7\n")) << r.err;
}

// The interpreter's access to the null area is refused: a fatal guest error that names
// the address and the instruction, never a host signal.
TEST(SampleRun, GuestNullReadIsAFatalGuestError) {
  TempDir dir;
  // mov eax, [0]
  const Outcome r = run_program(sample({"--manifest", patch(dir, "byte_patch", sample_entry(), "a100000000")}));
  EXPECT_EQ(r.status, 4) << r.err;
  EXPECT_TRUE(contains(r.err, fmt::format("[INTERP] inaccessible guest memory at 0x00000000 for the instruction at "
                                          "0x{0:08x}: mov eax, [0x00000000] [a100000000]\n[INTERP] 0x{0:08x} (esp=",
                                          sample_entry())))
      << r.err;
  EXPECT_TRUE(contains(r.err, "  backtrace (innermost first):\n")) << r.err;
  EXPECT_FALSE(contains(r.err, "[CRASH]")) << r.err;
}

TEST(SampleRun, TracesImports) {
  const Outcome r = run_program(sample({"--trace-imports"}));
  EXPECT_TRUE(contains(r.err, "[API] kernel32.dll!GetStdHandle from 0x")) << r.err;
}

// A key script that parses is installed and the game runs; an empty one is no script.
TEST(SampleRun, AKeyScriptThatParsesLetsTheGameRun) {
  for (const std::string script : {"10:A,0s:focus,3m:lbutton@1:2", ""}) {
    const Outcome r = run_program(sample({"--keys", script}));
    EXPECT_EQ(r.status, 0) << script << "\n" << r.err;
    EXPECT_TRUE(contains(r.err, "sample: sum of squares 1..10 = 385\n")) << r.err;
    EXPECT_FALSE(contains(r.err, "--keys")) << r.err;
  }
}

// A run started with SIGHUP ignored (under nohup) keeps it ignored; SIGTERM still ends
// it as killed by that signal.
TEST(SampleRun, ASignalIgnoredAtTheStartStaysIgnored) {
  TempDir dir;
  const std::string manifest = patch(dir, "byte_patch", sample_entry(), "ebfe");  // jmp $: runs until ended
  struct sigaction ignore{}, saved{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGHUP, &ignore, &saved);
  testing::StartedProgram run(sample({"--manifest", manifest}));
  sigaction(SIGHUP, &saved, nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  run.signal(SIGHUP);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  run.signal(SIGTERM);
  const Outcome r = run.wait();
  EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
}

// A game library cut short, in its header, its program headers or its loaded segments,
// or empty: the run stops before the dynamic loader would fault on the missing pages,
// with a line that says what to do.
TEST(SampleRun, AnIncompleteLibraryIsRefused) {
  const std::string whole = testing::slurp(testing::kEmptyGame);
  uint64_t program_headers = 0;
  std::memcpy(&program_headers, whole.data() + 32, 8);
  const struct {
    const char* what;
    size_t kept;
  } cases[] = {
      {"the header", 40}, {"the program headers", program_headers + 8}, {"the segments", whole.size() / 2}, {"all", 0}};
  for (const auto& c : cases) {
    TempDir dir;
    const std::filesystem::path library = dir.write("libgta_sa_native.dylib", whole.substr(0, c.kept));
    const Outcome r = run_program(sample({}, library.string()));
    EXPECT_EQ(r.status, 1) << c.what << "\n" << r.err;
    EXPECT_EQ(r.err, "vl-runtime: " + library.string() + " is incomplete; convert the game again\n") << c.what;
  }
}

// A function table whose count is larger than the table itself.
TEST(SampleRun, ADamagedFunctionTableIsRefused) {
  const Outcome r = run_program(sample({}, VL_DAMAGED_TABLE_GAME));
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "vl-runtime: the game library's function table is damaged; convert the game again\n");
}

}  // namespace
}  // namespace vl::host
