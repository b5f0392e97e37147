// The wsprintf format expander: the flags "#", "-" and "0", width, precision, the
// size letters "l" and "h" (skipped: every argument is 32 bits) and the conversions
// d i u x X c s and %%. Any other conversion is echoed; a format that ends inside a
// conversion ends the result there. Widths and precisions above 65,536 count as
// 65,536.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vl::host::win32 {

// The i-th 32-bit argument, counting from 0.
using WsprintfArgs = std::function<uint32_t(uint32_t index)>;
// The byte string at a guest address.
using WsprintfStrings = std::function<std::string(uint32_t address)>;

// Expands the format. Without a string reader, %s reads guest memory (at most
// 65,536 bytes).
std::string format_wsprintf(std::string_view format, const WsprintfArgs& args,
                            const WsprintfStrings& strings = {});

// The value in the base, without sign or padding; "0" for 0.
std::string digits(uint32_t value, uint32_t base, bool upper_case);

}  // namespace vl::host::win32
