// The host locale's measurement system: whether the user's locale counts in metric units.
#pragma once

namespace vl::host::platform {

// The measurement setting of the locale the C library resolves from the environment for
// LC_MEASUREMENT (LC_ALL, then LC_MEASUREMENT, then LANG), read without touching the
// process's own locale: true for metric, false for imperial (US) units. No usable locale,
// or a value that is neither, counts as metric.
bool locale_uses_metric();

}  // namespace vl::host::platform
