// Saving to a slot through the game's save routine as the key script's save steps reach
// it.
#include "vl/host/dispatch.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/input.hpp"
#include "vl/host/win32/test_kit.hpp"

#include <thread>
#include <utility>
#include <vector>

namespace vl::host::native {
namespace {

class SaveSlotTest : public win32::testing::Win32Test {};

// The game's save routine: records its object and slot, pops them (stdcall) and
// answers the set result.
uint32_t g_save_result = 0;
std::vector<std::pair<uint32_t, uint32_t>> g_saves;

Memory* fake_save_routine(X86State& s, uint32_t, Memory* m) {
  const uint32_t return_address = mem::read_u32(s.gpr.esp.value);
  g_saves.emplace_back(s.gpr.ecx.value, mem::read_u32(s.gpr.esp.value + 4));
  s.gpr.esp.value += 8;
  s.gpr.eip = return_address;
  s.gpr.eax.value = g_save_result;
  return m;
}

TEST_F(SaveSlotTest, SaveToSlotThroughTheKeyScriptSink) {
  register_trace(0x619060, fake_save_routine);
  const auto save = input::script_sink().save;
  ASSERT_TRUE(save);
  g_saves.clear();

  ::testing::internal::CaptureStderr();
  g_save_result = 0;
  save(2);
  g_save_result = 1;
  save(0);
  // A mission is running: refused, the game is not called.
  mem::write_u32(0xA476AC, 8);
  mem::write_u32(0xA49960 + 8, 1);
  save(4);
  mem::write_u32(0xA476AC, 0);
  mem::write_u32(0xA49968, 0);
  std::thread host_only([&] { save(1); });  // no guest thread: nothing happens
  host_only.join();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[SAVE] slot 3: saved\n[SAVE] slot 1: failed\n"
            "[SAVE] slot 5 refused: a mission is running\n");
  EXPECT_EQ(g_saves, (std::vector<std::pair<uint32_t, uint32_t>>{{0xC17034, 2}, {0xC17034, 0}}));
  EXPECT_EQ(state().gpr.ecx.value, 0xC17034u);  // ECX keeps the object
}

}  // namespace
}  // namespace vl::host::native
