// vl-runtime's start-up: from the command line to the game's entry point.
#pragma once

#include "vl/pe/image.hpp"

#include <cstddef>

namespace vl::host {

// Runs the start-up sequence and the game; returns the exit status of a failed start-up
// (64 usage, 1 any other failure). Once the game runs the process ends elsewhere.
int run_runtime(int argc, const char* const* argv);

// Writes every import slot of the mapped executable with its thunk address; gives the
// number of slots written.
size_t resolve_imports(const pe::Image& image);

}  // namespace vl::host
