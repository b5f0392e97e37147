// The filter graph: its faces and their shared reference count, RenderFile opening the
// movie, the graph states, the event queue with its completion, and the movie tick.
#include "quartz_graph.hpp"

#include "vl/host/guest_memory.hpp"
#include "vl/host/input/key_script.hpp"
#include "vl/host/media/present.hpp"
#include "vl/host/settings.hpp"
#include "vl/host/win32/paths.hpp"
#include "vl/host/win32/quartz.hpp"
#include "vl/host/win32/user32.hpp"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace vl::host::win32 {
namespace quartz {
namespace {

constexpr size_t kMaxPathUnits = 65536;

// The graphs whose movie advances, in the order they started; each at most once. Weak:
// guest code run during a tick (a save of the key script) can release a graph.
std::vector<std::weak_ptr<Graph>>& playing() {
  static auto* list = new std::vector<std::weak_ptr<Graph>>;
  return *list;
}

bool listed(const Graph* graph) {
  return std::any_of(playing().begin(), playing().end(),
                     [graph](const std::weak_ptr<Graph>& w) { return w.lock().get() == graph; });
}

void unlist(const Graph* graph) {
  std::erase_if(playing(), [graph](const std::weak_ptr<Graph>& w) {
    const std::shared_ptr<Graph> live = w.lock();
    return !live || live.get() == graph;
  });
}

Face* face_of(uint32_t self) { return dynamic_cast<Face*>(com_objects().find(self)); }

std::shared_ptr<Graph> owner_of(uint32_t self) {
  Face* face = face_of(self);
  return face != nullptr && face->graph && face->graph->references > 0 ? face->graph : nullptr;
}

// The guest's wide name at the address, up to its terminator or kMaxPathUnits units (empty
// for address 0), read only within the guest space.
struct GuestName {
  std::u16string units;
  bool whole = true;  // false: it ran off the guest space before its end
};
GuestName guest_name(uint32_t address) {
  GuestName name;
  if (address == 0) return name;
  for (uint32_t at = address; name.units.size() < kMaxPathUnits; at += 2) {
    if (!mem::range_ok(at, 2)) {
      name.whole = false;
      break;
    }
    const char16_t unit = mem::read<char16_t>(at);
    if (unit == 0) break;
    name.units.push_back(unit);
  }
  return name;
}

// The 8-bit form of a guest path: every unit above 127 becomes "?".
std::string display_form(const std::u16string& path) {
  std::string out;
  out.reserve(path.size());
  for (const char16_t unit : path) out.push_back(unit < 128 ? char(unit) : '?');
  return out;
}

// The face an IID asks for; 0 for an interface the graph does not have.
uint32_t face_for(const Graph& graph, uint32_t iid) {
  const std::initializer_list<uint8_t> quartz_tail = {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70};
  auto quartz_iid = [&](uint32_t data1) { return guid_equals(iid, data1, 0x0AD4, 0x11CE, quartz_tail); };
  if (quartz_iid(0x56A868A9) ||
      guid_equals(iid, 0, 0, 0, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46})) {
    return graph.builder_face;
  }
  if (quartz_iid(0x56A868B1)) return graph.control_face;
  if (quartz_iid(0x56A868C0) || quartz_iid(0x56A868B6)) return graph.event_face;
  if (quartz_iid(0x56A868B4)) return graph.video_face;
  if (guid_equals(iid, 0x36B73880, 0xC2C8, 0x11CF, {0x8B, 0x46, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x60})) {
    return graph.seeking_face;
  }
  return 0;
}

// Completion: off the playing list, and once per graph EC_COMPLETE with the notify message.
void finish(Graph& graph) {
  unlist(&graph);
  if (graph.finished) return;
  graph.finished = true;
  graph.events.push_back(kEcComplete);
  if (graph.notify_window != 0 && graph.notify_message != 0) {
    post_message(graph.notify_window, graph.notify_message, 0, graph.notify_param);
  }
}

uint32_t make_face(ComInterface& interface, const std::shared_ptr<Graph>& graph) {
  auto face = std::make_unique<Face>();
  face->graph = graph;
  return com_objects().wrap(interface, std::move(face));
}

void destroy_faces(const Graph& graph) {
  for (const uint32_t face : {graph.builder_face, graph.control_face, graph.event_face, graph.seeking_face,
                              graph.video_face}) {
    if (face != 0) com_objects().destroy(face);
  }
}

// Advances one listed graph whose faces still live and finishes it at the end of its movie.
void advance(const std::shared_ptr<Graph>& graph) {
  if (graph->references == 0 || !graph->movie) return;
  if (graph->movie->advance()) {
    if (const std::optional<uint64_t> shown = media::present_picture(*graph->movie)) {
      input::run_key_script(true, *shown);
    }
  }
  // The key script can run guest code that releases the graph or renders another file.
  if (graph->references == 0 || !graph->movie || !graph->movie->ended()) return;
  std::fprintf(stderr, "[DSHOW] \"%s\" finished after %llu frames\n", display_form(graph->path).c_str(),
               static_cast<unsigned long long>(graph->movie->frames()));
  finish(*graph);
}

}  // namespace

Graph::~Graph() { unlist(this); }

Graph* graph_of(uint32_t self) { return owner_of(self).get(); }

// A null out pointer is E_POINTER too, and adds no reference: one handed to nobody leaks.
uint32_t query_interface(uint32_t self, uint32_t iid, uint32_t out) {
  if (!usable(out, 4) || (iid != 0 && !usable(iid, 16))) return kEPointer;
  mem::write_u32(out, 0);
  Graph* graph = graph_of(self);
  if (graph == nullptr) return kENoInterface;
  const uint32_t face = face_for(*graph, iid);
  if (face == 0) {
    std::fprintf(stderr, "[DSHOW] QueryInterface(%s) refused\n", guid_string(iid).c_str());
    return kENoInterface;
  }
  ++graph->references;
  mem::write_u32(out, face);
  return kOk;
}

uint32_t add_ref(uint32_t self) {
  Graph* graph = graph_of(self);
  return graph == nullptr ? 0 : ++graph->references;
}

uint32_t release(uint32_t self) {
  const std::shared_ptr<Graph> graph = owner_of(self);
  if (graph == nullptr) return 0;
  if (--graph->references == 0) destroy_faces(*graph);
  return graph->references;
}

uint32_t render_file(uint32_t self, uint32_t file, uint32_t /*playlist*/) {
  Graph* graph = graph_of(self);
  if (graph == nullptr) return kEFail;
  const GuestName name = guest_name(file);
  graph->path = name.units;
  const std::string shown = display_form(graph->path);
  if (settings().skip_intro) {
    std::fprintf(stderr, "[DSHOW] RenderFile(\"%s\"): skipped by --skip-intro\n", shown.c_str());
    return kOk;
  }
  std::unique_ptr<media::Movie> movie;
  const auto host =
      name.whole ? host_path_for(normalize_guest_path(shown, current_directory())) : std::nullopt;
  if (host) movie = media::Movie::open(*host);
  graph->movie = std::move(movie);
  if (graph->movie) {
    std::fprintf(stderr, "[DSHOW] RenderFile(\"%s\"): %ux%u, %.1f s, %s\n", shown.c_str(), graph->movie->width(),
                 graph->movie->height(), graph->movie->duration(),
                 graph->movie->stream() ? "with audio" : "no audio track");
  } else {
    std::fprintf(stderr, "[DSHOW] RenderFile(\"%s\"): cannot open as MPEG-1, skipping it\n", shown.c_str());
  }
  return kOk;
}

uint32_t run(uint32_t self) {
  const std::shared_ptr<Graph> graph = owner_of(self);
  if (graph == nullptr) return kEFail;
  graph->state = 2;
  if (!graph->movie || graph->movie->ended()) {
    finish(*graph);
    return kOk;
  }
  graph->movie->play();
  if (!listed(graph.get())) playing().push_back(graph);
  return kOk;
}

uint32_t pause(uint32_t self) {
  if (Graph* graph = graph_of(self)) {
    graph->state = 1;
    if (graph->movie) graph->movie->pause();
  }
  return kOk;
}

uint32_t stop(uint32_t self) {
  if (Graph* graph = graph_of(self)) {
    graph->state = 0;
    if (graph->movie) graph->movie->pause();
    unlist(graph);
  }
  return kOk;
}

uint32_t get_state(uint32_t self, uint32_t /*timeout*/, uint32_t state) {
  if (!null_or_usable(state)) return kEPointer;
  const Graph* graph = graph_of(self);
  if (state != 0) mem::write_u32(state, graph == nullptr ? 0 : graph->state);
  return kOk;
}

// An event is not taken off the queue when a place for it is bad.
uint32_t get_event(uint32_t self, uint32_t code, uint32_t param1, uint32_t param2, uint32_t /*timeout*/) {
  if (!null_or_usable(code) || !null_or_usable(param1) || !null_or_usable(param2)) return kEPointer;
  Graph* graph = graph_of(self);
  if (graph == nullptr || graph->events.empty()) return kEAbort;
  const int32_t event = graph->events.front();
  graph->events.pop_front();
  if (code != 0) mem::write_u32(code, uint32_t(event));
  if (param1 != 0) mem::write_u32(param1, 0);
  if (param2 != 0) mem::write_u32(param2, 0);
  return kOk;
}

uint32_t set_notify_window(uint32_t self, uint32_t hwnd, uint32_t message, uint32_t param) {
  if (Graph* graph = graph_of(self)) {
    graph->notify_window = hwnd;
    graph->notify_message = message;
    graph->notify_param = param;
  }
  return kOk;
}

}  // namespace quartz

bool is_filter_graph(uint32_t clsid) {
  return guid_equals(clsid, 0xE436EBB3, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70});
}

uint32_t create_filter_graph(uint32_t iid, uint32_t result) {
  using namespace quartz;
  auto graph = std::make_shared<Graph>();
  graph->builder_face = make_face(builder_interface(), graph);
  graph->control_face = make_face(control_interface(), graph);
  graph->event_face = make_face(event_interface(), graph);
  graph->seeking_face = make_face(seeking_interface(), graph);
  graph->video_face = make_face(video_interface(), graph);
  const uint32_t faces[] = {graph->builder_face, graph->control_face, graph->event_face, graph->seeking_face,
                            graph->video_face};
  if (std::find(std::begin(faces), std::end(faces), 0u) != std::end(faces)) {
    destroy_faces(*graph);
    if (result != 0) mem::write_u32(result, 0);
    return kENoInterface;
  }
  const uint32_t answer = query_interface(graph->builder_face, iid, result);
  release(graph->builder_face);  // the creation reference
  return answer == kOk ? kOk : kENoInterface;
}

void tick_movies() {
  // Shared owners for the walk: a graph released on the way lives until the walk ends.
  std::vector<std::shared_ptr<quartz::Graph>> walk;
  for (const std::weak_ptr<quartz::Graph>& listed : quartz::playing()) {
    if (auto graph = listed.lock()) walk.push_back(std::move(graph));
  }
  for (const std::shared_ptr<quartz::Graph>& graph : walk) quartz::advance(graph);
}

}  // namespace vl::host::win32
