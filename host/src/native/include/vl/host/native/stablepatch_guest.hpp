// How the StablePatch handlers read the game's state: little-endian values at guest
// addresses, the constants that the game's own instructions name through operand words
// (read on every call, so that a constant another patch replaced is the one used), the
// screen and its 2D scales, the fields of entities and model infos, and the atomics and
// materials of the engine's clumps.
#pragma once

#include "vl/host/guest_memory.hpp"
#include "vl/host/native/game_addresses.hpp"
#include "vl/host/native/natives_screen.hpp"

#include <cstdint>
#include <string>

namespace vl::host::native::sp {

inline uint32_t dword_at(uint32_t address) { return mem::read_u32(address); }
inline float float_at(uint32_t address) { return mem::read<float>(address); }
inline uint8_t byte_at(uint32_t address) { return mem::read<uint8_t>(address); }
inline int16_t i16_at(uint32_t address) { return mem::read<int16_t>(address); }
// The dword at p + k: field k of the record at p.
inline uint32_t field(uint32_t p, uint32_t k) { return mem::read_u32(p + k); }

// The float at the address stored in the operand word at `operand`.
inline float operand_constant(uint32_t operand) { return float_at(dword_at(operand)); }

inline float scale_x() { return operand_constant(game::kScaleXOperand); }
inline float scale_y() { return operand_constant(game::kScaleYOperand); }

// A 16-bit result in eax, sign-extended to 32 bits.
inline int32_t sign_extended(uint32_t eax) { return int16_t(uint16_t(eax)); }

// An entity's model index, its type (3: a ped) and its status.
inline int16_t model_index(uint32_t entity) { return i16_at(entity + 0x22); }
inline uint8_t entity_type(uint32_t entity) { return byte_at(entity + 0x36) & 7; }
inline uint8_t entity_status(uint32_t entity) { return byte_at(entity + 0x36) >> 3; }
inline uint32_t model_info(uint32_t model) { return dword_at(game::kModelInfos + 4 * model); }
// A vehicle's component frame by index (0: none).
inline uint32_t component_frame(uint32_t vehicle, uint32_t index) { return dword_at(vehicle + 0x648 + 4 * index); }

// Each atomic of a clump, in list order: the clump's list head is at +8 and each atomic's
// link at atomic + 64, the links forming a ring through the head. Nothing for no clump;
// a null link (a clump not set up) ends the walk.
template <typename Visit>
void for_each_atomic(uint32_t clump, Visit visit) {
  if (clump == 0) return;
  const uint32_t head = clump + 8;
  for (uint32_t link = dword_at(head); link != head && link != 0; link = dword_at(link)) visit(link - 64);
}
// The atomic's geometry (0: none), and each material of it: the geometry's material
// array at +32 holds the count (i32) at +36 entries.
inline uint32_t atomic_geometry(uint32_t atomic) { return field(atomic, 24); }
template <typename Visit>
void for_each_material(uint32_t atomic, Visit visit) {
  const uint32_t geometry = atomic_geometry(atomic);
  if (geometry == 0) return;
  const uint32_t materials = field(geometry, 32);
  for (int32_t k = 0; k < int32_t(field(geometry, 36)); ++k) visit(field(materials, 4 * uint32_t(k)));
}
// The name of a material's texture (the texture at the material's first dword, its
// name at +16, at most 32 bytes); empty when the material has no texture.
inline std::string texture_name(uint32_t material) {
  const uint32_t texture = dword_at(material);
  return texture == 0 ? std::string() : mem::read_cstr(texture + 16, 32);
}

}  // namespace vl::host::native::sp
