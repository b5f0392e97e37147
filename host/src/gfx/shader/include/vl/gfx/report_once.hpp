// The shader generator's diagnostics: one line per key and process.
#pragma once

#include <cstdint>
#include <string_view>

namespace vl::gfx {

// The first report of a key prints "[SHADER] <key as 16 hex digits>: <message>" on
// standard error; later reports of that key print nothing, whatever their message.
// The generator keys its reports by shader program hash.
void report_once(uint64_t key, std::string_view message);

}  // namespace vl::gfx
