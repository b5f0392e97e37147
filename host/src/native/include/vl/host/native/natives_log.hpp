// The native families' lines on standard error ("[SP] ...", "[WS] ...", "[P2] ...",
// "[TRAINER] ...", "[INPUT] ..."), and the one-time flag that lets a message out once per
// process however many threads reach it.
#pragma once

#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <string_view>
#include <utility>

namespace vl::host::native {

enum class Family : uint8_t { stablepatch, widescreen, panorama, trainer, input };

// "[SP]", "[WS]", "[P2]", "[TRAINER]" or "[INPUT]".
const char* family_tag(Family family);

// Writes the tag, a space, the text and a line feed in one write.
void log_line(Family family, std::string_view text);

template <class... Args>
void log_line(Family family, fmt::format_string<Args...> format, Args&&... args) {
  log_line(family, std::string_view(fmt::format(format, std::forward<Args>(args)...)));
}

// A static one-byte flag: true for the first caller only (an atomic exchange).
class OnceFlag {
 public:
  bool first() { return flag_.exchange(1) == 0; }

 private:
  std::atomic<uint8_t> flag_{0};
};

}  // namespace vl::host::native
