/*
 * Reads the command line through a table whose rows give an option's name, its number of arguments
 * and the function that applies it. parse finds the row for each name, collects the arguments and
 * calls that function, which writes to the start-up options, to the process-wide settings or
 * straight into another subsystem. The list readers cut their text at separators and append each
 * piece as soon as it is read. Nothing is rolled back on an error, so after a false result both
 * records may be partly filled and the caller should give up.
 */
#include "options.hpp"

#include "vl/host/display_modes.hpp"
#include "vl/host/platform/window.hpp"
#include "vl/host/scripted_calls.hpp"
#include "vl/host/settings.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <span>

#if VL_HAVE_INTERP
#include "vl/interp/interp.hpp"
#endif

namespace vl::host {

// The pieces join into one line, so each piece but the last needs its trailing space. This text is
// not built from kOptions: a new option has to be added in both places. The extern declaration in
// options.hpp is what makes this const visible to other files.
const std::string_view kUsage =
    "usage: vl-runtime --game <game dir> --native <libgta_sa_native.dylib> [--manifest <dir>] "
    "[--settings-schema FILE] [--settings FILE] [--set KEY=VALUE]... [--trace-imports] [--trace-interp] "
    "[--interpret ADDR,...] [--interpret-range LO-HI,...] [--trace-pc ADDR,...] [--trap-nan] "
    "[--watch ADDR,...] [--watch-chain ADDR>OFF>...,...] [--pin-camera FRAME:X,Y,Z:TX,TY,TZ|FRAME:restore] "
    "[--call FRAME:ADDR:CONV[:ARG,...]] [--diff-test LIST [--diff-iterations N] [--diff-seed N] "
    "[--diff-x87-args N] [--diff-deep] [--diff-verbose]] [--shadow LO-HI,... [--shadow-from FRAME] "
    "[--shadow-samples N] [--shadow-every N] [--shadow-deep]] [--dump-memory FRAME:ADDR:SIZE:FILE] "
    "[--pool-stats] [--pool-detail FRAME,...] [--probe ADDR,...] [--touch VALUE LO-HI,...] "
    "[--resolution WxH] [--modes WxH,...] [--skip-intro] [--ignore-focus-loss] [--capture-dir DIR] "
    "[--capture-frames N,M,...|all] [--exit-after-frames N] [--keys FRAME[m]:KEY[+|-],...] "
    "[--dump-shaders DIR] [--ignore-user-input] [--no-audio] [--audio-capture FILE.wav] "
    "[--window-mode windowed|borderless|fullscreen] [--display N] [--no-mouse-capture] "
    "[--frame-times FILE.csv]";

namespace {

// Base 16 accepts digits with or without "0x". Base 0 lets strtoull choose by prefix: "0x10" is
// 16, "010" is 8 and "10" is 10.
constexpr int kHex = 16, kDecimal = 10, kAutomatic = 0;

// An unsigned 64-bit number read as strtoull reads it (white space and a plus sign may
// lead, characters after the digits are ignored); false when there is no digit, the
// value does not fit, or a minus sign leads.
bool number(std::string_view text, int base, uint64_t& value) {
  // strtoull needs a terminating zero, which a string_view does not promise.
  const std::string copy(text);
  const char* p = copy.c_str();
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  // strtoull itself would accept "-1" and return 2^64 - 1. The white space is skipped first so
  // that " -1" is refused as well.
  if (*p == '-') return false;
  char* end = nullptr;
  // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would look
  // like a failure.
  errno = 0;
  value = std::strtoull(p, &end, base);
  return end != p && errno != ERANGE;
}

template <class T>
bool number_as(std::string_view text, int base, T& out) {
  // Parsing into a local first leaves `out` untouched when the text is refused.
  uint64_t value = 0;
  if (!number(text, base, value)) return false;
  out = T(value);  // a 32-bit field keeps the low 32 bits
  return true;
}

// The pieces of a comma list: a comma at the very end adds no empty piece.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  // "a,,b" gives "a", "" and "b", while "a,b," gives just "a" and "b"; an empty text gives no
  // pieces. The number readers then refuse an empty piece, so a doubled comma is an error and a
  // trailing one is not.
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t next = text.find(separator, pos);
    if (next == std::string_view::npos) {
      pieces.push_back(text.substr(pos));
      break;
    }
    pieces.push_back(text.substr(pos, next - pos));
    pos = next + 1;
  }
  return pieces;
}

template <class T>
bool number_list(std::string_view text, int base, std::vector<T>& out) {
  // Appends to `out`, so an option given twice adds up. With "10,x" the first value is already
  // stored when the second is refused.
  for (std::string_view piece : split(text, ',')) {
    T value{};
    if (!number_as(piece, base, value)) return false;
    out.push_back(value);
  }
  return true;
}

// "LO-HI" split at its first "-"; without one, `single` decides: false refuses the
// piece, otherwise hi = lo + `single_extent`.
bool range_list(std::string_view text, bool single, uint32_t single_extent, std::vector<AddressRange>& out) {
  for (std::string_view piece : split(text, ',')) {
    AddressRange range;
    const size_t dash = piece.find('-');
    if (dash == std::string_view::npos) {
      if (!single || !number_as(piece, kHex, range.lo)) return false;
      // "401000" becomes 0x401000 to 0x401001 with an extent of 1, as --shadow asks, and 0x401000
      // to 0x401000 with 0, as --touch asks.
      range.hi = range.lo + single_extent;
    } else if (!number_as(piece.substr(0, dash), kHex, range.lo) ||
               !number_as(piece.substr(dash + 1), kHex, range.hi)) {
      return false;
    }
    out.push_back(range);
  }
  return true;
}

// Commas separate the chains and ">" the links of one: "1000>20>4,2000>8" gives {0x1000, 0x20,
// 0x4} and {0x2000, 0x8}.
bool watch_chains(std::string_view text, std::vector<std::vector<uint32_t>>& out) {
  for (std::string_view piece : split(text, ',')) {
    std::vector<uint32_t> chain;
    for (std::string_view link : split(piece, '>')) {
      uint32_t value = 0;
      if (!number_as(link, kHex, value)) return false;
      chain.push_back(value);
    }
    // A chain needs a first address and at least one link after it; a lone address is refused
    // here.
    if (chain.size() < 2) return false;
    out.push_back(std::move(chain));
  }
  return true;
}

bool memory_dump(std::string_view text, std::vector<Settings::MemoryDump>& out) {
  // Only the first three colons separate fields and the rest is the file name, which may hold
  // colons itself. "100:5000:40:out:1.bin" means frame 100, address 0x5000, 0x40 = 64 bytes and
  // the file "out:1.bin"; the size is hexadecimal, the frame decimal.
  std::string_view field[3];
  for (std::string_view& f : field) {
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    f = text.substr(0, colon);
    text.remove_prefix(colon + 1);
  }
  Settings::MemoryDump dump;
  if (!number_as(field[0], kDecimal, dump.frame) || !number_as(field[1], kHex, dump.address) ||
      !number_as(field[2], kHex, dump.size))
    return false;
  dump.file = std::string(text);
  out.push_back(std::move(dump));
  return true;
}

bool mode_list(std::string_view text, std::vector<DisplayMode>& out) {
  for (std::string_view piece : split(text, ',')) {
    DisplayMode mode;
    if (!parse_mode(piece, mode)) return false;
    out.push_back(mode);
  }
  return true;
}

bool camera_pin(std::string_view text, std::vector<Settings::CameraPin>& out) {
  // On a refused text this option prints its own format line; the caller then prints the usage
  // text as well.
  const auto pin = camera::parse_pin(text);
  if (!pin) {
    std::fprintf(stderr, "vl-runtime: --pin-camera expects FRAME:X,Y,Z:TX,TY,TZ or FRAME:restore\n");
    return false;
  }
  out.push_back(*pin);
  return true;
}

bool scripted_call(std::string_view text) {
  // Not const, so that the parsed call can be moved out below. It goes to the calls module rather
  // than into Options or Settings.
  auto call = calls::parse_call(text);
  if (!call) {
    std::fprintf(stderr,
                 "vl-runtime: --call expects FRAME:ADDR:cdecl|stdcall|thiscall[:ARG,...] (ARG is an integer, 0x hex, "
                 "a float with an f suffix, *ADDR for the 32-bit value at ADDR when the call runs, $TEXT for a guest "
                 "string, or @ / @+N for the previous call's result plus N)\n");
    return false;
  }
  calls::add_call(std::move(*call));
  return true;
}

#if !VL_HAVE_INTERP
// Features whose subsystems this runtime does not have yet: refused with a line of
// their own before the usage text.
bool not_built(std::string_view option, std::string_view what) {
  std::fprintf(stderr, "vl-runtime: %.*s: %.*s not part of this runtime yet\n", int(option.size()),
               option.data(), int(what.size()), what.data());
  return false;
}
#endif

bool trap_nan() {
#if VL_HAVE_INTERP
  // Takes effect while the command line is still being read, even if a later argument turns out to
  // be wrong.
  interp::set_nan_trap(true);
  return true;
#else
  return not_built("--trap-nan", "the x86 interpreter is");
#endif
}

struct Option {
  std::string_view name;
  int values;  // arguments taken after the name: 0, 1 or 2
  // A plain function pointer, so the lambda in a row cannot capture anything and works through its
  // three parameters. `v` holds exactly `values` entries, so a body may index no further than
  // that.
  bool (*apply)(std::span<const std::string_view> v, Options& o, Settings& s);
};

// One table row; the body sees the values `v`, the options `o` and the settings `s`.
#define VL_OPTION(name, values, ...)                                                                 \
  Option {                                                                                           \
    name, values, [](std::span<const std::string_view> v, Options& o, Settings& s) -> bool {        \
      (void)v, (void)o, (void)s;                                                                     \
      __VA_ARGS__                                                                                    \
    }                                                                                                \
  }

// A body may contain commas outside parentheses, as --resolution does, because the macro takes it
// through its variadic part. Each body must return true or false itself; false makes parse report
// a usage error.
const Option kOptions[] = {
    VL_OPTION("--game", 1, { o.game = v[0]; return true; }),
    VL_OPTION("--native", 1, { o.native = v[0]; return true; }),
    VL_OPTION("--manifest", 1, { o.manifest = v[0]; return true; }),
    VL_OPTION("--settings-schema", 1, { o.settings_schema = v[0]; return true; }),
    VL_OPTION("--settings", 1, { o.settings = v[0]; return true; }),
    VL_OPTION("--set", 1, { o.sets.emplace_back(v[0]); return true; }),
    VL_OPTION("--trace-imports", 0, { o.trace_imports = true; return true; }),
    VL_OPTION("--trace-interp", 0, { o.trace_interp = true; return true; }),
    VL_OPTION("--interpret", 1, { return number_list(v[0], kHex, o.interpret); }),
    VL_OPTION("--interpret-range", 1, { return range_list(v[0], false, 0, o.interpret_ranges); }),
    VL_OPTION("--trace-pc", 1, { return number_list(v[0], kHex, o.trace_pc); }),
    VL_OPTION("--trap-nan", 0, { return trap_nan(); }),
    VL_OPTION("--watch", 1, { return number_list(v[0], kHex, s.watch); }),
    VL_OPTION("--watch-chain", 1, { return watch_chains(v[0], s.watch_chains); }),
    VL_OPTION("--pin-camera", 1, { return camera_pin(v[0], s.pins); }),
    VL_OPTION("--call", 1, { return scripted_call(v[0]); }),
    VL_OPTION("--diff-test", 1, { o.diff.list = v[0]; return true; }),
    VL_OPTION("--diff-iterations", 1, { return number_as(v[0], kDecimal, o.diff.iterations); }),
    VL_OPTION("--diff-seed", 1, { return number_as(v[0], kAutomatic, o.diff.seed); }),
    VL_OPTION("--diff-x87-args", 1, { return number_as(v[0], kDecimal, o.diff.x87_args); }),
    VL_OPTION("--diff-deep", 0, { o.diff.deep = true; return true; }),
    VL_OPTION("--diff-verbose", 0, { o.diff.verbose = true; return true; }),
    VL_OPTION("--shadow", 1, { return range_list(v[0], true, 1, o.shadow.ranges); }),
    VL_OPTION("--shadow-from", 1, { return number_as(v[0], kDecimal, o.shadow.from); }),
    VL_OPTION("--shadow-samples", 1, { return number_as(v[0], kDecimal, o.shadow.samples); }),
    VL_OPTION("--shadow-every", 1, { return number_as(v[0], kDecimal, o.shadow.every); }),
    VL_OPTION("--shadow-deep", 0, { o.shadow.deep = true; return true; }),
    VL_OPTION("--probe", 1, { return number_list(v[0], kHex, o.shadow.probes); }),
    VL_OPTION("--touch", 2, {
      return number_as(v[0], kHex, o.shadow.touch_value) && range_list(v[1], true, 0, o.shadow.touch_ranges);
    }),
    VL_OPTION("--dump-memory", 1, { return memory_dump(v[0], s.dumps); }),
    VL_OPTION("--pool-stats", 0, { s.pool_stats = true; return true; }),
    VL_OPTION("--pool-detail", 1, {
      s.pool_stats = true;
      return number_list(v[0], kDecimal, s.pool_detail);
    }),
    VL_OPTION("--resolution", 1, {
      DisplayMode mode;
      if (!parse_mode(v[0], mode)) return false;
      s.width = mode.width, s.height = mode.height;
      return true;
    }),
    VL_OPTION("--modes", 1, { return mode_list(v[0], s.modes); }),
    VL_OPTION("--skip-intro", 0, { s.skip_intro = true; return true; }),
    VL_OPTION("--ignore-focus-loss", 0, { s.ignore_focus_loss = true; return true; }),
    VL_OPTION("--capture-dir", 1, { s.capture_dir = std::string(v[0]); return true; }),
    VL_OPTION("--capture-frames", 1, {
      if (v[0] == "all") {
        // Sets a flag instead of listing frames; a list given by another --capture-frames is kept
        // beside it.
        s.capture_all = true;
        return true;
      }
      return number_list(v[0], kDecimal, s.capture_frames);
    }),
    VL_OPTION("--exit-after-frames", 1, { return number_as(v[0], kDecimal, s.exit_after_frames); }),
    VL_OPTION("--keys", 1, { s.keys = v[0]; return true; }),
    VL_OPTION("--dump-shaders", 1, { s.dump_shaders = std::string(v[0]); return true; }),
    VL_OPTION("--ignore-user-input", 0, { platform::set_user_input(false); return true; }),
    VL_OPTION("--no-audio", 0, { s.no_audio = true; return true; }),
    VL_OPTION("--audio-capture", 1, { s.audio_capture = std::string(v[0]); return true; }),
    VL_OPTION("--window-mode", 1, { return parse_window_mode(v[0], s.window_mode); }),
    VL_OPTION("--display", 1, { return number_as(v[0], kDecimal, s.display); }),
    VL_OPTION("--no-mouse-capture", 0, { s.mouse_capture = false; return true; }),
    VL_OPTION("--frame-times", 1, { s.frame_times = std::string(v[0]); return true; }),
};
#undef VL_OPTION
// The count must be changed together with the table, so a row added or lost by accident stops the
// build.
static_assert(std::size(kOptions) == 48);

}  // namespace

bool parse(int argc, const char* const* argv, Options& options) {
  Settings& s = settings();
  for (int i = 1; i < argc; ++i) {
    const std::string_view name = argv[i];
    const Option* option = nullptr;
    // Names must match in full: there are no abbreviations and no "--name=value" form.
    for (const Option& o : kOptions)
      if (o.name == name) option = &o;
    // argc - 1 - i is the number of arguments left after the name. With argc = 4 and "--game" at i
    // = 3 it is 0, so the missing value is refused before argv is read past its end.
    if (option == nullptr || argc - 1 - i < option->values) return false;
    // Two slots match the largest `values` in the table; a row that takes more needs a larger
    // array.
    std::string_view values[2];
    // Advancing i here keeps the outer loop from reading the values as option names. A value is
    // taken whatever it looks like: "--keys --no-audio" sets the keys text to "--no-audio".
    for (int k = 0; k < option->values; ++k) values[k] = argv[++i];
    if (!option->apply(std::span<const std::string_view>(values, size_t(option->values)), options, s))
      return false;
  }
  // Checked after the loop, so the required options may stand anywhere; an empty string counts as
  // missing.
  return !options.game.empty() && !options.native.empty();
}

}  // namespace vl::host
