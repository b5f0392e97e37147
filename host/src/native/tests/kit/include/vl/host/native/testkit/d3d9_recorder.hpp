// The Direct3D 9 hooks for tests: every call with its arguments, in order, and the
// device's answers kept as a device keeps them (the offset last set, the widening last
// set), so that a fake game routine can see what the device would draw with. The main
// scene and the answer to a light-pool pass are the test's; each pass is kept as a copy.
#pragma once

#include "vl/host/native/natives_d3d9.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vl::host::native::testing {

struct D3d9Call {
  // "set_offset_2d_x", "offset_2d_x", "set_mask_widening", "main_scene_transforms" or
  // "draw_light_pools" (whose argument is the vertex count)
  std::string method;
  std::vector<float> args;
  bool operator==(const D3d9Call&) const = default;
};

struct MaskWidening {
  float inset = 0, right_edge = 0, screen_height = 0;
  bool operator==(const MaskWidening&) const = default;
};

// A light-pool pass as the device received it.
struct LightPoolRecord {
  std::vector<gfx::LightPoolVertex> vertices;
  gfx::Matrix inverse{};
  gfx::Float4 fog{};
};

class D3d9Recorder final : public Direct3D9Hooks {
 public:
  void set_offset_2d_x(float pixels) override;
  float offset_2d_x() override;
  void set_mask_widening(float inset, float right_edge, float screen_height) override;
  bool main_scene_transforms(SceneTransforms& out) override;
  bool draw_light_pools(const gfx::LightPoolPass& pass) override;

  // The main scene from now on (none: the game draws into another target), and whether
  // a light-pool pass is drawn.
  void set_main_scene(std::optional<SceneTransforms> scene);
  void set_draws_light_pools(bool drawn);

  std::vector<D3d9Call> calls() const;
  std::vector<LightPoolRecord> light_pool_passes() const;
  // The values the device holds now.
  float offset() const;
  MaskWidening widening() const;
  // Forgets the calls and the passes and sets the offset the device holds, leaving no
  // widening, no main scene and passes drawn.
  void reset(float offset = 0);

 private:
  mutable std::mutex mutex_;
  std::vector<D3d9Call> calls_;
  float offset_ = 0;
  MaskWidening widening_;
  std::optional<SceneTransforms> scene_;
  bool draws_light_pools_ = true;
  std::vector<LightPoolRecord> passes_;
};

}  // namespace vl::host::native::testing
