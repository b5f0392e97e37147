// vl-probe [--json] <gta_sa.exe | game directory>
#include "vl/exe/identify.hpp"
#include "vl/tools/probe.hpp"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  // Comes before the arguments are looked at, so a bad row file gives 1 even where the arguments
  // alone would give 64.
  if (vl::Status hook = vl::exe::load_extra_known_builds(); !hook) {
    std::cerr << "vl-probe: " << hook.error() << '\n';
    return 1;
  }
  std::vector<std::string> args(argv + 1, argv + argc);
  return vl::tools::run_probe(args, std::cout, std::cerr);
}
