// Test kit for movies: the build's test movies and a movie clock that moves only when the
// test steps it.
#pragma once

#include "vl/host/media/movie.hpp"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace vl::host::media::testing {

// A test movie made by the build (see the tests' CMakeLists.txt).
inline std::filesystem::path movie_file(std::string_view name) {
  return std::filesystem::path(VL_MOVIES_DIR) / name;
}

// Installed as the movie clock while it lives.
class SteppedClock {
 public:
  SteppedClock() {
    set_movie_clock([this] { return now_; });
  }
  ~SteppedClock() { set_movie_clock({}); }
  SteppedClock(const SteppedClock&) = delete;
  SteppedClock& operator=(const SteppedClock&) = delete;

  void step(double seconds) { now_ += int64_t(std::llround(seconds * 1e9)); }

 private:
  int64_t now_ = 1'000'000'000;
};

}  // namespace vl::host::media::testing
