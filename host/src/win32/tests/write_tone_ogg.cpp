// Writes the vorbisfile tests' tone stream to a file: the Ogg Vorbis stream of the
// end-to-end game program's game folder.
#include "vorbis_fixture.hpp"

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vl-write-tone-ogg FILE.ogg\n");
    return 2;
  }
  const std::vector<uint8_t>& ogg = vl::host::win32::testing::tone_ogg();
  std::FILE* out = std::fopen(argv[1], "wb");
  const bool written = out != nullptr && std::fwrite(ogg.data(), 1, ogg.size(), out) == ogg.size();
  if (out != nullptr && std::fclose(out) != 0) return 1;
  return written ? 0 : 1;
}
