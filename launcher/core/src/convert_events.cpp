/*
 * Turns one line of JSON into a ConvertEvent, and an event into the phase, fraction and text that
 * a progress display shows. Decoding is strict: a member of the wrong type rejects the whole line.
 * Showing is lenient: a missing count reads as 0. Neither step keeps state, so each event is
 * judged on its own.
 */
#include "vl/launcher/conversion.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace vl::launcher {
namespace {

using nlohmann::json;

#if defined(__APPLE__)
constexpr std::string_view kCompiling = "Compiling for Apple silicon";
#else
// The converter builds for the machine it runs on.
constexpr std::string_view kCompiling = "Compiling for this machine";
#endif

// A count as a whole number, the fraction cut off; a count beyond the 64-bit range reads
// as the range's end, and one that is not a number as 0.
std::string wholeNumber(std::optional<double> count) {
  const double value = count.value_or(0);
  if (std::isnan(value)) return "0";
  // Converting a double outside the int64_t range is undefined, so both ends are caught first.
  // 2^63 is one past the maximum, hence >=; -2^63 itself still fits, hence < below.
  if (value >= 0x1p63) return fmt::format("{}", std::numeric_limits<int64_t>::max());
  if (value < -0x1p63) return fmt::format("{}", std::numeric_limits<int64_t>::min());
  return fmt::format("{}", int64_t(value));
}

// Reads an optional member: absent or null gives none, another type fails the event.
template <class T>
bool optionalMember(const json& object, const char* key, std::optional<T>& out) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if constexpr (std::is_same_v<T, double>) {
    if (!it->is_number()) return false;
  } else {
    if (!it->is_string()) return false;
  }
  out = it->get<T>();
  return true;
}

}  // namespace

std::optional<ConvertEvent> ConvertEvent::decode(std::string_view line) {
  // A malformed line gives a discarded value, which is not an object, so the next check rejects it
  // too.
  const json object = json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!object.is_object()) return std::nullopt;
  const auto event = object.find("event");
  if (event == object.end() || !event->is_string()) return std::nullopt;
  ConvertEvent decoded;
  decoded.event = event->get<std::string>();
  if (!optionalMember(object, "stage", decoded.stage) || !optionalMember(object, "done", decoded.done) ||
      !optionalMember(object, "total", decoded.total) || !optionalMember(object, "message", decoded.message) ||
      !optionalMember(object, "fix", decoded.fix))
    return std::nullopt;
  return decoded;
}

std::optional<ConvertProgress> progress(const ConvertEvent& event) {
  // A total that is absent, zero or negative gives 0, so nothing is divided by zero.
  const double r = event.total && *event.total > 0 ? event.done.value_or(0) / *event.total : 0;
  const std::string counted = fmt::format("{} of {}", wholeNumber(event.done), wholeNumber(event.total));
  const std::string stage = event.stage.value_or("");
  if (event.event == "stage" && stage == "lift") return ConvertProgress{"Lifting", 0, "Lifting the game's functions"};
  if (event.event == "progress" && stage == "lift")
    return ConvertProgress{"Lifting", 0.5 * r,
                           r >= 0.99 ? "Lifting the last, largest functions; this can take a few minutes"
                                     : fmt::format("Lifted {} functions", counted)};
  if (event.event == "stage" && stage == "compile") return ConvertProgress{"Compiling", 0.5, std::string(kCompiling)};
  // Lifting fills the first half of the bar and compiling the stretch from 0.5 to 0.97, where
  // linking takes over. With 50 of 200 modules, r is 0.25 and the fraction 0.5 + 0.47 * 0.25 =
  // 0.6175.
  if (event.event == "progress" && stage == "compile")
    return ConvertProgress{"Compiling", 0.5 + 0.47 * r, fmt::format("Compiled {} modules", counted)};
  if (event.event == "stage" && stage == "link") return ConvertProgress{"Linking", 0.97, "Linking the game library"};
  if (event.event == "result") return ConvertProgress{"Done", 1.0, "Conversion finished"};
  return std::nullopt;
}

}  // namespace vl::launcher
