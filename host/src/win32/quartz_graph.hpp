// What the DirectShow front end's files share: the graph, its faces and the handlers the
// method tables name.
#pragma once

#include "vl/host/media/movie.hpp"
#include "vl/host/win32/com.hpp"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

namespace vl::host::win32::quartz {

inline constexpr uint32_t kOk = 0;
inline constexpr uint32_t kEFail = 0x80004005;
inline constexpr uint32_t kEAbort = 0x80004004;
inline constexpr int32_t kEcComplete = 1;

// One filter graph, shared by its five faces.
struct Graph {
  ~Graph();

  uint32_t references = 1;  // shared by all faces
  std::unique_ptr<media::Movie> movie;
  bool finished = false;  // completion signalled (once per graph)
  std::u16string path;    // as the guest passed it to RenderFile
  uint32_t state = 0;     // FILTER_STATE: 0 stopped, 1 paused, 2 running
  uint32_t notify_window = 0;
  uint32_t notify_message = 0;
  uint32_t notify_param = 0;
  std::deque<int32_t> events;  // oldest first
  uint32_t builder_face = 0, control_face = 0, event_face = 0, seeking_face = 0, video_face = 0;
};

struct Face final : ComObject {
  std::shared_ptr<Graph> graph;
};

// Whether a guest out pointer is null (nothing asked for) or has room for a word.
inline bool null_or_usable(uint32_t out) { return out == 0 || usable(out, 4); }

// The graph of a live face; null for anything else.
Graph* graph_of(uint32_t self);

// The shared first slots.
uint32_t query_interface(uint32_t self, uint32_t iid, uint32_t out);
uint32_t add_ref(uint32_t self);
uint32_t release(uint32_t self);

uint32_t render_file(uint32_t self, uint32_t file, uint32_t playlist);
uint32_t run(uint32_t self);
uint32_t pause(uint32_t self);
uint32_t stop(uint32_t self);
uint32_t get_state(uint32_t self, uint32_t timeout, uint32_t state);
uint32_t get_event(uint32_t self, uint32_t code, uint32_t param1, uint32_t param2, uint32_t timeout);
uint32_t set_notify_window(uint32_t self, uint32_t hwnd, uint32_t message, uint32_t param);

ComInterface& builder_interface();
ComInterface& control_interface();
ComInterface& event_interface();
ComInterface& seeking_interface();
ComInterface& video_interface();

}  // namespace vl::host::win32::quartz
