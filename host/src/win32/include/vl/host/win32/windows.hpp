// What the emulated modules share of Windows itself: the names of the DLLs they stand
// for, the system error codes that the last error carries and the COM result codes.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace vl::host::win32 {

// The DLLs the runtime emulates, normalised (lower case, ".dll"), in their fixed order:
// the n-th one asked for gets the n-th module handle.
inline constexpr std::array<std::string_view, 14> kNativeModules = {
    "kernel32.dll", "user32.dll",     "gdi32.dll", "advapi32.dll", "winmm.dll",
    "ole32.dll",    "ws2_32.dll",     "wsock32.dll", "eax.dll",    "vorbisfile.dll",
    "d3d9.dll",     "dinput8.dll",    "ddraw.dll", "dsound.dll"};

// The module names the API tables register their entries under (any case matches).
inline constexpr std::string_view kKernel32Dll = "KERNEL32.dll";
inline constexpr std::string_view kUser32Dll = "USER32.dll";
inline constexpr std::string_view kAdvapi32Dll = "ADVAPI32.dll";

// System error codes (the last error).
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorPathNotFound = 3;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorNotEnoughMemory = 8;
inline constexpr uint32_t kErrorNoMoreFiles = 18;
inline constexpr uint32_t kErrorGenFailure = 31;
inline constexpr uint32_t kErrorHandleEof = 38;
inline constexpr uint32_t kErrorFileExists = 80;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorInsufficientBuffer = 122;
inline constexpr uint32_t kErrorModNotFound = 126;
inline constexpr uint32_t kErrorProcNotFound = 127;
inline constexpr uint32_t kErrorNegativeSeek = 131;
inline constexpr uint32_t kErrorAlreadyExists = 183;
inline constexpr uint32_t kErrorMoreData = 234;
inline constexpr uint32_t kErrorNotOwner = 288;
inline constexpr uint32_t kErrorTooManyPosts = 298;
inline constexpr uint32_t kErrorInvalidAddress = 487;
inline constexpr uint32_t kErrorNoAccess = 998;  // a guest range outside the guest space
inline constexpr uint32_t kErrorInvalidFlags = 1004;
inline constexpr uint32_t kErrorInvalidWindowHandle = 1400;
inline constexpr uint32_t kErrorCannotFindWndClass = 1407;
inline constexpr uint32_t kErrorClassAlreadyExists = 1410;
inline constexpr uint32_t kErrorResourceTypeNotFound = 1813;
inline constexpr uint32_t kErrorResourceNameNotFound = 1814;

// COM result codes.
inline constexpr uint32_t kSOk = 0;
inline constexpr uint32_t kENotImpl = 0x80004001;
inline constexpr uint32_t kENoInterface = 0x80004002;
inline constexpr uint32_t kEPointer = 0x80004003;
inline constexpr uint32_t kEFail = 0x80004005;
inline constexpr uint32_t kEOutOfMemory = 0x8007000E;
inline constexpr uint32_t kEInvalidArg = 0x80070057;
inline constexpr uint32_t kRegdbEClassNotReg = 0x80040154;

}  // namespace vl::host::win32
