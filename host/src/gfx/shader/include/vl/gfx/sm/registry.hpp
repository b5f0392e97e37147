// The process-wide program registry: every parsed program once, under its hash. Entries
// are never replaced or removed, so a program found stays the one for its hash.
#pragma once

#include <cstdint>
#include <memory>

#include "vl/gfx/sm/program.hpp"

namespace vl::gfx::sm {

// Stores `program` (not null) under its hash unless that hash is taken; then the stored
// program stays and this one is dropped.
void register_program(std::shared_ptr<const Program> program);

// The program registered under `hash`, or null.
std::shared_ptr<const Program> find_program(uint64_t hash);

}  // namespace vl::gfx::sm
