// The crash handler: a fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE) prints where the
// fault lies in guest terms, the current guest thread's registers and the host
// backtrace, then ends the process with status 128 + the signal number.
#pragma once

namespace vl::host {

// Registers the 64 KiB alternate signal stack for the calling thread and installs the
// handler. Called at start-up after the executable is mapped.
void install_crash_handler();

}  // namespace vl::host
