// The method tables of the five faces of a filter graph. Setters and commands the movie
// path does not need are no-ops, getters and queries are unimplemented: the movie is always
// drawn into the game window.
#include "quartz_graph.hpp"

#include "vl/host/api.hpp"
#include "vl/host/guest_memory.hpp"
#include "vl/host/win32/quartz.hpp"

#include <string_view>
#include <vector>

namespace vl::host::win32 {
namespace quartz {
namespace {

constexpr std::string_view kModule = "quartz.dll";

// The word count includes the this pointer: AddFilter's 3 is this plus two arguments. 32-bit COM
// methods are stdcall, where the callee pops its arguments, so a wrong count would unbalance the
// guest's stack.
ComMethod noop(std::string_view name, uint8_t words) { return {name, words, com_noop, kOk}; }
// Has no handler, only the E_NOTIMPL answer; the word count still has to be right.
ComMethod unimplemented(std::string_view name, uint8_t words) { return {name, words, nullptr, kENotImpl}; }

// (this, out): writes 0 to a given out pointer; E_POINTER for a bad one.
uint32_t write_zero(uint32_t /*self*/, uint32_t out) {
  // Checked before the write, so a bad pointer leaves guest memory untouched, while null is
  // accepted and skipped.
  if (!null_or_usable(out)) return kEPointer;
  if (out != 0) mem::write_u32(out, 0);
  return kOk;
}
// The out word is zeroed before the refusal, so the guest is not left with a stale handle. A bad
// pointer answers E_POINTER rather than E_NOTIMPL.
uint32_t get_event_handle(uint32_t self, uint32_t out) {
  const uint32_t written = write_zero(self, out);
  return written == kOk ? kENotImpl : written;  // there is no event handle to wait on
}
// Reports completion at once, whatever the graph is doing: it neither blocks nor takes an event
// off the queue that get_event reads.
uint32_t wait_for_completion(uint32_t /*self*/, uint32_t /*timeout*/, uint32_t code) {
  if (!null_or_usable(code)) return kEPointer;
  if (code != 0) mem::write_u32(code, uint32_t(kEcComplete));
  return kOk;
}

// The guest calls methods by their position in the table, so the order here and in the lists below
// is part of the binary interface. These take slots 0 to 2 of every face.
std::vector<ComMethod> unknown_slots() {
  return {com_method<query_interface, 3>("QueryInterface"), com_method<add_ref, 1>("AddRef"),
          com_method<release, 1>("Release")};
}

// IUnknown and IDispatch.
std::vector<ComMethod> dispatch_slots() {
  std::vector<ComMethod> slots = unknown_slots();
  // These fill slots 3 to 6, so an interface built on IDispatch has its own first method in slot
  // 7. A type info count of 0 tells the guest that there is none to ask for.
  slots.insert(slots.end(), {com_method<write_zero, 2>("GetTypeInfoCount"), unimplemented("GetTypeInfo", 4),
                             unimplemented("GetIDsOfNames", 6), unimplemented("Invoke", 9)});
  return slots;
}

// Takes the base slots by value and appends to that copy; the base must come first for the
// positions to hold.
std::vector<ComMethod> with(std::vector<ComMethod> slots, std::initializer_list<ComMethod> more) {
  slots.insert(slots.end(), more);
  return slots;
}

// RenderFile is the one method of its own here that does work. It sits in slot 13, after the three
// IUnknown slots and ten others, so a method that is not needed still has to keep its entry.
ComInterface g_builder(kModule, "IGraphBuilder",
                       with(unknown_slots(), {noop("AddFilter", 3), noop("RemoveFilter", 2),
                                              unimplemented("EnumFilters", 2),
                                              unimplemented("FindFilterByName", 3), noop("ConnectDirect", 4),
                                              noop("Reconnect", 2), noop("Disconnect", 2),
                                              noop("SetDefaultSyncSource", 1), noop("Connect", 3),
                                              noop("Render", 2), com_method<render_file, 3>("RenderFile"),
                                              unimplemented("AddSourceFilter", 4), noop("SetLogFile", 2),
                                              noop("Abort", 1), noop("ShouldOperationContinue", 1)}));

// Run is slot 7, right after IDispatch. StopWhenReady shares the Stop handler and so stops the
// graph at once. RenderFile is refused on this face; a movie is opened through the builder face.
ComInterface g_control(kModule, "IMediaControl",
                       with(dispatch_slots(), {com_method<run, 1>("Run"), com_method<pause, 1>("Pause"),
                                               com_method<stop, 1>("Stop"), com_method<get_state, 3>("GetState"),
                                               unimplemented("RenderFile", 2), unimplemented("AddSourceFilter", 3),
                                               unimplemented("get_FilterCollection", 2),
                                               unimplemented("get_RegFilterCollection", 2),
                                               com_method<stop, 1>("StopWhenReady")}));

// face_for hands this face out for two interface ids, IMediaEvent and IMediaEventEx. One table
// serves both because the extended interface only appends its three notify methods at the end.
// FreeEventParams has nothing to free, since get_event writes both parameters as 0.
ComInterface g_event(kModule, "IMediaEventEx",
                     with(dispatch_slots(),
                          {com_method<get_event_handle, 2>("GetEventHandle"), com_method<get_event, 5>("GetEvent"),
                           com_method<wait_for_completion, 3>("WaitForCompletion"),
                           noop("CancelDefaultHandling", 2), noop("RestoreDefaultHandling", 2),
                           noop("FreeEventParams", 4), com_method<set_notify_window, 4>("SetNotifyWindow"),
                           noop("SetNotifyFlags", 2), com_method<write_zero, 2>("GetNotifyFlags")}));

// Built on IUnknown alone, so its own methods start at slot 3, not 7. A 64-bit argument counts as
// two words: SetRate is this plus a double, making 3, and ConvertTimeFormat's 6 include a two-word
// source time.
ComInterface g_seeking(kModule, "IMediaSeeking",
                       with(unknown_slots(),
                            {unimplemented("GetCapabilities", 2), unimplemented("CheckCapabilities", 2),
                             unimplemented("IsFormatSupported", 2), unimplemented("QueryPreferredFormat", 2),
                             unimplemented("GetTimeFormat", 2), unimplemented("IsUsingTimeFormat", 2),
                             unimplemented("SetTimeFormat", 2), unimplemented("GetDuration", 2),
                             unimplemented("GetStopPosition", 2), unimplemented("GetCurrentPosition", 2),
                             unimplemented("ConvertTimeFormat", 6), noop("SetPositions", 5),
                             unimplemented("GetPositions", 3), unimplemented("GetAvailable", 3),
                             noop("SetRate", 3), unimplemented("GetRate", 2), unimplemented("GetPreroll", 2)}));

// Properties come as put and get pairs, except that BorderColor and FullScreenMode list get first,
// as the interface does. Making those two match the others would send guest calls to the wrong
// method.
ComInterface g_video(kModule, "IVideoWindow",
                     with(dispatch_slots(),
                          {noop("put_Caption", 2), unimplemented("get_Caption", 2),
                           noop("put_WindowStyle", 2), unimplemented("get_WindowStyle", 2),
                           noop("put_WindowStyleEx", 2), unimplemented("get_WindowStyleEx", 2),
                           noop("put_AutoShow", 2), unimplemented("get_AutoShow", 2),
                           noop("put_WindowState", 2), unimplemented("get_WindowState", 2),
                           noop("put_BackgroundPalette", 2), unimplemented("get_BackgroundPalette", 2),
                           noop("put_Visible", 2), unimplemented("get_Visible", 2),
                           noop("put_Left", 2), unimplemented("get_Left", 2),
                           noop("put_Width", 2), unimplemented("get_Width", 2),
                           noop("put_Top", 2), unimplemented("get_Top", 2),
                           noop("put_Height", 2), unimplemented("get_Height", 2),
                           noop("put_Owner", 2), unimplemented("get_Owner", 2),
                           noop("put_MessageDrain", 2), unimplemented("get_MessageDrain", 2),
                           unimplemented("get_BorderColor", 2), noop("put_BorderColor", 2),
                           unimplemented("get_FullScreenMode", 2), noop("put_FullScreenMode", 2),
                           noop("SetWindowForeground", 2), noop("NotifyOwnerMessage", 5),
                           noop("SetWindowPosition", 5), unimplemented("GetWindowPosition", 5),
                           unimplemented("GetMinIdealImageSize", 3), unimplemented("GetMaxIdealImageSize", 3),
                           unimplemented("GetRestorePosition", 5), noop("HideCursor", 2),
                           unimplemented("IsCursorHidden", 2)}));

}  // namespace

// The accessors return the same global objects on each call. Those are filled during static
// initialisation, so another file's static initialiser must not count on them being ready.
ComInterface& builder_interface() { return g_builder; }
ComInterface& control_interface() { return g_control; }
ComInterface& event_interface() { return g_event; }
ComInterface& seeking_interface() { return g_seeking; }
ComInterface& video_interface() { return g_video; }

}  // namespace quartz

// The pointers refer to globals, so the caller owns nothing and they stay valid while the program
// runs.
std::array<const ComInterface*, 5> quartz_interfaces() {
  using namespace quartz;
  return {&builder_interface(), &control_interface(), &event_interface(), &seeking_interface(),
          &video_interface()};
}

}  // namespace vl::host::win32
