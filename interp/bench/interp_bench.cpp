// Prints interpreted instructions per second on a fixed integer loop and a fixed x87 loop.
#include <chrono>
#include <cstdio>

#include "guest_space.hpp"
#include "vl/interp/interp.hpp"

namespace {

using vl::interp::testing::poke;

constexpr uint32_t kPc = 0x00401000;
constexpr uint32_t kData = 0x00300000;

void no_call(void*, X86State&, uint32_t) {}

double measure(const char* name, std::initializer_list<uint8_t> code, uint32_t iterations) {
  X86State s{};
  s.fpu.cw = 0x27F;
  s.gpr.esp.value = 0x001FFFFC;
  s.gpr.ecx.value = iterations;
  s.gpr.esi.value = kData;
  poke(kPc, code);
  vl::interp::Hooks hooks;
  hooks.call_native = no_call;
  const auto start = std::chrono::steady_clock::now();
  const auto r = vl::interp::run(s, kPc, hooks);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double rate = static_cast<double>(r.steps) / seconds;
  std::printf("%s: %llu instructions in %.3f s: %.2f million instructions per second\n", name,
              static_cast<unsigned long long>(r.steps), seconds, rate / 1e6);
  return rate;
}

}  // namespace

int main() {
  vl::interp::testing::ensure_guest_space();
  // L: mov eax, [esi]; add eax, ecx; xor edx, eax; shl edx, 3; mov [esi+4], edx; dec ecx; jnz L; ret
  measure("integer loop", {0x8B, 0x06, 0x01, 0xC8, 0x31, 0xC2, 0xC1, 0xE2, 0x03, 0x89, 0x56, 0x04, 0x49,
                           0x75, 0xF1, 0xC3},
          2'000'000);
  // fld1; L: fld st0; fmul st0, st0; fadd qword [esi]; fstp qword [esi]; dec ecx; jnz L; fstp st0; ret
  measure("x87 loop", {0xD9, 0xE8, 0xD9, 0xC0, 0xD8, 0xC8, 0xDC, 0x06, 0xDD, 0x1E, 0x49, 0x75, 0xF5,
                       0xDD, 0xD8, 0xC3},
          1'000'000);
  return 0;
}
