// The display and user-input switches of the window layer on a host without a window
// server (this machine): no display, so every display reports 0 x 0, and the switch
// only records whether user input would be acted on.
#include "vl/host/settings.hpp"

#include <atomic>

namespace vl::host::platform {

namespace {
std::atomic<bool> g_user_input{true};
}  // namespace

DisplayMode display_pixels(uint32_t /*display*/) { return {0, 0}; }

void set_user_input(bool on) { g_user_input.store(on, std::memory_order_relaxed); }
bool user_input_enabled() { return g_user_input.load(std::memory_order_relaxed); }

}  // namespace vl::host::platform
