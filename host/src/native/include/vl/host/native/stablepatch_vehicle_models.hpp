// StablePatch's vehicle model fixes: defaults for short vehicles.ide lines, node names
// with known typos, every dirt material of a model, paint-job remap indices, whole
// handling names, the Hunter's left door and the racing checkpoints' colours.
#pragma once

#include "vl/host/dispatch.hpp"

#include <cstdint>

namespace vl::host::native {

Memory* sp_vehicles_ide_defaults(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_hierarchy_typos(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_vehicle_model_info_init(X86State& state, uint32_t pc, Memory* memory);
uint32_t sp_find_editable_material_list(X86State& state, uint32_t address);
Memory* sp_remap_dirt(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_vehicle_model_shutdown(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_get_remap_index(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_handling_name_keep_pointer(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_handling_name_compare(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_hunter_door_unmark(X86State& state, uint32_t pc, Memory* memory);
Memory* sp_checkpoint_modulate_colour(X86State& state, uint32_t pc, Memory* memory);

}  // namespace vl::host::native
