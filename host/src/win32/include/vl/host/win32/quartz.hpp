// The DirectShow filter graph of quartz.dll, as ole32's CoCreateInstance and the message
// pump reach it: one graph seen through five interfaces, whose rendering is a movie
// player advanced from PeekMessageA and drawn through the current renderer.
#pragma once

#include "vl/host/win32/com.hpp"
#include "vl/host/win32/windows.hpp"

#include <array>
#include <cstdint>

namespace vl::host::win32 {

// Whether the 16-byte class id at the guest address is CLSID_FilterGraph
// {E436EBB3-524F-11CE-9F53-0020AF0BA770}; false for an address that holds no GUID.
bool is_filter_graph(uint32_t clsid);

// Creates a graph and answers QueryInterface for the IID into the out pointer: S_OK with
// one reference held by the caller, or E_NOINTERFACE with the out pointer cleared and the
// graph gone again (E_POINTER, nothing written, for a bad or null pointer).
uint32_t create_filter_graph(uint32_t iid, uint32_t result);

// Advances the playing movies and presents their new pictures; called by PeekMessageA
// (through the hook the composition root binds) on the thread that pumps messages.
void tick_movies();

// The method tables of IGraphBuilder, IMediaControl, IMediaEventEx, IMediaSeeking and
// IVideoWindow, in that order (for the binary-interface check).
std::array<const ComInterface*, 5> quartz_interfaces();

}  // namespace vl::host::win32
