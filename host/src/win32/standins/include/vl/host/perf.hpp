// The frame-time recorder, as far as the end of the process uses it. Nothing is
// recorded in this runtime yet, so there is nothing to write.
#pragma once

namespace vl::host::perf {

// Writes the frame-time file and summary; nothing is recorded yet.
void finish();

}  // namespace vl::host::perf
