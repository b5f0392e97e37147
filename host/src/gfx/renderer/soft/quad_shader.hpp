// Runs a fragment function over the four fragments of a 2 x 2 quad as a GPU runs them side
// by side, so that a derivative is the difference of a value between the lanes of the quad
// (coarse derivatives: d/dx from the top two lanes, d/dy from the left two), and implicit
// sampling picks its mip level from them.
//
// The lanes run one after the other, so a lane's neighbours have not reached a derivative
// when it does. The quad is run in passes instead: the first runs each lane on guessed
// derivatives (zero) and notes the values it took derivatives of; each further pass hands
// every lane the differences of the values noted in the pass before, and notes them again.
// Once a pass notes the same values as the one before, every derivative it handed out came
// from the values the lanes really have, and its results stand. Values that do not depend
// on derivatives taken before them (the usual case) settle in the second pass. A lane that
// takes no derivative runs once; helper lanes run only while derivatives are needed.
#pragma once

#include "shader_calls.hpp"

#include <cstdint>
#include <vector>

namespace vl::gfx::soft {

struct QuadLaneInputs {
  std::byte* stage_in[4];
  vl_msl_fragment_builtins builtins[4];
};

class QuadShader final : public QuadLanes {
 public:
  // Shades the lanes of `live` (bit i: lane i, numbered left to right, top to bottom) into
  // colour[lane]; returns the live lanes that discarded.
  uint32_t run(const SoftFunction& function, const ShaderBindings& bindings, const QuadLaneInputs& inputs,
               uint32_t live, float (*colour)[4]);

  // A new draw: what the quads sampled before may be gone.
  void begin_draw() { plans_.clear(); }

  void derivatives(const float* value, uint32_t count, float* ddx, float* ddy) override;
  bool guessing() const override { return pass_ == 0 && lane_guessing_; }

 private:
  // One derivative the lanes take, by the order they take it in.
  struct Call {
    uint32_t count = 0;
    uint32_t lanes = 0;  // that reached it
    float value[4][4] = {};
    float ddx[4] = {}, ddy[4] = {};
  };

  // What one quad is shaded with.
  struct Quad {
    FragmentCalls& calls;
    const SoftFunction& function;
    const ShaderBindings& bindings;
    const QuadLaneInputs& inputs;
    float (*colour)[4];
  };
  // Runs the lanes of `lanes` once, one after the other, and notes in `discarded` which
  // discarded; returns those that took a derivative. Inlined: it runs for every fragment.
  [[gnu::always_inline]] inline uint32_t run_lanes(const Quad& quad, uint32_t lanes, uint32_t& discarded);
  // The derivatives of each call from the values the lanes had at it.
  void difference(Call& call) const;
  bool settled() const;

  uint32_t pass_ = 0, lane_ = 0, call_ = 0;
  bool lane_guessing_ = false;
  SamplingPlans plans_;
  std::vector<Call> noted_;   // in this pass
  std::vector<Call> handed_;  // noted in the pass before, with their differences
};

}  // namespace vl::gfx::soft
