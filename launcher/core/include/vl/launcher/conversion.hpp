// One conversion of the game: vl-converter build run as a child process, its JSON event
// lines turned into progress for the player, and the clean-up after it.
#pragma once

#include "vl/launcher/tools.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vl::launcher {

// One line of the converter's standard output.
struct ConvertEvent {
  std::string event;                      // "stage", "progress", "error" or "result"
  std::optional<std::string> stage = {};  // "lift", "compile" or "link"
  std::optional<double> done = {};
  std::optional<double> total = {};
  std::optional<std::string> message = {};
  std::optional<std::string> fix = {};

  // The event of one JSON object with a text "event"; the other keys are optional
  // (absent or null) and further keys are ignored. None for any other line.
  static std::optional<ConvertEvent> decode(std::string_view line);

  bool operator==(const ConvertEvent&) const = default;
};

// What the player sees of one event.
struct ConvertProgress {
  std::string phase;
  std::optional<double> fraction;  // 0 to 1
  std::string line;

  bool operator==(const ConvertProgress&) const = default;
};

// The converter's leftovers in the build folder, removed after a successful run: the
// scratch folder first, then the files.
inline constexpr std::array<std::string_view, 5> kScratchFiles = {
    "shards", "functable.o", "libSystem.tbd", "tso.txt", "unresolved_jumps.txt"};

// The free space a conversion asks for.
inline constexpr int64_t kConversionSpace = 1'500'000'000;

// The progress shown for the event: the lift fills the first half of the bar, compiling
// the next 0.47, linking starts at 0.97 and the result ends it; none for error events and
// events of other shapes.
std::optional<ConvertProgress> progress(const ConvertEvent& event);

// Converts the executable into the build folder, calling onProgress on this thread for
// each event as its line arrives. With a handle the run can be cancelled: the converter
// leads a process group of its own, and after a cancel that whole group is killed once
// the converter has ended, or 5 seconds after the cancel if it has not, so that no worker
// outlives the run. SIGINT, SIGTERM and SIGHUP sent to the launcher while the converter
// runs are passed on to its group and end the run as a cancel does; the caller then ends
// the launcher by the same signal (endIfInterrupted). Throws ToolError (a missing input,
// a stamp place that cannot be cleared, too little space, the converter's failure naming
// the log, a cancel or an interruption) or the system's error.
void convertGame(const std::string& exe, ConversionHandle* handle,
                 const std::function<void(const ConvertProgress&)>& onProgress);

}  // namespace vl::launcher
