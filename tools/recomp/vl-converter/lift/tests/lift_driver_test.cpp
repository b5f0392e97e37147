// The lift driver on the synthetic fixtures: which addresses end up in the function
// table, how shards are cut, determinism, and the driver's own failures. The fixtures'
// link maps say what every address is (tests/fixtures/scan/scan.s).
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <llvm/Bitcode/BitcodeWriter.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/IRReader/IRReader.h>
#include <llvm/Support/JSON.h>
#include <llvm/Support/SourceMgr.h>
#include <llvm/Support/raw_ostream.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "vl/exe/identify.hpp"
#include "vl/recomp/functable.hpp"
#include "vl/recomp/lift_driver.hpp"
#include "vl/recomp/trace_manager.hpp"
#include "vl/testkit/map_file.hpp"
#include "vl/testkit/pe_builder.hpp"
#include "vl/testkit/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using vl::recomp::LiftOptions;
using vl::recomp::LiftResult;

const fs::path kFixtures = VL_FIXTURES_DIR;
const fs::path kSemantics = VL_SEMANTICS_DIR;

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

vl::testkit::MapFile map_of(const std::string& fixture) {
  auto map = vl::testkit::parse_map(read_bytes(kFixtures / (fixture + ".map")));
  EXPECT_TRUE(map) << fixture;
  return map.value_or(vl::testkit::MapFile{});
}

struct Table {
  std::vector<uint32_t> addresses;  // in table order
  std::vector<std::string> functions;
  uint64_t count = 0;
  std::set<std::string> stubs;  // functions with a body in the table module
};

Table read_table(const fs::path& path) {
  Table table;
  llvm::LLVMContext context;
  llvm::SMDiagnostic diag;
  auto module = llvm::parseIRFile(path.string(), diag, context);
  if (!module) {
    ADD_FAILURE() << "cannot read " << path;
    return table;
  }
  auto* entries = module->getGlobalVariable("vl_functable");
  auto* count = module->getGlobalVariable("vl_functable_count");
  if (!entries || !count) {
    ADD_FAILURE() << "no function table in " << path;
    return table;
  }
  table.count = llvm::cast<llvm::ConstantInt>(count->getInitializer())->getZExtValue();
  if (auto* array = llvm::dyn_cast<llvm::ConstantArray>(entries->getInitializer())) {
    for (unsigned i = 0; i < array->getNumOperands(); ++i) {
      auto* entry = llvm::cast<llvm::ConstantStruct>(array->getOperand(i));
      table.addresses.push_back(uint32_t(llvm::cast<llvm::ConstantInt>(entry->getOperand(0))->getZExtValue()));
      table.functions.push_back(entry->getOperand(1)->getName().str());
    }
  }
  for (const llvm::Function& f : *module)
    if (!f.isDeclaration()) table.stubs.insert(f.getName().str());
  return table;
}

class LiftDriver : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(vl::exe::load_extra_known_builds()); }

  LiftOptions options(const std::string& fixture, const std::string& out = "shards") const {
    LiftOptions o;
    o.exe = kFixtures / (fixture + ".exe");
    o.analysis = kFixtures / (fixture + ".analysis");
    o.out = scratch_ / out;
    o.semantics_dirs = {kSemantics};
    return o;
  }

  LiftResult lift(const LiftOptions& o) {
    auto result = vl::recomp::lift_program(o);
    EXPECT_TRUE(result) << result.error();
    return result ? *result : LiftResult{};
  }

  vl::testkit::TempDir scratch_;
};

// Every function of the analysis data, every function only the scanners find and the one
// jump-table target outside its switch's function stand in the table, ascending, once; the
// cases inside their switch's function do not (they are blocks of that function).
TEST_F(LiftDriver, ScanFixtureTableHoldsEverythingFound) {
  LiftResult result = lift(options("scan"));
  const Table table = read_table(result.functable);
  ASSERT_FALSE(table.addresses.empty());
  EXPECT_EQ(table.count, table.addresses.size());
  EXPECT_TRUE(std::is_sorted(table.addresses.begin(), table.addresses.end()));
  EXPECT_EQ(std::set<uint32_t>(table.addresses.begin(), table.addresses.end()).size(), table.addresses.size());
  for (size_t i = 0; i < table.addresses.size(); ++i)
    EXPECT_EQ(table.functions[i], vl::recomp::trace_name(table.addresses[i]));

  const std::set<uint32_t> listed(table.addresses.begin(), table.addresses.end());
  const auto map = map_of("scan");
  size_t expected = 0;
  for (const auto& symbol : map.symbols) {
    const auto role = vl::testkit::role_of(symbol.name);
    if (map.sections.at(symbol.section).kind != "CODE") continue;
    if (role == vl::testkit::Role::jump_target) {
      EXPECT_EQ(listed.count(symbol.address) != 0, symbol.name == "_case_spill_3") << symbol.name;
      continue;
    }
    if (role != vl::testkit::Role::function && role != vl::testkit::Role::hidden_function) continue;
    expected += 1;
    EXPECT_TRUE(listed.count(symbol.address)) << symbol.name;
  }
  EXPECT_GE(expected, 15u);
  // The return address of the call-prefixed transfer is a root of its own.
  EXPECT_TRUE(listed.count(*map.address_of("_xret_call")));

  EXPECT_EQ(result.traces + result.stubs, table.addresses.size());
  EXPECT_EQ(result.unresolved, (std::vector<uint32_t>{*map.address_of("_jtu_indirect")}));
  EXPECT_EQ(result.shards, (std::vector<fs::path>{options("scan").out / "shard_0000.bc"}));
  EXPECT_EQ(read_bytes(options("scan").out / "tso.txt"), "");
}

// The switches of the lifted functions in a shard: for each switch the blocks it continues
// at (the optimiser may renumber the case values), and whether the defaults continue
// through __remill_jump.
struct Switches {
  std::vector<std::set<std::string>> cases;
  bool defaults_jump = true;
};

class ShardSwitches {
 public:
  explicit ShardSwitches(const fs::path& shard) : module_(llvm::parseIRFile(shard.string(), diag_, context_)) {
    EXPECT_TRUE(module_) << shard;
  }

  // Whether the shard defines a function for the address.
  bool defines(uint32_t address) const {
    llvm::Function* function = module_ ? module_->getFunction(vl::recomp::trace_name(address)) : nullptr;
    return function && !function->isDeclaration();
  }

  Switches in(uint32_t entry) const {
    Switches found;
    llvm::Function* function = module_ ? module_->getFunction(vl::recomp::trace_name(entry)) : nullptr;
    EXPECT_TRUE(function && !function->isDeclaration()) << std::hex << entry;
    if (!function) return found;
    for (llvm::BasicBlock& block : *function) {
      auto* cases = llvm::dyn_cast<llvm::SwitchInst>(block.getTerminator());
      if (!cases) continue;
      std::set<std::string> targets;
      for (auto& c : cases->cases()) targets.insert(c.getCaseSuccessor()->getName().str());
      found.cases.push_back(targets);
      auto* call = llvm::dyn_cast<llvm::CallInst>(&cases->getDefaultDest()->front());
      found.defaults_jump &= call && call->getCalledFunction() &&
                             call->getCalledFunction()->getName() == "__remill_jump";
    }
    return found;
  }

 private:
  llvm::LLVMContext context_;
  llvm::SMDiagnostic diag_;
  std::unique_ptr<llvm::Module> module_;
};

// The lifted blocks of the named scan-fixture labels.
std::set<std::string> blocks_at(const vl::testkit::MapFile& map, std::initializer_list<const char*> names) {
  std::set<std::string> set;
  for (const char* name : names) set.insert(fmt::format("inst_{:08x}", *map.address_of(name)));
  return set;
}

// A jump whose table is known (listed, or recovered from the bytes) becomes a switch over
// the table's targets in its own function, with __remill_jump for any other target; a
// jump with no table stays a plain __remill_jump. The function is lifted once: its cases
// are its own blocks, none a function of its own, while the spill table's target in
// another function (_case_spill_3) still is one.
TEST_F(LiftDriver, KnownJumpTablesBecomeSwitches) {
  LiftResult result = lift(options("scan"));
  ASSERT_EQ(result.shards.size(), 1u);
  const ShardSwitches shard(result.shards[0]);
  const auto map = map_of("scan");

  const Switches listed = shard.in(*map.address_of("_switch_listed"));
  EXPECT_EQ(listed.cases, (std::vector<std::set<std::string>>{blocks_at(
                              map, {"_case_listed_0", "_case_listed_1", "_case_listed_2", "_case_listed_3"})}));
  EXPECT_TRUE(listed.defaults_jump);
  const Switches recovered = shard.in(*map.address_of("_switch_recovered"));
  EXPECT_EQ(recovered.cases, (std::vector<std::set<std::string>>{
                                 blocks_at(map, {"_case_recovered_0", "_case_recovered_1", "_case_recovered_2"})}));
  EXPECT_TRUE(recovered.defaults_jump);
  const Switches spill = shard.in(*map.address_of("_switch_spill"));
  EXPECT_EQ(spill.cases, (std::vector<std::set<std::string>>{
                             blocks_at(map, {"_case_spill_0", "_case_spill_1", "_case_spill_2"})}));
  EXPECT_TRUE(spill.defaults_jump);
  EXPECT_TRUE(shard.in(*map.address_of("_indirect")).cases.empty());

  for (const auto& symbol : map.symbols) {
    if (vl::testkit::role_of(symbol.name) != vl::testkit::Role::jump_target) continue;
    EXPECT_EQ(shard.defines(symbol.address), symbol.name == "_case_spill_3") << symbol.name;
  }
}

// A case whose memory accesses the manifest orders stays a trace of its own, reached
// through __remill_jump, so that its code runs only with its fences.
TEST_F(LiftDriver, OrderedCasesStayOutOfTheirSwitch) {
  const auto map = map_of("scan");
  fs::create_directories(scratch_ / "manifest");
  std::ofstream(scratch_ / "manifest" / "order.yaml") << fmt::format(
      "- addr: 0x{:08x}\n  kind: marker\n  source: stablepatch\n  group: order\n  tso: true\n",
      *map.address_of("_case_listed_1"));
  LiftOptions o = options("scan");
  o.manifest = scratch_ / "manifest";
  LiftResult result = lift(o);
  ASSERT_EQ(result.shards.size(), 1u);
  EXPECT_EQ(ShardSwitches(result.shards[0]).in(*map.address_of("_switch_listed")).cases,
            (std::vector<std::set<std::string>>{blocks_at(map, {"_case_listed_0", "_case_listed_2", "_case_listed_3"})}));
  EXPECT_EQ(read_bytes(o.out / "tso.txt"), fmt::format("0x{:08x}\n", *map.address_of("_case_listed_1")));
}

// Two lifts of one input give the same files, byte for byte.
TEST_F(LiftDriver, LiftingTwiceGivesIdenticalBitcode) {
  for (const char* fixture : {"scan", "sample"}) {
    LiftOptions first = options(fixture, "a"), second = options(fixture, "b");
    first.shard_size = second.shard_size = 3;
    LiftResult a = lift(first), b = lift(second);
    ASSERT_EQ(a.shards.size(), b.shards.size()) << fixture;
    if (std::string(fixture) == "scan") {
      EXPECT_GT(a.shards.size(), 1u);
    }
    for (size_t i = 0; i < a.shards.size(); ++i) {
      EXPECT_EQ(a.shards[i].filename(), b.shards[i].filename());
      EXPECT_EQ(read_bytes(a.shards[i]), read_bytes(b.shards[i])) << a.shards[i];
    }
    EXPECT_EQ(read_bytes(a.functable), read_bytes(b.functable)) << fixture;
  }
}

// Small shards: numbered files, every lifted function in exactly one, ascending order of
// first addresses across shards.
TEST_F(LiftDriver, ShardsAreCutAtTheShardSize) {
  LiftOptions o = options("scan");
  o.shard_size = 4;
  LiftResult result = lift(o);
  ASSERT_GT(result.shards.size(), 2u);
  std::set<uint32_t> defined;
  uint32_t previous_first = 0;
  for (size_t i = 0; i < result.shards.size(); ++i) {
    EXPECT_EQ(result.shards[i].filename().string(), fmt::format("shard_{:04}.bc", i));
    llvm::LLVMContext context;
    llvm::SMDiagnostic diag;
    auto module = llvm::parseIRFile(result.shards[i].string(), diag, context);
    ASSERT_TRUE(module);
    EXPECT_EQ(module->getSourceFileName(), fmt::format("shard_{:04}", i));
    EXPECT_EQ(module->getTargetTriple().str(), "i386-pc-linux-gnu");
    std::vector<uint32_t> here;
    for (const llvm::Function& f : *module)
      if (!f.isDeclaration() && f.getName().starts_with("sub_"))
        here.push_back(vl::recomp::referenced_address(f.getName().str()));
    if (i + 1 < result.shards.size()) {
      EXPECT_GE(here.size(), 4u);
    }
    ASSERT_FALSE(here.empty());
    EXPECT_TRUE(std::is_sorted(here.begin(), here.end()));
    if (i > 0) {
      EXPECT_GT(here.front(), previous_first);
    }
    previous_first = here.front();
    for (uint32_t a : here) EXPECT_TRUE(defined.insert(a).second) << a;
  }
  EXPECT_EQ(defined.size(), result.traces);
}

// A limit keeps the lowest roots; only replaces the computed roots.
TEST_F(LiftDriver, LimitAndOnlyChooseTheRoots) {
  const auto map = map_of("scan");
  LiftOptions limited = options("scan", "limited");
  limited.limit = 3;
  LiftResult few = lift(limited);
  EXPECT_EQ(few.roots, 3u);

  LiftOptions only = options("scan", "only");
  only.only = {*map.address_of("_helper")};
  LiftResult one = lift(only);
  EXPECT_EQ(one.roots, 1u);
  EXPECT_EQ(one.traces, 1u);
  EXPECT_TRUE(one.unresolved.empty());
  EXPECT_EQ(read_table(one.functable).addresses, only.only);
}

// Analysis data for the scan fixture in which the lowest roots come from every source:
// the entry point (_start), an extra root (_helper, which the analysis does not list as a
// function), a listed jump table's target outside its switch's function (_case_spill_3)
// and functions (_switch_listed, _switch_spill). The scanners' _case_listed_0, in a table
// only the data and code scans find, is a case of the switch the code scan recovers, so
// no root.
class LiftDriverRootSources : public LiftDriver {
 protected:
  void SetUp() override {
    LiftDriver::SetUp();
    map_ = map_of("scan");
    analysis_ = scratch_ / "sources.analysis";
    fs::create_directories(analysis_);
    fs::copy_file(kFixtures / "scan.analysis/meta.json", analysis_ / "meta.json");
    llvm::json::Value listed = *llvm::json::parse(read_bytes(kFixtures / "scan.analysis/functions.json"));
    const std::string helper = fmt::format("0x{:08x}", address("_helper"));
    llvm::json::Array functions;
    for (const llvm::json::Value& f : *listed.getAsObject()->getArray("functions"))
      if (*f.getAsObject()->getString("entry") != helper) functions.push_back(f);
    std::string text;
    llvm::raw_string_ostream(text) << llvm::json::Value(llvm::json::Object{{"functions", std::move(functions)}});
    std::ofstream(analysis_ / "functions.json") << text;
    std::ofstream(analysis_ / "jumptables.json") << fmt::format(
        "{{\"computed_jumps\": [{{\"site\": \"0x{:08x}\", \"targets\": [\"0x{:08x}\"]}}]}}", address("_jt_spill"),
        address("_case_spill_3"));
    std::ofstream(analysis_ / "extra_roots.txt") << helper << "\n";
  }

  LiftOptions sources_options(uint64_t limit) const {
    LiftOptions o = options("scan");
    o.analysis = analysis_;
    o.limit = limit;
    return o;
  }

  uint32_t address(const char* name) const { return *map_.address_of(name); }

  // The functions the lift defined: the table's entries without the stubs.
  std::set<uint32_t> lifted(const LiftResult& result) const {
    const Table table = read_table(result.functable);
    std::set<uint32_t> out;
    for (size_t i = 0; i < table.addresses.size(); ++i)
      if (!table.stubs.count(table.functions[i])) out.insert(table.addresses[i]);
    return out;
  }

  vl::testkit::MapFile map_;
  fs::path analysis_;
};

TEST_F(LiftDriverRootSources, LimitKeepsTheLowestRootsWhateverTheirSource) {
  LiftResult result = lift(sources_options(5));
  EXPECT_EQ(result.roots, 5u);
  EXPECT_EQ(lifted(result), (std::set<uint32_t>{address("_start"), address("_helper"), address("_case_spill_3"),
                                                address("_switch_listed"), address("_switch_spill")}));
  EXPECT_EQ(result.traces, 5u);
}

// _helper, the second root, is lifted with _start, which calls it: it still counts in the
// progress numbering, and it is lifted once.
TEST_F(LiftDriverRootSources, ProgressCountsRootsAlreadyLifted) {
  LiftOptions o = sources_options(2);
  std::vector<std::pair<uint64_t, uint64_t>> calls;
  o.progress = [&](uint64_t done, uint64_t total) { calls.emplace_back(done, total); };
  LiftResult result = lift(o);
  EXPECT_EQ(calls, (std::vector<std::pair<uint64_t, uint64_t>>{{0, 2}, {1, 2}}));
  EXPECT_EQ(lifted(result), (std::set<uint32_t>{address("_start"), address("_helper")}));
  EXPECT_EQ(result.traces, 2u);
}

// Makes an executable a supported build until the object ends, beside the rows the test
// program started with.
class SupportedBuild {
 public:
  SupportedBuild(const fs::path& exe, const fs::path& rows) {
    const char* given = std::getenv("VL_EXTRA_KNOWN_BUILDS");
    if (given) previous_ = given;
    const std::string bytes = read_bytes(exe);
    std::ofstream(rows) << (previous_.empty() ? "" : read_bytes(previous_)) << bytes.size() << " "
                        << vl::exe::sha256_hex({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()})
                        << " synthetic supported\n";
    ::setenv("VL_EXTRA_KNOWN_BUILDS", rows.c_str(), 1);
    EXPECT_TRUE(vl::exe::load_extra_known_builds());
  }
  ~SupportedBuild() {
    ::setenv("VL_EXTRA_KNOWN_BUILDS", previous_.c_str(), 1);
    EXPECT_TRUE(vl::exe::load_extra_known_builds());
  }

 private:
  std::string previous_;
};

// The code scan takes roots from the sections named exactly ".text" or "_rwcseg" that
// start below 0x1000000: code immediates pointing into ".text" and "_rwcseg" become roots,
// those pointing into ".TEXT", ".code" or a ".text" starting at 0x1000000 do not.
TEST_F(LiftDriver, CodeScanCoversTextAndRwcsegBelow16MiB) {
  vl::testkit::PeBuilder pe;
  std::vector<uint8_t> text(0x200, 0xCC);
  const uint32_t targets[] = {0x401100, 0x402000, 0x403000, 0x404000, 0x1000000};
  for (size_t i = 0; i < std::size(targets); ++i) {  // mov eax, target
    text[5 * i] = 0xB8;
    std::memcpy(&text[5 * i + 1], &targets[i], 4);
  }
  text[5 * std::size(targets)] = 0xC3;
  text[0x100] = 0xC3;
  const std::vector<uint8_t> ret(0x200, 0xC3);
  pe.sections = {{".text", 0x1000, 0x200, text}, {"_rwcseg", 0x2000, 0x200, ret}, {".TEXT", 0x3000, 0x200, ret},
                 {".code", 0x4000, 0x200, ret},   {".text", 0xC00000, 0x200, ret}};
  const fs::path exe = scratch_ / "sections.exe";
  const std::vector<uint8_t> bytes = pe.build();
  std::ofstream(exe, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  fs::create_directories(scratch_ / "empty.analysis");
  std::ofstream(scratch_ / "empty.analysis/meta.json") << "{}";
  std::ofstream(scratch_ / "empty.analysis/functions.json") << R"({"functions": []})";
  std::ofstream(scratch_ / "empty.analysis/jumptables.json") << R"({"computed_jumps": []})";
  SupportedBuild supported(exe, scratch_ / "rows.txt");

  LiftOptions o = options("scan");
  o.exe = exe;
  o.analysis = scratch_ / "empty.analysis";
  testing::internal::CaptureStderr();
  LiftResult result = lift(o);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_table(result.functable).addresses, (std::vector<uint32_t>{0x401000, 0x401100, 0x402000}));
  EXPECT_EQ(result.stubs, 0u);
  const std::string scanned = " jump tables outside the analysis (0 targets)\n";
  EXPECT_NE(err.find("vl-converter: .text: 0" + scanned), std::string::npos) << err;
  EXPECT_NE(err.find("vl-converter: _rwcseg: 0" + scanned), std::string::npos) << err;
  size_t lines = 0;
  for (size_t at = err.find(scanned); at != std::string::npos; at = err.find(scanned, at + 1)) ++lines;
  EXPECT_EQ(lines, 2u) << err;
}

// Nothing to lift: no shard, an empty table.
TEST_F(LiftDriver, NothingLiftedStillWritesTheTable) {
  LiftOptions o = options("scan");
  o.only = {0x10};  // not executable
  LiftResult result = lift(o);
  EXPECT_EQ(result.roots, 1u);
  EXPECT_TRUE(result.shards.empty());
  EXPECT_EQ(result.traces, 0u);
  EXPECT_EQ(result.stubs, 0u);
  const Table table = read_table(result.functable);
  EXPECT_EQ(table.count, 0u);
  EXPECT_TRUE(table.addresses.empty());
  EXPECT_TRUE(fs::exists(o.out / "tso.txt"));
}

TEST_F(LiftDriver, FailuresGiveTheirTexts) {
  // Analysis data made for another executable.
  const fs::path other = scratch_ / "other.analysis";
  fs::create_directories(other);
  for (const char* name : {"functions.json", "jumptables.json"})
    fs::copy_file(kFixtures / "scan.analysis" / name, other / name);
  const std::string digest(64, 'a');
  std::ofstream(other / "meta.json") << "{\"exe_sha256\":\"" << digest << "\"}";
  LiftOptions mismatch = options("scan");
  mismatch.analysis = other;
  auto result = vl::recomp::lift_program(mismatch);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().rfind("the analysis data in " + other.string() + " is for an exe with SHA-256 " + digest +
                                     ", not ",
                                 0),
            0u)
      << result.error();

  // No semantics where the options point.
  LiftOptions no_semantics = options("scan");
  no_semantics.semantics_dirs = {scratch_ / "x", scratch_ / "y"};
  result = vl::recomp::lift_program(no_semantics);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "cannot load remill x86 semantics from " + (scratch_ / "x").string() + " " + (scratch_ / "y").string());

  // An output folder that cannot be made.
  std::ofstream(scratch_ / "file") << "x";
  LiftOptions blocked = options("scan");
  blocked.out = scratch_ / "file" / "shards";
  result = vl::recomp::lift_program(blocked);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().rfind("cannot create " + blocked.out.string() + ": ", 0), 0u) << result.error();

  // An executable that is not there.
  LiftOptions missing = options("scan");
  missing.exe = scratch_ / "missing.exe";
  result = vl::recomp::lift_program(missing);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "cannot open " + missing.exe.string());
}

// Every lift repairs the x87 semantics before the first trace and reports how many
// condition-code writes now keep their value; a semantics module the repairs cannot work
// on stops the lift with the first repair's text, before any shard is written.
TEST_F(LiftDriver, X87RepairsRunBeforeTheFirstTrace) {
  testing::internal::CaptureStderr();
  lift(options("scan"));
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string line = " x87 condition-code writes now preserve the previous value\n";
  const size_t at = err.find(line);
  ASSERT_NE(at, std::string::npos) << err;
  const size_t start = err.rfind("vl-converter: ", at);
  ASSERT_NE(start, std::string::npos);
  EXPECT_GT(std::stoul(err.substr(start + 14, at - start - 14)), 0u) << err;

  // Semantics modules with a part the repairs need renamed away, or without undefined
  // condition-code writes.
  struct Case {
    std::vector<const char*> renamed;  // name substrings of functions renamed away
    bool defined_codes;                // every __remill_undefined_8 result made a constant
    std::string error;
  };
  const Case cases[] = {
      {{"5FLDCWEP6Memory", "8DoFSCALEEP6Memory"}, false,
       "semantics: x87 control word semantics or intrinsics not found"},
      {{"8DoFSCALEEP6Memory"}, false, "semantics: x87 semantic 8DoFSCALEEP6Memory not found"},
      {{"6FNSTSWI3RnWItEEEP6Memory"}, false, "semantics: x87 FNSTSW semantics not found or not in the expected form"},
      {{}, true, "semantics: no undefined x87 condition-code writes found in the semantics"},
  };
  for (const Case& c : cases) {
    llvm::LLVMContext context;
    llvm::SMDiagnostic diag;
    auto module = llvm::parseIRFile((kSemantics / "x86.bc").string(), diag, context);
    ASSERT_TRUE(module);
    for (llvm::Function& fn : *module)
      for (const char* part : c.renamed)
        if (fn.getName().contains(part)) fn.setName("renamed_away");
    if (c.defined_codes) {
      std::vector<llvm::CallInst*> calls;
      if (llvm::Function* undefined = module->getFunction("__remill_undefined_8"))
        for (llvm::User* user : undefined->users())
          if (auto* call = llvm::dyn_cast<llvm::CallInst>(user)) calls.push_back(call);
      for (llvm::CallInst* call : calls) {
        call->replaceAllUsesWith(llvm::ConstantInt::get(call->getType(), 0));
        call->eraseFromParent();
      }
    }
    const fs::path dir = scratch_ / "broken";
    fs::create_directories(dir);
    std::error_code ec;
    llvm::raw_fd_ostream out((dir / "x86.bc").string(), ec);
    ASSERT_FALSE(ec);
    llvm::WriteBitcodeToFile(*module, out);
    out.close();

    LiftOptions o = options("scan", "broken-shards");
    o.semantics_dirs = {dir};
    testing::internal::CaptureStderr();
    auto result = vl::recomp::lift_program(o);
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(result) << c.error;
    EXPECT_EQ(result.error(), c.error);
    EXPECT_FALSE(fs::exists(o.out / "shard_0000.bc")) << c.error;
    EXPECT_FALSE(fs::exists(o.out / "functable.bc")) << c.error;
  }
}

TEST(ReferencedAddress, NamesThatAreNoAddressGiveZero) {
  struct Case {
    const char* name;
    uint32_t address;
  } cases[] = {
      {"sub_00401000", 0x401000}, {"sub_401000", 0x401000}, {"sub_ffffffff", 0xFFFFFFFF}, {"sub_FFfF", 0xFFFF},
      {"sub_100000000", 0},       {"sub_", 0},              {"sub_0040100g", 0},         {"sub_00401000_body", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(vl::recomp::referenced_address(c.name), c.address) << c.name;
}

}  // namespace

namespace {

// A mid hook with its resume address and two ordered-memory entries: one on the hook,
// one on an address inside a function.
class LiftDriverManifest : public LiftDriver {
 protected:
  void SetUp() override {
    LiftDriver::SetUp();
    map_ = map_of("scan");
    hook_ = *map_.address_of("_xfer_plain");
    resume_ = *map_.address_of("_xret_call");
    inside_ = *map_.address_of("_site_fmul");
    fs::create_directories(scratch_ / "manifest");
    std::ofstream(scratch_ / "manifest" / "hooks.yaml") << fmt::format(
        "- addr: 0x{:08x}\n  kind: mid_hook\n  source: widescreen\n  group: hook\n  target: vl_hook\n"
        "  resume: 0x{:08x}\n  tso: true\n"
        "- addr: 0x{:08x}\n  kind: marker\n  source: stablepatch\n  group: order\n  tso: true\n",
        hook_, resume_, inside_);
  }

  LiftOptions manifest_options() const {
    LiftOptions o = options("scan");
    o.manifest = scratch_ / "manifest";
    return o;
  }

  vl::testkit::MapFile map_;
  uint32_t hook_ = 0, resume_ = 0, inside_ = 0;
};

TEST_F(LiftDriverManifest, OrderedMemoryAtNoFunctionFailsAfterTheTable) {
  const LiftOptions o = manifest_options();
  auto result = vl::recomp::lift_program(o);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), fmt::format("tso marker 0x{:08x} names no lifted trace", inside_));
  EXPECT_TRUE(fs::exists(o.out / "functable.bc"));
  EXPECT_TRUE(fs::exists(o.out / "shard_0000.bc"));
}

// With only, the hook and its resume address are still lifted as functions of their own,
// the hook's function is wrapped, and tso.txt skips what was not lifted.
TEST_F(LiftDriverManifest, OnlyStillLiftsHooksAndResumes) {
  LiftOptions o = manifest_options();
  const uint32_t helper = *map_.address_of("_helper");
  o.only = {helper};
  LiftResult result = lift(o);
  EXPECT_EQ(result.roots, 3u);
  EXPECT_EQ(result.manifest_entries, 1u);  // a marker applies nothing here
  EXPECT_EQ(result.mid_hooks, (std::vector<uint32_t>{hook_}));
  EXPECT_EQ(result.resumes, (std::vector<uint32_t>{resume_}));
  EXPECT_EQ(result.tso, (std::vector<uint32_t>{hook_, inside_}));
  EXPECT_EQ(read_bytes(o.out / "tso.txt"), fmt::format("0x{:08x}\n", hook_));

  const std::vector<uint32_t> listed = read_table(result.functable).addresses;
  for (uint32_t a : {helper, hook_, resume_})
    EXPECT_NE(std::find(listed.begin(), listed.end(), a), listed.end()) << std::hex << a;

  size_t wrapped = 0;
  for (const fs::path& shard : result.shards) {
    llvm::LLVMContext context;
    llvm::SMDiagnostic diag;
    auto module = llvm::parseIRFile(shard.string(), diag, context);
    ASSERT_TRUE(module);
    if (llvm::Function* body = module->getFunction(vl::recomp::trace_name(hook_) + "_body"))
      wrapped += body->isDeclaration() ? 0 : 1;
  }
  EXPECT_EQ(wrapped, 1u);
}

}  // namespace
