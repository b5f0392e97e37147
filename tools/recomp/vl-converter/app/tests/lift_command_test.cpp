// The lift command's own output on the scanner fixture: its summary line, and the list of
// computed jumps that stay unresolved beside the shards folder.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/IRReader/IRReader.h>
#include <llvm/Support/SourceMgr.h>

#include <regex>

#include "run_program.hpp"
#include "vl/testkit/map_file.hpp"
#include "vl/testkit/temp_dir.hpp"

namespace vl::converter {
namespace {

namespace fs = std::filesystem;
using testing::Ran;
using testing::read_text;
using testing::run_converter;
using testing::write_text;

const fs::path kFixtures = VL_FIXTURES_DIR;

class LiftCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    auto map = testkit::parse_map(read_text(kFixtures / "scan.map"));
    ASSERT_TRUE(map);
    map_ = *map;
  }

  Ran lift(const std::vector<std::string>& extra) {
    std::vector<std::string> arguments = {"lift", "--exe", (kFixtures / "scan.exe").string(), "--analysis",
                                          (kFixtures / "scan.analysis").string(), "--out", out_.string()};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return run_converter(arguments);
  }

  std::string address(const char* name) const { return fmt::format("0x{:08x}", *map_.address_of(name)); }

  testkit::MapFile map_;
  testkit::TempDir dir_;
  const fs::path out_ = dir_ / "O";
};

// The one site the analysis lists without targets and whose table the scanner cannot find
// is written to unresolved_jumps.txt in the output folder; a lift with nothing unresolved
// leaves the file of an earlier lift as it was.
TEST_F(LiftCommand, UnresolvedJumpsAreListedBesideTheShards) {
  const fs::path file = out_ / "unresolved_jumps.txt";
  Ran all = lift({});
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(read_text(file), address("_jtu_indirect") + "\n");
  EXPECT_NE(all.err.find("\nvl-converter: 1 computed jumps still unresolved, listed in " + file.string() + "\n"),
            std::string::npos)
      << all.err;

  write_text(file, "earlier\n");
  Ran only = lift({"--only", address("_helper")});
  ASSERT_EQ(only.status, 0) << only.err;
  EXPECT_EQ(read_text(file), "earlier\n");
  EXPECT_EQ(only.err.find("still unresolved"), std::string::npos) << only.err;
}

// The summary line counts the roots kept, the lifted functions, the stubs of the function
// table and the shard files, as the files written show them.
TEST_F(LiftCommand, SummaryLineCountsWhatWasWritten) {
  Ran ran = lift({"--limit", "9", "--shard-size", "2"});
  ASSERT_EQ(ran.status, 0) << ran.err;
  std::smatch summary;
  const std::regex line("\nvl-converter: (\\d+) roots, (\\d+) traces lifted, (\\d+) unresolved trace stubs, (\\d+) shards\n");
  ASSERT_TRUE(std::regex_search(ran.err, summary, line)) << ran.err;
  const auto count = [&](size_t i) { return std::stoul(summary[i]); };

  size_t shard_files = 0;
  for (const auto& entry : fs::directory_iterator(out_ / "shards"))
    shard_files += entry.path().filename().string().rfind("shard_", 0) == 0;
  llvm::LLVMContext context;
  llvm::SMDiagnostic diagnostic;
  auto table = llvm::parseIRFile((out_ / "shards/functable.bc").string(), diagnostic, context);
  ASSERT_TRUE(table);
  const auto* entries = table->getGlobalVariable("vl_functable");
  ASSERT_TRUE(entries);
  size_t stubs = 0;
  for (const llvm::Function& function : *table) stubs += !function.isDeclaration();

  EXPECT_EQ(count(1), 9u);
  EXPECT_EQ(count(2) + count(3), entries->getValueType()->getArrayNumElements());
  EXPECT_EQ(count(3), stubs);
  EXPECT_GT(count(3), 0u);  // the limit leaves functions the lifted ones call unlifted
  EXPECT_EQ(count(4), shard_files);
  EXPECT_GT(count(4), 1u);
}

}  // namespace
}  // namespace vl::converter
