// Decode speed of a movie, in multiples of real time (run by hand: build/bin/vl-movie-bench
// [MOVIE]): a 640x480, 30 fps movie with MP2 audio, first through the MPEG-1 source alone
// (decoding pictures and sound, BGRA conversion), then through Movie::advance with a
// stepped clock. Audio goes to a silent output.
#include "vl/host/media/movie.hpp"
#include "vl/host/media/mpeg_source.hpp"
#include "vl/host/settings.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace {

using namespace vl::host;
using Clock = std::chrono::steady_clock;

constexpr double kStep = 1.0 / 30;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void report(const char* what, double movie_seconds, double wall_seconds) {
  std::printf("%-52s %8.1fx real time (%.1f s of movie in %.3f s)\n", what, movie_seconds / wall_seconds,
              movie_seconds, wall_seconds);
  std::fflush(stdout);
}

bool source_alone(const std::filesystem::path& file) {
  auto source = media::open_mpeg_source(file);
  if (!source || !source->probe(media::Movie::kProbeBytes) || source->video_streams() == 0) return false;
  std::vector<uint8_t> bgra(size_t(source->width()) * source->height() * 4);
  const uint32_t width = source->width(), height = source->height();
  source->set_picture_callback(
      [&](const media::Picture& picture) { picture.to_bgra(bgra.data(), width * 4, width, height); });
  source->set_audio_stream(0);  // decode the sound as Movie does
  source->set_audio_lead_time(media::Movie::kAudioLead);
  source->set_audio_callback([](const float*, uint32_t) {});
  const auto start = Clock::now();
  while (!source->has_ended()) source->decode(kStep);
  report("MPEG-1 source: decode and BGRA conversion", source->duration(), seconds_since(start));
  return true;
}

bool through_movie(const std::filesystem::path& file) {
  int64_t now = 0;
  media::set_movie_clock([&now] { return now; });
  auto movie = media::Movie::open(file);
  if (!movie) return false;
  movie->play();
  const auto start = Clock::now();
  while (!movie->ended()) {
    now += int64_t(kStep * 1e9);
    movie->advance();
  }
  const double took = seconds_since(start);
  std::printf("%-52s %8llu pictures, %dx%d%s\n", "movie", static_cast<unsigned long long>(movie->frames()),
              int(movie->width()), int(movie->height()), movie->stream() ? ", with audio" : "");
  report("Movie::advance, stepped clock", movie->duration(), took);
  media::set_movie_clock({});
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path file = argc > 1 ? argv[1] : VL_BENCH_MOVIE;
  settings().no_audio = true;
  if (!source_alone(file) || !through_movie(file)) {
    std::fprintf(stderr, "vl-movie-bench: cannot play %s\n", file.c_str());
    return 1;
  }
  return 0;
}
