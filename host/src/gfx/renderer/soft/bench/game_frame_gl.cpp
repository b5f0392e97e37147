// The game-like frame through OpenGL on llvmpipe: the same vertices, indices, matrices and
// DXT blocks, with shaders that do what the fixed-function stages do (two modulating
// texture stages, linear fog from the view-space depth, Direct3D's half-pixel offset).
#include "game_frame_data.hpp"
#include "osmesa_context.hpp"

namespace vl::gfx::bench {
namespace {

// The vector stands on the left of the matrices, as in Direct3D. The half-pixel shift is scaled by
// w so that it survives the perspective division, and z is remapped from Direct3D's 0..w to
// OpenGL's -w..w: 0 becomes -w and w stays w.
constexpr const char* kVertexGlsl = R"(#version 130
in vec3 position;
in vec4 diffuse;
in vec2 uv0;
in vec2 uv1;
uniform mat4 wvp;
uniform mat4 wv;
uniform vec2 half_pixel;
out vec4 v_diffuse;
out vec2 v_uv0;
out vec2 v_uv1;
out float v_fogz;
void main() {
  vec4 p = vec4(position, 1.0);
  vec4 clip = p * wvp;
  clip.xy += half_pixel * clip.w;
  gl_Position = vec4(clip.xy, 2.0 * clip.z - clip.w, clip.w);
  v_fogz = (p * wv).z;
  v_diffuse = diffuse;
  v_uv0 = uv0;
  v_uv1 = uv1;
}
)";
// Each stage is clamped before the next uses it, as in the fixed-function pipeline. With fog from
// 60 to 340, a view depth of 200 gives f = 140 / 280 = 0.5, half fog and half surface; alpha is
// left without fog.
constexpr const char* kFragmentGlsl = R"(#version 130
in vec4 v_diffuse;
in vec2 v_uv0;
in vec2 v_uv1;
in float v_fogz;
uniform sampler2D t0;
uniform sampler2D t1;
uniform vec3 fog_colour;
uniform vec2 fog;
out vec4 result;
void main() {
  vec4 c = clamp(texture(t0, v_uv0) * v_diffuse, 0.0, 1.0);
  c = clamp(texture(t1, v_uv1) * c, 0.0, 1.0);
  float f = clamp((fog.y - v_fogz) / (fog.y - fog.x), 0.0, 1.0);
  result = vec4(mix(fog_colour, c.rgb, f), c.a);
}
)";

void colour_of(uint32_t argb, float* rgba) {
  rgba[0] = float((argb >> 16) & 255) / 255.0f;
  rgba[1] = float((argb >> 8) & 255) / 255.0f;
  rgba[2] = float(argb & 255) / 255.0f;
  rgba[3] = float(argb >> 24) / 255.0f;
}

GLuint upload(const GameTexture& t) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  const GLenum format = t.dxt5 ? GL_COMPRESSED_RGBA_S3TC_DXT5_EXT : GL_COMPRESSED_RGBA_S3TC_DXT1_EXT;
  // A mipmapping filter needs the complete chain down to 1 x 1, or the texture counts as
  // incomplete. The size passed is in texels even where the data is one whole block.
  for (uint32_t level = 0; level < kGameTextureLevels; ++level) {
    const GLsizei size = GLsizei(kGameTextureSize >> level);
    glCompressedTexImage2D(GL_TEXTURE_2D, GLint(level), format, size, size, 0, GLsizei(t.levels[level].size()),
                           t.levels[level].data());
  }
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  return texture;
}

}  // namespace

// Draws the frame repeatedly and returns the timings with the last picture. The thread count is
// ignored here. The context has to exist before any OpenGL call, and all content is built and
// uploaded before the first clock reading.
Result<Run> run_game_frame_llvmpipe(SceneSize size, uint32_t, int frames) {
  auto context = OsmesaContext::create(size.width, size.height);
  if (!context) return Error{context.error()};
  Run run;
  run.renderer = context->renderer();
  // The names stand in the order of the attribute indices 0 to 3 that the pointers below use.
  auto program = link_program(kVertexGlsl, kFragmentGlsl, {"position", "diffuse", "uv0", "uv1"});
  if (!program) return Error{program.error()};
  glUseProgram(*program);
  const GameFrame frame = make_game_frame(size);

  std::vector<GLuint> textures;
  for (const GameTexture& t : frame.textures) textures.push_back(upload(t));
  GLuint buffers[2] = {}, array = 0;
  glGenBuffers(2, buffers);
  glGenVertexArrays(1, &array);
  // The vertex array has to be bound before the index buffer, because it records that binding
  // along with the attribute pointers.
  glBindVertexArray(array);
  glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(frame.vertices.size() * sizeof(GameVertex)), frame.vertices.data(),
               GL_STATIC_DRAW);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(frame.indices.size() * 2), frame.indices.data(), GL_STATIC_DRAW);
  const auto stride = GLsizei(sizeof(GameVertex));
  for (GLuint i = 0; i < 4; ++i) glEnableVertexAttribArray(i);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(offsetof(GameVertex, x)));
  // A8R8G8B8 lies in little-endian memory as blue, green, red, alpha. GL_BGRA puts the channels
  // back in order, and normalising maps 255 to 1.0.
  glVertexAttribPointer(1, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, stride,
                        reinterpret_cast<const void*>(offsetof(GameVertex, diffuse)));
  glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(offsetof(GameVertex, u0)));
  glVertexAttribPointer(3, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(offsetof(GameVertex, u1)));

  const GLint wvp = glGetUniformLocation(*program, "wvp"), wv = glGetUniformLocation(*program, "wv");
  glUniform1i(glGetUniformLocation(*program, "t0"), 0);
  glUniform1i(glGetUniformLocation(*program, "t1"), 1);
  float fog[4];
  colour_of(frame.fog_colour, fog);
  glUniform3f(glGetUniformLocation(*program, "fog_colour"), fog[0], fog[1], fog[2]);
  glUniform2f(glGetUniformLocation(*program, "fog"), frame.fog_start, frame.fog_end);
  // Clip space is 2 units wide, so 1 / width is half a pixel: at 640 a pixel is 2 / 640. The y
  // part is negative because Direct3D counts rows downwards and OpenGL's y points up.
  glUniform2f(glGetUniformLocation(*program, "half_pixel"), 1.0f / float(size.width), -1.0f / float(size.height));
  // The products are computed once, in step with the draws, so matrix arithmetic stays out of the
  // timed frames.
  std::vector<Matrix> world_view, world_view_projection;
  for (const GameDraw& d : frame.draws) {
    world_view.push_back(multiply(d.world, frame.view));
    world_view_projection.push_back(multiply(world_view.back(), frame.projection));
  }

  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glViewport(0, 0, GLsizei(size.width), GLsizei(size.height));
  float clear[4];
  colour_of(frame.clear_colour, clear);
  glClearColor(clear[0], clear[1], clear[2], clear[3]);
  glClearDepth(1);
  glClearStencil(0);
  // Frames -3 to -1 warm up: they are drawn in full but neither wait for a turn nor enter the
  // timings.
  for (int f = -3; f < frames; ++f) {
    if (f >= 0) await_turn();
    const int64_t start = now_ns();
    // glClear obeys the depth mask, and the blended draws at the end of the previous frame left it
    // off. Without this line the old depth values would stay.
    glDepthMask(GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    for (size_t i = 0; i < frame.draws.size(); ++i) {
      const GameDraw& d = frame.draws[i];
      if (d.blended) glEnable(GL_BLEND);
      else glDisable(GL_BLEND);
      glDepthMask(d.blended ? GL_FALSE : GL_TRUE);
      // GL_TRUE transposes on upload, as the matrices are stored row by row and OpenGL expects
      // columns. The shader's vector-times-matrix product then matches multiply's row-vector
      // order.
      glUniformMatrix4fv(wvp, 1, GL_TRUE, &world_view_projection[i].m[0][0]);
      glUniformMatrix4fv(wv, 1, GL_TRUE, &world_view[i].m[0][0]);
      glActiveTexture(GL_TEXTURE0);
      glBindTexture(GL_TEXTURE_2D, textures[d.textures[0]]);
      glActiveTexture(GL_TEXTURE1);
      glBindTexture(GL_TEXTURE_2D, textures[d.textures[1]]);
      // The offset is in bytes, two per index, and first_vertex is added to each index because the
      // indices count from the start of their own patch.
      glDrawElementsBaseVertex(GL_TRIANGLES, GLsizei(d.index_count), GL_UNSIGNED_SHORT,
                               reinterpret_cast<const void*>(uintptr_t(d.first_index) * 2), GLint(d.first_vertex));
    }
    // Waits until the frame is really drawn; otherwise the clock could stop while work is still
    // queued.
    glFinish();
    if (f >= 0) run.frame_ms.push_back(milliseconds_between(start, now_ns()));
  }
  // OpenGL keeps an error flag until it is read, so this one check after the loop also covers the
  // setup and every frame.
  if (glGetError() != GL_NO_ERROR) return fail("OpenGL reported an error");
  run.picture = context->picture();
  return run;
}

}  // namespace vl::gfx::bench
