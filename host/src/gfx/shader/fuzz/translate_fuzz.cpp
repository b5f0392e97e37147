// Translates arbitrary token arrays under arbitrary keys (the last bytes of the input, as
// far as they reach): a program may be refused, but neither function may crash, read
// outside the program or the key, or give text together with an error.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vl/gfx/sm/parse.hpp"
#include "vl/gfx/sm/translate.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint32_t> tokens(size / 4);
  if (!tokens.empty()) std::memcpy(tokens.data(), data, tokens.size() * 4);
  vl::gfx::ShaderKey key{};
  const size_t key_bytes = std::min(size, sizeof key);
  std::memcpy(&key, data + size - key_bytes, key_bytes);
  const vl::gfx::sm::Program program = vl::gfx::sm::parse(tokens, 0);
  for (auto* translate : {vl::gfx::sm::vertex_function, vl::gfx::sm::fragment_function}) {
    std::string error = "not overwritten";
    const std::string text = translate(program, key, error);
    if (text.empty() == error.empty()) std::abort();
  }
  return 0;
}
