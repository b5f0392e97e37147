// The composition root: the one place that binds the runtime's layers to one another.
// The Win32 modules, the Direct3D 9 device, audio, movies, the window layer and the
// native enhancements know only their own interfaces; the program connects them here.
#pragma once

namespace vl::host::app {

// Registers every API table in its fixed order (the Win32 modules, then the DirectSound,
// DirectInput 8 and vorbisfile front ends and, last, Direct3D 9) and binds the layers:
// the window layer's post and input callbacks and the key script's sink go to the
// message functions (the sink's saves to the game's save routine), the frame tick's hooks
// to the camera pins, the key script and the event pump, PeekMessageA's hooks to the event
// pump and the movie tick, the shadow check's model test to the game's object pool, the
// native handlers' Direct3D 9 hooks to the device's, and the exit work to the audio output
// and the frame-time recorder. Start-up calls
// it once, before init_process.
void register_all();

// The runtime option "--ignore-focus-loss": the window layer's focus losses are dropped.
void set_ignore_focus_loss(bool on);

}  // namespace vl::host::app
