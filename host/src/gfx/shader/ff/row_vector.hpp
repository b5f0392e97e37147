// The row vector times a matrix, the one product that multiply and the uniform blocks'
// light transforms share, accumulated so that its bits never depend on the compiler.
#pragma once

#include "vl/gfx/fixed_function_state.hpp"

namespace vl::gfx {

// out[j] = v[0] x m[0][j] + ... + v[3] x m[3][j], as fused multiply-adds in k order
// starting from 0. out must not overlap v.
void row_times(const float v[4], const Matrix& m, float out[4]);

}  // namespace vl::gfx
