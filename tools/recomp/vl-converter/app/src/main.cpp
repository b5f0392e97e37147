// vl-converter: lifts the game executable, compiles the modules in worker processes of
// itself and links the game library.
#include <fmt/format.h>

#include <string_view>
#include <vector>

#include "commands.hpp"
#include "vl/exe/identify.hpp"

int main(int argc, char** argv) {
  if (vl::Status hook = vl::exe::load_extra_known_builds(); !hook) {
    fmt::print(stderr, "vl-converter: {}\n", hook.error());
    return 1;
  }
  std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  return vl::converter::run(arguments);
}
