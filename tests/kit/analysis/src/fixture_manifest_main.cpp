// vl-fixture-manifest: writes a synthetic program's patch manifest from a template whose
// "{{name}}" placeholders stand for addresses of the program's link map.
//   vl-fixture-manifest MAP TEMPLATE OUT_FILE
#include "vl/pe/image.hpp"
#include "vl/testkit/map_file.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: vl-fixture-manifest MAP TEMPLATE OUT_FILE\n");
    return 64;
  }
  std::string error;
  const auto map = vl::testkit::load_map(argv[1], error);
  if (!map) {
    std::fprintf(stderr, "vl-fixture-manifest: %s\n", error.c_str());
    return 1;
  }
  const auto template_bytes = vl::pe::read_file(argv[2]);
  if (!template_bytes) {
    std::fprintf(stderr, "vl-fixture-manifest: %s\n", template_bytes.error().c_str());
    return 1;
  }
  // Set only when the fill fails: the name that has no symbol, or the rest of the template from a
  // "{{" that is never closed.
  std::string missing;
  const auto filled =
      vl::testkit::fill_symbol_addresses(std::string(template_bytes->begin(), template_bytes->end()), *map, missing);
  // The fill comes before the output is opened, so a template that cannot be filled leaves an
  // earlier OUT_FILE as it was.
  if (!filled) {
    std::fprintf(stderr, "vl-fixture-manifest: %s: no symbol for %s\n", argv[2], missing.c_str());
    return 1;
  }
  const std::filesystem::path out = argv[3];
  // An OUT_FILE without a folder has an empty parent path; the error code keeps that from
  // throwing, and a folder that really is missing shows when the file cannot be opened.
  std::error_code ec;
  std::filesystem::create_directories(out.parent_path(), ec);
  std::ofstream file(out, std::ios::binary);
  file << *filled;
  if (!file) {
    std::fprintf(stderr, "vl-fixture-manifest: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
