/*
 * Turns a script text into sorted steps and plays them back as game frames, movie frames or
 * wall-clock time pass. parse_key_script builds the list, set_key_script installs it, and each
 * timeline then walks that one list with its own cursor. A tick collects its due steps under the
 * mutex, copies the sink and delivers after unlocking. Taps picked up by either kind of tick wait
 * in `pending`, and only poll_key_script releases them, so without polling a tapped key stays
 * down. The sink must be installed before steps fall due, because a step is delivered once and an
 * empty sink member drops it.
 */
#include "vl/host/input/key_script.hpp"

#include "vl/decimal.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>

namespace vl::host::input {
namespace {

using Clock = std::chrono::steady_clock;

// Values up to kSave are the numbers KeyStep::kind documents, so they must not be renumbered;
// kUnknown never reaches a step, because parse_entry rejects it.
enum Kind : uint8_t {
  kKey = 0,
  kButton = 1,
  kMove = 2,
  kWheel = 3,
  kFocus = 4,
  kLook = 5,
  kPadButton = 6,
  kStick = 7,
  kSave = 8,
  kUnknown = 255,
};

// --- Parsing ---------------------------------------------------------------------------

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string lower_case(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// An optional "-", then digits, within the i32 range.
std::optional<int32_t> parse_signed(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  const std::optional<uint64_t> magnitude = vl::parse_decimal(text);
  // The negative limit is one larger, so -2147483648 is accepted; negating in 64 bits keeps that
  // value from overflowing.
  if (!magnitude || *magnitude > (negative ? 2147483648u : 2147483647u)) return std::nullopt;
  return int32_t(negative ? -int64_t(*magnitude) : int64_t(*magnitude));
}

// What a lower-case action name stands for; kUnknown when nothing. A "pad." name is a
// pad button even when no such button exists (`found` false).
struct Named {
  uint8_t kind = kUnknown;
  bool found = false;
  uint32_t index = 0;
  PadButton pad_button = PadButton::a;
  int32_t wheel = 0;
  const Key* key = nullptr;
};

// Matches exactly, so the caller must pass a lower-cased name. `found` starts true and is cleared
// for an unknown pad button or a name that matches nothing.
Named classify(const std::string& name) {
  Named n;
  n.found = true;
  if (name == "lbutton" || name == "rbutton" || name == "mbutton") {
    n.kind = kButton;
    n.index = name[0] == 'l' ? 0 : name[0] == 'r' ? 1 : 2;
  } else if (name == "move") {
    n.kind = kMove;
  } else if (name == "wheelup" || name == "wheeldown") {
    n.kind = kWheel;
    n.wheel = name == "wheelup" ? 120 : -120;
  } else if (name == "focus" || name == "blur") {
    n.kind = kFocus;
  } else if (name == "look") {
    n.kind = kLook;
  } else if (name == "lstick" || name == "rstick") {
    n.kind = kStick;
    n.index = name[0] == 'l' ? 0 : 1;
  } else if (name.size() == 5 && name.starts_with("save") && name[4] >= '1' && name[4] <= '8') {
    n.kind = kSave;
    n.index = uint32_t(name[4] - '1');
  } else if (name.starts_with("pad.")) {
    n.kind = kPadButton;
    const std::optional<PadButton> button = pad_button_for_name(std::string_view(name).substr(4));
    // Keeping the kind for a missing pad button lets parse_entry complain about an @X:Y first,
    // before it reports the unknown name.
    n.found = button.has_value();
    if (button) n.pad_button = *button;
  } else if (const Key* key = key_for_name(name); key != nullptr) {
    n.kind = kKey;
    n.key = key;
  } else {
    n.kind = kUnknown;
    n.found = false;
  }
  return n;
}

// One entry, FRAME:ACTION; the message of its first error in `error`.
std::optional<KeyStep> parse_entry(std::string_view entry, std::string& error) {
  // Only the first colon splits the entry; in 120:lbutton@10:20 the second belongs to the
  // position. Rejecting a colon at 0 also makes frame.back() below valid.
  const size_t colon = entry.find(':');
  if (colon == std::string_view::npos || colon == 0) {
    error = "expected FRAME:KEY in " + quoted(entry);
    return std::nullopt;
  }
  KeyStep step;
  std::string_view frame = entry.substr(0, colon);
  const std::string_view action = entry.substr(colon + 1);

  if (frame.back() == 'm') {
    step.movie = true;
    frame.remove_suffix(1);
  } else if (frame.back() == 's') {
    step.seconds = true;
    frame.remove_suffix(1);
  }
  std::optional<uint64_t> when = vl::parse_decimal(frame);
  // Seconds are kept as milliseconds, which must fit in 64 bits too.
  if (when && step.seconds && *when > std::numeric_limits<uint64_t>::max() / 1000) when.reset();
  if (!when) {
    error = "bad frame number in " + quoted(entry);
    return std::nullopt;
  }
  step.when = step.seconds ? *when * 1000 : *when;

  // The position is cut off first, so the sign is looked for at the end of the name:
  // lbutton+@10:20 gives the sign + and the name lbutton.
  const size_t at = action.find('@');
  std::string_view name = action.substr(0, at);
  char sign = 0;
  if (!name.empty() && (name.back() == '+' || name.back() == '-')) {
    sign = name.back();
    name.remove_suffix(1);
  }
  if (at != std::string_view::npos) {
    const std::string_view pos = action.substr(at + 1);
    const size_t separator = pos.find(':');
    const std::optional<int32_t> x =
        separator == std::string_view::npos ? std::nullopt : parse_signed(pos.substr(0, separator));
    const std::optional<int32_t> y =
        separator == std::string_view::npos ? std::nullopt : parse_signed(pos.substr(separator + 1));
    if (!x || !y) {
      error = "expected @X:Y in " + quoted(entry);
      return std::nullopt;
    }
    step.has_pos = true;
    step.x = *x;
    step.y = *y;
  }

  const Named named = classify(lower_case(name));
  if ((named.kind == kMove || named.kind == kLook || named.kind == kStick) && !step.has_pos) {
    error = std::string(name) + " needs @X:Y in " + quoted(entry);
    return std::nullopt;
  }
  if (named.kind == kStick && (step.x < -100 || step.x > 100 || step.y < -100 || step.y > 100)) {
    error = "stick values are percentages from -100 to 100 in " + quoted(entry);
    return std::nullopt;
  }
  if (named.kind == kPadButton && step.has_pos) {
    error = "pad buttons take no @X:Y in " + quoted(entry);
    return std::nullopt;
  }
  const bool pressable = named.kind == kKey || named.kind == kButton || named.kind == kPadButton;
  if (sign != 0 && named.kind != kUnknown && !pressable) {
    error = "+ and - apply to keys and buttons only, in " + quoted(entry);
    return std::nullopt;
  }
  if (!named.found) {
    error = "unknown key " + quoted(name);
    return std::nullopt;
  }

  step.kind = named.kind;
  step.key = named.key;
  step.index = named.index;
  step.pad_button = named.pad_button;
  step.wheel = named.wheel;
  if (pressable) {
    // lbutton+ gives down without tap, lbutton- gives a release, and plain lbutton gives down with
    // tap, which collect queues for release.
    step.down = sign != '-';
    step.tap = sign == 0;
  } else if (named.kind == kFocus) {
    step.down = lower_case(name) == "focus";
  }
  return step;
}

// --- Playing ---------------------------------------------------------------------------

// A tapped press still to be released, with the counters as they were when it was
// collected.
struct Release {
  KeyStep step;
  uint64_t idle_peeks = 0;
  uint64_t runs = 0;
};

struct Script {
  std::mutex mutex;
  std::vector<KeyStep> steps;  // sorted by `when`
  uint64_t game_cursor = 0;
  uint64_t movie_cursor = 0;
  uint64_t clock_cursor = 0;
  Clock::time_point start = Clock::now();
  uint64_t last_game_frame = 0;
  uint64_t idle_peeks = 0;  // PeekMessageA calls that found no message
  uint64_t runs = 0;        // frame-timeline ticks
  std::vector<Release> pending;
  ScriptSink sink;
};

Script& script() {
  static Script instance;  // created on first use
  return instance;
}

// Under the mutex: the due steps of one timeline from its cursor on, each exactly once.
// Steps of the other timelines are passed over; the first step of this one that is not
// due yet stops the walk and keeps the cursor.
std::vector<KeyStep> collect(Script& s, uint64_t& cursor, bool movie, bool seconds, uint64_t now) {
  // With game steps at 10 and 20 and `now` at 15, the first is returned and the cursor rests on
  // the second; if `now` jumps straight to 30, both come out in one call.
  std::vector<KeyStep> due;
  uint64_t i = cursor;
  for (; i < s.steps.size(); ++i) {
    const KeyStep& step = s.steps[i];
    if (step.movie != movie || step.seconds != seconds) continue;
    // Stopping here relies on the list being sorted by `when`.
    if (step.when > now) break;
    due.push_back(step);
    // The counters are recorded at collection, so only later peeks and ticks count towards the
    // release.
    if (step.tap) s.pending.push_back({step, s.idle_peeks, s.runs});
  }
  cursor = i;
  return due;
}

void log_focus(const std::vector<KeyStep>& steps, uint64_t frame) {
  for (const KeyStep& step : steps)
    if (step.kind == kFocus)
      std::fprintf(stderr, "[INPUT] %s at game frame %llu\n", step.down ? "focus" : "blur",
                   static_cast<unsigned long long>(frame));
}

// Outside the mutex. A release never moves the cursor.
void deliver(const KeyStep& step, const ScriptSink& sink) {
  // Sticks, pad buttons and looks go to the input state and return here, because their x and y
  // must not be taken as a cursor position below.
  switch (step.kind) {
    case kStick:
      set_script_pad_stick(step.index, float(step.x) / 100.0f, float(step.y) / 100.0f);
      return;
    case kPadButton:
      set_script_pad_button(step.pad_button, step.down);
      return;
    case kLook:
      add_mouse_motion(step.x, step.y);
      return;
    default:
      break;
  }
  // The cursor moves before the press so that a click lands at the given point; a blur has `down`
  // false and so moves nothing.
  if (step.has_pos && step.down && sink.motion) sink.motion(step.x, step.y);
  switch (step.kind) {
    case kKey:
      if (sink.key && step.key != nullptr) sink.key(*step.key, step.down);
      break;
    case kButton:
      if (sink.button) sink.button(step.index, step.down);
      break;
    case kWheel:
      if (sink.wheel) sink.wheel(step.wheel);
      break;
    case kFocus:
      if (sink.focus) sink.focus(step.down);
      break;
    case kSave:
      if (sink.save) sink.save(step.index);
      break;
    default:  // a move has nothing more to do
      break;
  }
}

}  // namespace

std::vector<KeyStep> parse_key_script(std::string_view text, std::string& error) {
  std::vector<KeyStep> steps;
  // An empty entry between two commas has no colon and fails in parse_entry, which discards the
  // steps read so far.
  for (size_t begin = 0; begin < text.size();) {
    const size_t comma = text.find(',', begin);
    const std::string_view entry =
        text.substr(begin, comma == std::string_view::npos ? std::string_view::npos : comma - begin);
    std::string message;
    std::optional<KeyStep> step = parse_entry(entry, message);
    if (!step) {
      error = std::move(message);
      return {};
    }
    steps.push_back(*step);
    if (comma == std::string_view::npos) break;
    begin = comma + 1;  // a comma at the very end leaves nothing more: it is ignored
  }
  // Frame numbers and milliseconds share one sort, so 5s (5000) lands after game frame 100; only
  // the order within one timeline matters.
  std::stable_sort(steps.begin(), steps.end(),
                   [](const KeyStep& a, const KeyStep& b) { return a.when < b.when; });
  return steps;
}

void set_key_script(std::vector<KeyStep> steps) {
  Script& s = script();
  std::lock_guard lock(s.mutex);
  s.steps = std::move(steps);
  // The old cursors and pending releases belong to the replaced list; the sink and the running
  // counters are kept.
  s.game_cursor = s.movie_cursor = s.clock_cursor = 0;
  s.start = Clock::now();
  s.pending.clear();
}

void set_script_sink(ScriptSink sink) {
  Script& s = script();
  std::lock_guard lock(s.mutex);
  s.sink = std::move(sink);
}

ScriptSink script_sink() {
  Script& s = script();
  std::lock_guard lock(s.mutex);
  // The copy lets the caller invoke the functions after the lock is gone.
  return s.sink;
}

void note_idle_peek() {
  Script& s = script();
  std::lock_guard lock(s.mutex);
  ++s.idle_peeks;
}

uint64_t idle_peeks() {
  Script& s = script();
  std::lock_guard lock(s.mutex);
  return s.idle_peeks;
}

void poll_key_script() {
  Script& s = script();
  std::vector<KeyStep> due, releases;
  ScriptSink sink;
  uint64_t frame = 0;
  {
    std::lock_guard lock(s.mutex);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - s.start);
    due = collect(s, s.clock_cursor, false, true, uint64_t(elapsed.count()));
    // A tapped press is released once a timeline tick and an idle peek followed it.
    std::vector<Release> kept;
    for (Release& r : s.pending) {
      // A tap collected at runs 7 and idle_peeks 40 is released by the first poll that sees at
      // least 8 and 41. Taps collected just above have equal counters, so they are kept for a
      // later poll.
      if (r.idle_peeks < s.idle_peeks && r.runs < s.runs) {
        r.step.down = false;
        releases.push_back(r.step);
      } else {
        kept.push_back(std::move(r));
      }
    }
    s.pending = std::move(kept);
    sink = s.sink;
    // Wall-clock steps carry no frame number, so a focus change is logged with the last game
    // frame.
    frame = s.last_game_frame;
  }
  // Delivery happens after the lock is gone, since a sink function may call back into this module
  // and the mutex is not recursive. Releases go first, so that a due press of the same key is not
  // cancelled by its earlier tap's release.
  for (const KeyStep& step : releases) deliver(step, sink);
  log_focus(due, frame);
  for (const KeyStep& step : due) deliver(step, sink);
}

void run_key_script(bool movie, uint64_t frame) {
  Script& s = script();
  std::vector<KeyStep> due;
  ScriptSink sink;
  {
    std::lock_guard lock(s.mutex);
    // Counted before collect, so a tap delivered in this tick needs one more tick before
    // poll_key_script may release it. Movie and game ticks both count.
    ++s.runs;
    if (!movie) s.last_game_frame = frame;
    due = collect(s, movie ? s.movie_cursor : s.game_cursor, movie, false, frame);
    sink = s.sink;
  }
  log_focus(due, frame);
  for (const KeyStep& step : due) deliver(step, sink);
}

}  // namespace vl::host::input
