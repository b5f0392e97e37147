#include "vl/host/win32/vorbisfile.hpp"

#include <cstdio>

namespace vl::host::win32 {
namespace {

// Without a decoder no stream ever opens, so every other call sees an unopened file.
int32_t ov_open_callbacks(uint32_t /*datasource*/, uint32_t /*vf*/, uint32_t /*initial*/,
                          uint32_t /*ibytes*/, uint32_t /*read*/, uint32_t /*seek*/,
                          uint32_t /*close*/, uint32_t /*tell*/) {
  std::fprintf(stderr, "[VORBIS] ov_open_callbacks: no Ogg Vorbis decoder in this runtime\n");
  return kOvEImpl;
}
int32_t ov_clear(uint32_t /*vf*/) { return 0; }
double ov_time_total(uint32_t /*vf*/, int32_t /*link*/) { return kOvEInval; }
double ov_time_tell(uint32_t /*vf*/) { return kOvEInval; }
int32_t ov_read(uint32_t /*vf*/, uint32_t /*buffer*/, int32_t /*length*/, int32_t /*bigendian*/,
                int32_t /*word*/, int32_t /*sgned*/, uint32_t /*bitstream*/) {
  return kOvEInval;
}
uint32_t ov_info(uint32_t /*vf*/, int32_t /*link*/) { return 0; }
int32_t ov_time_seek(uint32_t /*vf*/, double /*seconds*/) { return kOvEInval; }

template <auto Fn>
constexpr ApiDef vorbis(std::string_view name) {
  using Export = NativeExport<kCdecl, Fn>;
  return {"vorbisfile.dll", name, 0, Export::kArgWords, Export::kConv, Export::invoke, 0};
}

const ApiDef kVorbisfile[] = {
    vorbis<ov_open_callbacks>("ov_open_callbacks"), vorbis<ov_clear>("ov_clear"),
    vorbis<ov_time_total>("ov_time_total"),         vorbis<ov_time_tell>("ov_time_tell"),
    vorbis<ov_read>("ov_read"),                     vorbis<ov_info>("ov_info"),
    vorbis<ov_time_seek>("ov_time_seek"),
};
static_assert(NativeExport<kCdecl, ov_open_callbacks>::kArgWords == 8);
static_assert(NativeExport<kCdecl, ov_time_seek>::kArgWords == 3);
static_assert(NativeExport<kCdecl, ov_read>::kArgWords == 7);

}  // namespace

std::span<const ApiDef> vorbisfile_apis() { return kVorbisfile; }

}  // namespace vl::host::win32
