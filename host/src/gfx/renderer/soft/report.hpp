// The software GPU's diagnostics: one line on standard error, tagged "[GPU]", for calls
// that Metal would reject and that are therefore ignored here.
#pragma once

#include <fmt/format.h>

#include <cstdio>
#include <utility>

namespace vl::gfx::soft {

template <class... Args>
void report(fmt::format_string<Args...> format, Args&&... args) {
  fmt::print(stderr, "[GPU] {}\n", fmt::format(format, std::forward<Args>(args)...));
  std::fflush(stderr);
}

}  // namespace vl::gfx::soft
