// vl-converter against careless and hostile input and against interruptions: each case
// ends with a non-zero status and one clear "vl-converter: " message, never a crash, and
// no compile worker outlives an interrupted converter.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "run_program.hpp"
#include "vl/testkit/temp_dir.hpp"

namespace vl::converter {
namespace {

namespace fs = std::filesystem;
using testing::processes_using;
using testing::Ran;
using testing::read_text;
using testing::run_program;
using testing::start_converter;
using testing::wait_for;
using testing::write_text;
using testkit::TempDir;

const fs::path kFixtures = VL_FIXTURES_DIR;
const fs::path kData = VL_CONVERTER_DATA;

// Whether the standard error holds only messages for people: it starts with the program
// prefix, no line carries it twice, and no raw control byte is shown (a message's further
// lines, such as a diagnostic's source excerpt, have no prefix of their own).
::testing::AssertionResult clear_messages(const std::string& err) {
  if (err.find_first_not_of("\r\n") == std::string::npos) return ::testing::AssertionSuccess();
  if (err.substr(err.find_first_not_of("\r\n")).rfind("vl-converter: ", 0) != 0)
    return ::testing::AssertionFailure() << "no prefix: " << err;
  if (err.find("vl-converter: vl-converter") != std::string::npos)
    return ::testing::AssertionFailure() << "two prefixes: " << err;
  for (char c : err)
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\r') || c == 0x7F)
      return ::testing::AssertionFailure() << "a raw byte " << int(c) << " in: " << err;
  return ::testing::AssertionSuccess();
}

// A folder that looks like the scan fixture's conversion inputs: its analysis data copied,
// and the hand-written modules.
class BadInput : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy(kFixtures / "scan.analysis", analysis_);
    fs::create_directories(out_);
  }

  std::vector<std::string> build(const fs::path& out, const fs::path& runtime = kData / "runtime.bc") const {
    return {"build", "--exe", (kFixtures / "scan.exe").string(), "--analysis", analysis_.string(), "--runtime",
            runtime.string(), "--out", out.string(), "--target", "host", "--jobs", "2"};
  }

  // A shards folder holding the modules, whose tso.txt is a FIFO nobody writes to: every
  // compile worker blocks opening it, so the converter's workers keep running until ended.
  void blocking_shards(std::initializer_list<const char*> modules) const {
    fs::create_directories(shards_);
    for (const char* module : modules) fs::copy_file(kData / module, shards_ / module);
    ASSERT_EQ(::mkfifo((shards_ / "tso.txt").c_str(), 0600), 0);
  }

  // Starts `recompile` over blocking shards and waits until `workers` of its workers are
  // blocked opening the FIFO (so each has set itself up, its parent-death signal included).
  pid_t start_blocked_recompile(size_t workers) {
    const pid_t converter = start_converter({"recompile", "--runtime", (kData / "runtime.bc").string(), "--out",
                                             out_.string(), "--jobs", "2", "--target", "host"},
                                            err_file_);
    const auto blocked = [&] {
      size_t count = 0;
      for (pid_t pid : processes_using(shards_))
        count += read_text(fs::path("/proc") / std::to_string(pid) / "wchan") == "wait_for_partner";
      return count;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (blocked() < workers && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(blocked(), workers);
    return converter;
  }

  TempDir dir_;
  const fs::path analysis_ = dir_ / "scan.analysis";
  const fs::path out_ = dir_ / "O";
  const fs::path shards_ = out_ / "shards";
  const fs::path err_file_ = dir_ / "err.txt";
};

// Each case prepares its input and runs one command: the status and the message that ends
// its standard error ({dir} stands for the case's folder).
TEST_F(BadInput, EachEndsWithItsMessage) {
  const std::string dir = dir_.path().string();
  struct Case {
    const char* what;
    std::function<std::vector<std::string>()> prepare;
    int status;
    std::string message;
  };
  pid_t holder = -1;
  const Case cases[] = {
      {"analysis JSON nested 50,000 deep",
       [&] {
         write_text(analysis_ / "functions.json", std::string(50000, '[') + std::string(50000, ']'));
         return build(out_);
       },
       1, "cannot parse {dir}/scan.analysis/functions.json: arrays and objects nest deeper than 64 levels"},
      {"an analysis file that is a link to /dev/zero",
       [&] {
         fs::remove(analysis_ / "meta.json");
         fs::create_symlink("/dev/zero", analysis_ / "meta.json");
         return build(out_);
       },
       1, "cannot read {dir}/scan.analysis/meta.json: not a regular file"},
      {"an analysis file above the cap",
       [&] {
         fs::resize_file(analysis_ / "jumptables.json", (uint64_t{64} << 20) + 1);
         return build(out_);
       },
       1, "cannot read {dir}/scan.analysis/jumptables.json: larger than 64 MiB"},
      {"an empty --out", [&] { return build(""); }, 64, "--out is empty; give it the path to write to"},
      {"a second conversion into a folder in use",
       [&] {
         blocking_shards({"shard_0000.bc", "shard_0001.bc", "functable.bc"});
         holder = start_blocked_recompile(2);
         return build(out_);
       },
       1, "{dir}/O is in use by another vl-converter."},
      {"a link without the function table's object",
       [&] {
         fs::create_directories(shards_);
         run_program({VL_CONVERTER, "compile", "--out", (shards_ / "shard_0000.o").string(),
                      (kData / "shard_0000.bc").string()});
         return std::vector<std::string>{"link", "--out", out_.string(), "--target", "host"};
       },
       1, "no function table to link: {dir}/O/shards/functable.o is missing"},
      {"a link after a compile stage that stopped before one shard's object",
       [&] {
         fs::create_directories(shards_);
         for (const char* module : {"shard_0000", "functable"})
           EXPECT_EQ(run_program({VL_CONVERTER, "compile", "--out", (shards_ / (std::string(module) + ".o")).string(),
                                  (kData / (std::string(module) + ".bc")).string()})
                         .status,
                     0);
         return std::vector<std::string>{"link", "--out", out_.string(), "--target", "host"};
       },
       1,
       "the function table lists 1 lifted function(s) that no object in {dir}/O/shards defines, sub_00402000 the "
       "first; compile their modules again"},
      {"a recompile after a lift that stopped before the function table",
       [&] {
         fs::create_directories(shards_);
         for (const char* module : {"shard_0000.bc", "shard_0001.bc"}) fs::copy_file(kData / module, shards_ / module);
         return std::vector<std::string>{"recompile", "--runtime", (kData / "runtime.bc").string(), "--out",
                                         out_.string(), "--target", "host"};
       },
       1, "no function table to link: {dir}/O/shards/functable.o is missing"},
      // Guest intrinsics of another target: refused once, before any module compiles.
      {"a build with guest intrinsics of another processor",
       [&] {
         write_text(dir_ / "riscv.ll",
                    "target triple = \"riscv64-unknown-linux-gnu\"\n"
                    "define i32 @__remill_read_memory_32(ptr %m, i32 %a) {\n  ret i32 0\n}\n");
         return build(out_, dir_ / "riscv.ll");
       },
       1,
       "{dir}/riscv.ll is guest-intrinsics bitcode for riscv64-unknown-linux-gnu, not for host; use the one from "
       "Resources/runtime"},
      {"a recompile for the host with the Mac's guest intrinsics",
       [&] {
         fs::create_directories(shards_);
         for (const char* module : {"shard_0000.bc", "functable.bc"}) fs::copy_file(kData / module, shards_ / module);
         return std::vector<std::string>{"recompile", "--runtime", VL_GUEST_INTRINSICS_MACOS_ARM64, "--out",
                                         out_.string(), "--target", "host"};
       },
       1,
       std::string(VL_GUEST_INTRINSICS_MACOS_ARM64) +
           " is guest-intrinsics bitcode for arm64-apple-macosx26.0.0, not for host; use the one from "
           "Resources/runtime"},
      {"an empty module",
       [&] {
         write_text(dir_ / "empty.bc", "");
         return std::vector<std::string>{"compile", "--out", (dir_ / "empty.o").string(), (dir_ / "empty.bc").string()};
       },
       1, "{dir}/empty.bc: error: the module file is empty"},
      {"a module file of raw bytes",
       [&] {
         write_text(dir_ / "raw.bc", std::string("\x1b[2J\x07\xff", 6) + std::string(60, 'z') + "\n");
         return std::vector<std::string>{"compile", "--out", (dir_ / "raw.o").string(), (dir_ / "raw.bc").string()};
       },
       1,
       "{dir}/raw.bc:1:1: error: expected top-level entity\n\\x1b[2J\\x07\\xff" + std::string(34, 'z') + "...\n^"},
      {"a module whose code generation fails",
       [&] {
         write_text(dir_ / "codegen.ll",
                    "declare void @forbidden() \"dontcall-error\"=\"not in a game library\"\n"
                    "define void @sub_00401000() {\n  call void @forbidden()\n  ret void\n}\n");
         return std::vector<std::string>{"compile", "--out", (dir_ / "codegen.o").string(),
                                         (dir_ / "codegen.ll").string()};
       },
       1, "{dir}/codegen.ll: LLVM reported errors:\n  error: call to forbidden marked \"dontcall-error\": not in a game library"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_.path());
    fs::create_directories(out_);
    fs::copy(kFixtures / "scan.analysis", analysis_);
    dir_.write("shards/keep.bc", "kept");  // what a stray --out of "" would clear
    ::testing::internal::CaptureStderr();  // the failures of `prepare`, if any
    const std::vector<std::string> arguments = c.prepare();
    ::testing::internal::GetCapturedStderr();
    std::vector<std::string> argv = {VL_CONVERTER};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto ran = run_child(argv, ChildOptions{dir_.path(), std::nullopt});
    ASSERT_TRUE(ran) << ran.error();
    std::string message = c.message;
    for (size_t at; (at = message.find("{dir}")) != std::string::npos;) message.replace(at, 5, dir);
    EXPECT_EQ(ran->status, c.status);
    EXPECT_TRUE(ran->err.ends_with("vl-converter: " + message + "\n")) << ran->err;
    EXPECT_TRUE(clear_messages(ran->err));
    EXPECT_EQ(read_text(dir_ / "shards/keep.bc"), "kept");
    for (const char* object : {"empty.o", "raw.o", "codegen.o", "O/libgta_sa_native.dylib"})
      EXPECT_FALSE(fs::exists(dir_ / object)) << object;
    if (holder > 0) {
      ::kill(holder, SIGTERM);
      EXPECT_EQ(wait_for(holder, 20), 128 + SIGTERM);
      holder = -1;
    }
  }
}

// SIGTERM or SIGINT to the converter, or to one of its workers, stops the compile stage:
// the converter ends the other workers, waits for them and ends with the signal's status
// and one line; a converter killed outright takes its workers with it. No worker is left.
TEST_F(BadInput, InterruptionsLeaveNoWorker) {
  enum class Whom { converter, worker };
  struct Case {
    Whom whom;
    int signal;
    int status;
    std::string message;  // empty: none is printed
  } cases[] = {
      {Whom::converter, SIGTERM, 128 + SIGTERM, "compiling stopped by SIGTERM; no compile worker is left running"},
      {Whom::converter, SIGINT, 128 + SIGINT, "compiling stopped by SIGINT; no compile worker is left running"},
      {Whom::worker, SIGTERM, 128 + SIGTERM, "compiling stopped by SIGTERM; no compile worker is left running"},
      {Whom::worker, SIGINT, 128 + SIGINT, "compiling stopped by SIGINT; no compile worker is left running"},
      {Whom::converter, SIGKILL, 128 + SIGKILL, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.whom == Whom::converter ? "converter " : "worker ") << c.signal);
    fs::remove_all(out_);
    blocking_shards({"shard_0000.bc", "shard_0001.bc", "functable.bc"});
    const pid_t converter = start_blocked_recompile(2);
    ::kill(c.whom == Whom::converter ? converter : processes_using(shards_).front(), c.signal);
    EXPECT_EQ(wait_for(converter, 20), c.status);
    // A killed converter's workers end through their parent-death signal, a moment later.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!processes_using(shards_).empty() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(processes_using(shards_).empty());
    const std::string err = read_text(err_file_);
    EXPECT_TRUE(clear_messages(err));
    if (!c.message.empty()) {
      EXPECT_TRUE(err.ends_with("\nvl-converter: " + c.message + "\n")) << err;
    }
    EXPECT_EQ(err.find("failed"), std::string::npos) << err;  // no module is blamed
  }
}

}  // namespace
}  // namespace vl::converter
