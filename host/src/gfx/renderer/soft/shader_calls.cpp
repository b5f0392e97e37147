/*
 * Lets compiled shaders reach the textures, samplers and buffers bound for a draw. A shader calls
 * back through a table of plain functions that carry no context, so those that need the running
 * fragment find it through a thread-local pointer, which FragmentCalls sets and puts back. The
 * sampling callbacks turn their arguments into a LevelOfDetail and read through a SamplingPlan.
 * ShaderBindings is built before the entry point runs and must outlive the call, as it owns the
 * copied buffers.
 */
#include "shader_calls.hpp"

#include "msl/vl_msl_texels.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

namespace vl::gfx::soft {
namespace {

// Null while no FragmentCalls lives on this thread, so the services test it before use: a discard
// then does nothing and derivatives come out as zero.
thread_local FragmentInvocation* current = nullptr;

void host_discard() {
  if (current != nullptr) current->discarded = true;
}

void host_derivatives(const float* value, uint32_t count, float* ddx, float* ddy) {
  if (current != nullptr && current->quad != nullptr) {
    current->quad->derivatives(value, count, ddx, ddy);
    return;
  }
  std::fill(ddx, ddx + count, 0.0f);
  std::fill(ddy, ddy + count, 0.0f);
}

bool guessing() { return current != nullptr && current->quad != nullptr && current->quad->guessing(); }

// The plan that samples texture with sampler: the invocation's, or `own`.
const SamplingPlan& plan_of(const vl_msl_texture* texture, const vl_msl_sampler* sampler,
                            std::optional<SamplingPlan>& own) {
  // Static because plans are looked up by the sampler's address and keep a pointer to it; a local
  // descriptor would leave them dangling.
  static const gpu::SamplerDescriptor kDefault;
  const auto& t = *static_cast<const SoftTexture*>(texture->texture);
  const gpu::SamplerDescriptor& d =
      sampler != nullptr ? static_cast<const SoftSamplerState*>(sampler->sampler)->descriptor() : kDefault;
  // The result lives in the draw's plans or in the caller's `own`. One from the draw's plans lasts
  // only until another plan is added, since the vector may then move.
  return current != nullptr && current->plans != nullptr ? current->plans->plan(t, d) : own.emplace(t, d);
}

uint32_t coordinate_count(const SamplingPlan& plan) {
  return plan.texture().texture_type() == gpu::TextureType::cube ? 3 : 2;
}

void store(const Float4& c, float* out) { std::copy(c.begin(), c.end(), out); }

// Samples texture with sampler at coord into out, at the level of detail that
// level_of(plan) gives; zeros without a texture, or while the fragment guesses.
template <class Level>
void sample_into(const vl_msl_texture* texture, const vl_msl_sampler* sampler, const float* coord, float* out,
                 Level level_of) {
  if (texture == nullptr) {
    std::fill(out, out + 4, 0.0f);
    return;
  }
  std::optional<SamplingPlan> own;
  const SamplingPlan& plan = plan_of(texture, sampler, own);
  // Worked out before the guessing test, so that a fragment that is guessing still hands its
  // coordinates to the quad when derivatives are needed.
  const LevelOfDetail level = level_of(plan);
  if (guessing()) {
    std::fill(out, out + 4, 0.0f);
    return;
  }
  store(plan.sample(coord, level), out);
}

void host_sample(const vl_msl_texture* texture, const vl_msl_sampler* sampler, const float* coord, uint32_t kind,
                 float lod, float* out) {
  sample_into(texture, sampler, coord, out, [&](const SamplingPlan& plan) {
    LevelOfDetail level;
    // The value is a level for VL_MSL_LOD_LEVEL and otherwise a bias, zero when implicit. If the
    // level of detail cannot matter, the kind stays `level` and the quad is not asked for
    // derivatives.
    level.value = kind == VL_MSL_LOD_IMPLICIT ? 0 : lod;
    if (kind != VL_MSL_LOD_LEVEL && plan.level_of_detail_matters()) {
      level.kind = LevelOfDetail::Kind::derivatives;
      host_derivatives(coord, coordinate_count(plan), level.ddx.data(), level.ddy.data());
    }
    return level;
  });
}

void host_sample_gradient(const vl_msl_texture* texture, const vl_msl_sampler* sampler, const float* coord, float bias,
                          const float* ddx, const float* ddy, float* out) {
  sample_into(texture, sampler, coord, out, [&](const SamplingPlan& plan) {
    LevelOfDetail level;
    level.kind = LevelOfDetail::Kind::derivatives;
    level.value = bias;
    const uint32_t count = coordinate_count(plan);
    std::copy(ddx, ddx + count, level.ddx.begin());
    std::copy(ddy, ddy + count, level.ddy.begin());
    return level;
  });
}

// Samples four lanes at once, with coord[k][l] holding component k of lane l. Lane 1 minus lane 0
// gives ddx and lane 2 minus lane 0 gives ddy, shared by all four lanes: u values of 0.10, 0.12,
// 0.15 and 0.17 give 0.02 and 0.05. The count must not exceed 3, the size of the arrays.
void host_sample_lanes(const vl_msl_texture* texture, const vl_msl_sampler* sampler, const float (*coord)[4],
                       uint32_t count, uint32_t kind, const float* lod, float (*out)[4]) {
  float ddx[3] = {}, ddy[3] = {};
  for (uint32_t k = 0; k < count; ++k) {
    ddx[k] = coord[k][1] - coord[k][0];
    ddy[k] = coord[k][2] - coord[k][0];
  }
  // Both pointers are tested before the last condition, which reads through them.
  const bool implicit = kind != VL_MSL_LOD_LEVEL && texture != nullptr && sampler != nullptr &&
                        vl_msl::level_of_detail_matters(sampler->plain, texture->mip_levels);
  for (int l = 0; l < 4; ++l) {
    const float c[3] = {coord[0][l], coord[1][l], count > 2 ? coord[2][l] : 0.0f};
    float texel[4];
    if (implicit)
      host_sample_gradient(texture, sampler, c, kind == VL_MSL_LOD_IMPLICIT ? 0.0f : lod[l], ddx, ddy, texel);
    else
      host_sample(texture, sampler, c, kind, lod[l], texel);
    // Turns the result round to match the coordinates: channel first, then lane.
    for (int ch = 0; ch < 4; ++ch) out[ch][l] = texel[ch];
  }
}

void host_read(const vl_msl_texture* texture, uint32_t x, uint32_t y, uint32_t level, float* out) {
  if (texture == nullptr || guessing()) {
    std::fill(out, out + 4, 0.0f);
    return;
  }
  store(read_texel(*static_cast<const SoftTexture*>(texture->texture), x, y, level), out);
}

void** host_quad_slot() {
  // One pair per thread, both null at first; repeated calls on a thread return the same array.
  thread_local void* quads[2] = {};
  return quads;
}

// Filled by position, so the order must follow the fields of vl_msl_host, not the order of the
// functions above.
constexpr vl_msl_host kHost = {host_discard,         host_sample,    host_read,        host_derivatives,
                               host_sample_gradient, host_quad_slot, host_sample_lanes};

}  // namespace

const vl_msl_host& shader_host() { return kHost; }

// Fills only the slots that the entry point lists; the others keep the nulls that abi_ starts
// with.
ShaderBindings::ShaderBindings(const vl_msl_entry& entry, const StageResources& resources) {
  for (uint32_t i = 0; i < entry.resource_count; ++i) {
    const vl_msl_resource& r = entry.resources[i];
    switch (r.kind) {
      case VL_MSL_BUFFER_REFERENCE:
      case VL_MSL_BUFFER_POINTER: {
        const BoundBuffer& b = resources.buffers[r.index];
        const bool aligned = reinterpret_cast<uintptr_t>(b.data) % r.alignment == 0;
        // A null address passes the alignment test, so it is tested by itself. A reference of 64
        // bytes bound to 48 gets a 64-byte copy whose last 16 bytes are zero. A pointer's copy
        // keeps the whole buffer when that is longer than r.size: 100 bytes bound for a size of 16
        // stay 100.
        if (b.data != nullptr && aligned && (r.kind == VL_MSL_BUFFER_POINTER || b.length >= r.size))
          abi_.buffers[r.index] = b.data;
        else
          abi_.buffers[r.index] = copy(b, r.kind == VL_MSL_BUFFER_POINTER ? std::max<uint64_t>(b.length, r.size) : r.size);
        break;
      }
      case VL_MSL_SAMPLER:
        abi_.samplers[r.index] = resources.samplers[r.index] != nullptr ? resources.samplers[r.index]->binding() : nullptr;
        break;
      default: {
        const SoftTexture* t = resources.textures[r.index];
        abi_.textures[r.index] = t != nullptr ? t->binding() : nullptr;
        break;
      }
    }
  }
}

const void* ShaderBindings::copy(const BoundBuffer& buffer, uint64_t size) {
  // The alignment must equal the one AlignedDelete passes. The trailing () zero-fills the memory,
  // which covers whatever the buffer does not.
  std::byte* memory = new (std::align_val_t(64)) std::byte[size == 0 ? 1 : size]();
  scratch_.emplace_back(memory);
  if (buffer.data != nullptr) std::memcpy(memory, buffer.data, std::min(buffer.length, size));
  return memory;
}

// Sets no FragmentInvocation, so with none already on this thread a sample taken by the vertex
// function gets zero derivatives and builds a plan for itself.
void run_vertex(const SoftRenderPipelineState& pipeline, const ShaderBindings& bindings,
                const StageBuffers& vertex_buffers, uint32_t vertex, uint32_t instance, std::byte* out) {
  vl_msl_attribute attributes[VL_MSL_MAX_ATTRIBUTES];
  fetch_vertex(pipeline, vertex_buffers, vertex, instance, attributes);
  pipeline.vertex_function().entry().vertex(&bindings.abi(), attributes, vertex, instance, out);
}

// Saves the previous invocation, so these objects may nest; they must end in reverse order, on the
// thread that made them. Copying is barred because `current` points into the object.
FragmentCalls::FragmentCalls(QuadLanes* quad, SamplingPlans* plans)
    : invocation_{false, quad, plans}, outer_(std::exchange(current, &invocation_)) {}

FragmentCalls::~FragmentCalls() { current = outer_; }

bool run_fragment(const SoftFunction& function, const ShaderBindings& bindings, const std::byte* stage_in,
                  const vl_msl_fragment_builtins& builtins, float* colour, QuadLanes* quad, SamplingPlans* plans) {
  FragmentCalls calls(quad, plans);
  return calls.run(function, bindings, stage_in, builtins, colour);
}

}  // namespace vl::gfx::soft
