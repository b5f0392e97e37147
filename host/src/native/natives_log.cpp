/*
 * Writes tagged lines to stderr, the tag chosen by family.
 */
#include "vl/host/native/natives_log.hpp"

#include <cstdio>

namespace vl::host::native {

const char* family_tag(Family family) {
  switch (family) {
    case Family::stablepatch:
      return "[SP]";
    case Family::widescreen:
      return "[WS]";
    case Family::panorama:
      return "[P2]";
    case Family::trainer:
      return "[TRAINER]";
    case Family::input:
      return "[INPUT]";
  }
  // Reached only by a value outside the listed families.
  return "[NATIVE]";
}

void log_line(Family family, std::string_view text) {
  // A string_view need not end in a null; the precision bounds the read.
  std::fprintf(stderr, "%s %.*s\n", family_tag(family), int(text.size()), text.data());
}

}  // namespace vl::host::native
