// Audio output, as the end of the process uses it. No audio output runs in this runtime
// yet, so there is nothing to finish (output_null.cpp).
#pragma once

namespace vl::host::audio {

// Stops the audio output and completes a WAV capture; nothing runs yet.
void finish_output();

}  // namespace vl::host::audio
