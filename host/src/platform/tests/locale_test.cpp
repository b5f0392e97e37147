// The locale's measurement system, read in children whose environment names locales that
// the test makes with localedef.
#include "vl/host/platform/locale.hpp"
#include "vl/testkit/forked_child.hpp"
#include "vl/testkit/test_locales.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <utility>

namespace vl::host::platform {
namespace {

TEST(LocaleMeasurement, FollowsTheLocaleThatTheEnvironmentNamesForMeasurement) {
  const vl::testkit::TestLocales locales({"en_US.UTF-8", "de_DE.UTF-8"});
  ASSERT_TRUE(locales.made()) << "localedef could not make the test locales";
  struct Case {
    const char* lc_all;
    const char* lc_measurement;
    const char* lang;
    bool metric;
  };
  const Case cases[] = {
      {nullptr, "C", nullptr, true},
      {nullptr, "en_US.UTF-8", nullptr, false},
      {nullptr, "de_DE.UTF-8", nullptr, true},
      {nullptr, "xx_YY.UTF-8", nullptr, true},  // no such locale
      {nullptr, nullptr, nullptr, true},         // none named: the C locale
      {nullptr, nullptr, "en_US.UTF-8", false},
      {"de_DE.UTF-8", "en_US.UTF-8", "en_US.UTF-8", true},
      {"en_US.UTF-8", "de_DE.UTF-8", nullptr, false},
      {nullptr, "de_DE.UTF-8", "en_US.UTF-8", true},
      {"", "en_US.UTF-8", nullptr, false},  // an empty variable counts as unset
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_measurement ? c.lc_measurement : "-")
                                      << " " << (c.lang ? c.lang : "-"));
    const vl::testkit::ChildRun child = vl::testkit::run_in_child([&] {
      setenv("LOCPATH", locales.path().c_str(), 1);
      for (const auto& [name, value] : {std::pair{"LC_ALL", c.lc_all}, {"LC_MEASUREMENT", c.lc_measurement},
                                        {"LANG", c.lang}})
        value != nullptr ? setenv(name, value, 1) : unsetenv(name);
      const std::string before = std::setlocale(LC_ALL, nullptr);
      const bool metric = locale_uses_metric();
      // The process's own locale is left as it was.
      return metric == c.metric && before == std::setlocale(LC_ALL, nullptr) ? 0 : 1;
    });
    EXPECT_EQ(child.status, 0);
  }
}

}  // namespace
}  // namespace vl::host::platform
