// Prints the cost of mapping a guest path into the game folder: spelled as on the host
// (one status query a component) and miscased (a listing of each folder whose
// component is spelled differently), in a folder of 2,000 entries. Figures only.
#include "vl/host/win32/paths.hpp"
#include "vl/host/win32/process.hpp"

#include "measure.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using vl::host::bench::measure;
using namespace vl::host::win32;

int main() {
  std::string pattern = (fs::temp_directory_path() / "vl-paths-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path game = pattern;
  fs::create_directories(game / "models" / "generic");
  for (int i = 0; i < 2000; ++i) std::ofstream(game / "models" / ("file" + std::to_string(i) + ".txd"));
  std::ofstream(game / "models" / "generic" / "vehicle.txd");
  process().game_dir = game;

  bool mapped = true;
  measure("exact spelling, 3 components", 20000,
          [&](uint32_t) { mapped &= host_path_for("models\\generic\\vehicle.txd").has_value(); });
  measure("miscased middle folder among 2,000 entries", 2000,
          [&](uint32_t) { mapped &= host_path_for("MODELS\\Generic\\vehicle.txd").has_value(); });
  measure("miscased file among 2,000 entries", 2000,
          [&](uint32_t) { mapped &= host_path_for("models\\FILE1999.TXD").has_value(); });
  measure("new file name among 2,000 entries", 2000,
          [&](uint32_t) { mapped &= host_path_for("models\\new.txd").has_value(); });
  fs::remove_all(game);
  return mapped ? 0 : 1;
}
