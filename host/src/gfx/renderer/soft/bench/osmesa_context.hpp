// What the llvmpipe sides of vl-raster-bench share: an OSMesa context drawing into a BGRA
// picture whose rows run top to bottom, and GLSL programs.
#pragma once

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/osmesa.h>

#include "vl/result.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vl::gfx::bench {

class OsmesaContext {
 public:
  // Fails when OSMesa makes no context of that size.
  static Result<OsmesaContext> create(uint32_t width, uint32_t height);
  OsmesaContext(OsmesaContext&& other) noexcept;
  OsmesaContext& operator=(OsmesaContext&&) = delete;
  ~OsmesaContext();

  const std::vector<uint8_t>& picture() const { return *picture_; }
  std::string renderer() const;

 private:
  OsmesaContext() = default;
  OSMesaContext context_ = nullptr;
  std::unique_ptr<std::vector<uint8_t>> picture_;
};

// A linked program of the two shaders, with the attribute names bound to 0, 1, 2, ...
Result<GLuint> link_program(const char* vertex, const char* fragment, const std::vector<const char*>& attributes);

// A BGRA8 texture of one level, bound to texture unit 0's 2D target, filtered linearly and
// addressed by `wrap` along both axes.
GLuint bgra_texture(uint32_t width, uint32_t height, const uint32_t* pixels, GLint wrap);

}  // namespace vl::gfx::bench
