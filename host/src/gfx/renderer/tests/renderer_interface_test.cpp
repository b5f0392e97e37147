// The renderer interface's binary shape (virtual slots in their order, the value types'
// defaults) and its one test seam, which replaces what create_metal makes.
#include "vl/gfx/renderer.hpp"
#include "vl/gfx/testkit/recording_renderer.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace vl::gfx {
namespace {

// The vtable slot of a virtual member function under the Itanium C++ ABI, which this
// build uses: the pointer's first word is 1 + the slot's byte offset in the vtable.
template <class F>
size_t slot_of(F member) {
  static_assert(sizeof(F) == 2 * sizeof(uintptr_t));
  uintptr_t word;
  std::memcpy(&word, &member, sizeof(word));
  return (word - 1) / sizeof(void*);
}

TEST(RendererInterface, SlotsInTheirOrder) {
  // Slots 0 and 1 are the complete and the deleting destructor.
  const size_t slots[] = {
      slot_of(&Renderer::set_layer),        slot_of(&Renderer::create_texture),
      slot_of(&Renderer::destroy_texture),  slot_of(&Renderer::texture_info),
      slot_of(&Renderer::upload),           slot_of(&Renderer::create_buffer),
      slot_of(&Renderer::destroy_buffer),   slot_of(&Renderer::update_buffer),
      slot_of(&Renderer::buffer_stats),     slot_of(&Renderer::set_targets),
      slot_of(&Renderer::clear),            slot_of(&Renderer::draw),
      slot_of(&Renderer::draw_light_pools), slot_of(&Renderer::stretch),
      slot_of(&Renderer::generate_mipmaps), slot_of(&Renderer::read_back),
      slot_of(&Renderer::present),          slot_of(&Renderer::present_image),
      slot_of(&Renderer::frame),            slot_of(&Renderer::image_frame),
  };
  for (size_t i = 0; i < std::size(slots); ++i) EXPECT_EQ(slots[i], i + 2) << "operation " << i;
}

TEST(RendererInterface, DefaultDepthStencilAndDrawCall) {
  const uint8_t expected[16] = {0, 0, 4, 0, 1, 1, 1, 8, 1, 1, 1, 8, 0xFF, 0xFF, 0, 0};
  const DepthStencilDesc desc;
  EXPECT_EQ(std::memcmp(&desc, expected, 16), 0);

  const DrawCall draw;
  EXPECT_EQ(std::memcmp(&draw.depth_stencil, expected, 16), 0);
  const PipelineKey zero_key{};
  EXPECT_EQ(std::memcmp(&draw.key, &zero_key, sizeof zero_key), 0);
  for (const StreamData& s : draw.streams) {
    EXPECT_EQ(s.data, nullptr);
    EXPECT_EQ(s.buffer, nullptr);
  }
  EXPECT_EQ(draw.indices, nullptr);
  EXPECT_EQ(draw.index_buffer, nullptr);
  EXPECT_EQ(draw.vs_constants, nullptr);
  EXPECT_EQ(draw.ps_constants_size, 0u);
}

#if VL_TEST_HOOKS
TEST(RendererInterface, ATestReplacesWhatCreateMetalMakes) {
  {
    testkit::RecordingFactory factory;
    PresentOptions options;
    options.capture_frames = {3, 5};
    std::unique_ptr<Renderer> renderer = Renderer::create_metal(options);
    ASSERT_NE(renderer, nullptr);
    EXPECT_EQ(factory.made(), 1u);
    ASSERT_EQ(factory.last(), renderer.get());
    EXPECT_EQ(factory.last()->options().capture_frames, options.capture_frames);
    renderer.reset();
    EXPECT_EQ(factory.destroyed(), 1u);
    EXPECT_EQ(factory.last(), nullptr);
  }
  // Without the factory, create_metal makes the renderer of the GPU interface again.
  const std::unique_ptr<Renderer> real = Renderer::create_metal({});
  EXPECT_NE(real, nullptr);
  EXPECT_EQ(dynamic_cast<testkit::RecordingRenderer*>(real.get()), nullptr);
}
#endif

}  // namespace
}  // namespace vl::gfx
