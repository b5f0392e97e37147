// What the link stage checks before it starts the linker: a library is linked only with
// its function table and every object that table needs, since the linker leaves undefined
// symbols to the loader and would write a library that fails only when it runs.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "vl/result.hpp"

namespace vl::converter {

// The function table's object in the shards folder.
inline constexpr char kFunctableObject[] = "functable.o";

// Fails when `objects` (the paths of the ".o" entries of `shards`) lack the function table's
// object, or when that object names lifted functions ("sub_...") that none of the others
// defines (their module was not compiled). Objects that cannot be read as objects are left
// to the linker, which reports them.
Status check_link_inputs(const std::filesystem::path& shards, const std::vector<std::string>& objects);

}  // namespace vl::converter
