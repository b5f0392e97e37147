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

// SIGINT, SIGTERM and SIGHUP end the process as they would, with the same status, but
// only after the exit work. They are blocked in every thread and taken by a thread of
// their own, not by a signal handler, since the work takes locks and joins threads.
// Called before any other thread starts, so that every later thread keeps them blocked.
// A signal that the process was started with ignored stays ignored.
void take_exit_signals();

}  // namespace vl::host
