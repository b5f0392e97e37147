#include "vl/host/audio.hpp"

namespace vl::host {

void audio::finish_output() {}

}  // namespace vl::host
