// Programs are not translated yet: every translation fails, so a key that names a
// program yields no source and is reported, and never falls back to the fixed-function
// stages.
#include "vl/gfx/sm/translate.hpp"

namespace vl::gfx::sm {
namespace {

std::string refuse(std::string& error) {
  error = "shader programs are not translated yet";
  return {};
}

}  // namespace

std::string vertex_function(const Program&, const ShaderKey&, std::string& error) { return refuse(error); }

std::string fragment_function(const Program&, const ShaderKey&, std::string& error) { return refuse(error); }

}  // namespace vl::gfx::sm
