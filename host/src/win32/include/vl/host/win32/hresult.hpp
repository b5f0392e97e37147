// COM result codes that several emulated modules return.
#pragma once

#include <cstdint>

namespace vl::host::win32 {

inline constexpr uint32_t kSOk = 0;
inline constexpr uint32_t kENoInterface = 0x80004002;
inline constexpr uint32_t kEFail = 0x80004005;
inline constexpr uint32_t kEOutOfMemory = 0x8007000E;
inline constexpr uint32_t kEInvalidArg = 0x80070057;
inline constexpr uint32_t kRegdbEClassNotReg = 0x80040154;

}  // namespace vl::host::win32
