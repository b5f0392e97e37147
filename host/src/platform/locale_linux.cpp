// Linux: the measurement category of the environment's locale, read through a locale
// object of its own (newlocale resolves "" from the environment as setlocale would), so
// the process's own locale stays as it is.
#include "vl/host/platform/locale.hpp"

#include <langinfo.h>
#include <locale.h>

namespace vl::host::platform {
namespace {

constexpr char kImperial = 2;  // glibc's measurement values: 1 metric, 2 US units

}  // namespace

bool locale_uses_metric() {
  const locale_t locale = newlocale(LC_MEASUREMENT_MASK, "", locale_t(0));
  if (locale == locale_t(0)) return true;
  const char* measurement = nl_langinfo_l(_NL_MEASUREMENT_MEASUREMENT, locale);
  const bool imperial = measurement != nullptr && measurement[0] == kImperial;
  freelocale(locale);
  return !imperial;
}

}  // namespace vl::host::platform
