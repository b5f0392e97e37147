// Calling the entry points of compiled shaders: their resources bound so that every read
// stays inside memory the GPU owns, vertex attributes fetched, and the services the
// shaders call back for (sampling, discarding, derivatives).
#pragma once

#include "msl/vl_msl_abi.h"
#include "sampler.hpp"
#include "states.hpp"
#include "vertex_fetch.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vl::gfx::soft {

// How a fragment reaches the other fragments of its 2 x 2 quad. Without one, derivatives
// are zero, so implicit sampling reads the most detailed level the sampler allows.
class QuadLanes {
 public:
  virtual ~QuadLanes() = default;
  // The differences of `value` (count floats) between horizontal and vertical neighbours.
  virtual void derivatives(const float* value, uint32_t count, float* ddx, float* ddy) = 0;
  // True while the fragment runs on derivatives that are not yet known, so that what it
  // computes is thrown away: texture reads then return zeros without reading.
  virtual bool guessing() const = 0;
};

// The sampling plans of one draw, kept by texture and sampler. They are forgotten when the
// draw changes, since its textures and samplers may go with it.
class SamplingPlans {
 public:
  const SamplingPlan& plan(const SoftTexture& texture, const gpu::SamplerDescriptor& sampler) {
    for (const SamplingPlan& p : plans_)
      if (&p.texture() == &texture && &p.sampler() == &sampler) return p;
    return plans_.emplace_back(texture, sampler);
  }
  void clear() { plans_.clear(); }

 private:
  std::vector<SamplingPlan> plans_;
};

// What is bound for one stage of a draw.
struct StageResources {
  StageBuffers buffers;
  std::array<const SoftTexture*, VL_MSL_MAX_TEXTURES> textures{};
  std::array<const SoftSamplerState*, VL_MSL_MAX_SAMPLERS> samplers{};
};

// The bindings an entry point is called with. A buffer shorter than the type its
// parameter names, or not aligned for it, is copied into zero-filled memory of its own;
// a missing one reads zeros.
class ShaderBindings {
 public:
  ShaderBindings(const vl_msl_entry& entry, const StageResources& resources);
  const vl_msl_bindings& abi() const { return abi_; }

 private:
  struct AlignedDelete {
    void operator()(std::byte* p) const { ::operator delete[](p, std::align_val_t(64)); }
  };
  const void* copy(const BoundBuffer& buffer, uint64_t size);

  vl_msl_bindings abi_{};
  std::vector<std::unique_ptr<std::byte[], AlignedDelete>> scratch_;
};

// Shades one vertex into `out` (the vertex function's output_size bytes).
void run_vertex(const SoftRenderPipelineState& pipeline, const ShaderBindings& bindings,
                const StageBuffers& vertex_buffers, uint32_t vertex, uint32_t instance, std::byte* out);

// What the services that a fragment function calls back for act on.
struct FragmentInvocation {
  bool discarded = false;
  QuadLanes* quad = nullptr;
  SamplingPlans* plans = nullptr;
};

// Fragments shaded on this thread while it lives: their discards are noted here, their
// derivatives go to `quad` (zero without one) and their samples keep their plans in `plans`
// (when there is one).
class FragmentCalls {
 public:
  FragmentCalls(QuadLanes* quad, SamplingPlans* plans);
  ~FragmentCalls();
  FragmentCalls(const FragmentCalls&) = delete;
  FragmentCalls& operator=(const FragmentCalls&) = delete;

  // Shades one fragment; false when the fragment function discarded it.
  bool run(const SoftFunction& function, const ShaderBindings& bindings, const std::byte* stage_in,
           const vl_msl_fragment_builtins& builtins, float* colour) {
    invocation_.discarded = false;
    function.entry().fragment(&bindings.abi(), stage_in, &builtins, colour);
    return !invocation_.discarded;
  }
  // Shades a quad through the function's quad entry point: the lanes that discarded, or
  // VL_MSL_QUAD_UNFORESEEN.
  uint32_t run_quad(const SoftFunction& function, const ShaderBindings& bindings, vl_msl_quad& quad,
                    float (*colour)[4]) {
    return function.entry().quad(&bindings.abi(), &quad, colour);
  }

 private:
  FragmentInvocation invocation_;
  FragmentInvocation* outer_;
};

// Shades one fragment on its own; false when the fragment function discarded it.
bool run_fragment(const SoftFunction& function, const ShaderBindings& bindings, const std::byte* stage_in,
                  const vl_msl_fragment_builtins& builtins, float* colour, QuadLanes* quad,
                  SamplingPlans* plans = nullptr);

// The services a loaded shader library is given.
const vl_msl_host& shader_host();

}  // namespace vl::gfx::soft
