// JSON event lines on standard output, switched on by "--json", and the error report that
// pairs a line on standard error with its event.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vl::converter {

// The process-wide switch, set once in main before any command runs.
void set_json_events(bool on);
bool json_events();

// The text as a JSON string literal, quotes included; bytes are taken as they are.
std::string json_string(std::string_view text);

void emit_stage(std::string_view stage);
void emit_progress(std::string_view stage, uint64_t done, uint64_t total);
void emit_error(std::string_view message, std::string_view fix);
void emit_result(std::string_view dylib);

// Prints "vl-converter: {message}" on standard error and emits the error event with the
// message and the fix.
void report_error(std::string_view message, std::string_view fix = "");

}  // namespace vl::converter
