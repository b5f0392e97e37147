// Software exceptions in a real i686 program (fixtures/seh.s beside this file),
// which registers its handlers through fs:[0]. No function of it is lifted: the
// dispatcher interprets every one, the handlers included, and the handler that unwinds
// goes on in the guarding function's except block while the caller waits interpreted.
#include "vl/host/dispatch.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/win32/kernel32_seh.hpp"
#include "vl/host/win32/test_kit.hpp"
#include "vl/pe/image.hpp"

#include <gmock/gmock.h>

#include <fmt/format.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace vl::host::win32 {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string kFixture = std::string(VL_FIXTURES_DIR) + "/win32_seh";

// Every symbol of the link map ("publics" and "static symbols") with its address.
std::map<std::string, uint32_t> read_map(const std::string& path) {
  std::map<std::string, uint32_t> symbols;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string section, name, address;
    if (!(words >> section >> name >> address) || section.find(':') == std::string::npos ||
        name.empty() || name[0] != '_' || address.size() != 16)
      continue;
    symbols[name] = uint32_t(std::stoull(address, nullptr, 16));
  }
  return symbols;
}

class SehFixtureTest : public testing::Win32Test {
 protected:
  static void SetUpTestSuite() {
    testing::start_process();
    const auto bytes = pe::read_file(kFixture + ".exe");
    ASSERT_TRUE(bytes) << bytes.error();
    const auto image = pe::parse(*bytes);
    ASSERT_TRUE(image) << image.error();
    ASSERT_TRUE(map_image(*image, *bytes).ok());
    for (const pe::ImportModule& module : image->imports)
      for (const pe::ImportEntry& entry : module.entries)
        mem::write_u32(image->image_base + entry.iat_rva, thunk_for(module.name, entry.name, 0));
    symbols_ = read_map(kFixture + ".map");
  }

  void SetUp() override {
    Win32Test::SetUp();
    ASSERT_FALSE(symbols_.empty());
    set_seh_head(state(), kChainEnd);
  }

  static uint32_t at(const std::string& name) {
    const auto it = symbols_.find("_" + name);
    EXPECT_NE(it, symbols_.end()) << name;
    return it == symbols_.end() ? 0 : it->second;
  }

  // Runs the guest function on the main thread; what it printed lands in `log`.
  uint32_t run(const std::string& name, std::string& log) {
    ::testing::internal::CaptureStderr();
    const uint32_t eax = call_guest(state(), at(name), {}, true);
    log = ::testing::internal::GetCapturedStderr();
    return eax;
  }

  static inline std::map<std::string, uint32_t> symbols_;
};

TEST_F(SehFixtureTest, HandlerUnwindsAndGoesOnInItsFunctionUnderAnInterpretedCaller) {
  auto& g = state().gpr;
  const uint32_t esp = g.esp.value, esi = g.esi.value;
  std::string log;
  // start adds 0x10000 to guarded's 0x600D from the except block: it went on after the
  // call the unwind ended.
  EXPECT_EQ(run("start", log), 0x1600Du);
  EXPECT_THAT(log, HasSubstr(fmt::format(
                       "[EXCEPTION] RaiseException code=0xe0000001 flags=0x0 from 0x{:08x}\n",
                       at("inner_after_raise"))));
  EXPECT_THAT(log, HasSubstr(fmt::format("[INTERP] 0x{:08x} caller=0x{:08x}\n", at("start"),
                                         kReturnSentinel)));
  EXPECT_THAT(log, Not(HasSubstr("[ABI]")));  // esp, esi, ebp restored by the except block
  EXPECT_THAT(log, Not(HasSubstr("[SEH]")));
  EXPECT_THAT(log, Not(HasSubstr("[RET]")));
  EXPECT_EQ(g.esp.value, esp);
  EXPECT_EQ(g.esi.value, esi);
  EXPECT_EQ(seh_head(state()), kChainEnd);
  // The inner handler was asked first, then called once more by the unwind.
  EXPECT_EQ(mem::read_u32(at("searching_calls")), 2u);
  EXPECT_EQ(mem::read_u32(at("searching_flags")), 0u);
  EXPECT_EQ(mem::read_u32(at("searching_flags") + 4), kExceptionUnwinding);
}

TEST_F(SehFixtureTest, HandlerRepairsARegisterAndExecutionContinues) {
  std::string log;
  EXPECT_EQ(run("continued", log), 0x1234u);
  EXPECT_THAT(log, HasSubstr("[EXCEPTION] RaiseException code=0xe0000002 flags=0x0"));
  EXPECT_THAT(log, Not(HasSubstr("[ABI]")));
  EXPECT_EQ(seh_head(state()), kChainEnd);
}

}  // namespace
}  // namespace vl::host::win32
