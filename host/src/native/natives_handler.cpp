#include "vl/host/native/natives_handler.hpp"

#include "vl/host/runtime_manifest.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <span>

namespace vl::host::native {
namespace {

// The displaced routine of the redirect being served. A handler that needs one but was
// bound without a redirect (a func_replace) is a binding error: there is no game code to
// run, and jumping to guest 0 would fault the host.
uint32_t original_or_fatal(X86State& state) {
  const uint32_t original = redirect_original();
  if (original == 0) {
    std::fprintf(stderr, "[NATIVE] the handler at 0x%08x runs the code it displaced, but no redirect is served\n",
                 state.gpr.eip);
    guest_fatal(state, "NATIVE", state.gpr.eip);
  }
  return original;
}

}  // namespace

void jump_to_original(X86State& state) { request_jump(state, original_or_fatal(state)); }

uint32_t call_original(X86State& state, std::initializer_list<uint32_t> words, Conv conv) {
  return call_game(state, original_or_fatal(state), words, conv);
}

uint32_t call_original_method(X86State& state, uint32_t object, std::initializer_list<uint32_t> words) {
  return call_game_method(state, original_or_fatal(state), object, words);
}

uint32_t call_original_passing(X86State& state, uint32_t words) {
  std::array<uint32_t, kMaxPassedWords> args{};
  words = std::min(words, kMaxPassedWords);
  for (uint32_t i = 0; i < words; ++i) args[i] = arg_word(state, i + 1);
  return call_guest(state, original_or_fatal(state), std::span<const uint32_t>(args.data(), words), false);
}

SavedRegisters::SavedRegisters(X86State& state, Set set)
    : state_(state),
      set_(set),
      eax_(state.gpr.eax.value),
      ebx_(state.gpr.ebx.value),
      ecx_(state.gpr.ecx.value),
      edx_(state.gpr.edx.value),
      esi_(state.gpr.esi.value),
      edi_(state.gpr.edi.value),
      ebp_(state.gpr.ebp.value) {}

SavedRegisters::~SavedRegisters() {
  auto& g = state_.gpr;
  g.ebx.value = ebx_;
  g.esi.value = esi_;
  g.edi.value = edi_;
  g.ebp.value = ebp_;
  if (set_ == all_general) {
    g.eax.value = eax_;
    g.ecx.value = ecx_;
    g.edx.value = edx_;
  }
}

}  // namespace vl::host::native
