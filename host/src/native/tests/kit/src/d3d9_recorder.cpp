#include "vl/host/native/testkit/d3d9_recorder.hpp"

namespace vl::host::native::testing {

void D3d9Recorder::set_offset_2d_x(float pixels) {
  std::lock_guard lock(mutex_);
  calls_.push_back({"set_offset_2d_x", {pixels}});
  offset_ = pixels;
}

float D3d9Recorder::offset_2d_x() {
  std::lock_guard lock(mutex_);
  calls_.push_back({"offset_2d_x", {}});
  return offset_;
}

void D3d9Recorder::set_mask_widening(float inset, float right_edge, float screen_height) {
  std::lock_guard lock(mutex_);
  calls_.push_back({"set_mask_widening", {inset, right_edge, screen_height}});
  widening_ = {inset, right_edge, screen_height};
}

std::vector<D3d9Call> D3d9Recorder::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

float D3d9Recorder::offset() const {
  std::lock_guard lock(mutex_);
  return offset_;
}

MaskWidening D3d9Recorder::widening() const {
  std::lock_guard lock(mutex_);
  return widening_;
}

void D3d9Recorder::reset(float offset) {
  std::lock_guard lock(mutex_);
  calls_.clear();
  offset_ = offset;
  widening_ = {};
}

}  // namespace vl::host::native::testing
