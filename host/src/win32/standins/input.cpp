/*
 * Holds the script sink, the cursor position and the summed mouse motion for the process, with the
 * sink under one lock and the other two under another. The cursor keeps just the last position
 * set, while motion adds up until a reader takes it.
 */
#include "vl/host/input.hpp"

#include <mutex>
#include <utility>

namespace vl::host::input {
namespace {

struct State {
  std::mutex mutex;
  Cursor cursor;
  Motion motion;
};

State& state() {
  static State instance;
  return instance;
}

std::mutex g_sink_mutex;
ScriptSink g_sink;

}  // namespace

void set_script_sink(ScriptSink sink) {
  std::lock_guard lock(g_sink_mutex);
  g_sink = std::move(sink);
}

ScriptSink script_sink() {
  std::lock_guard lock(g_sink_mutex);
  return g_sink;
}

void set_cursor(int32_t x, int32_t y) {
  std::lock_guard lock(state().mutex);
  state().cursor = {x, y};
}

Cursor cursor() {
  std::lock_guard lock(state().mutex);
  return state().cursor;
}

void add_mouse_motion(double dx, double dy) {
  std::lock_guard lock(state().mutex);
  state().motion.dx += dx;
  state().motion.dy += dy;
}

Motion take_mouse_motion() {
  std::lock_guard lock(state().mutex);
  // Swapping in a fresh Motion under the lock that guards the read puts a delta from another
  // thread in this result or the next, not in both.
  return std::exchange(state().motion, Motion{});
}

}  // namespace vl::host::input
