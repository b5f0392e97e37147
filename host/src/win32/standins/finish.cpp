/*
 * Defines the audio and performance finish calls as empty functions.
 */
#include "vl/host/audio.hpp"
#include "vl/host/perf.hpp"

namespace vl::host {

void audio::finish_output() {}

void perf::finish() {}

}  // namespace vl::host
