// Test hook (VL_TEST_HOOKS only): known builds added at start-up from a row file.
#pragma once

#include "vl/exe/identify.hpp"

#include <span>
#include <string>
#include <vector>

namespace vl::exe::detail {

struct ExtraBuild {
  std::string name;
  uint64_t size = 0;
  std::string sha256;
  Support support = Support::supported;
};

// The rows of a known-builds file; `file` names it in the error texts.
Result<std::vector<ExtraBuild>> parse_known_builds(std::string_view text, std::string_view file);

// The rows the last load_extra_known_builds installed.
std::span<const ExtraBuild> extra_known_builds();

}  // namespace vl::exe::detail
