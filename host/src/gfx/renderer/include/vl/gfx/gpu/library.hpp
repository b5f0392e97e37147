// Shader libraries made from Metal Shading Language source, and their functions.
#pragma once

#include "vl/gfx/gpu/ref.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace vl::gfx::gpu {

// Fast math lets the compiler reorder and assume finite values; safe math keeps IEEE
// semantics (NaN, infinities, signed zeros).
enum class MathMode : uint8_t { safe, fast };

struct CompileOptions {
  MathMode math_mode = MathMode::fast;
};

enum class FunctionType : uint8_t { vertex, fragment };

class Function : public Object {
 public:
  virtual const std::string& name() const = 0;
  virtual FunctionType function_type() const = 0;
};

class Library : public Object {
 public:
  // The entry point of that name, or null.
  virtual Ref<Function> new_function(std::string_view name) const = 0;
};

}  // namespace vl::gfx::gpu
