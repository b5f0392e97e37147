// The parts of the native test kit that the handler tests lean on without showing: the
// manifest binding over test bytes, the settings schemas, the clock seam, the second
// guest thread and the clearing of the game's address range.
#include "vl/host/guest_thread.hpp"
#include "vl/host/mod_settings.hpp"
#include "vl/host/native/natives_registry.hpp"
#include "vl/host/native/natives_builtins.hpp"
#include "vl/host/native/natives_settings.hpp"
#include "vl/host/native/natives_time.hpp"
#include "vl/host/native/testkit/native_test.hpp"

namespace vl::host::native {
namespace {

using namespace testing;

class NativeKit : public NativeTest {};

TEST_F(NativeKit, AppliesAManifestOverTheTestsBytes) {
  constexpr uint32_t kSite = 0x00405000;
  const uint8_t call[] = {0xE8, 0xFB, 0x0F, 0x00, 0x00};  // call 0x00406000
  std::memcpy(mem::ptr(kSite), call, sizeof call);
  const ManifestRun run = apply_manifest(
      "- addr: 0x00405000\n  kind: call_redirect\n  source: native\n  group: crt\n  target: vl_ftol\n");
  ASSERT_TRUE(run.applied) << run.applied.error();
  EXPECT_EQ(run.applied->call_redirects, 1u);
  EXPECT_EQ(run.log, "[MANIFEST] call_redirect 0x00405000 -> vl_ftol (crt)\n");
  // The site now calls its alias, which the runtime serves with the handler.
  EXPECT_EQ(mem::read<uint8_t>(kSite), 0xE8);
  EXPECT_EQ(kSite + 5 + mem::read_u32(kSite + 1), alias_of(kSite));
  EXPECT_EQ(run_redirected(vl_ftol, kSite, 0x00406000, {.x87 = {-7.9}}).eax(), uint32_t(-7));

  const ManifestRun unknown = apply_manifest(
      "- addr: 0x00405000\n  kind: func_replace\n  source: native\n  group: g\n  target: vl_nope\n");
  ASSERT_FALSE(unknown.applied);
  EXPECT_EQ(unknown.applied.error(), "natives.yaml:1: unknown native symbol \"vl_nope\"\n");
}

TEST_F(NativeKit, SchemasWithAndWithoutTheHandlersBounds) {
  // The bundle's schema refuses a value beyond a clamp; the unbounded one takes it.
  EXPECT_FALSE(init_mod_settings(VL_BUNDLE_SCHEMA, "", {"widescreen.subtitles_scale=10"}));
  use_unbounded_schema({"widescreen.subtitles_scale=10", "panorama.view_distance=-5"});
  EXPECT_EQ(setting_number(Family::widescreen, "widescreen.subtitles_scale"), 10);
  EXPECT_EQ(setting_number(Family::panorama, "panorama.view_distance"), -5);
  EXPECT_EQ(setting_choice(Family::widescreen, "widescreen.menu_aspect"), "16:9");  // the rest as in the bundle
}

TEST_F(NativeKit, TheClockMovesOnlyWhenToldOrSlept) {
  const uint64_t start = steady_ns();
  EXPECT_EQ(start, ManualClock::kStart);
  EXPECT_EQ(steady_ns(), start);
  clock.advance(1500);
  sleep_ns(2000);
  sleep_ns(0);   // not positive: no sleep
  sleep_ns(-5);
  EXPECT_EQ(steady_ns(), start + 3500);
  EXPECT_EQ(clock.sleeps(), std::vector<uint64_t>{2000});
  EXPECT_EQ(random_seed(), ManualClock::kSeed);

  // Without the kit's clock: the platform's, which moves on by itself and sleeps for real.
  set_time_source(nullptr);
  const uint64_t before = steady_ns();
  sleep_ns(1'000'000);
  EXPECT_GE(steady_ns(), before + 1'000'000);
  EXPECT_GT(random_seed(), 1'600'000'000u);  // time(nullptr): seconds since 1970
}

TEST_F(NativeKit, RunsOnASecondGuestThreadWithItsOwnStack) {
  const GuestThread* main = current_thread();
  const GuestThread* second = nullptr;
  HandlerRun run;
  on_second_thread([&] {
    second = current_thread();
    run = run_handler(find_symbol("vl_get_dx_version"));
  });
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, main);
  EXPECT_EQ(run.eax(), 0x900u);
  EXPECT_TRUE(run.returned_popping(0));
  EXPECT_GT(run.entry_esp, second->stack_limit);
  EXPECT_LT(run.entry_esp, second->stack_base);
  EXPECT_EQ(current_thread(), main);
}

TEST_F(NativeKit, TheGamesAddressRangeIsClearedAfterATest) {
  mem::write_u32(0x00C920D0, 0x12345678);
  mem::write_u32(0x01FFFFFC, 0x9ABCDEF0);
  TearDown();
  EXPECT_EQ(mem::read_u32(0x00C920D0), 0u);
  EXPECT_EQ(mem::read_u32(0x01FFFFFC), 0u);
  SetUp();
}

}  // namespace
}  // namespace vl::host::native
