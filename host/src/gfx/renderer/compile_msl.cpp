/*
 * Compiles Metal shader source on the default device and returns the problem as text; an empty
 * string means it compiled and both entry points exist.
 */
#include "vl/gfx/compile_msl.hpp"

#include "vl/gfx/gpu/device.hpp"

namespace vl::gfx {

std::string compile_msl(std::string_view source) {
  const gpu::Ref<gpu::Device> device = gpu::system_default_device();
  if (!device) return "no Metal device";
  auto library = device->new_library(source, {});
  if (!library) return library.error().empty() ? "compile failed" : library.error();
  if (!(*library)->new_function("vs_main") || !(*library)->new_function("fs_main")) return "entry points missing";
  return {};
}

}  // namespace vl::gfx
