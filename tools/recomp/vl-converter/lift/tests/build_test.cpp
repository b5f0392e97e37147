// A whole `vl-converter build` of the scanner fixture for both targets: the events, the
// host library's function table as the runtime loads it, one lifted function run through
// it, and the Mac library's exports and dynamic-lookup imports.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <llvm/Support/JSON.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "vl/child_process.hpp"
#include "vl/game_abi.h"
#include "vl/testkit/map_file.hpp"
#include "vl/testkit/temp_dir.hpp"
#include "vl/x86_state.hpp"

// What the runtime provides to the game library; the run below reaches none of them.
extern "C" {
// Guest address 0 corresponds to this pointer, so the host test points it at its own buffer before
// it calls lifted code.
uint8_t* vl_guest_base = nullptr;
// These stand-alone definitions let the library's undefined symbols resolve when it is loaded with
// RTLD_NOW, which binds functions at once, whether they are called or not. C linkage keeps the
// names unmangled so that they match.
Memory* __remill_function_call(State&, uint32_t, Memory* memory) { return memory; }
Memory* __remill_jump(State&, uint32_t, Memory* memory) { return memory; }
Memory* __remill_error(State&, uint32_t, Memory* memory) { return memory; }
Memory* __remill_missing_block(State&, uint32_t, Memory* memory) { return memory; }
Memory* __remill_async_hyper_call(State&, uint32_t, Memory* memory) { return memory; }
Memory* __remill_sync_hyper_call(State&, Memory* memory, uint32_t) { return memory; }
uint32_t __vl_mid_hook(State&, uint32_t address) { return address; }
void __vl_call_finish(State&, uint32_t) {}
void __vl_call_unwound(State&, void*, uint32_t, uint32_t) {}
VlCallSlot* __vl_call_slot(uint32_t) { return nullptr; }
VlCallSlot* vl_call_cache[VL_CALL_CACHE_SIZE];
void vl_register_call_slots(VlCallSlot*, uint32_t) {}
void vl_register_flag_setters(const VlLiftedFunction*, uint32_t) {}
void vl_register_direct_entries(const VlDirectEntry*, uint32_t) {}
}

namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = VL_FIXTURES_DIR;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

using Ran = vl::ChildResult;

// ADD_FAILURE is used because the ASSERT macros cannot return from a function with a result. The
// status -1 then stops the callers, which assert a status of 0.
Ran run(const std::vector<std::string>& argv) {
  auto ran = vl::run_child(argv);
  if (ran) return std::move(*ran);
  ADD_FAILURE() << ran.error();
  return Ran{-1, "", ""};
}

class Build : public testing::Test {
 protected:
  void SetUp() override {
    // Function addresses come from the linker's map of the fixture, so the tests need no fixed
    // addresses for it.
    auto map = vl::testkit::parse_map(read_text(kFixtures / "scan.map"));
    ASSERT_TRUE(map);
    map_ = *map;
  }

  // Each test has its own scratch folder, so both targets can write to the same name "O". The
  // --json option is what makes the output readable by expect_events.
  Ran build(const std::string& target, const std::string& runtime) {
    return run({VL_CONVERTER, "build", "--exe", (kFixtures / "scan.exe").string(), "--analysis",
                (kFixtures / "scan.analysis").string(), "--runtime", runtime, "--out", (scratch_ / "O").string(),
                "--json", "--jobs", "2", "--target", target});
  }

  // Every address the analysis data and the scanners name as a function of the fixture,
  // and the one jump-table target outside its switch's function (the other cases are
  // blocks of their switch's function).
  std::set<uint32_t> expected_functions() const {
    std::set<uint32_t> out;
    for (const auto& symbol : map_.symbols) {
      // Symbols outside code sections are left out before their role is looked at.
      if (map_.sections.at(symbol.section).kind != "CODE") continue;
      const auto role = vl::testkit::role_of(symbol.name);
      if (role == vl::testkit::Role::function || role == vl::testkit::Role::hidden_function ||
          symbol.name == "_case_spill_3")
        out.insert(symbol.address);
    }
    return out;
  }

  // Checks that every output line is a JSON object with an event name, and that stages and result
  // come in exactly the order given at the end. Other kinds of event are let through, except
  // "error". An ASSERT in here leaves only this function, so the calling test goes on after it.
  void expect_events(const std::string& out) {
    std::vector<std::string> events;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      auto value = llvm::json::parse(line);
      ASSERT_TRUE(bool(value)) << line;
      const auto* object = value->getAsObject();
      ASSERT_TRUE(object) << line;
      auto kind = object->getString("event");
      ASSERT_TRUE(kind) << line;
      if (*kind == "stage") events.push_back("stage " + object->getString("stage")->str());
      if (*kind == "result") {
        events.push_back("result");
        EXPECT_EQ(object->getString("dylib")->str(), (scratch_ / "O" / "libgta_sa_native.dylib").string());
      }
      EXPECT_NE(*kind, "error") << line;
    }
    EXPECT_EQ(events, (std::vector<std::string>{"stage lift", "stage compile", "stage link", "result"}));
  }

  vl::testkit::TempDir scratch_;
  vl::testkit::MapFile map_;
};

TEST_F(Build, HostLibraryListsEveryFunctionAndRuns) {
  Ran ran = build("host", VL_GUEST_INTRINSICS_HOST);
  ASSERT_EQ(ran.status, 0) << ran.err;
  expect_events(ran.out);

  // Guest memory of 128 KiB, zero-filled; it only has to hold the stack slot at 0x8000 used below.
  std::vector<uint8_t> guest(0x20000, 0);
  vl_guest_base = guest.data();
  // The host build keeps the .dylib name as well; dlopen goes by the file's content, not by its
  // extension.
  void* library = ::dlopen((scratch_ / "O" / "libgta_sa_native.dylib").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_TRUE(library) << ::dlerror();
  const auto* table = static_cast<const VlFunctableEntry*>(::dlsym(library, VL_FUNCTABLE_SYMBOL));
  const auto* count = static_cast<const uint32_t*>(::dlsym(library, VL_FUNCTABLE_COUNT_SYMBOL));
  ASSERT_TRUE(table && count);
  std::vector<uint32_t> addresses;
  for (uint32_t i = 0; i < *count; ++i) {
    addresses.push_back(table[i].address);
    EXPECT_TRUE(table[i].function);
  }
  EXPECT_TRUE(std::is_sorted(addresses.begin(), addresses.end()));
  // Sorted and free of duplicates together mean strictly rising addresses.
  EXPECT_EQ(std::set<uint32_t>(addresses.begin(), addresses.end()).size(), addresses.size());
  const std::set<uint32_t> listed(addresses.begin(), addresses.end());
  // The table may list more than the expected addresses; only a missing one fails.
  for (uint32_t function : expected_functions()) EXPECT_TRUE(listed.count(function)) << std::hex << function;
  // The executable's SHA-256, as sha256sum gives it.
  const Ran digest = run({"/usr/bin/sha256sum", (kFixtures / "scan.exe").string()});
  ASSERT_EQ(digest.status, 0) << digest.err;
  const auto* converted_from = static_cast<const char*>(::dlsym(library, VL_EXE_SHA256_SYMBOL));
  ASSERT_TRUE(converted_from);
  // sha256sum prints the digest followed by the file name, so only the leading digits are
  // compared.
  EXPECT_EQ(std::string(converted_from), digest.out.substr(0, VL_EXE_SHA256_DIGITS));

  // helper: xor eax, eax; ret — through the table, with a return address on the stack.
  const uint32_t helper = *map_.address_of("_helper");
  const VlFunctableEntry* entry =
      std::find_if(table, table + *count, [&](const VlFunctableEntry& e) { return e.address == helper; });
  ASSERT_NE(entry, table + *count);
  State state{};
  // A non-zero start value, so that the 0 found afterwards shows that the xor ran.
  state.gpr.eax.value = 0x55;
  state.gpr.esp.value = 0x8000;
  // The address lies outside the small guest buffer, which is fine because it is only popped into
  // eip and no code is fetched from it.
  const uint32_t back = 0x00401234;
  std::memcpy(guest.data() + 0x8000, &back, 4);
  entry->function(state, helper, nullptr);
  EXPECT_EQ(state.gpr.eax.value, 0u);
  // The ret popped the four-byte return address, so esp moves from 0x8000 to 0x8004.
  EXPECT_EQ(state.gpr.esp.value, 0x8004u);
  EXPECT_EQ(state.gpr.eip, back);
  ::dlclose(library);
}

// The Mac library is examined with nm and objdump instead of being loaded and run.
TEST_F(Build, MacLibraryExportsTheTableAndImportsByDynamicLookup) {
  Ran ran = build("macos-arm64", VL_GUEST_INTRINSICS_MACOS_ARM64);
  ASSERT_EQ(ran.status, 0) << ran.err;
  expect_events(ran.out);
  const std::string dylib = (scratch_ / "O" / "libgta_sa_native.dylib").string();

  Ran symbols = run({VL_NM, "-g", dylib});
  ASSERT_EQ(symbols.status, 0) << symbols.err;
  // In nm's output a capital S is an exported symbol in a section other than text, data or bss,
  // and U is an undefined one. Mach-O puts an underscore before C names, which is why vl_functable
  // appears as _vl_functable.
  EXPECT_NE(symbols.out.find(" S _vl_functable\n"), std::string::npos) << symbols.out;
  EXPECT_NE(symbols.out.find(" S _vl_functable_count\n"), std::string::npos) << symbols.out;
  EXPECT_NE(symbols.out.find(" S _vl_exe_sha256\n"), std::string::npos) << symbols.out;
  EXPECT_NE(symbols.out.find(" U _vl_guest_base\n"), std::string::npos) << symbols.out;

  Ran binds = run({VL_OBJDUMP, "--macho", "--dyld-info", dylib});
  ASSERT_EQ(binds.status, 0) << binds.err;
  size_t imports = 0;
  std::istringstream lines(binds.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(" bind ") == std::string::npos) continue;
    imports += 1;
    // A flat-namespace bind names no particular library, so the symbol is looked up among
    // everything loaded in the process; this is how the library finds what the runtime defines.
    EXPECT_NE(line.find("flat-namespace"), std::string::npos) << line;
  }
  // Without a minimum, the loop above would also pass on output that has no bind lines at all.
  EXPECT_GE(imports, 2u) << binds.out;
  // Three underscores: two from the C name __vl_call_finish and one from Mach-O.
  EXPECT_NE(binds.out.find("___vl_call_finish"), std::string::npos);
}

}  // namespace
