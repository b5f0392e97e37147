// The mod settings as handlers read them. A key that the loaded schema lacks, or gives
// another type, is a fault of the bundle, not of the game: the read prints the family's
// line with the reader's message (for example "[WS] setting "widescreen.fov_factor" is
// not in the schema") and ends the process as a fatal guest error does: the exit work,
// then status 4. No exception ever crosses the game's code.
#pragma once

#include "vl/host/native/natives_log.hpp"

#include <string>
#include <string_view>

namespace vl::host::native {

bool setting_flag(Family family, std::string_view key);
double setting_number(Family family, std::string_view key);
const std::string& setting_choice(Family family, std::string_view key);

}  // namespace vl::host::native
