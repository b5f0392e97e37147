// The host call stack, printed for fatal errors and crashes.
#pragma once

namespace vl::host {

// Prints "  backtrace (innermost first):" and up to 64 frames to standard error,
// lifted functions (sub_XXXXXXXX) as guest entries. Safe inside a signal handler.
void print_host_backtrace();

}  // namespace vl::host
