/*
 * Makes an OpenGL context that draws into ordinary memory, and builds GLSL programs and textures
 * in it. A context has to be created first: create leaves it current, and the other GL calls here
 * act on whichever context is current. Context, shader and link failures come back as errors in
 * the Result, while bgra_texture checks nothing and leaves GL's error flag to its caller.
 */
#include "osmesa_context.hpp"

#include <memory>
#include <utility>

namespace vl::gfx::bench {

Result<OsmesaContext> OsmesaContext::create(uint32_t width, uint32_t height) {
  // Pairs of name and value, ended by a zero.
  const int attributes[] = {OSMESA_FORMAT,        OSMESA_BGRA, OSMESA_DEPTH_BITS,
                            24,                   OSMESA_STENCIL_BITS, 8,
                            OSMESA_PROFILE,       OSMESA_COMPAT_PROFILE, OSMESA_CONTEXT_MAJOR_VERSION,
                            3,                    0};
  OsmesaContext c;
  c.context_ = OSMesaCreateContextAttribs(attributes, nullptr);
  if (c.context_ == nullptr) return fail("OSMesa made no context");
  // OSMesa keeps the raw address of these pixels. With the vector on the heap, moving the object
  // moves only the pointer, and drawing still lands in the same bytes.
  c.picture_ = std::make_unique<std::vector<uint8_t>>(size_t(width) * height * 4);
  if (!OSMesaMakeCurrent(c.context_, c.picture_->data(), GL_UNSIGNED_BYTE, GLsizei(width), GLsizei(height)))
    return fail("OSMesa cannot draw into the picture");
  // Rows top to bottom, as the software GPU's pictures.
  OSMesaPixelStore(OSMESA_Y_UP, 0);
  return c;
}

OsmesaContext::OsmesaContext(OsmesaContext&& other) noexcept
    : context_(std::exchange(other.context_, nullptr)), picture_(std::move(other.picture_)) {}

// A moved-from object holds a null context and is skipped. The body runs before picture_ is freed,
// so the context goes before the memory it draws into.
OsmesaContext::~OsmesaContext() {
  if (context_ != nullptr) OSMesaDestroyContext(context_);
}

std::string OsmesaContext::renderer() const { return reinterpret_cast<const char*>(glGetString(GL_RENDERER)); }

namespace {

Result<GLuint> shader(GLenum kind, const char* source) {
  const GLuint s = glCreateShader(kind);
  glShaderSource(s, 1, &source, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (ok == 0) {
    char log[2048] = {};
    glGetShaderInfoLog(s, sizeof log, nullptr, log);
    return fail("a GLSL shader did not compile: {}", log);
  }
  return s;
}

}  // namespace

Result<GLuint> link_program(const char* vertex, const char* fragment, const std::vector<const char*>& attributes) {
  auto vs = shader(GL_VERTEX_SHADER, vertex);
  if (!vs) return Error{vs.error()};
  auto fs = shader(GL_FRAGMENT_SHADER, fragment);
  if (!fs) return Error{fs.error()};
  const GLuint program = glCreateProgram();
  glAttachShader(program, *vs);
  glAttachShader(program, *fs);
  // Bound locations take effect only at linking, so this has to come before glLinkProgram.
  for (size_t i = 0; i < attributes.size(); ++i) glBindAttribLocation(program, GLuint(i), attributes[i]);
  glLinkProgram(program);
  GLint ok = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (ok == 0) return fail("a GLSL program did not link");
  return program;
}

GLuint bgra_texture(uint32_t width, uint32_t height, const uint32_t* pixels, GLint wrap) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(width), GLsizei(height), 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
  // The default minifying filter expects mipmaps; with level 0 alone the texture would be
  // incomplete, so a filter without them is set.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
  return texture;
}

}  // namespace vl::gfx::bench
