// The native registry: the host handlers that patch-manifest entries name. Every family
// of handlers keeps up to three constant tables (function handlers, mid hooks, slot
// functions) and hands them out through one accessor each; the three lookups search them
// in a fixed order of the families.
#pragma once

#include "vl/host/dispatch.hpp"
#include "vl/host/runtime_manifest.hpp"

#include <cstddef>
#include <span>
#include <string_view>

namespace vl::host::native {

// One named handler: a TraceFn in a symbol table, a MidHookFn in a mid-hook table, a
// SlotFn in a slot table. The name is stored NUL-terminated; its length is authoritative.
template <class Handler>
struct NativeEntry {
  const char* name;
  size_t name_length;
  Handler handler;

  template <size_t N>
  constexpr NativeEntry(const char (&text)[N], Handler fn) : name(text), name_length(N - 1), handler(fn) {}

  std::string_view view() const { return {name, name_length}; }
};

template <class Handler>
using NativeTable = std::span<const NativeEntry<Handler>>;

// The tables of each family, in the order the lookups search them.
NativeTable<TraceFn> builtin_symbols();
NativeTable<TraceFn> stablepatch_symbols();
NativeTable<MidHookFn> stablepatch_mid_hooks();
NativeTable<SlotFn> stablepatch_slots();
NativeTable<TraceFn> widescreen_symbols();
NativeTable<MidHookFn> widescreen_mid_hooks();
NativeTable<SlotFn> widescreen_slots();
NativeTable<TraceFn> widescreen_hud_symbols();
NativeTable<MidHookFn> widescreen_hud_mid_hooks();
NativeTable<SlotFn> widescreen_hud_slots();
NativeTable<TraceFn> panorama_symbols();
NativeTable<MidHookFn> panorama_mid_hooks();
NativeTable<SlotFn> panorama_slots();
NativeTable<TraceFn> trainer_symbols();

// The handler of exactly that name (same length, same bytes, case-sensitive), the first
// match in search order winning; null when no table of the kind has it. Function
// handlers: the built-ins, then StablePatch, widescreen, widescreen HUD, Panorama and the
// trainer. Mid hooks and slot functions: StablePatch, widescreen, widescreen HUD, Panorama.
TraceFn find_symbol(std::string_view name);
MidHookFn find_mid_hook(std::string_view name);
SlotFn find_slot(std::string_view name);

}  // namespace vl::host::native
