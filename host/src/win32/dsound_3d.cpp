// DirectSound's 3D faces: IDirectSound3DBuffer on a buffer made with 3D control, and
// the process's one IDirectSound3DListener on the primary buffer. Setters write the
// pending copy and, unless deferred, the one the mixer uses; CommitDeferredSettings
// applies every pending copy at once.
#include "dsound_state.hpp"

namespace vl::host::win32::dsound {
namespace {

// The setters compare their apply argument with this alone, so any other value, not just
// DS3D_DEFERRED, leaves the change pending.
constexpr uint32_t kImmediate = 0;  // DS3D_IMMEDIATE

// A buffer getter: the value of the 3D parameters in use, when asked for.
template <class T, T (*Read)(const audio::Spatial&)>
uint32_t get_spatial(uint32_t self, uint32_t out) {
  // One mutex guards every buffer and the listener. It is held from the lookup to the read, so no
  // other method that takes it can destroy the buffer or change a vector halfway.
  std::lock_guard lock(state().mutex);
  const Buffer* b = buffer_of(self);
  // Reads the copy in use, never the pending one: after a deferred SetMaxDistance(50) the getter
  // still reports the old distance until CommitDeferredSettings runs.
  return b != nullptr ? answer(out, Read(b->spatial)) : kEInvalidArg;
}
// These small readers exist to be template arguments: get_spatial is instantiated once per reader,
// which gives each getter in the table its own function.
float max_distance_of(const audio::Spatial& s) { return s.max_distance; }
float min_distance_of(const audio::Spatial& s) { return s.min_distance; }
uint32_t mode_of(const audio::Spatial& s) { return s.mode; }
audio::Vec3 position_of(const audio::Spatial& s) { return s.position; }
audio::Vec3 velocity_of(const audio::Spatial& s) { return s.velocity; }

// A buffer setter: the pending parameters, and those in use unless deferred.
template <class Change>
uint32_t set_spatial(uint32_t self, uint32_t apply, Change change) {
  // The lookup and both writes happen under one lock, so a commit cannot fall between the pending
  // copy and the one in use.
  std::lock_guard lock(state().mutex);
  Buffer* b = buffer_of(self);
  if (b == nullptr) return kEInvalidArg;
  // The pending copy is written even for an immediate change. Otherwise the next commit would copy
  // an older pending value over it: an immediate distance of 5 would fall back to whatever was
  // pending before. Since change can run twice, it must be a plain assignment.
  change(b->pending_spatial);
  if (apply == kImmediate) change(b->spatial);
  return kDsOk;
}
// The distance is stored as given, with no range check and no comparison with the minimum
// distance.
uint32_t set_max_distance(uint32_t self, float d, uint32_t apply) {
  return set_spatial(self, apply, [d](audio::Spatial& s) { s.max_distance = d; });
}
uint32_t set_min_distance(uint32_t self, float d, uint32_t apply) {
  return set_spatial(self, apply, [d](audio::Spatial& s) { s.min_distance = d; });
}
// The mode is kept as the raw number from the guest; values outside the DS3DMODE set are not
// refused.
uint32_t set_mode(uint32_t self, uint32_t mode, uint32_t apply) {
  return set_spatial(self, apply, [mode](audio::Spatial& s) { s.mode = mode; });
}
// All three coordinates go in as one change, so a deferred position is committed whole.
uint32_t set_position(uint32_t self, float x, float y, float z, uint32_t apply) {
  return set_spatial(self, apply, [=](audio::Spatial& s) { s.position = {x, y, z}; });
}
uint32_t set_velocity(uint32_t self, float x, float y, float z, uint32_t apply) {
  return set_spatial(self, apply, [=](audio::Spatial& s) { s.velocity = {x, y, z}; });
}

// Entries follow the interface's COM vtable, where a method is known by its position, so none may
// be moved or left out. The number is the count of argument words with `this` included:
// SetPosition has this, x, y, z and apply, which makes 5. The first three methods are the buffer's
// own, so this face shares the buffer's reference count.
ComInterface g_buffer3d_interface(
    "dsound.dll", "IDirectSound3DBuffer",
    {com_method<buffer_query_interface, 3>("QueryInterface"),
     com_method<buffer_add_ref, 1>("AddRef"),
     com_method<buffer_release, 1>("Release"),
     {"GetAllParameters", 2, nullptr, kENotImpl},
     {"GetConeAngles", 3, com_noop, kDsOk},
     {"GetConeOrientation", 2, com_noop, kDsOk},
     {"GetConeOutsideVolume", 2, com_noop, kDsOk},
     com_method<get_spatial<float, max_distance_of>, 2>("GetMaxDistance"),
     com_method<get_spatial<float, min_distance_of>, 2>("GetMinDistance"),
     com_method<get_spatial<uint32_t, mode_of>, 2>("GetMode"),
     com_method<get_spatial<audio::Vec3, position_of>, 2>("GetPosition"),
     com_method<get_spatial<audio::Vec3, velocity_of>, 2>("GetVelocity"),
     {"SetAllParameters", 3, nullptr, kENotImpl},
     {"SetConeAngles", 4, com_noop, kDsOk},
     {"SetConeOrientation", 5, com_noop, kDsOk},
     {"SetConeOutsideVolume", 3, com_noop, kDsOk},
     com_method<set_max_distance, 3>("SetMaxDistance"),
     com_method<set_min_distance, 3>("SetMinDistance"),
     com_method<set_mode, 3>("SetMode"),
     com_method<set_position, 5>("SetPosition"),
     com_method<set_velocity, 5>("SetVelocity")});

// A listener getter: from the listener in use, when asked for. The listener is the
// process's: `this` is not looked at.
template <class T, T (*Read)(const audio::Listener&)>
uint32_t get_listener(uint32_t /*self*/, uint32_t out) {
  std::lock_guard lock(state().mutex);
  // As with the buffers, deferred listener values do not show here before a commit.
  return answer(out, Read(state().listener));
}
float distance_factor_of(const audio::Listener& l) { return l.distance_factor; }
float doppler_factor_of(const audio::Listener& l) { return l.doppler_factor; }
float rolloff_factor_of(const audio::Listener& l) { return l.rolloff_factor; }
audio::Vec3 listener_position_of(const audio::Listener& l) { return l.position; }
audio::Vec3 listener_velocity_of(const audio::Listener& l) { return l.velocity; }

// Either vector may be skipped with a null pointer. Both pointers are checked before the first
// write, so a bad top pointer does not leave front already filled in. Each vector takes 12 bytes,
// three floats.
uint32_t get_orientation(uint32_t /*self*/, uint32_t front, uint32_t top) {
  std::lock_guard lock(state().mutex);
  if ((front != 0 && !usable(front, 12)) || (top != 0 && !usable(top, 12))) return kEInvalidArg;
  if (front != 0) mem::write(front, state().listener.front);
  if (top != 0) mem::write(top, state().listener.top);
  return kDsOk;
}

// The listener's counterpart of set_spatial. With no buffer to look up it has no failure path, and
// the same double write keeps immediate values from being undone by a later commit.
template <class Change>
uint32_t set_listener(uint32_t apply, Change change) {
  std::lock_guard lock(state().mutex);
  change(state().pending_listener);
  if (apply == kImmediate) change(state().listener);
  return kDsOk;
}
uint32_t set_distance_factor(uint32_t, float f, uint32_t apply) {
  return set_listener(apply, [f](audio::Listener& l) { l.distance_factor = f; });
}
uint32_t set_doppler_factor(uint32_t, float f, uint32_t apply) {
  return set_listener(apply, [f](audio::Listener& l) { l.doppler_factor = f; });
}
// Front and top change together, under one lock and in one commit. They are stored as given,
// neither normalised nor checked for being perpendicular.
uint32_t set_orientation(uint32_t, float fx, float fy, float fz, float tx, float ty, float tz,
                         uint32_t apply) {
  return set_listener(apply, [=](audio::Listener& l) {
    l.front = {fx, fy, fz};
    l.top = {tx, ty, tz};
  });
}
uint32_t set_listener_position(uint32_t, float x, float y, float z, uint32_t apply) {
  return set_listener(apply, [=](audio::Listener& l) { l.position = {x, y, z}; });
}
uint32_t set_rolloff_factor(uint32_t, float f, uint32_t apply) {
  return set_listener(apply, [f](audio::Listener& l) { l.rolloff_factor = f; });
}
uint32_t set_listener_velocity(uint32_t, float x, float y, float z, uint32_t apply) {
  return set_listener(apply, [=](audio::Listener& l) { l.velocity = {x, y, z}; });
}

// Commits for the whole process, not just for the face it is called on: the listener and every
// buffer listed in the shared state, in a single hold of the lock. Values set immediately survive,
// because their setters wrote them to the pending copies too.
uint32_t commit_deferred_settings(uint32_t /*self*/) {
  std::lock_guard lock(state().mutex);
  state().listener = state().pending_listener;
  for (Buffer* b : state().buffers) b->spatial = b->pending_spatial;
  return kDsOk;
}

// Also in vtable order. QueryInterface, AddRef and Release are the buffer's because a listener
// face belongs to the primary buffer and counts its references there.
ComInterface g_listener_interface(
    "dsound.dll", "IDirectSound3DListener",
    {com_method<buffer_query_interface, 3>("QueryInterface"),
     com_method<buffer_add_ref, 1>("AddRef"),
     com_method<buffer_release, 1>("Release"),
     {"GetAllParameters", 2, nullptr, kENotImpl},
     com_method<get_listener<float, distance_factor_of>, 2>("GetDistanceFactor"),
     com_method<get_listener<float, doppler_factor_of>, 2>("GetDopplerFactor"),
     com_method<get_orientation, 3>("GetOrientation"),
     com_method<get_listener<audio::Vec3, listener_position_of>, 2>("GetPosition"),
     com_method<get_listener<float, rolloff_factor_of>, 2>("GetRolloffFactor"),
     com_method<get_listener<audio::Vec3, listener_velocity_of>, 2>("GetVelocity"),
     {"SetAllParameters", 3, nullptr, kENotImpl},
     com_method<set_distance_factor, 3>("SetDistanceFactor"),
     com_method<set_doppler_factor, 3>("SetDopplerFactor"),
     com_method<set_orientation, 8>("SetOrientation"),
     com_method<set_listener_position, 5>("SetPosition"),
     com_method<set_rolloff_factor, 3>("SetRolloffFactor"),
     com_method<set_listener_velocity, 5>("SetVelocity"),
     com_method<commit_deferred_settings, 1>("CommitDeferredSettings")});

}  // namespace

// The tables are local to this file; face_for reaches them through these two accessors when it
// makes a 3D or listener face.
ComInterface& buffer3d_interface() { return g_buffer3d_interface; }
ComInterface& listener_interface() { return g_listener_interface; }

}  // namespace vl::host::win32::dsound
