// What the dynamic loader knows of a library it has loaded.
#pragma once

#include <cstddef>
#include <optional>

namespace vl::host::platform {

// The bytes that the loaded image holding `address` gives the data object starting
// there: on Linux its symbol's size, on a Mac what is left of the segment that holds it.
// Nothing when no loaded image knows an object at that address.
std::optional<size_t> data_object_size(const void* address);

}  // namespace vl::host::platform
