/*
 * Builds each event as a single line of JSON and writes it to standard output when the switch is
 * on. The emit functions pass their texts through json_string and hand the finished line to
 * write_event, which drops it while the switch is off, so callers emit without asking first.
 */
#include "events.hpp"

#include <fmt/format.h>

#include <cstdio>

namespace vl::converter {

namespace {

bool g_json = false;

// Writes one event line and flushes it so a reading process sees it at once.
void write_event(const std::string& line) {
  if (!g_json) return;
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

void set_json_events(bool on) { g_json = on; }
bool json_events() { return g_json; }

std::string json_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char ch : text) {
    // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and fall under the 0x20 test
    // below.
    auto byte = static_cast<unsigned char>(ch);
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        if (byte < 0x20)
          out += fmt::format("\\u{:04x}", byte);
        else
          out += ch;
    }
  }
  out += '"';
  return out;
}

void emit_stage(std::string_view stage) {
  // Doubled braces are fmt's escape for literal ones, and json_string brings its own quotes:
  // "link" gives {"event":"stage","stage":"link"}.
  write_event(fmt::format("{{\"event\":\"stage\",\"stage\":{}}}", json_string(stage)));
}

void emit_progress(std::string_view stage, uint64_t done, uint64_t total) {
  write_event(fmt::format("{{\"event\":\"progress\",\"stage\":{},\"done\":{},\"total\":{}}}",
                          json_string(stage), done, total));
}

void emit_error(std::string_view message, std::string_view fix) {
  write_event(fmt::format("{{\"event\":\"error\",\"message\":{},\"fix\":{}}}",
                          json_string(message), json_string(fix)));
}

void emit_result(std::string_view dylib) {
  write_event(fmt::format("{{\"event\":\"result\",\"dylib\":{}}}", json_string(dylib)));
}

void report_error(std::string_view message, std::string_view fix) {
  // This line appears whatever the switch says; the fix is carried by the event alone.
  fmt::print(stderr, "vl-converter: {}\n", message);
  emit_error(message, fix);
}

}  // namespace vl::converter
