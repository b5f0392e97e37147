// Parses arbitrary token arrays and lists what comes out: neither may crash or read
// outside the tokens, and the listing has its version line, the error line when there is
// an error, and one line per decoded instruction.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vl/gfx/sm/disassemble.hpp"
#include "vl/gfx/sm/parse.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A buffer of exactly the whole tokens, so that a read past them is caught.
  std::vector<uint32_t> tokens(size / 4);
  if (!tokens.empty()) std::memcpy(tokens.data(), data, tokens.size() * 4);
  const vl::gfx::sm::Program program = vl::gfx::sm::parse(tokens, 0);
  for (const vl::gfx::sm::Instr& instr : program.instrs) {
    if (instr.src_count > 4) std::abort();
  }
  const std::string listing = vl::gfx::sm::disassemble(program);
  const size_t lines = std::count(listing.begin(), listing.end(), '\n');
  if (lines != 1 + !program.error.empty() + program.instrs.size()) std::abort();
  if (listing.back() != '\n') std::abort();
  return 0;
}
