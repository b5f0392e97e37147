// Compiled by clang-22 into bitcode that holds %struct.State exactly as the lifter's
// semantics module sees it (the C++ definition is the single source), so converter tests
// can check and use the IR type without a semantics module.
#include "vl/x86_state.hpp"

extern "C" {
State vl_state_type_anchor;
}
