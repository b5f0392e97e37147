/*
 * Acts on an X server over a connection of its own, apart from that of the client under test. The
 * constructor opens the connection, and the other methods use it unchecked, so valid() must be
 * true before they are called. A test usually gets a window id from wait_for_window and hands it
 * to the methods that inspect, focus or close the window. The input methods end in XSync, which
 * returns once the server has processed the request; the client may still have the event waiting,
 * so a test has to let it pump.
 */
#include "vl/host/platform/x_server_kit.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <thread>

namespace vl::host::platform {
namespace {

// The header holds the connection as void*, which keeps Xlib and its macros out of the tests that
// include it.
Display* dpy(void* display) { return static_cast<Display*>(display); }

// The window with the title among `window` and its descendants (a client's top-level
// window may sit under a frame of its own).
Window find_titled(Display* display, Window window, const std::string& title) {
  XWindowAttributes attributes;
  // IsViewable requires the window and all its ancestors to be mapped, so a window that was
  // created but not yet shown does not match.
  if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable) {
    char* name = nullptr;
    // Xlib allocates the name and the caller frees it, so it is compared before XFree and released
    // on both outcomes.
    if (XFetchName(display, window, &name) && name) {
      const bool same = title == name;
      XFree(name);
      if (same) return window;
    }
  }
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  Window found = 0;
  if (XQueryTree(display, window, &root, &parent, &children, &count)) {
    // The search goes depth first and stops at the first match, so of two windows with the same
    // title only one is ever returned.
    for (unsigned int i = 0; i < count && !found; ++i) found = find_titled(display, children[i], title);
    if (children) XFree(children);
  }
  return found;
}

}  // namespace

XServerKit::XServerKit() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return;
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
    XCloseDisplay(display);
    return;
  }
  // Stored only after both checks have passed. The destructor therefore closes exactly the
  // connections that valid() reports.
  display_ = display;
}

XServerKit::~XServerKit() {
  if (display_) XCloseDisplay(dpy(display_));
}

// Clients map their windows asynchronously, so the tree is searched again every 20 ms. The
// condition is tested after the search, so even a wait of 0 seconds looks once.
unsigned long XServerKit::wait_for_window(const std::string& title, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  do {
    if (const Window w = find_titled(dpy(display_), DefaultRootWindow(dpy(display_)), title)) return w;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < until);
  return 0;
}

std::pair<int, int> XServerKit::origin(unsigned long window) {
  int x = 0, y = 0;
  Window child = 0;
  // Translating the window's own (0, 0) to the root gives screen coordinates even when the window
  // sits inside a frame; its x and y attributes would be relative to that parent.
  XTranslateCoordinates(dpy(display_), window, DefaultRootWindow(dpy(display_)), 0, 0, &x, &y, &child);
  return {x, y};
}

std::pair<int, int> XServerKit::size(unsigned long window) {
  // Zeroed so that a failed query reads as 0 x 0, which pixels() turns into an empty result.
  XWindowAttributes attributes{};
  XGetWindowAttributes(dpy(display_), window, &attributes);
  return {attributes.width, attributes.height};
}

std::vector<uint32_t> XServerKit::pixels(unsigned long window) {
  const auto [width, height] = size(window);
  std::vector<uint32_t> out;
  if (width <= 0 || height <= 0) return out;
  // XGetImage needs a viewable window that lies wholly on the screen; otherwise the server answers
  // with BadMatch.
  XImage* image = XGetImage(dpy(display_), window, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
  if (image == nullptr) return out;
  // The channel masks say where red, green and blue sit in a pixel value.
  const auto channel = [](unsigned long pixel, unsigned long mask) {
    // Without this check a mask of 0 would have no set bit for the loop below to stop at.
    if (mask == 0) return 0u;
    int shift = 0;
    while (((mask >> shift) & 1) == 0) ++shift;
    const unsigned long top = mask >> shift;
    // Scales the channel to 0..255. With the mask 0xF800 the shift is 11 and top is 31, so a value
    // of 31 becomes 255 and 16 becomes 16 * 255 / 31 = 131. An 8-bit channel has top 255 and stays
    // as it is.
    return unsigned((pixel >> shift & top) * 255 / top);
  };
  out.reserve(size_t(width) * size_t(height));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      out.push_back(channel(pixel, image->red_mask) << 16 | channel(pixel, image->green_mask) << 8 |
                    channel(pixel, image->blue_mask));
    }
  XDestroyImage(image);
  return out;
}

// The server refuses focus for a window that is not viewable, so wait for the window first.
void XServerKit::focus(unsigned long window) {
  XSetInputFocus(dpy(display_), window, RevertToParent, CurrentTime);
  XSync(dpy(display_), False);
}

void XServerKit::unfocus() { focus(DefaultRootWindow(dpy(display_))); }

void XServerKit::close(unsigned long window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(dpy(display_), "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = long(XInternAtom(dpy(display_), "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the message to the client that created the
  // window. It is a request: the client decides whether the window goes away.
  XSendEvent(dpy(display_), window, False, NoEventMask, &event);
  XSync(dpy(display_), False);
}

void XServerKit::move_to(int screen_x, int screen_y) {
  // Screen -1 stands for the screen the pointer is on.
  XTestFakeMotionEvent(dpy(display_), -1, screen_x, screen_y, CurrentTime);
  XSync(dpy(display_), False);
}

void XServerKit::move_by(int dx, int dy) {
  XTestFakeRelativeMotionEvent(dpy(display_), dx, dy, CurrentTime);
  XSync(dpy(display_), False);
}

void XServerKit::key(unsigned long keysym, bool down) {
  // The keysym only selects a physical key through the server's keyboard mapping. No modifier is
  // added: the keysyms for "a" and "A" press the same key, and shift has to be pressed separately.
  XTestFakeKeyEvent(dpy(display_), XKeysymToKeycode(dpy(display_), keysym), down, CurrentTime);
  XSync(dpy(display_), False);
}

void XServerKit::tap(unsigned long keysym) {
  key(keysym, true);
  key(keysym, false);
}

// Releases are not added, so a key passed with true and never with false stays down at the server
// after the call.
void XServerKit::keys(std::initializer_list<std::pair<unsigned long, bool>> presses) {
  for (const auto& [keysym, down] : presses) key(keysym, down);
}

void XServerKit::button(unsigned int x_button, bool down) {
  XTestFakeButtonEvent(dpy(display_), x_button, down, CurrentTime);
  XSync(dpy(display_), False);
}

void XServerKit::click(unsigned int x_button) {
  button(x_button, true);
  button(x_button, false);
}

}  // namespace vl::host::platform
