// The state caches: libraries by shader key, pipelines by pipeline key with a one-entry
// memo in front, depth-stencil states and samplers by their descriptions. A failure is
// cached too (as null), so it is reported once and never retried.
#include "metal_mappings.hpp"
#include "metal_renderer.hpp"
#include "vl/gfx/generate_msl.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vl::gfx {

// Looks the library up by a copy of the shader key with the element offsets zeroed, so two draws
// whose layouts differ only in offsets, say a colour at 12 or at 16, share one compiled library.
// Returns a borrowed pointer that the cache owns, or null when there is no usable shader.
gpu::Library* MetalRenderer::library_for(const ShaderKey& draw_key) {
  // The shader text does not depend on where elements sit in their vertex.
  ShaderKey key = draw_key;
  for (VertexElement& e : key.elements) e.offset = 0;
  if (auto found = libraries.find(key); found != libraries.end()) return found->second.get();

  gpu::Ref<gpu::Library> library;
  const std::string source = generate_msl(key);
  if (!source.empty()) {
    // Safe math keeps the compiler from assuming that NaN and infinity never occur.
    auto compiled = device->new_library(source, {gpu::MathMode::safe});
    if (compiled)
      library = std::move(*compiled);
    else
      std::fprintf(stderr, "[METAL] shader compile failed: %s\n%s\n", compiled.error().c_str(), source.c_str());
  }
  // An empty source or a failed compile reaches this point with a null library, and that null is
  // stored as the answer for the key. The empty source adds no message here.
  return libraries.emplace(key, std::move(library)).first->second.get();
}

// Tries the memo, then the map, then builds the pipeline from the library that library_for finds.
// The result is borrowed from the cache and may be null, so a caller has to check it before
// drawing.
gpu::RenderPipelineState* MetalRenderer::pipeline_for(const PipelineKey& key) {
  // last_valid is needed beside the pointer because a null last_pipeline is itself a remembered
  // answer, that of a failed key.
  if (last_valid && KeyEqual{}(last_key, key)) return last_pipeline;

  gpu::RenderPipelineState* pipeline;
  if (auto found = pipelines.find(key); found != pipelines.end()) {
    pipeline = found->second.get();
  } else {
    gpu::Ref<gpu::RenderPipelineState> made;
    if (gpu::Library* library = library_for(key.shader)) {
      gpu::RenderPipelineDescriptor d;
      d.vertex_function = library->new_function("vs_main");
      d.fragment_function = library->new_function("fs_main");
      // This takes the full key with its real offsets. They were removed only from the copy used
      // for the shader, so layouts that share a library still get pipelines of their own.
      d.vertex_descriptor = vertex_descriptor(key);
      if (key.has_color) {
        gpu::ColourAttachmentDescriptor& a = d.colour_attachment;
        a.pixel_format = gpu::PixelFormat::bgra8_unorm;
        a.write_mask = colour_write_mask(key.color_write_mask);
        if (key.blend_enable) {
          a.blending_enabled = true;
          a.source_rgb_blend_factor = blend_factor(key.src_blend);
          a.destination_rgb_blend_factor = blend_factor(key.dst_blend);
          a.rgb_blend_operation = blend_operation(key.blend_op);
          a.source_alpha_blend_factor = blend_factor(key.src_blend_alpha);
          a.destination_alpha_blend_factor = blend_factor(key.dst_blend_alpha);
          a.alpha_blend_operation = blend_operation(key.blend_op_alpha);
        }
      }
      // The format combines depth and stencil, so both attachments must name it. Metal requires a
      // pipeline's attachment formats to match those of the render pass it is used in.
      if (key.has_depth) {
        d.depth_attachment_pixel_format = gpu::PixelFormat::depth32_float_stencil8;
        d.stencil_attachment_pixel_format = gpu::PixelFormat::depth32_float_stencil8;
      }
      auto created = device->new_render_pipeline_state(d);
      if (created)
        made = std::move(*created);
      else
        std::fprintf(stderr, "[METAL] pipeline failed: %s\n", created.error().c_str());
    }
    pipeline = pipelines.emplace(key, std::move(made)).first->second.get();
  }
  last_key = key;
  last_pipeline = pipeline;
  last_valid = true;
  return pipeline;
}

// Returns the cached state for the description that takes effect, which depends on the current
// depth member as well as on the argument. The lookup has to use desc, not wanted, or draws
// without a depth target would fill the cache with equal states.
gpu::DepthStencilState* MetalRenderer::depth_state(const DepthStencilDesc& wanted) {
  // Every draw without a depth target shares one state.
  const DepthStencilDesc desc = depth != nullptr ? wanted : DepthStencilDesc{};
  if (auto found = depth_states.find(desc); found != depth_states.end()) return found->second.get();

  gpu::DepthStencilDescriptor d;
  // With the depth test off, depth_write is ignored too: both fields keep the descriptor's
  // defaults.
  if (desc.depth_test) {
    d.depth_compare_function = compare_function(desc.depth_func);
    d.depth_write_enabled = desc.depth_write;
  }
  if (desc.stencil) {
    // The two faces have their own operations and comparison but share one pair of read and write
    // masks.
    auto face = [&](const StencilFace& f) {
      return gpu::StencilDescriptor{stencil_operation(f.fail), stencil_operation(f.depth_fail),
                                    stencil_operation(f.pass), compare_function(f.func),
                                    desc.read_mask, desc.write_mask};
    };
    d.front_face_stencil = face(desc.front);
    d.back_face_stencil = face(desc.back);
  }
  return depth_states.emplace(desc, device->new_depth_stencil_state(d)).first->second.get();
}

// The description comes by value because it is normalised before it serves as the key. For a
// texture without mips, descriptions that differ only in mip filter or top level then end up at
// the same sampler.
gpu::SamplerState* MetalRenderer::sampler(SamplerDesc desc, bool has_mips) {
  if (!has_mips) {
    desc.mip_filter = 0;
    desc.max_mip_level = 0;
  }
  if (auto found = sampler_states.find(desc); found != sampler_states.end()) return found->second.get();

  constexpr uint8_t kLinear = 2, kAnisotropic = 3;
  // Anisotropic counts as linear here, since Metal expresses anisotropy through max_anisotropy and
  // not as a filter: 0 and 1 give nearest, 2 and above give linear.
  auto filter = [](uint8_t f) { return f >= kLinear ? gpu::SamplerMinMagFilter::linear : gpu::SamplerMinMagFilter::nearest; };
  gpu::SamplerDescriptor d;
  d.s_address_mode = address_mode(desc.address_u);
  d.t_address_mode = address_mode(desc.address_v);
  d.r_address_mode = address_mode(desc.address_w);
  d.mag_filter = filter(desc.mag_filter);
  d.min_filter = filter(desc.min_filter);
  d.mip_filter = desc.mip_filter == 0   ? gpu::SamplerMipFilter::not_mipmapped
                 : desc.mip_filter == 1 ? gpu::SamplerMipFilter::nearest
                                        : gpu::SamplerMipFilter::linear;
  // Metal accepts 1 to 16, so a requested 0 becomes 1 and a requested 40 becomes 16. Without an
  // anisotropic filter the field keeps its default.
  if (desc.min_filter == kAnisotropic || desc.mag_filter == kAnisotropic)
    d.max_anisotropy = desc.max_anisotropy == 0 ? 1 : std::min<uint32_t>(desc.max_anisotropy, 16);
  d.border_colour = desc.border_white ? gpu::SamplerBorderColour::opaque_white
                                      : gpu::SamplerBorderColour::transparent_black;
  // As in Direct3D 9, the maximum mip level is the most detailed one allowed, hence a lower clamp
  // on the level of detail: with 2, levels 0 and 1 are not sampled.
  d.lod_min_clamp = float(desc.max_mip_level);
  return sampler_states.emplace(desc, device->new_sampler_state(d)).first->second.get();
}

}  // namespace vl::gfx
