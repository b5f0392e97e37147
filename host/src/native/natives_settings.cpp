/*
 * Looks up typed mod settings; a lookup that throws a logic_error ends the process, so callers get
 * a value or never return.
 */
#include "vl/host/native/natives_settings.hpp"

#include "vl/host/exit_work.hpp"
#include "vl/host/mod_settings.hpp"

#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace vl::host::native {
namespace {

// decltype(auto) keeps the reader's exact return type, so a reference passes through as a
// reference.
template <class Read>
decltype(auto) read_or_fatal(Family family, Read&& read) {
  try {
    return read(mod_settings());
  } catch (const std::logic_error& error) {
    log_line(family, std::string_view(error.what()));
    std::fflush(stderr);
    run_exit_work();  // the audio capture and the frame times are still completed
    std::fflush(stderr);
    // _exit runs no atexit handlers or static destructors, hence the explicit exit work and
    // flushes before it.
    _exit(4);
  }
}

}  // namespace

bool setting_flag(Family family, std::string_view key) {
  return read_or_fatal(family, [&](const settings::Values& v) { return v.flag(key); });
}

double setting_number(Family family, std::string_view key) {
  return read_or_fatal(family, [&](const settings::Values& v) { return v.number(key); });
}

const std::string& setting_choice(Family family, std::string_view key) {
  // Without the explicit return type the lambda would return a copy, and the reference handed out
  // would dangle.
  return read_or_fatal(family, [&](const settings::Values& v) -> const std::string& { return v.choice(key); });
}

}  // namespace vl::host::native
