/*
 * Each hook takes the one mutex, logs its call, then updates or answers from the state kept beside
 * the log, so a query gives the value last set. Tests script the scene and the pass answer through
 * setters and read back through const getters, none of which add to the log. The mutex is not
 * recursive, so no method here may call another.
 */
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

bool D3d9Recorder::main_scene_transforms(SceneTransforms& out) {
  std::lock_guard lock(mutex_);
  calls_.push_back({"main_scene_transforms", {}});
  // The call is already logged by now; without a scene, out keeps what the caller had in it.
  if (!scene_) return false;
  out = *scene_;
  return true;
}

bool D3d9Recorder::draw_light_pools(const gfx::LightPoolPass& pass) {
  std::lock_guard lock(mutex_);
  calls_.push_back({"draw_light_pools", {float(pass.count)}});
  // The vertices are copied out of the caller's array, and a pass answered with false is kept too.
  passes_.push_back({{pass.vertices, pass.vertices + pass.count}, pass.inverse, pass.fog});
  return draws_light_pools_;
}

void D3d9Recorder::set_main_scene(std::optional<SceneTransforms> scene) {
  std::lock_guard lock(mutex_);
  scene_ = scene;
}

void D3d9Recorder::set_draws_light_pools(bool drawn) {
  std::lock_guard lock(mutex_);
  draws_light_pools_ = drawn;
}

// A copy made under the lock, so later calls cannot change the list a test is checking.
std::vector<D3d9Call> D3d9Recorder::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

float D3d9Recorder::offset() const {
  std::lock_guard lock(mutex_);
  return offset_;
}

std::vector<LightPoolRecord> D3d9Recorder::light_pool_passes() const {
  std::lock_guard lock(mutex_);
  return passes_;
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
  scene_.reset();
  draws_light_pools_ = true;
  passes_.clear();
}

}  // namespace vl::host::native::testing
