/*
 * Stores the post and input callbacks under one mutex and returns copies, so a caller can run a
 * callback without holding the lock, even while another thread installs a new one.
 */
#include "vl/host/platform/window.hpp"

#include <mutex>

namespace vl::host::platform {
namespace {

std::mutex g_mutex;
PostCallback g_post;
InputCallbacks g_input;

}  // namespace

void set_post_callback(PostCallback callback) {
  std::lock_guard lock(g_mutex);
  g_post = std::move(callback);
}

void set_input_callbacks(InputCallbacks callbacks) {
  std::lock_guard lock(g_mutex);
  g_input = std::move(callbacks);
}

PostCallback post_callback() {
  std::lock_guard lock(g_mutex);
  return g_post;
}

InputCallbacks input_callbacks() {
  std::lock_guard lock(g_mutex);
  return g_input;
}

bool has_window_server() { return false; }

}  // namespace vl::host::platform
