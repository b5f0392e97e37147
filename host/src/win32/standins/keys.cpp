/*
 * Keeps the script sink and a count of idle peeks under one mutex. Polling the key script does
 * nothing here, so this code sends no key to the sink.
 */
#include "vl/host/input.hpp"

#include <mutex>
#include <utility>

namespace vl::host::input {
namespace {

std::mutex g_script_mutex;
ScriptSink g_sink;
uint64_t g_idle_peeks = 0;

}  // namespace

void set_script_sink(ScriptSink sink) {
  std::lock_guard lock(g_script_mutex);
  g_sink = std::move(sink);
}

ScriptSink script_sink() {
  std::lock_guard lock(g_script_mutex);
  return g_sink;
}

void poll_key_script() {}

void note_idle_peek() {
  std::lock_guard lock(g_script_mutex);
  ++g_idle_peeks;
}

uint64_t idle_peeks() {
  std::lock_guard lock(g_script_mutex);
  return g_idle_peeks;
}

}  // namespace vl::host::input
