// The gamepad bridge: one game controller attached at a time, its whole state copied into
// the shared input state's device snapshot at attach and on every change.
#pragma once

namespace vl::host::platform {

// Starts the bridge once (later calls do nothing): SDL's game-controller subsystem and
// the thread "Velmora.gamepad", which updates SDL's controllers itself and takes the
// snapshots, with or without a window and while the application is in the background.
// The controller attached is the first one SDL has a game-controller mapping for; when
// it disconnects the snapshot becomes the disconnected zero pad and the next one takes
// over.
void start_gamepads();

}  // namespace vl::host::platform
