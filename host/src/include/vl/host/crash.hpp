// The crash handler: a fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE) prints where the
// fault lies in guest terms, the current guest thread's registers and the host
// backtrace, then ends the process with status 128 + the signal number.
#pragma once

namespace vl::host {

// Registers the 64 KiB alternate signal stack for the calling thread and installs the
// handler. Called at start-up after the executable is mapped.
void install_crash_handler();

// Gives the calling host thread a 64 KiB alternate signal stack of its own (once; it is
// given up when the thread ends), so that a fault there is reported even when the
// thread's own stack is exhausted. Every other host thread that runs guest code calls it.
void install_thread_signal_stack();

}  // namespace vl::host
