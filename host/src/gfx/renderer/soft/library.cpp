/*
 * Looks entry points up by name; each function shares the module that holds its entry's memory.
 */
#include "library.hpp"

namespace vl::gfx::soft {

gpu::Ref<gpu::Function> SoftLibrary::new_function(std::string_view name) const {
  for (const EntryPoint& e : entries_)
    if (e.name == name) return gpu::make_ref<SoftFunction>(module_, e.name, *e.entry, e.returns_sample, e.math_mode);
  return nullptr;
}

}  // namespace vl::gfx::soft
