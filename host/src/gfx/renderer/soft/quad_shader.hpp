// Runs a fragment function over the four fragments of a 2 x 2 quad as a GPU runs them side
// by side, so that a derivative is the difference of a value between the lanes of the quad
// (coarse derivatives: d/dx from the top two lanes, d/dy from the left two), and implicit
// sampling picks its mip level from them.
//
// A function with a wide copy shades a whole batch of quads, all four lanes side by side, in
// one call (msl/vl_msl_wide.h), and this class is not needed. Otherwise a quad goes first to
// the function's quad entry point, which shades all its lanes in one call and foresees
// derivatives of interpolated inputs itself (metal_stdlib). A quad neither can shade (its
// lanes took different branches) is shaded again lane by lane, as follows.
//
// The lanes run one after the other, so a lane's neighbours have not reached a derivative
// when it does. Most derivatives are of an interpolated input as it is (a texture
// coordinate): the first pass hands out the differences of that input between the lanes,
// which are known before any lane runs. Others are guessed as zero. Each lane notes the
// values it took derivatives of; if every derivative handed out equals the differences of
// the values the lanes then noted, the first pass's results stand. Otherwise each further
// pass hands every lane the differences of the values noted in the pass before, and notes
// them again. Once a pass notes the same values as the one before, every derivative it
// handed out came from the values the lanes really have, and its results stand. A lane that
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
  // The calls that a batch of quads of the current draw is shaded in, made once for the
  // batch rather than for each quad.
  FragmentCalls calls() { return FragmentCalls(nullptr, &plans_); }
  // Shades the lanes of `live` (bit i: lane i, numbered left to right, top to bottom) into
  // colour[lane], within calls() of this shader; returns the live lanes that discarded.
  uint32_t run(FragmentCalls& calls, const SoftFunction& function, const ShaderBindings& bindings,
               const QuadLaneInputs& inputs, uint32_t live, float (*colour)[4]);

  // A new draw, whose stage_in is laid out as `layout`: what the quads sampled before may
  // be gone.
  void begin_draw(const StageInLayout& layout);

  void derivatives(const float* value, uint32_t count, float* ddx, float* ddy) override;
  bool guessing() const override { return pass_ == 0 && lane_guessing_; }

 private:
  // Shades the quad lane by lane, calling the GPU back for derivatives and discards.
  uint32_t run_by_lanes(const SoftFunction& function, const ShaderBindings& bindings, const QuadLaneInputs& inputs,
                        uint32_t live, float (*colour)[4]);

  // One derivative the lanes take, by the order they take it in.
  struct Call {
    uint32_t count = 0;
    uint32_t lanes = 0;  // that reached it
    float value[4][4] = {};
    float ddx[4] = {}, ddy[4] = {};
    bool foreseen = false;  // every lane that reached it was handed the differences of an input
    uint32_t run = 0;       // then: where that input is in stage_in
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
  // Whether `value` is, in the running lane, count consecutive interpolated floats of
  // stage_in; if so their differences across the quad go to ddx and ddy, and their offset
  // to run.
  bool foresee(const float* value, uint32_t count, float* ddx, float* ddy, uint32_t& run);
  // Whether every derivative of the first pass was foreseen rightly.
  bool foreseen_rightly();

  uint32_t pass_ = 0, lane_ = 0, call_ = 0;
  bool lane_guessing_ = false;
  const QuadLaneInputs* inputs_ = nullptr;
  const StageInLayout* layout_ = nullptr;
  // Offsets in stage_in where `count` interpolated floats start, by count - 1.
  std::vector<uint32_t> runs_[4];
  // By the order of the derivative in the fragment function: where in runs_ it was found
  // last.
  static constexpr uint32_t kHints = 8;
  uint32_t hints_[kHints] = {};
  // What the quad entry point is handed, its runs those above and its hints kept.
  vl_msl_quad quad_{};
  // Quads of this draw that its quad entry point could not foresee, one after the other:
  // past kMostUnforeseen the draw is shaded lane by lane.
  static constexpr uint32_t kMostUnforeseen = 16;
  uint32_t unforeseen_ = 0;
  SamplingPlans plans_;
  std::vector<Call> noted_;   // in this pass
  std::vector<Call> handed_;  // noted in the pass before, with their differences
};

}  // namespace vl::gfx::soft
