// The work that every orderly end of the process runs before it ends at once (the game's
// ExitProcess and the runtime's other ends of the process): finishing the audio output
// with its capture and the frame-time recorder. The composition root installs it, so
// the layers that end the process need not know the layers that must finish.
#pragma once

namespace vl::host {

using ExitWork = void (*)();

// Replaces the installed work (null: none).
void set_exit_work(ExitWork work);

// Runs the installed work; nothing when none is installed.
void run_exit_work();

}  // namespace vl::host
