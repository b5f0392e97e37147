#include "quad_shader.hpp"

#include <algorithm>
#include <cstring>

namespace vl::gfx::soft {
namespace {

// More passes than a quad can need: each pass settles at least one more derivative.
constexpr uint32_t kMostPasses = 64;

bool lane_in(uint32_t lanes, uint32_t lane) { return (lanes >> lane & 1) != 0; }

}  // namespace

bool QuadShader::run_lane(uint32_t lane) {
  lane_ = lane;
  call_ = 0;
  lane_guessing_ = false;
  const bool kept = calls_->run(*function_, *bindings_, inputs_->stage_in[lane], inputs_->builtins[lane], colour_[lane]);
  discarded_ = kept ? discarded_ & ~(1u << lane) : discarded_ | 1u << lane;
  return call_ != 0;
}

uint32_t QuadShader::run(const SoftFunction& function, const ShaderBindings& bindings, const QuadLaneInputs& inputs,
                         uint32_t live, float (*colour)[4]) {
  FragmentCalls calls(this, &plans_);
  calls_ = &calls;
  function_ = &function;
  bindings_ = &bindings;
  inputs_ = &inputs;
  colour_ = colour;
  discarded_ = 0;
  pass_ = 0;
  noted_.clear();

  uint32_t pending = 0;  // live lanes whose results wait for their derivatives
  for (uint32_t lane = 0; lane < 4; ++lane)
    if (lane_in(live, lane) && run_lane(lane)) pending |= 1u << lane;
  if (pending == 0) return discarded_ & live;
  // Coarse derivatives read lanes 0, 1 and 2; those that are not live help.
  const uint32_t helpers = 0b0111 & ~live;
  for (uint32_t lane = 0; lane < 4; ++lane)
    if (lane_in(helpers, lane)) run_lane(lane);

  for (pass_ = 1; pass_ < kMostPasses; ++pass_) {
    std::swap(handed_, noted_);
    for (Call& c : handed_) difference(c);
    noted_.clear();
    for (uint32_t lane = 0; lane < 4; ++lane)
      if (lane_in(pending | helpers, lane)) run_lane(lane);
    if (settled()) break;
  }
  return discarded_ & live;
}

void QuadShader::derivatives(const float* value, uint32_t count, float* ddx, float* ddy) {
  count = std::min<uint32_t>(count, 4);
  const uint32_t k = call_++;
  if (noted_.size() <= k) noted_.resize(k + 1);
  Call& noted = noted_[k];
  noted.count = count;
  noted.lanes |= 1u << lane_;
  std::copy(value, value + count, noted.value[lane_]);
  if (pass_ != 0 && k < handed_.size() && handed_[k].count == count) {
    std::copy(handed_[k].ddx, handed_[k].ddx + count, ddx);
    std::copy(handed_[k].ddy, handed_[k].ddy + count, ddy);
    return;
  }
  lane_guessing_ = true;
  std::fill(ddx, ddx + count, 0.0f);
  std::fill(ddy, ddy + count, 0.0f);
}

// d/dx from the top lanes, else the bottom ones; d/dy from the left lanes, else the right
// ones; zero where a lane of the pair never reached the call.
void QuadShader::difference(Call& c) const {
  auto across = [&](uint32_t a, uint32_t b, uint32_t c2, uint32_t d2, float* out) {
    for (uint32_t i = 0; i < c.count; ++i) {
      if (lane_in(c.lanes, a) && lane_in(c.lanes, b))
        out[i] = c.value[b][i] - c.value[a][i];
      else if (lane_in(c.lanes, c2) && lane_in(c.lanes, d2))
        out[i] = c.value[d2][i] - c.value[c2][i];
      else
        out[i] = 0;
    }
  };
  across(0, 1, 2, 3, c.ddx);
  across(0, 2, 1, 3, c.ddy);
}

bool QuadShader::settled() const {
  if (noted_.size() != handed_.size()) return false;
  for (size_t k = 0; k < noted_.size(); ++k) {
    const Call& now = noted_[k];
    const Call& before = handed_[k];
    if (now.count != before.count || now.lanes != before.lanes) return false;
    for (uint32_t lane = 0; lane < 4; ++lane)
      if (lane_in(now.lanes, lane) &&
          std::memcmp(now.value[lane], before.value[lane], sizeof(float) * now.count) != 0)
        return false;
  }
  return true;
}

}  // namespace vl::gfx::soft
