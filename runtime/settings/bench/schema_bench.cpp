// Prints how long the schema reader takes on schemas of 40,000 and 200,000 settings.
// Figures only; nothing here can fail.
#include "vl/settings/schema.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <string>

int main() {
  for (const int settings : {40'000, 200'000}) {
    std::string text;
    for (int i = 0; i < settings; ++i)
      text += fmt::format("- key: mod.setting_{}\n  type: int\n  min: 0\n  max: 9\n  default: 1\n  title: S{}\n", i, i);
    const auto start = std::chrono::steady_clock::now();
    const vl::settings::Parsed<vl::settings::Schema> parsed = vl::settings::parse_schema(text, "settings.yaml");
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    fmt::print("schema of {} settings ({:.1f} MB): {:.3f} s, {} read\n", settings, double(text.size()) / 1e6,
               took.count(), parsed.value.specs.size());
  }
}
