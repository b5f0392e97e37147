// Feeds arbitrary text to the manifest parser and checks what parses: neither may crash,
// hang or read out of bounds, and a result is either entries or diagnostics, never both.
#include "vl/manifest/manifest.hpp"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  vl::manifest::Loaded loaded = vl::manifest::parse(text, "fuzz.yaml");
  if (!loaded.diagnostics.empty() && !loaded.manifest.entries.empty()) std::abort();
  for (const auto& d : loaded.diagnostics) (void)d.text();
  vl::manifest::CheckContext context;
  context.is_instruction_start = [](uint32_t a) { return a % 3 != 0; };
  context.is_function_entry = [](uint32_t a) { return a % 5 == 0; };
  context.function_end = [](uint32_t a) -> std::optional<uint32_t> { return a + 0x40; };
  context.is_call = [](uint32_t a) { return a & 1; };
  context.is_setting_key = [](std::string_view key) { return key.size() % 2 == 0; };
  for (const auto& e : loaded.manifest.entries) {
    (void)e.span();
    (void)e.lift_time();
  }
  for (const auto& d : vl::manifest::check(loaded.manifest, context)) (void)d.text();
  return 0;
}
