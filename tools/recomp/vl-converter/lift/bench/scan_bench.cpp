// Figures for the code scanners over an image of the game's size (run by hand:
// build/bin/vl-lift-scan-bench). The lift runs each scanner once over all code bytes.
#include "vl/recomp/guest_image.hpp"
#include "vl/recomp/manifest_patch.hpp"
#include "vl/testkit/pe_builder.hpp"

#include <chrono>
#include <cstdio>

namespace {

constexpr uint32_t kCodeSize = 14u << 20, kDataSize = 2u << 20;
// The .text section is placed at 0x1000, so kCode must be the builder's image base plus that;
// otherwise the scanners would be asked about addresses outside the code.
constexpr uint32_t kCode = 0x401000, kData = kCode + kCodeSize;

// Pseudo-random bytes, with a code address among every 64 words of data.
vl::testkit::PeBuilder big_image() {
  vl::testkit::PeBuilder pe;
  uint32_t x = 12345;
  auto next = [&x] { return x = x * 1664525u + 1013904223u; };
  std::vector<uint8_t> code(kCodeSize), data(kDataSize);
  // The top byte is taken because the low bits of such a generator modulo 2^32 repeat after a few
  // steps.
  for (auto& b : code) b = static_cast<uint8_t>(next() >> 24);
  for (uint32_t i = 0; i + 4 <= kDataSize; i += 4) {
    // Over 2 MiB this plants 8192 code addresses. About one in 290 of the other random words also
    // falls into the 14 MiB of code, so more can be found than were planted.
    uint32_t v = (i % 256 == 0) ? kCode + next() % kCodeSize : next();
    for (int k = 0; k < 4; ++k) data[i + k] = static_cast<uint8_t>(v >> (8 * k));
  }
  pe.sections.push_back({".text", 0x1000, kCodeSize, std::move(code), 0x60000020});
  pe.sections.push_back({".data", 0x1000 + kCodeSize, kDataSize, std::move(data), 0xC0000040});
  return pe;
}

// Times a single call of f, which must return its count of finds. MB here means 10^6 bytes, unlike
// the MiB in the image line.
template <class F>
void time(const char* name, uint64_t bytes, F&& f) {
  auto start = std::chrono::steady_clock::now();
  uint64_t found = f();
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%-42s %8.1f ms  %8.1f MB/s  %10llu found\n", name, s * 1e3, bytes / s / 1e6,
              static_cast<unsigned long long>(found));
}

}  // namespace

int main() {
  auto image = vl::recomp::GuestImage::from_bytes(big_image().build(), "");
  if (!image) {
    std::fprintf(stderr, "vl-lift-scan-bench: %s\n", image.error().c_str());
    return 1;
  }
  const uint32_t lo = kCode, hi = kCode + kCodeSize;
  std::printf("image: %u MiB of code, %u MiB of data\n", kCodeSize >> 20, kDataSize >> 20);
  time("data_pointers_into", kDataSize, [&] { return image->data_pointers_into(lo, hi).size(); });
  time("code_immediates_into", kCodeSize, [&] { return image->code_immediates_into(lo, hi).size(); });
  time("scan_jump_table at every byte", kCodeSize, [&] {
    uint64_t n = 0;
    // The jump instruction is seven bytes long, hence a + 7. A site with a single target is not
    // counted.
    for (uint32_t a = lo; a + 7 <= hi; ++a) n += image->scan_jump_table(a, 0x10000).size() >= 2;
    return n;
  });
  time("computed_transfer_targets at every byte", kCodeSize, [&] {
    uint64_t n = 0;
    for (uint32_t a = lo; a < hi; ++a) n += !image->computed_transfer_targets(a).empty();
    return n;
  });
  time("instruction_length, linear decode", kCodeSize, [&] {
    uint64_t n = 0;
    // Where nothing decodes, the walk moves on by one byte, so the count includes such bytes as
    // well as instructions.
    for (uint32_t a = lo; a < hi; ++n) a += vl::recomp::instruction_length(*image, a).value_or(1);
    return n;
  });
  return 0;
}
