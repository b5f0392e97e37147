// Where the game keeps the data and the routines that the runtime reads and calls: every
// fixed game address of the runtime is here.
#pragma once

#include <cstdint>

namespace vl::host::native::game {

// The index of the running mission (0: none) and, per index, the running flag.
inline constexpr uint32_t kMissionIndex = 0xA476AC;
inline constexpr uint32_t kMissionFlags = 0xA49960;

// The save routine (thiscall, the 0-based slot) and the object it runs on.
inline constexpr uint32_t kSaveObject = 0xC17034;
inline constexpr uint32_t kSaveRoutine = 0x619060;

// The camera object and its routines, called with the object as `this`.
inline constexpr uint32_t kCamera = 0xB6F028;
inline constexpr uint32_t kRestoreCamera = 0x50B930;  // no stack arguments
inline constexpr uint32_t kFixCamera = 0x50BEC0;      // position, zero vector
inline constexpr uint32_t kLookAt = 0x50C8B0;         // target, 2, 1

// The object pool's pointer (the pool: objects base at +0, count at +8), the size of
// one object and where an object keeps its 16-bit model index.
inline constexpr uint32_t kObjectPool = 0xB7449C;
inline constexpr uint32_t kObjectSize = 412;
inline constexpr uint32_t kModelIndexOffset = 0x22;

}  // namespace vl::host::native::game
