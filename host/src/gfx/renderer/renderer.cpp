/*
 * Creates the Metal renderer on the system's default device. Builds with VL_TEST_HOOKS can install
 * a factory that takes its place, which affects only later calls of create_metal.
 */
#include "vl/gfx/renderer.hpp"

#include "metal_renderer.hpp"

namespace vl::gfx {

#if VL_TEST_HOOKS
namespace {
// The function-local static is constructed on first use, so an override set during static
// initialisation still finds it ready.
RendererFactory& factory_override() {
  static RendererFactory factory;
  return factory;
}
}  // namespace

void override_create_metal(RendererFactory factory) { factory_override() = std::move(factory); }
#endif

std::unique_ptr<Renderer> Renderer::create_metal(const PresentOptions& options) {
#if VL_TEST_HOOKS
  if (factory_override()) return factory_override()(options);
#endif
  return std::make_unique<MetalRenderer>(options, gpu::system_default_device());
}

}  // namespace vl::gfx
