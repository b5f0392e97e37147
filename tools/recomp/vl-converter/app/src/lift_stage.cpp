// The lift driver is not part of this converter yet: the lift refuses plainly, so
// `lift` and `build` fail instead of reporting a conversion that did not happen.
#include "lift_stage.hpp"

namespace vl::recomp {

Result<LiftResult> lift_program(const LiftOptions&) {
  return fail("the lift stage is not built into this vl-converter yet; only compile, link and "
              "recompile work");
}

}  // namespace vl::recomp
