// The DirectShow filter graph of quartz.dll, as ole32's CoCreateInstance and the movie
// tick reach it. This runtime has no movie playback yet: the filter graph class is
// recognised, but creating one fails with E_NOINTERFACE, so the game goes on without
// its movies, and no movie ever ticks. The DirectShow front end replaces this stand-in.
#pragma once

#include "vl/host/win32/windows.hpp"

#include <cstdint>

namespace vl::host::win32 {

// Whether the 16-byte class id at the guest address is CLSID_FilterGraph
// {E436EBB3-524F-11CE-9F53-0020AF0BA770}; false for address 0.
bool is_filter_graph(uint32_t clsid);

// Writes 0 to a non-zero result address and gives E_NOINTERFACE: no graph can be made.
uint32_t create_filter_graph(uint32_t iid, uint32_t result);

// Advances the playing movies (every PeekMessageA, through the hook the composition
// root binds): none play.
void tick_movies();

}  // namespace vl::host::win32
