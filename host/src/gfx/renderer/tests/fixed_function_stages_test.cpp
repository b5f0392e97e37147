// The fixed-function texture stages executed on the software GPU: the combiner
// operations, argument modifiers, the temporary register, the specular add and the alpha
// test, each against the Direct3D 9 formulas computed here, on one pre-transformed point.
#include "fixed_function_support.hpp"

#include <string>

namespace vl::gfx::test {
namespace {

// Four position floats and two packed colours make 24 bytes, so draw passes exactly six values;
// draw_point checks that against the stride.
constexpr uint32_t kPointFvf = 0x004 | 0x040 | 0x080;  // XYZRHW, DIFFUSE, SPECULAR

// The values go into the stage states as they stand, so they must keep their Direct3D 9 numbers.
// Inserting an entry would shift those after it; 22 and 23 are skipped before DOTPRODUCT3.
enum Op : uint32_t {
  kDisable = 1,
  kSelectArg1,
  kSelectArg2,
  kModulate,
  kModulate2x,
  kModulate4x,
  kAdd,
  kAddSigned,
  kAddSigned2x,
  kSubtract,
  kAddSmooth,
  kBlendDiffuseAlpha,
  kBlendTextureAlpha,
  kBlendFactorAlpha,
  kBlendTextureAlphaPm,
  kBlendCurrentAlpha,
  kPremodulate,
  kModulateAlphaAddColor,
  kModulateColorAddAlpha,
  kModulateInvAlphaAddColor,
  kModulateInvColorAddAlpha,
  kDotProduct3 = 24,
  kMultiplyAdd,
  kLerp,
};

// What the arguments of a stage read.
struct Inputs {
  // Filled by position in StagesTest, so the order of the fields matters.
  Colour diffuse, specular, factor, constant, current, temp;
};

// Resolves an argument as a stage would: the low four bits choose the source, the two flags modify
// it. A source without a case, such as kTexture, starts from all zeros.
Colour argument(uint32_t arg, const Inputs& in) {
  Colour c;
  switch (arg & 0xF) {
    case kDiffuse: c = in.diffuse; break;
    case kCurrent: c = in.current; break;
    case kFactor: c = in.factor; break;
    case kSpecular: c = in.specular; break;
    case kTemp: c = in.temp; break;
    case kConstant: c = in.constant; break;
    default: break;
  }
  // With both flags every channel becomes 1 - alpha: a specular alpha of 0x60 gives 0x9F
  // throughout.
  if ((arg & kComplement) != 0) c = {1 - c.r, 1 - c.g, 1 - c.b, 1 - c.a};
  if ((arg & kAlphaReplicate) != 0) c = {c.a, c.a, c.a, c.a};
  return c;
}

// One channel of a Direct3D 9 texture operation, before the stage saturates it; `alpha`
// is the same channel's alpha of each argument, and `blend` the alpha the BLEND ops use.
float operation(uint32_t op, float a0, float a1, float a2, float alpha1, float blend) {
  // Operations without a formula, such as kDisable, kPremodulate and the texture-alpha blends,
  // give 0, so a case that uses one needs its formula added first.
  switch (op) {
    case kSelectArg1: return a1;
    case kSelectArg2: return a2;
    case kModulate: return a1 * a2;
    case kModulate2x: return 2 * a1 * a2;
    case kModulate4x: return 4 * a1 * a2;
    case kAdd: return a1 + a2;
    case kAddSigned: return a1 + a2 - 0.5f;
    case kAddSigned2x: return 2 * (a1 + a2 - 0.5f);
    case kSubtract: return a1 - a2;
    case kAddSmooth: return a1 + a2 - a1 * a2;
    case kBlendDiffuseAlpha:
    case kBlendFactorAlpha:
    // blend weighs the first argument: 1 gives a1 alone, 0 gives a2 alone.
    case kBlendCurrentAlpha: return a1 * blend + a2 * (1 - blend);
    // In this and the next three, alpha1 is the first argument's alpha even while a colour channel
    // is computed.
    case kModulateAlphaAddColor: return a1 + alpha1 * a2;
    case kModulateColorAddAlpha: return a1 * a2 + alpha1;
    case kModulateInvAlphaAddColor: return (1 - alpha1) * a2 + a1;
    case kModulateInvColorAddAlpha: return (1 - a1) * a2 + alpha1;
    case kMultiplyAdd: return a0 + a1 * a2;
    // Argument 0 is the weight here, while in MULTIPLYADD it is the term added.
    case kLerp: return a0 * a1 + (1 - a0) * a2;
    default: return 0;
  }
}

// arg0 comes last, unlike in operation, so that a two-argument case can end its braces with 0;
// such operations ignore it.
struct Channel {
  uint32_t op, arg1, arg2, arg0;
};

// A stage's result: each channel by its operation, saturated; DOTPRODUCT3 into all four.
Colour stage_result(const Channel& colour, const Channel& alpha, const Inputs& in) {
  const Colour c0 = argument(colour.arg0, in), c1 = argument(colour.arg1, in), c2 = argument(colour.arg2, in);
  // Returns before the alpha operation is looked at, since the dot product replaces alpha too. For
  // kD and kF the channel products are about 0.032, 0.0005 and 0.093; four times their sum is
  // about 0.504.
  if (colour.op == kDotProduct3) {
    const float d =
        saturate(4 * ((c1.r - 0.5f) * (c2.r - 0.5f) + (c1.g - 0.5f) * (c2.g - 0.5f) + (c1.b - 0.5f) * (c2.b - 0.5f)));
    return {d, d, d, d};
  }
  // Only the blend operations use this. kBlendCurrentAlpha takes the last branch, as do the
  // operations that ignore the value.
  const float blend = colour.op == kBlendDiffuseAlpha  ? in.diffuse.a
                      : colour.op == kBlendFactorAlpha ? in.factor.a
                                                       : in.current.a;
  // Takes a pointer to member so that one formula serves red, green and blue.
  const auto channel = [&](float Colour::*m) {
    return saturate(operation(colour.op, c0.*m, c1.*m, c2.*m, c1.a, blend));
  };
  // Alpha resolves its own arguments and blend factor, because its operation may differ from the
  // colour's.
  const Colour a0 = argument(alpha.arg0, in), a1 = argument(alpha.arg1, in), a2 = argument(alpha.arg2, in);
  const float alpha_blend = alpha.op == kBlendDiffuseAlpha  ? in.diffuse.a
                            : alpha.op == kBlendFactorAlpha ? in.factor.a
                                                            : in.current.a;
  return {channel(&Colour::r), channel(&Colour::g), channel(&Colour::b),
          saturate(operation(alpha.op, a0.a, a1.a, a2.a, a1.a, alpha_blend))};
}

// The inputs as the target's 8-bit levels see them.
Colour level(uint32_t argb) { return colour_of(argb); }

// Packed as alpha, red, green, blue from the high byte down. The saturating cases depend on these
// values: kD + kF exceeds 1 in red and green but not in blue, and kS - kD is negative in red and
// green but leaves 0x40 in blue.
constexpr uint32_t kD = 0xB0C08040, kS = 0x60204080, kF = 0xC0A0C020, kK = 0x80FF4010;

// Pairs a drawn pixel with a computed one: stage_state and draw put the constants through the
// renderer, while inputs holds the same constants for stage_result. Changing a constant changes
// both sides.
class StagesTest : public FixedFunctionTest {
 protected:
  // The state of one stage 0 with the inputs.
  FixedFunctionState stage_state(const Channel& colour, const Channel& alpha) const {
    // plain_state disables stage 1, so stage 0 alone decides the colour.
    FixedFunctionState state = plain_state();
    state.render_states[kRsTextureFactor] = kF;
    uint32_t* s = state.stage_states[0];
    s[kColorOp] = colour.op;
    s[kColorArg1] = colour.arg1;
    s[kColorArg2] = colour.arg2;
    s[kColorArg0] = colour.arg0;
    s[kAlphaOp] = alpha.op;
    s[kAlphaArg1] = alpha.arg1;
    s[kAlphaArg2] = alpha.arg2;
    s[kAlphaArg0] = alpha.arg0;
    s[kStageConstant] = kK;
    return state;
  }
  std::optional<uint32_t> draw(const FixedFunctionState& state, uint32_t diffuse = kD, uint32_t specular = kS) {
    // The colours travel as raw bits inside the float vector; converting them by value would
    // change the bytes the vertex holds.
    return point_colour(state, kPointFvf, {5, 6, 0.5f, 1, std::bit_cast<float>(diffuse), std::bit_cast<float>(specular)});
  }
  // Current equals diffuse because that is what the first stage reads as its current colour. These
  // values match draw's default colours only.
  const Inputs inputs{level(kD), level(kS), level(kF), level(kK), level(kD), {}};
};

// The alpha test reuses this type, and there the member colour holds the alpha operation.
struct OpCase {
  const char* what;
  Channel colour;
};

TEST_F(StagesTest, ColourOperationsFollowTheDirect3dFormulas) {
  const OpCase cases[] = {
      {"SELECTARG1 factor", {kSelectArg1, kFactor, kDiffuse, 0}},
      {"SELECTARG2 specular", {kSelectArg2, kFactor, kSpecular, 0}},
      {"MODULATE", {kModulate, kDiffuse, kFactor, 0}},
      {"MODULATE2X", {kModulate2x, kDiffuse, kSpecular, 0}},
      {"MODULATE4X, saturated", {kModulate4x, kDiffuse, kFactor, 0}},
      {"ADD, saturated", {kAdd, kDiffuse, kFactor, 0}},
      {"ADDSIGNED", {kAddSigned, kDiffuse, kSpecular, 0}},
      {"ADDSIGNED2X", {kAddSigned2x, kSpecular, kFactor, 0}},
      {"SUBTRACT, clamped at 0", {kSubtract, kSpecular, kDiffuse, 0}},
      {"SUBTRACT", {kSubtract, kFactor, kSpecular, 0}},
      {"ADDSMOOTH", {kAddSmooth, kDiffuse, kSpecular, 0}},
      {"BLENDDIFFUSEALPHA", {kBlendDiffuseAlpha, kFactor, kSpecular, 0}},
      {"BLENDFACTORALPHA", {kBlendFactorAlpha, kDiffuse, kSpecular, 0}},
      {"BLENDCURRENTALPHA", {kBlendCurrentAlpha, kFactor, kSpecular, 0}},
      {"MODULATEALPHA_ADDCOLOR", {kModulateAlphaAddColor, kSpecular, kFactor, 0}},
      {"MODULATECOLOR_ADDALPHA", {kModulateColorAddAlpha, kSpecular, kFactor, 0}},
      {"MODULATEINVALPHA_ADDCOLOR", {kModulateInvAlphaAddColor, kSpecular, kFactor, 0}},
      {"MODULATEINVCOLOR_ADDALPHA", {kModulateInvColorAddAlpha, kSpecular, kFactor, 0}},
      {"DOTPRODUCT3 into every channel", {kDotProduct3, kDiffuse, kFactor, 0}},
      {"MULTIPLYADD", {kMultiplyAdd, kSpecular, kFactor, kConstant}},
      {"LERP", {kLerp, kDiffuse, kSpecular, kFactor}},
      {"the stage constant", {kSelectArg1, kConstant, kDiffuse, 0}},
      {"a complemented argument", {kModulate, kDiffuse | kComplement, kFactor, 0}},
      {"an alpha-replicated argument", {kModulate, kDiffuse, kFactor | kAlphaReplicate, 0}},
      {"both modifiers", {kSelectArg1, kSpecular | kComplement | kAlphaReplicate, kDiffuse, 0}},
  };
  // Passes on the diffuse alpha 0xB0, so the pixel counts as covered. DOTPRODUCT3 overwrites it,
  // with about 0.504, which shows as well.
  const Channel alpha{kSelectArg1, kDiffuse, kDiffuse, 0};
  for (const OpCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Colour expected = stage_result(c.colour, alpha, inputs);
    const std::optional<uint32_t> got = draw(stage_state(c.colour, alpha));
    ASSERT_TRUE(got.has_value());
    // The expectation is rounded to 8-bit levels first, and one level of difference per channel is
    // allowed.
    EXPECT_TRUE(near_colour(*got, stored(expected)));
  }
}

TEST_F(StagesTest, AlphaOperationsFollowTheDirect3dFormulas) {
  const OpCase cases[] = {
      {"SELECTARG1 factor", {kSelectArg1, kFactor, kDiffuse, 0}},
      {"MODULATE", {kModulate, kDiffuse, kFactor, 0}},
      {"ADD, saturated", {kAdd, kDiffuse, kFactor, 0}},
      {"SUBTRACT", {kSubtract, kFactor, kSpecular, 0}},
      {"ADDSIGNED", {kAddSigned, kDiffuse, kSpecular, 0}},
      {"BLENDFACTORALPHA", {kBlendFactorAlpha, kDiffuse, kSpecular, 0}},
      {"MULTIPLYADD", {kMultiplyAdd, kSpecular, kFactor, kConstant}},
      {"LERP", {kLerp, kDiffuse, kSpecular, kFactor}},
      {"a complemented argument", {kSelectArg1, kSpecular | kComplement, kDiffuse, 0}},
  };
  // The colour side stays fixed, so a difference between cases comes from the alpha operation.
  const Channel colour{kSelectArg1, kDiffuse, kDiffuse, 0};
  for (const OpCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Colour expected = stage_result(colour, c.colour, inputs);
    // draw_point finds a covered pixel by its non-zero alpha. An expected alpha below half a level
    // would round to 0 and look like a point that was never drawn.
    ASSERT_GT(expected.a, 0.5f / 255) << "the pixel must show";
    const std::optional<uint32_t> got = draw(stage_state(colour, c.colour));
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(near_colour(*got, stored(expected)));
  }
}

// Stage 0 puts the factor in the temporary register and leaves the current colour alone;
// stage 1 takes the specular colour; stage 2 multiplies the current colour by the temporary.
TEST_F(StagesTest, TheTemporaryRegisterCarriesAResultPastTheStagesBetween) {
  FixedFunctionState state = stage_state({kSelectArg1, kFactor, kDiffuse, 0}, {kSelectArg1, kDiffuse, kDiffuse, 0});
  // Sends the result of stage 0 to the temporary register, so the current colour entering stage 1
  // is still the diffuse one.
  state.stage_states[0][kResultArg] = kTemp;
  for (uint32_t s = 1; s <= 2; ++s) {
    state.stage_states[s][kColorOp] = s == 1 ? kSelectArg1 : kModulate;
    state.stage_states[s][kColorArg1] = s == 1 ? kSpecular : kCurrent;
    // Matters only in stage 2, as SELECTARG1 in stage 1 ignores its second argument.
    state.stage_states[s][kColorArg2] = kTemp;
    state.stage_states[s][kAlphaOp] = kSelectArg1;
    state.stage_states[s][kAlphaArg1] = kDiffuse;
  }
  // The loop has put stages 1 and 2 to use, so the end of the chain moves to stage 3.
  state.stage_states[3][kColorOp] = kDisable;
  const Colour s = inputs.specular, f = inputs.factor;
  const std::optional<uint32_t> got = draw(state);
  ASSERT_TRUE(got.has_value());
  // Specular times factor: red 0x20 * 0xA0 / 255 is about 20, green about 48 and blue about 16,
  // with the diffuse alpha 0xB0. A temporary register left at zero would give black.
  EXPECT_TRUE(near_colour(*got, stored({s.r * f.r, s.g * f.g, s.b * f.b, inputs.diffuse.a})));
}

TEST_F(StagesTest, SpecularIsAddedAfterTheStagesWhenEnabled) {
  FixedFunctionState state = stage_state({kModulate, kDiffuse, kFactor, 0}, {kSelectArg1, kDiffuse, kDiffuse, 0});
  const Colour d = inputs.diffuse, f = inputs.factor, s = inputs.specular;
  // The stage result without specular, and so the whole expectation while the state is off.
  const Colour stages{d.r * f.r, d.g * f.g, d.b * f.b, d.a};
  for (const bool enabled : {false, true}) {
    SCOPED_TRACE(enabled);
    state.render_states[kRsSpecularEnable] = enabled ? 1 : 0;
    // Specular adds to red, green and blue only; alpha stays the stage's. Blue, for example, goes
    // from about 0.03 to 0.53.
    const Colour expected = enabled ? Colour{saturate(stages.r + s.r), saturate(stages.g + s.g),
                                             saturate(stages.b + s.b), stages.a}
                                    : stages;
    const std::optional<uint32_t> got = draw(state);
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(near_colour(*got, stored(expected)));
  }
}

TEST_F(StagesTest, TheAlphaTestComparesWholeLevelsWithTheReference) {
  struct Case {
    uint32_t func, ref;
    bool shown;
  };
  // The stages pass the diffuse alpha on unchanged, so the test sees level 176. References one
  // level to either side show where each comparison turns: LESS passes against 177 and fails
  // against 176.
  const uint32_t alpha = kD >> 24;  // 0xB0
  const Case cases[] = {
      {1, 0, false},             // NEVER
      {2, alpha + 1, true},      // LESS
      {2, alpha, false},
      {3, alpha, true},          // EQUAL
      {3, alpha - 1, false},
      {4, alpha, true},          // LESSEQUAL
      {5, alpha - 1, true},      // GREATER
      {5, alpha, false},
      {6, alpha, false},         // NOTEQUAL
      {7, alpha, true},          // GREATEREQUAL
      {7, alpha + 1, false},
      {8, 0xFF, true},           // ALWAYS
  };
  // One state serves all cases; each pass of the loop overwrites both the function and the
  // reference.
  FixedFunctionState state = stage_state({kSelectArg1, kDiffuse, kDiffuse, 0}, {kSelectArg1, kDiffuse, kDiffuse, 0});
  state.render_states[kRsAlphaTestEnable] = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.func) + " ref " + std::to_string(c.ref));
    state.render_states[kRsAlphaFunc] = c.func;
    state.render_states[kRsAlphaRef] = c.ref;
    // The target is cleared to alpha 0 and the point carries 0xB0, so a missing value means the
    // alpha test dropped the pixel.
    EXPECT_EQ(draw(state).has_value(), c.shown);
  }
}

}  // namespace
}  // namespace vl::gfx::test
