// StablePatch's vehicle model fixes: defaults for short vehicles.ide lines, node names
// with known typos, paint-job remap indices and whole handling names.
#pragma once

#include "vl/host/dispatch.hpp"

#include <cstdint>

namespace vl::host::native {

Memory* sp_vehicles_ide_defaults(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_hierarchy_typos(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_get_remap_index(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_handling_name_keep_pointer(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_handling_name_compare(X86State& state, uint32_t pc, Memory* memory);

}  // namespace vl::host::native
