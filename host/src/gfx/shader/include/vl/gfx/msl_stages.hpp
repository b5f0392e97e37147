// Expressions of the generated fixed-function stages: the material colour sources of the
// vertex lighting and the operands and operations of the texture-stage combiner.
#pragma once

#include <cstdint>
#include <string>

namespace vl::gfx {

// A material colour by its source: 1 the vertex diffuse colour "vdiff", 2 the vertex
// specular colour "vspec", anything else the uniform "u.<name>".
std::string material_expr(uint8_t source, const char* name);

// One D3DTA argument of stage `stage` as an operand: its source (bits 0-3), complemented
// by bit 0x10 and then alpha-replicated by bit 0x20.
std::string arg_expr(uint8_t arg, uint32_t stage);

// One D3DTOP with its three D3DTA arguments at stage `stage`, as a float4 expression.
// Every value 0-255 gives one; those Direct3D leaves undefined select argument 1.
std::string op_expr(uint8_t op, uint8_t arg0, uint8_t arg1, uint8_t arg2, uint32_t stage);

}  // namespace vl::gfx
