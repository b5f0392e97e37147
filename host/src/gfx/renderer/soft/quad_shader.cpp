#include "quad_shader.hpp"

#include <algorithm>
#include <cstring>

namespace vl::gfx::soft {
namespace {

// More passes than a quad can need: each pass settles at least one more derivative.
constexpr uint32_t kMostPasses = 64;

bool lane_in(uint32_t lanes, uint32_t lane) { return (lanes >> lane & 1) != 0; }

// Whether count floats have the same bits: inline, for the few floats of a derivative.
bool same_bits(const void* a, const void* b, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t x, y;
    std::memcpy(&x, static_cast<const std::byte*>(a) + 4 * i, 4);
    std::memcpy(&y, static_cast<const std::byte*>(b) + 4 * i, 4);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

void QuadShader::begin_draw(const StageInLayout& layout) {
  plans_.clear();
  unforeseen_ = 0;
  if (&layout == layout_) return;
  layout_ = &layout;
  const std::vector<StageInLayout::Interpolated>& floats = layout.interpolated;
  const auto interpolated = [&](uint32_t offset) {
    return std::any_of(floats.begin(), floats.end(), [&](const auto& f) { return f.target == offset; });
  };
  for (uint32_t count = 1; count <= 4; ++count) {
    runs_[count - 1].clear();
    for (const StageInLayout::Interpolated& f : floats) {
      uint32_t found = 1;
      while (found < count && interpolated(f.target + 4 * found)) ++found;
      if (found == count) runs_[count - 1].push_back(f.target);
    }
    quad_.runs[count - 1] = runs_[count - 1].data();
    quad_.run_count[count - 1] = uint32_t(runs_[count - 1].size());
  }
}

uint32_t QuadShader::run_lanes(const Quad& quad, uint32_t lanes, uint32_t& discarded) {
  uint32_t took = 0;
  for (uint32_t lane = 0; lane < 4; ++lane) {
    if (!lane_in(lanes, lane)) continue;
    lane_ = lane;
    call_ = 0;
    lane_guessing_ = false;
    const bool kept =
        quad.calls.run(quad.function, quad.bindings, quad.inputs.stage_in[lane], quad.inputs.builtins[lane], quad.colour[lane]);
    discarded = kept ? discarded & ~(1u << lane) : discarded | 1u << lane;
    if (call_ != 0) took |= 1u << lane;
  }
  return took;
}

uint32_t QuadShader::run(FragmentCalls& calls, const SoftFunction& function, const ShaderBindings& bindings,
                         const QuadLaneInputs& inputs, uint32_t live, float (*colour)[4]) {
  if (function.entry().quad != nullptr && unforeseen_ < kMostUnforeseen) {
    for (uint32_t lane = 0; lane < 4; ++lane)
      quad_.stage_in[lane] = reinterpret_cast<const uint8_t*>(inputs.stage_in[lane]);
    quad_.builtins = inputs.builtins;
    quad_.live = live;
    const uint32_t discarded = calls.run_quad(function, bindings, quad_, colour);
    if (discarded != VL_MSL_QUAD_UNFORESEEN) {
      unforeseen_ = 0;
      return discarded;
    }
    ++unforeseen_;
  }
  return run_by_lanes(function, bindings, inputs, live, colour);
}

uint32_t QuadShader::run_by_lanes(const SoftFunction& function, const ShaderBindings& bindings,
                                  const QuadLaneInputs& inputs, uint32_t live, float (*colour)[4]) {
  FragmentCalls calls(this, &plans_);
  const Quad quad{calls, function, bindings, inputs, colour};
  uint32_t discarded = 0;
  pass_ = 0;
  inputs_ = &inputs;
  noted_.clear();

  // Live lanes whose results wait for their derivatives.
  const uint32_t pending = run_lanes(quad, live, discarded);
  if (pending == 0) return discarded & live;
  // Coarse derivatives read lanes 0, 1 and 2; those that are not live help.
  const uint32_t helpers = 0b0111 & ~live;
  run_lanes(quad, helpers, discarded);
  if (foreseen_rightly()) return discarded & live;

  for (pass_ = 1; pass_ < kMostPasses; ++pass_) {
    std::swap(handed_, noted_);
    for (Call& c : handed_) difference(c);
    noted_.clear();
    run_lanes(quad, pending | helpers, discarded);
    if (settled()) break;
  }
  return discarded & live;
}

void QuadShader::derivatives(const float* value, uint32_t count, float* ddx, float* ddy) {
  count = std::min<uint32_t>(count, 4);
  const uint32_t k = call_++;
  if (noted_.size() <= k) noted_.resize(k + 1);
  Call& noted = noted_[k];
  const bool first_lane = noted.lanes == 0;
  noted.lanes |= 1u << lane_;
  std::copy(value, value + count, noted.value[lane_]);
  if (pass_ != 0 && k < handed_.size() && handed_[k].count == count) {
    std::copy(handed_[k].ddx, handed_[k].ddx + count, ddx);
    std::copy(handed_[k].ddy, handed_[k].ddy + count, ddy);
    noted.count = count;
    return;
  }
  // A later lane whose value is the input the first lane's was is handed the same.
  if (pass_ == 0 && !first_lane && noted.foreseen && noted.count == count &&
      same_bits(inputs_->stage_in[lane_] + noted.run, value, count)) {
    std::copy(noted.ddx, noted.ddx + count, ddx);
    std::copy(noted.ddy, noted.ddy + count, ddy);
    return;
  }
  uint32_t run = 0;
  if (pass_ == 0 && foresee(value, count, ddx, ddy, run)) {
    // Every lane that reaches the call must have been handed the same derivatives.
    if (first_lane) {
      noted.foreseen = true;
      noted.run = run;
      std::copy(ddx, ddx + count, noted.ddx);
      std::copy(ddy, ddy + count, noted.ddy);
    } else if (noted.count != count || !same_bits(ddx, noted.ddx, count) || !same_bits(ddy, noted.ddy, count)) {
      noted.foreseen = false;
    }
    noted.count = count;
    return;
  }
  noted.count = count;
  noted.foreseen = false;
  lane_guessing_ = true;
  std::fill(ddx, ddx + count, 0.0f);
  std::fill(ddy, ddy + count, 0.0f);
}

bool QuadShader::foresee(const float* value, uint32_t count, float* ddx, float* ddy, uint32_t& run) {
  if (count == 0 || inputs_->stage_in[0] == nullptr) return false;
  const std::byte* lane = inputs_->stage_in[lane_];
  const std::vector<uint32_t>& runs = runs_[count - 1];
  // A shader takes the derivatives of the same inputs quad after quad: the run that its
  // call found last time is tried first.
  uint32_t& hint = hints_[std::min<uint32_t>(call_ - 1, kHints - 1)];
  uint32_t found = 0;
  if (hint < runs.size() && same_bits(lane + runs[hint], value, count)) {
    found = runs[hint];
  } else {
    size_t i = 0;
    while (i < runs.size() && !same_bits(lane + runs[i], value, count)) ++i;
    if (i == runs.size()) return false;
    hint = uint32_t(i);
    found = runs[i];
  }
  run = found;
  float v[3][4];
  for (uint32_t l = 0; l < 3; ++l) std::memcpy(v[l], inputs_->stage_in[l] + found, count * sizeof(float));
  for (uint32_t i = 0; i < count; ++i) {
    ddx[i] = v[1][i] - v[0][i];
    ddy[i] = v[2][i] - v[0][i];
  }
  return true;
}

bool QuadShader::foreseen_rightly() {
  for (Call& c : noted_) {
    if (!c.foreseen) return false;
    Call taken = c;
    difference(taken);
    // Bit for bit, as a lane's later steps saw them.
    if (!same_bits(taken.ddx, c.ddx, c.count) || !same_bits(taken.ddy, c.ddy, c.count)) return false;
  }
  return true;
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
      if (lane_in(now.lanes, lane) && !same_bits(now.value[lane], before.value[lane], now.count)) return false;
  }
  return true;
}

}  // namespace vl::gfx::soft
