// The whole road of lifted code on the host: a hand-written shard and the function table
// compiled for the host target, linked into a shared library, loaded, and called through
// vl_functable with a real X86State and guest memory.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cfenv>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools.hpp"
#include "vl/game_abi.h"
#include "vl/recomp/compile_module.hpp"
#include "vl/recomp/functable.hpp"
#include "vl/testkit/temp_dir.hpp"
#include "vl/x86_state.hpp"

// What the runtime provides to the game library.
extern "C" {
uint8_t* vl_guest_base = nullptr;

struct MissingBlockCall {
  State* state = nullptr;
  uint32_t pc = 0;
  Memory* memory = nullptr;
  int count = 0;
} g_missing;

Memory* __remill_missing_block(State& state, uint32_t pc, Memory* memory) {
  g_missing = {&state, pc, memory, g_missing.count + 1};
  return memory;
}

// Guest calls go through the call slots that the library hands over when it is opened.
// The test fills one first as the runtime binds a lifted function, with its direct entry,
// then as it binds a replacement registered later: a function that counts the call and
// runs the lifted function of the slot's address from the loaded table.
std::vector<VlCallSlot*> g_slots;
std::vector<VlDirectEntry> g_direct_entries;
int g_bound_calls = 0;
uint32_t g_bound_target = 0;
VlLiftedFunction g_bound_function = nullptr;

void vl_register_call_slots(VlCallSlot* slots, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) g_slots.push_back(&slots[i]);
}
void vl_register_flag_setters(const VlLiftedFunction*, uint32_t) {}  // slots never say so here
void vl_register_direct_entries(const VlDirectEntry* entries, uint32_t count) {
  g_direct_entries.insert(g_direct_entries.end(), entries, entries + count);
}

Memory* counted_call(State& state, uint32_t pc, Memory* memory) {
  ++g_bound_calls;
  g_bound_target = pc;
  return g_bound_function(state, pc, memory);
}

// The rare paths of a bound call: the called trace returns to no pushed return address,
// and nothing throws.
void __vl_call_finish(State&, uint32_t) {}
void __vl_call_unwound(State&, void*, uint32_t, uint32_t) { std::abort(); }
}

namespace {

class Library {
 public:
  explicit Library(const std::filesystem::path& path)
      : handle_(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
  ~Library() {
    if (handle_) ::dlclose(handle_);
  }
  void* handle() const { return handle_; }
  void* symbol(const char* name) const { return ::dlsym(handle_, name); }

 private:
  void* handle_;
};

std::vector<uint8_t> f80_bytes(long double value) {
  std::vector<uint8_t> bytes(10);
  std::memcpy(bytes.data(), &value, 10);
  return bytes;
}

template <class T>
T guest_value(uint32_t address) {
  T value;
  std::memcpy(&value, vl_guest_base + address, sizeof value);
  return value;
}

template <class T>
void set_guest(uint32_t address, T value) {
  std::memcpy(vl_guest_base + address, &value, sizeof value);
}

TEST(HostLibrary, LiftedShardRunsThroughTheFunctionTable) {
  std::vector<uint8_t> guest(0x10000, 0);
  vl_guest_base = guest.data();  // set before the library is opened, as the runtime does

  for (int32_t opt : {0, 2}) {
    SCOPED_TRACE(opt);
    vl::testkit::TempDir scratch;
    vl::recomp::CompileOptions options =
        vl::test::options_for(vl::test::data("shard.ll"), scratch / "shard_0000.o");
    options.opt = opt;
    auto status = vl::recomp::compile_module(options);
    ASSERT_TRUE(status) << status.error();
    ASSERT_TRUE(vl::recomp::write_functable(scratch / "functable.bc", std::string(64, '0'), {0x401000, 0x401100},
                                            {0x402000}));
    options.input = scratch / "functable.bc";
    options.out = scratch / "functable.o";
    status = vl::recomp::compile_module(options);
    ASSERT_TRUE(status) << status.error();
    const auto library = scratch / "libgta_sa_native.dylib";
    ASSERT_EQ(vl::test::run({VL_LD_LLD, "-shared", "-o", library.string(), (scratch / "shard_0000.o").string(),
                             (scratch / "functable.o").string()}),
              "");

    Library game(library);
    ASSERT_NE(game.handle(), nullptr) << ::dlerror();
    const auto* table = static_cast<const VlFunctableEntry*>(game.symbol(VL_FUNCTABLE_SYMBOL));
    const auto* count = static_cast<const uint32_t*>(game.symbol(VL_FUNCTABLE_COUNT_SYMBOL));
    ASSERT_NE(table, nullptr);
    ASSERT_NE(count, nullptr);
    ASSERT_EQ(*count, 3u);
    ASSERT_EQ(g_slots.size(), 1u);
    for (uint32_t i = 0; i < *count; ++i)
      if (table[i].address == g_slots[0]->address) g_bound_function = table[i].function;
    ASSERT_NE(g_bound_function, nullptr);
    // Bound as the runtime binds a lifted function: the function and its direct entry.
    VlCallSlot* slot = g_slots[0];
    g_slots.clear();
    slot->function = g_bound_function;
    for (const VlDirectEntry& entry : g_direct_entries)
      if (entry.function == g_bound_function) slot->direct = entry.direct;
    g_direct_entries.clear();
    ASSERT_NE(slot->direct, nullptr);
    g_bound_calls = 0;
    EXPECT_EQ(table[0].address, 0x401000u);
    EXPECT_EQ(table[1].address, 0x401100u);
    EXPECT_EQ(table[2].address, 0x402000u);
    EXPECT_EQ(reinterpret_cast<void*>(table[0].function), game.symbol("sub_00401000"));

    std::fill(guest.begin(), guest.end(), 0);
    set_guest<uint32_t>(0x1000, 37);                      // [ecx]
    const auto one_and_half = f80_bytes(1.5L);
    std::memcpy(vl_guest_base + 0x1008, one_and_half.data(), 10);  // tbyte [ecx+8]
    set_guest<uint32_t>(0x1028, 10);                      // divisor
    set_guest<uint32_t>(0x1024, 5);                       // lock cmpxchg target: old eax

    State state{};
    state.gpr.eax.value = 5;
    state.gpr.ecx.value = 0x1000;
    state.gpr.ebx.value = 100;
    g_missing = {};
    Memory* result = table[0].function(state, table[0].address, nullptr);

    EXPECT_EQ(state.gpr.eax.value, 42u);
    EXPECT_EQ(guest_value<uint32_t>(0x1004), 42u);
    EXPECT_EQ(state.flags.zf, 0);
    double st0;
    std::memcpy(&st0, state.st[0].bytes + 6, 8);
    EXPECT_EQ(st0, 1.5);
    EXPECT_EQ(guest_value<double>(0x1014), 1.5);
    EXPECT_EQ(std::vector<uint8_t>(vl_guest_base + 0x1030, vl_guest_base + 0x103A), f80_bytes(3.0L));
    // 1/10 under rounding toward zero, then the mode is restored.
    EXPECT_EQ(guest_value<uint64_t>(0x101C), 0x3FB9999999999999ull);
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
    EXPECT_EQ(guest_value<uint32_t>(0x1024), 42u);
    EXPECT_EQ(state.gpr.ebx.value, 101u);  // the called trace ran, through its direct entry
    EXPECT_EQ(g_bound_calls, 0);
    // The jump to 0x402000 reached the stub, which handed over to the runtime.
    EXPECT_EQ(g_missing.count, 1);
    EXPECT_EQ(g_missing.state, &state);
    EXPECT_EQ(g_missing.pc, 0x402000u);
    EXPECT_EQ(result, nullptr) << "a lifted function gives back the memory token it was given";

    // The stub alone, called as the runtime would for an unlifted address.
    g_missing = {};
    table[2].function(state, 0x402000, nullptr);
    EXPECT_EQ(g_missing.count, 1);
    EXPECT_EQ(g_missing.pc, 0x402000u);

    // A replacement registered later: the runtime binds the slot to it without a direct
    // entry, and the call site, bound when the library was opened, reaches it.
    slot->function = counted_call;
    slot->direct = nullptr;
    state.gpr.ebx.value = 100;
    set_guest<uint32_t>(0x1024, 5);
    table[0].function(state, table[0].address, nullptr);
    EXPECT_EQ(state.gpr.ebx.value, 101u);
    EXPECT_EQ(g_bound_calls, 1) << "the call of sub_00401100 went through its call slot";
    EXPECT_EQ(g_bound_target, 0x401100u);
  }
  vl_guest_base = nullptr;
}

}  // namespace
