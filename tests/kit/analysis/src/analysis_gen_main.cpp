// vl-analysis-gen: writes the analysis data directory of a synthetic executable from its
// link map and its bytes (for the digest).
//   vl-analysis-gen MAP EXE OUT_DIR
#include "vl/exe/identify.hpp"
#include "vl/pe/image.hpp"
#include "vl/testkit/map_file.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Binary mode puts the text in the file byte for byte, with no newline translation.
bool write(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: vl-analysis-gen MAP EXE OUT_DIR\n");
    // Wrong usage exits with 64, which keeps it apart from the 1 given for files that cannot be
    // read or written.
    return 64;
  }
  std::string error;
  const auto map = vl::testkit::load_map(argv[1], error);
  if (!map) {
    std::fprintf(stderr, "vl-analysis-gen: %s\n", error.c_str());
    return 1;
  }
  const auto exe = vl::pe::read_file(argv[2]);
  if (!exe) {
    std::fprintf(stderr, "vl-analysis-gen: %s\n", exe.error().c_str());
    return 1;
  }
  const vl::testkit::AnalysisData data = vl::testkit::analysis_from_map(*map);
  const std::filesystem::path out = argv[3];
  // A failure to make the folder isn't reported here: with no folder the first write cannot open
  // its file, and that gives the message.
  std::error_code ec;
  std::filesystem::create_directories(out, ec);
  // The writes run in this order and stop at the first that fails, so files written before it stay
  // in the folder. The digest is taken over the bytes of EXE as read.
  if (!write(out / "meta.json", vl::testkit::meta_json(vl::exe::sha256_hex(*exe))) ||
      !write(out / "functions.json", vl::testkit::functions_json(data)) ||
      !write(out / "jumptables.json", vl::testkit::jumptables_json(data))) {
    std::fprintf(stderr, "vl-analysis-gen: cannot write into %s\n", argv[3]);
    return 1;
  }
  return 0;
}
