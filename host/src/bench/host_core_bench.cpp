// Prints the cost of the runtime core's hot paths: a guest heap allocation and release,
// an import call through its thunk, a guest call through __remill_function_call and a
// trace-table probe. Figures only; nothing here can fail.
#include "vl/host/api.hpp"
#include "vl/host/dispatch.hpp"
#include "vl/host/guest_heap.hpp"
#include "vl/host/guest_memory.hpp"

#include "measure.hpp"

#include <cstdio>

namespace {

using vl::host::bench::measure;
using namespace vl::host;

void add2(ApiCall& call) { call.set_result(call.arg(0) + call.arg(1)); }
const ApiDef kApis[] = {{"bench", "Add2", 0, 2, kStdcall, add2, 0}};

Memory* returns(X86State& s, uint32_t, Memory* m) {
  s.gpr.eip = mem::read_u32(s.gpr.esp.value);
  s.gpr.esp.value += 4;
  return m;
}

}  // namespace

int main() {
  if (!reserve_guest_space()) return 1;
  constexpr uint32_t kIterations = 2'000'000;
  X86State state{};
  state.gpr.esp.value = 0x2FFF00;

  measure("guest heap alloc + free (64 bytes)", kIterations, [](uint32_t) {
    GuestAllocator& heap = allocator();
    heap.free(heap.alloc(64));
  });

  register_apis(kApis);
  const uint32_t thunk = thunk_for("bench", "Add2", 0);
  measure("stdcall import through its thunk", kIterations, [&](uint32_t i) {
    state.gpr.esp.value -= 12;
    mem::write_u32(state.gpr.esp.value, 0x401000);
    mem::write_u32(state.gpr.esp.value + 4, i);
    mem::write_u32(state.gpr.esp.value + 8, 1);
    dispatch(state, thunk);
  });

  for (uint32_t a = 0; a < 100'000; ++a) register_trace(0x400000 + 16 * a, returns);
  measure("__remill_function_call to a lifted trace", kIterations, [&](uint32_t i) {
    state.gpr.esp.value -= 4;
    mem::write_u32(state.gpr.esp.value, 0x401000);
    __remill_function_call(state, 0x400000 + 16 * (i % 100'000), nullptr);
  });

  uint64_t found = 0;
  measure("trace-table probe (100000 traces)", kIterations, [&](uint32_t i) {
    found += trace_table().find(0x400000 + 16 * (i % 200'000)) != nullptr;
  });
  std::printf("(%llu probes hit)\n", static_cast<unsigned long long>(found));
  return 0;
}
