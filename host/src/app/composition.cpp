/*
 * Connects the host's modules by passing functions of one to the setters of another, so that they
 * need not call each other directly. register_all first fills the import table, then installs the
 * callbacks; most are passed through unchanged, while a few small lambdas adapt arguments, filter
 * focus events or turn positions into motion. The import tables have to be registered before any
 * import is resolved, because a thunk is bound to its definition when it is created. The run
 * settings have to be filled beforehand too, since the window configuration is read from them
 * here.
 */
#include "vl/host/app/composition.hpp"

#include "vl/host/api.hpp"
#include "vl/host/audio.hpp"
#include "vl/host/d3d9.hpp"
#include "vl/host/d3d9_hooks.hpp"
#include "vl/host/exit_work.hpp"
#include "vl/host/frame_tick.hpp"
#include "vl/host/input.hpp"
#include "vl/host/media/renderer_hook.hpp"
#include "vl/host/native/camera_pins.hpp"
#include "vl/host/native/game_objects.hpp"
#include "vl/host/native/natives_d3d9.hpp"
#include "vl/host/native/save_slot.hpp"
#include "vl/host/perf.hpp"
#include "vl/host/platform/gamepad.hpp"
#include "vl/host/platform/window.hpp"
#include "vl/host/platform/window_destroyed.hpp"
#include "vl/host/platform/window_sdl.hpp"
#include "vl/host/settings.hpp"
#include "vl/host/shadow.hpp"
#include "vl/host/win32/ddraw.hpp"
#include "vl/host/win32/dinput8.hpp"
#include "vl/host/win32/dsound.hpp"
#include "vl/host/win32/kernel32_files.hpp"
#include "vl/host/win32/kernel32.hpp"
#include "vl/host/win32/ole32.hpp"
#include "vl/host/win32/quartz.hpp"
#include "vl/host/win32/advapi32_registry.hpp"
#include "vl/host/win32/kernel32_seh.hpp"
#include "vl/host/win32/kernel32_sync.hpp"
#include "vl/host/win32/user32.hpp"
#include "vl/host/win32/vorbisfile.hpp"
#include "vl/host/win32/winmm.hpp"

#include <atomic>

namespace vl::host::app {
namespace {

// Read at every focus event, so it can still be changed after register_all has installed the
// callback.
std::atomic<bool> g_ignore_focus_loss{false};

// The native handlers' Direct3D 9 hooks: the device's own.
class DeviceHooks final : public native::Direct3D9Hooks {
 public:
  void set_offset_2d_x(float pixels) override { d3d9::set_offset_2d_x(pixels); }
  float offset_2d_x() override { return d3d9::offset_2d_x(); }
  void set_mask_widening(float inset, float right_edge, float screen_height) override {
    d3d9::set_mask_widening(inset, right_edge, screen_height);
  }
  // Copies between two separate struct types. When the device has no transforms to give, the
  // result is false and out stays untouched.
  bool main_scene_transforms(native::SceneTransforms& out) override {
    d3d9::SceneTransforms scene{};
    if (!d3d9::main_scene_transforms(scene)) return false;
    // Filled by position, so this order must follow the member order of native::SceneTransforms.
    out = {scene.view, scene.projection, scene.viewport_x, scene.viewport_y, scene.viewport_width,
           scene.viewport_height};
    return true;
  }
  bool draw_light_pools(const gfx::LightPoolPass& pass) override { return d3d9::draw_light_pools(pass); }
};

// Installed both as the exit work and as the window layer's quit work, so the two routes do the
// same steps.
void finish_before_exit() {
  audio::finish_output();
  perf::finish();
}

}  // namespace

void register_all() {
  using namespace win32;
  // In this order; the first call of kernel32_apis creates the standard handles.
  register_apis(kernel32_apis());
  register_apis(user32_apis());
  register_apis(advapi32_apis());
  register_apis(winmm_apis());
  register_apis(sync_apis());
  register_apis(seh_apis());
  register_apis(file_apis());
  register_apis(ddraw_apis());
  register_apis(ole32_apis());
  register_apis(dsound_apis());
  register_apis(dinput8_apis());
  register_apis(vorbisfile_apis());
  register_apis(d3d9::apis());

  platform::set_post_callback(post_message);
  platform::set_input_callbacks({
      .key = key_event,
      .mouse_move = mouse_move,
      .mouse_button = mouse_button,
      .mouse_wheel = mouse_wheel,
      .focus =
          [](uint32_t hwnd, bool focused) {
            // Drops losses only; a gained focus is still passed on.
            if (!focused && g_ignore_focus_loss.load()) return;
            focus_event(hwnd, focused);
          },
  });
  // Scripted events use window handle 0 and go straight to the message functions. A scripted focus
  // loss therefore gets through even when the window layer's losses are ignored.
  input::set_script_sink({
      .key = [](const input::Key& key, bool down) { key_event(0, key, down, false); },
      .motion =
          [](int32_t x, int32_t y) {
            // The script gives an absolute position, while add_mouse_motion takes a difference, so
            // the cursor is read before the move is reported: from (100, 50) to (110, 45) adds
            // (10, -5).
            const input::Cursor at = input::cursor();
            input::add_mouse_motion(double(x) - at.x, double(y) - at.y);
            mouse_move(0, x, y);
          },
      .button = [](uint32_t button, bool down) { mouse_button(0, button, down); },
      .wheel = [](int32_t delta) { mouse_wheel(0, delta); },
      .focus = [](bool focused) { focus_event(0, focused); },
      .save = native::save_to_slot,
  });
  set_frame_hooks({
      .apply_pins = camera::apply_pins,
      .run_key_script = [](uint64_t frame) { input::run_key_script(false, frame); },
      .pump_events = platform::pump_events,
  });
  set_peek_hooks({.pump_events = platform::pump_events, .tick_movies = tick_movies});
  set_dinput_hooks({.start_gamepads = platform::start_gamepads});
  shadow::set_model_test(native::is_object_with_model);
  set_exit_work(finish_before_exit);
  platform::set_quit_work(finish_before_exit);
  platform::set_window_system_probe(platform::sdl_window_system);
  // These values are taken once, at this call; changing the settings later does not alter the
  // configuration passed here.
  platform::set_window_config({.mode = settings().window_mode,
                               .display = settings().display,
                               .mouse_capture = settings().mouse_capture});
  d3d9::set_layer_source([](uint32_t hwnd) -> void* { return platform::metal_layer(hwnd); });
  platform::set_window_destroyed_hook(d3d9::release_window_layer);
  static auto* const device_hooks = new DeviceHooks;  // reached by guest threads until the very end
  native::set_direct3d9_hooks(device_hooks);
  media::set_renderer_source(d3d9::active_renderer);
}

void set_ignore_focus_loss(bool on) { g_ignore_focus_loss.store(on); }

}  // namespace vl::host::app
