// The Direct3D 9 hooks for tests: every call with its arguments, in order, and the
// device's answers kept as a device keeps them (the offset last set, the widening last
// set), so that a fake game routine can see what the device would draw with.
#pragma once

#include "vl/host/native/natives_d3d9.hpp"

#include <mutex>
#include <string>
#include <vector>

namespace vl::host::native::testing {

struct D3d9Call {
  std::string method;  // "set_offset_2d_x", "offset_2d_x" or "set_mask_widening"
  std::vector<float> args;
  bool operator==(const D3d9Call&) const = default;
};

struct MaskWidening {
  float inset = 0, right_edge = 0, screen_height = 0;
  bool operator==(const MaskWidening&) const = default;
};

class D3d9Recorder final : public Direct3D9Hooks {
 public:
  void set_offset_2d_x(float pixels) override;
  float offset_2d_x() override;
  void set_mask_widening(float inset, float right_edge, float screen_height) override;

  std::vector<D3d9Call> calls() const;
  // The values the device holds now.
  float offset() const;
  MaskWidening widening() const;
  // Forgets the calls and sets the offset the device holds, leaving no widening.
  void reset(float offset = 0);

 private:
  mutable std::mutex mutex_;
  std::vector<D3d9Call> calls_;
  float offset_ = 0;
  MaskWidening widening_;
};

}  // namespace vl::host::native::testing
