/*
 * Window calls edit records looked up by id, and a surface's pixel size is worked out from content
 * points and screen scale whenever the content is set.
 */
#include "vl/host/platform/fake_window_system.hpp"

#include <cmath>
#include <cstring>

namespace vl::host::platform {

void FakeSurface::show(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t pitch) {
  // Row padding is dropped: at width 2 and pitch 12, row 1 is read from byte 12 and stored at byte
  // 8.
  picture.resize(size_t(width) * height * 4);
  for (uint32_t row = 0; row < height; ++row)
    std::memcpy(picture.data() + size_t(row) * width * 4, pixels + size_t(row) * pitch,
                size_t(width) * 4);
}

WindowId FakeWindowSystem::create(const WindowSpec& spec, std::string& why) {
  if (refusal) {
    why = *refusal;
    return 0;
  }
  const WindowId id = next_id_++;
  FakeWindow& w = windows[id];
  // Stored before set_content, whose scale lookup reads the screen from it.
  w.spec = spec;
  set_content(id, spec.content);
  return id;
}

void FakeWindowSystem::set_content(WindowId window, PointRect content) {
  FakeWindow& w = windows.at(window);
  w.content = content;
  const double s = scale(window);
  // At least one pixel each way: 101 points at scale 1.5 give 152, and 0 gives 1.
  w.surface.size = {uint32_t(std::max(1.0, std::round(content.width * s))),
                    uint32_t(std::max(1.0, std::round(content.height * s)))};
}

void FakeWindowSystem::toggle_fullscreen(WindowId window) {
  FakeWindow& w = windows.at(window);
  w.fullscreen = !w.fullscreen;
  ++w.toggles;
}

double FakeWindowSystem::scale(WindowId window) {
  const std::optional<size_t> on = windows.at(window).spec.screen;
  return on && *on < screen_list.size() ? screen_list[*on].scale : 1.0;
}

bool FakeWindowSystem::next_event(WindowEvent& event) {
  if (events.empty()) return false;
  event = events.front();
  events.pop_front();
  return true;
}

}  // namespace vl::host::platform
