// vorbisfile.dll over libvorbisfile: the table of open streams keyed by the guest's
// OggVorbis_File address, the seven exports and the guest copy of vorbis_info. The
// exports carry the DLL's names, so libvorbisfile's functions are called as ::ov_*.
#include "vl/host/win32/vorbisfile.hpp"

#include "vorbisfile_bridge.hpp"

#include "vl/host/guest_heap.hpp"
#include "vl/host/guest_memory.hpp"

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace vl::host::win32 {
namespace {

using vorbis::GuestSource;

constexpr uint32_t kInfoSize = 32;  // vorbis_info as 32-bit guest code lays it out

// One open guest stream; the GuestSource part is libvorbisfile's datasource.
struct Stream : GuestSource {
  OggVorbis_File file{};
  uint32_t info_block = 0;  // guest copy of vorbis_info, made by the first ov_info
};

// The open streams. A lookup gives the stream and lets the lock go before decoding: the
// guest must not clear a stream that another of its threads still reads.
class StreamTable {
 public:
  Stream* find(uint32_t vf) {
    std::lock_guard lock(mutex_);
    const auto it = streams_.find(vf);
    return it == streams_.end() ? nullptr : it->second.get();
  }
  // Gives the stream that the key held before, if any.
  std::unique_ptr<Stream> put(uint32_t vf, std::unique_ptr<Stream> stream) {
    std::lock_guard lock(mutex_);
    std::unique_ptr<Stream>& slot = streams_[vf];
    std::swap(slot, stream);
    return stream;
  }
  std::unique_ptr<Stream> take(uint32_t vf) {
    std::lock_guard lock(mutex_);
    const auto it = streams_.find(vf);
    if (it == streams_.end()) return nullptr;
    std::unique_ptr<Stream> stream = std::move(it->second);
    streams_.erase(it);
    return stream;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<uint32_t, std::unique_ptr<Stream>> streams_;
};

StreamTable& table() {
  static StreamTable* streams = new StreamTable;  // guest threads may decode until the very end
  return *streams;
}

std::atomic<uint32_t> g_opens{0};

// Closes the decoder (through the guest's close callback, when it gave one) and returns
// the stream's guest blocks.
void dispose(std::unique_ptr<Stream> stream) {
  ::ov_clear(&stream->file);
  allocator().free(stream->bounce);
  allocator().free(stream->info_block);
}

void report_open_failure(uint32_t vf, int code) {
  std::fprintf(stderr, "[VORBIS] ov_open_callbacks(vf=0x%08x) failed: %d\n", vf, code);
}

void report_first_stream(OggVorbis_File& file) {
  const vorbis_info* info = ::ov_info(&file, -1);
  std::fprintf(stderr, "[VORBIS] first stream: %d channel(s), %ld Hz, %.1f s\n",
               info != nullptr ? info->channels : 0, info != nullptr ? info->rate : 0L,
               ::ov_time_total(&file, -1));
}

// (datasource, vf, initial, ibytes, then ov_callbacks by value: read, seek, close, tell)
int32_t ov_open_callbacks(uint32_t datasource, uint32_t vf, uint32_t initial, int32_t ibytes,
                          uint32_t read, uint32_t seek, uint32_t close, uint32_t tell) {
  if (vf == 0 || read == 0) return kOvEFault;
  const bool has_initial = initial != 0 && ibytes > 0;
  if (has_initial && !mem::range_ok(initial, uint32_t(ibytes))) return kOvEInval;

  auto stream = std::make_unique<Stream>();
  stream->datasource = datasource;
  stream->read_func = read;
  stream->seek_func = seek;
  stream->close_func = close;
  stream->tell_func = tell;
  stream->bounce = allocator().alloc(vorbis::kBounceSize);
  if (stream->bounce == 0) {  // the guest heap is exhausted: libvorbisfile is not asked
    report_open_failure(vf, kOvEFault);
    return kOvEFault;
  }

  // A callback the guest left out stays out: no seek makes the stream unseekable.
  const ov_callbacks callbacks{vorbis::read_bridge, seek != 0 ? vorbis::seek_bridge : nullptr,
                               close != 0 ? vorbis::close_bridge : nullptr,
                               tell != 0 ? vorbis::tell_bridge : nullptr};
  int result = 0;
  {
    std::vector<char> initial_bytes;
    if (has_initial) {
      initial_bytes.resize(uint32_t(ibytes));
      mem::copy_out(initial_bytes.data(), initial, initial_bytes.size());
    }
    result = ::ov_open_callbacks(static_cast<GuestSource*>(stream.get()), &stream->file,
                                 has_initial ? initial_bytes.data() : nullptr,
                                 long(initial_bytes.size()), callbacks);
  }  // the host copy of the initial bytes goes here, whatever the result
  if (result < 0) {
    // libvorbisfile has released the decoder without closing the guest's datasource.
    report_open_failure(vf, result);
    allocator().free(stream->bounce);
    return result;
  }

  if (g_opens.fetch_add(1) == 0) report_first_stream(stream->file);
  if (std::unique_ptr<Stream> previous = table().put(vf, std::move(stream))) {
    dispose(std::move(previous));  // the guest opened again without clearing
  }
  return 0;
}

int32_t ov_clear(uint32_t vf) {
  if (std::unique_ptr<Stream> stream = table().take(vf)) dispose(std::move(stream));
  return 0;
}

double ov_time_total(uint32_t vf, int32_t link) {
  Stream* stream = table().find(vf);
  return stream != nullptr ? ::ov_time_total(&stream->file, link) : double(kOvEInval);
}

double ov_time_tell(uint32_t vf) {
  Stream* stream = table().find(vf);
  return stream != nullptr ? ::ov_time_tell(&stream->file) : double(kOvEInval);
}

// Decodes into the guest's buffer in place.
int32_t ov_read(uint32_t vf, uint32_t buffer, int32_t length, int32_t bigendianp, int32_t word,
                int32_t sgned, uint32_t bitstream) {
  uint8_t* const out =
      length <= 0 || buffer == 0 ? nullptr : mem::checked_ptr(buffer, uint32_t(length));
  if (out == nullptr) return kOvEInval;
  if (bitstream != 0 && !mem::range_ok(bitstream, 4)) return kOvEInval;
  Stream* stream = table().find(vf);
  if (stream == nullptr) return kOvEInval;
  // libvorbisfile sets the link only when it decodes; otherwise the guest's word stays.
  int link = bitstream != 0 ? int(mem::read_u32(bitstream)) : 0;
  const long result = ::ov_read(&stream->file, reinterpret_cast<char*>(out), length,
                                bigendianp, word, sgned, &link);
  if (bitstream != 0) mem::write_u32(bitstream, uint32_t(link));
  return int32_t(result);
}

// The guest address of the stream's vorbis_info copy, refreshed on every call; 0 when
// there is no stream, no such link or no guest memory for the copy.
uint32_t ov_info(uint32_t vf, int32_t link) {
  Stream* stream = table().find(vf);
  if (stream == nullptr) return 0;
  const vorbis_info* info = ::ov_info(&stream->file, link);
  if (info == nullptr) return 0;
  if (stream->info_block == 0) stream->info_block = allocator().alloc(kInfoSize);
  if (stream->info_block == 0) return 0;
  // Longs are cut to the guest's 32 bits; the codec setup pointer stays 0.
  const int32_t words[kInfoSize / 4] = {info->version,
                                        info->channels,
                                        int32_t(info->rate),
                                        int32_t(info->bitrate_upper),
                                        int32_t(info->bitrate_nominal),
                                        int32_t(info->bitrate_lower),
                                        int32_t(info->bitrate_window),
                                        0};
  mem::copy_in(stream->info_block, words, sizeof words);
  return stream->info_block;
}

// (vf, seconds as a double in two words)
int32_t ov_time_seek(uint32_t vf, double seconds) {
  Stream* stream = table().find(vf);
  return stream != nullptr ? ::ov_time_seek(&stream->file, seconds) : kOvEInval;
}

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
