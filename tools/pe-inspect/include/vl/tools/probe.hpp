// vl-probe: tells whether a file, or the executable in a game folder, is the supported build.
#pragma once

#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

namespace vl::tools {

inline constexpr std::string_view kProbeUsage = "usage: vl-probe [--json] <gta_sa.exe | game directory>";

// Runs the probe on its arguments (without the program name); gives the exit status:
// 0 supported, 2 unsupported, 3 unknown, 1 when nothing could be read, 64 for bad usage.
int run_probe(std::span<const std::string> args, std::ostream& out, std::ostream& err);

}  // namespace vl::tools
