// Decoding a Direct3D 9 shader token stream into a Program.
#pragma once

#include <cstdint>
#include <span>

#include "vl/gfx/sm/program.hpp"

namespace vl::gfx::sm {

// Decodes the whole stream: the version token first, the end token last. Every vertex and
// pixel version is accepted. A stream that cannot be walked gives a Program whose `error`
// names the first problem, with what was decoded before it kept. Never reads outside
// `tokens` and never throws for bad input. `hash` is stored as the Program's hash.
Program parse(std::span<const uint32_t> tokens, uint64_t hash);

}  // namespace vl::gfx::sm
